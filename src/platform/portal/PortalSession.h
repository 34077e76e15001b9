// The conversation with the desktop's RemoteDesktop portal (org.freedesktop.portal.RemoteDesktop
// on the session bus, served on GNOME and KDE): a session with the keyboard only, its key
// events, and its end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class PortalSession {
public:
    // Connects to the session bus and checks that the portal offers a remote keyboard; throws
    // std::runtime_error with the reason when it does not.
    PortalSession();
    ~PortalSession();
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    // The portal's interface version: from 2 on, it can keep the user's consent (restore token).
    std::uint32_t Version() const;

    // Asks for a session with the keyboard and starts it. restoreToken, when not empty and the
    // portal knows tokens, stands for the consent given earlier; a token the portal no longer
    // takes costs one new question, not an error. Returns the token to keep for next time
    // (empty when the portal gave none). Throws std::runtime_error when the user declined or
    // the portal refused.
    std::string Start(const std::string& restoreToken);
    bool Started() const;

    // One key event, by evdev code or by keysym. Sent at once without waiting for the answer;
    // Flush collects the answers.
    void NotifyKeycode(std::uint16_t evdev, bool pressed);
    void NotifyKeysym(std::uint32_t keysym, bool pressed);

    // Waits until the portal has answered every key event sent; throws std::runtime_error when
    // one failed or the session was closed by the desktop.
    void Flush();

    // Ends the session, when one is open.
    void Close() noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

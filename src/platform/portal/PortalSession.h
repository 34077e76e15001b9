// The conversation with the desktop's RemoteDesktop portal (org.freedesktop.portal.RemoteDesktop
// on the session bus, served on GNOME and KDE): a session with the keyboard only, its key
// events, and its end.
#pragma once

#include "Waiter.h"

#include <chrono>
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

    // Asks for a session with the keyboard and starts it; the desktop may ask the user, who
    // has questionWait to answer. restoreToken, when not empty and the portal knows tokens,
    // stands for the consent given earlier; a token the portal no longer takes costs one new
    // question, not an error. Every wait goes through waiter. Returns the token to keep for
    // next time (empty when the portal gave none). Throws std::runtime_error when the user
    // declined, the desktop could not ask, nobody answered or the portal refused; lets
    // TypingCancelled through. Either way the question and the session are closed first.
    std::string Start(const std::string& restoreToken, Waiter& waiter,
                      std::chrono::seconds questionWait);
    bool Started() const;

    // One key event, by evdev code or by keysym. Sent only once the portal has answered the
    // one before: the portal hands calls that are under way together to the desktop in any
    // order. Throws std::runtime_error with the portal's reason when it refuses the event, or
    // when the desktop has ended the session.
    void NotifyKeycode(std::uint16_t evdev, bool pressed);
    void NotifyKeysym(std::uint32_t keysym, bool pressed);

    // Reads what the bus has brought meanwhile; throws std::runtime_error when the desktop has
    // ended the session.
    void Flush();

    // Withdraws a question still open and ends the session, when one is open.
    void Close() noexcept;

    // Key events sent since the session started, for measurements.
    std::uint64_t EventsSent() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

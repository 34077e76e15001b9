// Typing through the desktop's RemoteDesktop portal (GNOME, KDE): keys go to the portal by
// their evdev codes and the compositor types them with the seat's keymap, so the layout is
// read from the seat (or the configured one). The portal asks the user's consent when the
// session starts, at Start, and keeps it with a restore token where it can. Each key event
// costs a round trip to the portal: modifiers go out only when a key needs them.
#pragma once

#include "EvdevKeyboard.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PortalSession;
class SeatConnection;
class XkbLayout;

class PortalKeyboard : public EvdevKeyboard {
public:
    // Checks that the portal offers a keyboard and reads the layout; throws std::runtime_error
    // with the reason when there is no portal to type through.
    PortalKeyboard();
    ~PortalKeyboard() override;
    PortalKeyboard(const PortalKeyboard&) = delete;
    PortalKeyboard& operator=(const PortalKeyboard&) = delete;

    // Starts the session (the user may be asked) and ends it.
    void BeginTyping(Waiter& waiter) override;
    void EndTyping() noexcept override;
    void Flush() override;

    // Where the layout came from and its name, for the user.
    std::string KeymapDescription() const;
    // Key events sent to the portal since typing began, for measurements.
    std::uint64_t EventsSent() const;

private:
    void SendKey(std::uint16_t evdev, bool pressed) override;
    std::uint16_t LayoutVirtualKeyOf(unsigned char c) override;
    std::optional<std::uint16_t> Level3Key() override;
    bool HasLevel3Symbol(std::uint16_t evdev, bool shift) override;
    std::optional<std::uint16_t> KeyForMissing(unsigned char c) override;
    bool SendMissing(unsigned char c, bool pressed) override;

    void ReadLayout();
    void KeepToken(Waiter& waiter, const std::string& token);
    bool IsModifier(std::uint16_t evdev) const;
    // Brings the desktop's modifier keys to those the sender holds, but for Shift when
    // withoutShift: the compositor adds a keysym's own modifiers.
    void SyncModifiers(bool withoutShift = false);
    // Runs send, which talks to the portal. The portal's frontend answers as if all were well
    // when the compositor behind it has gone: the compositor's going is watched on the seat's
    // connection, and it is what the user hears of, whatever the portal answered.
    void WhileCompositorRuns(const std::function<void()>& send);

    std::unique_ptr<PortalSession> portal_;
    std::unique_ptr<SeatConnection> seat_; // none when there is no Wayland compositor to ask
    std::unique_ptr<XkbLayout> layout_;
    std::string layoutSource_;
    std::optional<std::filesystem::path> tokenFile_;
    bool toldTokenNotKept_ = false; // the user hears of it once

    std::chrono::seconds questionWait_;
    // The modifier keys the sender holds, and those the desktop has down, in pressing order.
    std::vector<std::uint16_t> modifiersWanted_;
    std::vector<std::uint16_t> modifiersDown_;
};

// How long the user has to answer the desktop's question: $TAVLIK_CONSENT_WAIT seconds when
// it holds a number from 1 to 3600, else 2 minutes.
std::chrono::seconds ConsentWait();

// Whether the compositor behind the portal types keysym for sure with this layout, as GNOME's
// mutter does it: on the first key of the active group that carries it, at its first level
// with it, which must be reachable with at most Shift or AltGr. Elsewhere the keysym would be
// dropped without a word, or another character typed.
bool PortalTypesKeysym(const XkbLayout& layout, std::uint32_t keysym);

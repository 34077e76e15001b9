// The keymap of the user's keyboard as a Wayland compositor hands it to its clients, for the
// routes that press keys by evdev code there: the keys mean what the seat's keymap says.
#pragma once

#include "Waiter.h"
#include "XkbLayout.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class WaylandConnection;

// The keymap text the seat sends to a wl_keyboard: that of the keyboard used last. Nothing
// when the seat has no keyboard (asking for one then is a protocol error) or sends no keymap.
// Throws std::runtime_error when the connection breaks: a compositor that has gone has no
// layout to tell.
std::optional<std::string> ReadSeatKeymap(WaylandConnection& connection);

struct SessionLayout {
    XkbLayout layout;
    std::string source; // "the seat's keymap" or "the configured layout"
};

// The layout of the seat's keymap when it has one that describes a PC keyboard, else the
// configured layout (ConfiguredKeymapNames). The keyboard used last may be another program's
// virtual one, with a keymap of its own making: that one does not count.
SessionLayout LayoutFromSeat(const std::optional<std::string>& seatKeymap);

// The seat's keymap as it changes, on a connection of the caller's: the seat sends a keymap to
// every client's keyboard whenever the keyboard in use changes or the compositor gives it
// another keymap (the user switched layouts, the configuration was reloaded), which may have
// replaced a virtual keyboard's own keymap too.
class SeatKeymapWatch {
public:
    explicit SeatKeymapWatch(WaylandConnection& connection);
    ~SeatKeymapWatch();
    SeatKeymapWatch(const SeatKeymapWatch&) = delete;
    SeatKeymapWatch& operator=(const SeatKeymapWatch&) = delete;

    // Watches from now on, once the seat has a keyboard (asking for one before is a protocol
    // error); the seat then sends the keymap in use at once. The keymaps come as the
    // connection's events are dispatched.
    void Follow();
    // The keymap the seat sent last, if any came since the last call.
    std::optional<std::string> TakeNews();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A client connection to the compositor at $WAYLAND_DISPLAY that watches its seat, for a route
// that types through another channel (the RemoteDesktop portal) but reads the keymap here.
class SeatConnection {
public:
    // Throws std::runtime_error when there is no compositor or it has no seat.
    SeatConnection();
    ~SeatConnection();
    SeatConnection(const SeatConnection&) = delete;
    SeatConnection& operator=(const SeatConnection&) = delete;

    bool HasKeyboard() const;
    // Whether the compositor has gone away, without waiting.
    bool Lost();
    // The seat's keymap as ReadSeatKeymap gives it; throws std::runtime_error when the
    // connection has broken.
    std::optional<std::string> Keymap();
    // Waits through waiter until the seat has a keyboard, at most until deadline; false when
    // none came (also when the connection broke meanwhile).
    bool WaitForKeyboard(Waiter& waiter, Waiter::Clock::time_point deadline);

private:
    std::unique_ptr<WaylandConnection> connection_;
};

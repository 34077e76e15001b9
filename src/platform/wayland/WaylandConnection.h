// A client connection to the compositor at $WAYLAND_DISPLAY and its seat: what the virtual
// keyboard and the reading of the seat's keymap share, from connecting to reading events.
#pragma once

#include "Waiter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct wl_display;
struct wl_interface;
struct wl_seat;

// Whether this is a Wayland session: WAYLAND_DISPLAY is set and a compositor takes a connection
// there. One that names no running compositor (left over from a session that has ended, or
// passed on into an X11 one) does not make a Wayland session.
bool WaylandSession();

class WaylandConnection {
public:
    // Connects and binds the seat; throws std::runtime_error with a readable reason when there
    // is no compositor.
    WaylandConnection();
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    wl_display* Display() const;
    // nullptr when the compositor has no seat.
    wl_seat* Seat() const;
    // Whether the compositor offers a global of this interface.
    bool Offers(const wl_interface& interface) const;
    // The seat's last wl_seat.capabilities, and whether they include a keyboard.
    std::uint32_t Capabilities() const;
    bool HasKeyboard() const;
    // When the seat last gained a keyboard while we watched; the epoch when it never did.
    Waiter::Clock::time_point KeyboardSince() const;

    // Binds the compositor's global of this interface; nullptr when it offers none.
    void* Bind(const wl_interface& interface, std::uint32_t version);

    // Throws std::runtime_error when the connection has broken: "lost the connection to the
    // compositor", or refused when the compositor ended it for a protocol error.
    void Check() const;
    // Whether the connection has broken (the compositor went away), from what has come so far,
    // without waiting; the events that came meanwhile are handled.
    bool Lost();
    // Waits until the compositor has handled every request sent so far and the events it sent
    // back meanwhile; throws as Check does.
    void Roundtrip();
    // Hands every queued request to the compositor, waiting at most until deadline for room in
    // the socket; throws as Check does, or when the compositor takes nothing for that long.
    void Flush(Waiter::Clock::time_point deadline);
    // Sends what is queued and handles the compositor's events, waiting through waiter, until
    // done() holds (true) or the deadline passes (false). Throws as Check does, and whatever
    // waiter throws.
    bool DispatchUntil(const std::function<bool()>& done, Waiter& waiter,
                       Waiter::Clock::time_point deadline);
    // The same with nothing else to serve meanwhile.
    bool DispatchUntil(const std::function<bool()>& done, Waiter::Clock::time_point deadline);

    // What Check throws when the compositor ends the connection for a protocol error.
    void SetRefusal(std::string message);

private:
    struct State;
    std::unique_ptr<State> state_;
};

/*
 * Connects to the compositor, lists its globals, binds the seat and then tracks the seat's
 * capabilities. The listeners write into the heap-held State, and they run only while events are
 * dispatched, so the getters tell what was last handled, not what still waits in the socket.
 * Events are read by a blocking round trip or by the prepare, poll, read and dispatch sequence, in
 * which each successful prepare must end in a read or a cancel. Operations that throw on a broken
 * connection go through Failed, which fetches the compositor's last words and lets Check choose
 * the message.
 */
#include "WaylandConnection.h"

#include "Environment.h"
#include "Owned.h"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include <poll.h>

namespace {

void ReleaseSeat(wl_seat* seat) {
    // Bind may give a seat older than the version asked for, and an old one does not know the
    // release request.
    if (wl_seat_get_version(seat) >= WL_SEAT_RELEASE_SINCE_VERSION)
        wl_seat_release(seat);
    else
        wl_seat_destroy(seat);
}

// Waits on the socket with nothing else to serve: while keys go out.
class PollWaiter final : public Waiter {
public:
    // True means the descriptor is ready or poll itself failed; false means the deadline has
    // passed. The time left is worked out anew each round, so signals do not lengthen the wait.
    bool WaitFor(int fd, short events, Clock::time_point deadline) override {
        for (;;) {
            // Rounded up: with 0.3 ms left, rounding down would give 0 and end the wait before its
            // deadline.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            // Without a descriptor this is a plain pause until the deadline.
            if (fd < 0) {
                std::this_thread::sleep_until(deadline);
                return false;
            }
            pollfd p{fd, events, 0};
            // The cap keeps the value within poll's int; a wait of 150 s takes rounds of 60, 60
            // and 30 s.
            const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
            if (ready > 0)
                return true;
            if (ready < 0 && errno != EINTR)
                return true; // the read that follows says what is wrong
        }
    }
    // Only typing's beginning has notices for the user, and it waits through the front end.
    void Tell(const std::string&) override {}
};

struct Global {
    // The registry's number for the global, which wl_registry_bind wants; the interface holds the
    // readable name.
    std::uint32_t name;
    std::string interface;
    std::uint32_t version;
};

using DisplayPtr = Owned<wl_display, wl_display_disconnect>;

// Connects to the compositor WAYLAND_DISPLAY names; null, with why set to the reason, when
// there is none to connect to.
DisplayPtr ConnectToCompositor(std::string& why) {
    const std::string name = Environment("WAYLAND_DISPLAY");
    // With the variable unset, wl_display_connect would try wayland-0 by itself. The name read
    // here serves the checks and the message, since libwayland reads the variable again.
    if (name.empty()) {
        why = "WAYLAND_DISPLAY is not set";
        return nullptr;
    }
    // libwayland looks for a relative name in XDG_RUNTIME_DIR, and complains on stderr if unset.
    if (name[0] != '/' && !IsSet("XDG_RUNTIME_DIR")) {
        why = "XDG_RUNTIME_DIR is not set";
        return nullptr;
    }
    DisplayPtr display(wl_display_connect(nullptr));
    if (!display)
        why = "cannot connect to the Wayland compositor '" + name + "'";
    return display;
}

} // namespace

bool WaylandSession() {
    std::string why;
    // The connection is a temporary, closed again before this returns.
    return ConnectToCompositor(why) != nullptr;
}

struct WaylandConnection::State {
    // Declared first so that it is destroyed last: the registry and the seat need a living display
    // to be let go.
    DisplayPtr display;
    Owned<wl_registry, wl_registry_destroy> registry;
    Owned<wl_seat, ReleaseSeat> seat;
    std::vector<Global> globals;
    std::uint32_t capabilities = 0;
    Waiter::Clock::time_point keyboardSince{};
    std::string refusal = "the Wayland compositor refused our requests";

    wl_display* dpy() const { return display.get(); }

    // An operation on the connection failed: a protocol error may still wait in the socket,
    // which says why; read it, then report.
    [[noreturn]] void Failed(const WaylandConnection& self) {
        // A failed write alone may leave no error recorded. Poll with no timeout takes only what
        // has already arrived, and dispatching it lets libwayland record a protocol error.
        if (wl_display_get_error(dpy()) == 0) {
            if (wl_display_prepare_read(dpy()) == 0) {
                pollfd p{wl_display_get_fd(dpy()), POLLIN, 0};
                if (poll(&p, 1, 0) > 0)
                    wl_display_read_events(dpy());
                else
                    wl_display_cancel_read(dpy());
            }
            wl_display_dispatch_pending(dpy());
        }
        // Throws if an error is recorded by now; the line below is for a failure that left none.
        self.Check();
        throw std::runtime_error("lost the connection to the compositor");
    }
};

WaylandConnection::WaylandConnection() : state_(std::make_unique<State>()) {
    State& s = *state_;
    std::string why;
    s.display = ConnectToCompositor(why);
    if (!s.display)
        throw std::runtime_error(why);
    s.registry.reset(wl_display_get_registry(s.dpy()));
    static const wl_registry_listener registryListener = {
        [](void* data, wl_registry*, std::uint32_t id, const char* interface,
           std::uint32_t version) {
            static_cast<State*>(data)->globals.push_back({id, interface, version});
        },
        [](void*, wl_registry*, std::uint32_t) {},
    };
    wl_registry_add_listener(s.registry.get(), &registryListener, &s);
    Roundtrip(); // the globals
    // Comes after the round trip because Bind searches the globals it collected.
    s.seat.reset(static_cast<wl_seat*>(Bind(wl_seat_interface, 5)));
    if (!s.seat)
        return; // the user says which is missing, the seat or what it wanted besides
    static const wl_seat_listener seatListener = {
        [](void* data, wl_seat*, std::uint32_t capabilities) {
            auto* self = static_cast<State*>(data);
            // Picks out a keyboard bit that is new: going from 1 (pointer) to 3 (pointer and
            // keyboard) leaves 2 and sets the time, while 3 to 3 leaves 0. It needs the old value,
            // so it comes before the assignment.
            if ((capabilities & ~self->capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0)
                self->keyboardSince = Waiter::Clock::now();
            self->capabilities = capabilities;
        },
        [](void*, wl_seat*, const char*) {},
    };
    wl_seat_add_listener(s.seat.get(), &seatListener, &s);
    Roundtrip(); // the seat's capabilities
}

WaylandConnection::~WaylandConnection() = default;

wl_display* WaylandConnection::Display() const {
    return state_->dpy();
}

wl_seat* WaylandConnection::Seat() const {
    return state_->seat.get();
}

std::uint32_t WaylandConnection::Capabilities() const {
    return state_->capabilities;
}

bool WaylandConnection::HasKeyboard() const {
    return (state_->capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
}

Waiter::Clock::time_point WaylandConnection::KeyboardSince() const {
    return state_->keyboardSince;
}

bool WaylandConnection::Offers(const wl_interface& interface) const {
    const auto& globals = state_->globals;
    return std::any_of(globals.begin(), globals.end(),
                       [&](const Global& global) { return global.interface == interface.name; });
}

// Takes the first global of the interface, at the lower of the two versions: 5 asked and 3 offered
// binds 3. The caller owns the returned proxy.
void* WaylandConnection::Bind(const wl_interface& interface, std::uint32_t version) {
    State& s = *state_;
    for (const Global& global : s.globals)
        if (global.interface == interface.name)
            return wl_registry_bind(s.registry.get(), global.name, &interface,
                                    std::min(version, global.version));
    return nullptr;
}

void WaylandConnection::SetRefusal(std::string message) {
    state_->refusal = std::move(message);
}

// Looks only at what libwayland has recorded and reads nothing itself.
void WaylandConnection::Check() const {
    const int error = wl_display_get_error(state_->dpy());
    if (error == 0)
        return;
    if (error == EPROTO)
        throw std::runtime_error(state_->refusal);
    throw std::runtime_error("lost the connection to the compositor");
}

bool WaylandConnection::Lost() {
    wl_display* d = state_->dpy();
    // Preparing fails while events are queued, so they are handled until the queue is empty.
    while (wl_display_prepare_read(d) != 0)
        if (wl_display_dispatch_pending(d) < 0)
            return true;
    pollfd p{wl_display_get_fd(d), POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
        // A closed socket reads as an error.
        if (wl_display_read_events(d) < 0)
            return true;
    } else {
        wl_display_cancel_read(d);
    }
    return wl_display_dispatch_pending(d) < 0 || wl_display_get_error(d) != 0;
}

void WaylandConnection::Roundtrip() {
    if (wl_display_roundtrip(state_->dpy()) < 0)
        state_->Failed(*this);
}

void WaylandConnection::Flush(Waiter::Clock::time_point deadline) {
    State& s = *state_;
    // A flush that fails with EAGAIN keeps the unsent rest, and the loop goes on with it once the
    // socket has room. All rounds share one deadline.
    while (wl_display_flush(s.dpy()) < 0) {
        // libwayland keeps a closed socket (EPIPE) from being an error until it has read
        // what the compositor said last.
        if (errno != EAGAIN)
            s.Failed(*this);
        PollWaiter waiter;
        if (!waiter.WaitFor(wl_display_get_fd(s.dpy()), POLLOUT, deadline))
            throw std::runtime_error("the Wayland compositor takes no more key events");
    }
}

// Each round handles queued events, tests done, then the deadline, and only then waits. A
// condition that already holds therefore gives true even after the deadline.
bool WaylandConnection::DispatchUntil(const std::function<bool()>& done, Waiter& waiter,
                                      Waiter::Clock::time_point deadline) {
    State& s = *state_;
    for (;;) {
        if (wl_display_dispatch_pending(s.dpy()) < 0)
            s.Failed(*this);
        if (done())
            return true;
        if (Waiter::Clock::now() >= deadline)
            return false;
        if (wl_display_prepare_read(s.dpy()) != 0)
            continue; // events came in meanwhile: handle them first
        // The compositor answers only what has reached it.
        short events = POLLIN;
        if (wl_display_flush(s.dpy()) < 0) {
            if (errno != EAGAIN) {
                // Failed prepares a read of its own, and with this one still outstanding its read
                // would wait for a second reader.
                wl_display_cancel_read(s.dpy());
                s.Failed(*this);
            }
            // Wakes us when the socket has room too, so that the next round can send the rest.
            events |= POLLOUT;
        }
        bool ready = false;
        try {
            ready = waiter.WaitFor(wl_display_get_fd(s.dpy()), events, deadline);
        } catch (...) {
            // The waiter may throw, and a read left prepared would block later ones.
            wl_display_cancel_read(s.dpy());
            throw;
        }
        // Not being ready decides nothing here: the next round tests done and the deadline again.
        // A successful read only queues events, which that round dispatches.
        if (!ready)
            wl_display_cancel_read(s.dpy());
        else if (wl_display_read_events(s.dpy()) < 0)
            s.Failed(*this);
    }
}

bool WaylandConnection::DispatchUntil(const std::function<bool()>& done,
                                      Waiter::Clock::time_point deadline) {
    PollWaiter waiter;
    return DispatchUntil(done, waiter, deadline);
}

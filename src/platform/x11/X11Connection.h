// A connection of Tavlik's own to an X server, through xcb. Every error comes back to the code
// that made the request: nothing goes through a handler for the whole process (Qt installs one
// that ignores errors, Xlib's default ends the program), and a broken connection is noticed
// where it matters.
#pragma once

#include "Owned.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>

// What xcb hands out to be freed with free().
template <typename T> using XcbReply = Malloced<T>;
using XcbEvent = XcbReply<xcb_generic_event_t>;

// A request the X server refused: what() names the request and the error.
class XRequestFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The name of an X error code, such as "BadValue".
std::string XErrorName(std::uint8_t code);

class X11Connection {
public:
    // Connects to displayName (empty: $DISPLAY) and sets up the XTest and XKEYBOARD extensions.
    // Throws std::runtime_error with a readable reason.
    explicit X11Connection(const std::string& displayName);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* get() const { return connection_.get(); }
    xcb_window_t Root() const { return root_; }
    // The XKB device id of the core keyboard, and the code of XKB's events.
    std::int32_t Keyboard() const { return keyboard_; }
    std::uint8_t XkbEventCode() const { return xkbEvent_; }

    // Called in place of throwing when the connection breaks; it must not return. Null: throw
    // std::runtime_error("lost the connection to the display").
    static void SetLostHandler(void (*handler)());
    // Throws (or calls the handler above) when the connection has broken.
    void CheckAlive() const;

    // The reply to a request; throws XRequestFailed (what: "cannot <doing>: <error>") when the
    // server refused it, and reports a broken connection as CheckAlive does.
    template <typename Reply, typename Cookie, typename Error>
    XcbReply<Reply> Wait(Reply* (*reply)(xcb_connection_t*, Cookie, Error**), Cookie cookie,
                         const char* doing) {
        Error* error = nullptr;
        XcbReply<Reply> result(reply(get(), cookie, &error));
        Check(reinterpret_cast<xcb_generic_error_t*>(error), doing);
        if (!result)
            throw std::runtime_error(std::string("cannot ") + doing +
                                     ": the X server did not answer");
        return result;
    }
    // The outcome of a checked request without reply, in the same way.
    void Check(xcb_void_cookie_t cookie, const char* doing);

    // Sends what is buffered and returns once the server has handled it: the errors and events
    // it caused are then queued.
    void RoundTrip();
    void Flush();

    // The next event (an error, for a request without reply and unchecked, is one too), without
    // waiting; null when none has arrived.
    XcbEvent NextEvent();

    // The X server's clock, in milliseconds, the same for every client: asked for before
    // requests whose replies are then awaited, and read once they have come, so that it costs
    // no round trip of its own.
    void AskTime();
    xcb_timestamp_t AskedTime();

    xcb_atom_t Atom(const char* name);

private:
    void Check(xcb_generic_error_t* error, const char* doing);
    bool TakeTime(const xcb_generic_event_t& event);

    Owned<xcb_connection_t, xcb_disconnect> connection_;
    xcb_window_t root_ = 0;
    std::int32_t keyboard_ = -1;
    std::uint8_t xkbEvent_ = 0;
    // A window of our own whose property changes give the server's time.
    xcb_window_t clock_ = 0;
    xcb_atom_t clockAtom_ = 0;
    bool timeAsked_ = false;
    xcb_timestamp_t time_ = 0;
    // Events read while looking for the time, for NextEvent.
    std::deque<XcbEvent> pending_;
};

// Sends what is buffered and holds every other client's requests back for as long as it lives,
// so that what this connection reads and changes meanwhile is seen by nobody half-done.
class ServerGrab {
public:
    explicit ServerGrab(X11Connection& connection);
    ~ServerGrab();
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

private:
    X11Connection& connection_;
};

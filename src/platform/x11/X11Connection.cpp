/*
 * Opens an xcb connection and turns refused requests and a broken connection into exceptions. Wait
 * and the cookie form of Check both end in the private Check, which throws for an error and
 * otherwise asks CheckAlive. Server time comes in two steps: AskTime queues a property change on a
 * private window, and AskedTime picks its notice out of the event queue, setting other events
 * aside in pending_ for NextEvent.
 */
#include "X11Connection.h"

#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <cstring>

namespace {

// Shared by every connection of the process; null until SetLostHandler is called.
void (*lostHandler)() = nullptr;

} // namespace

std::string XErrorName(std::uint8_t code) {
    static const char* const names[] = {
        nullptr,     "BadRequest", "BadValue",         "BadWindow", "BadPixmap",
        "BadAtom",   "BadCursor",  "BadFont",          "BadMatch",  "BadDrawable",
        "BadAccess", "BadAlloc",   "BadColormap",      "BadGC",     "BadIDChoice",
        "BadName",   "BadLength",  "BadImplementation"};
    // Code 0 and codes past the table, such as those of extensions, get a number: 17 gives
    // "BadImplementation", 130 gives "X error 130".
    if (code < std::size(names) && names[code] != nullptr)
        return names[code];
    return "X error " + std::to_string(code);
}

X11Connection::X11Connection(const std::string& displayName) {
    const char* name = displayName.empty() ? nullptr : displayName.c_str();
    if (name == nullptr) {
        const char* env = std::getenv("DISPLAY");
        if (env == nullptr || *env == '\0')
            throw std::runtime_error("DISPLAY is not set");
        name = env;
    }
    int screenNumber = 0;
    // xcb_connect returns an object even on failure, so its error state is what tells, and
    // connection_ releases it either way.
    connection_.reset(xcb_connect(name, &screenNumber));
    if (xcb_connection_has_error(get()) != 0)
        throw std::runtime_error("cannot open display '" + std::string(name) + "'");

    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(get()));
    // For ":0.1" screenNumber is 1 and the iterator moves once; running out of screens leaves rem
    // at 0.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        throw std::runtime_error("display '" + std::string(name) + "' has no such screen");
    root_ = screens.data->root;

    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(get(), &xcb_test_id);
    if (xtest == nullptr || xtest->present == 0)
        throw std::runtime_error("X server has no XTest extension");
    std::uint8_t xkbEvent = 0;
    if (xkb_x11_setup_xkb_extension(
            get(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &xkbEvent, nullptr) == 0)
        throw std::runtime_error("X server has no XKEYBOARD extension");
    xkbEvent_ = xkbEvent;
    keyboard_ = xkb_x11_get_core_keyboard_device_id(get());
    if (keyboard_ < 0)
        throw std::runtime_error("X server has no core keyboard");

    clock_ = xcb_generate_id(get());
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // An input-only window needs depth and border 0; this one stays unmapped and serves to receive
    // its own property notices.
    Check(xcb_create_window_checked(get(), XCB_COPY_FROM_PARENT, clock_, root_, 0, 0, 1, 1, 0,
                                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                                    XCB_CW_EVENT_MASK, &events),
          "make a window");
    clockAtom_ = Atom("_TAVLIK_CLOCK");
}

X11Connection::~X11Connection() = default;

void X11Connection::SetLostHandler(void (*handler)()) {
    lostHandler = handler;
}

void X11Connection::CheckAlive() const {
    if (xcb_connection_has_error(get()) == 0)
        return;
    if (lostHandler != nullptr)
        lostHandler();
    throw std::runtime_error("lost the connection to the display");
}

void X11Connection::Check(xcb_generic_error_t* error, const char* doing) {
    // No error is not yet success: a broken connection also yields null.
    if (error == nullptr) {
        CheckAlive();
        return;
    }
    const std::uint8_t code = error->error_code;
    std::free(error);
    throw XRequestFailed(std::string("cannot ") + doing + ": the X server answered " +
                         XErrorName(code));
}

void X11Connection::Check(xcb_void_cookie_t cookie, const char* doing) {
    Check(xcb_request_check(get(), cookie), doing);
}

void X11Connection::RoundTrip() {
    // The focus query changes nothing, and since the server handles a client's requests in order,
    // its reply proves the earlier ones are done.
    Wait(xcb_get_input_focus_reply, xcb_get_input_focus(get()), "reach the X server");
}

void X11Connection::Flush() {
    if (xcb_flush(get()) <= 0)
        CheckAlive();
}

XcbEvent X11Connection::NextEvent() {
    // Events set aside by AskedTime arrived before anything still in xcb's queue, so they go
    // first.
    if (!pending_.empty()) {
        XcbEvent event = std::move(pending_.front());
        pending_.pop_front();
        return event;
    }
    XcbEvent event(xcb_poll_for_event(get()));
    if (!event)
        CheckAlive();
    return event;
}

void X11Connection::AskTime() {
    // Appending nothing to a property still announces a change, stamped with the time.
    xcb_change_property(get(), XCB_PROP_MODE_APPEND, clock_, clockAtom_, XCB_ATOM_INTEGER, 32, 0,
                        nullptr);
    timeAsked_ = true;
}

bool X11Connection::TakeTime(const xcb_generic_event_t& event) {
    // The top bit marks events made with SendEvent; with it masked off, 156 and 28 are both
    // PropertyNotify.
    if ((event.response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto& notice = reinterpret_cast<const xcb_property_notify_event_t&>(event);
    if (notice.window != clock_)
        return false;
    time_ = notice.time;
    timeAsked_ = false;
    return true;
}

xcb_timestamp_t X11Connection::AskedTime() {
    // The notice came before the replies to whatever was asked after it; should nothing have
    // been asked, a round trip brings it.
    for (int attempt = 0; timeAsked_ && attempt < 2; ++attempt) {
        // The first pass looks only at what xcb has already read; the second forces the notice in.
        if (attempt == 1)
            RoundTrip();
        while (timeAsked_) {
            XcbEvent event(xcb_poll_for_queued_event(get()));
            if (!event)
                break;
            if (!TakeTime(*event))
                pending_.push_back(std::move(event));
        }
    }
    if (timeAsked_)
        throw std::runtime_error("the X server did not tell its time");
    return time_;
}

xcb_atom_t X11Connection::Atom(const char* name) {
    const auto reply =
        Wait(xcb_intern_atom_reply,
             xcb_intern_atom(get(), 0, static_cast<std::uint16_t>(std::strlen(name)), name),
             "name an atom");
    return reply->atom;
}

ServerGrab::ServerGrab(X11Connection& connection) : connection_(connection) {
    // Only queued here; it reaches the server ahead of the requests made after it.
    xcb_grab_server(connection_.get());
}

ServerGrab::~ServerGrab() {
    xcb_ungrab_server(connection_.get());
    // Without this flush the ungrab could stay buffered and other clients would remain held back.
    xcb_flush(connection_.get());
}

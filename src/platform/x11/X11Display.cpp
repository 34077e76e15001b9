/*
 * Opens a bare xcb connection and keeps it until the hold is destroyed; a failed attempt is kept
 * too, for Opened to report.
 */
#include "X11Display.h"

#include <xcb/xcb.h>

struct X11DisplayHold::Connection {
    xcb_connection_t* xcb;
    ~Connection() { xcb_disconnect(xcb); }
};

X11DisplayHold::X11DisplayHold(const std::string& name)
    : connection_(new Connection{xcb_connect(name.empty() ? nullptr : name.c_str(), nullptr)}) {}

X11DisplayHold::~X11DisplayHold() = default;

bool X11DisplayHold::Opened() const {
    return xcb_connection_has_error(connection_->xcb) == 0;
}

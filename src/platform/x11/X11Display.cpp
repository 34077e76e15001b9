#include "X11Display.h"

#include <X11/Xlib.h>

bool X11DisplayOpens(const std::string& name) {
    Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (display == nullptr)
        return false;
    XCloseDisplay(display);
    return true;
}

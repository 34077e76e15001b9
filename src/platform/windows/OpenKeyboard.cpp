// Windows offers one way of typing: keybd_event, which reaches whichever window has the focus.
#include "Platform.h"

#include "WindowsKeyboard.h"

#include <cstdlib>
#include <stdexcept>

namespace {

constexpr RouteInfo routes[] = {
    {"windows", "keybd_event: key events into the window that has the focus"},
};

} // namespace

std::span<const RouteInfo> Routes() {
    return routes;
}

std::string RequestedRoute(const std::string& option) {
    if (!option.empty())
        return option;
    const char* value = std::getenv(RouteVariable);
    return value != nullptr ? value : "";
}

OpenedKeyboard OpenKeyboard(const std::string& requested, const std::string&) {
    if (!requested.empty() && requested != "windows")
        throw std::runtime_error("unknown way of typing '" + requested + "'");
    return {std::make_unique<WindowsKeyboard>(), "windows", "keybd_event"};
}

// The desktop does not go away under a running program here.
void SetDisplayLostHandler(void (*)()) {}

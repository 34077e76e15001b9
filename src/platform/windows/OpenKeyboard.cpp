// Windows offers one way of typing: keybd_event, which reaches whichever window has the focus.
#include "Platform.h"

#include "WindowsKeyboard.h"

#include <stdexcept>
#include <thread>

namespace {

constexpr RouteInfo routes[] = {
    {"windows", "keybd_event: key events into the window that has the focus", nullptr},
};

} // namespace

std::span<const RouteInfo> Routes() {
    return routes;
}

OpenedKeyboard OpenKeyboard(const RouteOptions& options) {
    if (!options.route.empty() && options.route != "windows")
        throw std::runtime_error(UnknownRoute(options.route));
    return {std::make_unique<WindowsKeyboard>(), "windows", "keybd_event"};
}

// The desktop does not go away under a running program here.
void SetDisplayLostHandler(void (*)()) {}

// keybd_event needs no session: nothing waits on a descriptor here.
bool BlockingWaiter::WaitFor(int fd, short, Clock::time_point deadline) {
    if (fd >= 0)
        throw std::logic_error("no way of typing waits on a descriptor on Windows");
    std::this_thread::sleep_until(deadline);
    return false;
}

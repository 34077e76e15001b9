#include "Platform.h"

#include "PortalKeyboard.h"
#include "SessionLayout.h"
#include "UinputDevice.h"
#include "UinputKeyboard.h"
#include "WaylandKeyboard.h"
#include "X11Keyboard.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace {

struct Route {
    RouteInfo info;
    OpenedKeyboard (*open)(const RouteOptions& options);
};

OpenedKeyboard OpenWayland(const RouteOptions&) {
    auto keyboard = std::make_unique<WaylandKeyboard>();
    std::string description =
        "the Wayland compositor's virtual keyboard, with " + keyboard->KeymapDescription();
    return {std::move(keyboard), "wayland", std::move(description)};
}

OpenedKeyboard OpenPortal(const RouteOptions&) {
    auto keyboard = std::make_unique<PortalKeyboard>();
    std::string description =
        "the desktop's RemoteDesktop portal, with " + keyboard->KeymapDescription();
    return {std::move(keyboard), "portal", std::move(description)};
}

OpenedKeyboard OpenX11(const RouteOptions&) {
    return {std::make_unique<X11Keyboard>(), "x11", "XTest on the X display"};
}

constexpr const char* UinputPath = "/dev/uinput";

OpenedKeyboard OpenUinput(const RouteOptions& options) {
    // Whether the device can be used says more than a layout that cannot be found.
    UinputDevice::CheckAccess(UinputPath);
    SessionLayout found = FindSessionLayout(options.layout);
    auto keyboard = std::make_unique<UinputKeyboard>(std::move(found.layout), UinputPath);
    std::string description = "a keyboard of the kernel's (uinput), for " + found.source + " (" +
                              keyboard->LayoutName() + ")";
    return {std::move(keyboard), "uinput", std::move(description)};
}

const Route routes[] = {
    {{"wayland", "the compositor's virtual keyboard (sway, Hyprland, river, labwc, Wayfire)"},
     OpenWayland},
    {{"portal", "the desktop's RemoteDesktop portal (GNOME, KDE); asks the user once"}, OpenPortal},
    {{"x11", "XTest on the X display (under Wayland it reaches X11 programs only)"}, OpenX11},
    {{"uinput", "a keyboard of the kernel's (/dev/uinput), for any session: on its layout, "
                "or --layout"},
     OpenUinput},
};

const Route* FindRoute(const std::string& name) {
    for (const Route& route : routes)
        if (name == route.info.name)
            return &route;
    return nullptr;
}

std::string RouteNames() {
    std::string names;
    for (const Route& route : routes)
        names += (names.empty() ? "" : ", ") + std::string(route.info.name);
    return names;
}

bool IsSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// The routes this session offers, best first. XTest under Wayland reaches X11 programs only,
// so it is never chosen there on its own.
std::vector<const Route*> SessionRoutes() {
    std::vector<const Route*> offered;
    const auto add = [&](const char* name) {
        if (const Route* route = FindRoute(name))
            offered.push_back(route);
    };
    if (IsSet("WAYLAND_DISPLAY")) {
        add("wayland");
        add("portal");
    } else if (IsSet("DISPLAY")) {
        add("x11");
    }
    // The kernel's keyboard serves any session, but needs the user's access to the device and
    // the session's layout: only when nothing else serves.
    try {
        UinputDevice::CheckAccess(UinputPath);
        add("uinput");
    } catch (const std::runtime_error&) {
        // Not offered here.
    }
    return offered;
}

} // namespace

std::span<const RouteInfo> Routes() {
    static const std::vector<RouteInfo> infos = [] {
        std::vector<RouteInfo> list;
        for (const Route& route : routes)
            list.push_back(route.info);
        return list;
    }();
    return infos;
}

std::string RequestedRoute(const std::string& option) {
    if (!option.empty())
        return option;
    const char* value = std::getenv(RouteVariable);
    return value != nullptr ? value : "";
}

std::string RequestedLayout(const std::string& option) {
    if (!option.empty())
        return option;
    const char* value = std::getenv(LayoutVariable);
    return value != nullptr ? value : "";
}

OpenedKeyboard OpenKeyboard(const RouteOptions& options) {
    const std::string& requested = options.route;
    std::vector<const Route*> tried;
    if (!requested.empty()) {
        const Route* route = FindRoute(requested);
        if (route == nullptr)
            throw std::runtime_error("unknown way of typing '" + requested +
                                     "' (known: " + RouteNames() + ")");
        tried.push_back(route);
    } else {
        tried = SessionRoutes();
        if (tried.empty())
            throw std::runtime_error(
                "cannot type: no display (neither WAYLAND_DISPLAY nor DISPLAY is set)");
    }
    std::string failures;
    for (const Route* route : tried) {
        try {
            return route->open(options);
        } catch (const std::runtime_error& e) {
            failures +=
                (failures.empty() ? "" : "; ") + std::string(route->info.name) + ": " + e.what();
        }
    }
    throw std::runtime_error("cannot type: " + failures);
}

void SetDisplayLostHandler(void (*handler)()) {
    X11Keyboard::SetConnectionLostHandler(handler);
}

bool BlockingWaiter::WaitFor(int fd, short events, Clock::time_point deadline) {
    // The end signals are taken from a descriptor while the wait lasts, instead of ending the
    // program at once; those the program ignores stay ignored.
    sigset_t ends;
    sigemptyset(&ends);
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (sigaction(signo, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&ends, signo);
    }
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &ends, &before);
    const int signals = signalfd(-1, &ends, SFD_NONBLOCK | SFD_CLOEXEC);
    struct Restore {
        int fd;
        sigset_t mask;
        ~Restore() {
            if (fd >= 0)
                close(fd);
            pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        }
    } const restore{signals, before};
    if (signals < 0)
        throw std::system_error(errno, std::generic_category(), "signalfd");

    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p[2] = {{signals, POLLIN, 0}, {fd, events, 0}};
        const int ready =
            poll(p, fd >= 0 ? 2 : 1, static_cast<int>(std::clamp<long long>(left, 0, 60'000)));
        if (ready < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "poll");
        if (ready > 0 && (p[0].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            if (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                signal_ = static_cast<int>(info.ssi_signo);
                throw TypingCancelled();
            }
        }
        if (ready > 0 && fd >= 0 && p[1].revents != 0)
            return true;
        if (left <= 0)
            return false;
    }
}

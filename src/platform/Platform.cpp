#include "Platform.h"

#include "Environment.h"
#include "Owned.h"
#include "PortalKeyboard.h"
#include "SessionLayout.h"
#include "UinputDevice.h"
#include "UinputKeyboard.h"
#include "WaylandConnection.h"
#include "WaylandKeyboard.h"
#include "X11Keyboard.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace {

// What the session offers, as the automatic choice sees it.
struct Session {
    bool waylandDisplay; // WAYLAND_DISPLAY is set
    bool wayland;        // and a compositor answers there (WaylandSession)
    bool display;        // DISPLAY is set
    bool uinput;         // the user may open the uinput device
};

struct Route {
    RouteInfo info;
    // Whether the automatic choice tries it: what info.offered says.
    bool (*offered)(const Session& session);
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
    std::string description =
        "a keyboard of the kernel's (uinput), for " + SourceWithName(found.source, found.layout);
    auto keyboard = std::make_unique<UinputKeyboard>(std::move(found.layout), UinputPath);
    return {std::move(keyboard), "uinput", std::move(description)};
}

// In the order the automatic choice tries them. The wayland route is tried whenever
// WAYLAND_DISPLAY is set, so that a compositor that does not answer is named among the
// failures. XTest under Wayland reaches X11 programs only, so it is never chosen there on its
// own; but a WAYLAND_DISPLAY where no compositor answers (one left from a session that ended)
// makes no Wayland session. The kernel's keyboard serves any session, but needs the user's
// access to the device and the session's layout: only when nothing else serves.
const Route routes[] = {
    {{"wayland", "the compositor's virtual keyboard (sway, Hyprland, river, labwc, Wayfire)",
      "when WAYLAND_DISPLAY is set"},
     [](const Session& s) { return s.waylandDisplay; },
     OpenWayland},
    {{"portal", "the desktop's RemoteDesktop portal (GNOME, KDE); asks the user once",
      "when a Wayland compositor answers there"},
     [](const Session& s) { return s.wayland; },
     OpenPortal},
    {{"x11", "XTest on the X display (under Wayland it reaches X11 programs only)",
      "when DISPLAY is set and no Wayland compositor answers"},
     [](const Session& s) { return s.display && !s.wayland; },
     OpenX11},
    {{"uinput",
      "a keyboard of the kernel's (/dev/uinput), for any session: on its layout, or --layout",
      "when /dev/uinput can be opened"},
     [](const Session& s) { return s.uinput; },
     OpenUinput},
};

const Route* FindRoute(const std::string& name) {
    for (const Route& route : routes)
        if (name == route.info.name)
            return &route;
    return nullptr;
}

bool UinputUsable() {
    try {
        UinputDevice::CheckAccess(UinputPath);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// The routes this session offers, best first.
std::vector<const Route*> SessionRoutes() {
    const Session session{IsSet("WAYLAND_DISPLAY"), WaylandSession(), IsSet("DISPLAY"),
                          UinputUsable()};
    std::vector<const Route*> offered;
    for (const Route& route : routes)
        if (route.offered(session))
            offered.push_back(&route);
    return offered;
}

// Takes the end signals from a descriptor instead of letting them end the program, for as
// long as it lives; those the program ignores stay ignored.
class SignalsTaken {
public:
    SignalsTaken() {
        sigset_t ends;
        sigemptyset(&ends);
        for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction current {};
            if (sigaction(signo, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
                sigaddset(&ends, signo);
        }
        pthread_sigmask(SIG_BLOCK, &ends, &before_);
        fd_.reset(signalfd(-1, &ends, SFD_NONBLOCK | SFD_CLOEXEC));
        if (!fd_) {
            const int error = errno;
            pthread_sigmask(SIG_SETMASK, &before_, nullptr);
            throw std::system_error(error, std::generic_category(), "signalfd");
        }
    }
    ~SignalsTaken() {
        fd_.reset();
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    SignalsTaken(const SignalsTaken&) = delete;
    SignalsTaken& operator=(const SignalsTaken&) = delete;

    int Descriptor() const { return fd_.get(); }
    // The signal that came, 0 for none.
    int Take() const {
        signalfd_siginfo info{};
        if (read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            return static_cast<int>(info.ssi_signo);
        return 0;
    }

private:
    sigset_t before_;
    UniqueFd fd_;
};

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

OpenedKeyboard OpenKeyboard(const RouteOptions& options) {
    const std::string& requested = options.route;
    std::vector<const Route*> tried;
    if (!requested.empty()) {
        const Route* route = FindRoute(requested);
        if (route == nullptr)
            throw std::runtime_error(UnknownRoute(requested));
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
    // The end signals come through a descriptor while the wait lasts: a question to the user
    // is withdrawn rather than left open by a program that ended.
    const SignalsTaken signals;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p[2] = {{signals.Descriptor(), POLLIN, 0}, {fd, events, 0}};
        const int ready =
            poll(p, fd >= 0 ? 2 : 1, static_cast<int>(std::clamp<long long>(left, 0, 60'000)));
        if (ready < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "poll");
        if (ready > 0 && (p[0].revents & POLLIN) != 0) {
            if (const int signo = signals.Take(); signo != 0) {
                signal_ = signo;
                throw TypingCancelled();
            }
        }
        if (ready > 0 && fd >= 0 && p[1].revents != 0)
            return true;
        if (left <= 0)
            return false;
    }
}

// How the programs get the keyboard they type on: the way of typing (route) that this session
// offers, or the one the user asked for.
#pragma once

#include "Keyboard.h"

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <utility>

struct OpenedKeyboard {
    std::unique_ptr<Keyboard> keyboard;
    std::string route;       // its name, as the user can ask for it ("x11")
    std::string description; // what it types through, for the user
};

struct RouteInfo {
    const char* name;
    const char* summary; // one line, for --help
    // When the automatic choice tries it, for --help ("when DISPLAY is set"); null for a route
    // it always takes.
    const char* offered;
};

// Every route this build knows, in the order the automatic choice tries them.
std::span<const RouteInfo> Routes();

// How the automatic choice goes, for --help: each route it may try, in order, with when it does
// ("wayland when WAYLAND_DISPLAY is set; portal when ..."); the first that works types. Empty
// where there is only the one route.
std::string AutomaticChoice();

// The message for a route this build does not know, which names those it knows.
std::string UnknownRoute(const std::string& name);

// The environment variable that names a route, as --route does.
inline constexpr const char* RouteVariable = "TAVLIK_ROUTE";

// The route the user asked for: option when not empty, else $TAVLIK_ROUTE; empty for the
// automatic choice.
std::string RequestedRoute(const std::string& option);

// The environment variable that names the keyboard layout of the uinput route, as --layout
// does.
inline constexpr const char* LayoutVariable = "TAVLIK_LAYOUT";

// The layout the user named for the uinput route: option when not empty, else $TAVLIK_LAYOUT;
// empty for the session's own.
std::string RequestedLayout(const std::string& option);

// What the user asked of the way of typing.
struct RouteOptions {
    // The route; empty for the automatic choice.
    std::string route;
    // The layout the session applies to the uinput device's keys; empty for the session's own.
    // Other routes ignore it.
    std::string layout;
};

// Opens the keyboard of the requested route, or when none is requested the first that works
// of those this session offers, as AutomaticChoice says. Throws std::runtime_error whose one
// message names each route tried and why it failed.
OpenedKeyboard OpenKeyboard(const RouteOptions& options = {});

// Waits with nothing else to serve meanwhile: for a program without windows. An end signal
// (SIGINT, SIGTERM, SIGHUP) that comes during a wait ends it with TypingCancelled, so that the
// way of typing lets go of what it had set up (a question to the user, say); Signal() then
// names it. Notices go to standard error, after the program's name when one is given.
class BlockingWaiter final : public Waiter {
public:
    explicit BlockingWaiter(std::string program = {}) : program_(std::move(program)) {}
    bool WaitFor(int fd, short events, Clock::time_point deadline) override;
    void Tell(const std::string& notice) override {
        std::fprintf(stderr, "%s%s%s\n", program_.c_str(), program_.empty() ? "" : ": ",
                     notice.c_str());
    }
    int Signal() const { return signal_; }

private:
    std::string program_;
    int signal_ = 0;
};

// Called when the connection to the display breaks while typing, in place of the system's
// default (which ends the program with status 1). It must not return.
void SetDisplayLostHandler(void (*handler)());

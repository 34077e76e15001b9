// Whether an X display can be reached, asked before a toolkit tries it for itself.
#pragma once

#include <memory>
#include <string>

// A connection to an X display (empty: $DISPLAY), held for as long as this lives. An X server
// resets when its last client leaves: a check that closed its connection at once could reset
// a server that nobody else uses yet, just as the toolkit connects.
class X11DisplayHold {
public:
    explicit X11DisplayHold(const std::string& name);
    ~X11DisplayHold();
    X11DisplayHold(const X11DisplayHold&) = delete;
    X11DisplayHold& operator=(const X11DisplayHold&) = delete;

    bool Opened() const;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

// Another program's hold on every spare keycode of an X server, as a Tavlik program that is
// typing characters the layout lacks leaves them: each given a character of its own and listed
// as lent until a few seconds from now, so that a Tavlik program that needs one waits. Undone
// when it goes. Also whether any key of the server is down, read from the server itself.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// Xlib's, without its macros (Status, None), which clash with Qt's headers.
typedef struct _XDisplay Display;

class SpareKeycodesInUse {
public:
    // Lent for `seconds` of the server's time from now: less than the 10 seconds a program
    // waits at most, so that it waits rather than giving up at once.
    SpareKeycodesInUse(Display* display, int seconds = 8);
    ~SpareKeycodesInUse();
    SpareKeycodesInUse(const SpareKeycodesInUse&) = delete;
    SpareKeycodesInUse& operator=(const SpareKeycodesInUse&) = delete;

    int Count() const { return static_cast<int>(keycodes_.size()); }

private:
    Display* display_;
    std::vector<std::uint8_t> keycodes_;
};

// The keycodes the X server has down now, by its own key state (XQueryKeymap), pressed by any
// client, through XTest too: "50 38", empty for none.
QString KeysDown(Display* display);

// What the relay benchmarks on X11 share: the real tavlik started on a serial line and set
// going as a user would, by clicking, and a window of the benchmark's own that has the focus.
#pragma once

#include "Latency.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

inline std::unique_ptr<Display, DisplayCloser> OpenDisplay() {
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display)
        Die("cannot open the X display");
    return display;
}

// Clicks at a screen position with XTest and waits until the server has handled it.
inline void Click(Display* d, int x, int y) {
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

inline Window FindWindowNamed(Display* d, Window w, const char* name) {
    char* title = nullptr;
    if (XFetchName(d, w, &title) && title != nullptr) {
        const bool match = std::strcmp(title, name) == 0;
        XFree(title);
        if (match)
            return w;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && found == 0; ++i)
            found = FindWindowNamed(d, children[i], name);
        if (children != nullptr)
            XFree(children);
    }
    return found;
}

// Starts tavlik with port as Com1, waits for its main window, then switches Emu48 mode off
// and starts the relay as a user would: Keys, the Emu48 check box, OK, Start. Positions follow
// the windows' layout.
inline pid_t StartRelay(Display* d, const char* tavlikPath, const std::string& port) {
    const pid_t tavlik = fork();
    if (tavlik == 0) {
        execl(tavlikPath, tavlikPath, "--com1", port.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    Window main = 0;
    for (int i = 0; i < 100 && main == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        main = FindWindowNamed(d, DefaultRootWindow(d), "Tavlik");
    }
    if (main == 0)
        Die("tavlik's main window did not appear");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Click(d, 196 + 52, 140 + 124);        // Keys
    Click(d, 12 + 72 + 7, 109 + 272 + 8); // Emu48 mode
    Click(d, 12 + 192, 109 + 296 + 16);   // OK
    Click(d, 196 + 52, 140 + 52);         // Start
    return tavlik;
}

// The X client the keys are typed into, with the focus.
inline Window FocusedWindow(Display* d) {
    const Window client = XCreateSimpleWindow(d, DefaultRootWindow(d), 600, 300, 200, 100, 0, 0,
                                              WhitePixel(d, DefaultScreen(d)));
    XSelectInput(d, client, KeyPressMask | KeyReleaseMask | ExposureMask);
    XMapWindow(d, client);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    XSetInputFocus(d, client, RevertToParent, CurrentTime);
    XSync(d, False);
    return client;
}

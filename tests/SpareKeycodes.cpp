/*
 * Finds the keycodes without any symbol or modifier role, gives each a character and publishes
 * them in a root window property with the time the loan ends. The destructor empties the same
 * keycodes and deletes the property, so the display connection must outlive the object. KeysDown
 * is independent of this and only queries the server.
 */
#include "SpareKeycodes.h"

#include <QStringList>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>

namespace {

constexpr const char* ListName = "_TAVLIK_LENT_KEYCODES";

// The server's time now, from a property change on a window of our own.
Time ServerTime(Display* display) {
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    // Has to precede the property change, or its event would not be sent and the wait below would
    // not end.
    XSelectInput(display, window, PropertyChangeMask);
    const Atom atom = XInternAtom(display, "TAVLIK_TEST_TIME", False);
    // Appending nothing still raises a PropertyNotify event, which carries the server's timestamp.
    XChangeProperty(display, window, atom, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XEvent event;
    XWindowEvent(display, window, PropertyChangeMask, &event);
    XDestroyWindow(display, window);
    return event.xproperty.time;
}

} // namespace

SpareKeycodesInUse::SpareKeycodesInUse(Display* display, int seconds) : display_(display) {
    int first = 0, last = 0;
    XDisplayKeycodes(display, &first, &last);
    int perKeycode = 0;
    KeySym* syms =
        XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &perKeycode);
    XModifierKeymap* modifiers = XGetModifierMapping(display);
    const auto isModifier = [&](int keycode) {
        // The map holds max_keypermod entries for each of the eight modifiers.
        const int n = 8 * modifiers->max_keypermod;
        return std::find(modifiers->modifiermap, modifiers->modifiermap + n, keycode) !=
               modifiers->modifiermap + n;
    };
    for (int keycode = std::max(first, 8); keycode <= last; ++keycode) {
        // Each keycode owns a row of perKeycode symbols, and it is spare only if the whole row is
        // empty.
        const KeySym* own = syms + (keycode - first) * perKeycode;
        if (std::all_of(own, own + perKeycode, [](KeySym s) { return s == NoSymbol; }) &&
            !isModifier(keycode))
            keycodes_.push_back(static_cast<KeyCode>(keycode));
    }
    XFreeModifiermap(modifiers);
    XFree(syms);

    // Server time is in milliseconds, so 8 seconds add 8000.
    const unsigned long until = ServerTime(display) + 1000UL * static_cast<unsigned long>(seconds);
    std::vector<long> list; // format 32 goes as long
    for (std::size_t i = 0; i < keycodes_.size(); ++i) {
        // CJK ideographs, which no test types.
        KeySym both[2] = {static_cast<KeySym>(0x1004E00 + i), static_cast<KeySym>(0x1004E00 + i)};
        // The same symbol fills both levels, so Shift makes no difference. 0x1000000 plus a code
        // point is the keysym of that character: the third keycode gets U+4E02.
        XChangeKeyboardMapping(display, keycodes_[i], 2, both, 1);
        // Three entries per keycode: the keycode, its symbol and the end of the loan.
        list.insert(list.end(), {static_cast<long>(keycodes_[i]), static_cast<long>(both[0]),
                                 static_cast<long>(until)});
    }
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, ListName, False),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(list.data()),
                    static_cast<int>(list.size()));
    // Returns once the server has handled the requests, so other clients see the loan as soon as
    // the constructor is done.
    XSync(display, False);
}

SpareKeycodesInUse::~SpareKeycodesInUse() {
    KeySym none[2] = {NoSymbol, NoSymbol};
    for (const KeyCode keycode : keycodes_)
        XChangeKeyboardMapping(display_, keycode, 2, none, 1);
    XDeleteProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, ListName, False));
    XSync(display_, False);
}

QString KeysDown(Display* display) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    QStringList down;
    // One bit per keycode: 50 is bit 2 of byte 6.
    for (int keycode = 0; keycode < 256; ++keycode)
        if ((keys[keycode / 8] & (1 << (keycode % 8))) != 0)
            down.append(QString::number(keycode));
    return down.join(' ');
}

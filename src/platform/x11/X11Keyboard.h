// The keyboard of an X display: layout queries answered from the live XKB keymap, events sent
// with XTest on a connection of its own.
#pragma once

#include "EvdevKeyboard.h"

#include <memory>
#include <optional>
#include <string>

class X11Keyboard : public EvdevKeyboard {
public:
    // Opens its own connection to displayName (empty: $DISPLAY); throws std::runtime_error with
    // a readable reason when the display cannot be opened or has no XTest.
    explicit X11Keyboard(const std::string& displayName = {});
    ~X11Keyboard() override;
    X11Keyboard(const X11Keyboard&) = delete;
    X11Keyboard& operator=(const X11Keyboard&) = delete;

    // Called in place of Xlib's default (which prints its own text and exits with status 1)
    // when a connection to the X server breaks; it must not return. Null restores the default.
    static void SetConnectionLostHandler(void (*handler)());

    // Also gives back, once clients are done with them, the keycodes lent to characters the
    // layout lacks.
    void Flush() override;

private:
    void SendKey(std::uint16_t evdev, bool pressed) override;
    std::uint16_t LayoutVirtualKeyOf(unsigned char c) override;
    std::optional<std::uint16_t> Level3Key() override;
    bool HasLevel3Symbol(std::uint16_t evdev, bool shift) override;
    // Lends an empty keycode the character's keysym.
    std::optional<std::uint16_t> KeyForMissing(unsigned char c) override;

    struct State;
    std::unique_ptr<State> state_;
};

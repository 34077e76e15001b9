// The keyboard of an X display: layout queries answered from the live XKB keymap, events sent
// with XTest on a connection of its own.
#pragma once

#include "Keyboard.h"

#include <memory>
#include <string>

class X11Keyboard : public Keyboard {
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

    std::uint16_t VirtualKeyOf(unsigned char c) override;
    std::uint8_t ScanCodeOf(std::uint8_t vk) override;
    void Inject(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags) override;
    void Flush() override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

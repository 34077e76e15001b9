// The keyboard as the sender sees it: three operations modelled on the classic PC keyboard
// interface, so that the event sequences built above them are the same on every platform.
#pragma once

#include "Waiter.h"

#include <cstdint>

class Keyboard {
public:
    virtual ~Keyboard() = default;

    // Virtual-key value that types the 8-bit character c on the current layout: virtual key in
    // the low byte, shift state in the high byte (bit 0 Shift, bit 1 Ctrl, bit 2 Alt).
    // 0xFFFF when the layout cannot produce the character. A way of typing that could not
    // type such a character at all, and would lose it without a word, throws ESendKeyError
    // instead, so that the user hears of it as of a mistake in the key string.
    virtual std::uint16_t VirtualKeyOf(unsigned char c) = 0;

    // Set-1 scan code of a virtual key, without any prefix byte; 0 when it has none.
    virtual std::uint8_t ScanCodeOf(std::uint8_t vk) = 0;

    // One key event. flags: 1 extended key, 2 key up.
    virtual void Inject(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags) = 0;

    // Called after each key string so that buffered events go out together.
    virtual void Flush() {}

    // Typing is about to start (the relay starts, tavlik-sendkeys begins its run) and has
    // ended. A way of typing that needs a session or a device of its own only while it types
    // sets it up here, and throws std::runtime_error with the reason when it cannot; EndTyping
    // lets go of every key still held and gives the session back. Every wait for the desktop
    // goes through waiter, which may throw TypingCancelled. A BeginTyping that throws leaves
    // nothing set up and gets no EndTyping; one that returns gets exactly one.
    virtual void BeginTyping(Waiter& waiter) { (void)waiter; }
    virtual void EndTyping() noexcept {}
};

// The keyboard that SendKeyEvent drives. Set once at start-up; the caller keeps it alive.
void SetKeyboard(Keyboard* keyboard);
Keyboard& CurrentKeyboard();

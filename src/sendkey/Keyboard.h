// The keyboard as the sender sees it: three operations modelled on the classic PC keyboard
// interface, so that the event sequences built above them are the same on every platform.
#pragma once

#include "Waiter.h"

#include <cstdint>

class Keyboard {
public:
    // The layout query's answer for a character the layout cannot produce: all ones, as the PC
    // keyboard's query gives it. The sender presses Shift around its virtual key, CharacterKey.
    static constexpr std::uint16_t NotProducible = 0xFFFF;

    // The virtual key that stands for a character rather than for a key of the keyboard. The
    // sender types a character c as VirtualKeyOf(c), then the key events of its answer (the
    // latched modifiers, the answer's shift state, the key itself) through Inject. When the
    // answer's virtual key is CharacterKey (NotProducible, or CharacterKey alone for no shift
    // state), the events Inject then gets for CharacterKey are the press and the release of c
    // itself: a way of typing that can type c by other means (a key of its own, the character
    // as such) does so there, with the modifiers held around it; one that cannot ignores them.
    // Nothing else ever injects CharacterKey.
    static constexpr std::uint8_t CharacterKey = 0xFF;

    virtual ~Keyboard() = default;

    // Virtual-key value that types the 8-bit character c on the current layout: virtual key in
    // the low byte, shift state in the high byte (bit 0 Shift, bit 1 Ctrl, bit 2 Alt).
    // NotProducible, or another answer with CharacterKey, when the layout cannot produce it. A
    // way of typing that could not type such a character at all, and would lose it without a
    // word, throws KeyStringError instead, so that the user hears of it as of a mistake in the
    // key string.
    virtual std::uint16_t VirtualKeyOf(unsigned char c) = 0;

    // Set-1 scan code of a virtual key, without any prefix byte; 0 when it has none.
    virtual std::uint8_t ScanCodeOf(std::uint8_t vk) = 0;

    // One key event. flags: 1 extended key, 2 key up. The modifiers the sender holds down
    // (Shift, Ctrl, Alt) come as key events of their own, so that a way of typing knows which
    // are down when any other key goes down.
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

// What every way of typing that presses keys by their Linux evdev codes does alike (X11 with
// its evdev-based keycodes, a compositor's virtual keyboard, uinput, the RemoteDesktop portal):
// virtual keys become evdev codes, Ctrl+Alt around a key with an AltGr character becomes AltGr,
// a character the layout lacks is typed on a key of its own, and keys still held when the
// keyboard goes are released. A route supplies the layout's answers and one operation: send
// this evdev code, pressed or released.
#pragma once

#include "Keyboard.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How messages name a character of a key string: "the character \"@\" (U+0040)" for a printable
// ASCII character, "the character U+00E9" for any other (shown as itself it would depend on
// the encoding of wherever the message goes).
std::string CharacterName(unsigned char c);

class EvdevKeyboard : public Keyboard {
public:
    // The layout's answer; for a character it lacks (NotProducible) the character is
    // remembered, and the sender's CharacterKey then types it all the same.
    std::uint16_t VirtualKeyOf(unsigned char c) final;
    std::uint8_t ScanCodeOf(std::uint8_t vk) final;
    void Inject(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags) final;

protected:
    // One key event on the evdev code.
    virtual void SendKey(std::uint16_t evdev, bool pressed) = 0;

    // The layout's answers.
    virtual std::uint16_t LayoutVirtualKeyOf(unsigned char c) = 0;
    // The key that carries AltGr, and whether a key has an AltGr character (with Shift too).
    virtual std::optional<std::uint16_t> Level3Key() = 0;
    virtual bool HasLevel3Symbol(std::uint16_t evdev, bool shift) = 0;
    // A key that types c, which the layout lacks, whether Shift is held or not; nothing when
    // c cannot be typed at all.
    virtual std::optional<std::uint16_t> KeyForMissing(unsigned char c) = 0;

    // Presses (then releases) c, which the layout lacks; false when nothing was pressed. By
    // default on the key KeyForMissing gives; a route that can send keysyms may override it.
    virtual bool SendMissing(unsigned char c, bool pressed);

    // The modifiers the sender holds down now, as a shift state (bit 0 Shift, bit 1 Ctrl, bit 2
    // Alt), whatever keys carry them: a key pressed with exactly its layout answer's shift state
    // types the character asked for, any other is a chord the key string made on purpose.
    std::uint8_t HeldShiftState() const;

    // Releases every key still held down, so that none sticks on the user's desktop, and
    // forgets the modifiers the sender had down. Routes call it in their destructor, while
    // their connection is still open, or when typing ends.
    void ReleaseHeldKeys();

private:
    void Press(std::uint16_t evdev, bool pressed);

    // The modifier keys as the sender pressed them.
    bool ctrlDown_ = false;
    bool altDown_ = false;
    bool shiftDown_ = false;
    // The key delivered with AltGr in place of our Ctrl and Alt, and the AltGr key itself.
    std::optional<std::uint16_t> altGrKey_;
    std::uint16_t level3Key_ = 0;
    // The character the layout lacks that the sender is about to type; whether it is down, and
    // on which key.
    std::optional<unsigned char> missing_;
    bool missingDown_ = false;
    std::optional<std::uint16_t> missingKey_;
    std::vector<std::uint16_t> held_;
};

// Typing through a virtual keyboard of the kernel's (uinput), which any session reads like a
// real one: Wayland compositors without a virtual-keyboard protocol, X11, the text console.
// The session applies its own layout to our key codes, so the layout answers come from that
// layout, and a character it lacks cannot be typed at all: it is a key-string error, never a
// different character.
#pragma once

#include "EvdevKeyboard.h"
#include "XkbLayout.h"

#include <memory>
#include <string>

class UinputKeyboard : public EvdevKeyboard {
public:
    // layout: the one the session applies to our keys. Throws std::runtime_error with the
    // reason and what to do when the uinput device at path cannot be used.
    explicit UinputKeyboard(XkbLayout layout, std::string path = "/dev/uinput");
    ~UinputKeyboard() override;
    UinputKeyboard(const UinputKeyboard&) = delete;
    UinputKeyboard& operator=(const UinputKeyboard&) = delete;

    // Creates the device and waits until the session reads it; removes it again, after
    // releasing every key still held.
    void BeginTyping(Waiter& waiter) override;
    void EndTyping() noexcept override;
    // Sends the key string's events.
    void Flush() override;

private:
    void SendKey(std::uint16_t evdev, bool pressed) override;
    std::uint16_t LayoutVirtualKeyOf(unsigned char c) override;
    std::optional<std::uint16_t> Level3Key() override;
    bool HasLevel3Symbol(std::uint16_t evdev, bool shift) override;
    std::optional<std::uint16_t> KeyForMissing(unsigned char c) override;

    struct State;
    std::unique_ptr<State> state_;
};

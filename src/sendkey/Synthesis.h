// Keystroke synthesis: one virtual key becomes the exact sequence of key events around it,
// with the modifiers latched by the key-string interpreter.
#pragma once

#include <cstdint>

// Modifiers held around the next key sent through SendVirtualKey, which clears the ones it used.
// Shared by every sender and every call, like a physical keyboard's state.
extern bool AltLatch;
extern bool CtrlLatch;
extern bool ShiftLatch;
extern bool CtrlAltLatch;

// Releases every latch without sending anything: after an error has ended the relay, so that a
// modifier left over from the failed key string does not reach the next run's first key.
void ClearLatches();

inline constexpr std::uint8_t VK_SHIFT = 0x10;
inline constexpr std::uint8_t VK_CONTROL = 0x11;
inline constexpr std::uint8_t VK_MENU = 0x12; // Alt

inline constexpr std::uint32_t KEYEVENTF_EXTENDEDKEY = 1;
inline constexpr std::uint32_t KEYEVENTF_KEYUP = 2;

// One key event for vk; the extended flag follows the key's scan code.
void SendKeyEvent(std::uint8_t vk, bool up);

// The full sequence for one key: latched modifiers, the layout's shift state, the key.
void SendVirtualKey(std::uint16_t value);

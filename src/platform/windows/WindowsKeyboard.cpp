#include "WindowsKeyboard.h"

#include <windows.h>

namespace {

// Control characters and DEL keep the layout's own answer: there is nothing to type for them.
bool Printable(unsigned char c) {
    return (c >= 0x20 && c < 0x7F) || c >= 0xA0;
}

} // namespace

std::uint16_t WindowsKeyboard::VirtualKeyOf(unsigned char c) {
    // Key strings are Latin-1. VkKeyScanA reads its byte in the system's ANSI code page, which
    // agrees with Latin-1 only on ASCII everywhere (cp1251, for one, puts Cyrillic above it), so
    // the other characters are asked for by their code point, which is their Latin-1 value.
    const SHORT answer =
        c < 0x80 ? VkKeyScanA(static_cast<CHAR>(c)) : VkKeyScanW(static_cast<WCHAR>(c));
    const auto value = static_cast<std::uint16_t>(answer);
    if (value != NotProducible || !Printable(c)) {
        character_ = 0;
        return value;
    }
    character_ = c;
    return CharacterKey;
}

std::uint8_t WindowsKeyboard::ScanCodeOf(std::uint8_t vk) {
    return static_cast<std::uint8_t>(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC) & 0xFF);
}

void WindowsKeyboard::Inject(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags) {
    if (vk == CharacterKey && character_ != 0) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wScan = character_;
        input.ki.dwFlags = KEYEVENTF_UNICODE | (flags & KEYEVENTF_KEYUP);
        SendInput(1, &input, sizeof input);
        return;
    }
    keybd_event(vk, scan, flags, 0);
}

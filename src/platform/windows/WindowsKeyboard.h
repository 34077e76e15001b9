// The keyboard of Windows: layout queries from the system (VkKeyScan, MapVirtualKeyA) and key
// events injected with keybd_event into the input stream of the desktop.
#pragma once

#include "Keyboard.h"

class WindowsKeyboard : public Keyboard {
public:
    // A printable character that the layout cannot produce is answered with CharacterKey and no
    // shift state; its events then carry the character itself (KEYEVENTF_UNICODE), so that it
    // is typed all the same, with the latched modifiers around it.
    std::uint16_t VirtualKeyOf(unsigned char c) override;
    std::uint8_t ScanCodeOf(std::uint8_t vk) override;
    void Inject(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags) override;

private:
    // The character last answered with CharacterKey; 0 when the last answer was another.
    unsigned char character_ = 0;
};

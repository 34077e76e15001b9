// The keyboard of Windows: layout queries from the system (VkKeyScan, MapVirtualKeyA) and key
// events injected with keybd_event into the input stream of the desktop.
#pragma once

#include "Keyboard.h"

class WindowsKeyboard : public Keyboard {
public:
    // A character that the layout cannot produce is answered with this virtual key and no shift
    // state; its events then carry the character itself (KEYEVENTF_UNICODE), so that it is
    // typed all the same, with the latched modifiers around it.
    static constexpr std::uint8_t PacketKey = 0xE7; // VK_PACKET

    std::uint16_t VirtualKeyOf(unsigned char c) override;
    std::uint8_t ScanCodeOf(std::uint8_t vk) override;
    void Inject(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags) override;

private:
    // The character last answered with PacketKey; 0 when none.
    unsigned char packet_ = 0;
};

#include "Synthesis.h"

#include "Keyboard.h"

#include <stdexcept>

bool AltLatch = false;
bool CtrlLatch = false;
bool ShiftLatch = false;
bool CtrlAltLatch = false;

void ClearLatches() {
    AltLatch = CtrlLatch = ShiftLatch = CtrlAltLatch = false;
}

namespace {
Keyboard* activeKeyboard = nullptr;
}

void SetKeyboard(Keyboard* keyboard) {
    activeKeyboard = keyboard;
}

Keyboard& CurrentKeyboard() {
    if (activeKeyboard == nullptr)
        throw std::logic_error("no keyboard output has been set up");
    return *activeKeyboard;
}

void SendKeyEvent(std::uint8_t vk, bool up) {
    Keyboard& keyboard = CurrentKeyboard();
    const std::uint8_t scan = keyboard.ScanCodeOf(vk);
    // A mask over bits 5 to 7 of the scan code, not a test for the 0xE0 prefix byte.
    std::uint32_t flags = (scan & 0xE0) != 0 ? KEYEVENTF_EXTENDEDKEY : 0;
    if (up)
        flags |= KEYEVENTF_KEYUP;
    keyboard.Inject(vk, scan, flags);
}

void SendVirtualKey(std::uint16_t value) {
    const unsigned s = value >> 8;
    const std::uint8_t vk = value & 0xFF;

    // Fold the layout's own shift state into the latches.
    switch (s) {
    case 2:
        CtrlLatch = true;
        break;
    case 3:
        CtrlLatch = true;
        ShiftLatch = true;
        break;
    case 6:
        CtrlAltLatch = true;
        break;
    case 7:
        CtrlAltLatch = true;
        ShiftLatch = true;
        break;
    default:
        break;
    }

    if (AltLatch)
        SendKeyEvent(VK_MENU, false);
    if (CtrlLatch)
        SendKeyEvent(VK_CONTROL, false);
    if (ShiftLatch)
        SendKeyEvent(VK_SHIFT, false);
    if (CtrlAltLatch) {
        SendKeyEvent(VK_CONTROL, false);
        SendKeyEvent(VK_MENU, false);
    }

    // With ShiftLatch set this presses Shift a second time, on purpose: the release below
    // and the latch's own release then balance.
    const bool layoutShift = ((s & 1) != 0 && !CtrlLatch) || ShiftLatch;
    if (layoutShift)
        SendKeyEvent(VK_SHIFT, false);
    SendKeyEvent(vk, false);
    SendKeyEvent(vk, true);
    if (layoutShift)
        SendKeyEvent(VK_SHIFT, true);

    // Not the reverse of the press order.
    if (ShiftLatch) {
        SendKeyEvent(VK_SHIFT, true);
        ShiftLatch = false;
    }
    if (CtrlLatch) {
        SendKeyEvent(VK_CONTROL, true);
        CtrlLatch = false;
    }
    if (AltLatch) {
        SendKeyEvent(VK_MENU, true);
        AltLatch = false;
    }
    if (CtrlAltLatch) {
        SendKeyEvent(VK_CONTROL, true);
        SendKeyEvent(VK_MENU, true);
        CtrlAltLatch = false;
    }
}

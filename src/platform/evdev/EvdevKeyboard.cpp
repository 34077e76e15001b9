#include "EvdevKeyboard.h"

#include "PcKeys.h"
#include "Synthesis.h"

#include <algorithm>
#include <cstdio>

namespace {

bool IsModifierVk(std::uint8_t vk) {
    switch (vk) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case 0x14: // Caps Lock
    case 0xA1:
    case 0xA3:
    case 0xA5:
        return true;
    default:
        return false;
    }
}

std::uint16_t EvdevOf(std::uint8_t vk) {
    return PcKeyByVk(vk)->evdev;
}

} // namespace

std::string CharacterName(unsigned char c) {
    char name[32];
    if (c > 0x20 && c < 0x7F)
        std::snprintf(name, sizeof name, "the character \"%c\" (U+%04X)", c, c);
    else
        std::snprintf(name, sizeof name, "the character U+%04X", c);
    return name;
}

std::uint16_t EvdevKeyboard::VirtualKeyOf(unsigned char c) {
    const std::uint16_t value = LayoutVirtualKeyOf(c);
    if (value == NotProducible)
        missing_ = c;
    else
        missing_.reset();
    return value;
}

std::uint8_t EvdevKeyboard::ScanCodeOf(std::uint8_t vk) {
    const auto key = PcKeyByVk(vk);
    return key ? key->scan : 0;
}

void EvdevKeyboard::Press(std::uint16_t evdev, bool pressed) {
    SendKey(evdev, pressed);
    if (pressed) {
        held_.push_back(evdev);
    } else if (const auto it = std::find(held_.begin(), held_.end(), evdev); it != held_.end()) {
        held_.erase(it);
    }
}

bool EvdevKeyboard::SendMissing(unsigned char c, bool pressed) {
    if (pressed)
        missingKey_ = KeyForMissing(c);
    if (!missingKey_)
        return false;
    Press(*missingKey_, pressed);
    if (!pressed)
        missingKey_.reset();
    return true;
}

std::uint8_t EvdevKeyboard::HeldShiftState() const {
    return static_cast<std::uint8_t>((shiftDown_ ? 1 : 0) | (ctrlDown_ ? 2 : 0) |
                                     (altDown_ ? 4 : 0));
}

void EvdevKeyboard::ReleaseHeldKeys() {
    while (!held_.empty())
        Press(held_.back(), false);
    // A key string that failed half-way through a key leaves its modifiers noted as down;
    // typing that starts again must not find them so.
    ctrlDown_ = altDown_ = shiftDown_ = false;
    altGrKey_.reset();
    missing_.reset();
    missingDown_ = false;
    missingKey_.reset();
}

void EvdevKeyboard::Inject(std::uint8_t vk, std::uint8_t, std::uint32_t flags) {
    const bool press = (flags & KEYEVENTF_KEYUP) == 0;
    if (vk == CharacterKey) {
        if (press && missing_ && !missingDown_) {
            missingDown_ = SendMissing(*missing_, true);
        } else if (!press && missingDown_) {
            SendMissing(*missing_, false);
            missingDown_ = false;
            missing_.reset();
        }
        return;
    }
    const auto key = PcKeyByVk(vk);
    if (!key)
        return;
    // The generic modifiers are the left-hand keys; the extended flag selects nothing here.
    const std::uint16_t evdev = key->evdev;

    switch (vk) {
    case VK_CONTROL:
    case VK_MENU:
        (vk == VK_CONTROL ? ctrlDown_ : altDown_) = press;
        // While a key goes out as AltGr our Ctrl and Alt are up; they return with its release.
        if (!altGrKey_)
            Press(evdev, press);
        return;
    case VK_SHIFT:
        shiftDown_ = press;
        Press(evdev, press);
        return;
    default:
        break;
    }

    if (press && !IsModifierVk(vk) && ctrlDown_ && altDown_ && !altGrKey_) {
        // Applications do not read Ctrl+Alt as AltGr; when the key has an AltGr character,
        // type that.
        const auto level3 = Level3Key();
        if (level3 && HasLevel3Symbol(evdev, shiftDown_)) {
            Press(EvdevOf(VK_CONTROL), false);
            Press(EvdevOf(VK_MENU), false);
            Press(*level3, true);
            Press(evdev, true);
            altGrKey_ = evdev;
            level3Key_ = *level3;
            return;
        }
    }
    Press(evdev, press);
    if (!press && altGrKey_ == evdev) {
        Press(level3Key_, false);
        if (ctrlDown_)
            Press(EvdevOf(VK_CONTROL), true);
        if (altDown_)
            Press(EvdevOf(VK_MENU), true);
        altGrKey_.reset();
    }
}

// The calculator's 49 keys: rows 1 to 4 have six keys, rows 5 to 9 five. The calculator sends
// 10 x row + column for a key press; every other byte is no key.
#pragma once

#include <array>
#include <string_view>

struct KeySlot {
    int code;                     // 10 x row + column
    std::string_view name;        // "B" + row + column: the name of the key's edit field
    std::string_view defaultText; // the key string it types until the user changes it
};

extern const std::array<KeySlot, 49> KeySlots;

// The ALPHA key: typed four times in Emu48 mode.
inline constexpr int AlphaCode = 61;

// The key with this code, or null when no key sends it.
const KeySlot* SlotOf(int code);

// Whether a byte from the port is a key press: one of the 49 codes. The byte is taken as a
// signed number, so 0x80 and above never are.
bool IsKeyByte(unsigned char byte);

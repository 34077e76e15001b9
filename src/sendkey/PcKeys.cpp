#include "PcKeys.h"

#include <algorithm>
#include <iterator>

namespace {

// Main block first, so that a character found on two keys is typed from the main block.
constexpr PcKey table[] = {
    // Letters.
    {'A', 0x1E, 30},
    {'B', 0x30, 48},
    {'C', 0x2E, 46},
    {'D', 0x20, 32},
    {'E', 0x12, 18},
    {'F', 0x21, 33},
    {'G', 0x22, 34},
    {'H', 0x23, 35},
    {'I', 0x17, 23},
    {'J', 0x24, 36},
    {'K', 0x25, 37},
    {'L', 0x26, 38},
    {'M', 0x32, 50},
    {'N', 0x31, 49},
    {'O', 0x18, 24},
    {'P', 0x19, 25},
    {'Q', 0x10, 16},
    {'R', 0x13, 19},
    {'S', 0x1F, 31},
    {'T', 0x14, 20},
    {'U', 0x16, 22},
    {'V', 0x2F, 47},
    {'W', 0x11, 17},
    {'X', 0x2D, 45},
    {'Y', 0x15, 21},
    {'Z', 0x2C, 44},
    // Digits.
    {'0', 0x0B, 11},
    {'1', 0x02, 2},
    {'2', 0x03, 3},
    {'3', 0x04, 4},
    {'4', 0x05, 5},
    {'5', 0x06, 6},
    {'6', 0x07, 7},
    {'7', 0x08, 8},
    {'8', 0x09, 9},
    {'9', 0x0A, 10},
    // Punctuation: ; = , - . / ` [ \ ] ' and the extra key of ISO keyboards.
    {0xBA, 0x27, 39},
    {0xBB, 0x0D, 13},
    {0xBC, 0x33, 51},
    {0xBD, 0x0C, 12},
    {0xBE, 0x34, 52},
    {0xBF, 0x35, 53},
    {0xC0, 0x29, 41},
    {0xDB, 0x1A, 26},
    {0xDC, 0x2B, 43},
    {0xDD, 0x1B, 27},
    {0xDE, 0x28, 40},
    {0xE2, 0x56, 86},
    // Space, editing and modifier keys.
    {0x20, 0x39, 57},  // Space
    {0x08, 0x0E, 14},  // Backspace
    {0x09, 0x0F, 15},  // Tab
    {0x0D, 0x1C, 28},  // Return
    {0x1B, 0x01, 1},   // Escape
    {0x10, 0x2A, 42},  // Shift (left)
    {0x11, 0x1D, 29},  // Ctrl (left)
    {0x12, 0x38, 56},  // Alt (left)
    {0x14, 0x3A, 58},  // Caps Lock
    {0x21, 0x49, 104}, // Page Up
    {0x22, 0x51, 109}, // Page Down
    {0x23, 0x4F, 107}, // End
    {0x24, 0x47, 102}, // Home
    {0x25, 0x4B, 105}, // Left
    {0x26, 0x48, 103}, // Up
    {0x27, 0x4D, 106}, // Right
    {0x28, 0x50, 108}, // Down
    {0x2C, 0x54, 99},  // Print Screen
    {0x2D, 0x52, 110}, // Insert
    {0x2E, 0x53, 111}, // Delete
    // Function keys.
    {0x70, 0x3B, 59},
    {0x71, 0x3C, 60},
    {0x72, 0x3D, 61},
    {0x73, 0x3E, 62},
    {0x74, 0x3F, 63},
    {0x75, 0x40, 64},
    {0x76, 0x41, 65},
    {0x77, 0x42, 66},
    {0x78, 0x43, 67},
    {0x79, 0x44, 68},
    {0x7A, 0x57, 87},
    {0x7B, 0x58, 88},
    // Right-hand modifiers, so that a layout query can name them; the generic Shift, Ctrl and
    // Alt above are the left-hand keys.
    {0xA1, 0x36, 54},
    {0xA3, 0x1D, 97},
    {0xA5, 0x38, 100},
};

} // namespace

std::span<const PcKey> PcKeys() {
    return table;
}

std::optional<PcKey> PcKeyByVk(std::uint8_t vk) {
    const auto it = std::find_if(std::begin(table), std::end(table),
                                 [vk](const PcKey& k) { return k.vk == vk; });
    if (it == std::end(table))
        return std::nullopt;
    return *it;
}

std::optional<PcKey> PcKeyByEvdev(std::uint16_t evdev) {
    const auto it = std::find_if(std::begin(table), std::end(table),
                                 [evdev](const PcKey& k) { return k.evdev == evdev; });
    if (it == std::end(table))
        return std::nullopt;
    return *it;
}

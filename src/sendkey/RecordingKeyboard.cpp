/*
 * Stands in for a real keyboard: layout queries are answered from fixed US tables unless an answer
 * was set for that character, and scan codes come from the PC key table. Injected events are
 * appended in order to a list, which FormatKeyEvent can turn into text one entry at a time.
 */
#include "RecordingKeyboard.h"

#include "PcKeys.h"

#include <cstdio>
#include <string_view>

namespace {

// US layout: the unshifted and shifted character of each punctuation key.
struct Punctuation {
    std::uint8_t vk;
    char plain;
    char shifted;
};
constexpr Punctuation punctuation[] = {
    {0xBA, ';', ':'},  {0xBB, '=', '+'}, {0xBC, ',', '<'},  {0xBD, '-', '_'},
    {0xBE, '.', '>'},  {0xBF, '/', '?'}, {0xC0, '`', '~'},  {0xDB, '[', '{'},
    {0xDC, '\\', '|'}, {0xDD, ']', '}'}, {0xDE, '\'', '"'},
};
constexpr std::string_view shiftedDigits = ")!@#$%^&*("; // Shift+0 .. Shift+9

constexpr std::uint16_t Shift = 0x100;
constexpr std::uint16_t Ctrl = 0x200;

std::uint16_t UsVirtualKeyOf(unsigned char c) {
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 'A';
    if (c >= 'A' && c <= 'Z')
        return Shift | c;
    if (c >= '0' && c <= '9')
        return c;
    // The position in the string is the digit: '@' is at 2, giving 0x100 | 0x32 = 0x132.
    if (const auto d = shiftedDigits.find(static_cast<char>(c)); d != std::string_view::npos)
        return Shift | ('0' + d);
    for (const Punctuation& p : punctuation) {
        if (c == static_cast<unsigned char>(p.plain))
            return p.vk;
        if (c == static_cast<unsigned char>(p.shifted))
            return Shift | p.vk;
    }
    // Must precede the control-letter range below, which also covers these codes: 0x0D would
    // otherwise come out as Ctrl+M instead of Return.
    switch (c) {
    case ' ':
        return 0x20;
    case '\b':
        return 0x08;
    case '\t':
        return 0x09;
    case '\r':
        return 0x0D;
    case '\n':
        return Ctrl | 0x0D;
    case 0x1B:
        return 0x1B;
    default:
        break;
    }
    if (c >= 0x01 && c <= 0x1A) // Ctrl+A .. Ctrl+Z
        return Ctrl | (c - 1 + 'A');
    // Reached by 0x00, 0x1C to 0x1F and everything from 0x7F up.
    return Keyboard::NotProducible;
}

} // namespace

std::string FormatKeyEvent(const KeyEvent& event) {
    char line[48];
    // The longest line, a key down with a ten-digit flags value, takes 40 bytes with its
    // terminator, so 48 suffice.
    std::snprintf(line, sizeof line, "%s vk=0x%02x scan=0x%02x flags=%u",
                  (event.flags & 2) != 0 ? "up" : "down", event.vk, event.scan, event.flags);
    return line;
}

std::uint16_t RecordingKeyboard::VirtualKeyOf(unsigned char c) {
    if (const auto it = answers_.find(c); it != answers_.end())
        return it->second;
    return UsVirtualKeyOf(c);
}

std::uint8_t RecordingKeyboard::ScanCodeOf(std::uint8_t vk) {
    const auto key = PcKeyByVk(vk);
    // 0 tells the caller that the key is not in the table, as with CharacterKey.
    return key ? key->scan : 0;
}

void RecordingKeyboard::Inject(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags) {
    events.push_back({vk, scan, flags});
}

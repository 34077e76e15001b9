// Feeds arbitrary key strings to the interpreter and checks that what reaches the keyboard is
// well formed: every event carries the scan code and flags of its key, each key is released
// right after it is pressed, and the modifiers pressed around keys are all released again,
// whatever the string, the latches left by earlier strings and the layout's shift states.
//
// Input: one option byte, then the key string (at most 255 characters).
//   bit 0     TokensOnly
//   bits 1-3  Alt, Ctrl, Shift latched by an earlier key string
//   bits 4-6  shift state the layout gives every letter (0: as on a US keyboard)

#include "KeyString.h"
#include "KeyStringSender.h"
#include "RecordingKeyboard.h"
#include "Synthesis.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool IsModifier(std::uint8_t vk) {
    return vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t options = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1),
                                std::min<std::size_t>(size - 1, KeyString::MaxLength));

    RecordingKeyboard keyboard;
    if (const unsigned letterState = (options >> 4) & 7; letterState != 0)
        for (unsigned char c = 'a'; c <= 'z'; ++c)
            keyboard.SetAnswer(c, static_cast<std::uint16_t>(letterState << 8 | (c - 'a' + 'A')));
    SetKeyboard(&keyboard);
    KeyStringSender::SetTokensOnly((options & 1) != 0);
    AltLatch = (options & 2) != 0;
    CtrlLatch = (options & 4) != 0;
    ShiftLatch = (options & 8) != 0;
    CtrlAltLatch = false;

    static KeyStringSender sender; // one for the run, as the program keeps its own
    std::int32_t result = 1;
    bool threw = false;
    try {
        result = sender.SendKeys(KeyString(text));
    } catch (const KeyStringError& e) {
        threw = true;
        const std::string_view message = e.what();
        Check(message == "Invalid token" || message == "No Closing brackets", "error message");
    }

    if (text.empty()) {
        Check(!threw && result == -1, "empty string returns -1");
        Check(keyboard.events.empty() && keyboard.flushes == 0, "empty string sends nothing");
    } else {
        Check(threw || result == 0, "typed string returns 0");
        Check(keyboard.flushes == 1, "one flush per key string");
    }
    Check(!CtrlAltLatch, "Ctrl+Alt latch never outlives a key");

    int held[256] = {};
    std::size_t keys = 0;
    const auto& events = keyboard.events;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const KeyEvent& e = events[i];
        const bool up = (e.flags & KEYEVENTF_KEYUP) != 0;
        Check(e.scan == keyboard.ScanCodeOf(e.vk), "scan code of the key");
        Check(e.flags == (((e.scan & 0xE0) != 0 ? KEYEVENTF_EXTENDEDKEY : 0u) |
                          (up ? KEYEVENTF_KEYUP : 0u)),
              "flags follow the scan code");
        held[e.vk] += up ? -1 : 1;
        Check(held[e.vk] >= 0, "no key released more often than pressed");
        // The key itself: pressed and released at once. A modifier pressed while no other
        // modifier is down and released right after is a named key like {alt}, also fine.
        if (!up && !IsModifier(e.vk)) {
            ++keys;
            Check(i + 1 < events.size() && events[i + 1].vk == e.vk &&
                      (events[i + 1].flags & KEYEVENTF_KEYUP) != 0,
                  "a key is released right after it is pressed");
        }
    }
    for (int vk = 0; vk < 256; ++vk)
        Check(held[vk] == 0, "every key pressed is released by the end of the string");
    Check(keys <= text.size(), "at most one key per character");
    if (threw)
        Check(keys < text.size(), "an error stops before the last character");

    SetKeyboard(nullptr);
    return 0;
}

// KeyStringSender types key strings into the window that has the keyboard focus.
//
// Notation: most characters type themselves; "@", "^" and "~" hold Alt, Ctrl or Shift for the
// next key (unless TokensOnly is set); "{NAME}" presses a named key from KeyTokens, and
// {ALT}, {CTRL} and {SHIFT} hold their modifier for the next key.
#pragma once

#include "KeyString.h"
#include "SenderLibrary.h"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

// The one error class of key strings: "Invalid token", "No Closing brackets".
class KeyStringError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct KeyToken {
    std::string_view name; // upper case, at most 7 characters
    std::uint8_t vk;
};

// Searched in order; the first match wins ("SHIFT" stands twice).
extern const std::array<KeyToken, 38> KeyTokens;

// The virtual key of a token, compared in upper case (ASCII letters only) over its first 7
// characters; nothing for an unknown or empty token.
std::optional<std::uint8_t> LookupToken(std::string_view token);

// Handles the window messages that are waiting, and returns when there are none. The front end
// sets it (Qt's event loop, a Win32 message loop); without one, nothing is handled.
using MessagePump = void (*)();
void SetMessagePump(MessagePump pump);

// The owner (the main window) holds the instance; it releases the external library when it goes.
class KeyStringSender {
public:
    KeyStringSender();
    ~KeyStringSender();
    KeyStringSender(const KeyStringSender&) = delete;
    KeyStringSender& operator=(const KeyStringSender&) = delete;

    // Types one key string. Returns the external library's result when it served, 0 when the
    // built-in interpreter ran, -1 for an empty string. After a typed string the waiting window
    // messages are handled. Throws KeyStringError; keys typed before the error stay typed.
    std::int32_t SendKeys(const KeyString& keys);

    bool UseDll() const { return useDll_; }
    void SetUseDll(bool on) { useDll_ = on; }

    // One value shared by every instance.
    static bool TokensOnly();
    static void SetTokensOnly(bool on);

private:
    void ParseAndSend(const KeyString& keys);

    bool useDll_ = false;
    SenderLibrary DllHandle;
};

// TSendKey types key strings into the window that has the keyboard focus.
//
// Notation: most characters type themselves; "@", "^" and "~" hold Alt, Ctrl or Shift for the
// next key (unless TokensOnly is set); "{NAME}" presses a named key from KeyTokens, and
// {ALT}, {CTRL} and {SHIFT} hold their modifier for the next key.
#pragma once

#include "KeyString.h"
#include "SenderLibrary.h"

#include <QObject>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

// The one error class of key strings: "Invalid token", "No Closing brackets".
class ESendKeyError : public std::runtime_error {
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

class TSendKey : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool UseDll READ UseDll WRITE SetUseDll)
    Q_PROPERTY(bool TokensOnly READ TokensOnly WRITE SetTokensOnly)

public:
    explicit TSendKey(QObject* owner = nullptr);
    ~TSendKey() override;

    // Types one key string. Returns the external library's result when it served, 0 when the
    // built-in interpreter ran, -1 for an empty string. Throws ESendKeyError; keys typed before
    // the error stay typed.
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

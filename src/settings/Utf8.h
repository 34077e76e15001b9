// The settings file is UTF-8 text; key strings are Latin-1. Conversions between the two.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The code points of UTF-8 text; null when the bytes are not well-formed UTF-8 (overlong forms,
// surrogates and code points above U+10FFFF included).
std::optional<std::u32string> DecodeUtf8(std::string_view utf8);

// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& utf8, char32_t codePoint);

// Latin-1 text (one byte a character) as UTF-8.
std::string Latin1ToUtf8(std::string_view latin1);

// ASCII letters in lower case, every other byte as it is: names and words of the settings
// files match without regard to ASCII case.
std::string AsciiLower(std::string text);

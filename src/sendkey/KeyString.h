// A key string: one length byte (0 to 255) followed by that many 8-bit characters, no
// terminator. The external sender library receives a pointer to the length byte.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

class KeyString {
public:
    static constexpr std::size_t MaxLength = 255;

    KeyString() = default;
    // Takes the first 255 characters of text.
    explicit KeyString(std::string_view text);

    std::size_t length() const { return bytes_[0]; }
    bool empty() const { return bytes_[0] == 0; }
    // The characters, 1-based as the length byte is at index 0.
    unsigned char at(std::size_t i) const { return bytes_[i]; }
    std::string_view text() const {
        return {reinterpret_cast<const char*>(bytes_.data() + 1), length()};
    }
    // The length byte, followed by the characters.
    const unsigned char* data() const { return bytes_.data(); }

private:
    std::array<unsigned char, MaxLength + 1> bytes_{};
};

/*
 * Builds the length-prefixed form, cutting the text at 255 characters so that the count fits its
 * byte.
 */
#include "KeyString.h"

#include <algorithm>

KeyString::KeyString(std::string_view text) {
    const std::size_t n = std::min(text.size(), MaxLength);
    bytes_[0] = static_cast<unsigned char>(n);
    std::copy_n(text.begin(), n, bytes_.begin() + 1);
}

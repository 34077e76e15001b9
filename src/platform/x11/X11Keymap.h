// The keymap an X server applies to its keyboards, as libxkbcommon reads it over the X
// connection: the live one, with whatever setxkbmap or the desktop set since the start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct X11Keymap {
    std::string text;    // in the text form libxkbcommon compiles
    std::uint32_t group; // the layout now in use, of a keymap with several
};

// Reads it from displayName (empty: $DISPLAY); nothing when the display cannot be opened or has
// no XKB.
std::optional<X11Keymap> ReadX11Keymap(const std::string& displayName = {});

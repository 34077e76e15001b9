// The keyboard layout configured for the system, for the routes that cannot ask a keyboard of
// the session for its keymap: read from the environment, systemd-localed or its file.
#pragma once

#include "XkbLayout.h"

#include <optional>
#include <string_view>

// The layout configured for this session: the XKB_DEFAULT_* variables when XKB_DEFAULT_LAYOUT is
// set, else the system's keyboard settings (org.freedesktop.locale1 where that service runs,
// else /etc/default/keyboard), else libxkbcommon's default (us).
KeymapNames ConfiguredKeymapNames();

// The XKB* lines of an /etc/default/keyboard file; nothing when it names no layout.
std::optional<KeymapNames> KeymapNamesFromKeyboardFile(std::string_view text);

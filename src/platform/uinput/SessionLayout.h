// Which layout the session applies to the keys of a new keyboard such as ours.
#pragma once

#include "SeatKeymap.h"

#include <string>

// The layout the user named ("de", "fr(azerty)") when named is not empty. Otherwise under
// Wayland (WaylandSession) the seat's keymap, on X11 the X server's live keymap, else the
// layout configured for the system (XKB_DEFAULT_*, localed, /etc/default/keyboard). Throws
// std::runtime_error when the named layout is not one.
SessionLayout FindSessionLayout(const std::string& named);

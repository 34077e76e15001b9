// The keymap a Wayland seat hands its clients: that of the keyboard used last, which is the
// layout the compositor applies to the user's keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct wl_display;
struct wl_seat;

// Asks seat for it on display; capabilities are the seat's as it announced them. Nothing when
// the seat has no keyboard (asking then would be a protocol error) or sends no keymap.
std::optional<std::string> ReadSeatKeymap(wl_display* display, wl_seat* seat,
                                          std::uint32_t capabilities);

// The same over a connection of its own to $WAYLAND_DISPLAY, closed again; nothing when there
// is no compositor or no seat.
std::optional<std::string> SessionSeatKeymap();

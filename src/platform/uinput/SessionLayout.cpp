#include "SessionLayout.h"

#include "ConfiguredLayout.h"
#include "Environment.h"
#include "SeatKeymap.h"
#include "WaylandConnection.h"
#include "X11Keymap.h"

#include <optional>
#include <stdexcept>

SessionLayout FindSessionLayout(const std::string& named) {
    if (!named.empty()) {
        try {
            return {XkbLayout::FromNames(KeymapNamesOfLayout(named)), "the layout " + named};
        } catch (const std::invalid_argument& e) {
            throw std::runtime_error("'" + named + "' is no keyboard layout: " + e.what());
        }
    }
    // Under Wayland the compositor reads the device and applies the seat's keymap; an X
    // server there (XWayland) follows the compositor.
    if (WaylandSession()) {
        std::optional<std::string> keymap;
        try {
            keymap = SeatConnection().Keymap();
        } catch (const std::runtime_error&) {
            // No seat to ask: the configured layout serves.
        }
        return LayoutFromSeat(keymap);
    }
    if (IsSet("DISPLAY")) {
        if (const auto keymap = ReadX11Keymap())
            if (auto layout = XkbLayout::FromKeyboardKeymap(keymap->text)) {
                layout->SetGroup(keymap->group);
                return {std::move(*layout), "the X server's keymap"};
            }
    }
    return {XkbLayout::FromNames(ConfiguredKeymapNames()), "the configured layout"};
}

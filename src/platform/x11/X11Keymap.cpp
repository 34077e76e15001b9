/*
 * Reads the keymap once over a connection of its own and returns it as text, so the result depends
 * on nothing that is closed on return. A failed step gives nothing, except that a missing state
 * just leaves the group at 0.
 */
#include "X11Keymap.h"

#include "Owned.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>

std::optional<X11Keymap> ReadX11Keymap(const std::string& displayName) {
    // xcb_connect reports failure through an object in an error state, which must still be
    // disconnected; Owned does that on every return.
    const Owned<xcb_connection_t, xcb_disconnect> connection(
        xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), nullptr));
    if (!connection || xcb_connection_has_error(connection.get()) != 0)
        return std::nullopt;
    // libxkbcommon needs the extension set up on this connection before the device and keymap
    // calls below.
    if (xkb_x11_setup_xkb_extension(
            connection.get(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr) == 0)
        return std::nullopt;
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection.get());
    if (device < 0)
        return std::nullopt;
    const Owned<xkb_context, xkb_context_unref> context(
        xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context)
        return std::nullopt;
    const Owned<xkb_keymap, xkb_keymap_unref> keymap(xkb_x11_keymap_new_from_device(
        context.get(), connection.get(), device, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return std::nullopt;
    const Owned<xkb_state, xkb_state_unref> state(
        xkb_x11_state_new_from_device(keymap.get(), connection.get(), device));
    const Malloced<char> text(xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1));
    if (!text)
        return std::nullopt;
    // Groups count from 0: with the layouts us,de and the second in use, this is 1.
    const std::uint32_t group =
        state ? xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE) : 0;
    return X11Keymap{text.get(), group};
}

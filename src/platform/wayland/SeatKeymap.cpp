#include "SeatKeymap.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/mman.h>
#include <unistd.h>

namespace {

void ReleaseKeyboard(wl_keyboard* keyboard) {
    if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
        wl_keyboard_release(keyboard);
    else
        wl_keyboard_destroy(keyboard);
}

void Keymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            const char* text = static_cast<const char*>(map);
            *static_cast<std::optional<std::string>*>(data) =
                std::string(text, strnlen(text, size));
            munmap(map, size);
        }
    }
    close(fd);
}

} // namespace

std::optional<std::string> ReadSeatKeymap(wl_display* display, wl_seat* seat,
                                          std::uint32_t capabilities) {
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) == 0)
        return std::nullopt;
    const std::unique_ptr<wl_keyboard, decltype(&ReleaseKeyboard)> keyboard(
        wl_seat_get_keyboard(seat), &ReleaseKeyboard);
    static const wl_keyboard_listener listener = {
        Keymap,
        [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
        [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
        [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
        [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
           std::uint32_t) {},
        [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
    };
    std::optional<std::string> keymap;
    wl_keyboard_add_listener(keyboard.get(), &listener, &keymap);
    // The keymap comes at once; a second round trip covers compositors that send it late.
    for (int i = 0; i < 2 && !keymap; ++i)
        if (wl_display_roundtrip(display) < 0)
            break;
    return keymap;
}

std::optional<std::string> SessionSeatKeymap() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (name == nullptr || *name == '\0' ||
        (name[0] != '/' && std::getenv("XDG_RUNTIME_DIR") == nullptr))
        return std::nullopt;
    const std::unique_ptr<wl_display, decltype(&wl_display_disconnect)> display(
        wl_display_connect(nullptr), &wl_display_disconnect);
    if (!display)
        return std::nullopt;
    struct Seat {
        wl_seat* seat = nullptr;
        std::uint32_t capabilities = 0;
        ~Seat() {
            if (seat != nullptr && wl_seat_get_version(seat) >= WL_SEAT_RELEASE_SINCE_VERSION)
                wl_seat_release(seat);
            else if (seat != nullptr)
                wl_seat_destroy(seat);
        }
    } found;
    const std::unique_ptr<wl_registry, decltype(&wl_registry_destroy)> registry(
        wl_display_get_registry(display.get()), &wl_registry_destroy);
    static const wl_registry_listener registryListener = {
        [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
           std::uint32_t version) {
            auto* found = static_cast<Seat*>(data);
            if (std::strcmp(interface, wl_seat_interface.name) != 0 || found->seat != nullptr)
                return;
            found->seat = static_cast<wl_seat*>(
                wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
            static const wl_seat_listener seatListener = {
                [](void* data, wl_seat*, std::uint32_t capabilities) {
                    static_cast<Seat*>(data)->capabilities = capabilities;
                },
                [](void*, wl_seat*, const char*) {},
            };
            wl_seat_add_listener(found->seat, &seatListener, found);
        },
        [](void*, wl_registry*, std::uint32_t) {},
    };
    wl_registry_add_listener(registry.get(), &registryListener, &found);
    // The globals, then the seat's capabilities.
    if (wl_display_roundtrip(display.get()) < 0 || found.seat == nullptr ||
        wl_display_roundtrip(display.get()) < 0)
        return std::nullopt;
    return ReadSeatKeymap(display.get(), found.seat, found.capabilities);
}

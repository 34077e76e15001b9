#include "SeatKeymap.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void ReleaseKeyboard(wl_keyboard* keyboard) {
    if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
        wl_keyboard_release(keyboard);
    else
        wl_keyboard_destroy(keyboard);
}
struct KeyboardRelease {
    void operator()(wl_keyboard* keyboard) const { ReleaseKeyboard(keyboard); }
};

void Keymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } const closer{fd};
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0)
        return;
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED)
        return;
    const char* text = static_cast<const char*>(map);
    *static_cast<std::optional<std::string>*>(data) = std::string(text, strnlen(text, size));
    munmap(map, size);
}

} // namespace

std::optional<std::string> ReadSeatKeymap(wl_display* display, wl_seat* seat,
                                          std::uint32_t capabilities) {
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) == 0)
        return std::nullopt;
    std::optional<std::string> keymap;
    const std::unique_ptr<wl_keyboard, KeyboardRelease> keyboard(wl_seat_get_keyboard(seat));
    static const wl_keyboard_listener listener = {
        Keymap,
        [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
        [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
        [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
        [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
           std::uint32_t) {},
        [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
    };
    wl_keyboard_add_listener(keyboard.get(), &listener, &keymap);
    // The keymap comes at once; a second round trip covers compositors that send it late.
    for (int i = 0; i < 2 && !keymap; ++i)
        if (wl_display_roundtrip(display) < 0)
            break;
    return keymap;
}

SessionLayout LayoutFromSeat(const std::optional<std::string>& seatKeymap) {
    if (seatKeymap)
        if (auto layout = XkbLayout::FromKeyboardKeymap(*seatKeymap))
            return {std::move(*layout), "the seat's keymap"};
    return {XkbLayout::FromNames(ConfiguredKeymapNames()), "the configured layout"};
}

std::string LayoutName(const XkbLayout& layout) {
    const char* name = xkb_keymap_layout_get_name(layout.Keymap(), 0);
    return name != nullptr ? std::string(" (") + name + ")" : "";
}

struct SeatConnection::State {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    std::uint32_t capabilities = 0;

    ~State() {
        if (seat != nullptr)
            wl_seat_destroy(seat);
        if (registry != nullptr)
            wl_registry_destroy(registry);
        if (display != nullptr)
            wl_display_disconnect(display);
    }
};

SeatConnection::SeatConnection() : state_(std::make_unique<State>()) {
    State& s = *state_;
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (name == nullptr || *name == '\0')
        throw std::runtime_error("WAYLAND_DISPLAY is not set");
    if (name[0] != '/' && std::getenv("XDG_RUNTIME_DIR") == nullptr)
        throw std::runtime_error("XDG_RUNTIME_DIR is not set");
    s.display = wl_display_connect(nullptr);
    if (s.display == nullptr)
        throw std::runtime_error(std::string("cannot connect to the Wayland compositor '") + name +
                                 "'");
    s.registry = wl_display_get_registry(s.display);
    static const wl_registry_listener registryListener = {
        [](void* data, wl_registry* registry, std::uint32_t id, const char* interface,
           std::uint32_t version) {
            auto* self = static_cast<State*>(data);
            if (std::strcmp(interface, wl_seat_interface.name) != 0 || self->seat != nullptr)
                return;
            self->seat = static_cast<wl_seat*>(
                wl_registry_bind(registry, id, &wl_seat_interface, std::min(version, 5u)));
            static const wl_seat_listener seatListener = {
                [](void* data, wl_seat*, std::uint32_t capabilities) {
                    static_cast<State*>(data)->capabilities = capabilities;
                },
                [](void*, wl_seat*, const char*) {},
            };
            wl_seat_add_listener(self->seat, &seatListener, self);
        },
        [](void*, wl_registry*, std::uint32_t) {},
    };
    wl_registry_add_listener(s.registry, &registryListener, &s);
    if (wl_display_roundtrip(s.display) < 0 || s.seat == nullptr)
        throw std::runtime_error("the Wayland compositor has no seat");
    wl_display_roundtrip(s.display); // the seat's capabilities
}

SeatConnection::~SeatConnection() = default;

bool SeatConnection::HasKeyboard() const {
    return (state_->capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
}

std::optional<std::string> SeatConnection::Keymap() {
    wl_display_roundtrip(state_->display); // the seat's capabilities as they are now
    return ReadSeatKeymap(state_->display, state_->seat, state_->capabilities);
}

bool SeatConnection::WaitForKeyboard(Waiter& waiter, Waiter::Clock::time_point deadline) {
    State& s = *state_;
    while (!HasKeyboard()) {
        if (Waiter::Clock::now() >= deadline)
            return false;
        while (wl_display_prepare_read(s.display) != 0)
            wl_display_dispatch_pending(s.display);
        wl_display_flush(s.display);
        bool ready = false;
        try {
            ready = waiter.WaitFor(wl_display_get_fd(s.display), POLLIN, deadline);
        } catch (...) {
            wl_display_cancel_read(s.display);
            throw;
        }
        if (ready) {
            if (wl_display_read_events(s.display) < 0)
                return false;
        } else {
            wl_display_cancel_read(s.display);
        }
        if (wl_display_dispatch_pending(s.display) < 0)
            return false;
    }
    return true;
}

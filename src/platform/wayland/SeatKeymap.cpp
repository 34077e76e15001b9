/*
 * Asks a seat for a wl_keyboard and keeps the keymap text the compositor sends to it. One listener
 * serves two uses: ReadSeatKeymap gives it a local to fill and waits, while SeatKeymapWatch holds
 * on to its keyboard and gets later keymaps as the connection's events are dispatched.
 * LayoutFromSeat turns such text into a layout, or falls back to the configured one.
 * SeatConnection owns a connection and reads through ReadSeatKeymap.
 */
#include "SeatKeymap.h"

#include "ConfiguredLayout.h"
#include "Owned.h"
#include "WaylandConnection.h"

#include <wayland-client.h>

#include <cstring>
#include <stdexcept>
#include <utility>

#include <sys/mman.h>

namespace {

void ReleaseKeyboard(wl_keyboard* keyboard) {
    // An older wl_keyboard does not know the release request, and sending it would be a protocol
    // error; there the proxy is merely dropped on our side.
    if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
        wl_keyboard_release(keyboard);
    else
        wl_keyboard_destroy(keyboard);
}

void Keymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
    // Taken over before the checks, so that the early returns let go of the descriptor too.
    const UniqueFd owned(fd);
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0)
        return;
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED)
        return;
    // strnlen leaves out the terminating null that size counts, and stops at size if there is
    // none: 10 bytes ending in a null give 9 characters.
    const char* text = static_cast<const char*>(map);
    *static_cast<std::optional<std::string>*>(data) = std::string(text, strnlen(text, size));
    munmap(map, size);
}

// Keeps the keymap in the std::optional<std::string> its data points to; the other events do
// not concern a client without a surface.
const wl_keyboard_listener KeymapListener = {
    Keymap,
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
    [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
       std::uint32_t) {},
    [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

using KeyboardPtr = Owned<wl_keyboard, ReleaseKeyboard>;

} // namespace

std::optional<std::string> ReadSeatKeymap(WaylandConnection& connection) {
    if (!connection.HasKeyboard())
        return std::nullopt;
    // Declared before keyboard so that it outlives it: the listener writes to this address.
    std::optional<std::string> keymap;
    const KeyboardPtr keyboard(wl_seat_get_keyboard(connection.Seat()));
    wl_keyboard_add_listener(keyboard.get(), &KeymapListener, &keymap);
    // The keymap comes at once; a second round trip covers compositors that send it late.
    for (int i = 0; i < 2 && !keymap; ++i)
        connection.Roundtrip();
    return keymap;
}

struct SeatKeymapWatch::State {
    WaylandConnection& connection;
    KeyboardPtr keyboard;
    // The listener holds this address, so State has to stay where it is on the heap. A newer
    // keymap overwrites one not yet taken.
    std::optional<std::string> news;
};

SeatKeymapWatch::SeatKeymapWatch(WaylandConnection& connection)
    : state_(std::make_unique<State>(State{connection, nullptr, std::nullopt})) {}

SeatKeymapWatch::~SeatKeymapWatch() = default;

void SeatKeymapWatch::Follow() {
    State& s = *state_;
    // Calling again is harmless: a keyboard already followed is kept, and without one on the seat
    // a later call tries again.
    if (s.keyboard || !s.connection.HasKeyboard())
        return;
    s.keyboard.reset(wl_seat_get_keyboard(s.connection.Seat()));
    wl_keyboard_add_listener(s.keyboard.get(), &KeymapListener, &s.news);
}

std::optional<std::string> SeatKeymapWatch::TakeNews() {
    return std::exchange(state_->news, std::nullopt);
}

SessionLayout LayoutFromSeat(const std::optional<std::string>& seatKeymap) {
    if (seatKeymap)
        if (auto layout = XkbLayout::FromKeyboardKeymap(*seatKeymap))
            return {std::move(*layout), "the seat's keymap"};
    return {XkbLayout::FromNames(ConfiguredKeymapNames()), "the configured layout"};
}

SeatConnection::SeatConnection() : connection_(std::make_unique<WaylandConnection>()) {
    if (connection_->Seat() == nullptr)
        throw std::runtime_error("the Wayland compositor has no seat");
}

SeatConnection::~SeatConnection() = default;

bool SeatConnection::HasKeyboard() const {
    return connection_->HasKeyboard();
}

bool SeatConnection::Lost() {
    return connection_->Lost();
}

// HasKeyboard answers from the last capabilities event handled, so without the round trip a
// keyboard gained or lost since would go unnoticed.
std::optional<std::string> SeatConnection::Keymap() {
    connection_->Roundtrip(); // the seat's capabilities as they are now
    return ReadSeatKeymap(*connection_);
}

bool SeatConnection::WaitForKeyboard(Waiter& waiter, Waiter::Clock::time_point deadline) {
    try {
        // The condition can change because DispatchUntil handles the seat's events between its
        // tests. A std::runtime_error from waiter ends as false too; other exceptions pass
        // through.
        return connection_->DispatchUntil([this] { return HasKeyboard(); }, waiter, deadline);
    } catch (const std::runtime_error&) {
        return false; // the compositor has gone: no keyboard will come
    }
}

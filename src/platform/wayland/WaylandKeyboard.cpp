#include "WaylandKeyboard.h"

#include "SeatKeymap.h"
#include "XkbLayout.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

template <typename T, void (*Destroy)(T*)> struct Deleter {
    void operator()(T* p) const { Destroy(p); }
};
template <typename T, void (*Destroy)(T*)> using Owned = std::unique_ptr<T, Deleter<T, Destroy>>;

using DisplayPtr = Owned<wl_display, wl_display_disconnect>;
using RegistryPtr = Owned<wl_registry, wl_registry_destroy>;
using ManagerPtr = Owned<zwp_virtual_keyboard_manager_v1, zwp_virtual_keyboard_manager_v1_destroy>;
using VirtualKeyboardPtr = Owned<zwp_virtual_keyboard_v1, zwp_virtual_keyboard_v1_destroy>;
using StatePtr = Owned<xkb_state, xkb_state_unref>;

void ReleaseSeat(wl_seat* seat) {
    if (wl_seat_get_version(seat) >= WL_SEAT_RELEASE_SINCE_VERSION)
        wl_seat_release(seat);
    else
        wl_seat_destroy(seat);
}
using SeatPtr = Owned<wl_seat, ReleaseSeat>;

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0)
            close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

std::uint32_t NowMs() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Requests queued before we make sure they reach the compositor: libwayland's buffer is
// small, and it fails rather than wait when that buffer and the socket are both full.
constexpr int FlushEvery = 64;

} // namespace

struct WaylandKeyboard::State {
    DisplayPtr display;
    RegistryPtr registry;
    SeatPtr seat;
    ManagerPtr manager;
    VirtualKeyboardPtr keyboard;
    std::uint32_t capabilities = 0;
    std::optional<XkbLayout> layout;
    std::string keymapSource;
    StatePtr xkbState;
    int queued = 0;

    wl_display* dpy() const { return display.get(); }

    [[noreturn]] void Fail(const std::string& what) const { throw std::runtime_error(what); }

    void CheckConnection() const {
        if (const int error = wl_display_get_error(dpy()); error != 0) {
            if (error == EPROTO)
                Fail("the Wayland compositor refused the virtual keyboard");
            Fail(std::string("lost the connection to the Wayland compositor: ") +
                 std::strerror(error));
        }
    }

    void Roundtrip() const {
        if (wl_display_roundtrip(dpy()) < 0)
            CheckConnection();
    }

    // Hands every queued request to the compositor, waiting for room in the socket.
    void FlushAll() {
        while (wl_display_flush(dpy()) < 0) {
            if (errno != EAGAIN)
                CheckConnection();
            pollfd p{wl_display_get_fd(dpy()), POLLOUT, 0};
            if (poll(&p, 1, 5000) <= 0)
                Fail("the Wayland compositor does not take our key events");
        }
        queued = 0;
        // Read what the compositor sent meanwhile, so that nothing piles up and an error shows.
        while (wl_display_prepare_read(dpy()) != 0)
            wl_display_dispatch_pending(dpy());
        pollfd p{wl_display_get_fd(dpy()), POLLIN, 0};
        if (poll(&p, 1, 0) > 0)
            wl_display_read_events(dpy());
        else
            wl_display_cancel_read(dpy());
        wl_display_dispatch_pending(dpy());
        CheckConnection();
    }

    void Queued() {
        if (++queued >= FlushEvery)
            FlushAll();
    }

    static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
        auto* self = static_cast<State*>(data);
        if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat) {
            self->seat.reset(static_cast<wl_seat*>(
                wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u))));
            static const wl_seat_listener listener = {
                [](void* data, wl_seat*, std::uint32_t capabilities) {
                    static_cast<State*>(data)->capabilities = capabilities;
                },
                [](void*, wl_seat*, const char*) {},
            };
            wl_seat_add_listener(self->seat.get(), &listener, self);
        } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
            self->manager.reset(static_cast<zwp_virtual_keyboard_manager_v1*>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1)));
        }
    }

    void LoadLayout() {
        SessionLayout session = LayoutFromSeat(ReadSeatKeymap(dpy(), seat.get(), capabilities));
        keymapSource = session.source;
        // All keys of our own go in now: a keymap changed while keys are under way could reach
        // the application after them.
        layout = session.layout.WithKeysFor(session.layout.MissingLatin1());
    }

    void UploadKeymap() {
        const std::string text = layout->Text();
        const Fd fd(memfd_create("tavlik-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        if (fd.fd < 0)
            Fail(std::string("cannot hand the keymap over: ") + std::strerror(errno));
        const std::size_t size = text.size() + 1; // with its terminating null
        std::size_t written = 0;
        while (written < size) {
            const ssize_t n = write(fd.fd, text.c_str() + written, size - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                Fail(std::string("cannot hand the keymap over: ") + std::strerror(errno));
            written += static_cast<std::size_t>(n);
        }
        // The compositor maps it; nobody may change it under its feet.
        fcntl(fd.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
        zwp_virtual_keyboard_v1_keymap(keyboard.get(), WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd.fd,
                                       static_cast<std::uint32_t>(size));
        xkbState.reset(xkb_state_new(layout->Keymap()));
        if (!xkbState)
            Fail("cannot set up libxkbcommon");
        xkb_state_update_mask(xkbState.get(), 0, 0, 0, 0, 0, layout->Group());
        SendModifiers();
    }

    // The compositor takes the modifiers a virtual keyboard sends, not those its keys imply.
    void SendModifiers() {
        zwp_virtual_keyboard_v1_modifiers(
            keyboard.get(), xkb_state_serialize_mods(xkbState.get(), XKB_STATE_MODS_DEPRESSED),
            xkb_state_serialize_mods(xkbState.get(), XKB_STATE_MODS_LATCHED),
            xkb_state_serialize_mods(xkbState.get(), XKB_STATE_MODS_LOCKED),
            xkb_state_serialize_layout(xkbState.get(), XKB_STATE_LAYOUT_EFFECTIVE));
        Queued();
    }
};

WaylandKeyboard::WaylandKeyboard() : state_(std::make_unique<State>()) {
    State& s = *state_;
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (name == nullptr || *name == '\0')
        s.Fail("WAYLAND_DISPLAY is not set");
    // libwayland looks for a relative name in XDG_RUNTIME_DIR, and complains on stderr if unset.
    if (name[0] != '/' && std::getenv("XDG_RUNTIME_DIR") == nullptr)
        s.Fail("XDG_RUNTIME_DIR is not set");
    s.display.reset(wl_display_connect(nullptr));
    if (!s.display)
        s.Fail(std::string("cannot connect to the Wayland compositor '") + name + "'");
    s.registry.reset(wl_display_get_registry(s.dpy()));
    static const wl_registry_listener listener = {
        State::Global,
        [](void*, wl_registry*, std::uint32_t) {},
    };
    wl_registry_add_listener(s.registry.get(), &listener, &s);
    s.Roundtrip(); // the globals
    if (!s.manager)
        s.Fail("the compositor offers no virtual keyboard (zwp_virtual_keyboard_manager_v1)");
    if (!s.seat)
        s.Fail("the compositor has no seat");
    s.Roundtrip(); // the seat's capabilities
    s.LoadLayout();
    s.keyboard.reset(
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(s.manager.get(), s.seat.get()));
    s.UploadKeymap();
    s.Roundtrip(); // a compositor that refuses says so now
}

WaylandKeyboard::~WaylandKeyboard() {
    if (!state_->keyboard)
        return;
    try {
        ReleaseHeldKeys();
        // Everything must have reached the compositor before we go, or the last keys are lost.
        state_->FlushAll();
        state_->Roundtrip();
    } catch (const std::runtime_error&) {
        // The compositor has gone: nothing more to deliver.
    }
}

void WaylandKeyboard::Flush() {
    state_->FlushAll();
}

std::string WaylandKeyboard::KeymapDescription() const {
    return state_->keymapSource + LayoutName(*state_->layout);
}

void WaylandKeyboard::SendKey(std::uint16_t evdev, bool pressed) {
    State& s = *state_;
    zwp_virtual_keyboard_v1_key(s.keyboard.get(), NowMs(), evdev,
                                pressed ? WL_KEYBOARD_KEY_STATE_PRESSED
                                        : WL_KEYBOARD_KEY_STATE_RELEASED);
    s.Queued();
    const auto changed =
        xkb_state_update_key(s.xkbState.get(), evdev + 8, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
    if (changed != 0)
        s.SendModifiers();
}

std::uint16_t WaylandKeyboard::LayoutVirtualKeyOf(unsigned char c) {
    return state_->layout->VirtualKeyOf(c);
}

std::optional<std::uint16_t> WaylandKeyboard::Level3Key() {
    return state_->layout->Level3Key();
}

bool WaylandKeyboard::HasLevel3Symbol(std::uint16_t evdev, bool shift) {
    return state_->layout->HasLevel3Symbol(evdev, shift);
}

std::optional<std::uint16_t> WaylandKeyboard::KeyForMissing(unsigned char c) {
    return state_->layout->KeyTypingAlways(KeysymOfCharacter(c));
}

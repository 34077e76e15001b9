#include "WaylandKeyboard.h"

#include "Owned.h"
#include "SeatKeymap.h"
#include "WaylandConnection.h"
#include "XkbLayout.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using ManagerPtr = Owned<zwp_virtual_keyboard_manager_v1, zwp_virtual_keyboard_manager_v1_destroy>;
using VirtualKeyboardPtr = Owned<zwp_virtual_keyboard_v1, zwp_virtual_keyboard_v1_destroy>;
using StatePtr = Owned<xkb_state, xkb_state_unref>;
using Clock = Waiter::Clock;

std::uint32_t NowMs() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Pacing (WaylandPacing). The compositor hands each key event on to the focused program through
// a buffer of its own and the socket's, and drops a program whose buffer overflows: the
// program vanishes with the text. Nothing tells us how far behind that program is. Measured
// under headless sway 1.7 (bench/wayland-pacing.sh): 5,000 characters sent unpaced, or paced
// by the compositor's confirmations alone (which come at 50,000 to 240,000 characters a
// second), made sway drop foot and sakura (GTK 3) after 300 to 1,900 characters. At 8,000 and
// 16,000 requests a second both took 50,000 characters whole on a quiet machine; on a busy one
// (load 8 on two cores) sway dropped sakura at 16,000 after 3,000 characters. So requests go
// out at 5,000 a second (about 2,000 characters) after a burst that any program buffers (a
// key string of 255 characters of plain text goes at once), in batches that the compositor
// confirms: never more than one batch ahead of what it has handled, so that a compositor that
// falls behind holds typing up rather than our socket filling. Its answers are read as they
// come: it drops a client that leaves them unread too.
//
// libwayland's buffer (4 KB) fails rather than wait when it and the socket are full: this many
// requests of ours fit in it with room to spare.
constexpr int MaxBatchEvents = 64;
// How long the compositor may take to confirm a batch or take our requests.
constexpr auto Patience = std::chrono::seconds(5);

// A seat without a keyboard gains ours, and only on that news do programs ask for key events:
// keys sent before they have asked reach nobody. How long the seat may take to show it, and
// then the moment programs get to ask, since no one can tell us when they have: under headless
// sway with foot, the seat's news alone lost keys in the first or second of 8 runs, 3 times out
// of 3; with this moment, none in 32 runs.
constexpr auto KeyboardArrival = std::chrono::seconds(5);
constexpr auto BindingGrace = std::chrono::milliseconds(100);

} // namespace

struct WaylandKeyboard::State {
    WaylandPacing pacing;
    WaylandConnection connection;
    ManagerPtr manager;
    VirtualKeyboardPtr keyboard;
    std::optional<XkbLayout> layout;
    std::string keymapSource;
    StatePtr xkbState;
    // Whether programs have had their chance to take up our keyboard.
    bool seatReady = false;
    // The compositor may put a keymap of its choosing on our keyboard (sway does at a reload of
    // its configuration, or a change of its keyboards' layout), and our keys would then type
    // other characters, or nothing. The seat's news of its keymap says when: our keymap, on
    // the seat's layout as it now is, goes again before the next key string, and at each
    // beginning of typing in any case. uploaded is ours as the compositor hands it on.
    SeatKeymapWatch seatKeymap{connection};
    std::string uploaded;
    bool keyStringBegun = false;

    // Pacing: requests not yet in a batch, the rate's credit, and the batches the compositor
    // has not confirmed, oldest first.
    int queued = 0;
    double credit;
    Clock::time_point refilled = Clock::now();
    std::deque<wl_callback*> unconfirmed;

    explicit State(WaylandPacing p) : pacing(p), credit(p.burstEvents) {
        pacing.batchEvents = std::clamp(pacing.batchEvents, 1, MaxBatchEvents);
    }
    ~State() {
        for (wl_callback* callback : unconfirmed)
            wl_callback_destroy(callback);
    }

    wl_display* dpy() const { return connection.Display(); }

    [[noreturn]] void Fail(const std::string& what) const { throw std::runtime_error(what); }

    // Waits until the rate allows n more key events.
    void TakeCredit(int n) {
        const double rate = pacing.eventsPerSecond;
        if (rate <= 0)
            return;
        const auto now = Clock::now();
        credit = std::min(pacing.burstEvents,
                          credit + std::chrono::duration<double>(now - refilled).count() * rate);
        refilled = now;
        credit -= n;
        if (credit < 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(-credit / rate));
    }

    // Sends the requests queued as one batch, and waits until the compositor has confirmed all
    // but batchesAhead batches.
    void SendBatch() {
        if (queued == 0)
            return;
        TakeCredit(queued);
        queued = 0;
        static const wl_callback_listener listener = {
            [](void* data, wl_callback* callback, std::uint32_t) {
                auto& unconfirmed = static_cast<State*>(data)->unconfirmed;
                unconfirmed.erase(std::find(unconfirmed.begin(), unconfirmed.end(), callback));
                wl_callback_destroy(callback);
            },
        };
        wl_callback* callback = wl_display_sync(dpy());
        wl_callback_add_listener(callback, &listener, this);
        unconfirmed.push_back(callback);
        connection.Flush(Clock::now() + Patience);
        if (!connection.DispatchUntil([this] { return unconfirmed.size() <= pacing.batchesAhead; },
                                      Clock::now() + Patience))
            Fail("the Wayland compositor does not take our key events");
    }

    void Queued() {
        if (++queued >= pacing.batchEvents)
            SendBatch();
    }

    void LoadLayout() {
        SessionLayout session = LayoutFromSeat(ReadSeatKeymap(connection));
        keymapSource = session.source;
        // All keys of our own go in now: a keymap changed while keys are under way could reach
        // the application after them.
        layout = session.layout.WithKeysFor(session.layout.MissingLatin1());
    }

    void UploadKeymap() {
        const std::string text = layout->Text();
        const UniqueFd fd(memfd_create("tavlik-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        if (!fd)
            Fail(std::string("cannot hand the keymap over: ") + std::strerror(errno));
        const std::size_t size = text.size() + 1; // with its terminating null
        std::size_t written = 0;
        while (written < size) {
            const ssize_t n = write(fd.get(), text.c_str() + written, size - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                Fail(std::string("cannot hand the keymap over: ") + std::strerror(errno));
            written += static_cast<std::size_t>(n);
        }
        // The compositor maps it; nobody may change it under its feet.
        fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
        zwp_virtual_keyboard_v1_keymap(keyboard.get(), WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd.get(),
                                       static_cast<std::uint32_t>(size));
        uploaded = text;
        xkbState.reset(xkb_state_new(layout->Keymap()));
        if (!xkbState)
            Fail("cannot set up libxkbcommon");
        xkb_state_update_mask(xkbState.get(), 0, 0, 0, 0, 0, layout->Group());
        SendModifiers();
    }

    // Before the keys of a key string: hands our keymap over again when the seat's changed
    // since, or always.
    void KeepKeymap(bool always) {
        connection.Roundtrip(); // whatever the compositor did before now has been told
        seatKeymap.Follow();
        bool upload = always;
        if (const std::optional<std::string> news = seatKeymap.TakeNews();
            news && Normalized(*news) != uploaded) {
            upload = true;
            // The user's own keymap now, unless a program's virtual keyboard was used last.
            if (const auto seat = XkbLayout::FromKeyboardKeymap(*news)) {
                layout = seat->WithKeysFor(seat->MissingLatin1());
                keymapSource = "the seat's keymap";
            }
        }
        if (upload)
            UploadKeymap();
    }

    void BeginKeyString() {
        if (keyStringBegun)
            return;
        keyStringBegun = true;
        KeepKeymap(false);
    }

    // A keymap as the compositor hands it on: compiled and written out again.
    static std::string Normalized(const std::string& text) {
        try {
            return XkbLayout::FromText(text).Text();
        } catch (const std::runtime_error&) {
            return text;
        }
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

WaylandKeyboard::WaylandKeyboard(WaylandPacing pacing) : state_(std::make_unique<State>(pacing)) {
    State& s = *state_;
    if (!s.connection.Offers(zwp_virtual_keyboard_manager_v1_interface))
        s.Fail("the compositor offers no virtual keyboard (zwp_virtual_keyboard_manager_v1)");
    if (s.connection.Seat() == nullptr)
        s.Fail("the compositor has no seat");
    s.connection.SetRefusal("the Wayland compositor refused the virtual keyboard");
    s.manager.reset(static_cast<zwp_virtual_keyboard_manager_v1*>(
        s.connection.Bind(zwp_virtual_keyboard_manager_v1_interface, 1)));
    s.seatReady = s.connection.HasKeyboard();
    s.LoadLayout();
    s.keyboard.reset(zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(s.manager.get(),
                                                                             s.connection.Seat()));
    s.UploadKeymap();
    s.connection.Roundtrip(); // a compositor that refuses says so now
}

WaylandKeyboard::~WaylandKeyboard() {
    if (!state_->keyboard)
        return;
    state_->keyStringBegun = true; // letting go is no key string of its own
    try {
        ReleaseHeldKeys();
        // Everything must have reached the compositor before we go, or the last keys are lost.
        state_->SendBatch();
        state_->connection.Roundtrip();
    } catch (const std::runtime_error&) {
        // The compositor has gone: nothing more to deliver.
    }
}

void WaylandKeyboard::BeginTyping(Waiter& waiter) {
    State& s = *state_;
    if (!s.seatReady) {
        if (!s.connection.DispatchUntil([&] { return s.connection.HasKeyboard(); }, waiter,
                                        Clock::now() + KeyboardArrival))
            s.Fail("the seat did not take up the virtual keyboard");
        waiter.WaitFor(-1, 0, s.connection.KeyboardSince() + BindingGrace);
        s.seatReady = true;
    }
    s.KeepKeymap(true);
    s.keyStringBegun = false;
}

void WaylandKeyboard::Flush() {
    state_->SendBatch();
    state_->keyStringBegun = false;
}

std::string WaylandKeyboard::KeymapDescription() const {
    return SourceWithName(state_->keymapSource, *state_->layout);
}

void WaylandKeyboard::SendKey(std::uint16_t evdev, bool pressed) {
    State& s = *state_;
    s.BeginKeyString();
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
    state_->BeginKeyString();
    return state_->layout->VirtualKeyOf(c);
}

std::optional<std::uint16_t> WaylandKeyboard::Level3Key() {
    state_->BeginKeyString();
    return state_->layout->Level3Key();
}

bool WaylandKeyboard::HasLevel3Symbol(std::uint16_t evdev, bool shift) {
    return state_->layout->HasLevel3Symbol(evdev, shift);
}

std::optional<std::uint16_t> WaylandKeyboard::KeyForMissing(unsigned char c) {
    return state_->layout->KeyTypingAlways(KeysymOfCharacter(c));
}

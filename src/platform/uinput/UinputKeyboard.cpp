#include "UinputKeyboard.h"

#include "KeyStringSender.h"
#include "Owned.h"
#include "PcKeys.h"
#include "UinputDevice.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// How long the session may take to open the new device, and then to read from it, before the
// first key goes out anyway. Measured under emulation (qemu without KVM, tests/vm-sway-run.sh,
// bench/uinput_settle): udev, seatd and sway with libinput took 75 to 820 ms, median 258 ms,
// from creating the device to reading it; a desktop on real hardware takes a fraction of that.
// A session that never reads the device from its node (the text console, whose keyboard
// handler sits in the kernel; an X server without input devices) costs this at the start of
// typing.
constexpr auto SessionOpenLimit = std::chrono::milliseconds(2000);
// libinput reads a new keyboard as it sets it up, before the compositor has made it a keyboard
// of the seat: sway lost every key of a short string sent at once after that first read, now
// and then, and none with this pause (tests/uinput-sway.sh in the virtual machine).
constexpr auto SettleAfterRead = std::chrono::milliseconds(50);

using StatePtr = Owned<xkb_state, xkb_state_unref>;

} // namespace

struct UinputKeyboard::State {
    XkbLayout layout;
    std::string path;
    std::unique_ptr<UinputDevice> device;
    std::vector<input_event> pending; // this key string's events, not sent yet

    // The session's view of our keys: the layout's state as our events leave it, so that what
    // a key types is known before it is sent.
    StatePtr typed;
    std::vector<std::uint16_t> down;
    // The character the sender is about to type: its keysym, the key and shift state that
    // should type it, and where its events start.
    struct Expected {
        unsigned char c;
        xkb_keysym_t keysym;
        std::uint16_t key;
        std::uint8_t shiftState;
        std::size_t start;
        std::vector<std::uint16_t> down;
    };
    std::optional<Expected> expected;

    explicit State(XkbLayout l, std::string p) : layout(std::move(l)), path(std::move(p)) {}

    void ResetTyped(const std::vector<std::uint16_t>& keys) {
        typed.reset(xkb_state_new(layout.Keymap()));
        if (!typed)
            throw std::runtime_error("cannot set up libxkbcommon");
        xkb_state_update_mask(typed.get(), 0, 0, 0, 0, 0, layout.Group());
        down = keys;
        for (const std::uint16_t key : keys)
            xkb_state_update_key(typed.get(), key + 8, XKB_KEY_DOWN);
    }

    // Every key the sender can press: the PC keyboard's and the layout's AltGr key.
    std::vector<std::uint16_t> Keys() const {
        std::set<std::uint16_t> keys;
        for (const PcKey& key : PcKeys())
            keys.insert(key.evdev);
        if (const auto level3 = layout.Level3Key())
            keys.insert(*level3);
        return {keys.begin(), keys.end()};
    }
};

UinputKeyboard::UinputKeyboard(XkbLayout layout, std::string path)
    : state_(std::make_unique<State>(std::move(layout), std::move(path))) {
    UinputDevice::CheckAccess(state_->path);
}

UinputKeyboard::~UinputKeyboard() {
    EndTyping();
}

void UinputKeyboard::BeginTyping(Waiter& waiter) {
    State& s = *state_;
    if (s.device)
        return;
    s.ResetTyped({});
    s.pending.clear();
    s.expected.reset();
    const std::vector<std::uint16_t> keys = s.Keys();
    // Kept only once the session reads it: a wait that is cancelled removes it again.
    auto device = std::make_unique<UinputDevice>(s.path, keys);
    if (device->WaitUntilRead(SessionOpenLimit, waiter).read)
        waiter.WaitFor(-1, 0, Waiter::Clock::now() + SettleAfterRead);
    s.device = std::move(device);
}

void UinputKeyboard::EndTyping() noexcept {
    State& s = *state_;
    if (!s.device)
        return;
    try {
        ReleaseHeldKeys();
        Flush();
    } catch (const std::exception&) {
        // The device failed: it goes all the same, and its keys with it.
    }
    s.device.reset();
    s.pending.clear();
}

void UinputKeyboard::Flush() {
    State& s = *state_;
    s.expected.reset();
    if (!s.device || s.pending.empty())
        return;
    std::vector<input_event> events;
    events.swap(s.pending);
    s.device->Send(events);
}

void UinputKeyboard::SendKey(std::uint16_t evdev, bool pressed) {
    State& s = *state_;
    if (!s.device)
        throw std::logic_error("typing has not begun");
    if (pressed && s.expected && s.expected->key == evdev) {
        // What the session will make of the key, before anything of the character goes out.
        // Modifiers of the key string change what the key types on purpose (~a types A): only a
        // character typed with just the modifiers of its layout answer must come out as itself.
        if (HeldShiftState() == s.expected->shiftState &&
            xkb_state_key_get_one_sym(s.typed.get(), evdev + 8) != s.expected->keysym) {
            const State::Expected failed = *s.expected;
            s.expected.reset();
            s.pending.resize(failed.start);
            s.ResetTyped(failed.down);
            throw KeyStringError("cannot type " + CharacterName(failed.c) + " on " +
                                 LayoutForUser(s.layout) + ": its key types something else there");
        }
        s.expected.reset();
    }
    input_event event{};
    event.type = EV_KEY;
    event.code = evdev;
    event.value = pressed ? 1 : 0;
    s.pending.push_back(event);
    xkb_state_update_key(s.typed.get(), evdev + 8, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
    const auto it = std::find(s.down.begin(), s.down.end(), evdev);
    if (pressed && it == s.down.end())
        s.down.push_back(evdev);
    else if (!pressed && it != s.down.end())
        s.down.erase(it);
}

std::uint16_t UinputKeyboard::LayoutVirtualKeyOf(unsigned char c) {
    State& s = *state_;
    const std::uint16_t answer = s.layout.VirtualKeyOf(c);
    if (answer == NotProducible)
        throw KeyStringError(LayoutForUser(s.layout) + " has no key for " + CharacterName(c));
    s.expected.reset();
    // Checked when its key goes down. Control characters are Ctrl chords: nothing to check.
    const std::uint32_t keysym = KeysymOfCharacter(c);
    const auto key = PcKeyByVk(answer & 0xFF);
    if (keysym != 0 && key)
        s.expected = State::Expected{
            c,     keysym, key->evdev, static_cast<std::uint8_t>(answer >> 8), s.pending.size(),
            s.down};
    return answer;
}

std::optional<std::uint16_t> UinputKeyboard::Level3Key() {
    return state_->layout.Level3Key();
}

bool UinputKeyboard::HasLevel3Symbol(std::uint16_t evdev, bool shift) {
    return state_->layout.HasLevel3Symbol(evdev, shift);
}

std::optional<std::uint16_t> UinputKeyboard::KeyForMissing(unsigned char) {
    // The session's keymap is not ours to extend; LayoutVirtualKeyOf has refused such
    // characters before any key went out.
    return std::nullopt;
}

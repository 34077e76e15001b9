#include "PortalKeyboard.h"

#include "KeyStringSender.h"
#include "PortalSession.h"
#include "RestoreToken.h"
#include "SeatKeymap.h"
#include "SettingsFile.h"
#include "XkbLayout.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace {

constexpr std::uint16_t LeftShift = 42;
constexpr std::uint16_t RightShift = 54;
constexpr std::uint16_t LeftCtrl = 29;
constexpr std::uint16_t RightCtrl = 97;
constexpr std::uint16_t LeftAlt = 56;
constexpr std::uint16_t RightAlt = 100;
constexpr std::uint16_t LeftMeta = 125;
constexpr std::uint16_t RightMeta = 126;
// How long a seat that had no keyboard may take to show the session's own (under headless
// mutter: 2 to 7 ms).
constexpr auto KeyboardArrival = std::chrono::milliseconds(5000);
// Programs bind their wl_keyboard when the seat shows a keyboard, and keys that come before
// that reach nobody. They bind as soon as they read the news; no one can tell us when they
// have, so they get a moment to do so (without it, 1 run in 6 lost its first keys).
constexpr auto BindingGrace = std::chrono::milliseconds(100);

} // namespace

bool PortalTypesKeysym(const XkbLayout& layout, std::uint32_t keysym) {
    xkb_keymap* keymap = layout.Keymap();
    const xkb_layout_index_t group = layout.Group();
    // mutter searches the keycodes upwards, below the highest, and takes the first level found.
    for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap); kc < xkb_keymap_max_keycode(keymap);
         ++kc) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, kc, group);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int n = xkb_keymap_key_get_syms_by_level(keymap, kc, group, level, &syms);
            for (int i = 0; i < n; ++i) {
                if (syms[i] != keysym)
                    continue;
                // It holds Shift for the second level and AltGr for the third, nothing else.
                return level <= 1 || (level == 2 && layout.Level3Key().has_value());
            }
        }
    }
    return false;
}

std::chrono::seconds ConsentWait() {
    constexpr auto Default = std::chrono::minutes(2);
    const char* text = std::getenv("TAVLIK_CONSENT_WAIT");
    if (text == nullptr || *text == '\0')
        return Default;
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    if (*end != '\0' || seconds < 1 || seconds > 3600)
        return Default;
    return std::chrono::seconds(seconds);
}

PortalKeyboard::PortalKeyboard()
    : portal_(std::make_unique<PortalSession>()), questionWait_(ConsentWait()) {
    try {
        seat_ = std::make_unique<SeatConnection>();
    } catch (const std::runtime_error&) {
        // No Wayland compositor to ask (an X11 session): the configured layout serves.
    }
    ReadLayout();
    try {
        tokenFile_ = RestoreTokenFile();
    } catch (const SettingsError&) {
        // Nowhere to keep the consent: the portal asks at every start, and the user hears why.
    }
}

PortalKeyboard::~PortalKeyboard() {
    EndTyping();
}

void PortalKeyboard::ReadLayout() {
    SessionLayout session = LayoutFromSeat(seat_ ? seat_->Keymap() : std::nullopt);
    layout_ = std::make_unique<XkbLayout>(std::move(session.layout));
    layoutSource_ = session.source;
}

std::string PortalKeyboard::KeymapDescription() const {
    return SourceWithName(layoutSource_, *layout_);
}

std::uint64_t PortalKeyboard::EventsSent() const {
    return portal_->EventsSent();
}

void PortalKeyboard::KeepToken(Waiter& waiter, const std::string& token) {
    // Only portals from version 2 on keep a consent at all.
    if (portal_->Version() < 2)
        return;
    std::string problem;
    if (!tokenFile_)
        problem = "neither XDG_CONFIG_HOME nor HOME gives a folder for it";
    else
        problem = SaveRestoreToken(*tokenFile_, token);
    if (problem.empty() || toldTokenNotKept_)
        return;
    // Else the question comes back at every start without a word of why.
    toldTokenNotKept_ = true;
    waiter.Tell("cannot keep the desktop's consent" +
                (tokenFile_ ? " in " + tokenFile_->string() : std::string()) + " (" + problem +
                "): the desktop will ask again next time");
}

void PortalKeyboard::BeginTyping(Waiter& waiter) {
    // The user may have changed the layout since the program started.
    ReadLayout();
    const bool seatHadKeyboard = !seat_ || seat_->HasKeyboard();

    const std::string token = tokenFile_ ? LoadRestoreToken(*tokenFile_) : std::string();
    // Each token serves once; the portal hands out the next with every start.
    const std::string next = portal_->Start(token, waiter, questionWait_);
    modifiersWanted_.clear();
    modifiersDown_.clear();
    try {
        KeepToken(waiter, next);
        // A seat without a keyboard (a headless or remote session) gains one when the
        // session's first key comes, and programs only then ask for key events: the first
        // keys would be lost. A Shift tap, which types nothing, brings the keyboard; then
        // programs get a moment to bind to it.
        if (seatHadKeyboard)
            return;
        portal_->NotifyKeycode(LeftShift, true);
        portal_->NotifyKeycode(LeftShift, false);
        if (seat_->WaitForKeyboard(waiter, Waiter::Clock::now() + KeyboardArrival))
            waiter.WaitFor(-1, 0, Waiter::Clock::now() + BindingGrace);
    } catch (...) {
        portal_->Close(); // typing does not begin: no session may stay open
        throw;
    }
}

void PortalKeyboard::EndTyping() noexcept {
    if (!portal_->Started())
        return;
    try {
        ReleaseHeldKeys();
        SyncModifiers();
    } catch (const std::runtime_error&) {
        // The session has gone already: nothing is held any more.
    }
    portal_->Close();
}

void PortalKeyboard::Flush() {
    WhileCompositorRuns([&] {
        SyncModifiers();
        portal_->Flush();
    });
}

void PortalKeyboard::WhileCompositorRuns(const std::function<void()>& send) {
    const auto check = [this] {
        if (seat_ && seat_->Lost())
            throw std::runtime_error("the Wayland compositor went away");
    };
    check();
    try {
        send();
    } catch (const std::runtime_error&) {
        check();
        throw;
    }
}

bool PortalKeyboard::IsModifier(std::uint16_t evdev) const {
    switch (evdev) {
    case LeftShift:
    case RightShift:
    case LeftCtrl:
    case RightCtrl:
    case LeftAlt:
    case RightAlt:
    case LeftMeta:
    case RightMeta:
        return true;
    default:
        return evdev == layout_->Level3Key();
    }
}

void PortalKeyboard::SyncModifiers(bool withoutShift) {
    std::vector<std::uint16_t> wanted = modifiersWanted_;
    if (withoutShift)
        std::erase_if(wanted,
                      [](std::uint16_t key) { return key == LeftShift || key == RightShift; });
    const auto has = [](const std::vector<std::uint16_t>& keys, std::uint16_t key) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    // Those to let go first (the latest first), then those to press.
    for (std::size_t i = modifiersDown_.size(); i-- > 0;) {
        const std::uint16_t key = modifiersDown_[i];
        if (has(wanted, key))
            continue;
        portal_->NotifyKeycode(key, false);
        modifiersDown_.erase(modifiersDown_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (const std::uint16_t key : wanted) {
        if (has(modifiersDown_, key))
            continue;
        portal_->NotifyKeycode(key, true);
        modifiersDown_.push_back(key);
    }
}

// Every event costs a round trip to the portal (0.7 ms under GNOME here), so the fewer the
// better, as long as each key is the layout's own. Sent as the sender makes them, a 255-character
// line of ordinary text took 2.34 events per character, the printable ASCII line 2.93 and an
// AltGr character 12; with each modifier sent only with the next key that needs it, 2.17, 2.16
// and 4. Typing each character by keysym would take 2.00, but leaves the choice of key and
// modifiers to each compositor's own rules (bench/typing-speed-portal.sh).
void PortalKeyboard::SendKey(std::uint16_t evdev, bool pressed) {
    if (IsModifier(evdev)) {
        // Noted now, sent with the next key: Shift let go between two capitals and pressed
        // again would cost two round trips for nothing.
        std::erase(modifiersWanted_, evdev);
        if (pressed)
            modifiersWanted_.push_back(evdev);
        return;
    }
    WhileCompositorRuns([&] {
        if (pressed)
            SyncModifiers();
        portal_->NotifyKeycode(evdev, pressed);
    });
}

std::uint16_t PortalKeyboard::LayoutVirtualKeyOf(unsigned char c) {
    const std::uint16_t value = layout_->VirtualKeyOf(c);
    if (value != NotProducible)
        return value;
    // The portal types a keysym only where the layout has it, and drops it without a word
    // elsewhere: say so rather than type nothing.
    const std::uint32_t keysym = KeysymOfCharacter(c);
    if (keysym == 0 || !PortalTypesKeysym(*layout_, keysym))
        throw KeyStringError("cannot type " + CharacterName(c) + ": " + LayoutForUser(*layout_) +
                             " lacks it, and the RemoteDesktop portal types only what the layout "
                             "has");
    return value;
}

std::optional<std::uint16_t> PortalKeyboard::Level3Key() {
    return layout_->Level3Key();
}

bool PortalKeyboard::HasLevel3Symbol(std::uint16_t evdev, bool shift) {
    return layout_->HasLevel3Symbol(evdev, shift);
}

std::optional<std::uint16_t> PortalKeyboard::KeyForMissing(unsigned char) {
    return std::nullopt; // typed by keysym instead, in SendMissing
}

bool PortalKeyboard::SendMissing(unsigned char c, bool pressed) {
    // The compositor adds the modifiers of the keysym's level itself; the Shift the sender
    // holds around such a character would move it to another level.
    WhileCompositorRuns([&] {
        if (pressed)
            SyncModifiers(true);
        portal_->NotifyKeysym(KeysymOfCharacter(c), pressed);
    });
    return true;
}

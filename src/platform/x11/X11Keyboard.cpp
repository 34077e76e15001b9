/*
 * Key events go out through XTest without waiting for an answer, so each is remembered by its
 * request number until a later round trip shows whether the server took it. Events from the server
 * only mark the keymap stale or switch the group; the layout itself is rebuilt in Refresh, when a
 * query next needs it. A character the layout lacks gets a lent keycode together with a grab,
 * which SendKey drops once that keycode has gone out, and which Flush, EndTyping and the
 * destructor drop otherwise.
 */
#include "X11Keyboard.h"

#include "KeyStringSender.h"
#include "LentKeycodes.h"
#include "X11Connection.h"

// xcb's XKB header names a member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>

namespace {

// The parts of an XKB event that tell its kind.
struct XkbEventHead {
    // HandleEvents casts raw events to this type, so the order and sizes must match the first two
    // bytes of an XKB event.
    std::uint8_t response_type;
    std::uint8_t xkbType;
};

} // namespace

void X11Keyboard::SetConnectionLostHandler(void (*handler)()) {
    X11Connection::SetLostHandler(handler);
}

X11Keyboard::X11Keyboard(const std::string& displayName)
    : x_(std::make_unique<X11Connection>(displayName)),
      context_(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES)) {
    if (!context_)
        throw std::runtime_error("cannot set up libxkbcommon");
    xkb_context_set_log_level(context_.get(), XKB_LOG_LEVEL_CRITICAL);

    // A new keymap, changed keys, and the layout in use (but not our own modifiers, which
    // would wake us at every key).
    xcb_xkb_select_events_details_t details{};
    details.affectState = XCB_XKB_STATE_PART_GROUP_STATE;
    details.stateDetails = XCB_XKB_STATE_PART_GROUP_STATE;
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY |
                                 XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    const std::uint16_t mapParts =
        XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
        XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
        XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    // The events are selected before the first keymap is read, so a change between the two still
    // marks it stale. Passing mapParts twice names the bits to set and then their values.
    x_->Check(xcb_xkb_select_events_aux_checked(x_->get(),
                                                static_cast<xcb_xkb_device_spec_t>(x_->Keyboard()),
                                                events, 0, 0, mapParts, mapParts, &details),
              "follow the keyboard's layout");
    lent_ = std::make_unique<LentKeycodes>(*x_);
    // keymapStale_ starts true, so this reads the first keymap. From here on layout_ holds a
    // value, which HasLevel3Symbol relies on.
    Refresh();
}

X11Keyboard::~X11Keyboard() {
    try {
        pressing_.reset();
        ReleaseHeldKeys();
        // Those lent to us lately stay for whoever types next: clients may still read them.
        if (lent_->AnyLent())
            lent_->GiveBackOver();
        x_->Flush();
    } catch (const std::exception&) {
        // The connection is gone; so is whatever it held.
    }
}

void X11Keyboard::HandleEvents() {
    while (const XcbEvent event = x_->NextEvent()) {
        // The top bit only marks events that a client sent with SendEvent; what remains is the
        // event code, and 0 means an error.
        const std::uint8_t type = event->response_type & 0x7F;
        if (type == 0) {
            const auto& error = reinterpret_cast<const xcb_generic_error_t&>(*event);
            // full_sequence is the number as xcb widened it, comparable with the cookie's; the
            // protocol itself carries just 16 bits, which repeat after 65536 requests.
            const auto key = std::find_if(sent_.begin(), sent_.end(), [&](const Sent& s) {
                return s.sequence == error.full_sequence;
            });
            if (key != sent_.end())
                throw XRequestFailed(std::string("cannot ") + (key->pressed ? "press" : "release") +
                                     " the key with keycode " + std::to_string(key->keycode) +
                                     ": the X server answered " + XErrorName(error.error_code));
            throw XRequestFailed("the X server refused a request: " + XErrorName(error.error_code));
        }
        if (type != x_->XkbEventCode())
            continue;
        switch (reinterpret_cast<const XkbEventHead&>(*event).xkbType) {
        case XCB_XKB_NEW_KEYBOARD_NOTIFY:
        case XCB_XKB_MAP_NOTIFY:
            // Setting a flag lets a burst of notifications cost one rebuild.
            keymapStale_ = true;
            break;
        case XCB_XKB_STATE_NOTIFY: {
            const auto& state = reinterpret_cast<const xcb_xkb_state_notify_event_t&>(*event);
            if (state.group != group_) {
                group_ = state.group;
                // SetGroup works out every answer anew, so it is left out when the keymap is
                // stale: Refresh will then build the layout with the group anyway.
                if (layout_ && !keymapStale_)
                    layout_->SetGroup(group_);
            }
            break;
        }
        default:
            break;
        }
    }
}

void X11Keyboard::Refresh() {
    // This can throw for a key sent earlier that the server refused, before the layout is looked
    // at.
    HandleEvents();
    if (!keymapStale_)
        return;
    // Events that come meanwhile mark it stale again; nothing is missed.
    keymapStale_ = false;
    const Owned<xkb_keymap, xkb_keymap_unref> keymap(xkb_x11_keymap_new_from_device(
        context_.get(), x_->get(), x_->Keyboard(), XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) {
        x_->CheckAlive();
        // The flag goes up again so that the next query retries instead of answering from the old
        // layout.
        keymapStale_ = true;
        throw std::runtime_error("cannot read the keyboard map of the X server");
    }
    const Owned<xkb_state, xkb_state_unref> state(
        xkb_x11_state_new_from_device(keymap.get(), x_->get(), x_->Keyboard()));
    // Without a state, group_ keeps the value last notified, or 0 at the start.
    if (state)
        group_ = xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE);
    layout_.emplace(XkbLayout::FromKeymap(keymap.get(), group_));
}

void X11Keyboard::SendKey(std::uint16_t evdev, bool pressed) {
    // X keycodes are evdev codes plus 8: the A key, evdev 30, becomes 38. evdev must not exceed
    // 247, which gives 255, the highest X keycode.
    const auto keycode = static_cast<std::uint8_t>(evdev + 8);
    const xcb_void_cookie_t cookie =
        xcb_test_fake_input(x_->get(), pressed ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode,
                            XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sent_.push_back({cookie.sequence, keycode, pressed});
    if (keycode == lentKey_)
        pressing_.reset(); // the server handles the press before anything another client asks
}

std::uint16_t X11Keyboard::LayoutVirtualKeyOf(unsigned char c) {
    Refresh();
    return layout_->VirtualKeyOf(c);
}

std::optional<std::uint16_t> X11Keyboard::Level3Key() {
    Refresh();
    return layout_->Level3Key();
}

// Asks the layout as the last Refresh left it, without taking in new events.
bool X11Keyboard::HasLevel3Symbol(std::uint16_t evdev, bool shift) {
    return layout_->HasLevel3Symbol(evdev, shift);
}

std::optional<std::uint16_t> X11Keyboard::KeyForMissing(unsigned char c) {
    // Control characters such as 0x01 have no keysym, so nothing is lent for them.
    const std::uint32_t keysym = KeysymOfCharacter(c);
    if (keysym == 0)
        return std::nullopt;
    std::optional<std::uint8_t> keycode;
    try {
        keycode = lent_->Lend(keysym, pressing_, waiter_);
    } catch (...) {
        // Lend is handed pressing_ and may have filled it before throwing; no press would follow
        // to let the grab go.
        pressing_.reset();
        throw;
    }
    if (!keycode)
        throw KeyStringError(
            "cannot type " + CharacterName(c) +
            ": the X server's keymap lacks it and has no spare keycode to lend it");
    lentKey_ = *keycode;
    // SendKey adds the 8 back, so its comparison with lentKey_ matches: 255 leaves as 247 and
    // returns as 255.
    return static_cast<std::uint16_t>(*keycode - 8);
}

void X11Keyboard::BeginTyping(Waiter& waiter) {
    // Only the address is kept, so the waiter must live until EndTyping.
    waiter_ = &waiter;
}

void X11Keyboard::EndTyping() noexcept {
    // Cleared outside the try, so that no pointer to the waiter stays behind when the connection
    // fails.
    waiter_ = nullptr;
    try {
        pressing_.reset();
        ReleaseHeldKeys();
        if (lent_->AnyOver())
            lent_->GiveBackOver();
        x_->RoundTrip();
        sent_.clear();
    } catch (const std::exception&) {
        // The connection is gone; so is whatever it held.
    }
}

void X11Keyboard::Flush() {
    pressing_.reset();
    if (lent_->AnyOver())
        lent_->GiveBackOver();
    // The server handles requests in order, so after the round trip the errors for all earlier
    // keys have arrived. HandleEvents must run before sent_ is cleared, or it could not name the
    // refused key.
    x_->RoundTrip();
    HandleEvents();
    sent_.clear();
}

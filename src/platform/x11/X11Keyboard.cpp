#include "X11Keyboard.h"

#include "PcKeys.h"
#include "Synthesis.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

constexpr std::uint16_t NotProducible = 0xFFFF;
constexpr std::uint16_t CtrlState = 0x200;

struct DisplayCloser {
    void operator()(Display* display) const {
        // Whatever is still buffered must reach the server before the connection goes.
        XSync(display, False);
        XCloseDisplay(display);
    }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct KeymapFree {
    void operator()(XkbDescPtr desc) const { XkbFreeKeyboard(desc, 0, True); }
};
using KeymapPtr = std::unique_ptr<XkbDescRec, KeymapFree>;

KeyCode KeycodeOf(const PcKey& key) {
    return static_cast<KeyCode>(key.evdev + 8);
}

bool IsModifierVk(std::uint8_t vk) {
    switch (vk) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case 0x14: // Caps Lock
    case 0xA1:
    case 0xA3:
    case 0xA5:
        return true;
    default:
        return false;
    }
}

// The keysym that types Latin-1 character c, if any.
std::optional<KeySym> KeysymOf(unsigned char c) {
    if ((c >= 0x20 && c <= 0x7E) || c >= 0xA0)
        return KeySym{c}; // Latin-1 keysyms are the characters themselves
    switch (c) {
    case 0x08:
        return XK_BackSpace;
    case 0x09:
        return XK_Tab;
    case 0x0D:
        return XK_Return;
    case 0x1B:
        return XK_Escape;
    default:
        return std::nullopt;
    }
}

} // namespace

struct X11Keyboard::State {
    DisplayPtr display;
    int xkbEventBase = 0;
    KeymapPtr keymap;
    int group = 0;
    bool mapStale = true;
    bool answersStale = true;
    // Flush ends with a marker: a property change on a window of our own, whose notice comes
    // back after every layout notice the server sent before it. Once the marker is back, the
    // next key string can start without a round trip; keys typed at once after a Flush make
    // the round trip instead. So a layout switched before a key string ended is seen by the
    // next one, and one switched later is seen as soon as the server has told us.
    Window marker = 0;
    Atom markerAtom = 0;
    bool markerPending = false;

    std::array<std::uint16_t, 256> answers{};
    unsigned level3Mask = 0; // the real modifiers that ISO_Level3_Shift sets
    KeyCode level3Key = 0;   // a key that carries ISO_Level3_Shift

    // The modifier keys as the sender pressed them.
    bool ctrlDown = false;
    bool altDown = false;
    bool shiftDown = false;
    // The key currently delivered with Level3 in place of our Ctrl and Alt; 0 when none.
    KeyCode altGrKey = 0;
    // Keys we hold down, released on destruction so that none sticks on the user's desktop.
    std::vector<KeyCode> held;

    Display* dpy() const { return display.get(); }

    void Fake(KeyCode keycode, bool press) {
        XTestFakeKeyEvent(dpy(), keycode, press ? True : False, CurrentTime);
        if (press) {
            held.push_back(keycode);
        } else {
            for (auto it = held.begin(); it != held.end(); ++it)
                if (*it == keycode) {
                    held.erase(it);
                    break;
                }
        }
    }

    void DrainEvents() {
        while (XEventsQueued(dpy(), QueuedAfterReading) > 0) {
            XkbEvent event;
            XNextEvent(dpy(), &event.core);
            if (event.type == PropertyNotify && event.core.xproperty.window == marker) {
                markerPending = false;
                continue;
            }
            if (event.type != xkbEventBase)
                continue;
            switch (event.any.xkb_type) {
            case XkbMapNotify:
            case XkbNewKeyboardNotify:
                mapStale = true;
                break;
            case XkbStateNotify:
                if (event.state.group != group) {
                    group = event.state.group;
                    answersStale = true;
                }
                break;
            default:
                break;
            }
        }
    }

    void Refresh() {
        DrainEvents();
        if (markerPending) {
            XSync(dpy(), False);
            markerPending = false;
            DrainEvents();
        }
        if (mapStale) {
            keymap.reset(XkbGetMap(
                dpy(), XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask | XkbKeyActionsMask,
                XkbUseCoreKbd));
            if (!keymap)
                throw std::runtime_error("cannot read the keyboard map of the X server");
            XkbStateRec state;
            if (XkbGetState(dpy(), XkbUseCoreKbd, &state) == Success)
                group = state.group;
            mapStale = false;
            answersStale = true;
        }
        if (answersStale) {
            FindLevel3();
            BuildAnswers();
            answersStale = false;
        }
    }

    bool HasKey(KeyCode keycode) const {
        return keycode >= keymap->min_key_code && keycode <= keymap->max_key_code &&
               XkbKeyNumGroups(keymap.get(), keycode) > 0;
    }

    // The group the key uses when the keyboard is in the current group.
    int EffectiveGroup(KeyCode keycode) const {
        const int groups = XkbKeyNumGroups(keymap.get(), keycode);
        if (group < groups)
            return group;
        switch (XkbOutOfRangeGroupAction(XkbKeyGroupInfo(keymap.get(), keycode))) {
        case XkbClampIntoRange:
            return groups - 1;
        case XkbRedirectIntoRange: {
            const int target = XkbOutOfRangeGroupNumber(XkbKeyGroupInfo(keymap.get(), keycode));
            return target < groups ? target : 0;
        }
        default:
            return group % groups;
        }
    }

    KeySym SymAt(KeyCode keycode, int level) const {
        const int g = EffectiveGroup(keycode);
        if (level >= XkbKeyGroupWidth(keymap.get(), keycode, g))
            return NoSymbol;
        return XkbKeySymEntry(keymap.get(), keycode, level, g);
    }

    // The modifiers that select a level of a key: Lock-free entries first; entries that need
    // anything besides Shift and Level3 cannot be answered as a shift state.
    std::optional<unsigned> ModifiersForLevel(KeyCode keycode, int level) const {
        if (level == 0)
            return 0u;
        const XkbKeyTypePtr type = XkbKeyKeyType(keymap.get(), keycode, EffectiveGroup(keycode));
        std::optional<unsigned> withLock;
        for (int i = 0; i < type->map_count; ++i) {
            const XkbKTMapEntryRec& entry = type->map[i];
            if (!entry.active || entry.level != level)
                continue;
            const unsigned mods = entry.mods.mask;
            const unsigned others = mods & ~(ShiftMask | LockMask | level3Mask);
            if (others != 0 || ((mods & level3Mask) != 0 && (mods & level3Mask) != level3Mask))
                continue;
            if ((mods & LockMask) == 0)
                return mods;
            if (!withLock)
                withLock = mods & ~LockMask;
        }
        return withLock;
    }

    std::uint16_t ShiftStateOf(unsigned mods) const {
        std::uint16_t s = 0;
        if ((mods & ShiftMask) != 0)
            s |= 1;
        if (level3Mask != 0 && (mods & level3Mask) == level3Mask)
            s |= 6; // AltGr, reported as Ctrl+Alt
        return s;
    }

    // The level of a key that Level3 selects, with or without Shift.
    int Level3Level(KeyCode keycode, bool shift) const {
        if (level3Mask == 0)
            return -1;
        const XkbKeyTypePtr type = XkbKeyKeyType(keymap.get(), keycode, EffectiveGroup(keycode));
        const unsigned wanted = level3Mask | (shift ? ShiftMask : 0);
        for (int i = 0; i < type->map_count; ++i) {
            const XkbKTMapEntryRec& entry = type->map[i];
            if (entry.active && entry.mods.mask == wanted)
                return entry.level;
        }
        return -1;
    }

    void FindLevel3() {
        level3Key = 0;
        level3Mask = 0;
        std::vector<KeyCode> candidates;
        // Keys of the PC table first (Right Alt), then any other key.
        for (const PcKey& key : PcKeys())
            candidates.push_back(KeycodeOf(key));
        for (int kc = keymap->min_key_code; kc <= keymap->max_key_code; ++kc)
            candidates.push_back(static_cast<KeyCode>(kc));
        for (const KeyCode kc : candidates) {
            if (!HasKey(kc) || SymAt(kc, 0) != XK_ISO_Level3_Shift)
                continue;
            unsigned mask = 0;
            if (XkbKeyHasActions(keymap.get(), kc)) {
                const XkbAction* action =
                    XkbKeyActionEntry(keymap.get(), kc, 0, EffectiveGroup(kc));
                if (action != nullptr && action->type == XkbSA_SetMods)
                    mask = action->mods.mask;
            }
            if (mask == 0)
                mask = keymap->map->modmap[kc];
            if (mask == 0)
                continue;
            level3Key = kc;
            level3Mask = mask;
            return;
        }
    }

    void BuildAnswers() {
        answers.fill(NotProducible);
        for (int c = 0; c < 256; ++c) {
            const auto keysym = KeysymOf(static_cast<unsigned char>(c));
            if (!keysym)
                continue;
            answers[c] = Search(*keysym);
        }
        answers['\n'] = CtrlState | 0x0D;
        // Control characters: Ctrl with the key that types the letter on this layout.
        for (unsigned char c = 0x01; c <= 0x1A; ++c) {
            if (c == '\b' || c == '\t' || c == '\n' || c == '\r')
                continue;
            const std::uint16_t letter = answers['a' + c - 1];
            const bool plainOrShift = letter != NotProducible && (letter >> 8) <= 1;
            answers[c] = CtrlState | (plainOrShift ? (letter & 0xFF) : 'A' + c - 1);
        }
    }

    // Keys in table order, their levels in order; but a character that some key types with
    // at most Shift is not answered with AltGr, which needs the Ctrl+Alt translation.
    std::uint16_t Search(KeySym keysym) const {
        for (const bool altGr : {false, true}) {
            for (const PcKey& key : PcKeys()) {
                const KeyCode kc = KeycodeOf(key);
                if (!HasKey(kc))
                    continue;
                const int width = XkbKeyGroupWidth(keymap.get(), kc, EffectiveGroup(kc));
                for (int level = 0; level < width; ++level) {
                    if (SymAt(kc, level) != keysym)
                        continue;
                    const auto mods = ModifiersForLevel(kc, level);
                    if (!mods || ((*mods & level3Mask) != 0) != altGr)
                        continue;
                    return static_cast<std::uint16_t>(ShiftStateOf(*mods) << 8 | key.vk);
                }
            }
        }
        return NotProducible;
    }
};

namespace {

void (*connectionLost)() = nullptr;

int OnIoError(Display*) {
    connectionLost();
    std::abort(); // the handler must not return, and Xlib cannot go on
}

} // namespace

void X11Keyboard::SetConnectionLostHandler(void (*handler)()) {
    connectionLost = handler;
    XSetIOErrorHandler(handler != nullptr ? OnIoError : nullptr);
}

X11Keyboard::X11Keyboard(const std::string& displayName) : state_(std::make_unique<State>()) {
    const char* name = displayName.empty() ? nullptr : displayName.c_str();
    if (name == nullptr) {
        const char* env = std::getenv("DISPLAY");
        if (env == nullptr || *env == '\0')
            throw std::runtime_error("DISPLAY is not set");
    }
    state_->display.reset(XOpenDisplay(name));
    if (!state_->display)
        throw std::runtime_error("cannot open display '" + std::string(XDisplayName(name)) + "'");
    Display* dpy = state_->dpy();

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &eventBase, &errorBase, &major, &minor))
        throw std::runtime_error("X server has no XTest extension");
    int opcode = 0;
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    if (!XkbQueryExtension(dpy, &opcode, &state_->xkbEventBase, &errorBase, &major, &minor))
        throw std::runtime_error("X server has no XKEYBOARD extension");

    const unsigned long mapEvents = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
    XkbSelectEvents(dpy, XkbUseCoreKbd, mapEvents, mapEvents);
    // Only group changes: our own modifier presses must not wake us.
    XkbSelectEventDetails(dpy, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);

    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    state_->marker = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, InputOnly,
                                   CopyFromParent, CWEventMask, &attributes);
    state_->markerAtom = XInternAtom(dpy, "_TAVLIK_FLUSH_MARK", False);
    state_->Refresh();
}

X11Keyboard::~X11Keyboard() {
    if (!state_ || !state_->display)
        return;
    while (!state_->held.empty())
        state_->Fake(state_->held.back(), false);
}

std::uint16_t X11Keyboard::VirtualKeyOf(unsigned char c) {
    state_->Refresh();
    return state_->answers[c];
}

std::uint8_t X11Keyboard::ScanCodeOf(std::uint8_t vk) {
    const auto key = PcKeyByVk(vk);
    return key ? key->scan : 0;
}

void X11Keyboard::Inject(std::uint8_t vk, std::uint8_t, std::uint32_t flags) {
    const auto key = PcKeyByVk(vk);
    if (!key)
        return;
    State& s = *state_;
    // The generic modifiers are the left-hand keys; the extended flag selects nothing here.
    const KeyCode keycode = KeycodeOf(*key);
    const bool press = (flags & KEYEVENTF_KEYUP) == 0;
    const KeyCode ctrlL = KeycodeOf(*PcKeyByVk(VK_CONTROL));
    const KeyCode altL = KeycodeOf(*PcKeyByVk(VK_MENU));

    switch (vk) {
    case VK_CONTROL:
    case VK_MENU: {
        bool& down = vk == VK_CONTROL ? s.ctrlDown : s.altDown;
        down = press;
        // While a key goes out as AltGr our Ctrl and Alt are up; they return with its release.
        if (s.altGrKey == 0)
            s.Fake(keycode, press);
        return;
    }
    case VK_SHIFT:
        s.shiftDown = press;
        s.Fake(keycode, press);
        return;
    default:
        break;
    }

    if (press && !IsModifierVk(vk) && s.ctrlDown && s.altDown && s.altGrKey == 0) {
        // X does not read Ctrl+Alt as AltGr; when the key has a Level3 character, type that.
        s.Refresh();
        if (s.level3Key != 0 && s.HasKey(keycode)) {
            const int level = s.Level3Level(keycode, s.shiftDown);
            if (level >= 0 && s.SymAt(keycode, level) != NoSymbol) {
                s.Fake(ctrlL, false);
                s.Fake(altL, false);
                s.Fake(s.level3Key, true);
                s.Fake(keycode, true);
                s.altGrKey = keycode;
                return;
            }
        }
    }
    s.Fake(keycode, press);
    if (!press && keycode == s.altGrKey) {
        s.Fake(s.level3Key, false);
        if (s.ctrlDown)
            s.Fake(ctrlL, true);
        if (s.altDown)
            s.Fake(altL, true);
        s.altGrKey = 0;
    }
}

void X11Keyboard::Flush() {
    State& s = *state_;
    const long stamp = 0;
    XChangeProperty(s.dpy(), s.marker, s.markerAtom, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&stamp), 1);
    XFlush(s.dpy());
    s.markerPending = true;
}

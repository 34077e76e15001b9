#include "X11Keyboard.h"

#include "PcKeys.h"
#include "Synthesis.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

constexpr std::uint16_t NotProducible = 0xFFFF;
constexpr std::uint16_t CtrlState = 0x200;

using Clock = std::chrono::steady_clock;
// How long a keycode we bound for a character keeps its keysym after its last key press.
// Clients read a changed mapping only when they handle the key event, so giving the keycode
// back too early leaves them reading it empty: an idle xterm under Xvfb still lost the
// character in nearly every try when the keycode was emptied 2 ms after the key, and in a few
// at 5 ms. 200 ms leaves a wide margin for busy clients on a loaded machine; it delays only
// the end of a program that typed such a character, and the relay gives keycodes back at the
// first key string after it.
constexpr auto BindingGrace = std::chrono::milliseconds(200);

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

    // Empty keycodes we gave a character the layout lacks, until we give them back.
    struct Binding {
        KeyCode keycode;
        KeySym keysym;
        Clock::time_point lastUse;
    };
    std::vector<Binding> bindings;

    Display* dpy() const { return display.get(); }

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

    // Gives keysym an empty keycode for the moment (both levels, so that Shift changes
    // nothing); 0 when no keycode is free. The server applies the change before the key
    // events that follow on this connection.
    KeyCode Bind(KeySym keysym) {
        const auto now = Clock::now();
        Refresh();
        for (auto it = bindings.begin(); it != bindings.end(); ++it) {
            if (it->keysym != keysym)
                continue;
            // Unless a new layout has replaced the whole keymap since.
            if (HasKey(it->keycode) && SymAt(it->keycode, 0) == keysym) {
                it->lastUse = now;
                return it->keycode;
            }
            bindings.erase(it);
            break;
        }
        KeyCode keycode = 0;
        for (int kc = keymap->min_key_code; kc <= keymap->max_key_code && keycode == 0; ++kc) {
            // A keycode in the modifier map would become a modifier with any keysym.
            if (XkbKeyNumGroups(keymap.get(), kc) == 0 && keymap->map->modmap[kc] == 0 &&
                !PcKeyByEvdev(kc - 8))
                keycode = static_cast<KeyCode>(kc);
        }
        if (keycode == 0) {
            // All taken: the binding unused for longest, if clients are done with it.
            auto oldest = std::min_element(
                bindings.begin(), bindings.end(),
                [](const Binding& a, const Binding& b) { return a.lastUse < b.lastUse; });
            if (oldest == bindings.end() || oldest->lastUse > now - BindingGrace)
                return 0;
            keycode = oldest->keycode;
            bindings.erase(oldest);
        }
        KeySym syms[2] = {keysym, keysym};
        XChangeKeyboardMapping(dpy(), keycode, 2, syms, 1);
        // A binding of an earlier layout on this keycode is over: it must not empty ours.
        std::erase_if(bindings, [&](const Binding& b) { return b.keycode == keycode; });
        bindings.push_back({keycode, keysym, now});
        mapStale = true;
        return keycode;
    }

    // Empties again the keycodes we bound that were last used before `before`, unless a new
    // layout has given them keys of its own since.
    void RestoreBindings(Clock::time_point before) {
        if (std::none_of(bindings.begin(), bindings.end(),
                         [&](const Binding& b) { return b.lastUse < before; }))
            return;
        Refresh();
        for (auto it = bindings.begin(); it != bindings.end();) {
            if (it->lastUse >= before) {
                ++it;
                continue;
            }
            if (HasKey(it->keycode) && SymAt(it->keycode, 0) == it->keysym) {
                KeySym none[2] = {NoSymbol, NoSymbol};
                XChangeKeyboardMapping(dpy(), it->keycode, 2, none, 1);
                mapStale = true;
            }
            it = bindings.erase(it);
        }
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
    ReleaseHeldKeys();
    // Give the borrowed keycodes back once every client could have read them.
    if (!state_->bindings.empty()) {
        Clock::time_point last = state_->bindings.front().lastUse;
        for (const auto& binding : state_->bindings)
            last = std::max(last, binding.lastUse);
        XSync(state_->dpy(), False);
        std::this_thread::sleep_until(last + BindingGrace);
        state_->RestoreBindings(Clock::time_point::max());
    }
}

void X11Keyboard::SendKey(std::uint16_t evdev, bool pressed) {
    XTestFakeKeyEvent(state_->dpy(), evdev + 8, pressed ? True : False, CurrentTime);
}

std::uint16_t X11Keyboard::LayoutVirtualKeyOf(unsigned char c) {
    state_->Refresh();
    return state_->answers[c];
}

std::optional<std::uint16_t> X11Keyboard::Level3Key() {
    state_->Refresh();
    if (state_->level3Key == 0)
        return std::nullopt;
    return static_cast<std::uint16_t>(state_->level3Key - 8);
}

bool X11Keyboard::HasLevel3Symbol(std::uint16_t evdev, bool shift) {
    State& s = *state_;
    const KeyCode keycode = evdev + 8;
    if (s.level3Key == 0 || !s.HasKey(keycode))
        return false;
    const int level = s.Level3Level(keycode, shift);
    return level >= 0 && s.SymAt(keycode, level) != NoSymbol;
}

std::optional<std::uint16_t> X11Keyboard::KeyForMissing(unsigned char c) {
    const auto keysym = KeysymOf(c);
    if (!keysym)
        return std::nullopt;
    const KeyCode keycode = state_->Bind(*keysym);
    if (keycode == 0)
        return std::nullopt;
    return static_cast<std::uint16_t>(keycode - 8);
}

void X11Keyboard::Flush() {
    State& s = *state_;
    s.RestoreBindings(Clock::now() - BindingGrace);
    const long stamp = 0;
    XChangeProperty(s.dpy(), s.marker, s.markerAtom, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&stamp), 1);
    XFlush(s.dpy());
    s.markerPending = true;
}

// A keyboard layout read with libxkbcommon, for every way of typing that presses keys by their
// Linux evdev codes (an X server's XTest, a compositor's virtual keyboard, uinput, the
// RemoteDesktop portal): which key and shift state type a character, where AltGr is, and keys
// of our own for the characters the layout lacks. Knows nothing of how the keys are then sent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct xkb_context;
struct xkb_keymap;

// The names a keymap is compiled from (rules, model, layout, variant, options); empty fields
// take libxkbcommon's defaults.
struct KeymapNames {
    std::string rules, model, layout, variant, options;

    bool operator==(const KeymapNames&) const = default;
};

// The names of a layout as users write it: "de", "fr(azerty)". Throws std::invalid_argument
// when it is not of that form.
KeymapNames KeymapNamesOfLayout(std::string_view layout);

// The keysym that types Latin-1 character c; 0 when none does (C0 and C1 controls, DEL).
std::uint32_t KeysymOfCharacter(unsigned char c);

class XkbLayout {
public:
    // Both throw std::runtime_error when the keymap does not compile.
    static XkbLayout FromText(const std::string& text);
    static XkbLayout FromNames(const KeymapNames& names);
    // A keymap libxkbcommon has built already (from an X server's, say), answering for group;
    // takes a reference.
    static XkbLayout FromKeymap(xkb_keymap* keymap, std::uint32_t group = 0);
    // The layout of a keyboard's keymap as a session hands it out; nothing when it does not
    // compile, or is a keymap a program made up for its own few keys (see HasPcModifiers).
    static std::optional<XkbLayout> FromKeyboardKeymap(const std::string& text);

    XkbLayout(XkbLayout&&) noexcept;
    XkbLayout& operator=(XkbLayout&&) noexcept;
    ~XkbLayout();

    // The keymap in the text form that compositors and clients exchange.
    std::string Text() const;
    xkb_keymap* Keymap() const;

    // Which layout of a keymap with several (a group) the answers are for; 0 by default.
    void SetGroup(std::uint32_t group);
    std::uint32_t Group() const { return group_; }
    // That layout's name as the keymap gives it ("English (US)"); empty when it gives none.
    std::string Name() const;

    // Virtual-key value of Latin-1 character c, found on the keys of a PC keyboard: virtual key
    // in the low byte, shift state in the high byte (1 Shift; AltGr reported as Ctrl+Alt, 6,
    // or 7 with Shift). Control characters are Ctrl with their letter, line feed Ctrl+Return.
    // 0xFFFF when no key of the PC keyboard types c with at most Shift and AltGr.
    std::uint16_t VirtualKeyOf(unsigned char c) const;

    // The key (evdev code) that carries AltGr (ISO_Level3_Shift), and whether a key types
    // something at the AltGr level, with or without Shift.
    std::optional<std::uint16_t> Level3Key() const;
    bool HasLevel3Symbol(std::uint16_t evdev, bool shift) const;

    // A key anywhere on the keymap that types keysym whether Shift is held or not: a key of
    // our own added by WithKeysFor, or one such key from an earlier keymap.
    std::optional<std::uint16_t> KeyTypingAlways(std::uint32_t keysym) const;

    // Whether Shift, Ctrl and Alt sit where a PC keyboard has them: a keymap a program made
    // up for its own few keys (as some virtual keyboards upload) does not say what the user's
    // keys mean.
    bool HasPcModifiers() const;

    // Whether some key types keysym, on any level.
    bool CanType(std::uint32_t keysym) const;

    // This keymap plus, for each keysym that no key types with or without Shift alike, a key of
    // its own on a keycode the keymap leaves empty (keycodes up to 255, which X11 clients
    // under XWayland can see too). Keysyms beyond the free keycodes are left out.
    XkbLayout WithKeysFor(const std::vector<std::uint32_t>& keysyms) const;

    // The keysyms of the Latin-1 characters that VirtualKeyOf cannot answer.
    std::vector<std::uint32_t> MissingLatin1() const;

private:
    struct Compiled;
    explicit XkbLayout(std::unique_ptr<Compiled> compiled, std::uint32_t group = 0);

    std::unique_ptr<Compiled> compiled_;
    std::uint32_t group_ = 0;
};

// How messages name a layout: "the keyboard layout English (US)", or "the keyboard layout"
// alone when its keymap names none.
std::string LayoutForUser(const XkbLayout& layout);

// Where a layout came from, with its name, for the user: "the seat's keymap (English (US))";
// source alone when the keymap names none.
std::string SourceWithName(const std::string& source, const XkbLayout& layout);

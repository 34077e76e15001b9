#include "XkbLayout.h"

#include "Keyboard.h"
#include "Owned.h"
#include "PcKeys.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <set>
#include <stdexcept>

namespace {

constexpr std::uint16_t NotProducible = Keyboard::NotProducible;
constexpr std::uint16_t CtrlState = 0x200;
// X11 clients (XWayland) see keycodes up to 255 only.
constexpr xkb_keycode_t HighestKeycode = 255;

using ContextPtr = Owned<xkb_context, xkb_context_unref>;
using KeymapPtr = Owned<xkb_keymap, xkb_keymap_unref>;
using StatePtr = Owned<xkb_state, xkb_state_unref>;

xkb_keycode_t KeycodeOf(const PcKey& key) {
    return key.evdev + 8;
}

ContextPtr NewContext() {
    // Names come from the caller (the user, the session's settings), not from whatever the
    // environment holds.
    ContextPtr context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context)
        throw std::runtime_error("cannot set up libxkbcommon");
    // A keymap that does not compile is reported by the caller, in the user's terms.
    xkb_context_set_log_level(context.get(), XKB_LOG_LEVEL_CRITICAL);
    return context;
}

// Where a section ("xkb_symbols") of a keymap text opens and closes: the positions of its
// opening and closing braces. Strings and comments are skipped.
std::optional<std::pair<std::size_t, std::size_t>> SectionBraces(const std::string& text,
                                                                 std::string_view section) {
    const std::size_t start = text.find(section);
    if (start == std::string::npos)
        return std::nullopt;
    const std::size_t open = text.find('{', start);
    if (open == std::string::npos)
        return std::nullopt;
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
        } else if ((c == '/' && i + 1 < text.size() && text[i + 1] == '/') || c == '#') {
            i = text.find('\n', i);
            if (i == std::string::npos)
                return std::nullopt;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return std::make_pair(open, i);
        }
    }
    return std::nullopt;
}

// Keys of our own for a keymap, as text to add to it.
struct NewKeys {
    std::string keycodes; // names for keycodes the keymap lacks, for its xkb_keycodes
    std::string symbols;  // the keys' symbols, for its xkb_symbols
    std::vector<xkb_keycode_t> placed;
    xkb_keycode_t maximum = 0; // the highest keycode the keymap must then allow

    // The keymap text base with these keys in it.
    std::string AddedTo(std::string text) const {
        const auto symbolsSection = SectionBraces(text, "xkb_symbols");
        if (!symbolsSection)
            throw std::runtime_error("the keyboard's keymap has no symbols");
        text.insert(symbolsSection->second, symbols);
        const auto keycodesSection = SectionBraces(text, "xkb_keycodes");
        if (!keycodesSection)
            throw std::runtime_error("the keyboard's keymap has no keycodes");
        // Room for our keycodes, and their names right after the section's opening brace.
        const auto [open, close] = *keycodesSection;
        std::string section = text.substr(open, close - open);
        if (const std::size_t m = section.find("maximum"); m != std::string::npos) {
            const std::size_t end = section.find(';', m);
            section.replace(m, end - m, "maximum = " + std::to_string(maximum));
        }
        section.insert(1, "\n" + keycodes);
        text.replace(open, close - open, section);
        return text;
    }
};

} // namespace

KeymapNames KeymapNamesOfLayout(std::string_view layout) {
    const auto valid = [](std::string_view name) {
        return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
        });
    };
    KeymapNames names;
    const std::size_t open = layout.find('(');
    names.layout = std::string(layout.substr(0, open));
    if (open != std::string_view::npos) {
        if (layout.back() != ')')
            throw std::invalid_argument("a layout is written as NAME or NAME(VARIANT)");
        names.variant = std::string(layout.substr(open + 1, layout.size() - open - 2));
        if (!valid(names.variant))
            throw std::invalid_argument("a layout is written as NAME or NAME(VARIANT)");
    }
    if (!valid(names.layout))
        throw std::invalid_argument("a layout is written as NAME or NAME(VARIANT)");
    return names;
}

std::uint32_t KeysymOfCharacter(unsigned char c) {
    if ((c >= 0x20 && c <= 0x7E) || c >= 0xA0)
        return c; // Latin-1 keysyms are the characters themselves
    switch (c) {
    case 0x08:
        return XKB_KEY_BackSpace;
    case 0x09:
        return XKB_KEY_Tab;
    case 0x0D:
        return XKB_KEY_Return;
    case 0x1B:
        return XKB_KEY_Escape;
    default:
        return 0;
    }
}

struct XkbLayout::Compiled {
    ContextPtr context;
    KeymapPtr keymap;
    xkb_mod_mask_t shiftMask = 0;
    xkb_mod_mask_t lockMask = 0;
    xkb_mod_mask_t level3Mask = 0; // the modifiers that the AltGr key sets
    std::optional<std::uint16_t> level3Key;
    // States with the answers' group locked: one with no modifier, one with Shift.
    StatePtr plain;
    StatePtr shifted;
    std::array<std::uint16_t, 256> answers{};

    xkb_keymap* km() const { return keymap.get(); }

    xkb_mod_mask_t ModMask(const char* name) const {
        const xkb_mod_index_t index = xkb_keymap_mod_get_index(km(), name);
        return index == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t{1} << index;
    }

    void SetUp(std::uint32_t group) {
        shiftMask = ModMask(XKB_MOD_NAME_SHIFT);
        lockMask = ModMask(XKB_MOD_NAME_CAPS);
        plain.reset(xkb_state_new(km()));
        shifted.reset(xkb_state_new(km()));
        if (!plain || !shifted)
            throw std::runtime_error("cannot set up libxkbcommon");
        xkb_state_update_mask(plain.get(), 0, 0, 0, 0, 0, group);
        xkb_state_update_mask(shifted.get(), shiftMask, 0, 0, 0, 0, group);
        FindLevel3(group);
        BuildAnswers();
    }

    bool HasKey(xkb_keycode_t kc) const {
        return kc >= xkb_keymap_min_keycode(km()) && kc <= xkb_keymap_max_keycode(km()) &&
               xkb_keymap_num_layouts_for_key(km(), kc) > 0;
    }

    xkb_layout_index_t LayoutOf(xkb_keycode_t kc) const {
        return xkb_state_key_get_layout(plain.get(), kc);
    }

    xkb_keysym_t SymAt(xkb_keycode_t kc, xkb_level_index_t level) const {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(km(), kc, LayoutOf(kc), level, &syms) != 1)
            return XKB_KEY_NoSymbol;
        return syms[0];
    }

    xkb_level_index_t Levels(xkb_keycode_t kc) const {
        return xkb_keymap_num_levels_for_key(km(), kc, LayoutOf(kc));
    }

    // The modifiers that select a level: Lock-free masks first; masks that need anything
    // besides Shift and AltGr cannot be answered as a shift state.
    std::optional<xkb_mod_mask_t> ModifiersForLevel(xkb_keycode_t kc,
                                                    xkb_level_index_t level) const {
        std::array<xkb_mod_mask_t, 16> masks{};
        const std::size_t n = xkb_keymap_key_get_mods_for_level(km(), kc, LayoutOf(kc), level,
                                                                masks.data(), masks.size());
        std::optional<xkb_mod_mask_t> withLock;
        for (std::size_t i = 0; i < n; ++i) {
            const xkb_mod_mask_t mods = masks[i];
            const xkb_mod_mask_t others = mods & ~(shiftMask | lockMask | level3Mask);
            const xkb_mod_mask_t level3 = mods & level3Mask;
            if (others != 0 || (level3 != 0 && level3 != level3Mask))
                continue;
            if ((mods & lockMask) == 0)
                return mods;
            if (!withLock)
                withLock = mods & ~lockMask;
        }
        return withLock;
    }

    void FindLevel3(std::uint32_t group) {
        level3Key.reset();
        level3Mask = 0;
        std::vector<xkb_keycode_t> candidates;
        // Keys of the PC table first (Right Alt), then any other key.
        for (const PcKey& key : PcKeys())
            candidates.push_back(KeycodeOf(key));
        for (xkb_keycode_t kc = xkb_keymap_min_keycode(km()); kc <= xkb_keymap_max_keycode(km());
             ++kc)
            candidates.push_back(kc);
        for (const xkb_keycode_t kc : candidates) {
            if (kc < 8 || !HasKey(kc) || SymAt(kc, 0) != XKB_KEY_ISO_Level3_Shift)
                continue;
            // What the key really does: press it on a fresh state and read the modifiers.
            const StatePtr probe(xkb_state_new(km()));
            xkb_state_update_mask(probe.get(), 0, 0, 0, 0, 0, group);
            xkb_state_update_key(probe.get(), kc, XKB_KEY_DOWN);
            const xkb_mod_mask_t mask =
                xkb_state_serialize_mods(probe.get(), XKB_STATE_MODS_DEPRESSED);
            if (mask == 0)
                continue;
            level3Key = static_cast<std::uint16_t>(kc - 8);
            level3Mask = mask;
            return;
        }
    }

    std::uint16_t ShiftStateOf(xkb_mod_mask_t mods) const {
        std::uint16_t s = 0;
        if ((mods & shiftMask) != 0)
            s |= 1;
        if (level3Mask != 0 && (mods & level3Mask) == level3Mask)
            s |= 6; // AltGr, reported as Ctrl+Alt
        return s;
    }

    // Keys in table order, their levels in order; but a character that some key types with
    // at most Shift is not answered with AltGr, which needs the Ctrl+Alt translation.
    std::uint16_t Search(xkb_keysym_t keysym) const {
        for (const bool altGr : {false, true}) {
            for (const PcKey& key : PcKeys()) {
                const xkb_keycode_t kc = KeycodeOf(key);
                if (!HasKey(kc))
                    continue;
                for (xkb_level_index_t level = 0; level < Levels(kc); ++level) {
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

    void BuildAnswers() {
        answers.fill(NotProducible);
        for (int c = 0; c < 256; ++c)
            if (const xkb_keysym_t keysym = KeysymOfCharacter(static_cast<unsigned char>(c)))
                answers[c] = Search(keysym);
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

    std::optional<xkb_keycode_t> KeyTypingAlways(xkb_keysym_t keysym) const {
        if (keysym == XKB_KEY_NoSymbol)
            return std::nullopt;
        for (xkb_keycode_t kc = xkb_keymap_min_keycode(km()); kc <= xkb_keymap_max_keycode(km());
             ++kc) {
            if (kc >= 8 && HasKey(kc) && xkb_state_key_get_one_sym(plain.get(), kc) == keysym &&
                xkb_state_key_get_one_sym(shifted.get(), kc) == keysym)
                return kc;
        }
        return std::nullopt;
    }

    // Whether pressing the key changes a modifier: a key in the keymap's modifier map does,
    // whatever keysym it is given.
    bool IsModifier(xkb_keycode_t kc) const {
        const StatePtr probe(xkb_state_new(km()));
        xkb_state_update_key(probe.get(), kc, XKB_KEY_DOWN);
        return xkb_state_serialize_mods(probe.get(), XKB_STATE_MODS_EFFECTIVE) != 0 ||
               xkb_state_serialize_layout(probe.get(), XKB_STATE_LAYOUT_EFFECTIVE) != 0;
    }

    // Keycodes for keys of our own, best first, at least needed of them. The keymap serves our
    // own keyboard only, so keys that no key string presses may take other symbols: empty
    // keycodes first, then keys off the PC table that are no modifiers (multimedia keys, the
    // keypad) and not among keep, all of them up to 255; then keycodes above, which only
    // Wayland clients see.
    std::vector<xkb_keycode_t> SpareKeycodes(const std::set<xkb_keycode_t>& keep,
                                             std::size_t needed) const {
        const xkb_keycode_t min = std::max<xkb_keycode_t>(8, xkb_keymap_min_keycode(km()));
        const xkb_keycode_t max = xkb_keymap_max_keycode(km());
        std::vector<xkb_keycode_t> candidates;
        for (xkb_keycode_t kc = min; kc <= HighestKeycode; ++kc)
            if (kc > max || xkb_keymap_num_layouts_for_key(km(), kc) == 0)
                candidates.push_back(kc);
        for (xkb_keycode_t kc = min; kc <= std::min(max, HighestKeycode); ++kc)
            if (xkb_keymap_num_layouts_for_key(km(), kc) > 0 && !PcKeyByEvdev(kc - 8) &&
                keep.count(kc) == 0 && !IsModifier(kc))
                candidates.push_back(kc);
        for (xkb_keycode_t kc = std::max(max, HighestKeycode) + 1; candidates.size() < needed + 8;
             ++kc)
            candidates.push_back(kc);
        return candidates;
    }

    // Each keysym on the next candidate keycode that is not refused, as keymap text.
    NewKeys Place(const std::vector<xkb_keysym_t>& wanted,
                  const std::vector<xkb_keycode_t>& candidates,
                  const std::set<xkb_keycode_t>& refused, bool hasTwoLevel) const {
        const xkb_keycode_t max = xkb_keymap_max_keycode(km());
        NewKeys keys;
        keys.maximum = std::max(max, *std::max_element(candidates.begin(), candidates.end()));
        auto next = candidates.begin();
        for (const xkb_keysym_t keysym : wanted) {
            while (next != candidates.end() && refused.count(*next) > 0)
                ++next;
            if (next == candidates.end())
                break;
            const xkb_keycode_t kc = *next++;
            std::string name;
            const char* existing = kc <= max ? xkb_keymap_key_get_name(km(), kc) : nullptr;
            if (existing != nullptr) {
                name = existing;
            } else {
                char made[8];
                std::snprintf(made, sizeof made, "T%03u", kc);
                name = made;
                keys.keycodes += "\t<" + name + "> = " + std::to_string(kc) + ";\n";
            }
            char symbol[64];
            xkb_keysym_get_name(keysym, symbol, sizeof symbol);
            // Both levels alike, so that the Shift the sender holds around such a character
            // changes nothing.
            keys.symbols += "\treplace key <" + name + "> { " +
                            (hasTwoLevel ? "type= \"TWO_LEVEL\", " : "") + "symbols[Group1]= [ " +
                            symbol + ", " + symbol + " ] };\n";
            keys.placed.push_back(kc);
        }
        return keys;
    }
};

XkbLayout::XkbLayout(std::unique_ptr<Compiled> compiled, std::uint32_t group)
    : compiled_(std::move(compiled)), group_(group) {
    compiled_->SetUp(group_);
}
XkbLayout::XkbLayout(XkbLayout&&) noexcept = default;
XkbLayout& XkbLayout::operator=(XkbLayout&&) noexcept = default;
XkbLayout::~XkbLayout() = default;

XkbLayout XkbLayout::FromText(const std::string& text) {
    auto compiled = std::make_unique<Compiled>();
    compiled->context = NewContext();
    compiled->keymap.reset(xkb_keymap_new_from_string(compiled->context.get(), text.c_str(),
                                                      XKB_KEYMAP_FORMAT_TEXT_V1,
                                                      XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!compiled->keymap)
        throw std::runtime_error("the keyboard's keymap does not compile");
    return XkbLayout(std::move(compiled));
}

XkbLayout XkbLayout::FromNames(const KeymapNames& names) {
    auto compiled = std::make_unique<Compiled>();
    compiled->context = NewContext();
    const auto field = [](const std::string& s) {
        return s.empty() ? nullptr : s.c_str();
    };
    const xkb_rule_names rmlvo{field(names.rules), field(names.model), field(names.layout),
                               field(names.variant), field(names.options)};
    compiled->keymap.reset(
        xkb_keymap_new_from_names(compiled->context.get(), &rmlvo, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!compiled->keymap)
        throw std::runtime_error("keyboard layout '" + names.layout +
                                 (names.variant.empty() ? "" : "(" + names.variant + ")") +
                                 "' does not compile");
    return XkbLayout(std::move(compiled));
}

XkbLayout XkbLayout::FromKeymap(xkb_keymap* keymap, std::uint32_t group) {
    auto compiled = std::make_unique<Compiled>();
    compiled->keymap.reset(xkb_keymap_ref(keymap)); // it holds its own context
    return XkbLayout(std::move(compiled), group);
}

std::optional<XkbLayout> XkbLayout::FromKeyboardKeymap(const std::string& text) {
    try {
        XkbLayout layout = FromText(text);
        if (layout.HasPcModifiers())
            return layout;
    } catch (const std::runtime_error&) {
        // Not a keymap we can read: the caller's next choice serves.
    }
    return std::nullopt;
}

std::string XkbLayout::Text() const {
    const Malloced<char> text(xkb_keymap_get_as_string(compiled_->km(), XKB_KEYMAP_FORMAT_TEXT_V1));
    if (!text)
        throw std::runtime_error("cannot write the keymap as text");
    return text.get();
}

xkb_keymap* XkbLayout::Keymap() const {
    return compiled_->km();
}

void XkbLayout::SetGroup(std::uint32_t group) {
    group_ = group;
    compiled_->SetUp(group);
}

std::string XkbLayout::Name() const {
    const char* name = xkb_keymap_layout_get_name(compiled_->km(), group_);
    return name != nullptr ? name : "";
}

std::uint16_t XkbLayout::VirtualKeyOf(unsigned char c) const {
    return compiled_->answers[c];
}

std::optional<std::uint16_t> XkbLayout::Level3Key() const {
    return compiled_->level3Key;
}

bool XkbLayout::HasLevel3Symbol(std::uint16_t evdev, bool shift) const {
    const Compiled& k = *compiled_;
    const xkb_keycode_t kc = evdev + 8;
    if (k.level3Mask == 0 || !k.HasKey(kc))
        return false;
    const xkb_mod_mask_t wanted = k.level3Mask | (shift ? k.shiftMask : 0);
    for (xkb_level_index_t level = 0; level < k.Levels(kc); ++level) {
        std::array<xkb_mod_mask_t, 16> masks{};
        const std::size_t n = xkb_keymap_key_get_mods_for_level(k.km(), kc, k.LayoutOf(kc), level,
                                                                masks.data(), masks.size());
        if (std::find(masks.begin(), masks.begin() + n, wanted) != masks.begin() + n)
            return k.SymAt(kc, level) != XKB_KEY_NoSymbol;
    }
    return false;
}

std::optional<std::uint16_t> XkbLayout::KeyTypingAlways(std::uint32_t keysym) const {
    if (const auto kc = compiled_->KeyTypingAlways(keysym))
        return static_cast<std::uint16_t>(*kc - 8);
    return std::nullopt;
}

bool XkbLayout::HasPcModifiers() const {
    const Compiled& k = *compiled_;
    const auto carries = [&](std::uint8_t vk, std::initializer_list<xkb_keysym_t> keysyms) {
        const xkb_keycode_t kc = KeycodeOf(*PcKeyByVk(vk));
        return k.HasKey(kc) &&
               std::find(keysyms.begin(), keysyms.end(), k.SymAt(kc, 0)) != keysyms.end();
    };
    return carries(0x10, {XKB_KEY_Shift_L, XKB_KEY_Shift_R}) &&
           carries(0x11, {XKB_KEY_Control_L, XKB_KEY_Control_R}) &&
           carries(0x12, {XKB_KEY_Alt_L, XKB_KEY_Alt_R, XKB_KEY_Meta_L});
}

bool XkbLayout::CanType(std::uint32_t keysym) const {
    const Compiled& k = *compiled_;
    for (xkb_keycode_t kc = xkb_keymap_min_keycode(k.km()); kc <= xkb_keymap_max_keycode(k.km());
         ++kc) {
        if (!k.HasKey(kc))
            continue;
        for (xkb_level_index_t level = 0; level < k.Levels(kc); ++level)
            if (k.SymAt(kc, level) == keysym)
                return true;
    }
    return false;
}

std::vector<std::uint32_t> XkbLayout::MissingLatin1() const {
    std::vector<std::uint32_t> missing;
    for (int c = 0; c < 256; ++c) {
        const xkb_keysym_t keysym = KeysymOfCharacter(static_cast<unsigned char>(c));
        if (keysym != 0 && compiled_->answers[c] == NotProducible)
            missing.push_back(keysym);
    }
    return missing;
}

XkbLayout XkbLayout::WithKeysFor(const std::vector<std::uint32_t>& keysyms) const {
    const Compiled& k = *compiled_;
    std::vector<xkb_keysym_t> wanted;
    std::set<xkb_keycode_t> keep; // keys that already type one of the keysyms
    for (const xkb_keysym_t keysym : keysyms) {
        if (keysym == XKB_KEY_NoSymbol)
            continue;
        if (const auto kc = k.KeyTypingAlways(keysym))
            keep.insert(*kc);
        else if (std::find(wanted.begin(), wanted.end(), keysym) == wanted.end())
            wanted.push_back(keysym);
    }
    const std::string base = Text();
    const auto compile = [&](const std::string& text) {
        XkbLayout layout = FromText(text);
        layout.SetGroup(group_);
        return layout;
    };
    if (wanted.empty())
        return compile(base);

    const std::vector<xkb_keycode_t> candidates = k.SpareKeycodes(keep, wanted.size());
    const bool hasTwoLevel = base.find("type \"TWO_LEVEL\"") != std::string::npos;
    std::set<xkb_keycode_t> refused; // keycodes that turned out to be modifiers
    // A few rounds at most: each round drops the keycodes found to be modifiers.
    for (int round = 0; round < 4; ++round) {
        const NewKeys keys = k.Place(wanted, candidates, refused, hasTwoLevel);
        XkbLayout extended = compile(keys.AddedTo(base));
        bool clean = true;
        for (const xkb_keycode_t kc : keys.placed)
            if (extended.compiled_->IsModifier(kc)) {
                refused.insert(kc);
                clean = false;
            }
        if (clean)
            return extended;
    }
    return compile(base);
}

std::string LayoutForUser(const XkbLayout& layout) {
    const std::string name = layout.Name();
    return name.empty() ? "the keyboard layout" : "the keyboard layout " + name;
}

std::string SourceWithName(const std::string& source, const XkbLayout& layout) {
    const std::string name = layout.Name();
    return name.empty() ? source : source + " (" + name + ")";
}

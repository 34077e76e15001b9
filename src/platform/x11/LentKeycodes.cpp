#include "LentKeycodes.h"

#include "PcKeys.h"

#include <algorithm>
#include <thread>

namespace {

// How long a program waits for a spare keycode that others keep using before it gives up.
constexpr std::chrono::seconds LongestWait{10};

// Server times wrap around every 49.7 days; compared as differences, they stay in order.
std::int32_t Difference(xcb_timestamp_t a, xcb_timestamp_t b) {
    return static_cast<std::int32_t>(a - b);
}

} // namespace

const std::uint32_t* LentKeycodes::Snapshot::SymsOf(std::uint32_t keycode) const {
    if (keycode < firstKeycode || perKeycode == 0)
        return nullptr;
    const std::size_t at = (keycode - firstKeycode) * std::size_t{perKeycode};
    return at + perKeycode <= keysyms.size() ? keysyms.data() + at : nullptr;
}

bool LentKeycodes::Snapshot::IsFree(std::uint32_t keycode) const {
    const std::uint32_t* syms = SymsOf(keycode);
    // A keycode in the modifier map would become a modifier with any keysym, and one of the
    // PC keys may be pressed by its name.
    return syms != nullptr && std::all_of(syms, syms + perKeycode, [](auto s) { return s == 0; }) &&
           std::find(modifierKeys.begin(), modifierKeys.end(), keycode) == modifierKeys.end() &&
           !PcKeyByEvdev(static_cast<std::uint16_t>(keycode - 8));
}

bool LentKeycodes::Snapshot::Types(std::uint32_t keycode, std::uint32_t keysym) const {
    const std::uint32_t* syms = SymsOf(keycode);
    return syms != nullptr && syms[0] == keysym &&
           std::all_of(syms, syms + perKeycode, [&](auto s) { return s == 0 || s == keysym; });
}

LentKeycodes::LentKeycodes(X11Connection& x) : x_(x), list_(x.Atom("_TAVLIK_LENT_KEYCODES")) {}

LentKeycodes::Snapshot LentKeycodes::Read() {
    xcb_connection_t* c = x_.get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    Snapshot s;
    s.firstKeycode = setup->min_keycode;
    x_.AskTime();
    // Sent together: one round trip for all three.
    const auto list = xcb_get_property(c, 0, x_.Root(), list_, XCB_ATOM_CARDINAL, 0, 3 * 256);
    const auto mapping = xcb_get_keyboard_mapping(
        c, setup->min_keycode,
        static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1));
    const auto modifiers = xcb_get_modifier_mapping(c);
    const auto listReply = x_.Wait(xcb_get_property_reply, list, "read the lent keycodes");
    const auto mappingReply =
        x_.Wait(xcb_get_keyboard_mapping_reply, mapping, "read the keyboard mapping");
    const auto modifiersReply =
        x_.Wait(xcb_get_modifier_mapping_reply, modifiers, "read the modifier mapping");
    s.now = x_.AskedTime();

    s.perKeycode = mappingReply->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mappingReply.get());
    s.keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mappingReply.get()));
    const xcb_keycode_t* mods = xcb_get_modifier_mapping_keycodes(modifiersReply.get());
    for (int i = 0; i < xcb_get_modifier_mapping_keycodes_length(modifiersReply.get()); ++i)
        if (mods[i] != 0)
            s.modifierKeys.push_back(mods[i]);

    if (listReply->type == XCB_ATOM_CARDINAL && listReply->format == 32) {
        const auto* values =
            static_cast<const std::uint32_t*>(xcb_get_property_value(listReply.get()));
        const std::size_t count = listReply->value_len;
        for (std::size_t i = 0; i + 3 <= count; i += 3) {
            const Entry entry{values[i], values[i + 1], values[i + 2]};
            // Whatever another client (setxkbmap, xmodmap) has put there since is not ours.
            if (s.Types(entry.keycode, entry.keysym))
                s.entries.push_back(entry);
        }
    }
    return s;
}

void LentKeycodes::Write(const std::vector<Entry>& entries) {
    xcb_connection_t* c = x_.get();
    if (entries.empty()) {
        xcb_delete_property(c, x_.Root(), list_);
        return;
    }
    std::vector<std::uint32_t> values;
    for (const Entry& entry : entries)
        values.insert(values.end(), {entry.keycode, entry.keysym, entry.until});
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, x_.Root(), list_, XCB_ATOM_CARDINAL, 32,
                        static_cast<std::uint32_t>(values.size()), values.data());
}

void LentKeycodes::Map(std::uint32_t keycode, std::uint32_t keysym) {
    // Both levels alike, so that the Shift the sender may hold around the key changes nothing.
    const xcb_keysym_t syms[2] = {keysym, keysym};
    x_.Check(xcb_change_keyboard_mapping_checked(x_.get(), 1, static_cast<xcb_keycode_t>(keycode),
                                                 2, syms),
             keysym != 0 ? "give a spare keycode a character" : "empty a spare keycode");
}

void LentKeycodes::Note(const Entry& entry, xcb_timestamp_t now, Clock::time_point read) {
    // The server's time was read before `read`: its `until` is no earlier on our clock.
    const Clock::time_point until =
        read + std::chrono::milliseconds(std::max(0, Difference(entry.until, now)) + 1);
    const auto it = std::find_if(ours_.begin(), ours_.end(),
                                 [&](const auto& own) { return own.first == entry.keycode; });
    if (it == ours_.end())
        ours_.emplace_back(entry.keycode, until);
    else
        it->second = std::max(it->second, until);
}

std::optional<std::uint8_t> LentKeycodes::Lend(std::uint32_t keysym,
                                               std::unique_ptr<ServerGrab>& grab, Waiter* waiter) {
    const Clock::time_point deadline = Clock::now() + LongestWait;
    for (;;) {
        std::int32_t wait = 0;
        {
            grab = std::make_unique<ServerGrab>(x_);
            Snapshot s = Read();
            const Clock::time_point read = Clock::now();
            const xcb_timestamp_t until = s.now + static_cast<xcb_timestamp_t>(Grace.count());
            std::vector<Entry>& entries = s.entries;
            const auto lent = [&](const Entry& entry) {
                Write(entries);
                Note(entry, s.now, read);
                return static_cast<std::uint8_t>(entry.keycode);
            };

            // The keycode that types it already, for whichever program: for longer.
            for (Entry& entry : entries)
                if (entry.keysym == keysym) {
                    if (Difference(until, entry.until) > 0)
                        entry.until = until;
                    return lent(entry);
                }
            // A free keycode.
            const std::uint32_t end =
                s.firstKeycode + s.keysyms.size() / std::max<std::size_t>(1, s.perKeycode);
            for (std::uint32_t keycode = std::max<std::uint32_t>(8, s.firstKeycode); keycode < end;
                 ++keycode) {
                const bool listed =
                    std::any_of(entries.begin(), entries.end(),
                                [&](const Entry& e) { return e.keycode == keycode; });
                if (!listed && s.IsFree(keycode)) {
                    Map(keycode, keysym);
                    entries.push_back({keycode, keysym, until});
                    return lent(entries.back());
                }
            }
            // The one whose time ran out first.
            Entry* over = nullptr;
            for (Entry& entry : entries)
                if (Difference(entry.until, s.now) <= 0 &&
                    (over == nullptr || Difference(entry.until, over->until) < 0))
                    over = &entry;
            if (over != nullptr) {
                Map(over->keycode, keysym);
                *over = {over->keycode, keysym, until};
                return lent(*over);
            }
            grab.reset();
            if (entries.empty())
                return std::nullopt; // the keymap has no spare keycode at all

            // Every one is in use: until the first comes free.
            wait = Difference(entries.front().until, s.now);
            for (const Entry& entry : entries)
                wait = std::min(wait, Difference(entry.until, s.now));
        }
        const auto pause = std::chrono::milliseconds(std::max(wait, 0) + 1);
        if (Clock::now() + pause > deadline)
            throw std::runtime_error(
                "every spare keycode of the X server stays in use by other programs");
        // The front end goes on serving Stop, Quit and the end signals meanwhile.
        if (waiter != nullptr)
            waiter->WaitFor(-1, 0, Clock::now() + pause);
        else
            std::this_thread::sleep_for(pause);
    }
}

bool LentKeycodes::AnyOver() const {
    const Clock::time_point now = Clock::now();
    return std::any_of(ours_.begin(), ours_.end(),
                       [&](const auto& own) { return own.second <= now; });
}

void LentKeycodes::GiveBackOver() {
    {
        const ServerGrab grab(x_);
        Snapshot s = Read();
        std::vector<Entry> kept;
        for (const Entry& entry : s.entries) {
            if (Difference(entry.until, s.now) <= 0)
                Map(entry.keycode, 0);
            else
                kept.push_back(entry);
        }
        Write(kept);
    }
    // Those of ours that another program uses now are its to give back.
    const Clock::time_point now = Clock::now();
    std::erase_if(ours_, [&](const auto& own) { return own.second <= now; });
}

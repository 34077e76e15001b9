// Keycodes that no key of the X server's keymap uses, lent for a moment to characters the layout
// lacks, and shared with every other program that types this way on the same server.
//
// A client reads what a keycode types only when it handles the key event, which may be long
// after the server sent it; a keycode given another character too early makes it type that one
// instead, and one emptied too early types nothing. So a keycode keeps its character until Grace
// after its last press, and only then is it given another or emptied; a program that ends
// leaves its fresh keycodes to whichever types next. Other programs (another tavlik,
// tavlik-sendkeys) must see that too: a list on the root window says which keycode types which
// keysym until when, in the server's own time; it is read and changed, together with the
// keymap, only while the server is grabbed, so that two programs never pick the same keycode.
#pragma once

#include "Waiter.h"
#include "X11Connection.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class LentKeycodes {
public:
    using Clock = std::chrono::steady_clock;

    // How long a keycode keeps its character after a press: longer than a client takes to
    // handle the key event. An idle xterm under Xvfb lost the character in nearly every try
    // when the keycode was emptied 2 ms after the press. With the machine loaded 6 to 10 times
    // over its 2 cores, two programs typing 8 such characters each into one xterm lost or
    // changed some in 1 of 3 runs at 200 ms, and the xterm showed a character up to 1.8 s
    // after tavlik-sendkeys started typing it. Only a run of more than about 20 different such
    // characters waits for it, and no program waits for it to end.
    static constexpr std::chrono::milliseconds Grace{2000};

    explicit LentKeycodes(X11Connection& x);

    // A keycode that types keysym, with or without Shift, until Grace from now: the one that
    // types it already, else a free one, else one whose time is over. The server stays grabbed
    // in grab, for the caller to press the key before anyone else may take it. When every
    // spare keycode is in use it waits for the first to come free, through waiter when there
    // is one (which throws TypingCancelled when the user ends typing meanwhile), else by
    // sleeping. Nothing when the keymap has no spare keycode at all; throws std::runtime_error
    // when none came free for a long time, and XRequestFailed when the server refused a change.
    std::optional<std::uint8_t> Lend(std::uint32_t keysym, std::unique_ptr<ServerGrab>& grab,
                                     Waiter* waiter);

    // Whether this program was lent keycodes, and whether one of them has had its time.
    bool AnyLent() const { return !ours_.empty(); }
    bool AnyOver() const;
    // Empties every keycode whose time is over, this program's and those other programs left.
    void GiveBackOver();

private:
    struct Entry {
        std::uint32_t keycode;
        std::uint32_t keysym;
        xcb_timestamp_t until; // server time
    };
    // What the list and the keymap hold now; read under a grab.
    struct Snapshot {
        xcb_timestamp_t now = 0;
        std::vector<Entry> entries; // those whose keycode still types their keysym
        std::uint8_t firstKeycode = 0;
        std::uint8_t perKeycode = 0;
        std::vector<std::uint32_t> keysyms; // the core keymap, from firstKeycode on
        std::vector<std::uint8_t> modifierKeys;

        const std::uint32_t* SymsOf(std::uint32_t keycode) const;
        bool IsFree(std::uint32_t keycode) const;
        bool Types(std::uint32_t keycode, std::uint32_t keysym) const;
    };

    Snapshot Read();
    void Write(const std::vector<Entry>& entries);
    void Map(std::uint32_t keycode, std::uint32_t keysym);
    // Notes when a keycode lent to us runs out, on our own clock.
    void Note(const Entry& entry, xcb_timestamp_t now, Clock::time_point asked);

    X11Connection& x_;
    xcb_atom_t list_;
    std::vector<std::pair<std::uint32_t, Clock::time_point>> ours_; // keycode, until
};

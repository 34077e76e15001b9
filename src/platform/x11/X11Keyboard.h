// The keyboard of an X display: layout queries answered from the server's live keymap by the
// same libxkbcommon engine as the other Linux routes, events sent with XTest on a connection of
// its own, and every failure the server reports turned into an exception.
#pragma once

#include "EvdevKeyboard.h"
#include "Owned.h"
#include "XkbLayout.h"

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class X11Connection;
class LentKeycodes;
class ServerGrab;

class X11Keyboard : public EvdevKeyboard {
public:
    // Opens its own connection to displayName (empty: $DISPLAY); throws std::runtime_error with
    // a readable reason when the display cannot be opened or has no XTest.
    explicit X11Keyboard(const std::string& displayName = {});
    ~X11Keyboard() override;
    X11Keyboard(const X11Keyboard&) = delete;
    X11Keyboard& operator=(const X11Keyboard&) = delete;

    // Called when a connection to the X server breaks, in place of throwing
    // std::runtime_error("lost the connection to the display"); it must not return. Null
    // restores throwing.
    static void SetConnectionLostHandler(void (*handler)());

    // Sends the key events and waits until the server has handled them: a key it refused
    // throws std::runtime_error naming it, and layout changes made meanwhile are seen by the
    // next key string. Also empties the keycodes lent to characters the layout lacks whose
    // time is over.
    void Flush() override;

    // The wait for a spare keycode that other programs hold goes through waiter until typing
    // ends, so that Stop, Quit and the end signals end it at once. Typing ends with every key
    // let go that was pressed, however it ended (a key string cut short by an error or by the
    // user), and the lent keycodes whose time is over emptied; those still in use stay listed
    // for whoever types next.
    void BeginTyping(Waiter& waiter) override;
    void EndTyping() noexcept override;

private:
    void SendKey(std::uint16_t evdev, bool pressed) override;
    std::uint16_t LayoutVirtualKeyOf(unsigned char c) override;
    std::optional<std::uint16_t> Level3Key() override;
    bool HasLevel3Symbol(std::uint16_t evdev, bool shift) override;
    // Lends a spare keycode the character's keysym.
    std::optional<std::uint16_t> KeyForMissing(unsigned char c) override;

    // Takes in what the server has sent: layout changes, and errors, which throw.
    void HandleEvents();
    // Brings the layout up to date.
    void Refresh();

    std::unique_ptr<X11Connection> x_;
    std::unique_ptr<LentKeycodes> lent_;
    Owned<xkb_context, xkb_context_unref> context_;
    std::optional<XkbLayout> layout_;
    bool keymapStale_ = true;
    std::uint32_t group_ = 0;

    // The key events sent since the server last answered, to name one it refuses.
    struct Sent {
        unsigned sequence;
        std::uint8_t keycode;
        bool pressed;
    };
    std::vector<Sent> sent_;
    std::uint8_t lentKey_ = 0; // the keycode last lent
    // Held from lending a keycode until its press has gone out, so that the key is pressed
    // before any other program can see the keycode's time run.
    std::unique_ptr<ServerGrab> pressing_;
    Waiter* waiter_ = nullptr; // while typing
};

// The virtual keyboard of a Wayland compositor (zwp_virtual_keyboard_v1: sway, Hyprland,
// river, labwc, Wayfire). It carries its own keymap: the seat's, so that keys mean what they
// mean on the user's keyboard, with keys of our own added once for the characters the layout
// lacks.
#pragma once

#include "EvdevKeyboard.h"

#include <cstddef>
#include <memory>
#include <string>

// How fast key events go out: in batches, each confirmed by the compositor, at a rate its
// programs keep up with after a burst they can buffer (WaylandKeyboard.cpp has the
// measurements behind the defaults).
struct WaylandPacing {
    // Requests (key presses, releases, modifier changes) per batch; at most 64, which
    // libwayland's buffer holds.
    int batchEvents = 64;
    // Batches sent that the compositor has not confirmed yet.
    std::size_t batchesAhead = 1;
    // Requests a second once the burst is spent; 0 for no limit.
    double eventsPerSecond = 5000;
    double burstEvents = 1024;
};

class WaylandKeyboard : public EvdevKeyboard {
public:
    // Connects to $WAYLAND_DISPLAY and sets up the virtual keyboard; throws std::runtime_error
    // with a readable reason when there is no compositor or it offers no virtual keyboard.
    explicit WaylandKeyboard(WaylandPacing pacing = {});
    ~WaylandKeyboard() override;
    WaylandKeyboard(const WaylandKeyboard&) = delete;
    WaylandKeyboard& operator=(const WaylandKeyboard&) = delete;

    // On a seat that had no keyboard before ours: waits until the seat has taken ours up and
    // programs could ask it for key events. Throws std::runtime_error when it does not.
    void BeginTyping(Waiter& waiter) override;
    // Sends what is buffered, at a pace the compositor and its programs keep up with; throws
    // std::runtime_error when the compositor has gone.
    void Flush() override;

    // Where the keymap came from and its first layout's name, for the user.
    std::string KeymapDescription() const;

private:
    void SendKey(std::uint16_t evdev, bool pressed) override;
    std::uint16_t LayoutVirtualKeyOf(unsigned char c) override;
    std::optional<std::uint16_t> Level3Key() override;
    bool HasLevel3Symbol(std::uint16_t evdev, bool shift) override;
    std::optional<std::uint16_t> KeyForMissing(unsigned char c) override;

    struct State;
    std::unique_ptr<State> state_;
};

// Where the keys of a standard PC keyboard sit: virtual key, set-1 scan code and Linux evdev
// code of each key, by position. The virtual keys of letters and punctuation are those of the
// US layout; other layouts put other characters on the same positions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

struct PcKey {
    std::uint8_t vk;
    std::uint8_t scan;   // set 1, without the 0xE0 prefix
    std::uint16_t evdev; // X keycode = evdev + 8 on evdev-based servers
};

std::span<const PcKey> PcKeys();
std::optional<PcKey> PcKeyByVk(std::uint8_t vk);
std::optional<PcKey> PcKeyByEvdev(std::uint16_t evdev);

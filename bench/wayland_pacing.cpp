// Typing a long text through the compositor's virtual keyboard with a given pacing: the route's
// own code (as tavlik-sendkeys runs it) types CHARS characters, as key strings of 250, into
// the focused window. Run inside a headless sway (bench/wayland-pacing.sh does, and checks what
// arrived).
//
//   wayland_pacing CHARS BATCH AHEAD RATE BURST
//
// BATCH requests per batch, AHEAD batches the compositor has not confirmed, RATE requests a
// second after a burst of BURST (RATE 0: no limit). Prints the time the typing took; exits 1
// with the reason when the route failed.

#include "KeyString.h"
#include "KeyStringSender.h"
#include "Keyboard.h"
#include "Platform.h"
#include "WaylandKeyboard.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: wayland_pacing CHARS BATCH AHEAD RATE BURST\n");
        return 2;
    }
    const long chars = std::atol(argv[1]);
    WaylandPacing pacing;
    pacing.batchEvents = std::atoi(argv[2]);
    pacing.batchesAhead = std::strtoul(argv[3], nullptr, 10);
    pacing.eventsPerSecond = std::atof(argv[4]);
    pacing.burstEvents = std::atof(argv[5]);

    // The same text as bench/wayland-pacing.sh expects: no notation, both cases, digits.
    const std::string unit = "The quick brown fox jumps over the lazy dog 0123456789 PACK MY BOX ";
    std::string text;
    while (static_cast<long>(text.size()) < chars)
        text += unit;
    text.resize(chars);

    try {
        WaylandKeyboard keyboard(pacing);
        SetKeyboard(&keyboard);
        BlockingWaiter waiter;
        keyboard.BeginTyping(waiter);
        KeyStringSender sender;
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < text.size(); i += 250)
            sender.SendKeys(KeyString(text.substr(i, 250)));
        keyboard.EndTyping();
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        std::printf("%.0f\n", ms);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wayland_pacing: %s\n", e.what());
        return 1;
    }
    return 0;
}

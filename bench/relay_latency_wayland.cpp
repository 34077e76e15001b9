// Relay latency on a wlroots compositor: the real tavlik program relays key bytes from a
// pseudo-terminal through the compositor's virtual keyboard into a window of this program.
// Run inside a headless sway (bench/relay-latency-wayland.sh does).
//
// Prints: the time from writing a key byte to the key press arriving at this program's
// window (median, p99 and max over 1,000 presses of a one-character key, Emu48 mode on, so
// each byte types the key twice: the first press counts), next to the bare wake-up time of a
// pseudo-terminal and the bare time of a key press sent by a virtual keyboard of this program
// to its own window, both measured in the same run.

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include "KeyCountingWindow.h"
#include "Latency.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int Presses = 1000;
constexpr unsigned char KeyByte = 62; // the "7" key: one character, no Shift
constexpr std::uint32_t SevenKey = 8; // evdev KEY_7
constexpr std::uint32_t SpaceKey = 57;

// One connection: a window that counts the key presses it receives, and a virtual keyboard
// that stands in for the user's (the headless seat has none) and presses Start.
struct Client : KeyCountingWindow {
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;

    Client() : KeyCountingWindow(SevenKey) {
        bindMore = [this](wl_registry* r, std::uint32_t name, const char* interface) {
            if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
                manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
                    wl_registry_bind(r, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        };
    }

    void CreateKeyboard() {
        keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        const xkb_rule_names names{nullptr, nullptr, "us", nullptr, nullptr};
        xkb_keymap* keymap =
            xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        const std::size_t size = std::strlen(text) + 1;
        const int fd = memfd_create("bench-keymap", MFD_CLOEXEC);
        if (fd < 0 || write(fd, text, size) != static_cast<ssize_t>(size))
            Die("cannot write the keymap");
        zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
        close(fd);
        std::free(text);
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
        // A modifier change makes it the seat's keyboard, whose keymap clients get.
        zwp_virtual_keyboard_v1_modifiers(keyboard, 1, 0, 0, 0);
        zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
        wl_display_roundtrip(display);
    }

    void Tap(std::uint32_t key) {
        zwp_virtual_keyboard_v1_key(keyboard, 0, key, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_key(keyboard, 0, key, WL_KEYBOARD_KEY_STATE_RELEASED);
        wl_display_flush(display);
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        Die("usage: relay_latency_wayland PATH-TO-TAVLIK");
    Client client;
    client.Connect();
    if (client.manager == nullptr)
        Die("the compositor has no virtual keyboards");
    client.CreateKeyboard();

    Pty line;
    const pid_t tavlik = fork();
    if (tavlik == 0) {
        setenv("QT_QPA_PLATFORM", "wayland", 1);
        setenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1", 1);
        execl(argv[1], argv[1], "--com1", line.path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Start has the keyboard focus when the main window comes up: Space presses it. The main
    // window is up once the compositor lists it.
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        up = std::system("swaymsg -t get_tree | grep -q '\"app_id\": \"tavlik\"'") == 0;
    }
    if (!up)
        Die("tavlik's main window did not appear");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    client.Tap(SpaceKey);
    wl_display_roundtrip(client.display);

    // The window the keys are typed into takes the focus when it comes up.
    client.ListenToKeys();
    client.CreateWindow();
    if (!client.WaitUntil([&] { return client.focused; }, 5000))
        Die("the benchmark's window did not get the keyboard focus");

    // Warm-up: the relay must be running. Start opens the port when Tavlik has handled the
    // Space, which may be after our window came up, and throws away what was sent before: the
    // byte goes again until its keys come. Emu48 mode types every key twice; stray presses of
    // a byte sent twice come before the count starts.
    bool warm = false;
    for (int i = 0; i < 20 && !warm; ++i) {
        if (write(line.master, &KeyByte, 1) != 1)
            Die("write to the pseudo-terminal failed");
        warm = client.WaitUntil([&] { return client.presses >= 2; }, 500);
    }
    if (!warm)
        Die("no key arrived: the relay did not start");
    client.WaitUntil([] { return false; }, 500);

    std::vector<double> relayed;
    for (int i = 0; i < Presses; ++i) {
        const int before = client.presses;
        const auto t0 = Clock::now();
        if (write(line.master, &KeyByte, 1) != 1)
            Die("write to the pseudo-terminal failed");
        if (!client.WaitUntil([&] { return client.presses > before; }, 2000))
            Die("a key press did not arrive");
        relayed.push_back(Micros(Clock::now() - t0));
        if (!client.WaitUntil([&] { return client.presses >= before + 2; }, 2000))
            Die("the second press of Emu48 mode did not arrive");
    }

    const std::vector<double> wakeups = BareWakeups(Presses, KeyByte);

    // The bare compositor: a key press from our own virtual keyboard to our own window.
    std::vector<double> direct;
    for (int i = 0; i < Presses; ++i) {
        const int before = client.presses;
        const auto t0 = Clock::now();
        client.Tap(SevenKey);
        if (!client.WaitUntil([&] { return client.presses > before; }, 2000))
            Die("a key press of our own did not arrive");
        direct.push_back(Micros(Clock::now() - t0));
    }

    kill(tavlik, SIGTERM);
    waitpid(tavlik, nullptr, 0);

    const Summary r = Summarise(relayed);
    const Summary b = Summarise(wakeups);
    const Summary d = Summarise(direct);
    std::printf("Relay latency under headless sway, byte written to key press at a Wayland "
                "client (%d presses):\n",
                Presses);
    std::printf("  relayed              median %8.1f us   p99 %8.1f us   max %8.1f us\n", r.median,
                r.p99, r.max);
    std::printf("  bare pty wake-up     median %8.1f us   p99 %8.1f us   max %8.1f us\n", b.median,
                b.p99, b.max);
    std::printf("  bare virtual key     median %8.1f us   p99 %8.1f us   max %8.1f us\n", d.median,
                d.p99, d.max);
    std::printf("  relayed less bare pty wake-up: median %8.1f us   p99 %8.1f us\n",
                r.median - b.median, r.p99 - b.p99);
    return 0;
}

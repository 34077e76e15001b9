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
#include "xdg-shell-client-protocol.h"

#include "Latency.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int Presses = 1000;
constexpr unsigned char KeyByte = 62; // the "7" key: one character, no Shift
constexpr std::uint32_t SevenKey = 8; // evdev KEY_7
constexpr std::uint32_t SpaceKey = 57;
constexpr int Width = 320, Height = 200;

// One connection: a window that counts the key presses it receives, and a virtual keyboard
// that stands in for the user's (the headless seat has none) and presses Start.
struct Client {
    wl_display* display = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    xdg_wm_base* wmBase = nullptr;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    wl_keyboard* input = nullptr;
    wl_surface* surface = nullptr;
    bool configured = false;
    bool focused = false;
    int presses = 0; // presses of the 7 key seen so far

    void Connect() {
        display = wl_display_connect(nullptr);
        if (display == nullptr)
            Die("cannot connect to the Wayland compositor");
        wl_registry* registry = wl_display_get_registry(display);
        static const wl_registry_listener listener = {
            [](void* data, wl_registry* r, std::uint32_t name, const char* interface,
               std::uint32_t version) {
                auto* c = static_cast<Client*>(data);
                if (std::strcmp(interface, wl_compositor_interface.name) == 0)
                    c->compositor = static_cast<wl_compositor*>(
                        wl_registry_bind(r, name, &wl_compositor_interface, 4));
                else if (std::strcmp(interface, wl_shm_interface.name) == 0)
                    c->shm = static_cast<wl_shm*>(wl_registry_bind(r, name, &wl_shm_interface, 1));
                else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !c->seat)
                    c->seat = static_cast<wl_seat*>(
                        wl_registry_bind(r, name, &wl_seat_interface, std::min(version, 5u)));
                else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
                    c->wmBase = static_cast<xdg_wm_base*>(
                        wl_registry_bind(r, name, &xdg_wm_base_interface, 1));
                else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) ==
                         0)
                    c->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
                        wl_registry_bind(r, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
            },
            [](void*, wl_registry*, std::uint32_t) {},
        };
        wl_registry_add_listener(registry, &listener, this);
        wl_display_roundtrip(display);
        if (!compositor || !shm || !seat || !wmBase || !manager)
            Die("the compositor lacks a global this benchmark needs");
        static const xdg_wm_base_listener ping = {
            [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); },
        };
        xdg_wm_base_add_listener(wmBase, &ping, this);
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

    void CreateWindow() {
        static const wl_keyboard_listener keys = {
            [](void*, wl_keyboard*, std::uint32_t, int fd, std::uint32_t) { close(fd); },
            [](void* data, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {
                static_cast<Client*>(data)->focused = true;
            },
            [](void* data, wl_keyboard*, std::uint32_t, wl_surface*) {
                static_cast<Client*>(data)->focused = false;
            },
            [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
               std::uint32_t state) {
                if (key == SevenKey && state == WL_KEYBOARD_KEY_STATE_PRESSED)
                    ++static_cast<Client*>(data)->presses;
            },
            [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
               std::uint32_t) {},
            [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
        };
        input = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(input, &keys, this);

        surface = wl_compositor_create_surface(compositor);
        xdg_surface* xdgSurface = xdg_wm_base_get_xdg_surface(wmBase, surface);
        static const xdg_surface_listener configure = {
            [](void* data, xdg_surface* s, std::uint32_t serial) {
                xdg_surface_ack_configure(s, serial);
                static_cast<Client*>(data)->configured = true;
            },
        };
        xdg_surface_add_listener(xdgSurface, &configure, this);
        xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdgSurface);
        xdg_toplevel_set_app_id(toplevel, "tavlik-latency");
        wl_surface_commit(surface);
        while (!configured)
            if (wl_display_dispatch(display) < 0)
                Die("lost the compositor");

        const int stride = Width * 4;
        const int fd = memfd_create("bench-buffer", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, stride * Height) != 0)
            Die("cannot make a buffer");
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, stride * Height);
        wl_buffer* buffer =
            wl_shm_pool_create_buffer(pool, 0, Width, Height, stride, WL_SHM_FORMAT_XRGB8888);
        close(fd);
        wl_surface_attach(surface, buffer, 0, 0);
        wl_surface_commit(surface);
    }

    // Dispatches events until condition holds; false after timeout.
    template <typename Condition> bool WaitUntil(Condition condition, int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!condition()) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count());
            if (left <= 0)
                return false;
            while (wl_display_prepare_read(display) != 0)
                wl_display_dispatch_pending(display);
            wl_display_flush(display);
            pollfd p{wl_display_get_fd(display), POLLIN, 0};
            if (poll(&p, 1, left) > 0)
                wl_display_read_events(display);
            else
                wl_display_cancel_read(display);
            wl_display_dispatch_pending(display);
        }
        return true;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        Die("usage: relay_latency_wayland PATH-TO-TAVLIK");
    Client client;
    client.Connect();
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

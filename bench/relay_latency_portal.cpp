// Relay latency through the real RemoteDesktop portal of GNOME: the real tavlik program relays
// key bytes from a pseudo-terminal through xdg-desktop-portal 1.16 and
// xdg-desktop-portal-gnome into a window of this program on a headless mutter. Run inside
// tests/mutter-run.sh with the real portal (bench/relay-latency-portal.sh does); Start and the
// consent dialog are pressed through the accessibility bus.
//
// Prints: the time from writing a key byte to the key press arriving at this program's window
// (median, p99 and max over 1,000 presses of a one-character key, Emu48 mode on, so each byte
// types the key twice: the first press counts), next to the bare wake-up time of a
// pseudo-terminal and the bare time of a key press sent through the portal by a session of
// this program's own (the desktop's part of the way), both measured in the same run.

#include "xdg-shell-client-protocol.h"

#include "Accessibility.h"
#include "AnsweringWaiter.h"
#include "Latency.h"
#include "PortalSession.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int Presses = 1000;
constexpr unsigned char KeyByte = 62; // the "7" key: one character, no Shift
constexpr std::uint32_t SevenKey = 8; // evdev KEY_7
constexpr int Width = 320, Height = 200;

// A window that counts the presses of the 7 key it receives. The headless seat has a keyboard
// only while a remote session has one: the window asks for key events once it has.
struct Client {
    wl_display* display = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    xdg_wm_base* wmBase = nullptr;
    wl_keyboard* input = nullptr;
    wl_surface* surface = nullptr;
    std::uint32_t capabilities = 0;
    bool configured = false;
    bool focused = false;
    int presses = 0;
    int releases = 0;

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
            },
            [](void*, wl_registry*, std::uint32_t) {},
        };
        wl_registry_add_listener(registry, &listener, this);
        wl_display_roundtrip(display);
        if (!compositor || !shm || !seat || !wmBase)
            Die("the compositor lacks a global this benchmark needs");
        static const xdg_wm_base_listener ping = {
            [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); },
        };
        xdg_wm_base_add_listener(wmBase, &ping, this);
        static const wl_seat_listener seatListener = {
            [](void* data, wl_seat*, std::uint32_t caps) {
                static_cast<Client*>(data)->capabilities = caps;
            },
            [](void*, wl_seat*, const char*) {},
        };
        wl_seat_add_listener(seat, &seatListener, this);
        wl_display_roundtrip(display);
    }

    void ListenToKeys() {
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
                auto* c = static_cast<Client*>(data);
                if (key == SevenKey)
                    ++(state == WL_KEYBOARD_KEY_STATE_PRESSED ? c->presses : c->releases);
            },
            [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
               std::uint32_t) {},
            [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
        };
        input = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(input, &keys, this);
    }

    void CreateWindow() {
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
    QCoreApplication app(argc, argv);
    if (argc != 2)
        Die("usage: relay_latency_portal PATH-TO-TAVLIK");
    AccessibilityBus a11y;
    if (!a11y.IsConnected())
        Die("no accessibility bus");
    Client client;
    client.Connect();

    Pty line;
    const QTemporaryDir config;
    const pid_t tavlik = fork();
    if (tavlik == 0) {
        setenv("QT_QPA_PLATFORM", "wayland", 1);
        setenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1", 1);
        setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
        setenv("TAVLIK_ROUTE", "portal", 1);
        setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
        execl(argv[1], argv[1], "--com1", line.path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Start, as a user would press it, and the desktop's question, answered.
    const auto window = a11y.WaitForWindow("Tavlik", "Tavlik", 20000);
    if (!window || !a11y.Press(*window, "Start"))
        Die("cannot press Start");
    QList<Accessible> dialogs;
    for (int i = 0; i < 400 && (dialogs = ConsentDialogs(a11y)).isEmpty(); ++i)
        QThread::msleep(50);
    if (dialogs.isEmpty() || !AnswerConsent(a11y, dialogs.first(), true))
        Die("cannot answer the desktop's question");

    // The window the keys are typed into takes the focus when it comes up; the seat has the
    // relay's keyboard once its session has begun.
    if (!client.WaitUntil([&] { return (client.capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0; },
                          10000))
        Die("the seat has no keyboard: the relay did not start");
    client.ListenToKeys();
    client.CreateWindow();
    if (!client.WaitUntil([&] { return client.focused; }, 5000))
        Die("the benchmark's window did not get the keyboard focus");

    // Warm-up: the relay must be running. Emu48 mode types every key twice.
    if (write(line.master, &KeyByte, 1) != 1 ||
        !client.WaitUntil([&] { return client.releases >= 2; }, 5000))
        Die("no key arrived: the relay did not start");

    std::vector<double> relayed;
    for (int i = 0; i < Presses; ++i) {
        const int before = client.presses;
        const auto t0 = Clock::now();
        if (write(line.master, &KeyByte, 1) != 1)
            Die("write to the pseudo-terminal failed");
        if (!client.WaitUntil([&] { return client.presses > before; }, 2000))
            Die("a key press did not arrive");
        relayed.push_back(Micros(Clock::now() - t0));
        // The next byte only once the relay is idle: each event waits for the portal's answer
        // to the one before, and the last release's would delay the next press.
        if (!client.WaitUntil([&] { return client.releases >= 2 * (i + 2); }, 2000))
            Die("the second key of Emu48 mode did not arrive");
    }

    const std::vector<double> wakeups = BareWakeups(Presses, KeyByte);

    // The desktop's part: a press sent through the portal straight away, while the relay's
    // session keeps the seat's keyboard.
    PortalSession portal;
    AnsweringWaiter waiter(a11y);
    portal.Start({}, waiter, std::chrono::minutes(1));
    std::vector<double> direct;
    for (int i = 0; i < Presses; ++i) {
        const int before = client.presses;
        const auto t0 = Clock::now();
        portal.NotifyKeycode(SevenKey, true);
        if (!client.WaitUntil([&] { return client.presses > before; }, 2000))
            Die("a key press of our own did not arrive");
        direct.push_back(Micros(Clock::now() - t0));
        portal.NotifyKeycode(SevenKey, false);
    }
    portal.Close();

    kill(tavlik, SIGTERM);
    waitpid(tavlik, nullptr, 0);

    const Summary r = Summarise(relayed);
    const Summary b = Summarise(wakeups);
    const Summary d = Summarise(direct);
    std::printf("Relay latency through GNOME's RemoteDesktop portal under headless mutter, byte "
                "written to key press at a Wayland client (%d presses):\n",
                Presses);
    std::printf("  relayed              median %8.1f us   p99 %8.1f us   max %8.1f us\n", r.median,
                r.p99, r.max);
    std::printf("  bare pty wake-up     median %8.1f us   p99 %8.1f us   max %8.1f us\n", b.median,
                b.p99, b.max);
    std::printf("  bare portal key      median %8.1f us   p99 %8.1f us   max %8.1f us\n", d.median,
                d.p99, d.max);
    std::printf("  relayed less bare pty wake-up: median %8.1f us   p99 %8.1f us\n",
                r.median - b.median, r.p99 - b.p99);
    return 0;
}

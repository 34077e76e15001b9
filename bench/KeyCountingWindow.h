// A window of the benchmark's own on a Wayland compositor that counts the presses and releases
// of one key it receives: where the relay-latency benchmarks on Wayland see the keys arrive.
#pragma once

#include "xdg-shell-client-protocol.h"

#include "Latency.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

// Callers use it in order: Connect, then ListenToKeys once capabilities shows a keyboard, then
// CreateWindow, with WaitUntil in between. The listeners write the fields below, but only while
// events are being dispatched, so a count or flag stands still unless one of these methods is
// running. Each listener is handed this object's address, so it must stay in place once Connect
// has run.
struct KeyCountingWindow {
    static constexpr int Width = 320, Height = 200;

    wl_display* display = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    xdg_wm_base* wmBase = nullptr;
    wl_keyboard* input = nullptr;
    wl_surface* surface = nullptr;
    std::uint32_t capabilities = 0; // the seat's, as last announced
    bool configured = false;
    bool focused = false;
    std::uint32_t key; // evdev code of the key counted
    // Both counts only grow and are not reset, so a caller notes the value before sending a key
    // and waits for a higher one.
    int presses = 0;
    int releases = 0;
    // Offered each global the window itself does not bind, for a benchmark that needs more.
    std::function<void(wl_registry*, std::uint32_t name, const char* interface)> bindMore;

    explicit KeyCountingWindow(std::uint32_t counted) : key(counted) {}

    void Connect() {
        display = wl_display_connect(nullptr);
        if (display == nullptr)
            Die("cannot connect to the Wayland compositor");
        wl_registry* registry = wl_display_get_registry(display);
        // Static because libwayland keeps the pointer to the listener and does not copy it. The
        // first seat announced is bound and later ones ignored, at version 5 at most: a compositor
        // offering 7 gives 5, one offering 3 gives 3.
        static const wl_registry_listener listener = {
            [](void* data, wl_registry* r, std::uint32_t name, const char* interface,
               std::uint32_t version) {
                auto* w = static_cast<KeyCountingWindow*>(data);
                if (std::strcmp(interface, wl_compositor_interface.name) == 0)
                    w->compositor = static_cast<wl_compositor*>(
                        wl_registry_bind(r, name, &wl_compositor_interface, 4));
                else if (std::strcmp(interface, wl_shm_interface.name) == 0)
                    w->shm = static_cast<wl_shm*>(wl_registry_bind(r, name, &wl_shm_interface, 1));
                else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !w->seat)
                    w->seat = static_cast<wl_seat*>(
                        wl_registry_bind(r, name, &wl_seat_interface, std::min(version, 5u)));
                else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
                    w->wmBase = static_cast<xdg_wm_base*>(
                        wl_registry_bind(r, name, &xdg_wm_base_interface, 1));
                else if (w->bindMore)
                    w->bindMore(r, name, interface);
            },
            [](void*, wl_registry*, std::uint32_t) {},
        };
        wl_registry_add_listener(registry, &listener, this);
        // Blocks until the compositor has answered, by when it has announced its globals and the
        // handler above has bound them.
        wl_display_roundtrip(display);
        if (!compositor || !shm || !seat || !wmBase)
            Die("the compositor lacks a global this benchmark needs");
        static const xdg_wm_base_listener ping = {
            [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); },
        };
        // Pings are answered only during dispatch; a client that leaves them unanswered may be
        // treated as hung.
        xdg_wm_base_add_listener(wmBase, &ping, this);
        static const wl_seat_listener seatListener = {
            [](void* data, wl_seat*, std::uint32_t caps) {
                static_cast<KeyCountingWindow*>(data)->capabilities = caps;
            },
            [](void*, wl_seat*, const char*) {},
        };
        wl_seat_add_listener(seat, &seatListener, this);
        // The binds made during the first round trip reach the compositor with this one, and the
        // seat's capabilities come back before it returns.
        wl_display_roundtrip(display);
    }

    // Asks for the seat's key events; a seat without a keyboard yet would send none.
    void ListenToKeys() {
        // The keymap is not needed, as raw key codes are compared, but its descriptor belongs to
        // the client and would leak if left open.
        static const wl_keyboard_listener keys = {
            [](void*, wl_keyboard*, std::uint32_t, int fd, std::uint32_t) { close(fd); },
            [](void* data, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {
                static_cast<KeyCountingWindow*>(data)->focused = true;
            },
            [](void* data, wl_keyboard*, std::uint32_t, wl_surface*) {
                static_cast<KeyCountingWindow*>(data)->focused = false;
            },
            [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
               std::uint32_t state) {
                auto* w = static_cast<KeyCountingWindow*>(data);
                // The codes are evdev's, without the 8 that X adds: the 7 key is 8 here and 16 in
                // an X event. Keys already held when the focus arrives come with the enter event
                // and are not counted.
                if (key == w->key)
                    ++(state == WL_KEYBOARD_KEY_STATE_PRESSED ? w->presses : w->releases);
            },
            [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
               std::uint32_t) {},
            [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
        };
        input = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(input, &keys, this);
    }

    // Maps the window; the compositor gives it the focus when it comes up.
    void CreateWindow() {
        surface = wl_compositor_create_surface(compositor);
        xdg_surface* xdgSurface = xdg_wm_base_get_xdg_surface(wmBase, surface);
        static const xdg_surface_listener configure = {
            [](void* data, xdg_surface* s, std::uint32_t serial) {
                xdg_surface_ack_configure(s, serial);
                static_cast<KeyCountingWindow*>(data)->configured = true;
            },
        };
        xdg_surface_add_listener(xdgSurface, &configure, this);
        xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdgSurface);
        xdg_toplevel_set_app_id(toplevel, "tavlik-latency");
        // A commit without a buffer asks for the first configure event. Attaching a buffer before
        // that event is acknowledged would be a protocol error, hence the wait below.
        wl_surface_commit(surface);
        while (!configured)
            if (wl_display_dispatch(display) < 0)
                Die("lost the compositor");

        // Four bytes a pixel: 320 * 4 = 1280 bytes a row, and 200 rows make 256000 bytes. The
        // fresh memory reads as zeros, so the window is black without any drawing.
        const int stride = Width * 4;
        const int fd = memfd_create("bench-buffer", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, stride * Height) != 0)
            Die("cannot make a buffer");
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, stride * Height);
        wl_buffer* buffer =
            wl_shm_pool_create_buffer(pool, 0, Width, Height, stride, WL_SHM_FORMAT_XRGB8888);
        // The pool request carries its own duplicate of the descriptor, so this one can go.
        close(fd);
        wl_surface_attach(surface, buffer, 0, 0);
        // Only queued here: it goes out with the next flush, so the focus cannot arrive until
        // WaitUntil runs.
        wl_surface_commit(surface);
    }

    // Dispatches events until condition holds; false after timeout.
    template <typename Condition> bool WaitUntil(Condition condition, int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!condition()) {
            // Cut to whole milliseconds: with 0.9 ms left this is 0 and the wait ends. The
            // condition is tested first, so one that already holds succeeds even with a timeout of
            // 0.
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count());
            if (left <= 0)
                return false;
            // Fails while events are still queued, so those are handled first; once it succeeds,
            // it must be paired with a read or a cancel, as below.
            while (wl_display_prepare_read(display) != 0)
                wl_display_dispatch_pending(display);
            // Requests still in the buffer must go out before sleeping, or the compositor could
            // not answer them.
            wl_display_flush(display);
            pollfd p{wl_display_get_fd(display), POLLIN, 0};
            if (poll(&p, 1, left) > 0)
                wl_display_read_events(display);
            else
                wl_display_cancel_read(display);
            // Reading only queues the events; their handlers run here, just before the condition
            // is tested again.
            wl_display_dispatch_pending(display);
        }
        return true;
    }
};

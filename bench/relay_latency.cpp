// Relay latency and idle cost: the real tavlik program relays key bytes from a pseudo-terminal
// into a window of this program on the X display in $DISPLAY (an Xvfb server of its own: run
// through bench/relay-latency.sh).
//
// Prints: the time from writing a key byte to the key press arriving at the X client (median,
// p99 and max over 1,000 presses of a one-character key, Emu48 mode off), next to the bare
// wake-up time of a pseudo-terminal and the bare time of a key press injected straight into the
// X server, both measured in the same run; and the CPU time tavlik uses over 10 s of relaying
// with no input.

#include "Latency.h"
#include "X11Relay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int Presses = 1000;
constexpr unsigned char KeyByte = 62;    // the "7" key: one character, no Shift
constexpr unsigned SevenKeycode = 8 + 8; // evdev KEY_7 + 8
constexpr int IdleSeconds = 10;

long CpuTicks(pid_t pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr)
        return -1;
    char buffer[1024] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = 0;
    // Fields after the command name, which is in parentheses: state is field 3, utime 14.
    const char* p = std::strrchr(buffer, ')');
    if (p == nullptr)
        return -1;
    long utime = 0, stime = 0;
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime) !=
        2)
        return -1;
    return utime + stime;
}

// Waits for the next press of keycode on the client window; false after 2 s.
bool WaitForPress(Display* d, unsigned keycode) {
    const int fd = ConnectionNumber(d);
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < deadline) {
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == KeyPress && event.xkey.keycode == keycode)
                return true;
        }
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 100);
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        Die("usage: relay_latency PATH-TO-TAVLIK");
    const auto display = OpenDisplay();
    Display* d = display.get();

    Pty line;
    const pid_t tavlik = StartRelay(d, argv[1], line.path);
    FocusedWindow(d);

    // Warm-up: the relay must be running.
    if (write(line.master, &KeyByte, 1) != 1 || !WaitForPress(d, SevenKeycode))
        Die("no key arrived: the relay did not start");

    std::vector<double> relayed;
    for (int i = 0; i < Presses; ++i) {
        const auto t0 = Clock::now();
        if (write(line.master, &KeyByte, 1) != 1)
            Die("write to the pseudo-terminal failed");
        if (!WaitForPress(d, SevenKeycode))
            Die("a key press did not arrive");
        relayed.push_back(Micros(Clock::now() - t0));
    }

    const std::vector<double> wakeups = BareWakeups(Presses, KeyByte);

    // The bare X server: a key press injected with XTest by this program, to its own window.
    std::vector<double> injected;
    for (int i = 0; i < Presses; ++i) {
        const auto t0 = Clock::now();
        XTestFakeKeyEvent(d, SevenKeycode, True, CurrentTime);
        XTestFakeKeyEvent(d, SevenKeycode, False, CurrentTime);
        XFlush(d);
        if (!WaitForPress(d, SevenKeycode))
            Die("an injected key press did not arrive");
        injected.push_back(Micros(Clock::now() - t0));
    }

    const long before = CpuTicks(tavlik);
    std::this_thread::sleep_for(std::chrono::seconds(IdleSeconds));
    const long after = CpuTicks(tavlik);
    const double cpuSeconds = double(after - before) / double(sysconf(_SC_CLK_TCK));

    kill(tavlik, SIGTERM);
    waitpid(tavlik, nullptr, 0);

    const Summary r = Summarise(relayed);
    const Summary b = Summarise(wakeups);
    const Summary x = Summarise(injected);
    std::printf(
        "Relay latency, byte written to key press at the X client (%d presses, Emu48 off):\n",
        Presses);
    std::printf("  relayed          median %8.1f us   p99 %8.1f us   max %8.1f us\n", r.median,
                r.p99, r.max);
    std::printf("  bare pty wake-up median %8.1f us   p99 %8.1f us   max %8.1f us\n", b.median,
                b.p99, b.max);
    std::printf("  bare XTest press median %8.1f us   p99 %8.1f us   max %8.1f us\n", x.median,
                x.p99, x.max);
    std::printf("  relayed less bare pty wake-up: median %8.1f us   p99 %8.1f us\n",
                r.median - b.median, r.p99 - b.p99);
    std::printf("Idle CPU while relaying with no input: %.2f s over %d s = %.3f %% of one core\n",
                cpuSeconds, IdleSeconds, 100.0 * cpuSeconds / IdleSeconds);
    return 0;
}

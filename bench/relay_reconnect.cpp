// The relay waiting for its serial port: the real tavlik program relays from a pseudo-terminal
// behind a link (as /dev/serial/by-id gives one) into a window of this program on the X display
// in $DISPLAY (an Xvfb server of its own: run through bench/relay-reconnect.sh). The line's far
// end hangs up and a new line comes back at the link, again and again.
//
// Prints: the processor time tavlik uses over 5 s of waiting for the port (all its threads, from
// the scheduler's own count, in nanoseconds), and the time from the line's return at the link to
// the first key press arriving at the X client, while a key byte is written every 2 ms from the
// moment of return (the bytes sent before the port is open again are thrown away, as they must
// be), over 20 returns.

#include "Latency.h"
#include "X11Relay.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

namespace {

constexpr unsigned char KeyByte = 62;    // the "7" key: one character, no Shift
constexpr unsigned SevenKeycode = 8 + 8; // evdev KEY_7 + 8
constexpr int Returns = 20;
constexpr int WaitingSeconds = 5;

// Processor time of every thread of the process, in ns, as the scheduler counts it.
long long CpuNanoseconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr)
        Die("cannot read " + tasks);
    long long total = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
        long long ran = 0;
        if (stat >> ran)
            total += ran;
    }
    closedir(dir);
    return total;
}

// Key presses of keycode that have arrived; waits up to limit for the first.
int Presses(Display* d, unsigned keycode, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    int presses = 0;
    do {
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == KeyPress && event.xkey.keycode == keycode)
                ++presses;
        }
        if (presses > 0)
            return presses;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, 1);
    } while (Clock::now() < deadline);
    return presses;
}

// Whether the process has the device open.
bool Holds(pid_t pid, const std::string& device) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(fds.c_str());
    if (dir == nullptr)
        return false;
    bool held = false;
    while (const dirent* entry = readdir(dir)) {
        char target[256] = {};
        const std::string link = fds + "/" + entry->d_name;
        // A node that has gone shows as "/dev/pts/5 (deleted)".
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            (device == target || device + " (deleted)" == target))
            held = true;
    }
    closedir(dir);
    return held;
}

void Relink(const std::string& link, const std::string& target) {
    unlink(link.c_str());
    if (symlink(target.c_str(), link.c_str()) != 0)
        Die("cannot make the link " + link);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        Die("usage: relay_reconnect PATH-TO-TAVLIK");
    const auto display = OpenDisplay();
    Display* d = display.get();

    char folder[] = "/tmp/tavlik-reconnect-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        Die("cannot make a folder");
    const std::string link = std::string(folder) + "/ttyCalculator";
    auto line = std::make_unique<Pty>();
    Relink(link, line->path);

    const pid_t tavlik = StartRelay(d, argv[1], link);
    FocusedWindow(d);
    if (write(line->master, &KeyByte, 1) != 1 ||
        Presses(d, SevenKeycode, std::chrono::seconds(2)) != 1)
        Die("no key arrived: the relay did not start");

    std::vector<double> back;
    double waitingShare = -1;
    for (int round = 0; round < Returns; ++round) {
        // The far end hangs up, and its link goes, as udev removes a by-id link (a link left to
        // a pseudo-terminal's number would lead to the next one made on this machine, anyone's);
        // tavlik lets the line go and waits.
        const std::string gone = line->path;
        unlink(link.c_str());
        line.reset();
        for (int i = 0; i < 200 && Holds(tavlik, gone); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (Holds(tavlik, gone))
            Die("tavlik kept the line that hung up");
        if (round == 0) {
            const long long before = CpuNanoseconds(tavlik);
            std::this_thread::sleep_for(std::chrono::seconds(WaitingSeconds));
            const long long after = CpuNanoseconds(tavlik);
            waitingShare = 100.0 * double(after - before) / (WaitingSeconds * 1e9);
            std::printf("Processor time while waiting for the port: %.3f ms over %d s = %.4f %% "
                        "of one core\n",
                        double(after - before) / 1e6, WaitingSeconds, waitingShare);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }

        // A new line at the link: bytes from now on, every 2 ms, until a key press arrives.
        line = std::make_unique<Pty>();
        const auto t0 = Clock::now();
        Relink(link, line->path);
        int presses = 0;
        while (presses == 0) {
            if (write(line->master, &KeyByte, 1) != 1)
                Die("write to the pseudo-terminal failed");
            presses = Presses(d, SevenKeycode, std::chrono::milliseconds(2));
            if (Clock::now() - t0 > std::chrono::seconds(10))
                Die("no key arrived within 10 s of the line's return");
        }
        back.push_back(Micros(Clock::now() - t0) / 1000.0);
        // The bytes on their way meanwhile are typed too: let them arrive before the next round.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Presses(d, SevenKeycode, std::chrono::milliseconds(1));
    }

    kill(tavlik, SIGTERM);
    waitpid(tavlik, nullptr, 0);
    unlink(link.c_str());
    rmdir(folder);

    const Summary s = Summarise(back);
    std::printf("Line back at the link to the first key press at the X client (%d returns):\n"
                "  median %.1f ms   p99 %.1f ms   max %.1f ms\n",
                Returns, s.median, s.p99, s.max);
    return 0;
}

// What the relay-latency benchmarks share: a raw pseudo-terminal standing in for the serial
// line, timing, and the bare wake-up of a pseudo-terminal to compare with.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

[[noreturn]] inline void Die(const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
    std::exit(1);
}

struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;
    Pty() {
        char name[128] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            Die("openpty failed");
        path = name;
        // The program under test has its own end; it must not keep this one open as well.
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
    }
    ~Pty() {
        close(master);
        close(slave);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
};

inline double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

struct Summary {
    double median, p99, max;
};

inline Summary Summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back()};
}

// The bare pseudo-terminal: one byte from master to a reader waiting on the slave, in µs.
inline std::vector<double> BareWakeups(int presses, unsigned char byte) {
    Pty bare;
    std::vector<double> wakeups;
    for (int i = 0; i < presses; ++i) {
        const auto t0 = Clock::now();
        if (write(bare.master, &byte, 1) != 1)
            Die("write to the bare pseudo-terminal failed");
        pollfd p{bare.slave, POLLIN, 0};
        poll(&p, 1, 2000);
        if (read(bare.slave, &byte, 1) != 1)
            Die("read from the bare pseudo-terminal failed");
        wakeups.push_back(Micros(Clock::now() - t0));
    }
    return wakeups;
}

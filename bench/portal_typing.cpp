// Typing through the RemoteDesktop portal, phase by phase: the route's own code (as
// tavlik-sendkeys runs it) types a key string into a terminal that writes what it receives to
// a file, and each phase of a run is timed. Run inside a headless mutter with the portal
// stand-in (bench/typing-speed-portal.sh does).
//
//   portal_typing FILE RUNS KEYSTRING
//
// Prints the median of each phase over the runs, and the number of key events sent per run.
// Every run's characters must arrive in order.

#include "KeyString.h"
#include "Keyboard.h"
#include "Platform.h"
#include "PortalKeyboard.h"
#include "PortalSession.h"
#include "RecordingKeyboard.h"
#include "SendKey.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& why) {
    std::fprintf(stderr, "portal_typing: %s\n", why.c_str());
    std::exit(1);
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

long long Size(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

std::string ReadFrom(const std::string& path, long long offset) {
    std::ifstream file(path, std::ios::binary);
    file.seekg(offset);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        Die("usage: portal_typing FILE RUNS KEYSTRING");
    const std::string out = argv[1];
    const int runs = std::atoi(argv[2]);
    const std::string text = argv[3];

    // Key events per run, as the sender makes them.
    RecordingKeyboard recorder;
    SetKeyboard(&recorder);
    TSendKey sender;
    sender.SendKeys(KeyString(text));
    const std::size_t events = recorder.events.size();

    struct Phase {
        const char* name;
        std::vector<double> ms;
    };
    Phase open{"open (bus, portal, layout)", {}};
    Phase begin{"begin typing (session, seat)", {}};
    Phase send{"send the key events", {}};
    Phase arrive{"until the last character", {}};
    Phase end{"end typing (close)", {}};
    Phase total{"whole run", {}};
    Phase session{"of which: session start", {}};

    for (int run = 1; run <= runs; ++run) {
        const long long offset = Size(out);
        const auto t0 = Clock::now();
        PortalKeyboard keyboard;
        const auto t1 = Clock::now();
        SetKeyboard(&keyboard);
        BlockingWaiter waiter("portal_typing");
        keyboard.BeginTyping(waiter);
        const auto t2 = Clock::now();
        sender.SendKeys(KeyString(text)); // ends with Flush: every event answered
        const auto t3 = Clock::now();
        while (Size(out) < offset + static_cast<long long>(text.size())) {
            if (Clock::now() - t3 > std::chrono::seconds(10))
                Die("run " + std::to_string(run) +
                    ": the characters did not all arrive: " + ReadFrom(out, offset));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const auto t4 = Clock::now();
        keyboard.EndTyping();
        const auto t5 = Clock::now();
        SetKeyboard(nullptr);
        if (ReadFrom(out, offset) != text)
            Die("run " + std::to_string(run) + ": the characters did not arrive as typed");
        open.ms.push_back(Ms(t1 - t0));
        begin.ms.push_back(Ms(t2 - t1));
        send.ms.push_back(Ms(t3 - t2));
        arrive.ms.push_back(Ms(t4 - t3));
        end.ms.push_back(Ms(t5 - t4));
        total.ms.push_back(Ms(t5 - t0));
    }
    // The portal's part of beginning: a session alone, started and closed.
    for (int run = 1; run <= runs; ++run) {
        PortalSession portal;
        const auto t0 = Clock::now();
        BlockingWaiter waiter("portal_typing");
        portal.Start({}, waiter, ConsentWait());
        session.ms.push_back(Ms(Clock::now() - t0));
        portal.Close();
    }

    std::printf("Typing %zu characters (%zu key events) through the portal, %d runs, all "
                "arrived in order; medians:\n",
                text.size(), events, runs);
    for (const Phase* phase : {&open, &begin, &session, &send, &arrive, &end, &total})
        std::printf("  %-30s %8.2f ms\n", phase->name, Median(phase->ms));
    std::printf("  %-30s %8.1f us\n", "per key event sent", Median(send.ms) * 1000 / events);
    return 0;
}

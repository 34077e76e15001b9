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

#include "Accessibility.h"
#include "AnsweringWaiter.h"
#include "KeyCountingWindow.h"
#include "Latency.h"
#include "PortalSession.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int Presses = 1000;
constexpr unsigned char KeyByte = 62; // the "7" key: one character, no Shift
constexpr std::uint32_t SevenKey = 8; // evdev KEY_7

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2)
        Die("usage: relay_latency_portal PATH-TO-TAVLIK");
    AccessibilityBus a11y;
    if (!a11y.IsConnected())
        Die("no accessibility bus");
    // The headless seat has a keyboard only while a remote session has one: the window asks
    // for key events once it has.
    KeyCountingWindow client(SevenKey);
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

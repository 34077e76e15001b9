// Typing through the real RemoteDesktop portal (xdg-desktop-portal 1.16 with GNOME's backend,
// under the headless mutter of tests/mutter-run.sh: bench/typing-speed-portal.sh runs it), the
// desktop's consent dialog answered through the accessibility bus. Each key event costs the
// portal a round trip, since one goes out only once the portal has answered the one before.
//
//   portal_typing TAVLIK_SENDKEYS FILE RUNS TEXT
//
// FILE is where a terminal with the keyboard focus writes what it receives. Prints:
// - the round trip of one key event, by keycode and by keysym (median and p99 of 400 each);
// - key events per character of TEXT: each key as the sender makes it (every character with
//   its own Shift, Ctrl and Alt around an AltGr key), as the route sends them (a modifier goes
//   out with the key that needs it), and by keysym (a press and a release, the desktop adding
//   the level's modifiers);
// - whole tavlik-sendkeys runs that type TEXT, RUNS times: start to exit (median, max), split
//   into the time until the dialog was seen, the benchmark's own answer, and the rest. Every
//   run's characters must arrive in order.

#include "Accessibility.h"
#include "AnsweringWaiter.h"
#include "EvdevKeyboard.h"
#include "KeyString.h"
#include "KeyStringSender.h"
#include "PortalKeyboard.h"
#include "PortalSession.h"
#include "SeatKeymap.h"
#include "XkbLayout.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& why) {
    std::fprintf(stderr, "portal_typing: %s\n", why.c_str());
    std::exit(1);
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Summary {
    double median, p99, max;
};

Summary Summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back()};
}

// Counts the key events of the evdev layer, as a route that sends each one as it comes does.
class CountingKeyboard final : public EvdevKeyboard {
public:
    explicit CountingKeyboard(XkbLayout layout) : layout_(std::move(layout)) {}
    std::size_t events = 0;

private:
    void SendKey(std::uint16_t, bool) override { ++events; }
    std::uint16_t LayoutVirtualKeyOf(unsigned char c) override { return layout_.VirtualKeyOf(c); }
    std::optional<std::uint16_t> Level3Key() override { return layout_.Level3Key(); }
    bool HasLevel3Symbol(std::uint16_t evdev, bool shift) override {
        return layout_.HasLevel3Symbol(evdev, shift);
    }
    std::optional<std::uint16_t> KeyForMissing(unsigned char) override { return std::nullopt; }
    bool SendMissing(unsigned char, bool) override {
        ++events;
        return true;
    }
    XkbLayout layout_;
};

qint64 Size(const QString& path) {
    return QFileInfo(path).size();
}

QByteArray ReadFrom(const QString& path, qint64 offset) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return {};
    return file.readAll();
}

// Waits until size bytes arrived after offset; false after 10 s.
bool Arrived(const QString& path, qint64 offset, qint64 size) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Size(path) < offset + size) {
        if (Clock::now() > deadline)
            return false;
        QThread::usleep(200);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 5)
        Die("usage: portal_typing TAVLIK_SENDKEYS FILE RUNS TEXT");
    const QString sendKeys = argv[1];
    const QString out = argv[2];
    const int runs = std::atoi(argv[3]);
    const std::string text = argv[4];
    AccessibilityBus a11y;
    if (!a11y.IsConnected())
        Die("no accessibility bus");

    // The round trip of one event, by keycode and by keysym: Shift, which types nothing.
    std::vector<double> byKeycode, byKeysym;
    {
        PortalSession portal;
        AnsweringWaiter waiter(a11y);
        portal.Start({}, waiter, std::chrono::minutes(1));
        // The terminal takes keys once its window has the focus: a full stop until one lands.
        const qint64 offset = Size(out);
        for (int i = 0; i < 50 && Size(out) == offset; ++i) {
            portal.NotifyKeycode(52, true);
            portal.NotifyKeycode(52, false);
            QThread::msleep(200);
        }
        if (Size(out) == offset)
            Die("the terminal receives no keys");
        // Taken in turns, so that both see the same load.
        for (int i = 0; i < 200; ++i)
            for (const bool pressed : {true, false}) {
                auto t0 = Clock::now();
                portal.NotifyKeycode(42, pressed);
                byKeycode.push_back(Ms(Clock::now() - t0));
                t0 = Clock::now();
                portal.NotifyKeysym(0xffe1, pressed); // Shift_L
                byKeysym.push_back(Ms(Clock::now() - t0));
            }
    }

    // Events per character: each as the sender makes it, and as the route sends them.
    CountingKeyboard counter(LayoutFromSeat(std::nullopt).layout);
    SetKeyboard(&counter);
    KeyStringSender sender;
    sender.SendKeys(KeyString(text));
    std::uint64_t routeEvents = 0;
    double routeMs = 0;
    {
        PortalKeyboard keyboard;
        AnsweringWaiter waiter(a11y);
        keyboard.BeginTyping(waiter);
        SetKeyboard(&keyboard);
        const std::uint64_t before = keyboard.EventsSent();
        const qint64 offset = Size(out);
        const auto t0 = Clock::now();
        sender.SendKeys(KeyString(text));
        routeMs = Ms(Clock::now() - t0);
        routeEvents = keyboard.EventsSent() - before;
        keyboard.EndTyping();
        SetKeyboard(nullptr);
        if (!Arrived(out, offset, static_cast<qint64>(text.size())) ||
            ReadFrom(out, offset) != QByteArray::fromStdString(text))
            Die("the route's characters did not arrive as typed");
    }

    // Whole runs.
    std::vector<double> whole, untilAsked, answering, rest, unanswered;
    for (int run = 1; run <= runs; ++run) {
        const qint64 offset = Size(out);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TAVLIK_ROUTE", "portal");
        process.setProcessEnvironment(env);
        const auto t0 = Clock::now();
        process.start(sendKeys, {"--", QString::fromStdString(text)});
        QList<Accessible> dialogs;
        while ((dialogs = ConsentDialogs(a11y)).isEmpty()) {
            if (Clock::now() - t0 > std::chrono::seconds(20))
                Die("no consent dialog");
            QThread::msleep(5);
        }
        const auto t1 = Clock::now();
        if (!AnswerConsent(a11y, dialogs.first(), true))
            Die("cannot answer the consent dialog");
        const auto t2 = Clock::now();
        if (!process.waitForFinished(20000) || process.exitCode() != 0)
            Die("tavlik-sendkeys failed: " + process.readAllStandardError().toStdString());
        const auto t3 = Clock::now();
        if (!Arrived(out, offset, static_cast<qint64>(text.size())) ||
            ReadFrom(out, offset) != QByteArray::fromStdString(text))
            Die("run " + std::to_string(run) +
                ": the characters did not arrive as typed: " + ReadFrom(out, offset).toStdString());
        whole.push_back(Ms(t3 - t0));
        untilAsked.push_back(Ms(t1 - t0));
        answering.push_back(Ms(t2 - t1));
        rest.push_back(Ms(t3 - t2));
        unanswered.push_back(Ms((t3 - t0) - (t2 - t1)));
        // The dialog has gone before the next run looks for one.
        while (!ConsentDialogs(a11y).isEmpty())
            QThread::msleep(5);
    }

    const Summary keycode = Summarise(byKeycode);
    const Summary keysym = Summarise(byKeysym);
    const double chars = static_cast<double>(text.size());
    std::printf("Round trip of one key event through the portal (400 each):\n");
    std::printf("  by keycode   median %6.3f ms   p99 %6.3f ms\n", keycode.median, keycode.p99);
    std::printf("  by keysym    median %6.3f ms   p99 %6.3f ms\n", keysym.median, keysym.p99);
    std::printf("Key events for the %zu characters (per character):\n", text.size());
    std::printf("  each key as the sender makes it   %5zu (%.2f)\n", counter.events,
                counter.events / chars);
    std::printf("  as the route sends them           %5llu (%.2f), sent in %.1f ms\n",
                static_cast<unsigned long long>(routeEvents), routeEvents / chars, routeMs);
    std::printf("  by keysym                         %5zu (%.2f)\n", 2 * text.size(), 2.0);
    const Summary w = Summarise(whole);
    std::printf("Whole tavlik-sendkeys runs, %d, every one arrived in order:\n", runs);
    std::printf("  start to exit                     median %7.1f ms   max %7.1f ms\n", w.median,
                w.max);
    std::printf("    until the dialog was seen       median %7.1f ms\n",
                Summarise(untilAsked).median);
    std::printf("    the benchmark answering it      median %7.1f ms\n",
                Summarise(answering).median);
    std::printf("    from the answer to the exit     median %7.1f ms\n", Summarise(rest).median);
    std::printf("  start to exit less the answering  median %7.1f ms   max %7.1f ms\n",
                Summarise(unanswered).median, Summarise(unanswered).max);
    return 0;
}

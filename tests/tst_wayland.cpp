// End to end under a headless sway (tests/sway-run.sh): tavlik-sendkeys, and the real tavlik
// relaying from a pseudo-terminal, type through the compositor's virtual keyboard into foot
// running cat into a file. A virtual keyboard of the test's own stands in for the user's
// physical keyboard: its layout is the seat's keymap that Tavlik must follow.

#include "CatTerminal.h"
#include "PseudoTerminal.h"
#include "SeatKeymap.h"
#include "WaylandKeyboard.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <csignal>
#include <cstring>
#include <memory>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr int DeadlineMs = 15000;
constexpr std::uint32_t SpaceKey = 57;

QByteArray SwayMsg(const QStringList& args) {
    QProcess swaymsg;
    swaymsg.start("swaymsg", args);
    if (!swaymsg.waitForFinished(DeadlineMs) || swaymsg.exitCode() != 0)
        return {};
    return swaymsg.readAllStandardOutput();
}

// The window of sway's tree that matches, depth first.
QJsonObject FindWindow(const QJsonObject& node,
                       const std::function<bool(const QJsonObject&)>& match) {
    if (match(node))
        return node;
    for (const char* children : {"nodes", "floating_nodes"})
        for (const QJsonValue child : node[children].toArray())
            if (const QJsonObject found = FindWindow(child.toObject(), match); !found.isEmpty())
                return found;
    return {};
}

// Checks a condition until it holds or the deadline passed.
bool WaitFor(const std::function<bool()>& condition) {
    const QDeadlineTimer deadline(DeadlineMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Waits until a window of this app id is on the screen, and gives its node; empty if none came.
QJsonObject WaitForWindow(const QString& appId, bool focused) {
    QJsonObject window;
    WaitFor([&] {
        window = FindWindow(QJsonDocument::fromJson(SwayMsg({"-t", "get_tree"})).object(),
                            [&](const QJsonObject& n) {
                                return n["app_id"].toString() == appId && n["visible"].toBool() &&
                                       (!focused || n["focused"].toBool());
                            });
        return !window.isEmpty();
    });
    return window;
}

// The user's keyboard, as far as the seat can tell: a virtual keyboard with a layout's keymap.
class SeatKeyboard {
public:
    SeatKeyboard() {
        display_ = wl_display_connect(nullptr);
        if (display_ == nullptr)
            return;
        registry_ = wl_display_get_registry(display_);
        static const wl_registry_listener listener = {
            [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
                auto* self = static_cast<SeatKeyboard*>(data);
                if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_)
                    self->seat_ = static_cast<wl_seat*>(
                        wl_registry_bind(registry, name, &wl_seat_interface, 1));
                else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) ==
                         0)
                    self->manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(wl_registry_bind(
                        registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
            },
            [](void*, wl_registry*, std::uint32_t) {},
        };
        wl_registry_add_listener(registry_, &listener, this);
        wl_display_roundtrip(display_);
        if (seat_ != nullptr && manager_ != nullptr)
            keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);
        context_ = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    }
    ~SeatKeyboard() {
        if (keyboard_ != nullptr)
            zwp_virtual_keyboard_v1_destroy(keyboard_);
        if (manager_ != nullptr)
            zwp_virtual_keyboard_manager_v1_destroy(manager_);
        if (seat_ != nullptr)
            wl_seat_destroy(seat_);
        if (registry_ != nullptr)
            wl_registry_destroy(registry_);
        if (display_ != nullptr)
            wl_display_disconnect(display_);
        xkb_context_unref(context_);
    }
    SeatKeyboard(const SeatKeyboard&) = delete;
    SeatKeyboard& operator=(const SeatKeyboard&) = delete;

    bool IsOpen() const { return keyboard_ != nullptr; }

    // Presses and releases a key.
    bool Tap(std::uint32_t evdev) {
        zwp_virtual_keyboard_v1_key(keyboard_, 0, evdev, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_key(keyboard_, 0, evdev, WL_KEYBOARD_KEY_STATE_RELEASED);
        return wl_display_roundtrip(display_) >= 0;
    }

    // Gives the keyboard this layout's keymap and taps Shift on it, which makes it the keyboard
    // used last: the one whose keymap the seat hands out.
    bool Use(const QString& layout) {
        const QByteArray name = layout.toLatin1();
        const xkb_rule_names names{nullptr, nullptr, name.constData(), nullptr, nullptr};
        xkb_keymap* keymap =
            xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (keymap == nullptr)
            return false;
        char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        xkb_keymap_unref(keymap);
        const std::size_t size = std::strlen(text) + 1;
        const int fd = memfd_create("seat-keymap", MFD_CLOEXEC);
        const bool written = fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size);
        std::free(text);
        if (written)
            zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
        if (fd >= 0)
            close(fd);
        const std::uint32_t shiftKey = 42, shiftMask = 1;
        zwp_virtual_keyboard_v1_key(keyboard_, 0, shiftKey, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_modifiers(keyboard_, shiftMask, 0, 0, 0);
        zwp_virtual_keyboard_v1_key(keyboard_, 0, shiftKey, WL_KEYBOARD_KEY_STATE_RELEASED);
        zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
        return written && wl_display_roundtrip(display_) >= 0;
    }

private:
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    xkb_context* context_ = nullptr;
};

// A terminal running cat into a file, its terminal raw: every byte its keys produce lands
// there. foot is a native Wayland terminal; sakura, one of GTK 3 (with VTE).
class CatWindow {
public:
    enum Program { Foot, Sakura };
    explicit CatWindow(Program program = Foot)
        : appId_(program == Foot ? "tavlik-cat" : "sakura"), program_(program) {}
    bool Start() {
        output_ = dir_.filePath("typed");
        const QString ready = dir_.filePath("ready");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", "C.UTF-8");
        env.insert("XDG_CONFIG_HOME", dir_.path()); // sakura writes its settings there
        window_.setProcessEnvironment(env);
        const QString script =
            "stty raw -echo && : > '" + ready + "' && exec cat > '" + output_ + "'";
        if (program_ == Foot)
            window_.start("foot", {"--app-id", appId_, "sh", "-c", script});
        else
            window_.start("sakura", {"-x", "sh -c \"" + script + "\""});
        if (!window_.waitForStarted())
            return false;
        return WaitFor([&] { return QFile::exists(ready); }) && Focus();
    }
    bool Focus() {
        SwayMsg({"[app_id=\"" + appId_ + "\"] focus"});
        return !WaitForWindow(appId_, true).isEmpty();
    }
    bool IsRunning() const { return window_.state() == QProcess::Running; }
    ~CatWindow() {
        window_.kill();
        window_.waitForFinished();
    }

    qint64 Size() const { return QFileInfo(output_).size(); }
    // Waits until at least size bytes arrived after offset, or the deadline passed.
    QByteArray ReadFrom(qint64 offset, qint64 size) const {
        return ReadFileFrom(output_, offset, size);
    }

private:
    QTemporaryDir dir_;
    QProcess window_;
    QString output_;
    QString appId_;
    Program program_;
};

struct Run {
    int exitCode = -1;
    QByteArray err;
};

QProcessEnvironment SendKeysEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C.UTF-8");
    return env;
}

Run SendKeys(const QStringList& args) {
    QProcess process;
    process.setProcessEnvironment(SendKeysEnvironment());
    process.start(TAVLIK_SENDKEYS, args);
    Run run;
    if (process.waitForFinished(DeadlineMs) && process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
        run.err = process.readAllStandardError();
    }
    return run;
}

// Text of this many characters, none of them notation: letters of both cases, digits, spaces.
QByteArray PlainText(int size) {
    const QByteArray unit = "The quick brown fox jumps over the lazy dog 0123456789 PACK MY BOX ";
    QByteArray text;
    while (text.size() < size)
        text += unit;
    return text.left(size);
}

// tavlik relaying from a pseudo-terminal, started as a user would start it.
class Relay {
public:
    // settings: the settings file's contents; empty for none.
    explicit Relay(const QByteArray& settings = {}) {
        QStringList args{"--com1", line_.Path()};
        if (!settings.isEmpty()) {
            QFile file(dir_.filePath("tavlik.conf"));
            if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size())
                return;
            args << "--settings" << file.fileName();
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "wayland");
        env.insert("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
        tavlik_.setProcessEnvironment(env);
        tavlik_.setProcessChannelMode(QProcess::ForwardedChannels);
        tavlik_.start(TAVLIK, args);
        tavlik_.waitForStarted();
    }
    ~Relay() {
        tavlik_.terminate();
        if (!tavlik_.waitForFinished(DeadlineMs))
            tavlik_.kill();
    }

    // Presses Start as a user would: the headless seat has no pointer, but the button has the
    // keyboard focus when the window comes up, and Space presses it. sway may call the window
    // focused before Qt has taken the focus in it, and a Space then goes nowhere: taps until
    // Start has opened the line, which sets its speed.
    bool Start(SeatKeyboard& seat) {
        if (!line_.IsOpen() || tavlik_.state() != QProcess::Running ||
            WaitForWindow("tavlik", true).isEmpty())
            return false;
        const QDeadlineTimer deadline(DeadlineMs);
        while (line_.BitRate() != 9600 && !deadline.hasExpired()) {
            if (!seat.Tap(SpaceKey))
                return false;
            const QDeadlineTimer tap(500);
            while (line_.BitRate() != 9600 && !tap.hasExpired())
                QThread::msleep(20);
        }
        return line_.BitRate() == 9600;
    }
    // The calculator sends these key codes.
    bool Send(const QByteArray& codes) { return line_.Write(codes); }

private:
    QTemporaryDir dir_;
    PseudoTerminal line_;
    QProcess tavlik_;
};

// A headless sway of the test's own (tests/sway-run.sh), for what the session's must not
// suffer: ending while keys go to it.
class PrivateSway {
public:
    PrivateSway() {
        session_.start(SWAY_RUN, {"sh", "-c", "echo \"$WAYLAND_DISPLAY $SWAY_PID\"; exec cat"});
        const QDeadlineTimer deadline(DeadlineMs);
        while (!session_.canReadLine() && !deadline.hasExpired())
            session_.waitForReadyRead(100);
        const QStringList words = QString::fromLocal8Bit(session_.readLine()).trimmed().split(' ');
        if (words.size() == 2) {
            display_ = words[0];
            pid_ = words[1].toInt();
        }
    }
    ~PrivateSway() {
        session_.closeWriteChannel(); // cat ends, and the session with it
        if (!session_.waitForFinished(DeadlineMs))
            session_.kill();
    }
    bool IsRunning() const { return pid_ > 0; }
    QString Display() const { return display_; }
    pid_t Pid() const { return pid_; }
    void End(int signo) const { kill(pid_, signo); }

private:
    QProcess session_;
    QString display_;
    pid_t pid_ = 0;
};

} // namespace

class TestWayland : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        seat = std::make_unique<SeatKeyboard>();
        QVERIFY2(seat->IsOpen(), "no virtual keyboard on the compositor");
        QVERIFY(seat->Use("us"));
        terminal = std::make_unique<CatWindow>();
        QVERIFY2(terminal->Start(), "foot did not start or take the focus");
    }
    void cleanupTestCase() {
        terminal.reset();
        seat.reset();
    }

    void arrivesAsTyped_data();
    void arrivesAsTyped();
    void saysWhichRouteTypes();
    void relaysFromTheSerialLine();
    void typesOnASeatWithoutKeyboard();
    void compositorGoneEndsTyping_data();
    void compositorGoneEndsTyping();
    void seatKeymapOfAGoneCompositor();
    void seatWaitGoesThroughTheWaiter();
    void burstArrivesWhole_data();
    void burstArrivesWhole();
    void relayKeepsItsKeymap_data();
    void relayKeepsItsKeymap();

private:
    std::unique_ptr<SeatKeyboard> seat;
    std::unique_ptr<CatWindow> terminal;
};

void TestWayland::arrivesAsTyped_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QByteArrayList>("args"); // tavlik-sendkeys' arguments, Latin-1
    QTest::addColumn<QByteArray>("expected"); // Latin-1; the terminal writes it as UTF-8

    const QByteArray letters = "yzaqwmYZAQWM";
    // clang-format off
    QTest::newRow("us: hello")          << "us" << QByteArrayList{"Hello World{ENTER}"} << QByteArray("Hello World\r");
    QTest::newRow("us: ctrl chords")    << "us" << QByteArrayList{"^c^D~x"} << QByteArray("\x03\x04X");
    QTest::newRow("us: named keys")     << "us" << QByteArrayList{"a{TAB}b{ESC}"} << QByteArray("a\tb\x1b");
    QTest::newRow("us: printable ASCII") << "us" << QByteArrayList{"--tokens-only", letters + "0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`|~"}
                                        << letters + "0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`|~";
    QTest::newRow("us: characters the layout lacks") << "us" << QByteArrayList{"\xe9\xdf\xa3\xc9" "a\xfe"}
                                        << QByteArray("\xe9\xdf\xa3\xc9" "a\xfe");
    QTest::newRow("de: characters")     << "de" << QByteArrayList{"--tokens-only", letters + "0123456789!\"\xa7$%&/()=?\xdf+*#'<>,;.:-_\xb0\xe4\xf6\xfc\xc4\xd6\xdc"}
                                        << letters + "0123456789!\"\xa7$%&/()=?\xdf+*#'<>,;.:-_\xb0\xe4\xf6\xfc\xc4\xd6\xdc";
    QTest::newRow("de: AltGr")          << "de" << QByteArrayList{"--tokens-only", "\\|@[]~\xb2\xb3\xb5"} << QByteArray("\\|@[]~\xb2\xb3\xb5");
    QTest::newRow("de: ctrl y and z, enter") << "de" << QByteArrayList{"^z^y{ENTER}"} << QByteArray("\x1a\x19\r");
    QTest::newRow("de: a character de lacks") << "de" << QByteArrayList{"\xe9\xe8"} << QByteArray("\xe9\xe8");
    QTest::newRow("fr: characters")     << "fr" << QByteArrayList{"--tokens-only", letters + "1234567890&\xe9\"'(-\xe8_\xe7\xe0)=,;:!?./\xa7\xf9%*\xb5$\xa3<>\xb2"}
                                        << letters + "1234567890&\xe9\"'(-\xe8_\xe7\xe0)=,;:!?./\xa7\xf9%*\xb5$\xa3<>\xb2";
    QTest::newRow("fr: AltGr")          << "fr" << QByteArrayList{"--tokens-only", "#@\\|[]^`\xa4"} << QByteArray("#@\\|[]^`\xa4");
    QTest::newRow("fr: ctrl a, enter")  << "fr" << QByteArrayList{"^a{ENTER}"} << QByteArray("\x01\r");
    QTest::newRow("fr: a character fr lacks") << "fr" << QByteArrayList{"\xdf\xf1"} << QByteArray("\xdf\xf1");
    // Each argument a key string of its own, sent by the same keyboard.
    QTest::newRow("us: several key strings") << "us" << QByteArrayList{"ab", "{ENTER}", "\xe9"} << QByteArray("ab\r\xe9");
    // clang-format on
}

void TestWayland::arrivesAsTyped() {
    QFETCH(QString, layout);
    QFETCH(QByteArrayList, args);
    QFETCH(QByteArray, expected);

    QVERIFY(seat->Use(layout));
    const QByteArray wanted = QString::fromLatin1(expected).toUtf8();
    const qint64 offset = terminal->Size();
    // Latin-1 key strings reach the program in the locale's encoding, UTF-8.
    const Run run = SendKeys(Latin1Arguments(args));
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(Readable(terminal->ReadFrom(offset, wanted.size())), Readable(wanted));
}

void TestWayland::saysWhichRouteTypes() {
    QVERIFY(seat->Use("de"));
    const qint64 offset = terminal->Size();
    const Run run = SendKeys({"--verbose", "z"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray("tavlik-sendkeys: typing through route wayland: the Wayland "
                                 "compositor's virtual keyboard, with the seat's keymap "
                                 "(German)\n"));
    QCOMPARE(terminal->ReadFrom(offset, 1), QByteArray("z"));
}

void TestWayland::relaysFromTheSerialLine() {
    QVERIFY(seat->Use("us"));
    Relay relay;
    QVERIFY2(relay.Start(*seat), "Start did not open the line");

    QVERIFY2(terminal->Focus(), "foot did not take the focus back");
    // Default key strings, Emu48 mode on: twice each, ALPHA four times.
    // A, I, Enter, space, ALPHA (`), 7.
    const QByteArray expected = "AAII\r\r  ````77";
    const qint64 offset = terminal->Size();
    // Until the click has started the relay, the bytes wait in the line.
    QVERIFY(relay.Send(QByteArray::fromHex("0b17335e3d3e")));
    QCOMPARE(Readable(terminal->ReadFrom(offset, expected.size())), Readable(expected));
}

void TestWayland::typesOnASeatWithoutKeyboard() {
    // The seat's only keyboard goes, as on a kiosk or with the calculator as the only
    // keyboard: each run's virtual keyboard is the first the seat has, and foot asks for key
    // events only once it sees it.
    seat.reset();
    const auto keyboardBack = qScopeGuard([&] {
        seat = std::make_unique<SeatKeyboard>();
        seat->Use("us");
    });
    const QByteArray text = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int run = 1; run <= 8; ++run) {
        const qint64 offset = terminal->Size();
        const Run typed = SendKeys({text});
        QCOMPARE(typed.err, QByteArray());
        QCOMPARE(typed.exitCode, 0);
        QVERIFY2(terminal->ReadFrom(offset, text.size()) == text,
                 qPrintable(QString("run %1 of 8 lost keys").arg(run)));
    }
}

void TestWayland::compositorGoneEndsTyping_data() {
    QTest::addColumn<int>("signo");
    QTest::newRow("sway ends (SIGTERM)") << SIGTERM;
    QTest::newRow("sway is killed (SIGKILL)") << SIGKILL;
}

void TestWayland::compositorGoneEndsTyping() {
    QFETCH(int, signo);
    const PrivateSway sway;
    QVERIFY2(sway.IsRunning(), "the second sway did not start");
    QProcessEnvironment env = SendKeysEnvironment();
    env.insert("WAYLAND_DISPLAY", sway.Display());
    QProcess process;
    process.setProcessEnvironment(env);
    // 10,000 characters: seconds of typing.
    process.start(TAVLIK_SENDKEYS, QStringList(40, QString::fromLatin1(PlainText(250))));
    QVERIFY(process.waitForStarted());
    QThread::msleep(1000);
    QVERIFY2(process.state() == QProcess::Running, "typing ended before the compositor did");
    sway.End(signo);
    QVERIFY2(process.waitForFinished(DeadlineMs), "tavlik-sendkeys did not end");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.readAllStandardError(),
             QByteArray("tavlik-sendkeys: lost the connection to the compositor\n"));
    QCOMPARE(process.exitCode(), 2);
}

void TestWayland::seatKeymapOfAGoneCompositor() {
    // A compositor that has gone has no layout to tell: reading the seat's keymap then is an
    // error, not the configured layout in its place.
    const PrivateSway sway;
    QVERIFY2(sway.IsRunning(), "the second sway did not start");
    const QByteArray session = qgetenv("WAYLAND_DISPLAY");
    const auto sessionBack = qScopeGuard([&] { qputenv("WAYLAND_DISPLAY", session); });
    qputenv("WAYLAND_DISPLAY", sway.Display().toLocal8Bit());
    SeatConnection seat;
    sway.End(SIGKILL);
    QVERIFY(WaitFor([&] { return kill(sway.Pid(), 0) != 0; }));
    QString error;
    try {
        seat.Keymap();
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    QCOMPARE(error, QString("lost the connection to the compositor"));
}

void TestWayland::seatWaitGoesThroughTheWaiter() {
    // On a seat that had no keyboard, typing begins only after a wait for the programs, which
    // the front end's waiter serves: the user may end it, and begin again.
    const PrivateSway sway;
    QVERIFY2(sway.IsRunning(), "the second sway did not start");
    const QByteArray session = qgetenv("WAYLAND_DISPLAY");
    const auto sessionBack = qScopeGuard([&] { qputenv("WAYLAND_DISPLAY", session); });
    qputenv("WAYLAND_DISPLAY", sway.Display().toLocal8Bit());
    WaylandKeyboard keyboard;

    class Cancelling : public Waiter {
    public:
        bool WaitFor(int, short, Clock::time_point) override {
            ++calls;
            throw TypingCancelled();
        }
        void Tell(const std::string&) override {}
        int calls = 0;
    } cancelling;
    QVERIFY_THROWS_EXCEPTION(TypingCancelled, keyboard.BeginTyping(cancelling));
    QVERIFY(cancelling.calls > 0);

    class Polling : public Waiter {
    public:
        bool WaitFor(int fd, short events, Clock::time_point deadline) override {
            ++calls;
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (fd < 0) {
                QThread::msleep(std::max<long long>(ms.count(), 0));
                return false;
            }
            pollfd p{fd, events, 0};
            return poll(&p, 1, std::max<int>(static_cast<int>(ms.count()), 0)) > 0;
        }
        void Tell(const std::string&) override {}
        int calls = 0;
    } polling;
    keyboard.BeginTyping(polling);
    QVERIFY(polling.calls > 0);
    keyboard.EndTyping();
}

void TestWayland::burstArrivesWhole_data() {
    QTest::addColumn<int>("program");
    QTest::addColumn<bool>("relay");
    // The compositor drops a program that does not read its key events as fast as they come.
    // clang-format off
    QTest::newRow("foot: 10,000 characters in one run")   << int(CatWindow::Foot) << false;
    QTest::newRow("sakura: 10,000 characters in one run") << int(CatWindow::Sakura) << false;
    QTest::newRow("foot: relay, a 255-character key pressed 10 times")   << int(CatWindow::Foot) << true;
    QTest::newRow("sakura: relay, a 255-character key pressed 10 times") << int(CatWindow::Sakura) << true;
    // clang-format on
}

void TestWayland::burstArrivesWhole() {
    QFETCH(int, program);
    QFETCH(bool, relay);
    QVERIFY(seat->Use("us"));
    std::unique_ptr<CatWindow> own;
    CatWindow* window = terminal.get();
    const auto focusBack = qScopeGuard([&] {
        own.reset();
        terminal->Focus();
    });
    if (program != CatWindow::Foot) {
        own = std::make_unique<CatWindow>(static_cast<CatWindow::Program>(program));
        QVERIFY2(own->Start(), "the terminal did not start or take the focus");
        window = own.get();
    }
    const QByteArray key = PlainText(255);
    QByteArray expected;
    std::unique_ptr<Relay> tavlik;
    qint64 offset = 0;
    if (relay) {
        tavlik = std::make_unique<Relay>("[Keys]\nB11 = " + key + "\nEmu48 = on\n");
        QVERIFY2(tavlik->Start(*seat), "Start did not open the line");
        QVERIFY2(window->Focus(), "the terminal did not take the focus back");
        offset = window->Size();
        // Emu48 mode types each key string twice.
        QVERIFY(tavlik->Send(QByteArray(10, '\x0b')));
        expected = key.repeated(20);
    } else {
        offset = window->Size();
        expected = PlainText(10000);
        QStringList args;
        for (int i = 0; i < expected.size(); i += 250)
            args << QString::fromLatin1(expected.mid(i, 250));
        const Run run = SendKeys(args);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);
    }
    const QByteArray arrived = window->ReadFrom(offset, expected.size());
    QVERIFY2(window->IsRunning(), "the compositor dropped the terminal");
    QCOMPARE(arrived.size(), expected.size());
    QVERIFY2(arrived == expected, "the characters arrived changed");
}

void TestWayland::relayKeepsItsKeymap_data() {
    QTest::addColumn<QStringList>("command"); // to swaymsg, while the relay runs
    QTest::newRow("sway reloads its configuration") << QStringList{"reload"};
    QTest::newRow("the keyboards' layout becomes de")
        << QStringList{"input", "type:keyboard", "xkb_layout", "de"};
}

void TestWayland::relayKeepsItsKeymap() {
    // sway puts the configured keymap on every keyboard, Tavlik's too: its keys of its own for
    // characters the layout lacks would go, and on de y and z, - and # would swap.
    QFETCH(QStringList, command);
    QVERIFY(seat->Use("us"));
    const auto restore = qScopeGuard([&] {
        SwayMsg({"input", "type:keyboard", "xkb_layout", "us"});
        seat->Use("us");
        terminal->Focus();
    });
    const QByteArray key = "\xe9\xf1 yzq-#/;";
    const QByteArray wanted = QString::fromLatin1(key).toUtf8();
    Relay relay("[Keys]\nB11 = " + wanted + "\nEmu48 = off\n");
    QVERIFY2(relay.Start(*seat), "Start did not open the line");
    QVERIFY2(terminal->Focus(), "foot did not take the focus back");
    for (const bool changed : {false, true}) {
        if (changed) {
            QVERIFY2(!SwayMsg(command).isEmpty(), "swaymsg failed");
            QVERIFY2(terminal->Focus(), "foot lost the focus");
        }
        for (int press = 0; press < 2; ++press) {
            const qint64 offset = terminal->Size();
            QVERIFY(relay.Send("\x0b"));
            QCOMPARE(Readable(terminal->ReadFrom(offset, wanted.size())), Readable(wanted));
        }
    }
}

QTEST_GUILESS_MAIN(TestWayland)
#include "tst_wayland.moc"

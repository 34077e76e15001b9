// End to end under a headless sway (tests/sway-run.sh): tavlik-sendkeys, and the real tavlik
// relaying from a pseudo-terminal, type through the compositor's virtual keyboard into foot
// running cat into a file. A virtual keyboard of the test's own stands in for the user's
// physical keyboard: its layout is the seat's keymap that Tavlik must follow.

#include "CatTerminal.h"
#include "PseudoTerminal.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstring>
#include <memory>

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

// foot running cat into a file, its terminal raw: every byte its keys produce lands there.
class CatFoot {
public:
    bool Start() {
        output_ = dir_.filePath("typed");
        const QString ready = dir_.filePath("ready");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", "C.UTF-8");
        foot_.setProcessEnvironment(env);
        foot_.start("foot",
                    {"--app-id", "tavlik-cat", "sh", "-c",
                     "stty raw -echo && : > \"$1\" && exec cat > \"$2\"", "sh", ready, output_});
        if (!foot_.waitForStarted())
            return false;
        return WaitFor([&] { return QFile::exists(ready); }) && Focus();
    }
    bool Focus() {
        SwayMsg({"[app_id=\"tavlik-cat\"] focus"});
        return !WaitForWindow("tavlik-cat", true).isEmpty();
    }
    ~CatFoot() {
        foot_.kill();
        foot_.waitForFinished();
    }

    qint64 Size() const { return QFileInfo(output_).size(); }
    // Waits until at least size bytes arrived after offset, or the deadline passed.
    QByteArray ReadFrom(qint64 offset, qint64 size) const {
        return ReadFileFrom(output_, offset, size);
    }

private:
    QTemporaryDir dir_;
    QProcess foot_;
    QString output_;
};

struct Run {
    int exitCode = -1;
    QByteArray err;
};

Run SendKeys(const QStringList& args) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C.UTF-8");
    process.setProcessEnvironment(env);
    process.start(TAVLIK_SENDKEYS, args);
    Run run;
    if (process.waitForFinished(DeadlineMs) && process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
        run.err = process.readAllStandardError();
    }
    return run;
}

} // namespace

class TestWayland : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        seat = std::make_unique<SeatKeyboard>();
        QVERIFY2(seat->IsOpen(), "no virtual keyboard on the compositor");
        QVERIFY(seat->Use("us"));
        terminal = std::make_unique<CatFoot>();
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

private:
    std::unique_ptr<SeatKeyboard> seat;
    std::unique_ptr<CatFoot> terminal;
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
    PseudoTerminal line;
    QVERIFY(line.IsOpen());
    QProcess tavlik;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "wayland");
    env.insert("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
    tavlik.setProcessEnvironment(env);
    tavlik.setProcessChannelMode(QProcess::ForwardedChannels);
    tavlik.start(TAVLIK, {"--com1", line.Path()});
    QVERIFY(tavlik.waitForStarted());

    // Press Start as a user would: the headless seat has no pointer, but the button has the
    // keyboard focus when the window comes up, and Space presses it.
    QVERIFY(!WaitForWindow("tavlik", true).isEmpty());
    // sway may call the window focused before Qt has taken the focus in it, and a Space then
    // goes nowhere: tap until Start has opened the line, which sets its speed.
    const QDeadlineTimer deadline(DeadlineMs);
    while (line.BitRate() != 9600 && !deadline.hasExpired()) {
        QVERIFY(seat->Tap(SpaceKey));
        const QDeadlineTimer tap(500);
        while (line.BitRate() != 9600 && !tap.hasExpired())
            QThread::msleep(20);
    }
    QVERIFY2(line.BitRate() == 9600, "Start did not open the line");

    QVERIFY2(terminal->Focus(), "foot did not take the focus back");
    // Default key strings, Emu48 mode on: twice each, ALPHA four times.
    // A, I, Enter, space, ALPHA (`), 7.
    const QByteArray expected = "AAII\r\r  ````77";
    const qint64 offset = terminal->Size();
    // Until the click has started the relay, the bytes wait in the line.
    QVERIFY(line.Write(QByteArray::fromHex("0b17335e3d3e")));
    QCOMPARE(Readable(terminal->ReadFrom(offset, expected.size())), Readable(expected));

    tavlik.terminate();
    QVERIFY(tavlik.waitForFinished(DeadlineMs));
}

QTEST_GUILESS_MAIN(TestWayland)
#include "tst_wayland.moc"

// The uinput route, in a virtual machine with a kernel of its own (tests/qemu-run.sh):
// tavlik-sendkeys and the relay type through a keyboard of the kernel's, and the test reads
// the key events back from its /dev/input/eventN as a session would, decoding them with the
// same layouts.

#include "AboutBox.h"
#include "CatTerminal.h"
#include "CommunicationsDialog.h"
#include "DeviceReader.h"
#include "EnvironmentChanges.h"
#include "ErrorBox.h"
#include "KeyStringSender.h"
#include "KeysDialog.h"
#include "MainWindow.h"
#include "PcKeys.h"
#include "Platform.h"
#include "PseudoTerminal.h"
#include "Synthesis.h"
#include "UinputDevice.h"
#include "UinputKeyboard.h"

#include <QMessageBox>
#include <QProcess>
#include <QtTest>

#include <cctype>
#include <optional>

Q_DECLARE_METATYPE(ReaderPace)
Q_DECLARE_METATYPE(std::optional<ReaderPace>)

namespace {

constexpr int DeadlineMs = 30000;

struct Run {
    int exitCode = -1;
    QByteArray err;
    std::vector<KeyRecord> keys;
    bool appeared = false;
    bool gone = false;
};

// Runs tavlik-sendkeys, with no display, while reading the device it makes at the session's
// pace. env: VAR=value to set, VAR alone to remove. asNobody: as an ordinary user rather than
// root. otherReader: another program reads the device too, at its own pace. deviceName: the
// device the reader waits for; any other it opens only to read its name.
Run SendKeys(const QStringList& args, const QStringList& env = {}, bool asNobody = false,
             ReaderPace pace = {}, std::optional<ReaderPace> otherReader = {},
             const std::string& deviceName = UinputDevice::Name) {
    DeviceReader reader(deviceName, pace);
    std::optional<DeviceReader> other;
    if (otherReader)
        other.emplace(*otherReader);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", "C.UTF-8");
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "TAVLIK_ROUTE", "TAVLIK_LAYOUT"})
        environment.remove(name);
    ApplyChanges(environment, env);
    process.setProcessEnvironment(environment);
    if (asNobody)
        process.start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                                             TAVLIK_SENDKEYS} +
                                     args);
    else
        process.start(TAVLIK_SENDKEYS, args);
    Run run;
    if (!process.waitForFinished(DeadlineMs) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.err = process.readAllStandardError();
    run.appeared = reader.Appeared();
    run.gone = run.appeared && reader.WaitUntilGone();
    run.keys = reader.Keys();
    return run;
}

// The longest key string, 255 characters, nearly half of them with Shift.
QByteArray LongText() {
    QByteArray text;
    while (text.size() < 255)
        text += "The quick brown fox jumps over the lazy dog; 0123456789 (a+b)*c=d-e/f! ";
    text.truncate(255);
    return text;
}

QString Utf8(const QByteArray& latin1) {
    return Readable(QString::fromLatin1(latin1).toUtf8());
}

// "+Ctrl +C -C -Ctrl": the keys by the names of the US keyboard's keys.
QString Describe(const std::vector<KeyRecord>& keys) {
    QStringList names;
    for (const KeyRecord& key : keys) {
        QString name = QString::number(key.code);
        switch (key.code) {
        case 29:
            name = "Ctrl";
            break;
        case 56:
            name = "Alt";
            break;
        case 42:
            name = "Shift";
            break;
        case 100:
            name = "AltGr";
            break;
        default:
            if (const auto pc = PcKeyByEvdev(key.code); pc && std::isalnum(pc->vk))
                name = QChar(pc->vk);
        }
        names << (key.pressed ? "+" : "-") + name;
    }
    return names.join(' ');
}

// The key events --dry-run prints for a key string on a layout, as evdev keys.
std::vector<KeyRecord> DryRun(const QString& layout, const QByteArray& keyString) {
    QProcess process;
    process.start(TAVLIK_SENDKEYS,
                  {"--dry-run", "--layout", layout, "--", QString::fromLatin1(keyString)});
    std::vector<KeyRecord> keys;
    if (!process.waitForFinished(DeadlineMs))
        return keys;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' '); // down vk=0x11 scan=0x1d flags=0
        if (fields.size() < 2)
            continue;
        const auto vk = static_cast<std::uint8_t>(fields[1].mid(3).toUInt(nullptr, 16));
        if (const auto pc = PcKeyByVk(vk))
            keys.push_back({pc->evdev, fields[0] == "down"});
    }
    return keys;
}

// Answers every error box and remembers what it said.
class ErrorBoxes : public QObject {
public:
    ErrorBoxes() {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
                    texts << box->text();
                    box->button(QMessageBox::Ok)->click();
                }
        });
        timer_.start();
    }
    QStringList texts;

private:
    QTimer timer_;
};

XkbLayout Layout(const std::string& name) {
    return XkbLayout::FromNames({"", "", name, "", ""});
}

// A uinput keyboard that tells how its BeginTyping ended.
class WatchedKeyboard : public UinputKeyboard {
public:
    using UinputKeyboard::UinputKeyboard;
    void BeginTyping(Waiter& waiter) override {
        try {
            UinputKeyboard::BeginTyping(waiter);
            began = true;
        } catch (const TypingCancelled&) {
            cancelled = true;
            throw;
        }
    }
    bool began = false;
    bool cancelled = false;
};

// Whether the kernel has an input device of this name, found without opening it: a reader
// would count as the session.
bool InputDeviceExists(const std::string& name = UinputDevice::Name) {
    QDir devices("/sys/class/input");
    for (const QString& entry : devices.entryList({"input*"}, QDir::Dirs)) {
        QFile file(devices.filePath(entry + "/name"));
        if (file.open(QIODevice::ReadOnly) && file.readAll().trimmed() == name.c_str())
            return true;
    }
    return false;
}

// The program's windows relaying from a pseudo-terminal on Com1, typing through a uinput
// keyboard for the layout.
struct Relay {
    PseudoTerminal line;
    MainWindow window;
    CommunicationsDialog communications;
    KeysDialog keys;
    AboutBox about;
    WatchedKeyboard keyboard;

    explicit Relay(const std::string& layout) : keyboard(Layout(layout)) {
        window.Serial.SetDevice(0, line.Path());
        SetKeyboard(&keyboard);
    }
    ~Relay() { SetKeyboard(nullptr); }
};

} // namespace

class TestUinput : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QGuiApplication::setQuitOnLastWindowClosed(false); }

    void typesText_data();
    void typesText();
    void eventOrderIsTheDryRuns_data();
    void eventOrderIsTheDryRuns();
    void choosesRouteAndLayout_data();
    void choosesRouteAndLayout();
    void slowSessionGetsEveryKey_data();
    void slowSessionGetsEveryKey();
    void sessionThatStopsReadingIsAnError_data();
    void sessionThatStopsReadingIsAnError();
    void typesWhenNoProgramReads();
    void heldKeysAreReleasedWhenTheKeyboardGoes();
    void keyThatTypesSomethingElseIsRefused();
    void relayHasTheDeviceWhileRunning();
    void relayStopsAtACharacterTheLayoutLacks();
    void stopIsServedWhileTheSessionIsAwaited();
};

void TestUinput::typesText_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QByteArrayList>("args"); // key strings, Latin-1
    QTest::addColumn<QByteArray>("typed");    // Latin-1
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("err");

    const QByteArray ascii = "yzaqwmYZAQWM0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`|~";
    const QByteArray long255 = LongText();
    const QByteArray de =
        "yzaqwmYZAQWM0123456789!\"\xa7$%&/()=?\xdf+*#'<>,;.:-_\xb0\xe4\xf6\xfc\xc4\xd6\xdc";
    const QByteArray fr =
        "yzaqwmYZAQWM1234567890&\xe9\"'(-\xe8_\xe7\xe0)=,;:!?./\xa7\xf9%*\xb5$\xa3<>\xb2";
    const auto lacks = [](const char* layout, const char* character) {
        return QByteArray("tavlik-sendkeys: the keyboard layout ") + layout +
               " has no key for the character " + character + "\n";
    };
    // clang-format off
    QTest::newRow("us: printable ASCII")   << "us" << QByteArrayList{"--tokens-only", ascii} << ascii << 0 << QByteArray();
    QTest::newRow("us: ctrl, shift, named keys") << "us" << QByteArrayList{"^c~x{TAB}a{ENTER}"} << QByteArray("\x03X\ta\r") << 0 << QByteArray();
    QTest::newRow("us: 255 characters")    << "us" << QByteArrayList{long255} << long255 << 0 << QByteArray();
    QTest::newRow("us: several key strings") << "us" << QByteArrayList{"ab", "{ENTER}", "c"} << QByteArray("ab\rc") << 0 << QByteArray();
    QTest::newRow("de: characters")        << "de" << QByteArrayList{"--tokens-only", de} << de << 0 << QByteArray();
    QTest::newRow("de: AltGr")             << "de" << QByteArrayList{"--tokens-only", "\\|@[]~\xb2\xb3\xb5"} << QByteArray("\\|@[]~\xb2\xb3\xb5") << 0 << QByteArray();
    QTest::newRow("de: ctrl z and y")      << "de" << QByteArrayList{"^z^y{ENTER}"} << QByteArray("\x1a\x19\r") << 0 << QByteArray();
    QTest::newRow("fr: characters")        << "fr" << QByteArrayList{"--tokens-only", fr} << fr << 0 << QByteArray();
    QTest::newRow("fr: AltGr")             << "fr" << QByteArrayList{"--tokens-only", "#@\\|[]^`\xa4"} << QByteArray("#@\\|[]^`\xa4") << 0 << QByteArray();
    QTest::newRow("fr: ctrl a")            << "fr" << QByteArrayList{"^a{ENTER}"} << QByteArray("\x01\r") << 0 << QByteArray();
    // A character the layout lacks ends the run like a key-string mistake; what came before
    // stays typed, nothing takes its place.
    QTest::newRow("us lacks e-acute")      << "us" << QByteArrayList{"a\xe9" "b"} << QByteArray("a") << 1 << lacks("English (US)", "U+00E9");
    QTest::newRow("de lacks e-acute")      << "de" << QByteArrayList{"x", "y\xe9"} << QByteArray("xy") << 1 << lacks("German", "U+00E9");
    QTest::newRow("fr lacks n-tilde, with shift latched") << "fr" << QByteArrayList{"ab", "~\xf1", "c"} << QByteArray("ab") << 1 << lacks("French", "U+00F1");
    // clang-format on
}

void TestUinput::typesText() {
    QFETCH(QString, layout);
    QFETCH(QByteArrayList, args);
    QFETCH(QByteArray, typed);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, err);

    const Run run =
        SendKeys(QStringList{"--route", "uinput", "--layout", layout} + Latin1Arguments(args));
    QCOMPARE(run.err, err);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.gone, "the device did not come and go");
    QCOMPARE(Readable(QByteArray::fromStdString(TypedText(run.keys, layout.toStdString()))),
             Utf8(typed));
    QVERIFY(KeysLeftDown(run.keys).empty());
}

void TestUinput::eventOrderIsTheDryRuns_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QByteArray>("keyString");
    QTest::addColumn<QString>("keys"); // as read back

    // Applications do not read Ctrl+Alt as AltGr: around a key with an AltGr character the
    // two are let go, AltGr pressed instead, and both pressed again after.
    const QString detour = "+Ctrl +Alt -Ctrl -Alt +AltGr %1 -AltGr +Ctrl +Alt -Ctrl -Alt";
    // clang-format off
    QTest::newRow("us: ctrl c")         << "us" << QByteArray("^c") << "+Ctrl +C -C -Ctrl";
    QTest::newRow("de: ctrl z")         << "de" << QByteArray("^z") << "+Ctrl +Y -Y -Ctrl";
    QTest::newRow("fr: ctrl a")         << "fr" << QByteArray("^a") << "+Ctrl +Q -Q -Ctrl";
    QTest::newRow("de: AltGr \\")       << "de" << QByteArray("\\") << detour.arg("+12 -12");
    QTest::newRow("fr: AltGr #")        << "fr" << QByteArray("#") << detour.arg("+3 -3");
    // clang-format on
}

void TestUinput::eventOrderIsTheDryRuns() {
    QFETCH(QString, layout);
    QFETCH(QByteArray, keyString);
    QFETCH(QString, keys);

    const Run run =
        SendKeys({"--route", "uinput", "--layout", layout, "--", QString::fromLatin1(keyString)});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(Describe(run.keys), keys);
    // The same as --dry-run on that layout, but for the AltGr detour.
    QString direct = Describe(run.keys);
    direct.remove("-Ctrl -Alt +AltGr ").remove("-AltGr +Ctrl +Alt ");
    QCOMPARE(direct, Describe(DryRun(layout, keyString)));
}

void TestUinput::choosesRouteAndLayout_data() {
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("layout"); // to decode what arrives
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("err");

    const QByteArray route = "tavlik-sendkeys: typing through route uinput: a keyboard of the "
                             "kernel's (uinput), for ";
    // clang-format off
    QTest::newRow("no display: uinput on the configured layout")
        << QStringList{"XKB_DEFAULT_LAYOUT=de"} << false << QStringList{"--verbose", "zy"} << "de"
        << QByteArray("zy") << 0 << route + "the configured layout (German)\n";
    QTest::newRow("the layout from the environment")
        << QStringList{"TAVLIK_LAYOUT=fr"} << false << QStringList{"--route", "uinput", "--verbose", "qa"} << "fr"
        << QByteArray("qa") << 0 << route + "the layout fr (French)\n";
    QTest::newRow("--layout before the environment")
        << QStringList{"TAVLIK_LAYOUT=fr"} << false << QStringList{"--layout", "de", "zy"} << "de"
        << QByteArray("zy") << 0 << QByteArray();
    QTest::newRow("a variant")
        << QStringList{} << false << QStringList{"--layout", "de(nodeadkeys)", "--tokens-only", "^"}
        << "de(nodeadkeys)" << QByteArray("^") << 0 << QByteArray();
    QTest::newRow("no such layout")
        << QStringList{} << false << QStringList{"--layout", "xx", "a"} << "us"
        << QByteArray() << 2 << QByteArray("tavlik-sendkeys: cannot type: uinput: keyboard layout 'xx' does not compile\n");
    QTest::newRow("no access, asked for")
        << QStringList{} << true << QStringList{"--route", "uinput", "a"} << "us"
        << QByteArray() << 2
        << QByteArray("tavlik-sendkeys: cannot type: uinput: no permission to use /dev/uinput: install "
                      "Tavlik's package, whose udev rule lets the user at the seat use it, or if it "
                      "is installed, log out and in again\n");
    QTest::newRow("no access, not offered")
        << QStringList{} << true << QStringList{"a"} << "us"
        << QByteArray() << 2 << QByteArray("tavlik-sendkeys: cannot type: no display (neither WAYLAND_DISPLAY nor DISPLAY is set)\n");
    // clang-format on
}

void TestUinput::choosesRouteAndLayout() {
    QFETCH(QStringList, env);
    QFETCH(bool, asNobody);
    QFETCH(QStringList, args);
    QFETCH(QString, layout);
    QFETCH(QByteArray, typed);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, err);

    const Run run = SendKeys(args, env, asNobody);
    QCOMPARE(run.err, err);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.appeared, exitCode == 0);
    QCOMPARE(Readable(QByteArray::fromStdString(TypedText(run.keys, layout.toStdString()))),
             Utf8(typed));
}

void TestUinput::slowSessionGetsEveryKey_data() {
    QTest::addColumn<ReaderPace>("pace");
    QTest::addColumn<std::optional<ReaderPace>>("otherReader");

    using namespace std::chrono_literals;
    const ReaderPace session;
    const ReaderPace starved{40, 1500ms};
    // A session starved for a while gets every key, late. Another program that has the device
    // open and falls behind (its own queue overflows) neither holds typing up nor fails it.
    // clang-format off
    QTest::newRow("starved of the processor for 1.5 s") << starved << std::optional<ReaderPace>();
    QTest::newRow("another program reads, and is starved") << session << std::optional(starved);
    // clang-format on
}

void TestUinput::slowSessionGetsEveryKey() {
    QFETCH(ReaderPace, pace);
    QFETCH(std::optional<ReaderPace>, otherReader);

    const Run run =
        SendKeys({"--route", "uinput", "--layout", "us", LongText()}, {}, false, pace, otherReader);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.gone, "the device did not come and go");
    QCOMPARE(Readable(QByteArray::fromStdString(TypedText(run.keys, "us"))), Utf8(LongText()));
    QVERIFY(KeysLeftDown(run.keys).empty());
}

void TestUinput::sessionThatStopsReadingIsAnError_data() {
    QTest::addColumn<ReaderPace>("pace");
    QTest::addColumn<QByteArray>("err");

    // The session reads the first keys and then nothing more while the device lasts, or lets
    // the device go.
    using namespace std::chrono_literals;
    // clang-format off
    QTest::newRow("stops reading") << ReaderPace{40, 8s}
        << QByteArray("tavlik-sendkeys: the session has stopped reading the uinput keyboard "
                      "(nothing read for 5 seconds): the last keys were not typed\n");
    QTest::newRow("closes the device") << ReaderPace{40, 0ms, true}
        << QByteArray("tavlik-sendkeys: the session closed the uinput keyboard before it had "
                      "read all keys: the last ones were not typed\n");
    // clang-format on
}

void TestUinput::sessionThatStopsReadingIsAnError() {
    QFETCH(ReaderPace, pace);
    QFETCH(QByteArray, err);

    const Run run = SendKeys({"--route", "uinput", "--layout", "us", LongText()}, {}, false, pace);
    QCOMPARE(run.err, err);
    QCOMPARE(run.exitCode, 2);
    // What did arrive is the start of the text, nothing left out.
    const QByteArray typed = QByteArray::fromStdString(TypedText(run.keys, "us"));
    QVERIFY2(LongText().startsWith(typed), typed.constData());
    QVERIFY(!typed.isEmpty());
}

void TestUinput::typesWhenNoProgramReads() {
    // On a text console the kernel takes the keys and no program reads the device. One that
    // only glances at it (opens it to read its name and closes it) is no session to wait for.
    const Run run = SendKeys({"--route", "uinput", "--layout", "us", "abc"}, {}, false, {}, {},
                             "another keyboard");
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!run.appeared);
}

void TestUinput::heldKeysAreReleasedWhenTheKeyboardGoes() {
    DeviceReader reader;
    {
        UinputKeyboard keyboard(Layout("us"));
        BlockingWaiter waiter;
        keyboard.BeginTyping(waiter);
        keyboard.Inject(VK_SHIFT, 0x2a, 0);
        keyboard.Inject('A', 0x1e, 0);
        keyboard.Flush();
        // Quit and the end signals destroy the keyboard while keys may be down.
    }
    QVERIFY(reader.WaitUntilGone());
    QCOMPARE(Describe(reader.Keys()), "+Shift +A -A -Shift");
}

void TestUinput::keyThatTypesSomethingElseIsRefused() {
    // æ sits on A's level 2 that only Caps Lock selects: the layout query answers A without
    // Shift, which would type a.
    const XkbLayout lockOnly = XkbLayout::FromText(R"keymap(xkb_keymap {
        xkb_keycodes { include "evdev" };
        xkb_types { include "complete"
            type "LOCK_ONLY" { modifiers = Lock; map[Lock] = Level2;
                               level_name[Level1] = "Base"; level_name[Level2] = "Caps"; };
        };
        xkb_compat { include "complete" };
        xkb_symbols { include "pc+us+inet(evdev)"
            key <AC01> { type = "LOCK_ONLY", [ a, ae ] };
        };
    };)keymap");
    QCOMPARE(lockOnly.VirtualKeyOf(0xE6), std::uint16_t{'A'});
    DeviceReader reader;
    UinputKeyboard keyboard(XkbLayout::FromText(lockOnly.Text()));
    SetKeyboard(&keyboard);
    BlockingWaiter waiter;
    keyboard.BeginTyping(waiter);
    KeyStringSender sender;
    QString error;
    try {
        sender.SendKeys(KeyString(std::string("b\xe6")));
    } catch (const KeyStringError& e) {
        error = e.what();
    }
    keyboard.EndTyping();
    SetKeyboard(nullptr);
    QCOMPARE(error, "cannot type the character U+00E6 on the keyboard layout English (US): its "
                    "key types something else there");
    QVERIFY(reader.WaitUntilGone());
    QCOMPARE(Describe(reader.Keys()), "+B -B");
}

void TestUinput::relayHasTheDeviceWhileRunning() {
    Relay relay("de");
    QVERIFY(relay.line.IsOpen());
    MainWindow& window = relay.window;
    KeysDialog& keys = relay.keys;
    PseudoTerminal& line = relay.line;
    keys.E48->setChecked(false);
    keys.B12->setText("z");

    DeviceReader reader;
    // Keys 11, 23 and 51 type their default key strings (A, I, Enter), key 12 a z, which the
    // German layout has where the US one has Y.
    const QByteArray expected = "AI\rz";
    QTimer::singleShot(0, this, [&] { line.Write("\x0b\x17\x33\x0c"); });
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    connect(&poll, &QTimer::timeout, this, [&] {
        if (TypedText(reader.Keys(), "de").size() >= static_cast<std::size_t>(expected.size()) ||
            clock.hasExpired(DeadlineMs))
            window.Stop->click();
    });
    poll.start(5);
    window.Start->click(); // returns when the relay has ended
    QVERIFY(reader.Appeared());
    QVERIFY2(reader.WaitUntilGone(), "Stop did not remove the device");
    QCOMPARE(Readable(QByteArray::fromStdString(TypedText(reader.Keys(), "de"))),
             Readable(expected));
    QVERIFY(KeysLeftDown(reader.Keys()).empty());
}

void TestUinput::relayStopsAtACharacterTheLayoutLacks() {
    Relay relay("us");
    QVERIFY(relay.line.IsOpen());
    MainWindow& window = relay.window;
    KeysDialog& keys = relay.keys;
    PseudoTerminal& line = relay.line;
    keys.B11->setText(QString::fromLatin1("x\xe9y"));

    DeviceReader reader;
    ErrorBoxes boxes;
    QTimer::singleShot(0, this, [&] { line.Write("\x0b"); });
    window.Start->click(); // the error ends the relay
    QVERIFY(Stopped);
    QCOMPARE(boxes.texts, QStringList{"the keyboard layout English (US) has no key for the "
                                      "character U+00E9."});
    QVERIFY2(reader.WaitUntilGone(), "the device stayed after the error");
    QCOMPARE(Readable(QByteArray::fromStdString(TypedText(reader.Keys(), "us"))), "x");
}

void TestUinput::stopIsServedWhileTheSessionIsAwaited() {
    // No session here reads new keyboards: Start waits for one, and the windows are served
    // meanwhile.
    Relay relay("us");
    QVERIFY(relay.line.IsOpen());
    MainWindow& window = relay.window;
    ErrorBoxes boxes;
    bool stoppedWhileThere = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        if (!stoppedWhileThere && InputDeviceExists()) {
            stoppedWhileThere = true;
            window.Stop->click();
        }
    });
    poll.start(5);
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, window.Stop, &QPushButton::click);
    deadline.start(DeadlineMs);
    window.Start->click(); // returns once Stop has ended the wait
    QVERIFY(stoppedWhileThere);
    // The wait ended with Stop, and took the device with it; typing never began.
    QVERIFY(relay.keyboard.cancelled);
    QVERIFY(!relay.keyboard.began);
    QVERIFY(!InputDeviceExists());
    QVERIFY(boxes.texts.isEmpty());
    QVERIFY(Stopped);
    QVERIFY(!window.Serial.IsOpen());
    QCOMPARE(window.Shape1->brushColor(), QColor(255, 0, 0));
}

QTEST_MAIN(TestUinput)
#include "tst_uinput.moc"

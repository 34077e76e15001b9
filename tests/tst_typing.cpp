// End to end: key strings typed through the X11 keyboard into an xterm running cat into a file,
// by this program and by tavlik-sendkeys beside it.

#include "CatTerminal.h"
#include "KeyString.h"
#include "KeyStringSender.h"
#include "RefusingXProxy.h"
#include "Synthesis.h"
#include "X11Keyboard.h"

#include <QProcess>
#include <QtTest>

#include <X11/Xlib.h>

#include <memory>
#include <vector>

namespace {

void SetLayout(const QString& layout) {
    QCOMPARE(QProcess::execute("setxkbmap", {layout}), 0);
}

// The server's core keyboard mapping, every keycode's keysyms.
std::vector<KeySym> KeyboardMapping() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return {};
    int min = 0, max = 0, perKey = 0;
    XDisplayKeycodes(display, &min, &max);
    KeySym* map = XGetKeyboardMapping(display, min, max - min + 1, &perKey);
    std::vector<KeySym> copy(map, map + (max - min + 1) * perKey);
    XFree(map);
    XCloseDisplay(display);
    return copy;
}

// The characters of Latin-1 from first to last.
QByteArray Characters(int first, int last) {
    QByteArray characters;
    for (int c = first; c <= last; ++c)
        characters += static_cast<char>(c);
    return characters;
}

struct Run {
    int exitCode = -1;
    QByteArray err;
};

// tavlik-sendkeys typing Latin-1 key strings on a display (empty: the test's).
class SendKeys {
public:
    SendKeys(const QByteArrayList& keyStrings, const QString& display = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", "C.UTF-8");
        if (!display.isEmpty())
            env.insert("DISPLAY", display);
        process_.setProcessEnvironment(env);
        process_.start(TAVLIK_SENDKEYS,
                       QStringList{"--tokens-only", "--"} + Latin1Arguments(keyStrings));
    }
    Run Wait() {
        Run run;
        if (process_.waitForFinished(60000) && process_.exitStatus() == QProcess::NormalExit) {
            run.exitCode = process_.exitCode();
            run.err = process_.readAllStandardError();
        }
        return run;
    }

private:
    QProcess process_;
};

} // namespace

class TestTyping : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        keyboard = std::make_unique<X11Keyboard>();
        SetKeyboard(keyboard.get());
        terminal = std::make_unique<CatTerminal>();
        QVERIFY2(terminal->Start(), "xterm did not start or take the focus");
    }
    void cleanupTestCase() {
        // While we are still connected: once the last client leaves, the server resets.
        SetLayout("us");
        terminal.reset();
        SetKeyboard(nullptr);
        keyboard.reset();
    }
    void cleanup() { KeyStringSender::SetTokensOnly(false); }

    void arrivesAsTyped_data();
    void arrivesAsTyped();
    void lentKeycodesComeBack();
    void everyCharacterTheLayoutLacks();
    void twoProgramsAtOnce();
    void refusedMappingChangeIsReported();

private:
    std::unique_ptr<X11Keyboard> keyboard;
    std::unique_ptr<CatTerminal> terminal;
    QString layout = "us";
};

void TestTyping::arrivesAsTyped_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("tokensOnly");
    QTest::addColumn<QByteArray>("keys");     // Latin-1
    QTest::addColumn<QByteArray>("expected"); // Latin-1; the terminal writes it as UTF-8

    // Letters that move between QWERTY, QWERTZ and AZERTY, digits, punctuation.
    const QByteArray letters = "yzaqwmYZAQWM";
    // clang-format off
    QTest::newRow("us: hello")           << "us" << false << QByteArray("Hello World{ENTER}")
                                         << QByteArray("Hello World\r");
    QTest::newRow("us: ctrl")            << "us" << false << QByteArray("^c^D~x") << QByteArray("\x03\x04X");
    QTest::newRow("us: named keys")      << "us" << false << QByteArray("a{TAB}b{ESC}") << QByteArray("a\tb\x1b");
    QTest::newRow("us: printable ASCII") << "us" << true
                                         << letters + "0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`|~"
                                         << letters + "0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`|~";
    QTest::newRow("de: characters")      << "de" << true
                                         << letters + "0123456789!\"\xa7$%&/()=?\xdf+*#'<>,;.:-_\xb0\xe4\xf6\xfc\xc4\xd6\xdc"
                                         << letters + "0123456789!\"\xa7$%&/()=?\xdf+*#'<>,;.:-_\xb0\xe4\xf6\xfc\xc4\xd6\xdc";
    QTest::newRow("de: AltGr")           << "de" << true << QByteArray("\\|@[]~\xb2\xb3\xb5")
                                         << QByteArray("\\|@[]~\xb2\xb3\xb5");
    QTest::newRow("de: Shift+AltGr")     << "de" << true << QByteArray("\xa1") << QByteArray("\xa1");
    QTest::newRow("de: ctrl y and z")    << "de" << false << QByteArray("^z^y\x1a") << QByteArray("\x1a\x19\x1a");
    QTest::newRow("fr: characters")      << "fr" << true
                                         << letters + "1234567890&\xe9\"'(-\xe8_\xe7\xe0)=,;:!?./\xa7\xf9%*\xb5$\xa3<>\xb2"
                                         << letters + "1234567890&\xe9\"'(-\xe8_\xe7\xe0)=,;:!?./\xa7\xf9%*\xb5$\xa3<>\xb2";
    QTest::newRow("fr: AltGr")           << "fr" << true << QByteArray("#@\\|[]^`\xa4")
                                         << QByteArray("#@\\|[]^`\xa4");
    QTest::newRow("fr: ctrl a")          << "fr" << false << QByteArray("^a{ENTER}") << QByteArray("\x01\r");
    QTest::newRow("back to us")          << "us" << false << QByteArray("zy") << QByteArray("zy");
    // Typed on keycodes lent for the moment; Shift, and Ctrl or Alt before them, change nothing.
    QTest::newRow("us: characters the layout lacks")
                                         << "us" << true << QByteArray("\xe9\xdf\xa3\xe9" "a\xc9\xfe\xbf")
                                         << QByteArray("\xe9\xdf\xa3\xe9" "a\xc9\xfe\xbf");
    QTest::newRow("de: a character de lacks") << "de" << false << QByteArray("\xe9~\xe8") << QByteArray("\xe9\xe8");
    // clang-format on
}

void TestTyping::arrivesAsTyped() {
    QFETCH(QString, layout);
    QFETCH(bool, tokensOnly);
    QFETCH(QByteArray, keys);
    QFETCH(QByteArray, expected);

    if (layout != this->layout) {
        SetLayout(layout);
        this->layout = layout;
    }
    const QByteArray wanted = QString::fromLatin1(expected).toUtf8();
    const qint64 offset = terminal->Size();
    KeyStringSender sender;
    sender.SetTokensOnly(tokensOnly);
    QCOMPARE(sender.SendKeys(KeyString(keys.toStdString())), 0);
    QCOMPARE(Readable(terminal->ReadFrom(offset, wanted.size())), Readable(wanted));
}

void TestTyping::lentKeycodesComeBack() {
    SetLayout("us");
    layout = "us";
    const std::vector<KeySym> before = KeyboardMapping();
    QVERIFY(!before.empty());

    // A keyboard that goes leaves the keycodes it was lent last: a client may not have read
    // them yet.
    {
        X11Keyboard own;
        SetKeyboard(&own);
        const qint64 offset = terminal->Size();
        KeyStringSender sender;
        sender.SendKeys(KeyString("\xe9\xa3"));
        QCOMPARE(Readable(terminal->ReadFrom(offset, 4)), Readable("\xc3\xa9\xc2\xa3"));
    }
    QVERIFY(KeyboardMapping() != before);

    // Whoever types once their time is over gives them back, and its own too.
    SetKeyboard(keyboard.get());
    const qint64 offset = terminal->Size();
    KeyStringSender sender;
    sender.SendKeys(KeyString("\xe8"));
    QCOMPARE(Readable(terminal->ReadFrom(offset, 2)), Readable("\xc3\xa8"));
    qint64 sent = 0;
    QTRY_VERIFY_WITH_TIMEOUT((sender.SendKeys(KeyString("a")), ++sent, KeyboardMapping() == before),
                             15000);
    // The next test reads from the terminal's end: every "a" must be there first, or a late one
    // would stand before its text.
    QCOMPARE(Readable(terminal->ReadFrom(offset + 2, sent)), Readable(QByteArray(sent, 'a')));
}

void TestTyping::everyCharacterTheLayoutLacks() {
    SetLayout("us");
    layout = "us";
    // Far more than there are spare keycodes, twice, among characters the layout has.
    const QByteArray ascii = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray keys;
    for (int c = 0xA0; c <= 0xFF; ++c)
        keys += static_cast<char>(c) + ascii.mid((c - 0xA0) % ascii.size(), 1);
    const QByteArray wanted = QString::fromLatin1(keys + keys).toUtf8();
    const qint64 offset = terminal->Size();
    KeyStringSender sender;
    sender.SetTokensOnly(true);
    QCOMPARE(sender.SendKeys(KeyString(keys.toStdString())), 0);
    QCOMPARE(sender.SendKeys(KeyString(keys.toStdString())), 0);
    QCOMPARE(Readable(terminal->ReadFrom(offset, wanted.size())), Readable(wanted));
}

void TestTyping::twoProgramsAtOnce() {
    SetLayout("us");
    layout = "us";
    // Each its own characters that the layout lacks, on spare keycodes the other must not take.
    const QByteArray first = Characters(0xC0, 0xC7);
    const QByteArray second = Characters(0xE0, 0xE7);
    for (int round = 0; round < 3; ++round) {
        const qint64 offset = terminal->Size();
        SendKeys one({first});
        SendKeys other({second});
        QCOMPARE(one.Wait().exitCode, 0);
        QCOMPARE(other.Wait().exitCode, 0);
        const QByteArray typed =
            QString::fromUtf8(
                terminal->ReadFrom(offset, QString::fromLatin1(first + second).toUtf8().size()))
                .toLatin1();
        QCOMPARE(Readable(OnlyThose(typed, first)), Readable(first));
        QCOMPARE(Readable(OnlyThose(typed, second)), Readable(second));
        QCOMPARE(typed.size(), first.size() + second.size());
    }
}

void TestTyping::refusedMappingChangeIsReported() {
    SetLayout("us");
    layout = "us";
    const RefusingXProxy proxy(qEnvironmentVariable("DISPLAY"));
    QVERIFY2(!proxy.Display().isEmpty(), "the proxy did not start");
    const qint64 offset = terminal->Size();
    // The server refuses to give \xe9 a keycode: the keys before are typed, the rest not.
    const Run run = SendKeys({"a\xe9"
                              "b"},
                             proxy.Display())
                        .Wait();
    QCOMPARE(run.err, QByteArray("tavlik-sendkeys: cannot give a spare keycode a character: the "
                                 "X server answered BadValue\n"));
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(Readable(terminal->ReadFrom(offset, 1)), "a");
}

QTEST_GUILESS_MAIN(TestTyping)
#include "tst_typing.moc"

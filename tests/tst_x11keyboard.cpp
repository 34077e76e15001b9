// The layout query of the X11 keyboard against the live keymap of an X server, across layout
// and group switches made by other clients while the keyboard stays open.

#include "X11Keyboard.h"

#include <QProcess>
#include <QtTest>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

void SetLayout(const QStringList& args) {
    QCOMPARE(QProcess::execute("setxkbmap", args), 0);
}

} // namespace

class TestX11Keyboard : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Our own connection also keeps the server from resetting the keymap between clients.
        display.reset(XOpenDisplay(nullptr));
        QVERIFY(display);
        keyboard = std::make_unique<X11Keyboard>();
    }
    void cleanupTestCase() {
        SetLayout({"us"});
        keyboard.reset();
    }

    void layoutQuery_data();
    void layoutQuery();
    void followsGroupSwitches();
    void openErrorsAreReadable();

private:
    DisplayPtr display;
    std::unique_ptr<X11Keyboard> keyboard;
};

void TestX11Keyboard::layoutQuery_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("character");
    QTest::addColumn<int>("value");

    // clang-format off
    QTest::newRow("us: a")               << "us" << int('a') << 0x0041;
    QTest::newRow("us: A needs Shift")   << "us" << int('A') << 0x0141;
    QTest::newRow("us: @")               << "us" << int('@') << 0x0132;
    QTest::newRow("us: < on the comma key, not the ISO key") << "us" << int('<') << 0x01BC;
    QTest::newRow("us: space")           << "us" << int(' ') << 0x0020;
    QTest::newRow("us: return")          << "us" << int('\r') << 0x000D;
    QTest::newRow("us: tab")             << "us" << int('\t') << 0x0009;
    QTest::newRow("us: backspace")       << "us" << int('\b') << 0x0008;
    QTest::newRow("us: escape")          << "us" << 0x1B << 0x001B;
    QTest::newRow("us: line feed")       << "us" << int('\n') << 0x020D;
    QTest::newRow("us: ctrl-c")          << "us" << 0x03 << 0x0243;
    QTest::newRow("us: no e acute")      << "us" << 0xE9 << 0xFFFF;
    QTest::newRow("us: DEL")             << "us" << 0x7F << 0xFFFF;
    QTest::newRow("us: C1 control")      << "us" << 0x85 << 0xFFFF;
    QTest::newRow("us: NUL")             << "us" << 0x00 << 0xFFFF;

    QTest::newRow("de: z on the Y key")  << "de" << int('z') << 0x0059;
    QTest::newRow("de: y on the Z key")  << "de" << int('y') << 0x005A;
    QTest::newRow("de: ctrl-z follows z") << "de" << 0x1A << 0x0259;
    QTest::newRow("de: @ is AltGr+q")    << "de" << int('@') << 0x0651;
    QTest::newRow("de: backslash")       << "de" << int('\\') << 0x06BD;
    QTest::newRow("de: bar on the ISO key") << "de" << int('|') << 0x06E2;
    QTest::newRow("de: sharp s")         << "de" << 0xDF << 0x00BD;
    QTest::newRow("de: degree with Shift, not Shift+AltGr") << "de" << 0xB0 << 0x01C0;
    QTest::newRow("de: section")         << "de" << 0xA7 << 0x0133;
    QTest::newRow("de: inverted ! is Shift+AltGr+1") << "de" << 0xA1 << 0x0731;
    QTest::newRow("de: ^ only as a dead key") << "de" << int('^') << 0xFFFF;

    QTest::newRow("fr: a on the Q key")  << "fr" << int('a') << 0x0051;
    QTest::newRow("fr: digits need Shift") << "fr" << int('1') << 0x0131;
    QTest::newRow("fr: e acute")         << "fr" << 0xE9 << 0x0032;
    QTest::newRow("fr: # is AltGr+3")    << "fr" << int('#') << 0x0633;
    // Also on AltGr+0, but letters come first.
    QTest::newRow("fr: @ is AltGr+q")    << "fr" << int('@') << 0x0641;
    QTest::newRow("fr: ^ on AltGr+9, not the dead key") << "fr" << int('^') << 0x0639;
    // clang-format on
}

void TestX11Keyboard::layoutQuery() {
    QFETCH(QString, layout);
    QFETCH(int, character);
    QFETCH(int, value);

    SetLayout({layout});
    keyboard->Flush(); // as the sender does after every key string
    QCOMPARE(QString::number(keyboard->VirtualKeyOf(static_cast<unsigned char>(character)), 16),
             QString::number(value, 16));
}

void TestX11Keyboard::followsGroupSwitches() {
    SetLayout({"-layout", "us,de"});
    keyboard->Flush();
    QCOMPARE(keyboard->VirtualKeyOf('z'), 0x005A);

    QVERIFY(XkbLockGroup(display.get(), XkbUseCoreKbd, 1));
    XSync(display.get(), False);
    keyboard->Flush();
    QCOMPARE(keyboard->VirtualKeyOf('z'), 0x0059);
    QCOMPARE(keyboard->VirtualKeyOf('@'), 0x0651);

    QVERIFY(XkbLockGroup(display.get(), XkbUseCoreKbd, 0));
    XSync(display.get(), False);
    keyboard->Flush();
    QCOMPARE(keyboard->VirtualKeyOf('z'), 0x005A);
    QCOMPARE(keyboard->VirtualKeyOf('@'), 0x0132);
    SetLayout({"us"});
}

void TestX11Keyboard::openErrorsAreReadable() {
    try {
        X11Keyboard unreachable(":4999");
        QFAIL("opened a display that does not exist");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString(e.what()), "cannot open display ':4999'");
    }

    const QByteArray saved = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    try {
        X11Keyboard none;
        qputenv("DISPLAY", saved);
        QFAIL("opened a display without DISPLAY");
    } catch (const std::runtime_error& e) {
        qputenv("DISPLAY", saved);
        QCOMPARE(QString(e.what()), "DISPLAY is not set");
    }
}

QTEST_GUILESS_MAIN(TestX11Keyboard)
#include "tst_x11keyboard.moc"

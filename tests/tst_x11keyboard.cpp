// The layout query of the X11 keyboard against the live keymap of an X server, across layout
// and group switches made by other clients while the keyboard stays open; and how typing ends
// while it waits for a spare keycode that another program holds.

#include "KeyStringSender.h"
#include "LayoutAnswers.h"
#include "SpareKeycodes.h"
#include "X11Keyboard.h"

#include <QProcess>
#include <QtTest>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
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
    void cancelledWaitForSpareKeycodeLetsGo();

private:
    DisplayPtr display;
    std::unique_ptr<X11Keyboard> keyboard;
};

void TestX11Keyboard::layoutQuery_data() {
    AddLayoutAnswers();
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

void TestX11Keyboard::cancelledWaitForSpareKeycodeLetsGo() {
    SetLayout({"us"});
    const SpareKeycodesInUse held(display.get());
    QVERIFY2(held.Count() > 0, "the server's keymap has no spare keycode");
    // The user ends typing (Stop, Quit, a signal) as soon as the wait begins.
    class Ending : public Waiter {
    public:
        bool WaitFor(int fd, short, Clock::time_point deadline) override {
            ++waits;
            waitedForTimeOnly = fd < 0 && deadline > Clock::now();
            throw TypingCancelled();
        }
        void Tell(const std::string&) override {}
        int waits = 0;
        bool waitedForTimeOnly = false;
    } waiter;
    SetKeyboard(keyboard.get());
    keyboard->BeginTyping(waiter);
    KeyStringSender sender;
    // e acute, which us lacks, with Shift down around it.
    QVERIFY_THROWS_EXCEPTION(TypingCancelled, sender.SendKeys(KeyString("A\xe9")));
    QCOMPARE(waiter.waits, 1);
    QVERIFY(waiter.waitedForTimeOnly);
    QVERIFY2(!KeysDown(display.get()).isEmpty(), "no key was down during the wait");

    keyboard->EndTyping();
    SetKeyboard(nullptr);
    QCOMPARE(KeysDown(display.get()), QString());
    // The other program's keycodes stay lent to it, as listed.
    int format = 0;
    unsigned long count = 0, after = 0;
    Atom type = None;
    unsigned char* data = nullptr;
    XGetWindowProperty(display.get(), DefaultRootWindow(display.get()),
                       XInternAtom(display.get(), "_TAVLIK_LENT_KEYCODES", False), 0, 3 * 256,
                       False, XA_CARDINAL, &type, &format, &count, &after, &data);
    XFree(data);
    QCOMPARE(count, static_cast<unsigned long>(3 * held.Count()));
}

QTEST_GUILESS_MAIN(TestX11Keyboard)
#include "tst_x11keyboard.moc"

// End to end: key strings typed through the X11 keyboard into an xterm running cat into a file.

#include "CatTerminal.h"
#include "KeyString.h"
#include "SendKey.h"
#include "Synthesis.h"
#include "X11Keyboard.h"

#include <QProcess>
#include <QtTest>

#include <memory>

namespace {

void SetLayout(const QString& layout) {
    QCOMPARE(QProcess::execute("setxkbmap", {layout}), 0);
}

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
    void cleanup() { TSendKey::SetTokensOnly(false); }

    void arrivesAsTyped_data();
    void arrivesAsTyped();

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
    TSendKey sender;
    sender.SetTokensOnly(tokensOnly);
    QCOMPARE(sender.SendKeys(KeyString(keys.toStdString())), 0);
    QCOMPARE(Readable(terminal->ReadFrom(offset, wanted.size())), Readable(wanted));
}

QTEST_GUILESS_MAIN(TestTyping)
#include "tst_typing.moc"

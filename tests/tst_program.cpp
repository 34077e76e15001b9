// The real tavlik program under Xvfb: started with its first serial port on a pseudo-terminal,
// clicked as a user would, relaying key bytes into an xterm.

#include "CatTerminal.h"
#include "PseudoTerminal.h"

#include <QProcess>
#include <QtTest>

namespace {

// Clicks at a position inside the window with this title, once it is on the screen.
bool Click(const QString& title, int x, int y) {
    QProcess xdotool;
    xdotool.start("xdotool",
                  {"search", "--sync", "--onlyvisible", "--name", "^" + title + "$", "mousemove",
                   "--window", "%1", QString::number(x), QString::number(y), "click", "1"});
    return xdotool.waitForFinished(15000) && xdotool.exitCode() == 0;
}

} // namespace

class TestProgram : public QObject {
    Q_OBJECT

private slots:
    void relaysKeysUntilQuit();
};

void TestProgram::relaysKeysUntilQuit() {
    PseudoTerminal line;
    QVERIFY(line.IsOpen());
    QProcess tavlik;
    tavlik.setProcessChannelMode(QProcess::ForwardedChannels);
    tavlik.start(TAVLIK, {"--com1", line.Path()});
    QVERIFY(tavlik.waitForStarted());

    QVERIFY2(Click("Tavlik", 52, 52), "could not click Start"); // Start

    CatTerminal terminal;
    QVERIFY2(terminal.Start(), "xterm did not start or take the focus");

    // Default key strings, Emu48 mode on: twice each, ALPHA four times.
    // A, I, Enter, space, ALPHA (`), 7.
    const QByteArray expected = "AAII\r\r  ````77";
    const QByteArray codes = QByteArray::fromHex("0b1733"
                                                 "5e"
                                                 "3d"
                                                 "3e");
    QVERIFY(line.Write(codes));
    QCOMPARE(Readable(terminal.ReadFrom(0, expected.size())), Readable(expected));

    // Quit while the relay runs ends the program at once, with status 0.
    QVERIFY(Click("Tavlik", 52, 180));
    QVERIFY(tavlik.waitForFinished(15000));
    QCOMPARE(tavlik.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tavlik.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"

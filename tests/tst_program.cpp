// The real tavlik program under Xvfb: started with its first serial port on a pseudo-terminal,
// clicked as a user would, relaying key bytes into an xterm.

#include "CatTerminal.h"
#include "PseudoTerminal.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

// Clicks at a position inside the window with this title, once it is on the screen.
bool Click(const QString& title, int x, int y) {
    QProcess xdotool;
    xdotool.start("xdotool",
                  {"search", "--sync", "--onlyvisible", "--name", "^" + title + "$", "mousemove",
                   "--window", "%1", QString::number(x), QString::number(y), "click", "1"});
    return xdotool.waitForFinished(15000) && xdotool.exitCode() == 0;
}

// Waits until the condition holds, up to a generous deadline.
bool WaitFor(const std::function<bool()>& condition) {
    const QDeadlineTimer deadline(15000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// The program as the desktop menu starts it: the arguments of the desktop entry's Exec line.
QStringList DesktopExecArguments() {
    QFile entry(TAVLIK_DESKTOP_ENTRY);
    if (!entry.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : entry.readAll().split('\n'))
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5)).split(' ', Qt::SkipEmptyParts);
    return {};
}

// A running tavlik, clicked as a user would.
class Tavlik {
public:
    Tavlik(const QStringList& arguments, const QString& configHome) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", configHome);
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(TAVLIK, arguments);
    }
    ~Tavlik() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    Tavlik(const Tavlik&) = delete;
    Tavlik& operator=(const Tavlik&) = delete;

    bool Started() { return process_.waitForStarted(); }
    static bool Start() { return Click("Tavlik", 52, 52); }
    static bool Stop() { return Click("Tavlik", 52, 76); }
    static bool CommunicationsOK() {
        return Click("Tavlik", 52, 100) && Click("Communications", 52, 216);
    }
    static bool KeysOK() { return Click("Tavlik", 52, 124) && Click("Define Keys", 192, 312); }
    bool Quit() {
        return Click("Tavlik", 52, 180) && process_.waitForFinished(15000) &&
               process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
    }

private:
    QProcess process_;
};

} // namespace

class TestProgram : public QObject {
    Q_OBJECT

private slots:
    void relaysKeysUntilQuit();
    void settingsLastFromRunToRun();
};

void TestProgram::relaysKeysUntilQuit() {
    PseudoTerminal line;
    QVERIFY(line.IsOpen());
    // Plain tavlik reads and writes no settings file, not even the user's own.
    QTemporaryDir configHome;
    const QString file = configHome.filePath("tavlik/tavlik.conf");
    const QByteArray keys = "[Keys]\nB11 = z\nEmu48 = off\n";
    QVERIFY(QDir(configHome.path()).mkdir("tavlik") && WriteFile(file, keys));
    Tavlik tavlik({"--com1", line.Path()}, configHome.path());
    QVERIFY(tavlik.Started());
    QVERIFY2(Tavlik::KeysOK(), "could not press OK in Define Keys");

    QVERIFY2(Tavlik::Start(), "could not click Start");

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
    QVERIFY(tavlik.Quit());
    QCOMPARE(Contents(file), keys);
}

void TestProgram::settingsLastFromRunToRun() {
    // Started from the desktop menu, with a USB adapter named on the command line.
    const QStringList exec = DesktopExecArguments();
    QVERIFY(!exec.isEmpty());
    QCOMPARE(exec.first(), "tavlik");
    QTemporaryDir configHome;
    const QString file = configHome.filePath("tavlik/tavlik.conf");
    PseudoTerminal line;
    {
        Tavlik tavlik(exec.mid(1) + QStringList{"--com1", line.Path()}, configHome.path());
        QVERIFY(tavlik.Started());
        QVERIFY(Tavlik::Start());
        QVERIFY2(WaitFor([&] { return line.BitRate() == 9600; }), "Com1 was not opened");
        QVERIFY(Tavlik::Stop());

        // The first OK makes the user's file, folder and all; a device from the command line
        // is saved only by OK in Communications.
        QVERIFY(Tavlik::KeysOK());
        QVERIFY2(WaitFor([&] { return QFile::exists(file); }), "no settings file was made");
        QVERIFY2(Contents(file).contains("\nB11 = A\n") &&
                     Contents(file).contains("\nCom1 = /dev/ttyS0\n"),
                 Contents(file));
        QVERIFY(Tavlik::CommunicationsOK());
        QVERIFY2(WaitFor([&] {
                     return Contents(file).contains("\nCom1 = " + line.Path().toUtf8() + "\n");
                 }),
                 Contents(file));
        QVERIFY(tavlik.Quit());
    }

    // The same file given by name: its device, and the rate changed in it, serve the next run.
    QByteArray text = Contents(file);
    text.replace("Rate = 9600", "Rate = 1200");
    QVERIFY(WriteFile(file, text));
    QTemporaryDir otherHome;
    Tavlik tavlik({"--settings", file}, otherHome.path());
    QVERIFY(tavlik.Started());
    QVERIFY(Tavlik::Start());
    QVERIFY2(WaitFor([&] { return line.BitRate() == 1200; }), "Com1 was not opened at 1200");
    QVERIFY(tavlik.Quit());
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"

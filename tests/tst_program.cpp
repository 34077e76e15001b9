// The real tavlik program under Xvfb: started with its first serial port on a pseudo-terminal,
// clicked as a user would, relaying key bytes into an xterm, also beside tavlik-sendkeys; and
// how it ends: Quit, the system's signals, no display, an X server without XTest or one that
// refuses a request.

#include "CatTerminal.h"
#include "EnvironmentChanges.h"
#include "PseudoTerminal.h"
#include "RefusingXProxy.h"
#include "SpareKeycodes.h"
#include "XServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <X11/Xlib.h>

#include <csignal>
#include <functional>
#include <sys/stat.h>

namespace {

// Runs xdotool on a display (empty: the test's own) and returns its output.
QByteArray Xdotool(const QStringList& args, const QString& display = {}) {
    QProcess xdotool;
    if (!display.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        xdotool.setProcessEnvironment(env);
    }
    xdotool.setStandardErrorFile(QProcess::nullDevice()); // its warnings about XTest
    xdotool.start("xdotool", args);
    if (!xdotool.waitForFinished(15000) || xdotool.exitCode() != 0)
        return {};
    return xdotool.readAllStandardOutput().trimmed();
}

// Clicks at a position inside the window with this title, once it is on the screen.
bool Click(const QString& title, int x, int y) {
    QProcess xdotool;
    xdotool.start("xdotool",
                  {"search", "--sync", "--onlyvisible", "--name", "^" + title + "$", "mousemove",
                   "--window", "%1", QString::number(x), QString::number(y), "click", "1"});
    return xdotool.waitForFinished(15000) && xdotool.exitCode() == 0;
}

// Asks the window with this title to close, the way a window manager's close box does; no
// XTest needed.
bool CloseWindow(const QString& display, const QString& title) {
    const QByteArray id =
        Xdotool({"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"}, display);
    if (id.isEmpty())
        return false;
    Display* dpy = XOpenDisplay(display.toLocal8Bit().constData());
    if (dpy == nullptr)
        return false;
    const Window window = id.split('\n').first().toULong();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, window, False, NoEventMask, &event);
    XCloseDisplay(dpy);
    return true;
}

// The process that holds Qt's lock on a serial device, 0 for none. The lock file is LCK.. and
// the device's name below /dev with / as _, in the first lock folder Qt may write to; its
// first line is the holder's process id. One left behind by a process gone names a dead one.
qint64 LockHolder(const QString& device) {
    const QString name = "LCK.." + device.mid(QStringLiteral("/dev/").size()).replace('/', '_');
    for (const QString& folder : {QStringLiteral("/var/lock"), QStringLiteral("/etc/locks"),
                                  QStringLiteral("/var/spool/locks"),
                                  QStringLiteral("/var/spool/uucp"), QDir::tempPath()}) {
        QFile file(folder + "/" + name);
        if (file.open(QIODevice::ReadOnly))
            return file.readLine().trimmed().toLongLong();
    }
    return 0;
}

bool WaitForLock(const QString& device, qint64 pid) {
    const QDeadlineTimer deadline(15000);
    while (LockHolder(device) != pid && !deadline.hasExpired())
        QTest::qWait(10);
    return LockHolder(device) == pid;
}

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// env: VAR=value to set, VAR alone to remove.
Run RunTavlik(const QStringList& args, const QStringList& env) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Where a user's session has one; without it Qt warns on stderr.
    const QTemporaryDir runtime;
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    ApplyChanges(environment, env);
    process.setProcessEnvironment(environment);
    process.start(TAVLIK, args);
    Run run;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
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
    // display: where it connects, when not the test's own; env: changes to the environment as
    // ApplyChanges takes them.
    Tavlik(const QStringList& arguments, const QString& configHome, const QString& display = {},
           const QStringList& env = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", configHome);
        ApplyChanges(environment, env);
        if (!display.isEmpty()) {
            environment.insert("DISPLAY", display);
            // A display behind a proxy passes bytes, not the descriptors MIT-SHM hands over.
            environment.insert("QT_XCB_NO_MITSHM", "1");
        }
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
    QProcess& Process() { return process_; }
    qint64 processId() const { return process_.processId(); }
    static bool Start() { return Click("Tavlik", 52, 52); }
    static bool Stop() { return Click("Tavlik", 52, 76); }
    static bool CommunicationsOK() {
        return Click("Tavlik", 52, 100) && Click("Communications", 52, 192);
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
    void relaysKeysUntilQuit_data();
    void relaysKeysUntilQuit();
    void endSignalsReleaseThePort_data();
    void endSignalsReleaseThePort();
    void withoutDisplay_data();
    void withoutDisplay();
    void serverWithoutXTest_data();
    void serverWithoutXTest();
    void settingsLastFromRunToRun();
    void startupMessageEndsWithOneSignal_data();
    void startupMessageEndsWithOneSignal();
    void relayBesideSendKeys();
    void refusedMappingChangeStopsTheRelay();
    void endingWhileWaitingForSpareKeycode_data();
    void endingWhileWaitingForSpareKeycode();
    void startsRelayingAtLaunch_data();
    void startsRelayingAtLaunch();
    void startsAtLogin();
};

void TestProgram::relaysKeysUntilQuit_data() {
    QTest::addColumn<QStringList>("env");
    QTest::newRow("X11 session") << QStringList{"WAYLAND_DISPLAY"};
    // WAYLAND_DISPLAY left over from a session that has ended, in an X11 one: the windows and
    // the typing both go to the X display.
    QTest::newRow("no compositor at WAYLAND_DISPLAY") << QStringList{
        "WAYLAND_DISPLAY=tavlik-none", "XDG_RUNTIME_DIR=" + QDir::tempPath(), "TAVLIK_ROUTE"};
}

void TestProgram::relaysKeysUntilQuit() {
    QFETCH(QStringList, env);
    PseudoTerminal line;
    QVERIFY(line.IsOpen());
    // Plain tavlik reads and writes no settings file, not even the user's own.
    QTemporaryDir configHome;
    const QString file = configHome.filePath("tavlik/tavlik.conf");
    const QByteArray keys = "[Keys]\nB11 = z\nEmu48 = off\n";
    QVERIFY(QDir(configHome.path()).mkdir("tavlik") && WriteFile(file, keys));
    Tavlik tavlik({"--com1", line.Path()}, configHome.path(), {}, env);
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
    QCOMPARE(LockHolder(line.Path()), tavlik.processId());

    // Quit while the relay runs ends the program at once, with status 0, and leaves no lock on
    // the port behind.
    QVERIFY(tavlik.Quit());
    QCOMPARE(LockHolder(line.Path()), 0);
    QCOMPARE(Contents(file), keys);
}

void TestProgram::endSignalsReleaseThePort_data() {
    QTest::addColumn<int>("signo");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestProgram::endSignalsReleaseThePort() {
    QFETCH(int, signo);
    PseudoTerminal line;
    QVERIFY(line.IsOpen());
    QProcess tavlik;
    tavlik.setProcessChannelMode(QProcess::ForwardedChannels);
    tavlik.start(TAVLIK, {"--com1", line.Path()});
    QVERIFY(tavlik.waitForStarted());
    QVERIFY2(Click("Tavlik", 52, 52), "could not click Start");
    QVERIFY2(WaitForLock(line.Path(), tavlik.processId()), "the relay did not open the port");

    QCOMPARE(::kill(static_cast<pid_t>(tavlik.processId()), signo), 0);
    QVERIFY(tavlik.waitForFinished(15000));
    QCOMPARE(tavlik.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tavlik.exitCode(), 0);
    QCOMPARE(LockHolder(line.Path()), 0);
}

void TestProgram::withoutDisplay_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out"); // how standard output begins
    QTest::addColumn<QByteArray>("err");

    const QStringList noDisplay{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    // clang-format off
    QTest::newRow("nothing set") << QStringList{} << noDisplay << 2 << QByteArray()
        << QByteArray("tavlik: no display to show the windows on: neither DISPLAY nor WAYLAND_DISPLAY is set\n");
    QTest::newRow("no such X display") << QStringList{} << noDisplay + QStringList{"DISPLAY=:4999"} << 2
        << QByteArray() << QByteArray("tavlik: cannot open the X display ':4999'\n");
    QTest::newRow("no such X display by option") << QStringList{"-display", ":4998"}
        << QStringList{"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"} << 2
        << QByteArray() << QByteArray("tavlik: cannot open the X display ':4998'\n");
    // A compositor that is not there is no display either.
    QTest::newRow("no such compositor") << QStringList{} << noDisplay + QStringList{"WAYLAND_DISPLAY=tavlik-none"}
        << 2 << QByteArray() << QByteArray("tavlik: no display to show the windows on: cannot connect "
                                           "to the Wayland compositor 'tavlik-none', and DISPLAY is not set\n");
    QTest::newRow("no such compositor nor X display") << QStringList{}
        << noDisplay + QStringList{"WAYLAND_DISPLAY=tavlik-none", "DISPLAY=:4999"} << 2 << QByteArray()
        << QByteArray("tavlik: cannot connect to the Wayland compositor 'tavlik-none', nor open the X display ':4999'\n");
    // Printing needs no display.
    QTest::newRow("version") << QStringList{"--version"} << noDisplay << 0
        << QByteArray("tavlik " TAVLIK_VERSION "\n") << QByteArray();
    QTest::newRow("help") << QStringList{"--help"} << noDisplay << 0
        << QByteArray("Usage: ") << QByteArray();
    // clang-format on
}

void TestProgram::withoutDisplay() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, env);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    const Run run = RunTavlik(args, env);
    QCOMPARE(run.err, err);
    QVERIFY2(run.out.startsWith(out), run.out.constData());
    QCOMPARE(run.out.isEmpty(), out.isEmpty());
    QCOMPARE(run.exitCode, exitCode);
}

void TestProgram::serverWithoutXTest_data() {
    QTest::addColumn<int>("signo"); // 0: the user closes the box
    // Once the box is closed the program ends, and says by its status that it failed. A signal
    // ends it by that signal: a start that failed is never reported as a success.
    QTest::newRow("closed") << 0;
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestProgram::serverWithoutXTest() {
    QFETCH(int, signo);
    XServer server({"-extension", "XTEST"});
    QVERIFY2(!server.Display().isEmpty(), "Xvfb did not start");
    QProcess tavlik;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", server.Display());
    tavlik.setProcessEnvironment(env);
    tavlik.setProcessChannelMode(QProcess::ForwardedChannels);
    tavlik.start(TAVLIK, {});
    QVERIFY(tavlik.waitForStarted());

    // The error box comes up, its title the program's.
    if (signo == 0) {
        QVERIFY2(CloseWindow(server.Display(), "Tavlik"), "no error box");
    } else {
        QVERIFY2(
            !Xdotool({"search", "--sync", "--onlyvisible", "--name", "^Tavlik$"}, server.Display())
                 .isEmpty(),
            "no error box");
        QCOMPARE(::kill(static_cast<pid_t>(tavlik.processId()), signo), 0);
    }
    QVERIFY(tavlik.waitForFinished(15000));
    if (signo == 0) {
        QCOMPARE(tavlik.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tavlik.exitCode(), 1);
    } else {
        QCOMPARE(tavlik.exitStatus(), QProcess::CrashExit);
        QCOMPARE(tavlik.exitCode(), signo); // QProcess gives the signal's number here
    }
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

void TestProgram::startupMessageEndsWithOneSignal_data() {
    QTest::addColumn<QByteArray>("contents"); // "fifo": a named pipe

    QTest::newRow("a line that is no entry") << QByteArray("[Keys]\nB11 A\n");
    QTest::newRow("a key given twice") << QByteArray("[Keys]\nB11 = a\nb11 = b\n");
    // Opening it must not wait for a writer.
    QTest::newRow("a named pipe") << QByteArray("fifo");
}

void TestProgram::startupMessageEndsWithOneSignal() {
    QFETCH(QByteArray, contents);
    QTemporaryDir folder;
    const QString file = folder.filePath("tavlik.conf");
    if (contents == "fifo")
        QCOMPARE(mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    else
        QVERIFY(WriteFile(file, contents));

    QProcess tavlik;
    tavlik.setProcessChannelMode(QProcess::ForwardedChannels);
    tavlik.start(TAVLIK, {"--settings", file});
    QVERIFY(tavlik.waitForStarted());
    // The main window and the box about the file, both captioned with the program's title.
    QVERIFY2(WaitFor([] {
                 return Xdotool({"search", "--onlyvisible", "--name", "^Tavlik$"}).count('\n') == 1;
             }),
             "no message about the settings file");

    QCOMPARE(::kill(static_cast<pid_t>(tavlik.processId()), SIGTERM), 0);
    QVERIFY2(tavlik.waitForFinished(15000), "one signal did not end the program");
    QCOMPARE(tavlik.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tavlik.exitCode(), 0);
    if (contents == "fifo") {
        struct stat info {};
        QVERIFY(stat(QFile::encodeName(file).constData(), &info) == 0 && S_ISFIFO(info.st_mode));
    } else {
        QCOMPARE(Contents(file), contents);
    }
}

void TestProgram::relayBesideSendKeys() {
    // Both type characters the layout lacks, each on spare keycodes the other must leave alone:
    // the relay two keys of four such characters, in turns, tavlik-sendkeys eight others.
    const QByteArray keys[] = {"\xe0\xe1\xe2\xe3", "\xe4\xe5\xe6\xe7"};
    const QByteArray sent = "\xc0\xc1\xc2\xc3\xc4\xc5\xc6\xc7";
    QTemporaryDir folder;
    const QString file = folder.filePath("tavlik.conf");
    QVERIFY(WriteFile(file, "[Keys]\nB11 = " + QString::fromLatin1(keys[0]).toUtf8() + "\nB12 = " +
                                QString::fromLatin1(keys[1]).toUtf8() + "\nEmu48 = off\n"));
    PseudoTerminal line;
    QVERIFY(line.IsOpen());
    Tavlik tavlik({"--settings", file, "--com1", line.Path()}, folder.path());
    QVERIFY(tavlik.Started());
    QVERIFY2(Tavlik::Start(), "could not click Start");
    QVERIFY2(WaitForLock(line.Path(), tavlik.processId()), "the relay did not open the port");
    CatTerminal terminal;
    QVERIFY2(terminal.Start(), "xterm did not start or take the focus");

    // The key byte comes a little later each time, so that the two start lending at every
    // moment of the other's.
    for (int round = 0; round < 12; ++round) {
        const QByteArray relayed = keys[round % 2];
        const qint64 offset = terminal.Size();
        QProcess sendkeys;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", "C.UTF-8");
        sendkeys.setProcessEnvironment(env);
        sendkeys.setProcessChannelMode(QProcess::ForwardedChannels);
        sendkeys.start(TAVLIK_SENDKEYS, Latin1Arguments({sent}));
        QVERIFY(sendkeys.waitForStarted());
        QThread::msleep(static_cast<unsigned long>(6 * round));
        QVERIFY(line.Write(round % 2 == 0 ? "\x0b" : "\x0c"));
        QVERIFY(sendkeys.waitForFinished(60000));
        QCOMPARE(sendkeys.exitCode(), 0);
        const qint64 size = QString::fromLatin1(relayed + sent).toUtf8().size();
        const QByteArray typed = QString::fromUtf8(terminal.ReadFrom(offset, size)).toLatin1();
        QCOMPARE(Readable(OnlyThose(typed, relayed)), Readable(relayed));
        QCOMPARE(Readable(OnlyThose(typed, sent)), Readable(sent));
        QCOMPARE(typed.size(), relayed.size() + sent.size());
    }
    QVERIFY(tavlik.Quit());
}

void TestProgram::refusedMappingChangeStopsTheRelay() {
    QTemporaryDir folder;
    const QString file = folder.filePath("tavlik.conf");
    QVERIFY(WriteFile(file, "[Keys]\nB11 = \xc3\xa9\nEmu48 = off\n")); // e acute, lacking on us
    PseudoTerminal line;
    QVERIFY(line.IsOpen());
    // The X server refuses to give the character a keycode: the relay stops with a message
    // instead of going on as if it had been typed.
    const RefusingXProxy proxy(qEnvironmentVariable("DISPLAY"));
    QVERIFY2(!proxy.Display().isEmpty(), "the proxy did not start");
    Tavlik tavlik({"--settings", file, "--com1", line.Path()}, folder.path(), proxy.Display());
    QVERIFY(tavlik.Started());
    QVERIFY2(Tavlik::Start(), "could not click Start");
    QVERIFY2(WaitForLock(line.Path(), tavlik.processId()), "the relay did not open the port");
    // Pressed again until it is read: the relay drops what came before it was ready.
    int polls = 0;
    QVERIFY2(WaitFor([&] {
                 if (polls++ % 10 == 0)
                     line.Write("\x0b");
                 return Xdotool({"search", "--onlyvisible", "--name", "^Tavlik$"}).count('\n') == 1;
             }),
             "no message");
    // The relay has stopped: the port is given back.
    QVERIFY(WaitFor([&] { return LockHolder(line.Path()) == 0; }));
}

void TestProgram::endingWhileWaitingForSpareKeycode_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("apart"); // microseconds between two signals
    for (const char* how : {"Stop", "Quit", "SIGINT", "SIGTERM", "SIGHUP"})
        QTest::newRow(how) << QString::fromLatin1(how) << 0;
    // The second while the program closes, at any moment of it: two sent at once may merge.
    for (const int apart : {0, 500, 1000, 2000, 4000})
        QTest::addRow("SIGTERM twice, %d us apart", apart)
            << QStringLiteral("SIGTERM twice") << apart;
}

void TestProgram::endingWhileWaitingForSpareKeycode() {
    QFETCH(QString, how);
    QFETCH(int, apart);
    Display* dpy = XOpenDisplay(nullptr);
    QVERIFY(dpy != nullptr);
    const auto closeDisplay = qScopeGuard([dpy] { XCloseDisplay(dpy); });
    QTemporaryDir folder;
    const QString file = folder.filePath("tavlik.conf");
    // e acute, which us lacks: typed with Shift down on a spare keycode.
    QVERIFY(WriteFile(file, "[Keys]\nB11 = A\xc3\xa9\nEmu48 = off\n"));
    PseudoTerminal line;
    QVERIFY(line.IsOpen());
    Tavlik tavlik({"--settings", file, "--com1", line.Path()}, folder.path());
    QVERIFY(tavlik.Started());
    QVERIFY2(Tavlik::Start(), "could not click Start");
    QVERIFY2(WaitForLock(line.Path(), tavlik.processId()), "the relay did not open the port");

    // Another program holds every spare keycode for the next 8 seconds: the relay waits for
    // one with Shift down. Pressed again until it is read: the relay drops what came before
    // it was ready.
    const SpareKeycodesInUse held(dpy);
    QVERIFY2(held.Count() > 0, "the server's keymap has no spare keycode");
    int polls = 0;
    QVERIFY2(WaitFor([&] {
                 if (polls++ % 10 == 0)
                     line.Write("\x0b");
                 return !KeysDown(dpy).isEmpty();
             }),
             "no key went down");

    // Each ends the wait well before the keycodes come free.
    const pid_t pid = static_cast<pid_t>(tavlik.processId());
    QProcess& process = tavlik.Process();
    if (how == "Stop") {
        QVERIFY2(Tavlik::Stop(), "could not click Stop");
        const QDeadlineTimer deadline(4000);
        while (LockHolder(line.Path()) != 0 && !deadline.hasExpired())
            QThread::msleep(20);
        QCOMPARE(LockHolder(line.Path()), 0);
        QCOMPARE(KeysDown(dpy), QString());
        // Stopped, not failed: no message.
        QCOMPARE(Xdotool({"search", "--onlyvisible", "--name", "^Tavlik$"}).count('\n'), 0);
        QVERIFY(tavlik.Quit());
        return;
    }
    if (how == "Quit")
        QVERIFY2(Click("Tavlik", 52, 180), "could not click Quit");
    else if (how == "SIGTERM twice") {
        QCOMPARE(::kill(pid, SIGTERM), 0);
        QThread::usleep(static_cast<unsigned long>(apart));
        ::kill(pid, SIGTERM); // the program may have ended already
    } else
        QCOMPARE(::kill(pid, how == "SIGINT" ? SIGINT : how == "SIGHUP" ? SIGHUP : SIGTERM), 0);
    QVERIFY(process.waitForFinished(4000));
    QCOMPARE(KeysDown(dpy), QString());
    QCOMPARE(LockHolder(line.Path()), 0);
    if (how == "SIGTERM twice" && process.exitStatus() == QProcess::CrashExit) {
        // The second came before the first had ended the program: it ends by that signal.
        QCOMPARE(process.exitCode(), SIGTERM);
    } else {
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"

void TestProgram::startsRelayingAtLaunch_data() {
    QTest::addColumn<bool>("pluggedInLater");
    QTest::newRow("device there") << false;
    QTest::newRow("device plugged in later") << true;
}

void TestProgram::startsRelayingAtLaunch() {
    QFETCH(bool, pluggedInLater);
    PseudoTerminal line;
    QTemporaryDir folder;
    QVERIFY(line.IsOpen() && folder.isValid());
    const QString device = folder.filePath("ttyCalculator");
    if (!pluggedInLater)
        QVERIFY(QFile::link(line.Path(), device));
    Tavlik tavlik({"--start", "--com1", device}, folder.path());
    QVERIFY(tavlik.Started());
    CatTerminal terminal;
    QVERIFY2(terminal.Start(), "xterm did not start or take the focus");
    if (pluggedInLater) {
        QTest::qWait(1000);
        // No box greets the user: only the main window is up, waiting.
        QCOMPARE(Xdotool({"search", "--onlyvisible", "--name", "^Tavlik$"}).split('\n').size(), 1);
        QVERIFY(QFile::link(line.Path(), device));
    }
    // Key presses until one is typed: the port opens a moment after the device comes, and what
    // came before is not typed.
    QDeadlineTimer deadline(15000);
    while (terminal.Size() == 0 && !deadline.hasExpired()) {
        line.Write("\x0b");
        QTest::qWait(300);
    }
    const QByteArray typed = terminal.ReadFrom(0, 2);
    QVERIFY2(typed.startsWith("AA") && typed.count('A') == typed.size(), typed.constData());
    QVERIFY(tavlik.Quit());
}

void TestProgram::startsAtLogin() {
    QTemporaryDir configHome;
    QVERIFY(configHome.isValid());
    Tavlik tavlik({"--remember"}, configHome.path());
    QVERIFY(tavlik.Started());
    // Communications, tick "Start Tavlik when I log in", OK.
    QVERIFY(Click("Tavlik", 52, 100) && Click("Communications", 20, 160) &&
            Click("Communications", 52, 192));
    const QString entry = configHome.filePath("autostart/tavlik.desktop");
    QTRY_VERIFY(QFile::exists(entry));
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // This very program, which no search of PATH finds by its name.
    QVERIFY2(file.readAll().contains("\nExec=" + QByteArray(TAVLIK) + " --remember --start\n"),
             qPrintable(entry));
    QProcess validate;
    validate.start("desktop-file-validate", {entry});
    QVERIFY(validate.waitForFinished());
    QCOMPARE(validate.readAll(), QByteArray());
    QCOMPARE(validate.exitCode(), 0);
    QVERIFY(tavlik.Quit());
}

// tavlik-sendkeys as a user runs it: arguments, output, error messages and exit status.

#include "DeafXProxy.h"
#include "EnvironmentChanges.h"
#include "SpareKeycodes.h"
#include "UinputAccess.h"
#include "XServer.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QtTest>

#include <optional>

#include <X11/Xlib.h>
#include <csignal>
#include <poll.h>

namespace {

// The defaults describe a run that gave no usable result. An exitCode of -1 matches no expected
// status in these tests, so a program that hangs or crashes can't pass as one that answered.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// env: VAR=value to set, VAR alone to remove. A shell, when given, runs the program as "$0",
// for arguments that are no text (raw bytes).
Run RunSendKeys(const QStringList& args, const QStringList& env = {}, const QString& shell = {}) {
    // The call blocks until the program has ended or the time is up. After a timeout the
    // destructor of QProcess kills the child, so none outlives the call.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A fixed UTF-8 locale keeps arguments and messages the same on every machine. It goes in
    // before the caller's changes, so that an LC_ALL among those still wins, as
    // undecodableArguments needs.
    environment.insert("LC_ALL", "C.UTF-8");
    ApplyChanges(environment, env);
    process.setProcessEnvironment(environment);
    // After -c and the script, sh takes the next argument as $0 and the rest as $1 onwards. The
    // program's path therefore reaches the script without being quoted into its text.
    if (shell.isEmpty())
        process.start(TAVLIK_SENDKEYS, args);
    else
        process.start("/bin/sh", QStringList{"-c", shell, TAVLIK_SENDKEYS} + args);
    Run run;
    // waitForFinished is also false when the program could not be started. In each of these cases
    // the output is dropped and the caller gets the defaults of Run.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// A window of the test's own that takes the focus: its first key press shows that typing
// began.
void FocusWindow(Display* dpy) {
    const Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 100, 100, 0, 0, 0);
    // The events are selected before the window is mapped. Selected later, MapNotify could be
    // missed, and the loop below would block forever in XNextEvent.
    XSelectInput(dpy, window, KeyPressMask | StructureNotifyMask);
    XMapWindow(dpy, window);
    XEvent event;
    do
        XNextEvent(dpy, &event);
    while (event.type != MapNotify);
    // The X server refuses the focus to a window that is not viewable yet (BadMatch), hence the
    // wait for MapNotify above.
    XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
    // The program under test is another client, so its requests have no order relative to ours.
    // The round trip makes sure that the focus is set before any program started afterwards can
    // send a key.
    XSync(dpy, False);
}

// Whether a key press reaches the focused window within a generous deadline.
bool KeyPressArrives(Display* dpy) {
    // Events read on the way are consumed, but the loop stops at the first KeyPress and leaves
    // later ones in the queue. The calls may come after the typing too, since presses wait on this
    // connection until they are read.
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        // Xlib's own queue is emptied before the poll: events that Xlib has already read no longer
        // make the socket readable, so poll alone would overlook them.
        while (XPending(dpy) > 0) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type == KeyPress)
                return true;
        }
        // The short timeout brings the loop back to its deadline check even when the server sends
        // nothing.
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        ::poll(&fd, 1, 50);
    }
    return false;
}

// Each entry becomes one line with its newline, the form in which --dry-run prints an event. The
// results can be joined with + or repeated() to expect longer output.
QByteArray Lines(std::initializer_list<const char*> lines) {
    QByteArray text;
    for (const char* line : lines)
        text += QByteArray(line) + '\n';
    return text;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with the same name plus _data supplies its
// rows. A new pair has to keep that naming, or the data slot is not found.
class TestSendKeysCli : public QObject {
    Q_OBJECT

private slots:
    void runs_data();
    void runs();
    void undecodableArguments_data();
    void undecodableArguments();
    void helpExplainsTheNotation();
    void typesOnXWithoutCompositor();
    void lostDisplayEndsWithStatus2_data();
    void lostDisplayEndsWithStatus2();
    void signalLetsGoOfEveryKey_data();
    void signalLetsGoOfEveryKey();
};

// Rows with status 1 have a key string that can't be typed as written; rows with status 2 have a
// bad option, route or layout, or no display. Rows that do not name an expected stdout of events
// expect it to be empty, as QByteArray().
void TestSendKeysCli::runs_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    // The key is nested in its modifier: Ctrl goes down first and up last. The up event of a key
    // repeats its vk and scan, with 2 added to the flags of its down event: 0 becomes 2, and 1
    // becomes 3.
    const QByteArray ctrlC =
        Lines({"down vk=0x11 scan=0x1d flags=0", "down vk=0x43 scan=0x2e flags=1",
               "up vk=0x43 scan=0x2e flags=3", "up vk=0x11 scan=0x1d flags=2"});
    const QByteArray a = Lines({"down vk=0x41 scan=0x1e flags=0", "up vk=0x41 scan=0x1e flags=2"});
    const QByteArray b = Lines({"down vk=0x42 scan=0x30 flags=1", "up vk=0x42 scan=0x30 flags=3"});
    const QByteArray noDisplay =
        "tavlik-sendkeys: cannot type: no display (neither WAYLAND_DISPLAY nor DISPLAY is set)\n";
    // A relative WAYLAND_DISPLAY is looked up as a socket in XDG_RUNTIME_DIR. Pointing that at the
    // temporary directory gives the lookup an existing directory with no socket of the name used
    // below.
    const QString runtimeDir = "XDG_RUNTIME_DIR=" + QDir::tempPath();
    const QByteArray needsName =
        "tavlik-sendkeys: --route needs the name of a route (see --help)\n";
    // 255 characters is the longest key string accepted. Each a makes a down and an up line, so
    // the expected output has 510 lines.
    const QString longest(255, 'a');
    const QByteArray longestEvents = a.repeated(255);

    // clang-format off
    QTest::newRow("ctrl c")              << QStringList{"--dry-run", "^c"} << QStringList{} << 0 << ctrlC << QByteArray();
    // The first -- ends the options and the second is a key string of two hyphens, so the hyphen's
    // pair of events comes twice.
    QTest::newRow("-- ends the options") << QStringList{"--dry-run", "--", "--"} << QStringList{} << 0
                                         << Lines({"down vk=0xbd scan=0x0c flags=0", "up vk=0xbd scan=0x0c flags=2"}).repeated(2)
                                         << QByteArray();
    // A ^ at the end of an argument is not dropped there. Ctrl goes down after a, stays down over
    // the argument boundary and comes up only after b.
    QTest::newRow("latch carries to the next argument")
                                         << QStringList{"--dry-run", "a^", "b"} << QStringList{} << 0
                                         << a + Lines({"down vk=0x11 scan=0x1d flags=0"}) + b
                                            + Lines({"up vk=0x11 scan=0x1d flags=2"})
                                         << QByteArray();
    // With --tokens-only, ^ is no prefix for Ctrl but a plain character, typed as Shift and the 6
    // key.
    QTest::newRow("tokens only")         << QStringList{"--tokens-only", "--dry-run", "^"} << QStringList{} << 0
                                         << Lines({"down vk=0x10 scan=0x2a flags=1", "down vk=0x36 scan=0x07 flags=0",
                                                   "up vk=0x36 scan=0x07 flags=2", "up vk=0x10 scan=0x2a flags=3"})
                                         << QByteArray();
    // Parsing and typing go hand in hand: a and b are already out when {FOO} fails, and the a
    // behind it is never typed.
    QTest::newRow("error after keys")    << QStringList{"--dry-run", "ab{FOO}a"} << QStringList{} << 1
                                         << a + b << QByteArray("tavlik-sendkeys: Invalid token\n");
    QTest::newRow("error stops later arguments")
                                         << QStringList{"--dry-run", "a", "b{ENTER", "a"} << QStringList{} << 1
                                         << a + b << QByteArray("tavlik-sendkeys: No Closing brackets\n");
    QTest::newRow("255 characters")      << QStringList{"--dry-run", longest} << QStringList{} << 0
                                         << longestEvents << QByteArray();
    // The limit holds for each argument by itself. The first a is typed, while the string of 256
    // is refused before any of its keys.
    QTest::newRow("256 characters")      << QStringList{"--dry-run", "a", longest + "a"} << QStringList{} << 1
                                         << a << QByteArray("tavlik-sendkeys: a key string holds at most 255 characters; this one has 256\n");
    // In UTF-8 this argument takes 510 bytes, so it passes only if the limit counts characters.
    // Each one makes four events, Shift included.
    QTest::newRow("Latin-1 counts as one") << QStringList{"--dry-run", QString(255, QChar(0xE9))} << QStringList{} << 0
                                         << Lines({"down vk=0x10 scan=0x2a flags=1", "down vk=0xff scan=0x00 flags=0",
                                                   "up vk=0xff scan=0x00 flags=2", "up vk=0x10 scan=0x2a flags=3"}).repeated(255)
                                         << QByteArray();
    // The euro sign is a valid character in the locale but lies above U+00FF. The argument before
    // it has been typed by then.
    QTest::newRow("outside Latin-1")     << QStringList{"--dry-run", "a", QString::fromUtf8("\u20ac")} << QStringList{} << 1
                                         << a << QByteArray("tavlik-sendkeys: \"\xe2\x82\xac\" has a character outside Latin-1\n");
    QTest::newRow("no display")          << QStringList{"a"} << QStringList{"DISPLAY", "WAYLAND_DISPLAY"} << 2
                                         << QByteArray() << noDisplay;
    // A variable that is set but empty counts as unset and gives the same message as the row
    // above.
    QTest::newRow("empty displays")      << QStringList{"a"} << QStringList{"DISPLAY=", "WAYLAND_DISPLAY="} << 2
                                         << QByteArray() << noDisplay;
    QTest::newRow("no such X display")   << QStringList{"a"} << QStringList{"DISPLAY=:4999", "WAYLAND_DISPLAY"} << 2
                                         << QByteArray() << QByteArray("tavlik-sendkeys: cannot type: x11: cannot open display ':4999'\n");
    // A WAYLAND_DISPLAY where no compositor answers makes no Wayland session: the X display
    // serves (typesOnXWithoutCompositor), and the compositor is named among the failures.
    QTest::newRow("no such compositor")  << QStringList{"a"} << QStringList{"DISPLAY", "WAYLAND_DISPLAY=tavlik-none", runtimeDir, "DBUS_SESSION_BUS_ADDRESS"} << 2
                                         << QByteArray() << QByteArray("tavlik-sendkeys: cannot type: wayland: cannot connect to the Wayland compositor 'tavlik-none'\n");
    // When no route works, the message lists the failures in the order wayland, x11, joined by a
    // semicolon.
    QTest::newRow("no such compositor nor X display") << QStringList{"a"} << QStringList{"DISPLAY=:4999", "WAYLAND_DISPLAY=tavlik-none", runtimeDir, "DBUS_SESSION_BUS_ADDRESS"} << 2
                                         << QByteArray() << QByteArray("tavlik-sendkeys: cannot type: wayland: cannot connect to the Wayland compositor 'tavlik-none'; x11: cannot open display ':4999'\n");
    // A route asked for by name is the only one tried: the unreachable compositor is not
    // mentioned, even though WAYLAND_DISPLAY is set.
    QTest::newRow("route asked for")     << QStringList{"--route", "x11", "a"} << QStringList{"DISPLAY", "WAYLAND_DISPLAY=tavlik-none"} << 2
                                         << QByteArray() << QByteArray("tavlik-sendkeys: cannot type: x11: DISPLAY is not set\n");
    // The failure names wayland, which shows that the option overrides TAVLIK_ROUTE. This row also
    // covers the spelling with an equals sign.
    QTest::newRow("option before variable") << QStringList{"--route=wayland", "a"} << QStringList{"TAVLIK_ROUTE=x11", "WAYLAND_DISPLAY"} << 2
                                         << QByteArray() << QByteArray("tavlik-sendkeys: cannot type: wayland: WAYLAND_DISPLAY is not set\n");
    QTest::newRow("route from the variable") << QStringList{"a"} << QStringList{"TAVLIK_ROUTE=x11", "DISPLAY=:4999", "WAYLAND_DISPLAY=tavlik-none"} << 2
                                         << QByteArray() << QByteArray("tavlik-sendkeys: cannot type: x11: cannot open display ':4999'\n");
    QTest::newRow("unknown route")       << QStringList{"a"} << QStringList{"TAVLIK_ROUTE=carrier-pigeon"} << 2
                                         << QByteArray() << QByteArray("tavlik-sendkeys: unknown way of typing 'carrier-pigeon' (known: wayland, portal, x11, uinput)\n");
    QTest::newRow("route without a name") << QStringList{"--route"} << QStringList{} << 2 << QByteArray() << needsName;
    QTest::newRow("empty route")         << QStringList{"--route=", "a"} << QStringList{} << 2 << QByteArray() << needsName;
    // The same route name fails with status 2 in the row for an unknown route. Here it is not even
    // checked, because a dry run types through no route.
    QTest::newRow("dry run ignores the route") << QStringList{"--route", "carrier-pigeon", "--dry-run", "^c"} << QStringList{}
                                         << 0 << ctrlC << QByteArray();
    QTest::newRow("dry run needs no display")
                                         << QStringList{"--dry-run", "^c"} << QStringList{"DISPLAY"} << 0 << ctrlC << QByteArray();
    // The layout that the uinput route types for; --dry-run shows its answers.
    QTest::newRow("dry run on a layout") << QStringList{"--dry-run", "--layout", "de", "z"} << QStringList{} << 0
                                         << Lines({"down vk=0x59 scan=0x15 flags=0", "up vk=0x59 scan=0x15 flags=2"}) << QByteArray();
    // The events follow the key's place on the layout, not the letter. Without a layout, a is vk
    // 0x41 at scan 0x1e; on the French one it is vk 0x51 at scan 0x10, where us has q. In the same
    // way the German z above sits on the y key of us.
    QTest::newRow("layout from the variable") << QStringList{"--dry-run", "a"} << QStringList{"TAVLIK_LAYOUT=fr(azerty)"} << 0
                                         << Lines({"down vk=0x51 scan=0x10 flags=0", "up vk=0x51 scan=0x10 flags=2"}) << QByteArray();
    QTest::newRow("no such layout")      << QStringList{"--dry-run", "--layout=xx", "a"} << QStringList{} << 2 << QByteArray()
                                         << QByteArray("tavlik-sendkeys: keyboard layout 'xx' does not compile\n");
    // The name's form is checked before it is compiled, so this row gets another message than xx,
    // which is well formed but unknown.
    QTest::newRow("not a layout's name") << QStringList{"--dry-run", "--layout", "../x", "a"} << QStringList{} << 2 << QByteArray()
                                         << QByteArray("tavlik-sendkeys: '../x' is no keyboard layout: a layout is written as NAME or NAME(VARIANT)\n");
    QTest::newRow("layout without a name") << QStringList{"--dry-run", "--layout"} << QStringList{} << 2 << QByteArray()
                                         << QByteArray("tavlik-sendkeys: --layout needs the name of a keyboard layout, such as de\n");
    QTest::newRow("unknown option")      << QStringList{"--bogus", "a"} << QStringList{} << 2 << QByteArray()
                                         << QByteArray("tavlik-sendkeys: unknown option --bogus (see --help)\n");
    // --version wins over the key string behind it: nothing is typed, and the missing display does
    // not matter.
    QTest::newRow("version")             << QStringList{"--version", "a"} << QStringList{"DISPLAY"} << 0
                                         << QByteArray("tavlik-sendkeys " TAVLIK_VERSION "\n") << QByteArray();
    // clang-format on
}

void TestSendKeysCli::runs() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, env);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    // True when the row leaves the choice of route to the program. The dot in the pattern asks for
    // at least one character, so an empty TAVLIK_ROUTE does not count as a choice.
    const bool automatic = !args.contains("--dry-run") && !args.join(' ').contains("--route") &&
                           env.filter(QRegularExpression("^TAVLIK_ROUTE=.")).isEmpty();
    // Where /dev/uinput is usable, the program could type through it without any display. A row
    // that expects a failure would then succeed and send real keys to the machine.
    if (automatic && exitCode != 0 && UinputUsable())
        QSKIP("this machine lets its user type through /dev/uinput");

    const Run run = RunSendKeys(args, env);
    // The texts are compared before the status, since the first mismatch ends the test and a
    // differing message tells more than a number.
    QCOMPARE(run.out, out);
    QCOMPARE(run.err, err);
    QCOMPARE(run.exitCode, exitCode);
}

void TestSendKeysCli::undecodableArguments_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    // In the UTF-8 row only these events of a appear: the argument with the bad byte is refused
    // whole, so even its valid b is not typed.
    const QByteArray a = Lines({"down vk=0x41 scan=0x1e flags=0", "up vk=0x41 scan=0x1e flags=2"});
    const QByteArray b = Lines({"down vk=0x42 scan=0x30 flags=1", "up vk=0x42 scan=0x30 flags=3"});
    const QByteArray eAcute =
        Lines({"down vk=0x10 scan=0x2a flags=1", "down vk=0xff scan=0x00 flags=0",
               "up vk=0xff scan=0x00 flags=2", "up vk=0x10 scan=0x2a flags=3"});
    // The second argument is b and the byte 0xE9, é in Latin-1 but no text in UTF-8.
    QTest::newRow("UTF-8") << "C.UTF-8" << 1 << a
                           << QByteArray("tavlik-sendkeys: \"b\\xe9\" is not valid text in the "
                                         "locale's encoding (C.UTF-8)\n");
    // In these locales each byte stands for the Latin-1 character of the same value, so 0xE9 is
    // typed as é after the b.
    QTest::newRow("C takes bytes as Latin-1") << "C" << 0 << a + b + eAcute << QByteArray();
    QTest::newRow("POSIX too") << "POSIX" << 0 << a + b + eAcute << QByteArray();
}

void TestSendKeysCli::undecodableArguments() {
    QFETCH(QString, locale);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    // QProcess encodes its arguments from QString and can't be relied on to pass a lone 0xE9, so
    // printf makes the byte: octal 351 is 3*64 + 5*8 + 1 = 233, or 0xE9. With exec the program
    // takes the shell's place, and the exit status seen is its own.
    const Run run =
        RunSendKeys({}, {"LC_ALL=" + locale}, R"sh(exec "$0" --dry-run a "$(printf 'b\351')")sh");
    QCOMPARE(run.out, out);
    QCOMPARE(run.err, err);
    QCOMPARE(run.exitCode, exitCode);
}

void TestSendKeysCli::helpExplainsTheNotation() {
    const Run help = RunSendKeys({"--help"});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.err.isEmpty());
    // Only the presence of these words is checked, so the rest of the help can be reworded freely.
    // The spaces around the route names make them match as entries of a list, not as parts of
    // other words.
    for (const char* word : {"Usage: tavlik-sendkeys", "--tokens-only", "--dry-run", "{NAME}",
                             "ENTER", "^c", "--route NAME", "TAVLIK_ROUTE", "  wayland ", "  x11 ",
                             "  uinput ", "--layout NAME", "TAVLIK_LAYOUT"})
        QVERIFY2(help.out.contains(word), word);

    // Without key strings the usage goes to stderr and the status says bad usage.
    const Run bare = RunSendKeys({"--dry-run"});
    QCOMPARE(bare.exitCode, 2);
    QVERIFY(bare.out.isEmpty());
    QVERIFY(bare.err.startsWith("Usage: tavlik-sendkeys"));
}

void TestSendKeysCli::typesOnXWithoutCompositor() {
    // WAYLAND_DISPLAY left over from a session that has ended, in an X11 one.
    XServer server;
    QVERIFY2(!server.Display().isEmpty(), "Xvfb did not start");
    Display* dpy = XOpenDisplay(server.Display().toLocal8Bit().constData());
    QVERIFY(dpy != nullptr);
    FocusWindow(dpy);
    // --verbose makes the program name its route on stderr, which is checked below. TAVLIK_ROUTE
    // is removed so that the choice is the program's own.
    const Run run = RunSendKeys({"--verbose", "a"},
                                {"DISPLAY=" + server.Display(), "WAYLAND_DISPLAY=tavlik-none",
                                 "XDG_RUNTIME_DIR=" + QDir::tempPath(), "TAVLIK_ROUTE"});
    // The result is kept and checked last, because a failing check returns from the test and would
    // skip XCloseDisplay.
    const bool typed = KeyPressArrives(dpy);
    XCloseDisplay(dpy);
    QCOMPARE(run.err, QByteArray("tavlik-sendkeys: typing through route x11: XTest on the X "
                                 "display\n"));
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(typed, "no key arrived");
}

void TestSendKeysCli::lostDisplayEndsWithStatus2_data() {
    QTest::addColumn<bool>("midWrite");
    // The connection ends: what the program reads says so.
    QTest::newRow("the server is gone") << false;
    // The program's next write fails before anything it reads has ended: unless the program
    // takes care, the system ends it by SIGPIPE.
    QTest::newRow("the server takes no more requests") << true;
}

void TestSendKeysCli::lostDisplayEndsWithStatus2() {
    QFETCH(bool, midWrite);
    XServer server;
    QVERIFY2(!server.Display().isEmpty(), "Xvfb did not start");
    Display* dpy = XOpenDisplay(server.Display().toLocal8Bit().constData());
    QVERIFY(dpy != nullptr);
    FocusWindow(dpy);
    // Only the program goes through the proxy. The test's window talks to the server directly, so
    // it sees the keys in both rows.
    std::optional<DeafXProxy> proxy;
    if (midWrite) {
        proxy.emplace(server.Display());
        QVERIFY2(!proxy->Display().isEmpty(), "the proxy did not start");
    }

    // Far more keys than can be typed before the server goes.
    QProcess sendkeys;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", proxy ? proxy->Display() : server.Display());
    sendkeys.setProcessEnvironment(env);
    // 400 strings of 255 characters make 102000 key presses.
    sendkeys.start(TAVLIK_SENDKEYS, QStringList(400, QString(255, 'a')));

    // The connection must be lost while keys are being typed. Cut before the first press, it would
    // test a failure to connect instead.
    const bool typing = KeyPressArrives(dpy);
    // Our own connection closes before the server is killed: on a broken connection Xlib's default
    // error handler would end the test process itself.
    XCloseDisplay(dpy);
    QVERIFY2(typing, "no key arrived");

    if (proxy)
        proxy->StopReading();
    else
        server.Kill();
    QVERIFY(sendkeys.waitForFinished(15000));
    // A normal exit rules out a death by SIGPIPE, which QProcess would report as CrashExit.
    QCOMPARE(sendkeys.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sendkeys.readAllStandardError(),
             QByteArray("tavlik-sendkeys: lost the connection to the display\n"));
    QCOMPARE(sendkeys.exitCode(), 2);
}

void TestSendKeysCli::signalLetsGoOfEveryKey_data() {
    QTest::addColumn<int>("signo");
    QTest::addColumn<bool>("waiting"); // for a spare keycode that another program holds
    // Each signal is tried in both states, which makes six rows. Only the first entry spells out
    // std::pair; the others take their type from it.
    for (const auto& [name, signo] :
         {std::pair{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}}) {
        QTest::addRow("%s while typing", name) << signo << false;
        QTest::addRow("%s while waiting for a spare keycode", name) << signo << true;
    }
}

void TestSendKeysCli::signalLetsGoOfEveryKey() {
    QFETCH(int, signo);
    QFETCH(bool, waiting);
    XServer server;
    QVERIFY2(!server.Display().isEmpty(), "Xvfb did not start");
    Display* dpy = XOpenDisplay(server.Display().toLocal8Bit().constData());
    QVERIFY(dpy != nullptr);
    // Locals are destroyed in reverse order, also when a check fails and returns early. The held
    // keycodes, which use dpy, therefore go before the display is closed, and the server goes
    // last. Keep the declarations in this order.
    const auto closeDisplay = qScopeGuard([dpy] { XCloseDisplay(dpy); });
    FocusWindow(dpy);
    std::optional<SpareKeycodesInUse> held;
    if (waiting) {
        held.emplace(dpy);
        // With no spare keycode to hold, nothing would make the program wait, and the row would
        // test something else.
        QVERIFY2(held->Count() > 0, "the server's keymap has no spare keycode");
    }

    QProcess sendkeys;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", server.Display());
    env.insert("LC_ALL", "C.UTF-8");
    env.remove("WAYLAND_DISPLAY");
    env.remove("TAVLIK_ROUTE");
    sendkeys.setProcessEnvironment(env);
    // Capitals, with Shift down and up all the time; or e acute, which us lacks, waiting for a
    // keycode with Shift down.
    sendkeys.start(TAVLIK_SENDKEYS, waiting ? QStringList{QString::fromLatin1("A\xe9")}
                                            : QStringList(400, QString(255, 'A')));
    QVERIFY2(KeyPressArrives(dpy), "no key arrived");
    if (waiting) {
        const QDeadlineTimer deadline(15000);
        // The press seen above may belong to the A, which can be up again by now. Some key has to
        // be down here, or the check after the signal would prove little.
        while (KeysDown(dpy).isEmpty() && !deadline.hasExpired())
            QThread::msleep(10);
        QVERIFY2(!KeysDown(dpy).isEmpty(), "no key is down during the wait");
    } else {
        // Lets the program get well into its 102000 capitals, so that the signal comes in the
        // middle of typing.
        QThread::msleep(50);
    }

    QCOMPARE(::kill(static_cast<pid_t>(sendkeys.processId()), signo), 0);
    // Well before the other program's keycodes come free.
    QVERIFY(sendkeys.waitForFinished(4000));
    // Keys pressed through XTest stay down on the server after their client has gone. An empty
    // string here thus means that the program released them itself before it ended.
    QCOMPARE(KeysDown(dpy), QString());
    // It ends by that signal, as a program that does not catch it, once the keys are up.
    QCOMPARE(sendkeys.exitStatus(), QProcess::CrashExit);
    // For a process ended by a signal, QProcess gives the signal's number as the exit code on
    // Unix, such as 15 for SIGTERM.
    QCOMPARE(sendkeys.exitCode(), signo);
    QCOMPARE(sendkeys.readAllStandardError(),
             QByteArray("tavlik-sendkeys: stopped by a signal before every key was typed\n"));
}

// The GUI-less main creates only a QCoreApplication, so the test itself starts without a display.
// The .moc file has to be included below because the class with Q_OBJECT is defined in this source
// file.
QTEST_GUILESS_MAIN(TestSendKeysCli)
#include "tst_sendkeys_cli.moc"

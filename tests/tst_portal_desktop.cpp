// Against a desktop's real RemoteDesktop portal, xdg-desktop-portal 1.16 with the backend of
// GNOME (tests/mutter-run.sh) or KDE (tests/kwin-run.sh), as $TAVLIK_TEST_DESKTOP says, with
// the layout $TAVLIK_TEST_LAYOUT: tavlik-sendkeys, and on GNOME tavlik relaying from a
// pseudo-terminal, type through the portal into a terminal that runs cat into a file. The
// desktop's consent dialog is answered through the accessibility bus, as a user would: on
// GNOME it comes at every session; KDE asks only programs that have an app id (from their
// systemd scope), which the test gives tavlik-sendkeys where it can make such a scope.
//
// This portal hands the calls that are under way together to the desktop in any order: text
// typed without waiting for each answer came out scrambled, so the long lines are typed many
// times.

#include "Accessibility.h"
#include "CatTerminal.h"
#include "PseudoTerminal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int DeadlineMs = 20000;

bool WaitFor(const std::function<bool()>& condition, int deadlineMs = DeadlineMs) {
    const QDeadlineTimer deadline(deadlineMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// What the user does with the desktop's question.
enum class Answer { Share, Cancel, Nobody };

} // namespace

Q_DECLARE_METATYPE(Answer)

namespace {

// A systemd-style scope that gives the programs in it an app id, as a desktop's launcher
// does (app-<id>-<n>.scope under user@<uid>.service), on the cgroup2 hierarchy. Only root may
// make one; the scope goes when the test ends.
class AppScope {
public:
    AppScope() {
        QFile mounts("/proc/self/mountinfo");
        if (!mounts.open(QIODevice::ReadOnly))
            return;
        QString root;
        for (const QByteArray& line : mounts.readAll().split('\n'))
            if (line.contains(" - cgroup2 "))
                root = QString::fromUtf8(line.split(' ').value(4));
        if (root.isEmpty())
            return;
        const QString slice = root + QString("/tavlik-test-%1.slice").arg(getpid());
        const QString scope = slice + "/user@0.service/app-org.tavlik.Tavlik-1.scope";
        if (QDir().mkpath(scope)) {
            slice_ = slice;
            scope_ = scope;
        }
    }
    ~AppScope() {
        // Its programs have ended; the folders go from the inside out.
        for (QString dir = scope_; !dir.isEmpty() && dir.startsWith(slice_);
             dir = QFileInfo(dir).path())
            rmdir(QFile::encodeName(dir).constData());
    }
    bool IsValid() const { return !scope_.isEmpty(); }
    // A command that runs program in the scope.
    QStringList Command(const QString& program, const QStringList& args) const {
        return QStringList{"-c", "echo $$ > \"$1\" && shift && exec \"$@\"", "sh",
                           scope_ + "/cgroup.procs", program} +
               args;
    }

private:
    QString slice_;
    QString scope_;
};

// The remote desktop sessions mutter has: a relay that has stopped has closed its own.
int MutterSessions() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop/Session",
        "org.freedesktop.DBus.Introspectable", "Introspect");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    return int(reply.arguments().value(0).toString().count("<node name="));
}

// tavlik's, typing through the portal, its windows on the accessibility bus.
QProcessEnvironment RelayEnvironment(const QString& configHome) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", configHome);
    env.insert("QT_QPA_PLATFORM", "wayland");
    env.insert("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    env.insert("TAVLIK_ROUTE", "portal");
    // In a sanitizer build: Qt's Wayland platform leaves its objects to the end of the
    // process, which tests/lsan.supp knows by Qt's frames; libwayland-client has no frame
    // pointers, so the stacks reach them only with full unwinding.
    if (env.contains("ASAN_OPTIONS"))
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":fast_unwind_on_malloc=0");
    return env;
}

struct Run {
    int exitCode = -1; // -1: it did not end by itself, or ended by a signal
    int signal = 0;
    QByteArray err;
    bool asked = false;      // the dialog came
    bool answered = false;   // and was answered as the test wanted
    bool dialogLeft = false; // a dialog was still there after the run
};

} // namespace

class TestPortalDesktop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void typesAsWritten_data();
    void typesAsWritten();
    void characterTheLayoutLacks();
    void saysWhichRouteTypes();
    void consent_data();
    void consent();
    void endSignalWithdrawsTheQuestion();
    void relaysFromTheSerialLine();
    void partGoneEndsTyping_data();
    void partGoneEndsTyping();
    void backendGoneStopsTheRelay();

private:
    // Whether the desktop asks this run's program at all.
    bool Asks(bool appId) const { return desktop == "gnome" || appId; }
    // The consent dialog when it is there.
    QList<Accessible> Dialogs() { return ConsentDialogs(*a11y); }
    std::optional<Accessible> WaitForDialog(int deadlineMs = DeadlineMs) {
        std::optional<Accessible> dialog;
        WaitFor(
            [&] {
                const QList<Accessible> shown = Dialogs();
                if (!shown.isEmpty())
                    dialog = shown.first();
                return dialog.has_value();
            },
            deadlineMs);
        return dialog;
    }
    bool DialogGone(int deadlineMs = 5000) {
        return WaitFor([&] { return Dialogs().isEmpty(); }, deadlineMs);
    }
    bool AnswerDialog(const Accessible& dialog, Answer answer) {
        return AnswerConsent(*a11y, dialog, answer == Answer::Share);
    }

    // Runs tavlik-sendkeys; the dialog, when the desktop asks, gets answer; whileAsked runs
    // while the dialog is shown and nobody answers.
    Run SendKeys(const QStringList& args, Answer answer = Answer::Share, bool appId = false,
                 const QProcessEnvironment& extra = {},
                 const std::function<void(QProcess&)>& whileAsked = {}) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", "C.UTF-8");
        env.insert("TAVLIK_ROUTE", "portal");
        env.insert(extra);
        process.setProcessEnvironment(env);
        if (appId)
            process.start("sh", scope->Command(TAVLIK_SENDKEYS, args));
        else
            process.start(TAVLIK_SENDKEYS, args);
        Run run;
        if (Asks(appId)) {
            const auto dialog = WaitForDialog();
            run.asked = dialog.has_value();
            if (dialog && answer != Answer::Nobody)
                run.answered = AnswerDialog(*dialog, answer);
            if (dialog && whileAsked)
                whileAsked(process);
        }
        if (process.waitForFinished(DeadlineMs)) {
            if (process.exitStatus() == QProcess::NormalExit)
                run.exitCode = process.exitCode();
            else
                run.signal = process.exitCode(); // QProcess gives the signal's number here
        }
        run.err = process.readAllStandardError();
        if (Asks(appId))
            run.dialogLeft = !DialogGone();
        return run;
    }

    const QString desktop = qEnvironmentVariable("TAVLIK_TEST_DESKTOP");
    const QString layout = qEnvironmentVariable("TAVLIK_TEST_LAYOUT");
    std::unique_ptr<AccessibilityBus> a11y;
    std::unique_ptr<AppScope> scope;
    std::unique_ptr<DesktopCatTerminal> terminal;
    QElapsedTimer clock;
};

void TestPortalDesktop::initTestCase() {
    clock.start();
    QVERIFY(desktop == "gnome" || desktop == "kde");
    QVERIFY(layout == "us" || layout == "de");
    a11y = std::make_unique<AccessibilityBus>();
    QVERIFY2(a11y->IsConnected(), "no accessibility bus");
    scope = std::make_unique<AppScope>();
    terminal = std::make_unique<DesktopCatTerminal>(DeadlineMs);
    QVERIFY2(terminal->Start(desktop), "the terminal did not start");
    QVERIFY2(terminal->Receives([this] { SendKeys({"."}); }), "the terminal receives no keys");
}

void TestPortalDesktop::cleanupTestCase() {
    terminal.reset();
    scope.reset();
    qInfo("%s %s: %.1f s", qPrintable(desktop), qPrintable(layout), clock.elapsed() / 1000.0);
}

void TestPortalDesktop::typesAsWritten_data() {
    QTest::addColumn<QByteArrayList>("args"); // tavlik-sendkeys' arguments, Latin-1
    QTest::addColumn<QByteArray>("expected"); // Latin-1; the terminal writes it as UTF-8

    // Every printable ASCII character, the braces as key strings of their own (elsewhere they
    // name keys). de has ^ and ` on dead keys only: the portal route cannot type those.
    QByteArray printable;
    for (char c = ' '; c <= 'z'; ++c)
        if (layout == "us" || (c != '^' && c != '`'))
            printable.append(c);
    const QByteArrayList line{"--tokens-only", printable, "{", "|", "}", "~"};
    // Order faults come and go: the same line many times, each run a session of its own.
    for (int run = 1; run <= 10; ++run)
        QTest::addRow("printable ASCII #%d", run) << line << printable + "{|}~";

    QByteArray longest;
    while (longest.size() < 255)
        longest += "Pack my box with five dozen liquor jugs. 0123456789 PACK MY BOX! (a+b)=c; ";
    longest.truncate(255);
    QTest::newRow("255 characters") << QByteArrayList{longest} << longest;
    QTest::newRow("several key strings")
        << QByteArrayList{"ab", "{ENTER}", "C", "{TAB}d"} << QByteArray("ab\rC\td");
    // clang-format off
    if (layout == "us") {
        QTest::newRow("ctrl chords") << QByteArrayList{"^c^D~x{ESC}"} << QByteArray("\x03\x04X\x1b");
    } else {
        QTest::newRow("ctrl chords") << QByteArrayList{"^z^y{ESC}"} << QByteArray("\x1a\x19\x1b");
        QTest::newRow("AltGr") << QByteArrayList{"--tokens-only", "a@\\|[]~\xb2\xb3\xb5\xe4"}
                               << QByteArray("a@\\|[]~\xb2\xb3\xb5\xe4");
    }
    // clang-format on
}

void TestPortalDesktop::typesAsWritten() {
    QFETCH(QByteArrayList, args);
    QFETCH(QByteArray, expected);

    const QByteArray wanted = QString::fromLatin1(expected).toUtf8();
    const qint64 offset = terminal->Size();
    const Run run = SendKeys(Latin1Arguments(args));
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(Readable(terminal->ReadFrom(offset, wanted.size())), Readable(wanted));
}

void TestPortalDesktop::characterTheLayoutLacks() {
    // GNOME drops a keysym its layout lacks and reports success: the sender says so instead,
    // as for a mistake in the key string, after the keys before it.
    const QString lacked = layout == "us" ? "\u00e9" : "\u00e8";
    const QString name = layout == "us" ? "U+00E9: the keyboard layout English (US)"
                                        : "U+00E8: the keyboard layout German";
    const qint64 offset = terminal->Size();
    const Run run = SendKeys({"ab" + lacked + "c"});
    QCOMPARE(QString::fromUtf8(run.err),
             "tavlik-sendkeys: cannot type the character " + name +
                 " lacks it, and the RemoteDesktop portal types only what the layout has\n");
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(SendKeys({"d"}).exitCode, 0);
    QCOMPARE(terminal->ReadFrom(offset, 3), QByteArray("abd"));
}

void TestPortalDesktop::saysWhichRouteTypes() {
    // Neither compositor offers a virtual keyboard: under Wayland the portal is the way left.
    // KWin's seat always has a keyboard; mutter's headless one only while a session has.
    QProcessEnvironment env;
    env.insert("TAVLIK_ROUTE", "");
    const qint64 offset = terminal->Size();
    const Run run = SendKeys({"--verbose", "z"}, Answer::Share, false, env);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QString::fromUtf8(run.err),
             QString("tavlik-sendkeys: typing through route portal: the desktop's RemoteDesktop "
                     "portal, with %1 (%2)\n")
                 .arg(desktop == "kde" ? "the seat's keymap" : "the configured layout",
                      layout == "us" ? "English (US)" : "German"));
    QCOMPARE(terminal->ReadFrom(offset, 1), QByteArray("z"));
}

void TestPortalDesktop::consent_data() {
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("appId");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("err");

    const QByteArray declined =
        "tavlik-sendkeys: the user declined to let Tavlik type (RemoteDesktop portal)\n";
    const QByteArray nobody = "tavlik-sendkeys: nobody answered the desktop's question whether "
                              "Tavlik may type within 2 seconds (RemoteDesktop portal)\n";
    if (desktop == "kde") {
        // Asked nothing, as a program started from a shell.
        QTest::newRow("without an app id") << Answer::Nobody << false << 0 << QByteArray();
    }
    // An app id is what makes KDE ask; GNOME asks any program.
    const bool appId = desktop == "kde";
    QTest::newRow("shared") << Answer::Share << appId << 0 << QByteArray();
    QTest::newRow("declined") << Answer::Cancel << appId << 2 << declined;
    QTest::newRow("nobody answers") << Answer::Nobody << appId << 2 << nobody;
}

void TestPortalDesktop::consent() {
    QFETCH(Answer, answer);
    QFETCH(bool, appId);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, err);

    if (layout != "us")
        QSKIP("the us session covers the consent");
    if (appId && !scope->IsValid())
        QSKIP("only root can give a program an app id (a systemd scope of its own)");

    // A shorter wait for the answer than a user gets.
    QProcessEnvironment env;
    env.insert("TAVLIK_CONSENT_WAIT", "2");
    const qint64 offset = terminal->Size();
    const Run run = SendKeys({"ok"}, answer, appId, env);
    QCOMPARE(run.asked, Asks(appId));
    QCOMPARE(run.answered, Asks(appId) && answer != Answer::Nobody);
    QCOMPARE(run.err, err);
    QCOMPARE(run.exitCode, exitCode);
    // Nothing typed but what was allowed; no question left behind whose answer would start a
    // session nobody owns. This portal (version 1) gives no consent to keep.
    QVERIFY(!run.dialogLeft);
    QVERIFY(!QFile::exists(QDir::homePath() + "/.config/tavlik/portal-restore-token"));
    QCOMPARE(SendKeys({"."}).exitCode, 0);
    QCOMPARE(terminal->ReadFrom(offset, exitCode == 0 ? 3 : 1),
             QByteArray(exitCode == 0 ? "ok." : "."));
}

void TestPortalDesktop::endSignalWithdrawsTheQuestion() {
    if (layout != "us")
        QSKIP("the us session covers the consent");
    const bool appId = desktop == "kde";
    if (appId && !scope->IsValid())
        QSKIP("only root can give a program an app id (a systemd scope of its own)");
    for (const int signo : {SIGINT, SIGTERM}) {
        const Run run = SendKeys({"x"}, Answer::Nobody, appId, {}, [&](QProcess& process) {
            ::kill(static_cast<pid_t>(process.processId()), signo);
        });
        QVERIFY(run.asked);
        QCOMPARE(run.err, QByteArray("tavlik-sendkeys: stopped while waiting for the desktop; "
                                     "nothing was typed\n"));
        // Ended by the signal, as a program that does not catch it; the dialog went with it.
        QCOMPARE(run.signal, signo);
        QVERIFY(!run.dialogLeft);
    }
}

void TestPortalDesktop::relaysFromTheSerialLine() {
    if (desktop != "gnome" || layout != "us")
        QSKIP("the GNOME us session covers the relay");
    PseudoTerminal line;
    QVERIFY(line.IsOpen());
    QTemporaryDir config;
    QProcess tavlik;
    tavlik.setProcessEnvironment(RelayEnvironment(config.path()));
    tavlik.setProcessChannelMode(QProcess::ForwardedChannels);
    tavlik.start(TAVLIK, {"--com1", line.Path()});
    QVERIFY(tavlik.waitForStarted());
    const auto window = a11y->WaitForWindow("Tavlik", "Tavlik", DeadlineMs);
    QVERIFY2(window, "Tavlik's window did not come up");

    // Start asks; the user answers.
    QVERIFY(a11y->Press(*window, "Start"));
    auto dialog = WaitForDialog();
    QVERIFY2(dialog, "Start did not ask");
    QVERIFY(AnswerDialog(*dialog, Answer::Share));
    QVERIFY(DialogGone());

    // A new terminal takes the focus from Tavlik's window; the relay's own keys say when.
    DesktopCatTerminal focused(DeadlineMs);
    QVERIFY(focused.Start(desktop));
    // The "7" key, typed twice (Emu48 mode).
    QVERIFY(focused.Receives([&] { line.Write(QByteArray(1, char(62))); }, 2));
    // 200 key bytes at once: the letters and digits of the default key strings, each typed
    // twice (Emu48 mode).
    const QList<QPair<char, char>> keys = {
        {11, 'A'}, {12, 'B'}, {13, 'C'}, {14, 'D'}, {15, 'E'}, {16, 'F'}, {21, 'G'}, {22, 'H'},
        {23, 'I'}, {24, 'J'}, {25, 'K'}, {26, 'L'}, {31, 'M'}, {32, 'N'}, {33, 'O'}, {34, 'P'},
        {35, 'Q'}, {36, 'R'}, {41, 'S'}, {42, 'T'}, {43, 'U'}, {44, 'V'}, {45, 'W'}, {46, 'X'},
        {52, 'Y'}, {53, 'Z'}, {62, '7'}, {63, '8'}, {64, '9'}, {72, '4'}, {73, '5'}, {74, '6'},
        {82, '1'}, {83, '2'}, {84, '3'}, {92, '0'}};
    QByteArray bytes, expected;
    for (int i = 0; i < 200; ++i) {
        const auto& [code, c] = keys[(i * 7) % keys.size()];
        bytes.append(code);
        expected.append(c).append(c);
    }
    const qint64 offset = focused.Size();
    QVERIFY(line.Write(bytes));
    QCOMPARE(Readable(focused.ReadFrom(offset, expected.size())), Readable(expected));

    // Stop ends the relay and its session (the one mutter let go of last; GNOME's backend
    // keeps those that never started).
    const int sessions = MutterSessions();
    QVERIFY(a11y->Press(*window, "Stop"));
    QVERIFY2(WaitFor([&] { return MutterSessions() < sessions; }), "Stop kept the session");
    // A Start whose question nobody has answered yet is stopped, and the question goes with it
    // (a later Share there would start a session nobody owns).
    QVERIFY(a11y->Press(*window, "Start"));
    QVERIFY2(WaitForDialog(), "the second Start did not ask");
    QVERIFY2(a11y->Press(*window, "Stop"), "Stop was not served while the desktop asked");
    QVERIFY2(DialogGone(), "the question stayed after Stop");
    // While the question is open the window is served: another Start asks nothing more, and
    // the end signal ends the program, the question with it.
    QVERIFY(a11y->Press(*window, "Start"));
    QVERIFY(WaitForDialog());
    QVERIFY2(a11y->Press(*window, "Start"), "a second Start was not served while asked");
    QTest::qWait(300);
    QCOMPARE(Dialogs().size(), 1);
    tavlik.terminate();
    QVERIFY(tavlik.waitForFinished(DeadlineMs));
    QCOMPARE(tavlik.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tavlik.exitCode(), 0);
    QVERIFY2(DialogGone(), "the question stayed after the program ended");

    // Quit while asked: the same.
    tavlik.start(TAVLIK, {"--com1", line.Path()});
    QVERIFY(tavlik.waitForStarted());
    const auto second = a11y->WaitForWindow("Tavlik", "Tavlik", DeadlineMs);
    QVERIFY2(second, "Tavlik's window did not come up");
    QVERIFY(a11y->Press(*second, "Start"));
    QVERIFY(WaitForDialog());
    // Quit ends the program at once: its press may get no answer.
    a11y->Press(*second, "Quit");
    QVERIFY(tavlik.waitForFinished(DeadlineMs));
    QCOMPARE(tavlik.exitCode(), 0);
    QVERIFY2(DialogGone(), "the question stayed after Quit");
}

void TestPortalDesktop::partGoneEndsTyping_data() {
    QTest::addColumn<QString>("part");
    QTest::addColumn<QByteArray>("said");
    const QByteArray backend = "xdg-desktop-portal-" + desktop.toLatin1();
    QTest::newRow("backend") << "backend"
                             << "the desktop portal's backend (" + backend + ") went away";
    QTest::newRow("frontend") << "frontend"
                              << QByteArray("the desktop portal (xdg-desktop-portal) went away");
    QTest::newRow("compositor") << "compositor" << QByteArray("the Wayland compositor went away");
}

void TestPortalDesktop::partGoneEndsTyping() {
    // The frontend answered every key event as handed on while its backend or the compositor
    // was gone: most of the text was lost, and the run reported success.
    QFETCH(QString, part);
    QFETCH(QByteArray, said);
    if (qEnvironmentVariable("TAVLIK_TEST_END") != part)
        QSKIP("ends a part of the desktop: runs in a session of its own (tst_portal_*_gone)");
    const auto pid = static_cast<pid_t>(
        qEnvironmentVariableIntValue(qPrintable("TAVLIK_TEST_" + part.toUpper() + "_PID")));
    QVERIFY(pid > 0);

    // 2,040 characters: several seconds of key events.
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TAVLIK_ROUTE", "portal");
    process.setProcessEnvironment(env);
    const qint64 offset = terminal->Size();
    process.start(TAVLIK_SENDKEYS, QStringList(8, QString(255, 'x')));
    if (Asks(false)) {
        const auto dialog = WaitForDialog();
        QVERIFY2(dialog, "the desktop did not ask");
        QVERIFY(AnswerDialog(*dialog, Answer::Share));
    }
    QVERIFY2(WaitFor([&] { return terminal->Size() >= offset + 20; }), "no key arrived");
    QCOMPARE(::kill(pid, SIGKILL), 0);
    QVERIFY(process.waitForFinished(DeadlineMs));
    const qint64 typed = terminal->Size() - offset;
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.readAllStandardError(), "tavlik-sendkeys: " + said + "\n");
    QCOMPARE(process.exitCode(), 2);
    QVERIFY2(typed < 2040, "the whole text arrived before the part went");
}

void TestPortalDesktop::backendGoneStopsTheRelay() {
    // The relay went on typing nothing, with no message and its circle green.
    if (qEnvironmentVariable("TAVLIK_TEST_END") != "backend, relay")
        QSKIP("ends a part of the desktop: runs in a session of its own (tst_portal_*_gone)");
    const auto backend =
        static_cast<pid_t>(qEnvironmentVariableIntValue("TAVLIK_TEST_BACKEND_PID"));
    QVERIFY(backend > 0);
    PseudoTerminal line;
    QVERIFY(line.IsOpen());
    QTemporaryDir config;
    QProcess tavlik;
    tavlik.setProcessEnvironment(RelayEnvironment(config.path()));
    tavlik.setProcessChannelMode(QProcess::ForwardedChannels);
    tavlik.start(TAVLIK, {"--com1", line.Path()});
    QVERIFY(tavlik.waitForStarted());
    const auto stop = qScopeGuard([&] {
        tavlik.terminate();
        tavlik.waitForFinished(DeadlineMs);
    });
    const auto window = a11y->WaitForWindow("Tavlik", "Tavlik", DeadlineMs);
    QVERIFY2(window, "Tavlik's window did not come up");
    QVERIFY(a11y->Press(*window, "Start"));
    const auto dialog = WaitForDialog();
    QVERIFY2(dialog, "Start did not ask");
    QVERIFY(AnswerDialog(*dialog, Answer::Share));
    DesktopCatTerminal focused(DeadlineMs);
    QVERIFY(focused.Start(desktop));
    // The "7" key, typed twice (Emu48 mode).
    QVERIFY(focused.Receives([&] { line.Write(QByteArray(1, char(62))); }, 2));

    QCOMPARE(::kill(backend, SIGKILL), 0);
    QVERIFY(WaitFor([&] { return ::kill(backend, 0) != 0; }));
    QVERIFY(line.Write(QByteArray(1, char(62))));
    // The relay stops with a message that says what went.
    std::optional<Accessible> text;
    QVERIFY2(WaitFor([&] {
                 for (const Accessible& shown : a11y->Windows("Tavlik", {}))
                     if (!text)
                         text = a11y->Find(shown, {"label"}, [](const QString& name) {
                             return name.contains("went away");
                         });
                 return text.has_value();
             }),
             "no message");
    QCOMPARE(a11y->Name(*text),
             "the desktop portal's backend (xdg-desktop-portal-gnome) went away.");
    QVERIFY(tavlik.state() == QProcess::Running);
}

QTEST_GUILESS_MAIN(TestPortalDesktop)
#include "tst_portal_desktop.moc"

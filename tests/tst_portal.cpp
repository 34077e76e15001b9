// The portal route where Debian's real RemoteDesktop portal cannot show what matters: restore
// tokens (a consent kept from one start to the next) and the desktop ending a session or
// refusing key events while keys are under way. Under a headless mutter (tests/mutter-run.sh)
// with the stand-in of tests/portal-standin.cpp, which forwards the keys to mutter's own
// remote desktop service, shuffled as the real portal may, and answers the consent question
// as the test tells it. tavlik-sendkeys types into foot running cat into a file.

#include "Accessibility.h"
#include "CatTerminal.h"
#include "PseudoTerminal.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

constexpr int DeadlineMs = 15000;

bool WaitFor(const std::function<bool()>& condition, int deadlineMs = DeadlineMs) {
    const QDeadlineTimer deadline(deadlineMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// The stand-in's controls.
class StandIn {
public:
    StandIn()
        : control_("org.freedesktop.portal.Desktop", "/org/tavlik/PortalStandIn",
                   "org.tavlik.PortalStandIn", QDBusConnection::sessionBus()) {}
    bool Call(const QString& method, const QVariant& argument = {}) {
        const QDBusMessage reply =
            argument.isValid() ? control_.call(method, argument) : control_.call(method);
        return reply.type() == QDBusMessage::ReplyMessage;
    }
    uint Questions() { return Number("Questions"); }
    // The sessions open now.
    uint Sessions() { return Number("Sessions"); }

private:
    uint Number(const QString& method) {
        const QDBusReply<uint> reply = control_.call(method);
        return reply.isValid() ? reply.value() : 9999;
    }
    QDBusInterface control_;
};

// A file's permission bits; -1 when it is not there.
int Mode(const QString& path) {
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

struct Run {
    int exitCode = -1;
    QByteArray err;
};

// In a sanitizer build: Qt's Wayland platform leaves its objects to the end of the process,
// which tests/lsan.supp knows by Qt's frames; libwayland-client has no frame pointers, so the
// stacks reach them only with full unwinding.
void FullLeakStacks(QProcessEnvironment& env) {
    if (env.contains("ASAN_OPTIONS"))
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":fast_unwind_on_malloc=0");
}

} // namespace

class TestPortal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(FreshConfig());
        terminal = std::make_unique<DesktopCatTerminal>(DeadlineMs);
        QVERIFY2(terminal->Start("gnome"), "foot did not start");
        QVERIFY2(terminal->Receives([this] { SendKeys({"."}); }), "foot receives no keys");
    }
    void cleanupTestCase() { terminal.reset(); }
    void init() {
        QVERIFY(FreshConfig());
        QVERIFY(standIn.Call("SetAnswer", 0u));
        QVERIFY(standIn.Call("SetVersion", 2u));
        QVERIFY(standIn.Call("EndSessionsAfter", 0u));
        QVERIFY(standIn.Call("RefuseKeysAfter", 0u));
    }

    void asksOnce();
    void saysOnceWhenTheConsentCannotBeKept();
    void desktopCouldNotAsk();
    void keysRefusedUnderway_data();
    void keysRefusedUnderway();
    void relayStopsWhenKeysAreRefused();
    void relaySaysOnceWhenTheConsentCannotBeKept();
    void noPortal();

private:
    // The configuration folder of a user who has never been asked.
    bool FreshConfig() {
        config = std::make_unique<QTemporaryDir>();
        return config->isValid() && qputenv("XDG_CONFIG_HOME", config->path().toUtf8());
    }
    Run SendKeys(const QStringList& args, const QProcessEnvironment& extra = {}) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", "C.UTF-8");
        env.insert("TAVLIK_ROUTE", "portal");
        env.insert(extra);
        process.setProcessEnvironment(env);
        process.start(TAVLIK_SENDKEYS, args);
        Run run;
        if (process.waitForFinished(DeadlineMs) && process.exitStatus() == QProcess::NormalExit) {
            run.exitCode = process.exitCode();
            run.err = process.readAllStandardError();
        }
        return run;
    }
    // Types each key string in its own run and returns what arrived.
    QByteArray TypeEach(const QStringList& keyStrings) {
        const qint64 offset = terminal->Size();
        for (const QString& keys : keyStrings)
            if (SendKeys({keys}).exitCode != 0)
                return "run failed";
        return terminal->ReadFrom(offset, keyStrings.join("").size());
    }
    QString TokenFile() const { return config->filePath("tavlik/portal-restore-token"); }
    // tavlik relaying from line, its controls reachable through a11y; its window.
    std::optional<Accessible> StartTavlik(QProcess& tavlik, const PseudoTerminal& line,
                                          AccessibilityBus& a11y,
                                          const QProcessEnvironment& extra = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "wayland");
        env.insert("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        env.insert("TAVLIK_ROUTE", "portal");
        env.insert(extra);
        FullLeakStacks(env);
        tavlik.setProcessEnvironment(env);
        tavlik.start(TAVLIK, {"--com1", line.Path()});
        if (!tavlik.waitForStarted())
            return std::nullopt;
        return a11y.WaitForWindow("Tavlik", "Tavlik", DeadlineMs);
    }
    // The label of a message box of Tavlik's (whatever its title) that contains text.
    std::optional<Accessible> MessageBox(AccessibilityBus& a11y, const QString& text,
                                         int deadlineMs = DeadlineMs) {
        std::optional<Accessible> label;
        WaitFor(
            [&] {
                for (const Accessible& box : a11y.Windows("Tavlik", {}))
                    if ((label = a11y.Find(box, {"label"}, [&](const QString& name) {
                            return name.contains(text);
                        })))
                        return true;
                return false;
            },
            deadlineMs);
        return label;
    }

    std::unique_ptr<QTemporaryDir> config;
    StandIn standIn;
    std::unique_ptr<DesktopCatTerminal> terminal; // foot
};

void TestPortal::asksOnce() {
    const uint asked = standIn.Questions();
    QCOMPARE(TypeEach({"Hello"}), QByteArray("Hello"));
    QCOMPARE(standIn.Questions(), asked + 1);
    // Kept for its owner only.
    QCOMPARE(Mode(TokenFile()), 0600);
    QCOMPARE(Mode(QFileInfo(TokenFile()).path()), 0700);

    // The token answers the question, at the next start and the one after (a new token each).
    QCOMPARE(TypeEach({"World", "Abc"}), QByteArray("WorldAbc"));
    QCOMPARE(standIn.Questions(), asked + 1);

    // Consent withdrawn (or a token spoiled): one new question, then quiet again.
    QVERIFY(standIn.Call("ForgetConsent"));
    QCOMPARE(TypeEach({"dE", "fG"}), QByteArray("dEfG"));
    QCOMPARE(standIn.Questions(), asked + 2);
    QFile spoiled(TokenFile());
    QVERIFY(spoiled.open(QIODevice::WriteOnly));
    spoiled.write("not a token\n\x01");
    spoiled.close();
    QCOMPARE(TypeEach({"hI", "jK"}), QByteArray("hIjK"));
    QCOMPARE(standIn.Questions(), asked + 3);
}

void TestPortal::saysOnceWhenTheConsentCannotBeKept() {
    // The configuration folder cannot be made (a file stands where it would go): the
    // question comes at every start, and the user hears why rather than being asked in vain.
    QTemporaryDir dir;
    QFile blocker(dir.filePath("config"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QProcessEnvironment env;
    env.insert("XDG_CONFIG_HOME", blocker.fileName());
    const uint asked = standIn.Questions();
    const qint64 offset = terminal->Size();
    for (int run = 1; run <= 2; ++run) {
        const Run typed = SendKeys({"Ok"}, env);
        QCOMPARE(typed.exitCode, 0);
        QCOMPARE(QString::fromUtf8(typed.err),
                 "tavlik-sendkeys: cannot keep the desktop's consent in " + blocker.fileName() +
                     "/tavlik/portal-restore-token (Not a directory): the desktop will ask "
                     "again next time\n");
    }
    QCOMPARE(terminal->ReadFrom(offset, 4), QByteArray("OkOk"));
    QCOMPARE(standIn.Questions(), asked + 2);
}

void TestPortal::desktopCouldNotAsk() {
    // The portal's answer 2: the desktop failed to ask (its dialog could not be shown) or to
    // start the session. Not the user's no.
    QVERIFY(standIn.Call("SetAnswer", 2u));
    const Run run = SendKeys({"x"});
    QCOMPARE(run.err, QByteArray("tavlik-sendkeys: the desktop could not ask whether Tavlik may "
                                 "type, or could not start the session (RemoteDesktop portal)\n"));
    QCOMPARE(run.exitCode, 2);
}

void TestPortal::keysRefusedUnderway_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QByteArray>("err");

    // The user stops the remote session from the desktop; the portal refuses key events.
    QTest::newRow("the desktop ends the session")
        << "EndSessionsAfter"
        << QByteArray("tavlik-sendkeys: the desktop ended the remote keyboard session\n");
    QTest::newRow("the portal refuses a key event")
        << "RefuseKeysAfter"
        << QByteArray("tavlik-sendkeys: the RemoteDesktop portal refused a key event: Session "
                      "doesn't have access to a device of type: keyboard\n");
}

void TestPortal::keysRefusedUnderway() {
    QFETCH(QString, control);
    QFETCH(QByteArray, err);

    // The session's Shift tap and the first four characters (two events each) pass.
    QVERIFY(standIn.Call(control, 10u));
    const qint64 offset = terminal->Size();
    const Run run = SendKeys({QString(200, 'x')});
    QCOMPARE(run.err, err);
    QCOMPARE(run.exitCode, 2);
    // The keys before the refusal arrived, in order, and none after it.
    QVERIFY(standIn.Call(control, 0u));
    QCOMPARE(SendKeys({"."}).exitCode, 0);
    const QByteArray typed = terminal->ReadFrom(offset, 5);
    QVERIFY2(QRegularExpression("^x{4,5}\\.$").match(QString::fromLatin1(typed)).hasMatch(),
             typed.constData());
}

void TestPortal::relayStopsWhenKeysAreRefused() {
    PseudoTerminal line;
    QVERIFY(line.IsOpen());
    AccessibilityBus a11y;
    QVERIFY(a11y.IsConnected());
    QProcess tavlik;
    const auto window = StartTavlik(tavlik, line, a11y);
    QVERIFY2(window, "Tavlik's window did not come up");

    const uint asked = standIn.Questions();
    QVERIFY(standIn.Call("RefuseKeysAfter", 4u));
    QVERIFY(a11y.Press(*window, "Start"));
    QVERIFY(WaitFor([&] { return standIn.Questions() == asked + 1; }));
    // The relay stops at the first refused key and says why.
    QVERIFY(line.Write(QByteArray(20, char(62))));
    const auto message = MessageBox(a11y, "refused");
    QVERIFY2(message, "no message box");
    QCOMPARE(a11y.Name(*message), QString("the RemoteDesktop portal refused a key event: Session "
                                          "doesn't have access to a device of type: keyboard."));
    tavlik.terminate();
    QVERIFY(tavlik.waitForFinished(DeadlineMs));
}

void TestPortal::relaySaysOnceWhenTheConsentCannotBeKept() {
    PseudoTerminal line;
    QVERIFY(line.IsOpen());
    AccessibilityBus a11y;
    QVERIFY(a11y.IsConnected());
    QTemporaryDir dir;
    QFile blocker(dir.filePath("config"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QProcessEnvironment env;
    env.insert("XDG_CONFIG_HOME", blocker.fileName());
    QProcess tavlik;
    const auto window = StartTavlik(tavlik, line, a11y, env);
    QVERIFY2(window, "Tavlik's window did not come up");

    // The first Start tells why the desktop will ask again; the user reads it and goes on.
    const uint asked = standIn.Questions();
    QVERIFY(a11y.Press(*window, "Start"));
    const auto notice = MessageBox(a11y, "cannot keep");
    QVERIFY2(notice, "no word of the consent that cannot be kept");
    QCOMPARE(a11y.Name(*notice), "cannot keep the desktop's consent in " + blocker.fileName() +
                                     "/tavlik/portal-restore-token (Not a directory): the "
                                     "desktop will ask again next time.");
    for (const Accessible& box : a11y.Windows("Tavlik", {}))
        if (box.path != window->path)
            QVERIFY(a11y.Press(box, "OK"));
    // Asked again at the next Start, once the relay has stopped, without a word this time.
    QVERIFY(WaitFor([&] { return standIn.Sessions() == 1; }));
    QVERIFY(a11y.Press(*window, "Stop"));
    QVERIFY(WaitFor([&] { return standIn.Sessions() == 0; }));
    QVERIFY(a11y.Press(*window, "Start"));
    QVERIFY(WaitFor([&] { return standIn.Questions() == asked + 2; }));
    QVERIFY(!MessageBox(a11y, "cannot keep", 1000));
    tavlik.terminate();
    QVERIFY(tavlik.waitForFinished(DeadlineMs));
}

void TestPortal::noPortal() {
    // A session bus with no portal on it (the private system bus), though this machine may
    // have one installed that a bus could start.
    QProcessEnvironment env;
    env.insert("DBUS_SESSION_BUS_ADDRESS", qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"));
    const Run run = SendKeys({"x"}, env);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.err, QByteArray("tavlik-sendkeys: cannot type: portal: no desktop portal on the "
                                 "session bus\n"));
}

QTEST_GUILESS_MAIN(TestPortal)
#include "tst_portal.moc"

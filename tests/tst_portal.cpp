// End to end under a headless mutter (tests/mutter-run.sh): tavlik-sendkeys types through the
// RemoteDesktop portal into foot running cat into a file. The portal is the stand-in of
// tests/portal-standin.cpp, which forwards the keys to mutter's own remote desktop service and
// answers the consent question as the test tells it; mutter takes its keymap from the stand-in's
// org.freedesktop.locale1.

#include "CatTerminal.h"
#include "PseudoTerminal.h"
#include "UinputAccess.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

constexpr int DeadlineMs = 15000;

// Checks a condition until it holds or the deadline passed.
bool WaitFor(const std::function<bool()>& condition, int deadlineMs = DeadlineMs) {
    const QDeadlineTimer deadline(deadlineMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// foot running cat into a file, its terminal raw: every byte its keys produce lands there.
// mutter gives the keyboard focus to the newest window.
class CatFoot {
public:
    bool Start() {
        output_ = dir_.filePath("typed");
        const QString ready = dir_.filePath("ready");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", "C.UTF-8");
        foot_.setProcessEnvironment(env);
        foot_.start("foot", {"sh", "-c", "stty raw -echo && : > \"$1\" && exec cat > \"$2\"", "sh",
                             ready, output_});
        return foot_.waitForStarted() && WaitFor([&] { return QFile::exists(ready); });
    }
    // mutter gives foot the focus once its window is up, a moment after its shell runs: a
    // probe typed by type() until one arrives says the terminal takes keys.
    bool Receives(const std::function<void()>& type) const {
        const QDeadlineTimer deadline(DeadlineMs);
        while (!deadline.hasExpired()) {
            type();
            // A probe that reached foot arrives within milliseconds: one not in after seconds
            // was lost before foot had the focus, and no late one can follow the next.
            if (!ReadFrom(0, 1, 3000).isEmpty())
                return true;
        }
        return false;
    }
    ~CatFoot() {
        foot_.kill();
        foot_.waitForFinished();
    }

    qint64 Size() const { return QFileInfo(output_).size(); }
    // Waits until at least size bytes arrived after offset, or the deadline passed.
    QByteArray ReadFrom(qint64 offset, qint64 size, int deadlineMs = DeadlineMs) const {
        return ReadFileFrom(output_, offset, size, deadlineMs);
    }

private:
    QTemporaryDir dir_;
    QProcess foot_;
    QString output_;
};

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
    uint Questions() {
        const QDBusReply<uint> reply = control_.call("Questions");
        return reply.isValid() ? reply.value() : 9999;
    }

private:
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

} // namespace

class TestPortal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(!layout.isEmpty());
        QVERIFY(FreshConfig());
        terminal = std::make_unique<CatFoot>();
        QVERIFY2(terminal->Start(), "foot did not start");
        QVERIFY2(terminal->Receives([this] { SendKeys({"."}); }), "foot receives no keys");
    }
    void cleanupTestCase() { terminal.reset(); }
    void init() {
        QVERIFY(FreshConfig());
        QVERIFY(standIn.Call("SetAnswer", 0u));
        QVERIFY(standIn.Call("SetVersion", 2u));
        QVERIFY(standIn.Call("EndSessionsAfter", 0u));
    }

    void arrivesAsTyped_data();
    void arrivesAsTyped();
    void characterTheLayoutLacks();
    void saysWhichRouteTypes();
    void asksOnce();
    void asksEachTimeWithoutTokens();
    void userDeclines();
    void noPortal();
    void desktopEndsTheSession();
    void relaysFromTheSerialLine();

private:
    // The configuration folder of a user who has never been asked.
    bool FreshConfig() {
        config = std::make_unique<QTemporaryDir>();
        return config->isValid() && qputenv("XDG_CONFIG_HOME", config->path().toUtf8());
    }
    Run SendKeys(const QStringList& args, const QString& route = "portal",
                 const QProcessEnvironment& extra = {}) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", "C.UTF-8");
        env.remove("TAVLIK_ROUTE");
        if (!route.isEmpty())
            env.insert("TAVLIK_ROUTE", route);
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

    const QString layout = qEnvironmentVariable("TAVLIK_TEST_LAYOUT");
    std::unique_ptr<QTemporaryDir> config;
    StandIn standIn;
    std::unique_ptr<CatFoot> terminal;
};

void TestPortal::arrivesAsTyped_data() {
    QTest::addColumn<QByteArrayList>("args"); // tavlik-sendkeys' arguments, Latin-1
    QTest::addColumn<QByteArray>("expected"); // Latin-1; the terminal writes it as UTF-8

    // mutter reads its layout once: each session runs the rows of its own.
    const QByteArray letters = "yzaqwmYZAQWM";
    // clang-format off
    if (layout == "us") {
        QTest::newRow("hello")           << QByteArrayList{"Hello World{ENTER}"} << QByteArray("Hello World\r");
        QTest::newRow("ctrl chords")     << QByteArrayList{"^c^D~x"} << QByteArray("\x03\x04X");
        QTest::newRow("named keys")      << QByteArrayList{"a{TAB}b{ESC}"} << QByteArray("a\tb\x1b");
        QTest::newRow("printable ASCII") << QByteArrayList{"--tokens-only", letters + "0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`|~"}
                                         << letters + "0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`|~";
        // Each argument a key string of its own, in the same session.
        QTest::newRow("several key strings") << QByteArrayList{"ab", "{ENTER}", "c"} << QByteArray("ab\rc");
    } else if (layout == "de") {
        QTest::newRow("characters")      << QByteArrayList{"--tokens-only", letters + "0123456789!\"\xa7$%&/()=?\xdf+*#'<>,;.:-_\xb0\xe4\xf6\xfc\xc4\xd6\xdc"}
                                         << letters + "0123456789!\"\xa7$%&/()=?\xdf+*#'<>,;.:-_\xb0\xe4\xf6\xfc\xc4\xd6\xdc";
        QTest::newRow("AltGr")           << QByteArrayList{"--tokens-only", "\\|@[]~\xb2\xb3\xb5"} << QByteArray("\\|@[]~\xb2\xb3\xb5");
        QTest::newRow("ctrl y and z, enter") << QByteArrayList{"^z^y{ENTER}"} << QByteArray("\x1a\x19\r");
    }
    // clang-format on
}

void TestPortal::arrivesAsTyped() {
    QFETCH(QByteArrayList, args);
    QFETCH(QByteArray, expected);

    const QByteArray wanted = QString::fromLatin1(expected).toUtf8();
    const qint64 offset = terminal->Size();
    // Every run is a session of its own, whose first keys must arrive too.
    const Run run = SendKeys(Latin1Arguments(args));
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(Readable(terminal->ReadFrom(offset, wanted.size())), Readable(wanted));
}

void TestPortal::characterTheLayoutLacks() {
    // mutter drops a keysym its layout lacks and reports success: the sender says so instead,
    // as for a mistake in the key string, after the keys before it.
    const QString lacked = layout == "us" ? "\u00e9" : "\u00e8";
    const QString name = layout == "us" ? "U+00E9: the keyboard layout (English (US))"
                                        : "U+00E8: the keyboard layout (German)";
    const qint64 offset = terminal->Size();
    const Run run = SendKeys({"a" + lacked + "b"});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(QString::fromUtf8(run.err),
             "tavlik-sendkeys: cannot type the character " + name +
                 " lacks it, and the RemoteDesktop portal types only what the layout has\n");
    QCOMPARE(SendKeys({"c"}).exitCode, 0);
    QCOMPARE(terminal->ReadFrom(offset, 2), QByteArray("ac"));
}

void TestPortal::saysWhichRouteTypes() {
    // mutter offers no virtual keyboard: under Wayland the portal is the way left.
    const qint64 offset = terminal->Size();
    const Run run = SendKeys({"--verbose", "z"}, {});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QString::fromUtf8(run.err),
             QString("tavlik-sendkeys: typing through route portal: the desktop's RemoteDesktop "
                     "portal, with the configured layout (%1)\n")
                 .arg(layout == "us" ? "English (US)" : "German"));
    QCOMPARE(terminal->ReadFrom(offset, 1), QByteArray("z"));
}

void TestPortal::asksOnce() {
    if (layout != "us")
        QSKIP("the us session covers the consent");
    const uint asked = standIn.Questions();
    QCOMPARE(TypeEach({"a"}), QByteArray("a"));
    QCOMPARE(standIn.Questions(), asked + 1);
    // Kept for its owner only.
    QCOMPARE(Mode(TokenFile()), 0600);
    QCOMPARE(Mode(QFileInfo(TokenFile()).path()), 0700);

    // The token answers the question, at the next start and the one after (a new token each).
    QCOMPARE(TypeEach({"b", "c"}), QByteArray("bc"));
    QCOMPARE(standIn.Questions(), asked + 1);

    // Consent withdrawn (or a token spoiled): one new question, then quiet again.
    QVERIFY(standIn.Call("ForgetConsent"));
    QCOMPARE(TypeEach({"d", "e"}), QByteArray("de"));
    QCOMPARE(standIn.Questions(), asked + 2);
    QFile spoiled(TokenFile());
    QVERIFY(spoiled.open(QIODevice::WriteOnly));
    spoiled.write("not a token\n\x01");
    spoiled.close();
    QCOMPARE(TypeEach({"f", "g"}), QByteArray("fg"));
    QCOMPARE(standIn.Questions(), asked + 3);
}

void TestPortal::asksEachTimeWithoutTokens() {
    if (layout != "us")
        QSKIP("the us session covers the consent");
    // Debian 12's portal (interface version 1) keeps no consent.
    QVERIFY(standIn.Call("SetVersion", 1u));
    const uint asked = standIn.Questions();
    QCOMPARE(TypeEach({"h", "i"}), QByteArray("hi"));
    QCOMPARE(standIn.Questions(), asked + 2);
    QVERIFY(!QFile::exists(TokenFile()));
}

void TestPortal::userDeclines() {
    if (layout != "us")
        QSKIP("the us session covers the consent");
    QVERIFY(standIn.Call("SetAnswer", 1u));
    const qint64 offset = terminal->Size();
    const Run run = SendKeys({"x"});
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.err, QByteArray("tavlik-sendkeys: the user declined to let Tavlik type "
                                 "(RemoteDesktop portal)\n"));
    QVERIFY(standIn.Call("SetAnswer", 0u));
    QCOMPARE(SendKeys({"y"}).exitCode, 0);
    QCOMPARE(terminal->ReadFrom(offset, 1), QByteArray("y"));
}

void TestPortal::noPortal() {
    if (layout != "us")
        QSKIP("the us session covers it");
    if (UinputUsable())
        QSKIP("this machine lets its user type through /dev/uinput");
    // A session bus with no portal on it: the private system bus serves.
    QProcessEnvironment env;
    env.insert("DBUS_SESSION_BUS_ADDRESS", qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"));
    const Run run = SendKeys({"x"}, {}, env);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.err, QByteArray("tavlik-sendkeys: cannot type: wayland: the compositor offers no "
                                 "virtual keyboard (zwp_virtual_keyboard_manager_v1); portal: no "
                                 "desktop portal on the session bus\n"));
}

void TestPortal::desktopEndsTheSession() {
    if (layout != "us")
        QSKIP("the us session covers it");
    // The user stops the remote session from the desktop while keys are under way: the run
    // ends with a message, not an abort.
    QVERIFY(standIn.Call("EndSessionsAfter", 10u));
    const Run run = SendKeys({QString(200, 'x')});
    QCOMPARE(run.err,
             QByteArray("tavlik-sendkeys: the desktop ended the remote keyboard session\n"));
    QCOMPARE(run.exitCode, 2);
}

void TestPortal::relaysFromTheSerialLine() {
    if (layout != "us")
        QSKIP("the us session covers the relay");
    PseudoTerminal line;
    QVERIFY(line.IsOpen());
    // The test's own runs have the user's consent; Tavlik, with a folder of its own, not yet.
    QCOMPARE(SendKeys({"."}).exitCode, 0);
    QTemporaryDir tavlikConfig;
    QProcess tavlik;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", tavlikConfig.path());
    env.insert("QT_QPA_PLATFORM", "wayland");
    env.insert("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
    env.insert("TAVLIK_ROUTE", "portal");
    tavlik.setProcessEnvironment(env);
    tavlik.setProcessChannelMode(QProcess::ForwardedChannels);
    tavlik.start(TAVLIK, {"--com1", line.Path()});
    QVERIFY(tavlik.waitForStarted());

    // Press Start as a user would: mutter gives the new window the keyboard focus, and Start
    // has it in the window, so Space presses it. Until the window is up, Space lands in foot.
    // Start opens the relay's portal session, which asks the (fresh) user: that is the sign.
    const uint asked = standIn.Questions();
    const QDeadlineTimer deadline(DeadlineMs);
    while (standIn.Questions() == asked && !deadline.hasExpired()) {
        QCOMPARE(SendKeys({" "}).exitCode, 0);
        WaitFor([&] { return standIn.Questions() != asked; }, 300);
    }
    QVERIFY2(standIn.Questions() == asked + 1, "Start did not start the relay");

    // A new terminal takes the focus from Tavlik's window.
    CatFoot second;
    QVERIFY(second.Start());
    QVERIFY(second.Receives([this] { SendKeys({"."}); }));
    const qint64 offset = second.Size();
    // Default key strings, Emu48 mode on: twice each, ALPHA four times.
    // A, I, Enter, space, ALPHA (`), 7.
    const QByteArray expected = "AAII\r\r  ````77";
    QVERIFY(line.Write(QByteArray::fromHex("0b17335e3d3e")));
    QCOMPARE(Readable(second.ReadFrom(offset, expected.size())), Readable(expected));

    tavlik.terminate();
    QVERIFY(tavlik.waitForFinished(DeadlineMs));
}

QTEST_GUILESS_MAIN(TestPortal)
#include "tst_portal.moc"

// Finding the calculator against pseudo-terminals: one silent, one that is the calculator at a
// rate of its own (a byte read at another rate comes out as bytes that are no key codes; the
// master side reads the rate the finder set on its end), and `tavlik --find` as a whole: what
// it prints, its exit status, and the ports and settings it takes.

#include "PortFinder.h"
#include "PseudoTerminal.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <csignal>
#include <sys/types.h>

namespace {

// The calculator on the far end of a pseudo-terminal, sending at its own rate.
class Calculator {
public:
    explicit Calculator(int rate) : rate_(rate) {}
    QString Path() const { return line_.Path(); }
    bool IsOpen() const { return line_.IsOpen(); }
    void Press(int code) const { line_.PressAt(rate_, code); }

private:
    PseudoTerminal line_;
    int rate_;
};

// Something on a line that only ever sends bytes that are no key codes.
void Noise(const PseudoTerminal& line) {
    line.Write(QByteArray("\x00\x0a\xff", 3));
}

// Waits past the finder's pause after a rate change, in which the rest of the last press is
// thrown away.
void PastRateChange() {
    QTest::qWait(400);
}

const QString Tavlik = QStringLiteral(TAVLIK);

} // namespace

class TestFind : public QObject {
    Q_OBJECT

private slots:
    void candidates();
    void findsTheCalculator_data();
    void findsTheCalculator();
    void firstKeyPressWins();
    void portInUseIsNamed();
    void lostPortLeavesTheOthers();
    void findCommand_data();
    void findCommand();
    void findCommandTimesOut();
    void findCommandEndsBySignal();
    void findCommandUsageErrors_data();
    void findCommandUsageErrors();
};

void TestFind::candidates() {
    PseudoTerminal adapter, other, third;
    QTemporaryDir devices;
    QVERIFY(adapter.IsOpen() && other.IsOpen() && third.IsOpen() && devices.isValid());
    QVERIFY(QDir(devices.path()).mkpath("serial/by-id"));
    const QString link =
        devices.path() + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
    QVERIFY(QFile::link(adapter.Path(), link));
    // A link whose adapter is gone is no port.
    QVERIFY(QFile::link(devices.path() + "/gone", devices.path() + "/serial/by-id/usb-gone"));
    const DeviceFolders folders{QFile::encodeName(devices.path()).toStdString(), "/sys"};

    // Com1 is the adapter by its kernel name, Com2 a port not there, Com3 another port, Com4
    // the same as Com3.
    const std::array<QString, PortCount> ports = {adapter.Path(), "/dev/ttyNotThere", other.Path(),
                                                  other.Path()};
    QCOMPARE(FinderCandidates(ports, folders, false), QStringList({link, other.Path()}));
    // Ports with no device, and a port found only by its link.
    const std::array<QString, PortCount> unset = {"", third.Path(), "", ""};
    QCOMPARE(FinderCandidates(unset, folders, false), QStringList({third.Path(), link}));
}

void TestFind::findsTheCalculator_data() {
    QTest::addColumn<int>("firstRate");
    QTest::addColumn<int>("calculatorRate");
    QTest::addColumn<QList<int>>("wrongRates");
    QTest::newRow("at the first rate") << 9600 << 9600 << QList<int>{};
    QTest::newRow("one rate down") << 9600 << 4800 << QList<int>{9600};
    QTest::newRow("slowest last") << 9600 << 1200 << QList<int>{9600, 4800, 2400};
    QTest::newRow("faster than the first") << 2400 << 9600 << QList<int>{2400};
}

void TestFind::findsTheCalculator() {
    QFETCH(int, firstRate);
    QFETCH(int, calculatorRate);
    QFETCH(QList<int>, wrongRates);
    PseudoTerminal silent;
    const Calculator calculator(calculatorRate);
    QVERIFY(silent.IsOpen() && calculator.IsOpen());

    PortFinder finder({silent.Path(), calculator.Path()}, firstRate);
    QCOMPARE(finder.Listening(), QStringList({silent.Path(), calculator.Path()}));
    QVERIFY(finder.Problems().isEmpty());
    QSignalSpy found(&finder, &PortFinder::Found);
    QSignalSpy wrong(&finder, &PortFinder::WrongRate);
    for (const int rate : wrongRates) {
        calculator.Press(23);
        QVERIFY(wrong.wait(5000));
        QCOMPARE(wrong.takeFirst().at(0).toString(),
                 QStringLiteral("bytes arrive on %1 but they are not key codes at %2 bit/s; now "
                                "listening at %3 bit/s: press another key")
                     .arg(calculator.Path())
                     .arg(rate)
                     .arg(NextRate(rate, firstRate)));
        PastRateChange();
    }
    calculator.Press(23);
    QVERIFY(found.wait(5000));
    QCOMPARE(found.takeFirst(), QVariantList({calculator.Path(), calculatorRate}));
    QVERIFY(wrong.isEmpty());
    // The ports are given back: the relay opens the calculator's next.
    QSerialPort relay(calculator.Path());
    QVERIFY2(relay.open(QIODevice::ReadOnly), qPrintable(relay.errorString()));
    // A later press finds nothing more.
    relay.close();
    calculator.Press(23);
    QTest::qWait(200);
    QVERIFY(found.isEmpty());
}

void TestFind::firstKeyPressWins() {
    const Calculator first(9600), second(9600);
    PseudoTerminal noisy;
    QVERIFY(first.IsOpen() && second.IsOpen() && noisy.IsOpen());
    PortFinder finder({noisy.Path(), first.Path(), second.Path()}, 9600);
    QSignalSpy found(&finder, &PortFinder::Found);
    QSignalSpy wrong(&finder, &PortFinder::WrongRate);
    // Noise on one line moves only that line on.
    Noise(noisy);
    QVERIFY(wrong.wait(5000));
    QVERIFY(wrong.takeFirst().at(0).toString().contains(noisy.Path()));
    second.Press(61);
    QVERIFY(found.wait(5000));
    first.Press(61);
    QTest::qWait(200);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.at(0).at(0).toString(), second.Path());
}

void TestFind::portInUseIsNamed() {
    const Calculator calculator(9600);
    PseudoTerminal held;
    QVERIFY(calculator.IsOpen() && held.IsOpen());
    QSerialPort other(held.Path());
    QVERIFY(other.open(QIODevice::ReadOnly));
    PortFinder finder({held.Path(), calculator.Path()}, 9600);
    QCOMPARE(finder.Listening(), QStringList({calculator.Path()}));
    QCOMPARE(finder.Problems(),
             QStringList({QStringLiteral("%1 is in use by another program").arg(held.Path())}));
}

void TestFind::lostPortLeavesTheOthers() {
    const Calculator calculator(9600);
    PseudoTerminal pulled;
    QVERIFY(calculator.IsOpen() && pulled.IsOpen());
    PortFinder finder({pulled.Path(), calculator.Path()}, 9600);
    QSignalSpy found(&finder, &PortFinder::Found);
    QSignalSpy wrong(&finder, &PortFinder::WrongRate);
    pulled.CloseMaster();
    QTest::qWait(200);
    calculator.Press(11);
    QVERIFY(found.wait(5000));
    QCOMPARE(found.at(0).at(0).toString(), calculator.Path());
    QVERIFY(wrong.isEmpty());
}

namespace {

// tavlik --find with these arguments, pressing the calculator's key whenever it asks; the
// process ended, its status and output kept.
struct FindRun {
    int status = -1;
    QString out;
    QString err;
};

FindRun RunFind(const QStringList& args, const Calculator* calculator, int pressAfterMs = 0) {
    QProcess tavlik;
    tavlik.start(Tavlik, QStringList{"--find"} + args);
    FindRun run;
    if (!tavlik.waitForStarted())
        return run;
    int asked = 0;
    QDeadlineTimer deadline(30000);
    while (tavlik.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        tavlik.waitForReadyRead(100);
        run.err += QString::fromUtf8(tavlik.readAllStandardError());
        // Once at the start, once after each wrong rate.
        const int asks = run.err.count("Press a key") + run.err.count("press another key");
        if (calculator != nullptr && asks > asked) {
            asked = asks;
            QTest::qWait(pressAfterMs);
            calculator->Press(42);
        }
    }
    tavlik.waitForFinished(5000);
    run.err += QString::fromUtf8(tavlik.readAllStandardError());
    run.out = QString::fromUtf8(tavlik.readAllStandardOutput());
    if (tavlik.exitStatus() == QProcess::NormalExit)
        run.status = tavlik.exitCode();
    return run;
}

} // namespace

void TestFind::findCommand_data() {
    QTest::addColumn<bool>("fromSettings");
    QTest::addColumn<int>("calculatorRate");
    QTest::addColumn<int>("wrongRates");
    QTest::newRow("--com2 at 9600") << false << 9600 << 0;
    QTest::newRow("--com2 at 2400") << false << 2400 << 2;
    // The file's Com2 device and its rate, which is tried first.
    QTest::newRow("settings file at 2400") << true << 2400 << 0;
}

void TestFind::findCommand() {
    QFETCH(bool, fromSettings);
    QFETCH(int, calculatorRate);
    QFETCH(int, wrongRates);
    PseudoTerminal silent;
    const Calculator calculator(calculatorRate);
    QTemporaryDir folder;
    QVERIFY(silent.IsOpen() && calculator.IsOpen() && folder.isValid());
    QStringList args = {"--com1", silent.Path()};
    if (fromSettings) {
        QFile file(folder.filePath("tavlik.conf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[Communications]\nRate = %1\nCom2 = %2\n")
                       .arg(calculatorRate)
                       .arg(calculator.Path())
                       .toUtf8());
        file.close();
        args << "--settings" << file.fileName();
    } else {
        args << "--com2" << calculator.Path();
    }
    const FindRun run = RunFind(args, &calculator, 500);
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QCOMPARE(run.out, QStringLiteral("%1 %2\n").arg(calculator.Path()).arg(calculatorRate));
    QVERIFY(run.err.startsWith(QStringLiteral("Press a key on the calculator\u2026\n")));
    QVERIFY2(run.err.contains(silent.Path()) && run.err.contains(calculator.Path()),
             qPrintable(run.err));
    QCOMPARE(run.err.count("but they are not key codes"), wrongRates);
}

void TestFind::findCommandTimesOut() {
    PseudoTerminal silent, quiet;
    QVERIFY(silent.IsOpen() && quiet.IsOpen());
    const FindRun run =
        RunFind({"--com1", silent.Path(), "--com3", quiet.Path(), "--timeout", "1"}, nullptr);
    QCOMPARE(run.status, 1);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.contains(QStringLiteral("no key press arrived within 1 s: ")) &&
                 run.err.contains(silent.Path()) && run.err.contains(quiet.Path()) &&
                 run.err.contains("none answered"),
             qPrintable(run.err));
}

void TestFind::findCommandEndsBySignal() {
    PseudoTerminal silent;
    QVERIFY(silent.IsOpen());
    QProcess tavlik;
    tavlik.setReadChannel(QProcess::StandardError);
    tavlik.start(Tavlik, {"--find", "--com1", silent.Path()});
    QVERIFY(tavlik.waitForStarted());
    QByteArray err;
    QDeadlineTimer deadline(15000);
    while (!err.contains("Listening to") && !deadline.hasExpired() && tavlik.waitForReadyRead(1000))
        err += tavlik.readAllStandardError();
    QVERIFY2(err.contains("Listening to"), err.constData());
    // Qt's lock on the port is there while it listens, and gone once it has ended.
    const QString lock =
        "/var/lock/LCK.." + silent.Path().mid(QStringLiteral("/dev/").size()).replace('/', '_');
    const bool locks = QFile::exists(lock);
    ::kill(static_cast<pid_t>(tavlik.processId()), SIGINT);
    QVERIFY(tavlik.waitForFinished(15000));
    QCOMPARE(tavlik.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tavlik.exitCode(), 1);
    QVERIFY(tavlik.readAllStandardOutput().isEmpty());
    if (locks)
        QVERIFY(!QFile::exists(lock));
}

void TestFind::findCommandUsageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no seconds") << QStringList{"--timeout"};
    QTest::newRow("zero") << QStringList{"--timeout", "0"};
    QTest::newRow("not a number") << QStringList{"--timeout", "soon"};
    QTest::newRow("unknown option") << QStringList{"--frobnicate"};
    QTest::newRow("two settings files") << QStringList{"--remember", "--settings", "x.conf"};
}

void TestFind::findCommandUsageErrors() {
    QFETCH(QStringList, args);
    const FindRun run = RunFind(args, nullptr);
    QCOMPARE(run.status, 2);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.startsWith("tavlik: "), qPrintable(run.err));
}

QTEST_GUILESS_MAIN(TestFind)
#include "tst_find.moc"

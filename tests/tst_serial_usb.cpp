// The relay against the kernel's own serial drivers, in the machine of tests/qemu-run.sh --serial
// (run there by tests/serial-vm-run.sh): qemu's FTDI USB serial adapters on an xhci controller
// and a 16550 UART, with udev's links and permissions, the adapters unplugged and plugged in
// again by this side (tests/serial-host.py) while the relay runs as a user in the dialout group.
// Key events go to the recording keyboard. And `tavlik --find` among those ports, the calculator's
// key press coming on one of them while the others stay silent.

#include "AboutBox.h"
#include "CommunicationsDialog.h"
#include "KeyNames.h"
#include "KeysDialog.h"
#include "MainWindow.h"
#include "RecordingKeyboard.h"
#include "SerialLink.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QSerialPort>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <functional>
#include <memory>

namespace {

const QColor Lime(0, 255, 0);
const QColor Yellow(255, 255, 0);

const QString ById = "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL";
// The by-id links of the adapters (one without a serial number has no number in its link).
QString Link(const QString& adapter) {
    return adapter == "n" ? ById + "-if00-port0" : ById + "_" + adapter + "-if00-port0";
}

// The control port to this side: one request, one answer ("ok", or "err REASON").
class Control {
public:
    Control() {
        const QByteArray path = qgetenv("SERIAL_CTL");
        if (!path.isEmpty())
            fd_ = ::open(path.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~Control() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    bool IsOpen() const { return fd_ >= 0; }

    QByteArray Ask(const QByteArray& request) {
        const QByteArray line = request + "\n";
        if (::write(fd_, line.constData(), line.size()) != line.size())
            return "err cannot write the request";
        QByteArray answer;
        char c = 0;
        // Unplugging waits for qemu; the machine is slow under emulation.
        pollfd p{fd_, POLLIN, 0};
        while (::poll(&p, 1, 60000) > 0 && ::read(fd_, &c, 1) == 1) {
            if (c == '\n')
                return answer;
            answer += c;
        }
        return "err no answer";
    }

private:
    int fd_ = -1;
};

// The device node a path leads to now.
QString NodeOf(const QString& path) {
    return QFileInfo(path).canonicalFilePath();
}

// Whether this process has a descriptor open on node, other than except.
bool HoldsNode(const QString& node, int except) {
    for (const QString& fd : QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System)) {
        if (fd.toInt() == except)
            continue;
        char target[PATH_MAX];
        const ssize_t size =
            ::readlink(QFile::encodeName("/proc/self/fd/" + fd).constData(), target, sizeof target);
        if (size <= 0)
            continue;
        const QString path = QFile::decodeName(QByteArray(target, size));
        if (path == node || path == node + " (deleted)")
            return true;
    }
    return false;
}

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Step {
    std::function<bool()> ready;
    std::function<void()> act;
};

} // namespace

class TestSerialUsb : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // First, while the adapters are as the machine started with them.
    void find_data();
    void find();
    void replug_data();
    void replug();
    void uart_data();
    void uart();

private:
    // Clicks Start and takes the steps, then Stop; false when the deadline came first.
    bool RunSteps(const std::vector<Step>& steps);
    bool Typed(const QString& events) const {
        return DescribeEvents(keyboard_->events).endsWith(events);
    }
    void Ask(const QByteArray& request) {
        const QByteArray answer = control_.Ask(request);
        if (answer != "ok")
            failures_ << request + ": " + answer;
    }

    Control control_;
    QStringList failures_; // of requests made inside the relay's steps
    QStringList boxes_;    // error boxes the relay showed
    std::unique_ptr<RecordingKeyboard> keyboard_;
    std::unique_ptr<MainWindow> form1_;
    std::unique_ptr<CommunicationsDialog> form2_;
    std::unique_ptr<KeysDialog> form3_;
    std::unique_ptr<AboutBox> form4_;
};

void TestSerialUsb::initTestCase() {
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QVERIFY2(control_.IsOpen(), "no control port: run in tests/qemu-run.sh --serial");
    // As root the relay could open a node before udev has made it the dialout group's.
    QVERIFY2(geteuid() != 0, "runs as a user in the dialout group");
    for (const char* adapter : {"TAV0001A", "TAV0002B", "n"})
        QVERIFY2(QFileInfo::exists(Link(adapter)), qPrintable(Link(adapter)));
}

void TestSerialUsb::init() {
    keyboard_ = std::make_unique<RecordingKeyboard>();
    SetKeyboard(keyboard_.get());
    form1_ = std::make_unique<MainWindow>();
    form2_ = std::make_unique<CommunicationsDialog>();
    form3_ = std::make_unique<KeysDialog>();
    form4_ = std::make_unique<AboutBox>();
    keysDialog->E48->setChecked(false);
    failures_.clear();
    boxes_.clear();
}

void TestSerialUsb::cleanup() {
    form4_.reset();
    form3_.reset();
    form2_.reset();
    form1_.reset();
    SetKeyboard(nullptr);
    Stopped = true;
}

bool TestSerialUsb::RunSteps(const std::vector<Step>& steps) {
    std::size_t next = 0;
    QElapsedTimer clock;
    clock.start();
    bool deadlineHit = false;
    QTimer poll;
    poll.setInterval(20); // seldom enough not to count in the relay's processor time
    connect(&poll, &QTimer::timeout, this, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box != nullptr && box->isVisible()) {
                boxes_ << box->text();
                box->button(QMessageBox::Ok)->click();
            }
        }
        if (next < steps.size() && steps[next].ready()) {
            steps[next].act();
            ++next;
        }
        deadlineHit = clock.hasExpired(90000);
        if (next == steps.size() || deadlineHit) {
            poll.stop();
            mainWindow->Stop->click();
        }
    });
    poll.start();
    mainWindow->Start->click(); // returns when the relay has ended
    return !deadlineHit;
}

namespace {

const QString Tavlik = QStringLiteral(TAVLIK);

// What tavlik --find tells on standard error before it listens, given the ports it listens to.
QString Asking(const QStringList& listening) {
    return QStringLiteral("Press a key on the calculator\u2026\nListening to %1\n")
        .arg(listening.join(", "));
}

} // namespace

void TestSerialUsb::find_data() {
    // tavlik --find, no port set unless args say: Com1 to Com4 are /dev/ttyS0 to /dev/ttyS3, of
    // which the machine has the first two (ttyS0 its console, silent), then the adapters by their
    // by-id links. held: a port another program has open meanwhile, "lock" as a Qt program does (a
    // lock file under the name it was given, and the port for itself), "exclusive" with the
    // port for itself only (TIOCEXCL, no lock file). presses: what this side writes on which line
    // each time the command asks for a key press.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("held");
    QTest::addColumn<QString>("holdBy");
    QTest::addColumn<QStringList>("presses");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    const QString a = Link("TAV0001A"), b = Link("TAV0002B"), n = Link("n");
    const QStringList all = {"/dev/ttyS0", "/dev/ttyS1", n, a, b};
    const auto wrong = [](const QString& device) {
        return "tavlik: bytes arrive on " + device +
               " but they are not key codes at 9600 bit/s; now listening at 4800 bit/s: press "
               "another key\n";
    };

    QTest::newRow("adapter with a serial number, by its by-id link")
        << QStringList() << ""
        << "" << QStringList{"a 0b"} << 0 << a + " 9600\n"
        << Asking(all);
    // Com1 set to the name the kernel gave the adapter: it is listened to, and reported, by its
    // link; the console's port comes last, among the ports present that no Com port names.
    QTest::newRow("Com1 set to the adapter's kernel name")
        << QStringList{"--com1", NodeOf(a)} << ""
        << "" << QStringList{"a 0b"} << 0 << a + " 9600\n"
        << Asking({a, "/dev/ttyS1", n, b, "/dev/ttyS0"});
    QTest::newRow("adapter without a serial number, by its by-id link")
        << QStringList() << ""
        << "" << QStringList{"n 2a"} << 0 << n + " 9600\n"
        << Asking(all);
    QTest::newRow("16550 UART") << QStringList() << ""
                                << "" << QStringList{"uart 3d"} << 0 << "/dev/ttyS1 9600\n"
                                << Asking(all);
    QTest::newRow("no key code on an adapter, then a key")
        << QStringList() << ""
        << "" << QStringList{"b 00", "b 0c"} << 0 << b + " 4800\n"
        << Asking(all) + wrong(b);
    QTest::newRow("no key code on the UART, then a key")
        << QStringList() << ""
        << "" << QStringList{"uart ff", "uart 0d"} << 0 << "/dev/ttyS1 4800\n"
        << Asking(all) + wrong("/dev/ttyS1");
    QTest::newRow("adapter held by a program with a lock file")
        << QStringList() << "TAV0001A"
        << "lock" << QStringList{"b 0b"} << 0 << b + " 9600\n"
        << "tavlik: " + a + " is in use by another program\n" +
               Asking({"/dev/ttyS0", "/dev/ttyS1", n, b});
    QTest::newRow("UART held for itself by a program")
        << QStringList() << "/dev/ttyS1"
        << "exclusive" << QStringList{"a 0b"} << 0 << a + " 9600\n"
        << "tavlik: /dev/ttyS1 is in use by another program\n" + Asking({"/dev/ttyS0", n, a, b});
    QTest::newRow("nothing within the time")
        << QStringList{"--timeout", "2"} << ""
        << "" << QStringList() << 1 << ""
        << Asking(all) + "tavlik: no key press arrived within 2 s: /dev/ttyS0, /dev/ttyS1, " + n +
               ", " + a + " and " + b + " were listened to and none answered\n";
}

void TestSerialUsb::find() {
    QFETCH(QStringList, args);
    QFETCH(QString, held);
    QFETCH(QString, holdBy);
    QFETCH(QStringList, presses);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);

    // The other program's hold on a port, for the whole search: an adapter by the name the
    // kernel gave it, as a terminal program is told it.
    const QString heldPath = held.startsWith('/') ? held : NodeOf(Link(held));
    QSerialPort lockHolder(heldPath);
    int exclusive = -1;
    const auto release = qScopeGuard([&] {
        if (exclusive >= 0)
            ::close(exclusive);
    });
    if (holdBy == "lock") {
        QVERIFY2(lockHolder.open(QIODevice::ReadOnly), qPrintable(lockHolder.errorString()));
    } else if (holdBy == "exclusive") {
        exclusive = ::open(QFile::encodeName(heldPath).constData(),
                           O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(exclusive >= 0);
        QVERIFY(::ioctl(exclusive, TIOCEXCL) == 0);
    }

    QProcess tavlik;
    tavlik.start(Tavlik, QStringList{"--find"} + args);
    QVERIFY2(tavlik.waitForStarted(), qPrintable(tavlik.errorString()));
    QString stderrText;
    qsizetype asked = 0;
    QElapsedTimer clock;
    clock.start();
    // A key press each time it asks for one: once at the start, once after each wrong rate.
    while (tavlik.state() != QProcess::NotRunning && !clock.hasExpired(60000)) {
        tavlik.waitForReadyRead(100);
        stderrText += QString::fromUtf8(tavlik.readAllStandardError());
        const qsizetype asks =
            stderrText.count("Press a key") + stderrText.count("press another key\n");
        if (asks > asked && stderrText.endsWith('\n')) {
            if (asked > 0)
                QTest::qWait(400); // past the moment after a rate change the finder lets pass
            asked = asks;
            if (asked <= presses.size())
                Ask("bytes " + presses.at(asked - 1).toLatin1());
        }
    }
    if (tavlik.state() != QProcess::NotRunning) {
        tavlik.kill();
        tavlik.waitForFinished();
    }
    stderrText += QString::fromUtf8(tavlik.readAllStandardError());
    const QString stdoutText = QString::fromUtf8(tavlik.readAllStandardOutput());
    qInfo("exit %d, out %s, err %s", tavlik.exitCode(), qPrintable(stdoutText.trimmed()),
          qPrintable(stderrText.trimmed().replace('\n', " | ")));
    QVERIFY2(failures_.isEmpty(), qPrintable(failures_.join("; ")));
    QCOMPARE(tavlik.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tavlik.exitCode(), status);
    QCOMPARE(stdoutText, out);
    QCOMPARE(stderrText, err);
    // The ports are given back: the relay can have the calculator's next.
    if (status == 0) {
        QSerialPort relay(out.section(' ', 0, 0));
        QVERIFY2(relay.open(QIODevice::ReadOnly), qPrintable(relay.errorString()));
    }
}

void TestSerialUsb::replug_data() {
    // The port: an adapter's by-id link, or the node it leads to at the start (held by another
    // program meanwhile, when hold is set, so that the kernel gives the adapter another name).
    // The adapter is unplugged and plugged in as plug says (id, line, USB root port, serial
    // number). comesBack: the relay resumes on it; else it keeps waiting, and sign is a path
    // that shows the adapter is there and udev done with it. The cases run in order: each starts
    // with the adapters where the one before left them.
    QTest::addColumn<QString>("adapter");
    QTest::addColumn<bool>("byLink");
    QTest::addColumn<bool>("hold");
    QTest::addColumn<QString>("plug");
    QTest::addColumn<bool>("comesBack");
    QTest::addColumn<QString>("sign");

    QTest::newRow("by-id link, same USB port")
        << "TAV0001A" << true << false << "usb-a a 1 TAV0001A" << true << "";
    QTest::newRow("node held, back under another name")
        << "TAV0001A" << false << true << "usb-a a 1 TAV0001A" << true << "";
    QTest::newRow("by-id link, another USB port")
        << "TAV0001A" << true << false << "usb-a a 4 TAV0001A" << true << "";
    QTest::newRow("no serial number, node held, same USB port")
        << "n" << false << true << "usb-n n 3" << true << "";
    QTest::newRow("no serial number, node held, another USB port")
        << "n" << false << true << "usb-n n 1" << false << Link("n");
    QTest::newRow("no serial number, by-id link, another USB port")
        << "n" << true << false << "usb-n n 3" << true << "";
    QTest::newRow("another serial number")
        << "TAV0002B" << true << false << "usb-b b 2 TAV0009Z" << false << Link("TAV0009Z");
}

void TestSerialUsb::replug() {
    QFETCH(QString, adapter);
    QFETCH(bool, byLink);
    QFETCH(bool, hold);
    QFETCH(QString, plug);
    QFETCH(bool, comesBack);
    QFETCH(QString, sign);
    const QStringList plugged = plug.split(' ');
    const QByteArray id = plugged[0].toLatin1(), line = plugged[1].toLatin1();

    const QString node = NodeOf(Link(adapter));
    QVERIFY2(node.startsWith("/dev/ttyUSB"), qPrintable(Link(adapter) + " leads to " + node));
    const QString port = byLink ? Link(adapter) : node;
    mainWindow->Serial.SetDevice(0, port);
    // Opened before the relay opens it: the relay keeps the port for itself (TIOCEXCL).
    const int held = hold ? ::open(QFile::encodeName(node).constData(),
                                   O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)
                          : -1;
    const auto release = qScopeGuard([&] {
        if (held >= 0)
            ::close(held);
    });
    QVERIFY(!hold || held >= 0);
    bool released = false; // the relay let go of the node that went
    QString tooltip;
    QString backAs;
    double cpu = 0;
    QElapsedTimer waiting;
    std::vector<Step> steps = {
        {[] { return mainWindow->Serial.IsOpen(); },
         [&] {
             Ask("bytes " + line + " 0b");
         }},
        {[&] { return Typed("+Shift +A -A -Shift"); },
         [&] {
             Ask("unplug " + id);
         }},
        {[] { return mainWindow->Shape1->brushColor() == Yellow; },
         [&] {
             released = !HoldsNode(node, held);
             tooltip = mainWindow->Shape1->toolTip();
             Ask("plug " + plug.toLatin1());
         }},
    };
    if (comesBack) {
        steps.push_back({[] { return mainWindow->Shape1->brushColor() == Lime; },
                         [&] {
                             backAs = NodeOf(Link(adapter));
                             // A calculator's pace, about.
                             Ask("bytes " + line + " 0c0d 150");
                         }});
        steps.push_back({[&] { return Typed("+Shift +C -C -Shift"); },
                         [] {
                         }});
    } else {
        steps.push_back({[&] { return QFileInfo::exists(sign); },
                         [&] {
                             waiting.start();
                             cpu = CpuSeconds();
                         }});
        steps.push_back({[&] { return waiting.hasExpired(2000); },
                         [&] {
                             cpu = (CpuSeconds() - cpu) / (waiting.elapsed() / 1000.0);
                             Ask("bytes " + line + " 0c");
                             waiting.restart();
                         }});
        steps.push_back({[&] { return waiting.hasExpired(500); },
                         [] {
                         }});
    }
    const bool done = RunSteps(steps);
    qInfo("%s: the port %s was %s; %s", QTest::currentDataTag(), qPrintable(port), qPrintable(node),
          comesBack
              ? qPrintable("back as " + backAs)
              : qPrintable(QString("kept waiting, %1% of a processor").arg(cpu * 100, 0, 'f', 1)));
    QVERIFY2(failures_.isEmpty(), qPrintable(failures_.join("; ")));
    QVERIFY(done);
    QVERIFY2(boxes_.isEmpty(), qPrintable(boxes_.join("; ")));
    QVERIFY2(released, "the port that went stayed open");
    QCOMPARE(tooltip, "Waiting for the serial port " + port + " to come back");
    if (comesBack) {
        QCOMPARE(DescribeEvents(keyboard_->events),
                 "+Shift +A -A -Shift +Shift +B -B -Shift +Shift +C -C -Shift");
        if (hold)
            QVERIFY2(backAs != node, qPrintable(backAs));
    } else {
        QCOMPARE(DescribeEvents(keyboard_->events), "+Shift +A -A -Shift");
        // Waiting is sleeping: a spinning notifier would take a whole processor.
        QVERIFY2(cpu < 0.2, qPrintable(QString::number(cpu)));
    }
    QCOMPARE(mainWindow->Shape1->brushColor(), QColor(255, 0, 0));
}

void TestSerialUsb::uart_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<uint>("speed");
    QTest::newRow("1200 bit/s") << 0 << uint(B1200);
    QTest::newRow("9600 bit/s") << 3 << uint(B9600);
}

void TestSerialUsb::uart() {
    QFETCH(int, rate);
    QFETCH(uint, speed);
    mainWindow->Serial.SetDevice(0, "/dev/ttyS1");
    communicationsDialog->BPS->setItemIndex(rate);
    // The line's settings, seen through a descriptor of our own opened before the relay takes
    // the port for itself.
    const int fd = ::open("/dev/ttyS1", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(fd >= 0);
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    uint set = 0;
    const bool done = RunSteps({
        {[] { return mainWindow->Serial.IsOpen(); },
         [&] {
             termios t{};
             if (tcgetattr(fd, &t) == 0)
                 set = cfgetispeed(&t);
             Ask("bytes uart 0b0c0d0b 100");
         }},
        {[&] { return DescribeEvents(keyboard_->events).count("+A") == 2; },
         [] {
         }},
    });
    QVERIFY2(failures_.isEmpty(), qPrintable(failures_.join("; ")));
    QVERIFY(done);
    QVERIFY2(boxes_.isEmpty(), qPrintable(boxes_.join("; ")));
    QCOMPARE(set, speed);
    QCOMPARE(DescribeEvents(keyboard_->events),
             "+Shift +A -A -Shift +Shift +B -B -Shift +Shift +C -C -Shift +Shift +A -A -Shift");
}

QTEST_MAIN(TestSerialUsb)
#include "tst_serial_usb.moc"

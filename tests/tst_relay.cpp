// The four windows and their wiring to the relay loop, on Qt's offscreen platform: key bytes
// come through a pseudo-terminal, key events go to the recording keyboard. The loop's own
// decisions are tst_relayloop's.

#include "AboutBox.h"
#include "CommunicationsDialog.h"
#include "EndSignals.h"
#include "ErrorBox.h"
#include "FindDialog.h"
#include "KeyNames.h"
#include "KeysDialog.h"
#include "LoginStart.h"
#include "MainWindow.h"
#include "PseudoTerminal.h"
#include "ReadOnlyFolder.h"
#include "RecordingKeyboard.h"
#include "SavedSettings.h"
#include "SerialLink.h"
#include "Synthesis.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QToolTip>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>

namespace {

constexpr char SentinelCode = 16; // B16 is set to {F12} (vk 0x7b) to mark the end of a run
const QString SentinelEvents = "+0x7b -0x7b";
const QColor Lime(0, 255, 0);
const QColor Red(255, 0, 0);

// A keyboard that clicks Start again every few key strings, while a backlog is being typed; once
// it also changes the bit rate first.
class StartWhileTyping : public RecordingKeyboard {
public:
    void Flush() override {
        RecordingKeyboard::Flush();
        if (flushes % 50 != 0)
            return;
        if (flushes == 1000)
            communicationsDialog->BPS->setItemIndex(1);
        mainWindow->Start->click();
        ++starts;
        if (afterStart)
            afterStart();
    }
    int starts = 0;
    std::function<void()> afterStart;
};

// A way of typing that waits for the desktop when typing begins, on a descriptor nobody
// writes to, through the front end's waiter, as the portal waits for the user's consent.
class WaitingKeyboard : public RecordingKeyboard {
public:
    WaitingKeyboard() {
        if (::pipe(fds_) != 0)
            fds_[0] = fds_[1] = -1;
    }
    ~WaitingKeyboard() override {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    void BeginTyping(Waiter& waiter) override {
        ++waits;
        waiting = true;
        const auto done = qScopeGuard([this] { waiting = false; });
        if (!waiter.WaitFor(fds_[0], POLLIN, Waiter::Clock::now() + std::chrono::minutes(10)))
            throw std::runtime_error("the desktop did not answer");
        RecordingKeyboard::BeginTyping(waiter);
    }
    int waits = 0;
    bool waiting = false;

private:
    int fds_[2];
};

// A serial cable behind a link, as /dev/serial/by-id gives one: the far end can hang up, and a
// new line come back at the same link.
class LinkedLine {
public:
    LinkedLine() : path_(folder_.filePath("ttyCalculator")) { Plug(); }
    QString Path() const { return path_; }
    PseudoTerminal& Line() { return *line_; }
    void HangUp() { line_->CloseMaster(); }
    // A new line at the link; bytes written before Plug returns come before the program can
    // open it.
    void Plug(const QByteArray& sentFirst = {}) {
        auto line = std::make_unique<PseudoTerminal>();
        line->Write(sentFirst);
        QFile::remove(path_);
        QFile::link(line->Path(), path_);
        if (line_)
            old_.push_back(std::move(line_));
        line_ = std::move(line);
    }

private:
    QTemporaryDir folder_;
    QString path_;
    std::unique_ptr<PseudoTerminal> line_;
    // Lines that hung up stay open at this end, so that no other program's new pseudo-terminal
    // takes the number the link led to (udev removes a by-id link with its device).
    std::vector<std::unique_ptr<PseudoTerminal>> old_;
};

// A stand-in for the system's device list: a devices folder whose nodes lead to pseudo-terminals,
// and a sysfs that says which USB adapter each is, as the kernel lays them out.
class StandInDevices {
public:
    StandInDevices() {
        QDir(root_.path()).mkpath("dev");
        QDir(root_.path()).mkpath("sys/class/tty");
    }
    DeviceFolders Folders() const {
        return {QFile::encodeName(root_.filePath("dev")).toStdString(),
                QFile::encodeName(root_.filePath("sys")).toStdString()};
    }
    QString Node(const QString& name) const { return root_.filePath("dev/" + name); }

    // An adapter comes: its USB device, its port below the interface, the tty, then the node.
    void Plug(const QString& name, const DeviceIdentity& id, const PseudoTerminal& line) {
        const QString usb = "sys/devices/pci0000:00/usb1/" + QString::fromStdString(id.location);
        const QString port = usb + "/" + QString::fromStdString(id.location) + ":1.0/" + name;
        QDir(root_.path()).mkpath(port);
        Write(usb + "/idVendor", id.vendor);
        Write(usb + "/idProduct", id.product);
        if (!id.serial.empty())
            Write(usb + "/serial", id.serial);
        QDir(root_.path()).mkpath("sys/class/tty/" + name);
        QFile::link("../../../devices/pci0000:00/usb1/" + QString::fromStdString(id.location) +
                        "/" + QString::fromStdString(id.location) + ":1.0/" + name,
                    root_.filePath("sys/class/tty/" + name + "/device"));
        QFile::link(line.Path(), Node(name));
    }
    // It goes: node and tty.
    void Unplug(const QString& name) {
        QFile::remove(Node(name));
        QDir(root_.filePath("sys/class/tty/" + name)).removeRecursively();
    }

private:
    void Write(const QString& file, const std::string& text) {
        QFile f(root_.filePath(file));
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray::fromStdString(text) + "\n");
    }

    QTemporaryDir root_;
};

// Steps taken while the relay runs (Start returns only when it has ended): each waits for its
// condition, then acts. Stop is clicked after the last, or at the deadline.
struct Step {
    std::function<bool()> ready;
    std::function<void()> act;
};

// Runs the rest of a scope under another effective user (the real one stays root, so it can
// come back): what an ordinary user meets when opening a device.
class AsUser {
public:
    explicit AsUser(uid_t uid) { ok_ = seteuid(uid) == 0; }
    ~AsUser() {
        if (ok_) [[maybe_unused]]
            const int back = seteuid(0);
    }
    AsUser(const AsUser&) = delete;
    AsUser& operator=(const AsUser&) = delete;
    bool Ok() const { return ok_; }

private:
    bool ok_ = false;
};

constexpr uid_t Nobody = 65534;

// Uses up the user's inotify instances until released, as an IDE or a file synchroniser can, so
// that inotify_init1 fails with EMFILE. Other programs of the user meet the same meanwhile, so it
// is held only for a moment. Leaving the process no file descriptor would not do: the relay
// closes the port that went before it asks for a watch.
class UsedUpInotify {
public:
    UsedUpInotify() {
        for (;;) {
            const int fd = inotify_init1(IN_CLOEXEC);
            if (fd < 0) {
                error_ = errno;
                break;
            }
            fds_.push_back(fd);
        }
        const int spare = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        spare_ = spare >= 0;
        if (spare_)
            ::close(spare);
    }
    ~UsedUpInotify() {
        for (const int fd : fds_)
            ::close(fd);
    }
    UsedUpInotify(const UsedUpInotify&) = delete;
    UsedUpInotify& operator=(const UsedUpInotify&) = delete;
    // Whether the user's limit was met, not the process's limit of open files.
    bool UsedUp() const { return error_ == EMFILE && spare_; }

private:
    std::vector<int> fds_;
    int error_ = 0;
    bool spare_ = false;
};

// Answers every error box the relay shows, and remembers what it said.
class ErrorBoxes : public QObject {
public:
    ErrorBoxes() {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (box == nullptr || !box->isVisible())
                    continue;
                texts << box->text();
                titles << box->windowTitle();
                icons << box->icon();
                buttonCounts << static_cast<int>(box->buttons().size());
                box->button(QMessageBox::Ok)->click();
            }
        });
        timer_.start();
    }
    QStringList texts;
    QStringList titles;
    QList<QMessageBox::Icon> icons;
    QList<int> buttonCounts;

private:
    QTimer timer_;
};

QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// What a settings file holds, as the program reads it.
Settings ReadSettings(const QString& path) {
    return SettingsFile(QFile::encodeName(path).toStdString()).Read();
}

// Presses OK in a dialog, as the user does: open it from the main window, then OK.
void PressOK(QPushButton* opener, QPushButton* ok) {
    opener->click();
    ok->click();
}

// One of the four windows, by its class name.
QWidget* WindowNamed(const QString& name) {
    QWidget* const windows[] = {mainWindow, communicationsDialog, keysDialog, aboutBox};
    return *std::find_if(std::begin(windows), std::end(windows),
                         [&](QWidget* w) { return w->objectName() == name; });
}

} // namespace

class TestRelay : public QObject {
    Q_OBJECT

private slots:
    // Windows come and go between tests; none of that may end the test program.
    void initTestCase() { QGuiApplication::setQuitOnLastWindowClosed(false); }
    void init();
    void cleanup();

    void relaysKeyBytes_data();
    void relaysKeyBytes();
    void fieldsRefuseTextBeyond255_data();
    void fieldsRefuseTextBeyond255();
    void fieldsRefuseCharactersBeyondLatin1_data();
    void fieldsRefuseCharactersBeyondLatin1();
    void keyStringErrorEndsRelay();
    void startWhileRunningRereadsSettings();
    void backlogSurvivesRepeatedStart();
    void stopReleasesThePort();
    void selectionTakesEffectAtNextStart();
    void windowsServedWhileTypingBegins();
    void endSignalWhileTypingBegins();
    void quitWhileRelayingClosesInOrder();
    void unopenablePortIsReported_data();
    void unopenablePortIsReported();
    void deviceGoneAndBack();
    void stopWhileWaitingForTheDevice();
    void deviceBackWithoutAWatch();
    void adapterBackUnderAnotherName();
    void closeRequestEndsRelayAndProgram();
    void dialogsOpenOnlyWhileStopped_data();
    void dialogsOpenOnlyWhileStopped();
    void startUpState();
    void geometry_data();
    void geometry();
    void tabOrder_data();
    void tabOrder();
    void errorBox_data();
    void errorBox();
    void applicationTitle_data();
    void applicationTitle();
    void settingsFileSetsTheRelay();
    void okSavesTheWholeState();
    void commandLineDeviceIsSavedOnlyByCommunications();
    void unusableSettingsAreReportedAndKept();
    void unusableSettingsSayWhatOKWillDo_data();
    void unusableSettingsSayWhatOKWillDo();
    void failedSaveIsReported();
    void deviceChosenFromPortMenu();
    void findPutsThePortIntoTheSelectedButton();
    void findCancelledChangesNothing_data();
    void findCancelledChangesNothing();
    void findSaysWhenNothingAnswered();
    void startAtLaunch_data();
    void startAtLaunch();
    void startRelayingIsKeptInTheFile();
    void startAtLoginShowsTheDisk();
    void startAtLoginThatCannotBeWritten();

private:
    // Clicks Start, runs `during` once the loop is up, writes bytes and then the sentinel key
    // into the line (the first port's unless given), and stops the relay once the sentinel is typed
    // (or after a deadline). Returns the key events without the sentinel's.
    QString RunRelay(const QByteArray& bytes, const std::function<void()>& during = {},
                     PseudoTerminal* line = nullptr);
    // Clicks Start (or starts as at launch) and takes the steps; false when the deadline
    // stopped the relay.
    bool RunSteps(const std::vector<Step>& steps, bool atLaunch = false);
    bool Typed(const QString& events) const {
        return DescribeEvents(keyboard_->events).endsWith(events);
    }
    // Looks at the last events only: the check runs often, while thousands of keys are typed.
    bool SentinelSeen() const {
        const auto& events = keyboard_->events;
        const std::size_t tail = std::min<std::size_t>(events.size(), 6);
        return DescribeEvents({events.end() - tail, events.end()}).contains(SentinelEvents);
    }

    std::unique_ptr<RecordingKeyboard> keyboard_;
    std::unique_ptr<PseudoTerminal> line_;
    std::unique_ptr<MainWindow> form1_;
    std::unique_ptr<CommunicationsDialog> form2_;
    std::unique_ptr<KeysDialog> form3_;
    std::unique_ptr<AboutBox> form4_;
    bool deadlineHit_ = false;
};

void TestRelay::init() {
    keyboard_ = std::make_unique<RecordingKeyboard>();
    SetKeyboard(keyboard_.get());
    AltLatch = CtrlLatch = ShiftLatch = CtrlAltLatch = false;
    line_ = std::make_unique<PseudoTerminal>();
    QVERIFY(line_->IsOpen());
    form1_ = std::make_unique<MainWindow>();
    form2_ = std::make_unique<CommunicationsDialog>();
    form3_ = std::make_unique<KeysDialog>();
    form4_ = std::make_unique<AboutBox>();
    form1_->Serial.SetDevice(0, line_->Path());
    deadlineHit_ = false;
}

void TestRelay::cleanup() {
    form4_.reset();
    form3_.reset();
    form2_.reset();
    form1_.reset();
    line_.reset();
    SetKeyboard(nullptr);
    Stopped = true;
}

QString TestRelay::RunRelay(const QByteArray& bytes, const std::function<void()>& during,
                            PseudoTerminal* line) {
    keysDialog->B16->setText("{F12}");
    QTimer::singleShot(0, this, [&] {
        if (during)
            during();
        (line != nullptr ? line : line_.get())->Write(bytes + SentinelCode);
    });
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    poll.setInterval(1);
    connect(&poll, &QTimer::timeout, this, [&] {
        deadlineHit_ = clock.hasExpired(5000);
        if (SentinelSeen() || deadlineHit_)
            mainWindow->Stop->click();
    });
    poll.start();
    mainWindow->Start->click(); // returns when the relay has ended
    QString events = DescribeEvents(keyboard_->events);
    events.remove(SentinelEvents);
    return events.simplified();
}

void TestRelay::relaysKeyBytes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("emu48");
    QTest::addColumn<QString>("slot"); // a field to change first, "" for none
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("events");

    // The line's bytes, the Emu48 check box and the fields, as the loop reads them.
    const QString capitalA = "+Shift +A -A -Shift";
    // clang-format off
    QTest::newRow("key 11, Emu48 off") << QByteArray("\x0b") << false << "" << "" << capitalA;
    QTest::newRow("key 11, Emu48 on") << QByteArray("\x0b") << true << "" << ""
                                      << capitalA + " " + capitalA;
    QTest::newRow("bytes in order, one no key") << QByteArray("\x0c\x80\x5c\x36") << false << "" << ""
                                                << "+Shift +B -B -Shift +0 -0 +Del -Del";
    QTest::newRow("changed field") << QByteArray("\x5f") << false << "B95" << "^c"
                                   << "+Ctrl +C -C -Ctrl";
    // clang-format on
}

void TestRelay::relaysKeyBytes() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, emu48);
    QFETCH(QString, slot);
    QFETCH(QString, text);
    QFETCH(QString, events);

    keysDialog->E48->setChecked(emu48);
    if (!slot.isEmpty())
        keysDialog->findChild<QLineEdit*>(slot)->setText(text);
    QCOMPARE(RunRelay(bytes), events);
    QVERIFY(!deadlineHit_);
    QVERIFY(Stopped);
    QCOMPARE(mainWindow->Shape1->brushColor(), Red);
}

void TestRelay::fieldsRefuseTextBeyond255_data() {
    QTest::addColumn<bool>("paste");
    QTest::addColumn<QString>("before"); // the field's text, the caret in its middle
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("after");  // the field's text afterwards
    QTest::addColumn<QString>("reason"); // what the field says, empty for nothing
    const auto tooLong = [](int length) {
        return QStringLiteral("A key string holds at most 255 characters; this would make %1, "
                              "so the field was left as it was")
            .arg(length);
    };
    const QString x100(100, 'x');
    // clang-format off
    QTest::newRow("pasted into an empty field") << true << "" << QString(300, 'a')
        << "" << tooLong(300);
    QTest::newRow("pasted into the middle") << true << x100 + x100 << QString(100, 'b')
        << x100 + x100 << tooLong(300);
    // Beyond what a line edit takes by default: still refused whole, and counted right.
    QTest::newRow("pasted, far beyond") << true << "" << QString(40000, 'a')
        << "" << tooLong(40000);
    QTest::newRow("typed beyond") << false << QString(255, 'x') << "y"
        << QString(255, 'x') << tooLong(256);
    QTest::newRow("pasted up to 255") << true << x100 + x100 << QString(55, 'b')
        << x100 + QString(55, 'b') + x100 << "";
    QTest::newRow("typed up to 255") << false << QString(254, 'x') << "y"
        << QString(127, 'x') + "y" + QString(127, 'x') << "";
    // clang-format on
}

void TestRelay::fieldsRefuseTextBeyond255() {
    QFETCH(bool, paste);
    QFETCH(QString, before);
    QFETCH(QString, input);
    QFETCH(QString, after);
    QFETCH(QString, reason);
    mainWindow->Keys->click();
    // Every field, each of which shows only its last few characters.
    for (int code = 11; code <= 95; ++code) {
        QLineEdit* field = keysDialog->Slot(code);
        if (field == nullptr)
            continue;
        // A tip that the field's note replaces, if it gives one.
        const QString unsaid = QStringLiteral("nothing said for B%1").arg(code);
        QToolTip::showText(field->mapToGlobal(QPoint()), unsaid, field);
        QTRY_VERIFY(QToolTip::isVisible());
        field->setText(before);
        field->setCursorPosition(before.size() / 2);
        if (paste) {
            QGuiApplication::clipboard()->setText(input);
            field->paste();
        } else {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, input);
            QApplication::sendEvent(field, &key);
        }
        QCOMPARE(field->text(), after);
        QCOMPARE(QToolTip::text(), reason.isEmpty() ? unsaid : reason);
    }
    keysDialog->OK->click();
    // A longer text, which no field takes, would become a key string of 255 all the same.
    QCOMPARE(ToShortString(QString(300, 'x')).length(), 255u);
}

void TestRelay::fieldsRefuseCharactersBeyondLatin1_data() {
    QTest::addColumn<bool>("paste");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("text");   // the field's afterwards; it held "x"
    QTest::addColumn<QString>("reason"); // what the field says, empty for nothing
    const QString beyond = " is not a Latin-1 character: a key string holds only Latin-1 "
                           "characters, such as \u00e9 or \u00df";
    QTest::newRow("typed") << false << "a\u20acb"
                           << "xab"
                           << "\u20ac (U+20AC)" + beyond;
    QTest::newRow("pasted") << true << "q\u0436r"
                            << "x"
                            << "\u0436 (U+0436)" + beyond;
    QTest::newRow("pasted, beyond 16 bits")
        << true << QString::fromUcs4(U"\U0001D11E") << "x"
        << QString::fromUcs4(U"\U0001D11E") + " (U+1D11E)" + beyond;
    QTest::newRow("Latin-1 typed") << false << "\u00e9\u00a3\u00ff"
                                   << "x\u00e9\u00a3\u00ff"
                                   << "";
    QTest::newRow("Latin-1 pasted") << true << "\u00df\t"
                                    << "x\u00df\t"
                                    << "";
}

void TestRelay::fieldsRefuseCharactersBeyondLatin1() {
    QFETCH(bool, paste);
    QFETCH(QString, input);
    QFETCH(QString, text);
    QFETCH(QString, reason);
    mainWindow->Keys->click();
    QLineEdit* field = keysDialog->B11;
    field->setText("x");
    QToolTip::hideText();
    if (paste) {
        QGuiApplication::clipboard()->setText(input);
        field->paste();
    } else {
        // As a keyboard layout with these characters types them: one key event each.
        for (const char32_t c : input.toUcs4()) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier,
                          QString::fromUcs4(&c, 1));
            QApplication::sendEvent(field, &key);
        }
    }
    QCOMPARE(field->text(), text);
    if (reason.isEmpty()) {
        QVERIFY(!QToolTip::isVisible());
    } else {
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), reason);
    }
    keysDialog->OK->click();
}

void TestRelay::keyStringErrorEndsRelay() {
    ErrorBoxes boxes;
    keysDialog->B11->setText("x^{FOO}");
    QCOMPARE(RunRelay("\x0b"), "+X -X");
    QCOMPARE(boxes.texts, QStringList{"Invalid token."});
    QVERIFY(Stopped);
    QVERIFY(!mainWindow->RelayRunning());
    QVERIFY(!mainWindow->Serial.IsOpen());
    QCOMPARE(mainWindow->Shape1->brushColor(), Red);
    QCOMPARE(keyboard_->ends, keyboard_->begins); // the way of typing was given back
}

void TestRelay::startWhileRunningRereadsSettings() {
    bool nestedReturned = false;
    bool loopWasRunning = false;
    keysDialog->E48->setChecked(false);
    const QString events = RunRelay("\x0b", [&] {
        communicationsDialog->BPS->setItemIndex(0);
        // Stop and Start before the next pass: the relay keeps running.
        mainWindow->Stop->click();
        mainWindow->Start->click();
        nestedReturned = true;
        loopWasRunning = mainWindow->RelayRunning();
        QCOMPARE(keyboard_->begins, 1); // the running loop's typing goes on
        QCOMPARE(mainWindow->Shape1->brushColor(), Lime);
        QVERIFY(!Stopped);
        QCOMPARE(line_->BitRate(), 1200);
    });
    QVERIFY(nestedReturned);
    QVERIFY(loopWasRunning);
    QCOMPARE(events, "+Shift +A -A -Shift");
    QCOMPARE(LineParams, 0x83);
}

void TestRelay::backlogSurvivesRepeatedStart() {
    auto keyboard = std::make_unique<StartWhileTyping>();
    StartWhileTyping* starter = keyboard.get();
    keyboard_ = std::move(keyboard);
    SetKeyboard(keyboard_.get());
    QList<int> bitRates;
    starter->afterStart = [&] {
        bitRates << line_->BitRate();
    };
    keysDialog->E48->setChecked(false);

    // 2,000 keys written at once, A to E and G to L over and over (F is RunRelay's sentinel).
    const QByteArray codes("\x0b\x0c\x0d\x0e\x0f\x15\x16\x17\x18\x19\x1a");
    const QString letters = "ABCDEGHIJKL";
    QByteArray backlog;
    QStringList expected;
    for (int i = 0; i < 2000; ++i) {
        backlog += codes[i % codes.size()];
        expected << QStringLiteral("+Shift +%1 -%1 -Shift").arg(letters[i % letters.size()]);
    }
    const QString events = RunRelay(backlog);
    QVERIFY(!deadlineHit_);
    QCOMPARE(starter->starts, 2000 / 50);
    QCOMPARE(events, expected.join(' '));
    // The rate changed on the open port, halfway through.
    QCOMPARE(bitRates.first(), 9600);
    QCOMPARE(bitRates.last(), 2400);
}

void TestRelay::stopReleasesThePort() {
    keysDialog->E48->setChecked(false);
    SerialLink other;
    other.SetDevice(0, line_->Path());
    QString refusal;
    QCOMPARE(RunRelay("\x0b",
                      [&] {
                          // While the relay runs the port is Tavlik's alone.
                          if (!other.InitPort(0, 0xE3))
                              refusal = other.ErrorMessage();
                      }),
             "+Shift +A -A -Shift");
    QVERIFY2(refusal.contains(line_->Path() + " is in use by another program"),
             qPrintable(refusal));
    QVERIFY2(!refusal.contains("dialout"), qPrintable(refusal));

    // Stopped, the port is free for others, and what the calculator sends meanwhile is lost.
    QVERIFY(!mainWindow->Serial.IsOpen());
    QVERIFY2(other.InitPort(0, 0xE3), qPrintable(other.ErrorMessage()));
    other.Close();
    QVERIFY(line_->Write("\x0c\x0c\x0c"));
    keyboard_->events.clear();
    QCOMPARE(RunRelay("\x0d"), "+Shift +C -C -Shift");
    QVERIFY(!deadlineHit_);
}

void TestRelay::selectionTakesEffectAtNextStart() {
    PseudoTerminal second;
    mainWindow->Serial.SetDevice(1, second.Path());
    keysDialog->E48->setChecked(false);

    // While the dialog is up nothing is read; the choice counts from the next Start.
    mainWindow->Communications->click();
    communicationsDialog->SPort->Button(1)->click();
    communicationsDialog->BPS->Button(1)->click();
    communicationsDialog->OK->click();
    QCOMPARE(PortIndex, 0);

    // A byte on the first port is not read.
    int bitRate = 0;
    const QString events = RunRelay(
        "\x0b",
        [&] {
            bitRate = second.BitRate();
            line_->Write("\x0c");
        },
        &second);
    QCOMPARE(events, "+Shift +A -A -Shift");
    QVERIFY(!deadlineHit_);
    QCOMPARE(PortIndex, 1);
    QCOMPARE(LineParams, 0xA3);
    QCOMPARE(bitRate, 2400);
}

void TestRelay::windowsServedWhileTypingBegins() {
    WaitingKeyboard keyboard;
    SetKeyboard(&keyboard);
    ErrorBoxes boxes;
    keysDialog->E48->setChecked(false);
    bool secondStartReturned = false;
    int waitsAtSecondStart = 0;
    QTimer::singleShot(20, this, [&] {
        // Start again while the way of typing waits: the settings are read again, the wait goes
        // on, and no second wait begins.
        communicationsDialog->BPS->setItemIndex(1);
        mainWindow->Start->click();
        secondStartReturned = true;
        waitsAtSecondStart = keyboard.waits;
    });
    bool stoppedWhileWaiting = false;
    QTimer::singleShot(60, this, [&] {
        stoppedWhileWaiting = keyboard.waiting;
        mainWindow->Stop->click();
    });
    bool deadlineHit = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [&] {
        deadlineHit = true;
        mainWindow->Stop->click();
    });
    deadline.start(5000);
    mainWindow->Start->click(); // returns once Stop has ended the wait
    QVERIFY(!deadlineHit);
    QVERIFY(secondStartReturned);
    QCOMPARE(waitsAtSecondStart, 1);
    QCOMPARE(LineParams, 0xA3);
    QVERIFY(stoppedWhileWaiting);
    // Stopped while waiting: nothing to tell, nothing held.
    QVERIFY(boxes.texts.isEmpty());
    QVERIFY(!mainWindow->RelayRunning());
    QVERIFY(!mainWindow->Serial.IsOpen());
    QCOMPARE(mainWindow->Shape1->brushColor(), Red);
    QCOMPARE(keyboard.begins, 0);
    QCOMPARE(keyboard.ends, 0);
    SetKeyboard(keyboard_.get());
}

void TestRelay::endSignalWhileTypingBegins() {
    WaitingKeyboard keyboard;
    SetKeyboard(&keyboard);
    // As the program wires them.
    const EndSignals endSignals;
    connect(&endSignals, &EndSignals::EndRequested, mainWindow, &MainWindow::EndRequested);
    QTimer::singleShot(0, this, [] { mainWindow->Start->click(); });
    bool signalledWhileWaiting = false;
    QTimer::singleShot(50, this, [&] {
        signalledWhileWaiting = keyboard.waiting;
        ::raise(SIGTERM);
    });
    QTimer watchdog;
    connect(&watchdog, &QTimer::timeout, this, [] { QCoreApplication::exit(1); });
    watchdog.start(5000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(signalledWhileWaiting);
    QVERIFY(!mainWindow->RelayRunning());
    QVERIFY(!mainWindow->Serial.IsOpen());
    QCOMPARE(keyboard.begins, 0);
    SetKeyboard(keyboard_.get());
}

void TestRelay::quitWhileRelayingClosesInOrder() {
    // What the port and the keyboard were when Quit's end of the program came.
    class Watching : public RecordingKeyboard {
    public:
        void EndTyping() noexcept override {
            RecordingKeyboard::EndTyping();
            portOpenAtEnd = mainWindow->Serial.IsOpen();
        }
        bool portOpenAtEnd = true;
    } keyboard;
    SetKeyboard(&keyboard);
    keysDialog->E48->setChecked(false);
    QTimer::singleShot(0, this, [] { mainWindow->Start->click(); });
    QTimer::singleShot(20, this, [&] { line_->Write("\x0b"); });
    bool quitWhileRunning = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        if (!keyboard.events.empty() && !quitWhileRunning) {
            quitWhileRunning = mainWindow->RelayRunning();
            mainWindow->Quit->click();
        }
    });
    poll.start(1);
    QTimer watchdog;
    connect(&watchdog, &QTimer::timeout, this, [] { QCoreApplication::exit(1); });
    watchdog.start(5000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(quitWhileRunning);
    QCOMPARE(DescribeEvents(keyboard.events), "+Shift +A -A -Shift");
    // The port was given up before typing ended, and typing ended before the program.
    QVERIFY(!keyboard.portOpenAtEnd);
    QCOMPARE(keyboard.begins, 1);
    QCOMPARE(keyboard.ends, 1);
    QVERIFY(!mainWindow->RelayRunning());
    QCOMPARE(mainWindow->Shape1->brushColor(), Red);
    SetKeyboard(keyboard_.get());
}

void TestRelay::unopenablePortIsReported_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("said"); // "%1" stands for the device
    QTest::addColumn<QString>("notSaid");

    const QStringList notSerial{"Cannot open the serial port %1: %1 is not a serial port"};
    const QStringList inUse{"Cannot open the serial port %1: %1 is in use by another program"};
    // clang-format off
    QTest::newRow("no such device")  << "missing"   << QStringList{"%1", "No such file"} << "dialout";
    QTest::newRow("regular file")    << "file"      << notSerial << "ioctl";
    QTest::newRow("folder")          << "folder"    << notSerial << "ioctl";
    QTest::newRow("/dev/null")       << "null"      << notSerial << "ioctl";
    QTest::newRow("empty name")      << "empty"     << QStringList{"Serial port Com1 has no device"} << "ioctl";
    QTest::newRow("open in Tavlik")  << "locked"    << inUse << "dialout";
    QTest::newRow("held for sole use by another program")
                                     << "exclusive" << inUse << "dialout";
    QTest::newRow("not the user's")  << "forbidden" << QStringList{"%1", "Permission denied", "dialout group"} << "in use";
    // clang-format on
}

void TestRelay::unopenablePortIsReported() {
    QFETCH(QString, setup);
    QFETCH(QStringList, said);
    QFETCH(QString, notSaid);

    QString device = line_->Path();
    QTemporaryFile file;
    QTemporaryDir folder;
    SerialLink holder;
    int exclusive = -1;
    const auto closeExclusive = qScopeGuard([&] {
        if (exclusive >= 0)
            ::close(exclusive);
    });
    std::unique_ptr<AsUser> user;
    if (setup == "missing") {
        device = "/nonexistent/ttyTavlik";
    } else if (setup == "file") {
        QVERIFY(file.open());
        device = file.fileName();
    } else if (setup == "folder") {
        device = folder.path();
    } else if (setup == "null") {
        device = "/dev/null";
    } else if (setup == "empty") {
        device = "";
    } else if (setup == "locked") {
        holder.SetDevice(0, device);
        QVERIFY(holder.InitPort(0, 0xE3));
    } else {
        // What an ordinary user meets: root opens anything.
        if (geteuid() != 0)
            QSKIP("needs root to act as another user");
        const QByteArray path = device.toLocal8Bit();
        if (setup == "exclusive") {
            exclusive = ::open(path.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
            QVERIFY(exclusive >= 0 && ::ioctl(exclusive, TIOCEXCL) == 0);
            QCOMPARE(::chmod(path.constData(), 0666), 0);
        } else {
            QCOMPARE(::chmod(path.constData(), 0600), 0);
        }
        user = std::make_unique<AsUser>(Nobody);
        QVERIFY(user->Ok());
    }

    ErrorBoxes boxes;
    mainWindow->Serial.SetDevice(0, device);
    mainWindow->Start->click();
    user.reset();
    QCOMPARE(boxes.texts.size(), 1);
    for (const QString& part : said)
        QVERIFY2(boxes.texts[0].contains(part.arg(device)), qPrintable(boxes.texts[0]));
    QVERIFY2(!boxes.texts[0].contains(notSaid), qPrintable(boxes.texts[0]));
    QVERIFY(Stopped);
    QVERIFY(!mainWindow->RelayRunning());
    QCOMPARE(mainWindow->Shape1->brushColor(), Red);
}

bool TestRelay::RunSteps(const std::vector<Step>& steps, bool atLaunch) {
    std::size_t next = 0;
    QElapsedTimer clock;
    clock.start();
    bool deadlineHit = false;
    QTimer poll;
    poll.setInterval(1);
    connect(&poll, &QTimer::timeout, this, [&] {
        if (next < steps.size() && steps[next].ready()) {
            steps[next].act();
            ++next;
        }
        deadlineHit = clock.hasExpired(10000);
        if (next == steps.size() || deadlineHit) {
            poll.stop();
            mainWindow->Stop->click();
        }
    });
    poll.start();
    // Either returns when the relay has ended.
    if (atLaunch)
        mainWindow->StartAtLaunch();
    else
        mainWindow->Start->click();
    return !deadlineHit;
}

void TestRelay::deviceGoneAndBack() {
    ErrorBoxes boxes;
    LinkedLine line;
    mainWindow->Serial.SetDevice(0, line.Path());
    keysDialog->E48->setChecked(false);
    const QColor yellow(255, 255, 0);
    QStringList seen; // the circle's colour and tooltip at each step
    const auto see = [&] {
        seen << mainWindow->Shape1->brushColor().name() + " " + mainWindow->Shape1->toolTip();
    };
    QElapsedTimer away;
    const bool done = RunSteps({
        // Relaying: a key before the line goes.
        {[] { return mainWindow->Serial.IsOpen(); },
         [&] {
             see();
             line.Line().Write("\x0b");
         }},
        // The far end hangs up.
        {[&] { return Typed("+Shift +A -A -Shift"); },
         [&] {
             line.HangUp();
         }},
        // Waiting, with no box, for a while.
        {[&] { return mainWindow->Shape1->brushColor() == yellow; },
         [&] {
             see();
             away.start();
         }},
        // A key sent as the line comes back, before the port is open again, is not typed; the
        // one after it is, once.
        {[&] { return away.hasExpired(300); },
         [&] {
             see();
             line.Plug("\x0c");
         }},
        {[&] { return mainWindow->Shape1->brushColor() == Lime; },
         [&] {
             see();
             line.Line().Write("\x0d");
         }},
        {[&] { return Typed("+Shift +C -C -Shift"); },
         [] {
         }},
    });
    QVERIFY(done);
    QCOMPARE(DescribeEvents(keyboard_->events), "+Shift +A -A -Shift +Shift +C -C -Shift");
    QCOMPARE(seen,
             QStringList({"#00ff00 ",
                          "#ffff00 Waiting for the serial port " + line.Path() + " to come back",
                          "#ffff00 Waiting for the serial port " + line.Path() + " to come back",
                          "#00ff00 "}));
    QVERIFY(boxes.texts.isEmpty());
    QCOMPARE(mainWindow->Shape1->brushColor(), Red);
    QCOMPARE(keyboard_->begins, 1); // typing went on all along
    QCOMPARE(keyboard_->ends, 1);
}

void TestRelay::stopWhileWaitingForTheDevice() {
    ErrorBoxes boxes;
    LinkedLine line;
    mainWindow->Serial.SetDevice(0, line.Path());
    const bool done = RunSteps({
        {[] { return mainWindow->Serial.IsOpen(); },
         [&] {
             line.HangUp();
         }},
        {[] { return mainWindow->Serial.State() == RelayPort::Status::Away; },
         [] {
         }},
    });
    QVERIFY(done);
    QVERIFY(boxes.texts.isEmpty());
    QCOMPARE(mainWindow->Shape1->brushColor(), Red);
    QVERIFY(mainWindow->Shape1->toolTip().isEmpty());
    QCOMPARE(mainWindow->Serial.State(), RelayPort::Status::Closed);
    QCOMPARE(keyboard_->ends, keyboard_->begins);

    // Stopped, the relay waits for nothing: the line coming back is no one's, and its keys are
    // never typed.
    line.Plug("\x0b");
    QTest::qWait(100);
    QVERIFY(!mainWindow->Serial.IsOpen());
    SerialLink other;
    other.SetDevice(0, line.Path());
    QVERIFY2(other.InitPort(0, 0xE3), qPrintable(other.ErrorMessage()));
    QVERIFY(keyboard_->events.empty());
}

void TestRelay::deviceBackWithoutAWatch() {
    ErrorBoxes boxes;
    LinkedLine line;
    mainWindow->Serial.SetDevice(0, line.Path());
    keysDialog->E48->setChecked(false);
    std::unique_ptr<UsedUpInotify> usedUp;
    bool usedUpSeen = false;
    QString tooltip;
    const bool done = RunSteps({
        {[] { return mainWindow->Serial.IsOpen(); },
         [&] {
             line.Line().Write("\x0b");
         }},
        // The line goes while no watch can be had.
        {[&] { return Typed("+Shift +A -A -Shift"); },
         [&] {
             usedUp = std::make_unique<UsedUpInotify>();
             usedUpSeen = usedUp->UsedUp();
             line.HangUp();
         }},
        // Once the relay has tried, inotify can be had again: the relay goes on without a watch
        // all the same, and finds the line when it comes back.
        {[] { return mainWindow->Shape1->brushColor() == QColor(255, 255, 0); },
         [&] {
             usedUp.reset();
             tooltip = mainWindow->Shape1->toolTip();
             line.Plug("\x0c");
         }},
        {[&] { return mainWindow->Shape1->brushColor() == Lime; },
         [&] {
             line.Line().Write("\x0d");
         }},
        {[&] { return Typed("+Shift +C -C -Shift"); },
         [] {
         }},
    });
    usedUp.reset();
    if (!usedUpSeen)
        QSKIP("the process's limit of open files comes before the user's inotify instances");
    QVERIFY(done);
    QCOMPARE(DescribeEvents(keyboard_->events), "+Shift +A -A -Shift +Shift +C -C -Shift");
    QCOMPARE(tooltip, "Waiting for the serial port " + line.Path() +
                          " to come back, looking for it once a second: no inotify instance "
                          "is left (the user's are used up, or the program's open files)");
    QVERIFY(mainWindow->Shape1->toolTip().isEmpty());
    QVERIFY(boxes.texts.isEmpty());
}

void TestRelay::adapterBackUnderAnotherName() {
    StandInDevices devices;
    mainWindow->Serial.SetFolders(devices.Folders());
    const DeviceIdentity adapter{"0403", "6001", "A50285BI", "1-1.2"};
    const DeviceIdentity another{"0403", "6001", "A1XQ7ZQE", "1-1.3"};
    PseudoTerminal first, other, back;
    devices.Plug("ttyUSB0", adapter, first);
    mainWindow->Serial.SetDevice(0, devices.Node("ttyUSB0"));
    keysDialog->E48->setChecked(false);
    bool otherTaken = true;
    QElapsedTimer otherThere;
    const bool done = RunSteps({
        {[] { return mainWindow->Serial.IsOpen(); },
         [&] {
             first.Write("\x0b");
         }},
        // Unplugged.
        {[&] { return Typed("+Shift +A -A -Shift"); },
         [&] {
             first.CloseMaster();
             devices.Unplug("ttyUSB0");
         }},
        // Another adapter of the same kind comes, and is left alone.
        {[] { return mainWindow->Serial.State() == RelayPort::Status::Away; },
         [&] {
             devices.Plug("ttyUSB1", another, other);
             otherThere.start();
         }},
        // Ours comes back under another name.
        {[&] { return otherThere.hasExpired(200); },
         [&] {
             otherTaken = mainWindow->Serial.IsOpen();
             devices.Plug("ttyUSB2", adapter, back);
         }},
        {[] { return mainWindow->Serial.IsOpen(); },
         [&] {
             back.Write("\x0c");
         }},
        {[&] { return Typed("+Shift +B -B -Shift"); },
         [] {
         }},
    });
    QVERIFY(done);
    QVERIFY(!otherTaken);
    QCOMPARE(DescribeEvents(keyboard_->events), "+Shift +A -A -Shift +Shift +B -B -Shift");
}

void TestRelay::closeRequestEndsRelayAndProgram() {
    mainWindow->show();
    bool closedWhileRunning = false;
    QTimer::singleShot(0, this, [] { mainWindow->Start->click(); });
    QTimer::singleShot(20, this, [&] {
        closedWhileRunning = mainWindow->RelayRunning();
        mainWindow->close();
    });
    QTimer watchdog;
    connect(&watchdog, &QTimer::timeout, this, [] { QCoreApplication::exit(1); });
    watchdog.start(5000);
    QCOMPARE(QCoreApplication::exec(), 0); // the relay ended and asked the program to end
    QVERIFY(closedWhileRunning);
    QVERIFY(Stopped);
    QVERIFY(!mainWindow->Serial.IsOpen());
    QCOMPARE(mainWindow->Shape1->brushColor(), Red);
}

void TestRelay::dialogsOpenOnlyWhileStopped_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("dialogButton");

    QTest::newRow("Communications") << "Communications"
                                    << "CommunicationsDialog"
                                    << "OK";
    QTest::newRow("Keys") << "Keys"
                          << "KeysDialog"
                          << "OK";
    QTest::newRow("About") << "About"
                           << "AboutBox"
                           << "Button1";
}

void TestRelay::dialogsOpenOnlyWhileStopped() {
    QFETCH(QString, button);
    QFETCH(QString, dialog);
    QFETCH(QString, dialogButton);

    auto* opener = mainWindow->findChild<QPushButton*>(button);
    auto* box = qobject_cast<QDialog*>(WindowNamed(dialog));
    auto* closer = box->findChild<QPushButton*>(dialogButton);

    // While the relay runs the button does nothing.
    bool shownWhileRunning = true;
    RunRelay({}, [&] {
        opener->click();
        shownWhileRunning = box->isVisible() || !mainWindow->isEnabled();
    });
    QVERIFY(!shownWhileRunning);

    // Stopped: the dialog opens over a disabled main window; its button undoes both.
    opener->click();
    QVERIFY(box->isVisible());
    QVERIFY(!mainWindow->isEnabled());
    closer->click();
    QVERIFY(!box->isVisible());
    QVERIFY(mainWindow->isEnabled());

    // Escape and a close request act as the button.
    opener->click();
    QTest::keyClick(box, Qt::Key_Escape);
    QVERIFY(!box->isVisible());
    QVERIFY(mainWindow->isEnabled());
    opener->click();
    box->close();
    QVERIFY(!box->isVisible());
    QVERIFY(mainWindow->isEnabled());
}

void TestRelay::startUpState() {
    QVERIFY(Stopped);
    QCOMPARE(mainWindow->Shape1->brushColor(), Red);
    for (QPushButton* b : mainWindow->findChildren<QPushButton*>())
        QVERIFY(b->isEnabled());
    QVERIFY(!communicationsDialog->isVisible() && !keysDialog->isVisible() &&
            !aboutBox->isVisible());
    QCOMPARE(communicationsDialog->SPort->ItemIndex(), 0);
    QCOMPARE(communicationsDialog->BPS->ItemIndex(), 3);
    QCOMPARE(communicationsDialog->SPort->items(),
             QStringList({"Com&1", "Com&2", "Com&3", "Com&4"}));
    QCOMPARE(communicationsDialog->BPS->items(), QStringList({"1200", "2400", "4800", "9600"}));
    QVERIFY(keysDialog->E48->isChecked());
    QCOMPARE(mainWindow->Sender->UseDll(), false);
    QCOMPARE(mainWindow->Sender->TokensOnly(), false);

    // The default key strings, row by row.
    const QStringList rows = {"A|B|C|D|E|F",
                              "G|H|I|J|K|L",
                              "M|N|O|P|Q|R",
                              "S|T|U|V|W|X",
                              "{ENTER}|Y|Z|{DELETE}|{BKSP}",
                              "`|7|8|9|/",
                              "<|4|5|6|*",
                              ">|1|2|3|-",
                              "{ESCAPE}|0|.| |+"};
    for (int row = 1; row <= 9; ++row) {
        const QStringList texts = rows[row - 1].split('|');
        for (int column = 1; column <= texts.size(); ++column)
            QCOMPARE(keysDialog->Slot(row * 10 + column)->text(), texts[column - 1]);
        QCOMPARE(keysDialog->Slot(row * 10 + texts.size() + 1), nullptr);
    }
    QCOMPARE(keysDialog->Slot(0), nullptr);
    QCOMPARE(keysDialog->Slot(-11), nullptr);
}

void TestRelay::geometry_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control"); // "" for the window's client area
    QTest::addColumn<QRect>("rect");

    // clang-format off
    const struct { const char* window; const char* control; QRect rect; } table[] = {
        {"MainWindow", "", {196, 140, 106, 196}},
        {"MainWindow", "Shape1", {32, 0, 41, 41}},
        {"MainWindow", "Start", {0, 40, 105, 25}},
        {"MainWindow", "Stop", {0, 64, 105, 25}},
        {"MainWindow", "Communications", {0, 88, 105, 25}},
        {"MainWindow", "Keys", {0, 112, 105, 25}},
        {"MainWindow", "About", {0, 136, 105, 25}},
        {"MainWindow", "Quit", {0, 168, 105, 25}},
        {"CommunicationsDialog", "", {163, 125, 232, 211}},
        {"CommunicationsDialog", "SPort", {0, 0, 117, 97}},
        {"CommunicationsDialog", "BPS", {116, 0, 117, 97}},
        {"CommunicationsDialog", "Find", {0, 101, 233, 25}},
        {"CommunicationsDialog", "StartRelaying", {8, 131, 221, 19}},
        {"CommunicationsDialog", "StartAtLogin", {8, 151, 221, 19}},
        {"CommunicationsDialog", "OK", {0, 176, 233, 33}},
        {"KeysDialog", "", {12, 109, 387, 336}},
        {"KeysDialog", "OK", {0, 296, 385, 33}},
        {"KeysDialog", "B11", {0, 48, 65, 21}},   {"KeysDialog", "B16", {320, 48, 65, 21}},
        {"KeysDialog", "B24", {192, 72, 65, 21}}, {"KeysDialog", "B46", {320, 120, 65, 21}},
        {"KeysDialog", "B51", {0, 144, 129, 21}}, {"KeysDialog", "B52", {128, 144, 65, 21}},
        {"KeysDialog", "B55", {320, 144, 65, 21}},
        {"KeysDialog", "B61", {0, 168, 77, 21}},  {"KeysDialog", "B62", {77, 168, 77, 21}},
        {"KeysDialog", "B73", {154, 192, 77, 21}}, {"KeysDialog", "B84", {232, 216, 77, 21}},
        {"KeysDialog", "B95", {309, 240, 77, 21}},
        {"AboutBox", "", {279, 147, 458, 254}},
        {"AboutBox", "GroupBox1", {0, 0, 457, 193}},
        {"AboutBox", "Button1", {0, 200, 457, 49}},
    };
    // clang-format on
    for (const auto& row : table)
        QTest::addRow("%s %s", row.window, row.control) << row.window << row.control << row.rect;
}

void TestRelay::geometry() {
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(QRect, rect);

    QWidget* form = WindowNamed(window);
    if (control.isEmpty()) {
        QCOMPARE(form->pos(), rect.topLeft());
        QCOMPARE(form->size(), rect.size());
        QCOMPARE(form->minimumSize(), rect.size()); // fixed size
        QCOMPARE(form->maximumSize(), rect.size());
    } else {
        auto* widget = form->findChild<QWidget*>(control);
        QVERIFY(widget != nullptr);
        QCOMPARE(widget->geometry(), rect);
    }
}

void TestRelay::tabOrder_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QStringList>("order");

    QStringList keys;
    for (int row = 1; row <= 9; ++row)
        for (int column = 1; column <= (row <= 4 ? 6 : 5); ++column)
            keys << QStringLiteral("B%1%2").arg(row).arg(column);
    QTest::newRow("main") << "MainWindow" << QStringList{"Start", "Stop", "Communications",
                                                         "Keys",  "Quit", "About"};
    QTest::newRow("Communications")
        << "CommunicationsDialog" << QStringList{"SPort", "BPS", "Find", "OK"};
    QTest::newRow("Define Keys") << "KeysDialog" << keys + QStringList{"OK", "E48"};
    QTest::newRow("About") << "AboutBox" << QStringList{"Button1"};
}

void TestRelay::tabOrder() {
    QFETCH(QString, window);
    QFETCH(QStringList, order);

    QWidget* form = WindowNamed(window);
    // Walk the focus chain, keeping the named controls that take focus by Tab (radio buttons
    // stand for their group).
    QStringList seen;
    QWidget* w = form->findChild<QWidget*>(order.first());
    for (int guard = 0; guard < 500 && seen.size() < order.size();
         ++guard, w = w->nextInFocusChain()) {
        QWidget* named = w;
        if (qobject_cast<QRadioButton*>(w) != nullptr)
            named = w->parentWidget();
        if (order.contains(named->objectName()) && !seen.contains(named->objectName()) &&
            (w->focusPolicy() & Qt::TabFocus))
            seen << named->objectName();
    }
    // Tab goes round in a cycle: start it at the first control.
    const qsizetype first = seen.indexOf(order.first());
    QCOMPARE(seen.mid(first) + seen.mid(0, first), order);
}

void TestRelay::errorBox_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("full stop added") << "Invalid token"
                                     << "Invalid token.";
    QTest::newRow("even after one") << "Port closed."
                                    << "Port closed..";
}

void TestRelay::errorBox() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    ErrorBoxes boxes;
    ShowError(message);
    QCOMPARE(boxes.texts, QStringList{shown});
    QCOMPARE(boxes.titles, QStringList{QCoreApplication::applicationName()});
    QCOMPARE(boxes.icons, QList<QMessageBox::Icon>{QMessageBox::Critical});
    QCOMPARE(boxes.buttonCounts, QList<int>{1});
}

void TestRelay::applicationTitle_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "/usr/bin/tavlik"
                           << "tavlik";
    QTest::newRow("extension") << "C:/Tools/TAVLIK.EXE"
                               << "Tavlik";
    QTest::newRow("first full stop") << "/opt/My.Relay.bin"
                                     << "My";
    QTest::newRow("capital kept") << "Project1"
                                  << "Project1";
}

void TestRelay::applicationTitle() {
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(ApplicationTitle(path), title);
}

void TestRelay::settingsFileSetsTheRelay() {
    PseudoTerminal second;
    QTemporaryDir dir;
    const QString file = dir.filePath("keys.conf");
    QVERIFY(WriteFile(file,
                      "[Keys]\nB11 = ^c\nB94 = \"\"\nB13 = \"\\x00 \\t\\n\xc3\xa9\"\nEmu48 = off\n"
                      "[Communications]\nPort = Com2\nRate = 2400\nCom2 = " +
                          second.Path().toUtf8() + "\n"));
    SavedSettings saved(QFile::encodeName(file).toStdString(), false);
    QCOMPARE(saved.Load(), "");

    QCOMPARE(keysDialog->B11->text(), "^c");
    QCOMPARE(keysDialog->B94->text(), "");
    QCOMPARE(keysDialog->B13->text(), QString::fromLatin1("\0 \t\n\xe9", 5));
    QCOMPARE(keysDialog->B12->text(), "B"); // not in the file: the default stays
    QVERIFY(!keysDialog->E48->isChecked());
    QCOMPARE(mainWindow->Serial.Device(1), second.Path());
    // The relay reads the second port at 2400 bit/s and types the file's key strings.
    int bitRate = 0;
    QCOMPARE(RunRelay(
                 "\x0b\x5e", [&] { bitRate = second.BitRate(); }, &second),
             "+Ctrl +C -C -Ctrl");
    QVERIFY(!deadlineHit_);
    QCOMPARE(bitRate, 2400);
}

void TestRelay::okSavesTheWholeState() {
    QTemporaryDir dir;
    const QString file = dir.filePath("keys.conf");
    SavedSettings saved(QFile::encodeName(file).toStdString(), false);
    QCOMPARE(saved.Load(), ""); // a missing file is no problem...
    PressOK(mainWindow->About, aboutBox->Button1);
    QVERIFY(!QFile::exists(file)); // ...and is made by the first OK in one of the two dialogs

    keysDialog->B11->setText(" ; \"x\" ");
    keysDialog->B12->setText(QString(300, QChar(0xE9))); // only code can: the first 255 are saved
    keysDialog->E48->setChecked(false);
    PressOK(mainWindow->Keys, keysDialog->OK);
    Settings read = ReadSettings(file);
    QCOMPARE(read.keys[0], std::optional<std::string>(" ; \"x\" "));
    QCOMPARE(read.keys[1], std::string(255, '\xe9'));
    QCOMPARE(read.keys[48], std::optional<std::string>("+"));
    QCOMPARE(read.emu48, std::optional<bool>(false));
    QCOMPARE(read.port, std::optional<int>(0));
    QCOMPARE(read.rateChoice, std::optional<int>(3));
    QCOMPARE(read.devices[0], std::optional<std::string>(line_->Path().toStdString()));

    mainWindow->Communications->click();
    communicationsDialog->SPort->Button(2)->click();
    communicationsDialog->BPS->Button(0)->click();
    communicationsDialog->OK->click();
    read = ReadSettings(file);
    QCOMPARE(read.port, std::optional<int>(2));
    QCOMPARE(read.rateChoice, std::optional<int>(0));
    QCOMPARE(read.keys[0], std::optional<std::string>(" ; \"x\" "));
}

void TestRelay::commandLineDeviceIsSavedOnlyByCommunications() {
    QTemporaryDir dir;
    const QString file = dir.filePath("keys.conf");
    QVERIFY(WriteFile(file, "[Communications]\nCom1 = /dev/ttyUSB7\nRate = 1200\n"));
    SavedSettings saved(QFile::encodeName(file).toStdString(), false);
    QCOMPARE(saved.Load(), "");
    QCOMPARE(mainWindow->Serial.Device(0), "/dev/ttyUSB7");
    // As the program does with --com1: the command line wins for this run.
    mainWindow->Serial.SetDevice(0, line_->Path());
    keysDialog->E48->setChecked(false);
    int bitRate = 0;
    QCOMPARE(RunRelay("\x0b", [&] { bitRate = line_->BitRate(); }), "+Shift +A -A -Shift");
    QCOMPARE(bitRate, 1200);

    PressOK(mainWindow->Keys, keysDialog->OK);
    QCOMPARE(ReadSettings(file).devices[0], std::optional<std::string>("/dev/ttyUSB7"));
    PressOK(mainWindow->Communications, communicationsDialog->OK);
    QCOMPARE(ReadSettings(file).devices[0],
             std::optional<std::string>(line_->Path().toStdString()));
    PressOK(mainWindow->Keys, keysDialog->OK);
    QCOMPARE(ReadSettings(file).devices[0],
             std::optional<std::string>(line_->Path().toStdString()));
}

void TestRelay::unusableSettingsAreReportedAndKept() {
    QTemporaryDir dir;
    const QString file = dir.filePath("keys.conf");
    const QByteArray text = "[Keys]\nB11 = " + QByteArray(256, 'x') +
                            "\nB12 = q\nB13 = \"open\n[Communications]\nRate = 300\n"
                            "Port = Com3\n[Newer]\nTheme = dark\n";
    QVERIFY(WriteFile(file, text));
    SavedSettings saved(QFile::encodeName(file).toStdString(), false);
    const QString message = saved.Load();
    for (const QString& part :
         {file, QString("line 2, B11: the key string is longer than 255 characters"),
          QString("line 4, B13: no closing quote"), QString("line 6, Rate: must be")})
        QVERIFY2(message.contains(part), qPrintable(message));

    // The defaults stand in for what could not be used; the rest is used.
    QCOMPARE(keysDialog->B11->text(), "A");
    QCOMPARE(keysDialog->B12->text(), "q");
    QCOMPARE(keysDialog->B13->text(), "C");
    QCOMPARE(communicationsDialog->BPS->ItemIndex(), 3);
    QCOMPARE(communicationsDialog->SPort->ItemIndex(), 2);

    // The file stays as it is until OK, even through a relay run and the About box.
    mainWindow->Serial.SetDevice(2, line_->Path());
    RunRelay({});
    QVERIFY(!deadlineHit_);
    PressOK(mainWindow->About, aboutBox->Button1);
    QCOMPARE(Contents(file), text);
    PressOK(mainWindow->Keys, keysDialog->OK);
    const Settings read = ReadSettings(file);
    QCOMPARE(read.keys[0], std::optional<std::string>("A"));
    QCOMPARE(read.keys[1], std::optional<std::string>("q"));
    QCOMPARE(read.rateChoice, std::optional<int>(3));
    QVERIFY(Contents(file).contains("\n[Newer]\nTheme = dark\n"));
}

void TestRelay::unusableSettingsSayWhatOKWillDo_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("leftOut"); // what OK does to lines that cannot be read
    QTest::addColumn<QString>("refusal"); // why OK will not write the file; empty: it will

    const QByteArray notIni = "[Keys]\nB11 x\n";
    const QString notIniProblem =
        "line 2: not an entry (name = value), a section ([name]) or a comment";
    QTest::newRow("a file OK replaces")
        << "writable" << notIni << notIniProblem
        << ". OK then writes the file without line 2, which cannot be read"
        << "";
    // Saved as Latin-1 rather than UTF-8.
    QTest::newRow("a Latin-1 file")
        << "writable" << QByteArray("[Keys]\nB11 = caf\xe9\nB12 = \xe0 la\n")
        << "line 2: not UTF-8 text\nline 3: not UTF-8 text"
        << ". OK then writes the file without lines 2 and 3, which cannot be read; to keep them, "
           "quit Tavlik, save the file as UTF-8 and start Tavlik again"
        << "";
    QTest::newRow("a UTF-16 file")
        << "writable" << QByteArray("\xFF\xFE[\0K\0e\0y\0s\0]\0\n\0", 16)
        << "the file is UTF-16 text, which Tavlik does not read: save it as UTF-8"
        << ""
        << "the file is UTF-16 text, which Tavlik does not write over: save it as UTF-8";
    QTest::newRow("a read-only file") << "read-only" << notIni << notIniProblem << ""
                                      << "the file is read-only";
    QTest::newRow("a named pipe") << "fifo" << QByteArray() << ""
                                  << ""
                                  << "it is a named pipe (FIFO), not a regular file";
}

void TestRelay::unusableSettingsSayWhatOKWillDo() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, text);
    QFETCH(QString, problem);
    QFETCH(QString, leftOut);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const QString file = dir.filePath("keys.conf");
    if (kind == "fifo") {
        QCOMPARE(mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    } else {
        QVERIFY(WriteFile(file, text));
        if (kind == "read-only")
            QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup));
    }
    SavedSettings saved(QFile::encodeName(file).toStdString(), false);
    const QString message = saved.Load();
    const QString outcome =
        refusal.isEmpty() ? "Tavlik uses its standard values for these, and leaves the file as "
                            "it is until you press OK in Communications or Define Keys" +
                                leftOut
                          : "Tavlik uses its standard values for these, and will not write the "
                            "file at OK in Communications or Define Keys: " +
                                refusal;
    QVERIFY2(message.startsWith("Cannot use all of the settings file " + file + ":\n"),
             qPrintable(message));
    if (!problem.isEmpty())
        QVERIFY2(message.contains(":\n" + problem + "\n"), qPrintable(message));
    QVERIFY2(message.endsWith("\n" + outcome), qPrintable(message));

    // OK does what the message said.
    ErrorBoxes boxes;
    PressOK(mainWindow->Keys, keysDialog->OK);
    if (refusal.isEmpty()) {
        QCOMPARE(boxes.texts, QStringList{});
        const QByteArray written = Contents(file);
        QVERIFY2(written.contains("\nB11 = A\n"), written.constData());
        QVERIFY2(!written.contains("B11 x") && !written.contains("caf"), written.constData());
    } else {
        QCOMPARE(boxes.texts,
                 QStringList{"Cannot save the settings to " + file + ": " + refusal + "."});
        struct stat info {};
        QCOMPARE(stat(QFile::encodeName(file).constData(), &info), 0);
        QCOMPARE(S_ISFIFO(info.st_mode), kind == "fifo");
        if (kind != "fifo")
            QCOMPARE(Contents(file), text);
    }
}

void TestRelay::failedSaveIsReported() {
    ErrorBoxes boxes;
    QTemporaryDir dir;
    const QString file = dir.filePath("keys.conf");
    const QByteArray text = "[Keys]\nB11 = old\n";
    QVERIFY(WriteFile(file, text));
    SavedSettings saved(QFile::encodeName(file).toStdString(), false);
    QCOMPARE(saved.Load(), "");

    keysDialog->B11->setText("new");
    {
        ReadOnlyFolder readOnly(QFile::encodeName(dir.path()).toStdString());
        QVERIFY(readOnly.IsReadOnly());
        PressOK(mainWindow->Keys, keysDialog->OK);
    }
    QCOMPARE(boxes.texts,
             QStringList{"Cannot save the settings to " + file + ": Permission denied."});
    QCOMPARE(Contents(file), text);
    QVERIFY(mainWindow->isEnabled());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keys.conf"});
}

void TestRelay::deviceChosenFromPortMenu() {
    PseudoTerminal adapter;
    QTemporaryDir dir;
    const QString file = dir.filePath("keys.conf");
    SavedSettings saved(QFile::encodeName(file).toStdString(), false);
    QCOMPARE(saved.Load(), "");
    communicationsDialog->ListDevices = [&] {
        return QList<SerialDevice>{{"/dev/ttyUSB9", "FT232R USB UART, FTDI & Co, USB 0403:6001"},
                                   {adapter.Path(), ""}};
    };

    mainWindow->Communications->click();
    QRadioButton* com2 = communicationsDialog->SPort->Button(1);
    QVERIFY2(com2->toolTip().startsWith("/dev/ttyS1\n"), qPrintable(com2->toolTip()));

    // Right-click Com2 and pick the adapter.
    QStringList offered;
    QList<bool> checked;
    QTimer::singleShot(0, this, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu != nullptr);
        for (QAction* action : menu->actions()) {
            offered << action->text();
            checked << action->isChecked();
        }
        menu->actions().last()->trigger();
        menu->close();
    });
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(5, 5),
                                 com2->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(com2, &rightClick);
    QCOMPARE(offered,
             QStringList({"/dev/ttyUSB9  \u2013  FT232R USB UART, FTDI && Co, USB 0403:6001",
                          adapter.Path()}));
    QCOMPARE(checked, QList<bool>({false, false}));
    QCOMPARE(mainWindow->Serial.Device(1), adapter.Path());
    QVERIFY(com2->toolTip().startsWith(adapter.Path() + "\n"));

    // Used at the next Start, and kept in the file by OK.
    com2->click();
    communicationsDialog->OK->click();
    keysDialog->E48->setChecked(false);
    QCOMPARE(RunRelay("\x0c", {}, &adapter), "+Shift +B -B -Shift");
    QVERIFY(!deadlineHit_);
    const Settings read = ReadSettings(file);
    QCOMPARE(read.devices[1], std::optional<std::string>(adapter.Path().toStdString()));
    QCOMPARE(read.port, std::optional<int>(1));
}

namespace {

// Runs what the Find window is to see once it is up, while Find… waits for it; returns once
// the window has closed (and is gone).
void WhileFinding(QObject* context, const std::function<void(FindDialog*)>& steps) {
    QTimer::singleShot(0, context, [steps] {
        auto* shown = qobject_cast<FindDialog*>(QApplication::activeModalWidget());
        QVERIFY(shown != nullptr);
        // A step that failed leaves no window waiting for a key press that never comes.
        QTimer::singleShot(10000, shown, &QDialog::reject);
        steps(shown);
    });
    communicationsDialog->Find->click(); // returns when the window has closed
}

} // namespace

void TestRelay::findPutsThePortIntoTheSelectedButton() {
    // Com3 selected; the calculator sends at 4800 bit/s, beside a silent line and one that
    // another program holds.
    PseudoTerminal silent, calculator, held;
    QVERIFY(silent.IsOpen() && calculator.IsOpen() && held.IsOpen());
    QSerialPort holder(held.Path());
    QVERIFY(holder.open(QIODevice::ReadOnly));
    communicationsDialog->FindCandidates = [&] {
        return QStringList{silent.Path(), held.Path(), calculator.Path()};
    };
    mainWindow->Communications->click();
    communicationsDialog->SPort->Button(2)->click();
    QCOMPARE(communicationsDialog->Find->text(), "&Find\u2026");

    QString listed, wrongRate;
    WhileFinding(this, [&](FindDialog* find) {
        listed = find->Ports->text();
        QCOMPARE(find->Prompt->text(), "Press a key on the calculator");
        calculator.PressAt(4800, 34);
        // The window answers while it listens: it says what it heard, and goes on.
        QVERIFY(find->Status->isVisible()); // the port held
        QTRY_VERIFY(find->Status->text().contains("Bytes arrive"));
        wrongRate = find->Status->text();
        QVERIFY(find->isVisible());
        QTest::qWait(400);
        calculator.PressAt(4800, 34);
    });
    QCOMPARE(listed, silent.Path() + "\n" + calculator.Path());
    QCOMPARE(wrongRate, held.Path() + " is in use by another program\nBytes arrive on " +
                            calculator.Path() +
                            " but they are not key codes at 9600 bit/s; now listening at 4800 "
                            "bit/s: press another key.");
    QCOMPARE(mainWindow->Serial.Device(2), calculator.Path());
    QCOMPARE(mainWindow->Serial.Device(0), line_->Path());
    QCOMPARE(communicationsDialog->SPort->ItemIndex(), 2);
    QCOMPARE(communicationsDialog->BPS->ItemIndex(), 2);
    QVERIFY(communicationsDialog->isVisible());

    // OK, and the relay reads the calculator from there.
    communicationsDialog->OK->click();
    keysDialog->E48->setChecked(false);
    QCOMPARE(RunRelay("\x0c", {}, &calculator), "+Shift +B -B -Shift");
    QVERIFY(!deadlineHit_);
}

void TestRelay::findCancelledChangesNothing_data() {
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("Escape") << true;
    QTest::newRow("Cancel") << false;
}

void TestRelay::findCancelledChangesNothing() {
    QFETCH(bool, byEscape);
    PseudoTerminal calculator;
    QVERIFY(calculator.IsOpen());
    communicationsDialog->FindCandidates = [&] {
        return QStringList{calculator.Path()};
    };
    mainWindow->Communications->click();
    communicationsDialog->BPS->Button(1)->click();
    WhileFinding(this, [&](FindDialog* find) {
        if (byEscape)
            QTest::keyClick(find, Qt::Key_Escape);
        else
            find->Buttons->button(QDialogButtonBox::Cancel)->click();
    });
    QCOMPARE(mainWindow->Serial.Device(0), line_->Path());
    QCOMPARE(mainWindow->Serial.Device(1), "/dev/ttyS1");
    QCOMPARE(communicationsDialog->SPort->ItemIndex(), 0);
    QCOMPARE(communicationsDialog->BPS->ItemIndex(), 1);
    // Escape closed the Find window only.
    QVERIFY(communicationsDialog->isVisible());
    // The port was given back.
    QSerialPort port(calculator.Path());
    QVERIFY2(port.open(QIODevice::ReadOnly), qPrintable(port.errorString()));
}

void TestRelay::findSaysWhenNothingAnswered() {
    PseudoTerminal silent, quiet;
    QVERIFY(silent.IsOpen() && quiet.IsOpen());
    communicationsDialog->FindCandidates = [&] {
        return QStringList{silent.Path(), quiet.Path(), "/dev/ttyNotThere"};
    };
    communicationsDialog->FindTimeout = 1;
    mainWindow->Communications->click();
    QString prompt, button;
    WhileFinding(this, [&](FindDialog* find) {
        QTRY_VERIFY(!find->Ports->isVisible());
        prompt = find->Prompt->text();
        button = find->Buttons->button(QDialogButtonBox::Cancel)->text();
        find->Buttons->button(QDialogButtonBox::Cancel)->click();
    });
    QCOMPARE(prompt, "No key press arrived within 1 s: " + silent.Path() + " and " + quiet.Path() +
                         " were listened to and none answered.");
    QCOMPARE(button, "Close");
    QCOMPARE(mainWindow->Serial.Device(1), "/dev/ttyS1");
    QCOMPARE(communicationsDialog->BPS->ItemIndex(), 3);
}

void TestRelay::startAtLaunch_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("seen"); // the circle at each step, its tooltip
    QTest::addColumn<QString>("box");
    const QString waiting = "#ffff00 Waiting for the serial port %1 to come back";
    QTest::newRow("plugged in") << "there" << QStringList{"#00ff00 "} << "";
    // Not plugged in yet: the relay waits for it, as for one that was pulled, with no box.
    QTest::newRow("plugged in later") << "later" << QStringList{waiting, "#00ff00 "} << "";
    // Any other reason still has its box.
    QTest::newRow("not a serial port")
        << "/dev/null" << QStringList{} << "Cannot open the serial port /dev/null";
}

void TestRelay::startAtLaunch() {
    QFETCH(QString, device);
    QFETCH(QStringList, seen);
    QFETCH(QString, box);
    ErrorBoxes boxes;
    LinkedLine line;
    const bool later = device == "later";
    if (device == "there" || later)
        device = line.Path();
    if (later)
        QVERIFY(QFile::remove(line.Path()));
    mainWindow->Serial.SetDevice(0, device);
    keysDialog->E48->setChecked(false);
    const QColor yellow(255, 255, 0);
    QStringList saw;
    const auto see = [&] {
        saw << mainWindow->Shape1->brushColor().name() + " " + mainWindow->Shape1->toolTip();
    };
    std::vector<Step> steps;
    if (later)
        steps.push_back({[&] { return mainWindow->Shape1->brushColor() == yellow; },
                         [&] {
                             see();
                             line.Plug();
                         }});
    steps.push_back({[] { return mainWindow->Serial.IsOpen(); },
                     [&] {
                         see();
                         line.Line().Write("\x0b");
                     }});
    steps.push_back({[&] { return Typed("+Shift +A -A -Shift"); },
                     [] {
                     }});
    const bool done = RunSteps(steps, true);
    if (!box.isEmpty()) {
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].startsWith(box), qPrintable(boxes.texts[0]));
        QVERIFY(keyboard_->events.empty());
        QCOMPARE(mainWindow->Shape1->brushColor(), Red);
        return;
    }
    QVERIFY(done);
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join('\n')));
    for (QString& s : seen)
        s = s.arg(device);
    QCOMPARE(saw, seen);
    QCOMPARE(DescribeEvents(keyboard_->events), "+Shift +A -A -Shift");
    QCOMPARE(mainWindow->Shape1->brushColor(), Red);
}

void TestRelay::startRelayingIsKeptInTheFile() {
    QTemporaryDir dir;
    const QString file = dir.filePath("keys.conf");
    QVERIFY(WriteFile(file, "[Communications]\nStartRelaying = on\n"));
    SavedSettings saved(QFile::encodeName(file).toStdString(), false);
    QCOMPARE(saved.Load(), "");
    QVERIFY(communicationsDialog->StartRelaying->isChecked());
    QCOMPARE(communicationsDialog->StartRelaying->text(), "Start &relaying when Tavlik starts");

    PressOK(mainWindow->Communications, communicationsDialog->OK);
    QCOMPARE(ReadSettings(file).startRelaying, std::optional<bool>(true));
    mainWindow->Communications->click();
    communicationsDialog->StartRelaying->click();
    communicationsDialog->OK->click();
    QCOMPARE(ReadSettings(file).startRelaying, std::optional<bool>(false));
    QVERIFY(Contents(file).contains("StartRelaying = off\n"));
}

void TestRelay::startAtLoginShowsTheDisk() {
    // Without a settings file there is nothing to start with: the box says why.
    QVERIFY(!communicationsDialog->StartAtLogin->isEnabled());
    QVERIFY(!communicationsDialog->StartAtLogin->isChecked());
    QVERIFY2(communicationsDialog->StartAtLogin->toolTip().contains("--remember"),
             qPrintable(communicationsDialog->StartAtLogin->toolTip()));

    QTemporaryDir dir;
    const QString file = dir.filePath("autostart/tavlik.desktop");
    const std::string entry = LoginStartEntry("tavlik", {"--remember", "--start"});
    communicationsDialog->SetLoginStart(QFile::encodeName(file).toStdString(), entry);
    mainWindow->Communications->click();
    QCheckBox* box = communicationsDialog->StartAtLogin;
    QVERIFY(box->isEnabled() && !box->isChecked());
    QCOMPARE(box->text(), "Start Tavlik when I &log in");

    box->click();
    QVERIFY(box->isChecked());
    QCOMPARE(Contents(file), QByteArray::fromStdString(entry));
    box->click();
    QVERIFY(!box->isChecked());
    QVERIFY(!QFile::exists(file));

    // Changed meanwhile by another hand: the box shows the file as it is when the dialog opens.
    box->click();
    communicationsDialog->OK->click();
    QVERIFY(QFile::remove(file));
    mainWindow->Communications->click();
    QVERIFY(!box->isChecked());
    communicationsDialog->OK->click();
    QVERIFY(WriteFile(file, QByteArray::fromStdString(entry)));
    mainWindow->Communications->click();
    QVERIFY(box->isChecked());
    QVERIFY(WriteFile(file, QByteArray::fromStdString(entry) + "Hidden=true\n"));
    communicationsDialog->OK->click();
    mainWindow->Communications->click();
    QVERIFY(!box->isChecked());
}

void TestRelay::startAtLoginThatCannotBeWritten() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("autostart"));
    const QString file = dir.filePath("autostart/tavlik.desktop");
    communicationsDialog->SetLoginStart(QFile::encodeName(file).toStdString(),
                                        LoginStartEntry("tavlik", {"--remember", "--start"}));
    mainWindow->Communications->click();
    ErrorBoxes boxes;
    {
        const ReadOnlyFolder locked(dir.filePath("autostart").toStdString());
        QVERIFY(locked.IsReadOnly());
        communicationsDialog->StartAtLogin->click();
    }
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts[0].startsWith("Cannot write " + file + ": "), qPrintable(boxes.texts[0]));
    QVERIFY(!communicationsDialog->StartAtLogin->isChecked());
    QVERIFY(!QFile::exists(file));
}

QTEST_MAIN(TestRelay)
#include "tst_relay.moc"

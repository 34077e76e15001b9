#include "Unit1.h"

#include "ErrorBox.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QScopeGuard>

#include <cstdint>
#include <cstdlib>
#include <exception>

TForm1* Form1 = nullptr;

namespace {

const QColor RunningColor(0, 255, 0); // lime
const QColor StoppedColor(255, 0, 0);

} // namespace

KeyString ToShortString(const QString& text) {
    return ToShortString(text.left(KeyString::MaxLength).toLatin1().toStdString());
}

TForm1::TForm1(QWidget* parent) : QWidget(parent), SendKey1(std::make_unique<TSendKey>()) {
    setupUi(this);
    // System menu (with its close box) and minimise; fixed size, so no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(size());
    move(196, 140);
    // SendKeys hands the waiting window messages to Qt after each key string it types.
    SetMessagePump([] { QCoreApplication::processEvents(); });
    SendKey1->SetUseDll(false);
    SendKey1->SetTokensOnly(false);

    connect(Start, &QPushButton::clicked, this, &TForm1::StartClick);
    connect(Stop, &QPushButton::clicked, this, &TForm1::StopClick);
    connect(Communications, &QPushButton::clicked, this, &TForm1::CommunicationsClick);
    connect(Keys, &QPushButton::clicked, this, &TForm1::KeysClick);
    connect(About, &QPushButton::clicked, this, &TForm1::AboutClick);
    connect(Quit, &QPushButton::clicked, this, &TForm1::QuitClick);
    Form1 = this;
}

TForm1::~TForm1() {
    SetMessagePump(nullptr);
    ReleaseKeyboard();
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::OwnKeyboard(std::unique_ptr<Keyboard> keyboard) {
    keyboard_ = std::move(keyboard);
    SetKeyboard(keyboard_.get());
}

void TForm1::ReleaseKeyboard() {
    if (keyboard_ == nullptr)
        return;
    SetKeyboard(nullptr);
    keyboard_.reset(); // lets go of any key it still holds down
}

void TForm1::StartClick() {
    Shape1->setBrushColor(RunningColor);
    Stopped = false;
    PortIndex = Form2->SPort->ItemIndex();
    LineParams = LineParamsForRate(Form2->BPS->ItemIndex(), LineParams);
    if (!Serial.InitPort(PortIndex, LineParams)) {
        // Also ends a running loop: its port has just been given up.
        Stopped = true;
        waiter_.Cancel();
        Shape1->setBrushColor(StoppedColor);
        ShowError(Serial.ErrorMessage());
        return;
    }
    if (relayRunning_)
        return; // the running loop goes on with the settings just read
    RunRelay();
}

void TForm1::RunRelay() {
    relayRunning_ = true;
    const auto running = qScopeGuard([this] { relayRunning_ = false; });

    QString error;
    bool typing = false;
    try {
        waiter_.Reset();
        CurrentKeyboard().BeginTyping(waiter_);
        typing = true;
        while (!Stopped) {
            if (Serial.Failed()) {
                error = Serial.ErrorMessage();
                break;
            }
            RelayByte(Serial.ReadPort(PortIndex), *this, *SendKey1);
            // Sleep until something happens (a byte, a click) rather than spin.
            QCoreApplication::processEvents(Serial.HasData() ? QEventLoop::AllEvents
                                                             : QEventLoop::WaitForMoreEvents);
        }
    } catch (const TypingCancelled&) {
        // Stopped while the way of typing waited for the desktop: nothing to tell.
    } catch (const ESendKeyError& e) {
        error = QString::fromLatin1(e.what());
    } catch (const std::exception& e) {
        // Nothing may escape into Qt's event handling; the keyboard can fail too.
        error = QString::fromLocal8Bit(e.what());
    }
    if (typing)
        CurrentKeyboard().EndTyping();
    if (!error.isEmpty())
        RelayEndedByError();
    // Stopped or not, the port is given up: other programs may use it, and nothing the
    // calculator sends meanwhile piles up to be typed later.
    Serial.Close();

    Stopped = true;
    Shape1->setBrushColor(StoppedColor);
    if (!error.isEmpty())
        ShowError(error);
    // Once this handler has returned: quitting closes the windows, which must not find the
    // relay still marked as running.
    if (closeRequested_)
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

std::string TForm1::SlotText(const KeySlot& slot) {
    return Form3->Slot(slot.code)->text().toLatin1().toStdString();
}

bool TForm1::Emu48() {
    return Form3->E48->isChecked();
}

void TForm1::StopClick() {
    Stopped = true;
    waiter_.Cancel();
}

void TForm1::ShowDialog(QWidget* dialog) {
    if (!Stopped)
        return;
    setEnabled(false);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void TForm1::CommunicationsClick() {
    ShowDialog(Form2);
}

void TForm1::KeysClick() {
    ShowDialog(Form3);
}

void TForm1::AboutClick() {
    ShowDialog(Form4);
}

void TForm1::QuitClick() {
    // std::exit destroys nothing on main's stack: give the port and the keyboard back first.
    waiter_.Cancel();
    Serial.Close();
    ReleaseKeyboard();
    std::exit(0);
}

void TForm1::EndRequested() {
    Stopped = true; // a running loop ends after its pass, and closes the port
    waiter_.Cancel();
    Serial.Close();
    QCoreApplication::exit(0);
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (relayRunning_) {
        // The loop ends after its current pass, and the program with it.
        closeRequested_ = true;
        Stopped = true;
        waiter_.Cancel();
        event->ignore();
        return;
    }
    // With the dialogs hidden too, this was the last window and the program ends.
    for (QWidget* dialog :
         {static_cast<QWidget*>(Form2), static_cast<QWidget*>(Form3), static_cast<QWidget*>(Form4)})
        if (dialog != nullptr)
            dialog->hide();
    event->accept();
}

#include "Unit1.h"

#include "ErrorBox.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"

#include <QCloseEvent>
#include <QCoreApplication>

#include <exception>

TForm1* Form1 = nullptr;

namespace {

const QColor RunningColor(0, 255, 0); // lime
const QColor StoppedColor(255, 0, 0);
const QColor WaitingColor(255, 255, 0); // yellow

} // namespace

KeyString ToShortString(const QString& text) {
    return ToShortString(text.left(KeyString::MaxLength).toLatin1().toStdString());
}

TForm1::TForm1(QWidget* parent)
    : QWidget(parent), SendKey1(std::make_unique<TSendKey>()),
      relay_(*this, Serial, waiter_, *SendKey1) {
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
    relay_.Start();
}

std::string TForm1::SlotText(const KeySlot& slot) {
    return Form3->Slot(slot.code)->text().toLatin1().toStdString();
}

bool TForm1::Emu48() {
    return Form3->E48->isChecked();
}

int TForm1::PortChoice() {
    return Form2->SPort->ItemIndex();
}

int TForm1::RateChoice() {
    return Form2->BPS->ItemIndex();
}

void TForm1::ShowState(RelayState state) {
    switch (state) {
    case RelayState::Running:
        Shape1->setBrushColor(RunningColor);
        Shape1->setToolTip({});
        break;
    case RelayState::Waiting:
        Shape1->setBrushColor(WaitingColor);
        Shape1->setToolTip(
            tr("Waiting for the serial port %1 to come back").arg(Serial.Device(PortIndex)));
        break;
    case RelayState::Stopped:
        Shape1->setBrushColor(StoppedColor);
        Shape1->setToolTip({});
        break;
    }
}

void TForm1::ShowPortError() {
    ::ShowError(Serial.ErrorMessage());
}

void TForm1::ShowError(const std::exception& error) {
    // Key strings, and so the interpreter's messages about them, are Latin-1.
    ::ShowError(dynamic_cast<const ESendKeyError*>(&error) != nullptr
                    ? QString::fromLatin1(error.what())
                    : QString::fromLocal8Bit(error.what()));
}

void TForm1::EndProgram() {
    QCoreApplication::exit(0);
}

void TForm1::StopClick() {
    relay_.Stop();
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
    relay_.EndProgram();
}

void TForm1::EndRequested() {
    relay_.EndProgram();
    // Also ends an error box's event loop; a running relay still closes in order once its
    // pass is done.
    QCoreApplication::exit(0);
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (relay_.Running()) {
        // The loop ends after its current pass, and the program with it.
        relay_.EndProgram();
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

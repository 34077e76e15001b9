#include "MainWindow.h"

#include "AboutBox.h"
#include "CommunicationsDialog.h"
#include "ErrorBox.h"
#include "KeysDialog.h"

#include <QCloseEvent>
#include <QCoreApplication>

#include <exception>

MainWindow* mainWindow = nullptr;

namespace {

const QColor RunningColor(0, 255, 0); // lime
const QColor StoppedColor(255, 0, 0);
const QColor WaitingColor(255, 255, 0); // yellow

} // namespace

KeyString ToShortString(const QString& text) {
    return ToShortString(text.left(KeyString::MaxLength).toLatin1().toStdString());
}

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent), Sender(std::make_unique<KeyStringSender>()),
      relay_(*this, Serial, waiter_, *Sender) {
    setupUi(this);
    // System menu (with its close box) and minimise; fixed size, so no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(size());
    move(196, 140);
    // SendKeys hands the waiting window messages to Qt after each key string it types; a pass
    // that must end at once ends there.
    SetMessagePump([] {
        QCoreApplication::processEvents();
        if (mainWindow != nullptr && mainWindow->EndSignal() != 0)
            throw TypingCancelled();
    });
    Sender->SetUseDll(false);
    Sender->SetTokensOnly(false);

    connect(Start, &QPushButton::clicked, this, &MainWindow::StartClick);
    connect(Stop, &QPushButton::clicked, this, &MainWindow::StopClick);
    connect(Communications, &QPushButton::clicked, this, &MainWindow::CommunicationsClick);
    connect(Keys, &QPushButton::clicked, this, &MainWindow::KeysClick);
    connect(About, &QPushButton::clicked, this, &MainWindow::AboutClick);
    connect(Quit, &QPushButton::clicked, this, &MainWindow::QuitClick);
    mainWindow = this;
}

MainWindow::~MainWindow() {
    SetMessagePump(nullptr);
    ReleaseKeyboard();
    if (mainWindow == this)
        mainWindow = nullptr;
}

void MainWindow::OwnKeyboard(std::unique_ptr<Keyboard> keyboard) {
    keyboard_ = std::move(keyboard);
    SetKeyboard(keyboard_.get());
}

void MainWindow::ReleaseKeyboard() {
    if (keyboard_ == nullptr)
        return;
    SetKeyboard(nullptr);
    keyboard_.reset(); // lets go of any key it still holds down
}

void MainWindow::StartClick() {
    relay_.Start();
}

void MainWindow::StartAtLaunch() {
    if (endRequested_)
        return; // the program was asked to end before it came to start
    relay_.StartAtLaunch();
}

std::string MainWindow::SlotText(const KeySlot& slot) {
    return keysDialog->Slot(slot.code)->text().toLatin1().toStdString();
}

bool MainWindow::Emu48() {
    return keysDialog->E48->isChecked();
}

int MainWindow::PortChoice() {
    return communicationsDialog->SPort->ItemIndex();
}

int MainWindow::RateChoice() {
    return communicationsDialog->BPS->ItemIndex();
}

void MainWindow::ShowState(RelayState state) {
    switch (state) {
    case RelayState::Running:
        Shape1->setBrushColor(RunningColor);
        Shape1->setToolTip({});
        break;
    case RelayState::Waiting:
        Shape1->setBrushColor(WaitingColor);
        if (Serial.SlowCheckReason().isEmpty())
            Shape1->setToolTip(
                tr("Waiting for the serial port %1 to come back").arg(Serial.Device(PortIndex)));
        else
            Shape1->setToolTip(tr("Waiting for the serial port %1 to come back, looking for it "
                                  "once a second: %2")
                                   .arg(Serial.Device(PortIndex), Serial.SlowCheckReason()));
        break;
    case RelayState::Stopped:
        Shape1->setBrushColor(StoppedColor);
        Shape1->setToolTip({});
        break;
    }
}

void MainWindow::ShowPortError() {
    ::ShowError(Serial.ErrorMessage());
}

void MainWindow::ShowError(const std::exception& error) {
    // Key strings, and so the interpreter's messages about them, are Latin-1.
    ::ShowError(dynamic_cast<const KeyStringError*>(&error) != nullptr
                    ? QString::fromLatin1(error.what())
                    : QString::fromLocal8Bit(error.what()));
}

void MainWindow::EndProgram() {
    QCoreApplication::exit(0);
}

void MainWindow::StopClick() {
    relay_.Stop();
}

void MainWindow::ShowDialog(QWidget* dialog) {
    if (!Stopped)
        return;
    setEnabled(false);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void MainWindow::CommunicationsClick() {
    ShowDialog(communicationsDialog);
}

void MainWindow::KeysClick() {
    ShowDialog(keysDialog);
}

void MainWindow::AboutClick() {
    ShowDialog(aboutBox);
}

void MainWindow::QuitClick() {
    relay_.EndProgram();
}

void MainWindow::EndRequested() {
    endRequested_ = true;
    relay_.EndProgram();
    // Also ends an error box's event loop; a running relay still closes in order once its
    // pass is done.
    QCoreApplication::exit(0);
}

void MainWindow::EndNowRequested(int signo) {
    endSignal_ = signo;
    EndRequested();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (relay_.Running()) {
        // The loop ends after its current pass, and the program with it.
        relay_.EndProgram();
        event->ignore();
        return;
    }
    // With the dialogs hidden too, this was the last window and the program ends.
    for (QWidget* dialog : {static_cast<QWidget*>(communicationsDialog),
                            static_cast<QWidget*>(keysDialog), static_cast<QWidget*>(aboutBox)})
        if (dialog != nullptr)
            dialog->hide();
    event->accept();
}

// The main window: Start and Stop run the relay, three buttons open the dialogs, Quit ends the
// program, and a circle shows whether the relay runs.
#pragma once

#include "Keyboard.h"
#include "QtWaiter.h"
#include "Relay.h"
#include "SendKey.h"
#include "SerialLink.h"
#include "ui_Unit1.h"

#include <QLineEdit>
#include <QWidget>

#include <memory>

// Turns an edit field's text into a key string: Latin-1, cut to 255 characters.
KeyString ToShortString(const QString& text);

class TForm1 : public QWidget, public Ui::TForm1, private RelayControls {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    const std::unique_ptr<TSendKey> SendKey1;
    SerialLink Serial;

    // The keyboard the relay types on. The window owns it so that Quit, which ends the process
    // without destroying anything on main's stack, can release it first.
    void OwnKeyboard(std::unique_ptr<Keyboard> keyboard);

    // Whether StartClick's loop is running (it can be re-entered through event processing).
    bool RelayRunning() const { return relayRunning_; }

public slots:
    void StartClick();
    void StopClick();
    void CommunicationsClick();
    void KeysClick();
    void AboutClick();
    void QuitClick();
    // The system asks the program to end (SIGTERM and the like): the relay stops, the port is
    // closed, and every event loop ends, a message box's too.
    void EndRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void RunRelay();
    std::string SlotText(const KeySlot& slot) override;
    bool Emu48() override;
    void ShowDialog(QWidget* dialog);
    void ReleaseKeyboard();

    std::unique_ptr<Keyboard> keyboard_;
    QtWaiter waiter_; // serves the windows while the way of typing waits for the desktop
    bool relayRunning_ = false;
    bool closeRequested_ = false;
};

extern TForm1* Form1;

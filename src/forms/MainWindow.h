// The main window: Start and Stop run the relay, three buttons open the dialogs, Quit ends the
// program, and a circle shows whether the relay runs.
#pragma once

#include "KeyStringSender.h"
#include "Keyboard.h"
#include "QtWaiter.h"
#include "Relay.h"
#include "RelayLoop.h"
#include "SerialLink.h"
#include "ui_MainWindow.h"

#include <QLineEdit>
#include <QWidget>

#include <memory>

// Turns an edit field's text into a key string: Latin-1, cut to 255 characters.
KeyString ToShortString(const QString& text);

class MainWindow : public QWidget, public Ui::MainWindow, private RelayFrontEnd {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    const std::unique_ptr<KeyStringSender> Sender;
    SerialLink Serial;

    // The keyboard the relay types on, kept as long as the window.
    void OwnKeyboard(std::unique_ptr<Keyboard> keyboard);

    // Whether StartClick's loop is running (it can be re-entered through event processing).
    bool RelayRunning() const { return relay_.Running(); }

public slots:
    void StartClick();
    // Start pressed by the program once its window is up (--start, or the Communications
    // option): a port whose device is not there yet is waited for, with no error box.
    void StartAtLaunch();
    void StopClick();
    void CommunicationsClick();
    void KeysClick();
    void AboutClick();
    // Ends the program with status 0; while the relay runs, once it has closed.
    void QuitClick();
    // The system asks the program to end (SIGTERM and the like): every event loop ends, a message
    // box's too, and the relay closes as for Quit.
    void EndRequested();
    // A second such signal: the relay's pass under way is cut short after its key string, and
    // the program ends at once, every key let go; EndSignal() then names the signal the
    // program should end by.
    void EndNowRequested(int signo);

public:
    int EndSignal() const { return endSignal_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // What the relay asks of the windows.
    std::string SlotText(const KeySlot& slot) override;
    bool Emu48() override;
    int PortChoice() override;
    int RateChoice() override;
    void ShowState(RelayState state) override;
    void ShowPortError() override;
    void ShowError(const std::exception& error) override;
    void EndProgram() override;

    void ShowDialog(QWidget* dialog);
    void ReleaseKeyboard();

    std::unique_ptr<Keyboard> keyboard_;
    QtWaiter waiter_; // serves the windows while the relay or the way of typing waits
    RelayLoop relay_;
    int endSignal_ = 0;
    bool endRequested_ = false;
};

extern MainWindow* mainWindow;

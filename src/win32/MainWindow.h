// The main window: Start and Stop run the relay, three buttons open the dialogs, Quit ends the
// program, and a circle shows whether the relay runs.
#pragma once

#include "ComPort.h"
#include "KeyStringSender.h"
#include "Relay.h"
#include "RelayLoop.h"
#include "Window.h"

#include <memory>

// Waits while the windows' messages are served: the relay's wait for its port, and the way of
// typing's waits (none of which waits on a descriptor on Windows).
class MessageWaiter final : public RelayWaiter {
public:
    explicit MessageWaiter(ComPort& port) : port_(port) {}
    bool WaitFor(int fd, short events, Clock::time_point deadline) override;
    void Tell(const std::string& notice) override;
    void ServeMessages(bool wait) override;
    void Cancel() override { cancelled_ = true; }
    void Reset() override { cancelled_ = false; }

private:
    ComPort& port_;
    bool cancelled_ = false;
};

class MainWindow : public Window, private RelayFrontEnd {
public:
    MainWindow();
    ~MainWindow() override;

    HWND Shape1 = nullptr;
    HWND Start = nullptr;
    HWND Stop = nullptr;
    HWND Communications = nullptr;
    HWND Keys = nullptr;
    HWND About = nullptr;
    HWND Quit = nullptr;

    const std::unique_ptr<KeyStringSender> Sender;
    ComPort Serial;

    void StartClick();
    // Start pressed by the program as it starts (--start, or "Start relaying when Tavlik
    // starts"), from the message loop: a device not there yet is waited for, yellow.
    void StartAtLaunch() const;
    void StopClick();
    void CommunicationsClick();
    void KeysClick();
    void AboutClick();
    // Ends the program with status 0; while the relay runs, once it has closed.
    void QuitClick();

private:
    void Command(int id, int code) override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void ShowDialog(Window& dialog);

    // What the relay asks of the windows.
    std::string SlotText(const KeySlot& slot) override;
    bool Emu48() override;
    int PortChoice() override;
    int RateChoice() override;
    void ShowState(RelayState state) override;
    void ShowPortError() override;
    void ShowError(const std::exception& error) override;
    void EndProgram() override;

    std::unique_ptr<std::remove_pointer_t<HICON>, decltype(&DestroyIcon)> icon_{nullptr,
                                                                                &DestroyIcon};
    // Tells the window of COM ports that arrive, for a port that went away.
    std::unique_ptr<void, decltype(&UnregisterDeviceNotification)> deviceNotices_{
        nullptr, &UnregisterDeviceNotification};
    HWND tooltip_ = nullptr; // the status circle's
    MessageWaiter waiter_{Serial};
    RelayLoop relay_;
};

extern MainWindow* mainWindow;

// The status circle: a control that paints a filled circle in its colour, without an outline.
// Its colour is also kept as the window's user data, where the tests read it.
void RegisterShapeClass();
void SetShapeColor(HWND shape, COLORREF color);

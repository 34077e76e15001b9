// The main window: Start and Stop run the relay, three buttons open the dialogs, Quit ends the
// program, and a circle shows whether the relay runs.
#pragma once

#include "ComPort.h"
#include "Relay.h"
#include "SendKey.h"
#include "Window.h"

#include <memory>

class TForm1 : public TForm, private RelayControls {
public:
    TForm1();
    ~TForm1() override;

    HWND Shape1 = nullptr;
    HWND Start = nullptr;
    HWND Stop = nullptr;
    HWND Communications = nullptr;
    HWND Keys = nullptr;
    HWND About = nullptr;
    HWND Quit = nullptr;

    const std::unique_ptr<TSendKey> SendKey1;
    ComPort Serial;

    void StartClick();
    void StopClick();
    void CommunicationsClick();
    void KeysClick();
    void AboutClick();
    void QuitClick();

private:
    void Command(int id, int code) override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void RunRelay();
    void ShowDialog(TForm& dialog);
    std::string SlotText(const KeySlot& slot) override;
    bool Emu48() override;

    std::unique_ptr<std::remove_pointer_t<HICON>, decltype(&DestroyIcon)> icon_{nullptr,
                                                                                &DestroyIcon};
    bool relayRunning_ = false;
    bool closeRequested_ = false;
};

extern TForm1* Form1;

// The status circle: a control that paints a filled circle in its colour, without an outline.
// Its colour is also kept as the window's user data, where the tests read it.
void RegisterShapeClass();
void SetShapeColor(HWND shape, COLORREF color);

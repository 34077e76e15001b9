// The Communications dialog: the serial port and the bit rate that the next Start uses. Each
// port button says in a tooltip which port is behind it, and its context menu offers the serial
// ports present for it.
#pragma once

#include "ModalDialog.h"
#include "SerialPorts.h"

#include <array>
#include <string>

class CommunicationsDialog : public ModalDialog {
public:
    CommunicationsDialog();

    // The radio groups; each item is a radio button, one of them checked.
    HWND SPort = nullptr;
    std::array<HWND, 4> SPortItems{};
    HWND BPS = nullptr;
    std::array<HWND, 4> BPSItems{};
    HWND Find = nullptr;          // "Find…": the port and rate from a key press
    HWND StartRelaying = nullptr; // "Start relaying when Tavlik starts"
    HWND StartAtLogin = nullptr;  // "Start Tavlik when I log in"
    HWND OK = nullptr;

    // The selected item: the port index (0 is COM1) and the rate choice (0 = 1200 ... 3 = 9600).
    int SPortIndex() const { return IndexOf(SPortItems); }
    int BPSIndex() const { return IndexOf(BPSItems); }
    void SetSPortIndex(int index) { Select(SPortItems, index); }
    void SetBPSIndex(int index) { Select(BPSItems, index); }
    bool StartRelayingChecked() const {
        return SendMessageW(StartRelaying, BM_GETCHECK, 0, 0) == BST_CHECKED;
    }
    void SetStartRelaying(bool on) {
        SendMessageW(StartRelaying, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    }

    // The command line that "Start Tavlik when I log in" has Windows run; without it (no
    // settings file in use) the box is disabled and says why.
    void SetLoginStart(std::wstring command);

private:
    void Command(int id, int code) override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Listens for a key press in a window of its own; the port it came from goes into the
    // selected port button, its rate into the rate buttons.
    void FindClick();
    void ShowPortMenu(int port, POINT where);
    void UpdateToolTips();
    void ShowLoginStart();
    void SetToolTip(UINT_PTR tool, std::wstring text);
    static int IndexOf(const std::array<HWND, 4>& items);
    static void Select(const std::array<HWND, 4>& items, int index);

    HWND toolTips_ = nullptr; // destroyed with the dialog, which owns it
    std::wstring loginStartCommand_;
};

extern CommunicationsDialog* communicationsDialog;

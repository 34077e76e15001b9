// The Communications dialog: the serial port and the bit rate that the next Start uses.
#pragma once

#include "Dialog.h"

#include <array>

class TForm2 : public TDialog {
public:
    TForm2();

    // The radio groups; each item is a radio button, one of them checked.
    HWND SPort = nullptr;
    std::array<HWND, 4> SPortItems{};
    HWND BPS = nullptr;
    std::array<HWND, 4> BPSItems{};
    HWND OK = nullptr;

    // The selected item: the port index (0 is COM1) and the rate choice (0 = 1200 ... 3 = 9600).
    int SPortIndex() const { return IndexOf(SPortItems); }
    int BPSIndex() const { return IndexOf(BPSItems); }

private:
    void Command(int id, int code) override;
    static int IndexOf(const std::array<HWND, 4>& items);
};

extern TForm2* Form2;

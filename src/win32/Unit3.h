// The Define Keys dialog: one edit field per calculator key, laid out like the calculator's
// keyboard, and the Emu48 option. The relay reads them while it runs.
#pragma once

#include "Dialog.h"

#include <map>
#include <string>

class TForm3 : public TDialog {
public:
    TForm3();

    HWND Label1 = nullptr;
    HWND E48 = nullptr;
    HWND OK = nullptr;

    // The edit field of the key with this code (B11 is 11).
    HWND Slot(int code) const { return slots_.at(code); }
    std::wstring SlotText(int code) const;
    bool Emu48Checked() const;

private:
    void Command(int id, int code) override;

    Font labelFont_;
    std::map<int, HWND> slots_;
};

extern TForm3* Form3;

// The Define Keys dialog: one edit field per calculator key, laid out like the calculator's
// keyboard, and the Emu48 option. The relay reads them while it runs. A key string is 8-bit
// text of at most 255 characters: a field takes only Latin-1 characters, up to that length,
// and says why it refuses any other change.
#pragma once

#include "ModalDialog.h"

#include <map>
#include <string>

class KeysDialog : public ModalDialog {
public:
    KeysDialog();

    HWND Label1 = nullptr;
    HWND E48 = nullptr;
    HWND OK = nullptr;

    // The edit field of the key with this code (B11 is 11).
    HWND Slot(int code) const { return slots_.at(code); }
    std::wstring SlotText(int code) const;
    void SetSlotText(int code, const std::wstring& text);
    bool Emu48Checked() const;
    void SetEmu48(bool on);

private:
    void Command(int id, int code) override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void SlotChanged(int code);
    void ShowRefusal(HWND edit, std::wstring text);
    void HideRefusal();

    Font labelFont_;
    std::map<int, HWND> slots_;
    std::map<int, std::wstring> accepted_; // each field's text since its last accepted change
    HWND refusal_ = nullptr;               // the balloon that says why; owned by the dialog
};

// Why a character cannot go into a key string.
std::wstring RefusalText(char32_t character);
// Why a change that would make a field's text this long is refused.
std::wstring TooLongText(std::size_t length);

extern KeysDialog* keysDialog;

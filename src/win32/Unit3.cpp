#include "Unit3.h"

#include "Controls.h"
#include "KeyString.h"
#include "KeyTable.h"

TForm3* Form3 = nullptr;

namespace {

// Where a key's field stands: rows 1 to 5 have fields 65 wide whose left edges step by 64 (so
// that neighbours share a border), with the double-width ENTER key first in row 5; rows 6 to 9
// have five fields 77 wide, the fourth one pixel further on.
RECT SlotBounds(int code) {
    const int row = code / 10;
    const int column = code % 10;
    const int top = 48 + (row - 1) * 24;
    if (row == 5) // after ENTER, the fields stand where the rows above have their third to sixth
        return code == 51 ? RECT{0, top, 129, 21} : RECT{column * 64, top, 65, 21};
    if (row < 5)
        return {(column - 1) * 64, top, 65, 21};
    static constexpr int lefts[5] = {0, 77, 154, 232, 309};
    return {lefts[column - 1], top, 77, 21};
}

} // namespace

TForm3::TForm3() {
    CreateDialogWindow(L"Define Keys", {12, 109}, {387, 336});
    labelFont_ = MakeFont(L"MS Sans Serif", -32, ANSI_CHARSET);
    Label1 = AddControl(hwnd_, ControlId::DefineKeysLabel, L"STATIC", L"Define Keys", SS_LEFT,
                        {109, 0, 169, 37}, labelFont_.get());
    // Created in tab order: the fields row by row, then OK, then the check box.
    for (const KeySlot& slot : KeySlots) {
        const std::wstring text(slot.defaultText.begin(), slot.defaultText.end());
        const HWND edit = AddControl(hwnd_, ControlId::Slot + slot.code, L"EDIT", text.c_str(),
                                     WS_TABSTOP | ES_AUTOHSCROLL, SlotBounds(slot.code), FormFont(),
                                     WS_EX_CLIENTEDGE);
        // A key string holds 255 characters: the limit shows while typing and pasting.
        SendMessageW(edit, EM_SETLIMITTEXT, KeyString::MaxLength, 0);
        slots_[slot.code] = edit;
    }
    OK = AddControl(hwnd_, ControlId::DefineKeysOK, L"BUTTON", L"OK", WS_TABSTOP | BS_PUSHBUTTON,
                    {0, 296, 385, 33}, FormFont());
    E48 = AddControl(hwnd_, ControlId::E48, L"BUTTON",
                     L"Emu48 mode (send keys twice, ALPHA four times)",
                     WS_TABSTOP | BS_AUTOCHECKBOX, {72, 272, 257, 17}, FormFont());
    SendMessageW(E48, BM_SETCHECK, BST_CHECKED, 0);
    Form3 = this;
}

std::wstring TForm3::SlotText(int code) const {
    const HWND edit = Slot(code);
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
    text.resize(GetWindowTextW(edit, text.data(), static_cast<int>(text.size())));
    return text;
}

bool TForm3::Emu48Checked() const {
    return SendMessageW(E48, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TForm3::Command(int id, int code) {
    if (id == ControlId::DefineKeysOK && code == BN_CLICKED)
        OKClick();
}

#include "KeysDialog.h"

#include "Controls.h"
#include "KeyString.h"
#include "KeyTable.h"

#include <commctrl.h>

#include <cstdio>
#include <string>

KeysDialog* keysDialog = nullptr;

namespace {

constexpr UINT_PTR RefusalTimer = 1;
constexpr UINT RefusalShownMs = 6000;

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

KeysDialog::KeysDialog() {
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
        // A key string holds 255 characters, but the field takes any length (0: the most the
        // control allows): a change that would pass 255 is refused as a whole by SlotChanged,
        // with a note, where the control's own limit would cut a paste unseen.
        SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);
        slots_[slot.code] = edit;
        accepted_[slot.code] = text;
    }
    OK = AddControl(hwnd_, ControlId::DefineKeysOK, L"BUTTON", L"OK", WS_TABSTOP | BS_PUSHBUTTON,
                    {0, 296, 385, 33}, FormFont());
    E48 = AddControl(hwnd_, ControlId::E48, L"BUTTON",
                     L"Emu48 mode (send keys twice, ALPHA four times)",
                     WS_TABSTOP | BS_AUTOCHECKBOX, {72, 272, 257, 17}, FormFont());
    SendMessageW(E48, BM_SETCHECK, BST_CHECKED, 0);

    // A balloon below a field that refused a character, placed and shown by ShowRefusal.
    refusal_ = CreateToolTip(hwnd_, TTS_NOPREFIX | TTS_BALLOON | TTS_ALWAYSTIP);
    if (refusal_ != nullptr) {
        AddTool(refusal_, hwnd_, TTF_TRACK | TTF_ABSOLUTE);
        SendMessageW(refusal_, TTM_SETMAXTIPWIDTH, 0, Scaled(300));
    }
    keysDialog = this;
}

std::wstring RefusalText(char32_t character) {
    std::wstring shown;
    if (character > 0xFFFF) {
        shown += static_cast<wchar_t>(0xD800 + ((character - 0x10000) >> 10));
        shown += static_cast<wchar_t>(0xDC00 + ((character - 0x10000) & 0x3FF));
    } else {
        shown += static_cast<wchar_t>(character);
    }
    wchar_t code[16];
    std::swprintf(code, 16, L"U+%04X", static_cast<unsigned>(character));
    return shown + L" (" + code +
           L") is not a Latin-1 character: a key string holds only Latin-1 characters, such as "
           L"\u00e9 or \u00df";
}

std::wstring TooLongText(std::size_t length) {
    return L"A key string holds at most 255 characters; this would make " +
           std::to_wstring(length) + L", so the field was left as it was";
}

std::wstring KeysDialog::SlotText(int code) const {
    return WindowText(Slot(code));
}

void KeysDialog::SetSlotText(int code, const std::wstring& text) {
    SetWindowTextW(Slot(code), text.c_str());
}

bool KeysDialog::Emu48Checked() const {
    return SendMessageW(E48, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void KeysDialog::SetEmu48(bool on) {
    SendMessageW(E48, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

void KeysDialog::Command(int id, int code) {
    if (id == ControlId::DefineKeysOK && code == BN_CLICKED)
        OKClick();
    else if (code == EN_CHANGE && slots_.count(id - ControlId::Slot) != 0)
        SlotChanged(id - ControlId::Slot);
}

// Every way text enters a field (typing, pasting, an input method, another program) ends in
// this notice: a change that brought a character beyond Latin-1, or that made the text longer
// than a key string, is taken back at once, with the caret where it began.
void KeysDialog::SlotChanged(int code) {
    const std::wstring text = SlotText(code);
    std::wstring refusal;
    for (std::size_t i = 0; i < text.size() && refusal.empty(); ++i) {
        char32_t c = text[i];
        if (c <= 0xFF)
            continue;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        refusal = RefusalText(c);
    }
    if (refusal.empty() && text.size() > KeyString::MaxLength)
        refusal = TooLongText(text.size()); // all Latin-1: one unit a character
    if (refusal.empty()) {
        accepted_[code] = text;
        HideRefusal();
        return;
    }
    const std::wstring& before = accepted_[code];
    std::size_t same = 0; // the change began here
    while (same < before.size() && same < text.size() && before[same] == text[same])
        ++same;
    const HWND edit = Slot(code);
    SetWindowTextW(edit, before.c_str()); // accepted again, by this same function
    SendMessageW(edit, EM_SETSEL, same, same);
    ShowRefusal(edit, refusal);
}

void KeysDialog::ShowRefusal(HWND edit, std::wstring text) {
    MessageBeep(MB_OK);
    if (refusal_ == nullptr)
        return;
    TTTOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = hwnd_;
    tool.lpszText = text.data();
    SendMessageW(refusal_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    RECT field;
    GetWindowRect(edit, &field);
    SendMessageW(refusal_, TTM_TRACKPOSITION, 0,
                 MAKELPARAM((field.left + field.right) / 2, field.bottom));
    SendMessageW(refusal_, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
    SetTimer(hwnd_, RefusalTimer, RefusalShownMs, nullptr);
}

void KeysDialog::HideRefusal() {
    if (refusal_ == nullptr)
        return;
    KillTimer(hwnd_, RefusalTimer);
    TTTOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = hwnd_;
    SendMessageW(refusal_, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
}

LRESULT KeysDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if ((message == WM_TIMER && wParam == RefusalTimer) || (message == WM_SHOWWINDOW && !wParam)) {
        HideRefusal();
        if (message == WM_TIMER)
            return 0;
    }
    return ModalDialog::HandleMessage(message, wParam, lParam);
}

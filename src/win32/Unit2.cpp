/*
 * Builds the Communications dialog from two groups of four radio buttons and an OK button. The
 * constructor creates the controls and then publishes the dialog in Form2. The selection is kept
 * only in the buttons' own check state, which IndexOf reads on demand. Clicks arrive in Command,
 * which passes OK on to OKClick and, for a radio button, moves its group's tab stop.
 */
#include "Unit2.h"

#include "Controls.h"

TForm2* Form2 = nullptr;

namespace {

// A radio group: a group box with its caption, its items stacked evenly inside it, the given
// one checked. Only the checked item is a tab stop, so Tab enters the group at the selection
// and the arrow keys move within it.
HWND AddRadioGroup(HWND parent, int id, int firstItemId, const wchar_t* caption,
                   const wchar_t* const (&items)[4], int selected, RECT bounds, HFONT font,
                   std::array<HWND, 4>& handles) {
    const HWND box =
        AddControl(parent, id, L"BUTTON", caption, BS_GROUPBOX | WS_GROUP, bounds, font);
    // The bounds hold left, top, width and height, so bottom is the height: (97 - 20) / 4 gives
    // 19, and the items start 16, 35, 54 and 73 below the top.
    const int itemHeight = (bounds.bottom - 20) / 4;
    for (int i = 0; i < 4; ++i) {
        DWORD style = BS_AUTORADIOBUTTON;
        // WS_GROUP on the first item starts the arrow keys' range; the next control with WS_GROUP,
        // the other group's box or OK, ends it.
        if (i == 0)
            style |= WS_GROUP;
        if (i == selected)
            style |= WS_TABSTOP;
        handles[i] = AddControl(
            parent, firstItemId + i, L"BUTTON", items[i], style,
            {bounds.left + 8, bounds.top + 16 + i * itemHeight, bounds.right - 16, itemHeight},
            font);
    }
    SendMessageW(handles[selected], BM_SETCHECK, BST_CHECKED, 0);
    return box;
}

void MoveTabStopToChecked(const std::array<HWND, 4>& items) {
    for (const HWND item : items) {
        const bool checked = SendMessageW(item, BM_GETCHECK, 0, 0) == BST_CHECKED;
        const LONG_PTR style = GetWindowLongPtrW(item, GWL_STYLE);
        SetWindowLongPtrW(item, GWL_STYLE, checked ? style | WS_TABSTOP : style & ~WS_TABSTOP);
    }
}

} // namespace

TForm2::TForm2() {
    CreateDialogWindow(L"Communications", {163, 125}, {104, 235});
    static const wchar_t* const ports[4] = {L"Com&1", L"Com&2", L"Com&3", L"Com&4"};
    static const wchar_t* const rates[4] = {L"1200", L"2400", L"4800", L"9600"};
    SPort = AddRadioGroup(hwnd_, ControlId::SPort, ControlId::SPortItem, L"Serial Port", ports, 0,
                          {0, 0, 105, 97}, FormFont(), SPortItems);
    BPS = AddRadioGroup(hwnd_, ControlId::BPS, ControlId::BPSItem, L"BPS", rates, 3,
                        {0, 96, 105, 97}, FormFont(), BPSItems);
    OK = AddControl(hwnd_, ControlId::CommunicationsOK, L"BUTTON", L"&OK",
                    WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON, {0, 200, 105, 33}, FormFont());
    Form2 = this;
}

// Returns -1 when no item is checked, so a caller that uses the result as an index relies on the
// constructor's initial selection.
int TForm2::IndexOf(const std::array<HWND, 4>& items) {
    for (int i = 0; i < 4; ++i)
        if (SendMessageW(items[i], BM_GETCHECK, 0, 0) == BST_CHECKED)
            return i;
    return -1;
}

void TForm2::Command(int id, int code) {
    if (code != BN_CLICKED)
        return;
    // The range tests need each group's four item ids to be consecutive, as AddRadioGroup assigns
    // them.
    if (id == ControlId::CommunicationsOK)
        OKClick();
    else if (id >= ControlId::SPortItem && id < ControlId::SPortItem + 4)
        MoveTabStopToChecked(SPortItems);
    else if (id >= ControlId::BPSItem && id < ControlId::BPSItem + 4)
        MoveTabStopToChecked(BPSItems);
}

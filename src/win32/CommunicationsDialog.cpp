#include "CommunicationsDialog.h"

#include "CalculatorFinder.h"
#include "CalculatorSearch.h"
#include "Controls.h"
#include "FindDialog.h"
#include "LoginStart.h"
#include "MainWindow.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

CommunicationsDialog* communicationsDialog = nullptr;

namespace {

// A radio group: a group box with its caption, its items stacked evenly inside it, the given
// one checked. Only the checked item is a tab stop, so Tab enters the group at the selection
// and the arrow keys move within it.
HWND AddRadioGroup(HWND parent, int id, int firstItemId, const wchar_t* caption,
                   const wchar_t* const (&items)[4], int selected, RECT bounds, HFONT font,
                   std::array<HWND, 4>& handles) {
    // Here bounds holds left, top, width and height, not four edges. With a height of 97,
    // itemHeight is (97 - 20) / 4 = 19, so the items begin 16, 35, 54 and 73 below the top and the
    // last ends at 92, inside the frame.
    const HWND box =
        AddControl(parent, id, L"BUTTON", caption, BS_GROUPBOX | WS_GROUP, bounds, font);
    const int itemHeight = (bounds.bottom - 20) / 4;
    for (int i = 0; i < 4; ++i) {
        DWORD style = BS_AUTORADIOBUTTON;
        // WS_GROUP on the first item starts the set within which a click clears the other buttons.
        // The set runs to the next control that has WS_GROUP, so whatever is created after a radio
        // group needs that style too.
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

// Call this after the check has moved: it reads the check marks and rewrites only the WS_TABSTOP
// bit of each item's style.
void MoveTabStopToChecked(const std::array<HWND, 4>& items) {
    for (const HWND item : items) {
        const bool checked = SendMessageW(item, BM_GETCHECK, 0, 0) == BST_CHECKED;
        const LONG_PTR style = GetWindowLongPtrW(item, GWL_STYLE);
        SetWindowLongPtrW(item, GWL_STYLE, checked ? style | WS_TABSTOP : style & ~WS_TABSTOP);
    }
}

} // namespace

CommunicationsDialog::CommunicationsDialog() {
    CreateDialogWindow(L"Communications", {163, 125}, {104, 331});
    static const wchar_t* const ports[4] = {L"Com&1", L"Com&2", L"Com&3", L"Com&4"};
    static const wchar_t* const rates[4] = {L"1200", L"2400", L"4800", L"9600"};
    SPort = AddRadioGroup(hwnd_, ControlId::SPort, ControlId::SPortItem, L"Serial Port", ports, 0,
                          {0, 0, 105, 97}, FormFont(), SPortItems);
    BPS = AddRadioGroup(hwnd_, ControlId::BPS, ControlId::BPSItem, L"BPS", rates, 3,
                        {0, 96, 105, 97}, FormFont(), BPSItems);
    Find = AddControl(hwnd_, ControlId::Find, L"BUTTON", L"&Find\u2026",
                      WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON, {0, 196, 105, 25}, FormFont());
    // On three lines: the dialog stays as narrow as its groups.
    StartRelaying = AddControl(
        hwnd_, ControlId::StartRelaying, L"BUTTON", L"Start &relaying when Tavlik starts",
        WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX | BS_MULTILINE, {8, 224, 97, 40}, FormFont());
    // Ticked and cleared by hand: it shows the registry, which a click may fail to change.
    StartAtLogin =
        AddControl(hwnd_, ControlId::StartAtLogin, L"BUTTON", L"Start Tavlik when I &log in",
                   WS_TABSTOP | WS_GROUP | BS_CHECKBOX | BS_MULTILINE | WS_DISABLED,
                   {8, 264, 97, 28}, FormFont());
    OK = AddControl(hwnd_, ControlId::CommunicationsOK, L"BUTTON", L"&OK",
                    WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON, {0, 296, 105, 33}, FormFont());

    // One tooltip for each port button; the texts are set each time the dialog is shown.
    toolTips_ = CreateToolTip(hwnd_, TTS_NOPREFIX | TTS_ALWAYSTIP);
    if (toolTips_ != nullptr) {
        SendMessageW(toolTips_, TTM_SETMAXTIPWIDTH, 0, Scaled(400)); // lines, not one long line
        for (const HWND item : SPortItems)
            AddTool(toolTips_, hwnd_, TTF_SUBCLASS, item);
        AddTool(toolTips_, hwnd_, TTF_SUBCLASS, StartAtLogin);
        AddTool(toolTips_, hwnd_, TTF_SUBCLASS, Find);
        SetToolTip(reinterpret_cast<UINT_PTR>(Find),
                   L"Listen to every serial port for a key press on the calculator, and choose "
                   L"the port and rate it came at");
        // A disabled control gets no mouse messages, its dialog does: the same tip over its
        // place on the dialog says why it is disabled.
        TTTOOLINFOW tool{};
        tool.cbSize = TTTOOLINFOW_V2_SIZE;
        tool.uFlags = TTF_SUBCLASS;
        tool.hwnd = hwnd_;
        tool.uId = ControlId::StartAtLogin;
        GetWindowRect(StartAtLogin, &tool.rect);
        MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&tool.rect), 2);
        tool.lpszText = const_cast<wchar_t*>(L"");
        SendMessageW(toolTips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    communicationsDialog = this;
    ShowLoginStart();
}

void CommunicationsDialog::SetLoginStart(std::wstring command) {
    loginStartCommand_ = std::move(command);
    ShowLoginStart();
}

// The tool is either a control's window handle cast to a number or the plain id of the area over
// the login box. The text comes by value because lpszText wants a writable buffer, which lives
// until SendMessageW has returned.
void CommunicationsDialog::SetToolTip(UINT_PTR tool, std::wstring text) {
    if (toolTips_ == nullptr)
        return;
    TTTOOLINFOW info{};
    info.cbSize = TTTOOLINFOW_V2_SIZE;
    info.hwnd = hwnd_;
    info.uId = tool;
    info.lpszText = text.data();
    SendMessageW(toolTips_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
}

void CommunicationsDialog::ShowLoginStart() {
    const bool offered = !loginStartCommand_.empty();
    EnableWindow(StartAtLogin, offered);
    // The registry is asked only when there is a command; without one the box shows cleared
    // whatever the registry holds.
    SendMessageW(StartAtLogin, BM_SETCHECK,
                 offered && LoginStartEnabled() ? BST_CHECKED : BST_UNCHECKED, 0);
    const std::wstring tip =
        offered ? LoginStartValueName()
                : L"Only with a settings file (tavlik --remember, as the menu entry starts it, or "
                  L"--settings): started at login without one, Tavlik would have none of your "
                  L"settings";
    SetToolTip(reinterpret_cast<UINT_PTR>(StartAtLogin), tip);
    SetToolTip(ControlId::StartAtLogin, tip);
}

void CommunicationsDialog::UpdateToolTips() {
    if (mainWindow == nullptr || toolTips_ == nullptr)
        return;
    const std::vector<SerialPortInfo> present = SerialPortsPresent();
    for (int port = 0; port < 4; ++port) {
        const std::wstring& device = mainWindow->Serial.Device(port);
        std::wstring text = device;
        // Names are compared without regard to case. A device that is not present, or has no
        // description, is shown by name alone above the right-click hint.
        for (const SerialPortInfo& info : present)
            if (_wcsicmp(info.name.c_str(), device.c_str()) == 0 && !info.description.empty())
                text += L"\n" + info.description;
        text += L"\nRight-click to choose another port";
        SetToolTip(reinterpret_cast<UINT_PTR>(SPortItems[port]), std::move(text));
    }
}

void CommunicationsDialog::ShowPortMenu(int port, POINT where) {
    if (mainWindow == nullptr)
        return;
    struct MenuDestroyer {
        void operator()(HMENU menu) const { DestroyMenu(menu); }
    };
    const std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDestroyer> menu(CreatePopupMenu());
    if (!menu)
        return;
    const std::vector<SerialPortInfo> ports = SerialPortsPresent();
    // Item ids are the index plus one, because TrackPopupMenu returns 0 when nothing is chosen:
    // the third port has id 4 - 1 = 3 and is read back as ports[2].
    for (std::size_t i = 0; i < ports.size(); ++i) {
        std::wstring label;
        for (const wchar_t c : PortMenuLabel(ports[i]))
            label += c == L'&' ? L"&&" : std::wstring(1, c); // no accelerators
        const bool current =
            _wcsicmp(ports[i].name.c_str(), mainWindow->Serial.Device(port).c_str()) == 0;
        AppendMenuW(menu.get(), MF_STRING | (current ? MF_CHECKED : MF_UNCHECKED), i + 1,
                    label.c_str());
    }
    if (ports.empty())
        AppendMenuW(menu.get(), MF_STRING | MF_GRAYED, 0, L"No serial ports found");
    // The menu closes properly only when its owner is in front.
    SetForegroundWindow(hwnd_);
    // TPM_RETURNCMD makes the call wait and return the chosen id, and TPM_NONOTIFY keeps menu
    // messages from the dialog. The list filled above is still the one indexed afterwards, even if
    // a port vanishes while the menu is open.
    const int chosen = TrackPopupMenu(menu.get(), TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY,
                                      where.x, where.y, 0, hwnd_, nullptr);
    if (chosen > 0 && static_cast<std::size_t>(chosen) <= ports.size()) {
        mainWindow->Serial.SetDevice(port, ports[chosen - 1].name); // used from the next Start
        UpdateToolTips();
    }
}

LRESULT CommunicationsDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SHOWWINDOW && wParam) {
        UpdateToolTips(); // the ports may have changed since the dialog was last shown
        ShowLoginStart(); // and the Run value, by another program's hand
    }
    if (message == WM_CONTEXTMENU) {
        for (int port = 0; port < 4; ++port) {
            if (reinterpret_cast<HWND>(wParam) != SPortItems[port])
                continue;
            // These macros keep the sign: a monitor left of or above the primary one has negative
            // screen coordinates.
            POINT where{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            if (lParam == -1) { // from the keyboard: below the button
                RECT bounds;
                GetWindowRect(SPortItems[port], &bounds);
                where = {bounds.left, bounds.bottom};
            }
            ShowPortMenu(port, where);
            return 0;
        }
    }
    return ModalDialog::HandleMessage(message, wParam, lParam);
}

// BM_SETCHECK does not clear the neighbours as a click does, so all four are set. An index outside
// 0 to 3 leaves none checked, and IndexOf then gives -1.
void CommunicationsDialog::Select(const std::array<HWND, 4>& items, int index) {
    for (int i = 0; i < 4; ++i)
        SendMessageW(items[i], BM_SETCHECK, i == index ? BST_CHECKED : BST_UNCHECKED, 0);
    MoveTabStopToChecked(items);
}

int CommunicationsDialog::IndexOf(const std::array<HWND, 4>& items) {
    for (int i = 0; i < 4; ++i)
        if (SendMessageW(items[i], BM_GETCHECK, 0, 0) == BST_CHECKED)
            return i;
    return -1;
}

void CommunicationsDialog::Command(int id, int code) {
    if (code != BN_CLICKED)
        return;
    if (id == ControlId::CommunicationsOK) {
        OKClick();
    } else if (id == ControlId::Find) {
        FindClick();
    } else if (id == ControlId::StartAtLogin) {
        const bool checked = SendMessageW(StartAtLogin, BM_GETCHECK, 0, 0) == BST_CHECKED;
        const std::wstring problem = ::SetLoginStart(!checked, loginStartCommand_);
        if (!problem.empty())
            ShowError(problem);
        ShowLoginStart(); // what the registry holds now, whatever happened
    } else if (id >= ControlId::SPortItem && id < ControlId::SPortItem + 4) {
        MoveTabStopToChecked(SPortItems);
    } else if (id >= ControlId::BPSItem && id < ControlId::BPSItem + 4) {
        MoveTabStopToChecked(BPSItems);
    }
}

void CommunicationsDialog::FindClick() {
    if (mainWindow == nullptr)
        return;
    const int choice = BPSIndex();
    const int firstRate = choice >= 0 && choice < static_cast<int>(CalculatorRates.size())
                              ? CalculatorRates[choice]
                              : 9600;
    std::array<std::wstring, PortCount> devices;
    for (int port = 0; port < PortCount; ++port)
        devices[port] = mainWindow->Serial.Device(port);
    FindDialog find(hwnd_, SearchCandidates(devices), firstRate, FindTimeoutSeconds);
    const std::optional<CalculatorSearch::Found> found = find.Run();
    if (!found)
        return;
    const int port = SPortIndex() >= 0 ? SPortIndex() : 0;
    SetSPortIndex(port);
    mainWindow->Serial.SetDevice(port, found->device); // used from the next Start
    const auto rate = std::ranges::find(CalculatorRates, found->rate);
    if (rate != CalculatorRates.end())
        SetBPSIndex(static_cast<int>(rate - CalculatorRates.begin()));
    UpdateToolTips();
}

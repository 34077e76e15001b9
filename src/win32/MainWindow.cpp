/*
 * Builds the main window and passes its clicks and system messages on to relay_, which calls back
 * to read the dialogs' fields and to show its state. While the relay waits, MessageWaiter serves
 * the windows, so a click on Stop or a WM_CLOSE can be handled in the middle of a wait. Closing
 * therefore takes two steps: a running relay is asked to end, and the window is destroyed by a
 * later WM_CLOSE. keysDialog, communicationsDialog and aboutBox are used without a null test, so
 * they must exist before the relay or a button needs them.
 */
#include "MainWindow.h"

#include "AboutBox.h"
#include "CommunicationsDialog.h"
#include "Controls.h"
#include "KeysDialog.h"

#include <commctrl.h>
#include <dbt.h>
#include <winioctl.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>

namespace {

// Start pressed by the program itself, posted so that it runs from the message loop.
constexpr UINT StartAtLaunchMessage = WM_APP + 1;

} // namespace

// Set on the constructor's last line, so whatever runs while the window is being built still finds
// null here; Tell and ModalDialog test for that.
MainWindow* mainWindow = nullptr;

namespace {

constexpr COLORREF RunningColor = RGB(0, 255, 0); // lime
constexpr COLORREF StoppedColor = RGB(255, 0, 0);
constexpr COLORREF WaitingColor = RGB(255, 255, 0); // yellow
constexpr const wchar_t* ShapeClass = L"StatusCircle";

// The fill colour is the window's user data, put there by SetShapeColor. Messages other than
// WM_PAINT go to Windows, which also erases the background with the class brush.
LRESULT CALLBACK ShapeProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(hwnd, &paint);
    RECT area;
    GetClientRect(hwnd, &area);
    const HBRUSH brush =
        CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
    const HGDIOBJ oldBrush = SelectObject(dc, brush);
    const HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    // With no pen the circle is drawn one pixel smaller: grow it back to the full size.
    Ellipse(dc, area.left, area.top, area.right + 1, area.bottom + 1);
    // The brush must be out of the device context before DeleteObject, since GDI does not delete
    // an object that is still selected.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(brush);
    EndPaint(hwnd, &paint);
    return 0;
}

// Latin-1, as key strings are: characters beyond it become "?".
std::string ToLatin1(const std::wstring& text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (const wchar_t c : text)
        bytes.push_back(static_cast<unsigned>(c) <= 0xFF ? static_cast<char>(c) : '?');
    return bytes;
}

} // namespace

// The static's initialiser runs once, so a second call does not register the class again. It has
// to run before the first circle is created.
void RegisterShapeClass() {
    static const ATOM atom = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ShapeProcedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        // Windows wants a system colour's index plus one here, so that index 0 is not taken for no
        // brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = ShapeClass;
        return RegisterClassExW(&wc);
    }();
    (void)atom;
}

// The colour is stored first because the repaint reads it. UpdateWindow paints at once; otherwise
// the new colour would show only when the message queue is next served.
void SetShapeColor(HWND shape, COLORREF color) {
    SetWindowLongPtrW(shape, GWLP_USERDATA, static_cast<LONG_PTR>(color));
    InvalidateRect(shape, nullptr, TRUE);
    UpdateWindow(shape);
}

// Returns false once the deadline has passed; otherwise it leaves by an exception. A handler run
// by PumpMessages may call Cancel, so the flag is tested in each round, ahead of the time: a
// cancelled wait throws even when its time is up too.
bool MessageWaiter::WaitFor(int fd, short, Clock::time_point deadline) {
    if (fd >= 0)
        throw std::logic_error("no way of typing waits on a descriptor on Windows");
    for (;;) {
        if (cancelled_)
            throw TypingCancelled();
        // Rounded up: 0.4 ms left counts as 1, where cutting it to 0 would return before the
        // deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        // One sleep lasts 60 s at most, which keeps the count within a DWORD and clear of
        // INFINITE: with 150 s left and no messages it sleeps 60, 60 and 30. MWMO_INPUTAVAILABLE
        // wakes it for messages already in the queue too.
        MsgWaitForMultipleObjectsEx(0, nullptr,
                                    static_cast<DWORD>(std::min<long long>(left.count(), 60'000)),
                                    QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        PumpMessages();
    }
}

void MessageWaiter::Tell(const std::string& notice) {
    MessageBoxW(mainWindow != nullptr ? mainWindow->Handle() : nullptr, Widen(notice).c_str(),
                L"Tavlik", MB_OK | MB_ICONINFORMATION);
}

void MessageWaiter::ServeMessages(bool wait) {
    if (wait) {
        // Sleeps until the port or a window has news: no polling, no busy loop.
        const HANDLE port = port_.ReadEvent();
        const DWORD woken = MsgWaitForMultipleObjectsEx(port != nullptr ? 1 : 0, &port, INFINITE,
                                                        QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        // With a port event in the list, index 0 is the port and a window message is index 1. With
        // none, the message itself is index 0, so the handle has to be tested as well.
        if (woken == WAIT_OBJECT_0 && port != nullptr)
            port_.Collect();
    }
    PumpMessages();
}

// relay_ is given Serial, waiter_ and Sender's object, so the header has to declare them before
// it: members are built in that order and destroyed in reverse.
MainWindow::MainWindow()
    : Sender(std::make_unique<KeyStringSender>()), relay_(*this, Serial, waiter_, *Sender) {
    // Single fixed border; system menu and minimise box only.
    Create(L"Tavlik", {196, 140}, {106, 196},
           WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, nullptr);
    RegisterShapeClass();
    Shape1 = AddControl(hwnd_, ControlId::Shape1, ShapeClass, L"", 0, {32, 0, 41, 41}, nullptr);
    SetShapeColor(Shape1, StoppedColor);
    // Created in tab order.
    const auto button = [this](int id, const wchar_t* caption, int top) {
        return AddControl(hwnd_, id, L"BUTTON", caption, WS_TABSTOP | BS_PUSHBUTTON,
                          {0, top, 105, 25}, FormFont());
    };
    Start = button(ControlId::Start, L"Start", 40);
    Stop = button(ControlId::Stop, L"Stop", 64);
    Communications = button(ControlId::Communications, L"Communications", 88);
    Keys = button(ControlId::Keys, L"Keys", 112);
    Quit = button(ControlId::Quit, L"Quit", 168);
    // Last in the tab order, although it stands above Quit (136 against 168).
    About = button(ControlId::About, L"About", 136);

    // The gear is the main window's and the task bar's; the dialogs show none.
    icon_.reset(static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), L"TAVLIK", IMAGE_ICON, 0, 0, LR_DEFAULTSIZE)));
    if (icon_) {
        // The window only borrows the icon; icon_ keeps it alive and destroys it.
        SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_.get()));
        SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_.get()));
    }

    // The circle's tooltip, empty (and so not shown) but while the relay waits for its port.
    tooltip_ = CreateToolTip(hwnd_, TTS_ALWAYSTIP | TTS_NOPREFIX);
    if (tooltip_ != nullptr)
        AddTool(tooltip_, hwnd_, TTF_SUBCLASS, Shape1);

    // COM ports that arrive: a USB adapter's interface, besides the ports' own broadcasts.
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = GUID_DEVINTERFACE_COMPORT;
    deviceNotices_.reset(RegisterDeviceNotificationW(hwnd_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE));

    // SendKeys hands the waiting window messages to the windows after each key string it types.
    SetMessagePump(&PumpMessages);
    Sender->SetUseDll(false);
    Sender->SetTokensOnly(false);
    mainWindow = this;
}

MainWindow::~MainWindow() {
    SetMessagePump(nullptr);
    if (mainWindow == this)
        mainWindow = nullptr;
}

void MainWindow::Command(int id, int code) {
    if (code != BN_CLICKED)
        return;
    switch (id) {
    case ControlId::Start:
        StartClick();
        break;
    case ControlId::Stop:
        StopClick();
        break;
    case ControlId::Communications:
        CommunicationsClick();
        break;
    case ControlId::Keys:
        KeysClick();
        break;
    case ControlId::About:
        AboutClick();
        break;
    case ControlId::Quit:
        QuitClick();
        break;
    default:
        break;
    }
}

LRESULT MainWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        if (relay_.Running()) {
            // The loop ends after its current pass, and the program with it.
            relay_.EndProgram();
            return 0;
        }
        // Reached with the relay stopped, as by the WM_CLOSE that EndProgram posts.
        DestroyWindow(hwnd_);
        return 0;
    case WM_DESTROY:
        // Ended here, while the window that receives the notices still exists.
        deviceNotices_.reset();
        hwnd_ = nullptr;
        PostQuitMessage(0);
        return 0;
    case StartAtLaunchMessage:
        relay_.StartAtLaunch();
        return 0;
    case WM_DEVICECHANGE:
        // Whatever arrived, a port that went away looks again: no polling meanwhile.
        if (wParam == DBT_DEVICEARRIVAL)
            Serial.DeviceArrived();
        return TRUE;
    default:
        return Window::HandleMessage(message, wParam, lParam);
    }
}

void MainWindow::StartClick() {
    relay_.Start();
}

void MainWindow::StartAtLaunch() const {
    PostMessageW(hwnd_, StartAtLaunchMessage, 0, 0);
}

// Reads the field at the moment the relay asks, as the three methods below do with theirs; no copy
// is kept here.
std::string MainWindow::SlotText(const KeySlot& slot) {
    return ToLatin1(keysDialog->SlotText(slot.code));
}

bool MainWindow::Emu48() {
    return keysDialog->Emu48Checked();
}

int MainWindow::PortChoice() {
    return communicationsDialog->SPortIndex();
}

int MainWindow::RateChoice() {
    return communicationsDialog->BPSIndex();
}

void MainWindow::ShowState(RelayState state) {
    // Stays empty for Running and Stopped, which also wipes the text left from a wait.
    std::wstring tip;
    switch (state) {
    case RelayState::Running:
        SetShapeColor(Shape1, RunningColor);
        break;
    case RelayState::Waiting:
        SetShapeColor(Shape1, WaitingColor);
        tip = L"Waiting for the serial port " + Serial.Device(PortIndex) + L" to come back";
        break;
    case RelayState::Stopped:
        SetShapeColor(Shape1, StoppedColor);
        break;
    }
    // Also the circle's own text, where the tests read it.
    SetWindowTextW(Shape1, tip.c_str());
    if (tooltip_ != nullptr) {
        TTTOOLINFOW tool{};
        // The size without lpReserved: version 5 of the common controls refuses the full
        // structure.
        tool.cbSize = TTTOOLINFOW_V2_SIZE;
        tool.hwnd = hwnd_;
        // Window and id together name the tool, so they must match what the constructor registered
        // with AddTool.
        tool.uId = reinterpret_cast<UINT_PTR>(Shape1);
        tool.lpszText = tip.data();
        SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

void MainWindow::ShowPortError() {
    ::ShowError(Serial.ErrorMessage());
}

// The :: reaches the free function; a bare ShowError would find this member instead.
void MainWindow::ShowError(const std::exception& error) {
    ::ShowError(Widen(error.what()));
}

void MainWindow::EndProgram() {
    // Once the handler that asked has returned.
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

void MainWindow::StopClick() {
    relay_.Stop();
}

// Does nothing unless Stopped is set. The call returns as soon as the dialog is shown: disabling
// the main window is what makes it modal, and ModalDialog::OKClick must enable it again.
void MainWindow::ShowDialog(Window& dialog) {
    if (!Stopped)
        return;
    EnableWindow(hwnd_, FALSE);
    ShowWindow(dialog.Handle(), SW_SHOW);
    SetForegroundWindow(dialog.Handle());
}

void MainWindow::CommunicationsClick() {
    ShowDialog(*communicationsDialog);
}

void MainWindow::KeysClick() {
    ShowDialog(*keysDialog);
}

void MainWindow::AboutClick() {
    ShowDialog(*aboutBox);
}

// This is the relay's EndProgram; the one in this class is what the relay calls back to close the
// window.
void MainWindow::QuitClick() {
    relay_.EndProgram();
}

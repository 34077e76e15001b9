#include "FindDialog.h"

#include "CalculatorFinder.h"
#include "Controls.h"

#include <algorithm>

namespace {

// The designed width of the texts, and the margin around them.
constexpr int TextWidth = 320;
constexpr int Margin = 8;

std::wstring Lines(const std::vector<std::wstring>& lines) {
    std::wstring text;
    for (const std::wstring& line : lines)
        text += (text.empty() ? L"" : L"\n") + line;
    return text;
}

} // namespace

FindDialog::FindDialog(HWND owner, const std::vector<std::wstring>& candidates, int firstRate,
                       int timeoutSeconds)
    : owner_(owner), timeoutSeconds_(timeoutSeconds) {
    Create(L"Find the calculator", {0, 0}, {TextWidth + 2 * Margin, 100},
           WS_POPUP | WS_CAPTION | WS_SYSMENU, owner);
    const auto text = [this](int id, const wchar_t* caption) {
        return AddControl(hwnd_, id, L"STATIC", caption, SS_LEFT | SS_NOPREFIX,
                          {Margin, Margin, TextWidth, 16}, FormFont());
    };
    Prompt = text(ControlId::FindPrompt, L"Press a key on the calculator");
    PortsHeading = text(ControlId::FindPortsHeading, L"Listening to:");
    Ports = text(ControlId::FindPorts, L"");
    Status = text(ControlId::FindStatus, L"");
    Cancel = AddControl(hwnd_, ControlId::FindCancel, L"BUTTON", L"Cancel",
                        WS_TABSTOP | BS_PUSHBUTTON, {0, 0, 75, 25}, FormFont());

    search_.emplace(candidates, firstRate);
    problems_ = search_->Problems();
    SetWindowTextW(Ports, Lines(search_->Listening()).c_str());
    if (search_->Listening().empty()) {
        search_.reset();
        SetWindowTextW(Prompt, Widen(AsSentence(NoPortMessage())).c_str());
        ShowWindow(PortsHeading, SW_HIDE);
        ShowWindow(Ports, SW_HIDE);
        SetWindowTextW(Cancel, L"Close");
    }
    SetWindowTextW(Status, Lines(problems_).c_str());
    ShowWindow(Status, problems_.empty() ? SW_HIDE : SW_SHOW);
    Layout();

    // Centred on the window it was opened from.
    RECT over, frame;
    GetWindowRect(owner, &over);
    GetWindowRect(hwnd_, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    SetWindowPos(hwnd_, nullptr, std::max(0L, (over.left + over.right - width) / 2),
                 std::max(0L, (over.top + over.bottom - height) / 2), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::optional<CalculatorSearch::Found> FindDialog::Run() {
    EnableWindow(owner_, FALSE);
    ShowWindow(hwnd_, SW_SHOW);
    SetForegroundWindow(hwnd_);
    SetFocus(Cancel);
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutSeconds_) * 1000;
    while (ServeOnce(deadline)) {
    }
    search_.reset(); // the ports are given back
    // The owner first, so that it is the one activated when this window goes.
    EnableWindow(owner_, TRUE);
    ShowWindow(hwnd_, SW_HIDE);
    SetForegroundWindow(owner_);
    return found_;
}

bool FindDialog::ServeOnce(ULONGLONG deadline) {
    CalculatorSearch::Waits waits;
    DWORD wait = INFINITE;
    if (search_) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            TimedOut();
            return !closing_;
        }
        waits = search_->Events();
        wait = static_cast<DWORD>(deadline - now);
    }
    // One handle stays for the messages.
    const DWORD count =
        static_cast<DWORD>(std::min<std::size_t>(waits.events.size(), MAXIMUM_WAIT_OBJECTS - 1));
    const DWORD woken = MsgWaitForMultipleObjectsEx(count, waits.events.data(), wait, QS_ALLINPUT,
                                                    MWMO_INPUTAVAILABLE);
    if (woken < WAIT_OBJECT_0 + count) {
        std::wstring wrongRate;
        found_ = search_->Collect(waits.ports[woken - WAIT_OBJECT_0], wrongRate);
        if (found_)
            return false;
        if (!wrongRate.empty())
            ShowStatus(wrongRate);
    } else if (woken == WAIT_OBJECT_0 + count) {
        MSG message;
        while (!closing_ && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam)); // for the outermost loop
                return false;
            }
            DispatchOne(message);
        }
    } else if (woken == WAIT_FAILED) {
        // Nothing more can be heard: say why, and let the user close the window.
        search_.reset();
        ShowStatus(L"cannot wait for the serial ports: " + SystemMessage(GetLastError()));
        SetWindowTextW(Cancel, L"Close");
    }
    return !closing_;
}

void FindDialog::ShowStatus(const std::wstring& text) {
    // As a sentence of its own under the ports, after those that could not be had.
    std::vector<std::wstring> lines = problems_;
    lines.push_back(Widen(AsSentence(Narrow(text))));
    SetWindowTextW(Status, Lines(lines).c_str());
    ShowWindow(Status, SW_SHOW);
    Layout();
}

void FindDialog::TimedOut() {
    std::vector<std::string> listened;
    for (const std::wstring& device : search_->Listening())
        listened.push_back(Narrow(device));
    search_.reset(); // the ports are given back
    SetWindowTextW(Prompt, Widen(AsSentence(NothingMessage(listened, timeoutSeconds_))).c_str());
    ShowWindow(PortsHeading, SW_HIDE);
    ShowWindow(Ports, SW_HIDE);
    ShowWindow(Status, SW_HIDE);
    SetWindowTextW(Cancel, L"Close");
    Layout();
}

void FindDialog::Layout() {
    const HDC dc = GetDC(hwnd_);
    const HGDIOBJ oldFont = SelectObject(dc, FormFont());
    const int width = Scaled(TextWidth);
    int top = Scaled(Margin);
    for (const HWND text : {Prompt, PortsHeading, Ports, Status}) {
        // Its own style, not IsWindowVisible: the window itself is still hidden at first.
        if ((GetWindowLongPtrW(text, GWL_STYLE) & WS_VISIBLE) == 0)
            continue;
        const std::wstring shown = WindowText(text);
        RECT bounds{0, 0, width, 0};
        DrawTextW(dc, shown.empty() ? L" " : shown.c_str(), -1, &bounds,
                  DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        const int indent = text == Ports ? Scaled(12) : 0; // the ports under their heading
        MoveWindow(text, Scaled(Margin) + indent, top, width - indent, bounds.bottom, TRUE);
        top += bounds.bottom + Scaled(4);
    }
    SelectObject(dc, oldFont);
    ReleaseDC(hwnd_, dc);

    top += Scaled(4);
    const int buttonWidth = Scaled(75);
    const int buttonHeight = Scaled(25);
    MoveWindow(Cancel, Scaled(Margin) + width - buttonWidth, top, buttonWidth, buttonHeight, TRUE);
    RECT frame{0, 0, width + 2 * Scaled(Margin), top + buttonHeight + Scaled(Margin)};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE, 0);
    SetWindowPos(hwnd_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void FindDialog::Command(int id, int code) {
    if (id == ControlId::FindCancel && code == BN_CLICKED)
        closing_ = true;
}

LRESULT FindDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) { // the close box, Alt+F4: as Cancel
        closing_ = true;
        return 0;
    }
    return Window::HandleMessage(message, wParam, lParam);
}

#include "ModalDialog.h"

#include "MainWindow.h"

void ModalDialog::CreateDialogWindow(const wchar_t* caption, POINT position, SIZE client) {
    Create(caption, position, client, WS_POPUP | WS_CAPTION,
           mainWindow != nullptr ? mainWindow->Handle() : nullptr);
}

void ModalDialog::OKClick() {
    ShowWindow(hwnd_, SW_HIDE);
    if (mainWindow != nullptr) {
        EnableWindow(mainWindow->Handle(), TRUE);
        SetForegroundWindow(mainWindow->Handle());
    }
    if (OnOK)
        OnOK();
}

LRESULT ModalDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // There is no close box, but Alt+F4 still asks: take it as the dialog's own button, so
    // that the main window is never left disabled.
    if (message == WM_CLOSE) {
        OKClick();
        return 0;
    }
    return Window::HandleMessage(message, wParam, lParam);
}

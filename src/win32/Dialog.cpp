#include "Dialog.h"

#include "Unit1.h"

void TDialog::CreateDialogWindow(const wchar_t* caption, POINT position, SIZE client) {
    Create(caption, position, client, WS_POPUP | WS_CAPTION,
           Form1 != nullptr ? Form1->Handle() : nullptr);
}

void TDialog::OKClick() {
    ShowWindow(hwnd_, SW_HIDE);
    if (Form1 != nullptr) {
        EnableWindow(Form1->Handle(), TRUE);
        SetForegroundWindow(Form1->Handle());
    }
    if (OnOK)
        OnOK();
}

LRESULT TDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // There is no close box, but Alt+F4 still asks: take it as the dialog's own button, so
    // that the main window is never left disabled.
    if (message == WM_CLOSE) {
        OKClick();
        return 0;
    }
    return TForm::HandleMessage(message, wParam, lParam);
}

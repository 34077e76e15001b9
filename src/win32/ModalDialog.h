// What the three dialogs share: a fixed border with no border icons, created hidden, owned by
// the main window; their one button hides them and gives the main window its input back.
#pragma once

#include "Window.h"

#include <functional>

class ModalDialog : public Window {
public:
    // Called when the dialog has been closed by its button (or what acts as it): its values
    // stand.
    std::function<void()> OnOK;

protected:
    void CreateDialogWindow(const wchar_t* caption, POINT position, SIZE client);
    // Hide this dialog, then enable the main window.
    void OKClick();
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// What the three dialogs share: shown while the main window is disabled, and hidden by their
// own button, which enables the main window again. Any other close request (Escape, the window
// manager's close) acts as that button, so the main window is never left disabled.
#pragma once

#include <QDialog>

class ModalDialog : public QDialog {
    Q_OBJECT

public:
    using QDialog::QDialog;

public slots:
    // Hides the dialog and enables the main window.
    void OKClick();
    void reject() override { OKClick(); }

signals:
    // The dialog has been closed by OK (or what acts as OK): its values stand.
    void OKClicked();

protected:
    // Fixed size, a title bar without buttons.
    void SetUpWindow();
};

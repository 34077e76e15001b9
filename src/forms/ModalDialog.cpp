/*
 * Hides the dialog, enables the main window if there is one, and only then tells listeners through
 * OKClicked.
 */
#include "ModalDialog.h"

#include "MainWindow.h"

void ModalDialog::OKClick() {
    hide();
    if (mainWindow != nullptr)
        mainWindow->setEnabled(true);
    emit OKClicked();
}

void ModalDialog::SetUpWindow() {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(size());
}

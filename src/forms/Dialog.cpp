/*
 * Hides the dialog and enables Form1 again before emitting OKClicked, so listeners run with Form1
 * already usable.
 */
#include "Dialog.h"

#include "Unit1.h"

void TDialog::OKClick() {
    hide();
    if (Form1 != nullptr)
        Form1->setEnabled(true);
    emit OKClicked();
}

void TDialog::SetUpWindow() {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(size());
}

// The Define Keys dialog: one edit field per calculator key, laid out like the calculator's
// keyboard, and the Emu48 option. The relay reads them while it runs. A key string is 8-bit
// text of at most 255 characters: a field takes only Latin-1 characters, up to that length,
// and says why it refuses any other change.
#pragma once

#include "ModalDialog.h"
#include "ui_KeysDialog.h"

#include <QLineEdit>

class KeysDialog : public ModalDialog, public Ui::KeysDialog {
    Q_OBJECT

public:
    explicit KeysDialog(QWidget* parent = nullptr);
    ~KeysDialog() override;

    // The edit field of the calculator key with this code (10 x row + column), or null when
    // no key has that code.
    QLineEdit* Slot(int code) const;
};

extern KeysDialog* keysDialog;

// Why a character cannot go into a key string.
QString RefusalText(char32_t character);
// Why a change that would make a field's text this long is refused.
QString TooLongText(qsizetype length);

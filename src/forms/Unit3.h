// The Define Keys dialog: one edit field per calculator key, laid out like the calculator's
// keyboard, and the Emu48 option. The relay reads them while it runs. A key string is 8-bit
// text: a field takes only Latin-1 characters, and says why it refuses any other.
#pragma once

#include "Dialog.h"
#include "ui_Unit3.h"

#include <QLineEdit>

class TForm3 : public TDialog, public Ui::TForm3 {
    Q_OBJECT

public:
    explicit TForm3(QWidget* parent = nullptr);
    ~TForm3() override;

    // The edit field of the calculator key with this code (10 x row + column), or null when
    // no key has that code.
    QLineEdit* Slot(int code) const;
};

extern TForm3* Form3;

// Why a character cannot go into a key string.
QString RefusalText(char32_t character);

#include "Unit2.h"

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent) : TDialog(parent) {
    setupUi(this);
    SetUpWindow();
    move(163, 125);
    // The radio buttons join the focus chain after OK, which keeps the cycle SPort, BPS, OK;
    // only the starting point needs setting.
    SPort->Button(SPort->ItemIndex())->setFocus();
    connect(OK, &QPushButton::clicked, this, &TForm2::OKClick);
    Form2 = this;
}

TForm2::~TForm2() {
    if (Form2 == this)
        Form2 = nullptr;
}

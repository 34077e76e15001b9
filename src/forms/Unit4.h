// The About box: name, version, credit.
#pragma once

#include "Dialog.h"
#include "ui_Unit4.h"

class TForm4 : public TDialog, public Ui::TForm4 {
    Q_OBJECT

public:
    explicit TForm4(QWidget* parent = nullptr);
    ~TForm4() override;

public slots:
    void Button1Click() { OKClick(); }
};

extern TForm4* Form4;

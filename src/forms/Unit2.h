// The Communications dialog: which serial port, at which rate. The relay reads both
// selections at each Start.
#pragma once

#include "Dialog.h"
#include "ui_Unit2.h"

class TForm2 : public TDialog, public Ui::TForm2 {
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;
};

extern TForm2* Form2;

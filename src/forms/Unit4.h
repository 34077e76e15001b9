// The About box: name, version, credit, and the way of typing in use.
#pragma once

#include "Dialog.h"
#include "ui_Unit4.h"

class TForm4 : public TDialog, public Ui::TForm4 {
    Q_OBJECT

public:
    explicit TForm4(QWidget* parent = nullptr);
    ~TForm4() override;

    // Says in a corner which way of typing the program uses.
    void ShowRoute(const QString& route, const QString& description);

public slots:
    void Button1Click() { OKClick(); }
};

extern TForm4* Form4;

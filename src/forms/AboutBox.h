// The About box: name, version, credit, and the way of typing in use.
#pragma once

#include "ModalDialog.h"
#include "ui_AboutBox.h"

class AboutBox : public ModalDialog, public Ui::AboutBox {
    Q_OBJECT

public:
    explicit AboutBox(QWidget* parent = nullptr);
    ~AboutBox() override;

    // Says in a corner which way of typing the program uses.
    void ShowRoute(const QString& route, const QString& description);

public slots:
    void Button1Click() { OKClick(); }
};

extern AboutBox* aboutBox;

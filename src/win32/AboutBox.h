// The About box: the program's name, its version and a credit.
#pragma once

#include "ModalDialog.h"

class AboutBox : public ModalDialog {
public:
    AboutBox();

    HWND GroupBox1 = nullptr;
    HWND Label1 = nullptr;
    HWND Label2 = nullptr;
    HWND Label3 = nullptr;
    HWND Label4 = nullptr;
    HWND Label5 = nullptr;
    HWND Button1 = nullptr;

    void Button1Click();

private:
    void Command(int id, int code) override;

    Font labelFont_;
    Font buttonFont_;
};

extern AboutBox* aboutBox;

// The Communications dialog: which serial port, at which rate. The relay reads both
// selections at each Start. Each port button shows its device in a tooltip, and its context
// menu offers the serial devices present for that port.
#pragma once

#include "Dialog.h"
#include "ui_Unit2.h"

#include <QList>
#include <QString>

#include <functional>

// A serial device present on this machine, as the port menus offer it.
struct SerialDevice {
    QString location;    // what to open, such as /dev/ttyUSB0
    QString description; // for people: product, maker, USB vendor:product; may be empty
};

// The serial devices the system knows of.
QList<SerialDevice> SerialDevicesPresent();

class TForm2 : public TDialog, public Ui::TForm2 {
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    // Where the port menus find the devices present. Replaceable: the system's list holds no
    // pseudo-terminals.
    std::function<QList<SerialDevice>()> ListDevices = SerialDevicesPresent;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowDeviceMenu(int port, const QPoint& where);
    void UpdateToolTips();
};

extern TForm2* Form2;

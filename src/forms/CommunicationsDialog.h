// The Communications dialog: which serial port, at which rate. The relay reads both
// selections at each Start. Each port button shows its device in a tooltip, and its context
// menu offers the serial devices present for that port. Find… listens to every port for a key
// press and puts the port and rate found into the selected port and the rate buttons.
#pragma once

#include "CalculatorFinder.h"
#include "ModalDialog.h"
#include "ui_CommunicationsDialog.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <string>

// A serial device present on this machine, as the port menus offer it.
struct SerialDevice {
    QString location;    // what to open, such as /dev/ttyUSB0
    QString description; // for people: product, maker, USB vendor:product; may be empty
};

// The serial devices the system knows of.
QList<SerialDevice> SerialDevicesPresent();

class CommunicationsDialog : public ModalDialog, public Ui::CommunicationsDialog {
    Q_OBJECT

public:
    explicit CommunicationsDialog(QWidget* parent = nullptr);
    ~CommunicationsDialog() override;

    // Where the port menus find the devices present. Replaceable: the system's list holds no
    // pseudo-terminals.
    std::function<QList<SerialDevice>()> ListDevices = SerialDevicesPresent;
    // The ports Find… listens to: the four ports' devices and the serial ports present.
    // Replaceable, like ListDevices.
    std::function<QStringList()> FindCandidates;
    // How long Find… listens, in seconds.
    int FindTimeout = FindTimeoutSeconds;

    // Where "Start Tavlik when I log in" keeps its state, and what the session is to run then;
    // without them (no settings file in use) the box is disabled and says why.
    void SetLoginStart(const std::filesystem::path& file, const std::string& entry);

public slots:
    // Runs the Find window; what it finds replaces the selected port's device and the rate.
    void FindClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowDeviceMenu(int port, const QPoint& where);
    void UpdateToolTips();
    void ShowLoginStart();
    void LoginStartClicked(bool enabled);

    std::filesystem::path loginStartFile_;
    std::string loginStartEntry_;
};

extern CommunicationsDialog* communicationsDialog;

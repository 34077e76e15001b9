/*
 * Lets the user choose the serial port, its device and the rate, by hand or through the Find
 * window, and switch starting at login on or off. Device choices go straight into
 * mainWindow->Serial, while the port and rate stay in the SPort and BPS buttons. The login box
 * mirrors the disk: ShowLoginStart reads the state again after each click and each time the dialog
 * is shown. The main window may be absent, so the methods that need it check mainWindow for null
 * first.
 */
#include "CommunicationsDialog.h"

#include "ErrorBox.h"
#include "FindDialog.h"
#include "LoginStart.h"
#include "MainWindow.h"
#include "PortFinder.h"
#include "SettingsFile.h"

#include <QFile>
#include <QMenu>
#include <QSerialPortInfo>
#include <QStringList>

#include <algorithm>
#include <array>

CommunicationsDialog* communicationsDialog = nullptr;

QList<SerialDevice> SerialDevicesPresent() {
    QList<SerialDevice> devices;
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) {
        QStringList about;
        if (!port.description().isEmpty())
            about << port.description();
        // The maker is added only where the description does not already contain it, so that no
        // name shows twice.
        if (!port.manufacturer().isEmpty() && !port.description().contains(port.manufacturer()))
            about << port.manufacturer();
        // Both numbers are padded to four hex digits: vendor 0x403 with product 0x6001 gives "USB
        // 0403:6001".
        if (port.hasVendorIdentifier() && port.hasProductIdentifier())
            about << QStringLiteral("USB %1:%2")
                         .arg(port.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                         .arg(port.productIdentifier(), 4, 16, QLatin1Char('0'));
        devices.append({port.systemLocation(), about.join(QStringLiteral(", "))});
    }
    return devices;
}

CommunicationsDialog::CommunicationsDialog(QWidget* parent) : ModalDialog(parent) {
    setupUi(this);
    SetUpWindow();
    move(163, 125);
    // The radio buttons join the focus chain after OK, which keeps the cycle SPort, BPS, OK;
    // only the starting point needs setting.
    SPort->Button(SPort->ItemIndex())->setFocus();
    for (int port = 0; port < PortCount; ++port) {
        QRadioButton* button = SPort->Button(port);
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(button, &QWidget::customContextMenuRequested, this,
                [this, port, button](const QPoint& pos) {
                    // The request gives pos relative to the button, but the menu opens at a screen
                    // position.
                    ShowDeviceMenu(port, button->mapToGlobal(pos));
                });
    }
    connect(OK, &QPushButton::clicked, this, &CommunicationsDialog::OKClick);
    connect(Find, &QPushButton::clicked, this, &CommunicationsDialog::FindClick);
    // The signal is clicked, not toggled, so that setChecked in ShowLoginStart does not lead back
    // into LoginStartClicked and another write.
    connect(StartAtLogin, &QCheckBox::clicked, this, &CommunicationsDialog::LoginStartClicked);
    ShowLoginStart();
    // mainWindow is looked up at each call, not now, so a search uses the devices set by then.
    // Without a main window the names stay empty.
    FindCandidates = [] {
        std::array<QString, PortCount> devices;
        for (int port = 0; port < PortCount && mainWindow != nullptr; ++port)
            devices[port] = mainWindow->Serial.Device(port);
        return FinderCandidates(devices, DeviceFolders{});
    };
    communicationsDialog = this;
}

CommunicationsDialog::~CommunicationsDialog() {
    if (communicationsDialog == this)
        communicationsDialog = nullptr;
}

void CommunicationsDialog::showEvent(QShowEvent* event) {
    ModalDialog::showEvent(event);
    UpdateToolTips(); // the devices may have changed since the dialog was made
    ShowLoginStart(); // and the autostart entry, by another program's hand
}

void CommunicationsDialog::SetLoginStart(const std::filesystem::path& file,
                                         const std::string& entry) {
    loginStartFile_ = file;
    loginStartEntry_ = entry;
    ShowLoginStart();
}

void CommunicationsDialog::ShowLoginStart() {
    if (loginStartFile_.empty()) {
        StartAtLogin->setEnabled(false);
        StartAtLogin->setChecked(false);
        StartAtLogin->setToolTip(
            tr("Only with a settings file (tavlik --remember, as the menu entry starts it, or "
               "--settings): started at login without one, Tavlik would have none of your "
               "settings"));
        return;
    }
    StartAtLogin->setEnabled(true);
    StartAtLogin->setChecked(LoginStartEnabled(loginStartFile_));
    StartAtLogin->setToolTip(QFile::decodeName(loginStartFile_.c_str()));
}

void CommunicationsDialog::LoginStartClicked(bool enabled) {
    // The leading :: picks the free function; a bare name would find the member with two
    // parameters.
    try {
        ::SetLoginStart(loginStartFile_, enabled, loginStartEntry_);
    } catch (const SettingsError& e) {
        ShowError(QString::fromLocal8Bit(e.what()));
    }
    ShowLoginStart(); // what is on the disk now, whatever happened
}

void CommunicationsDialog::UpdateToolTips() {
    if (mainWindow == nullptr)
        return;
    for (int port = 0; port < PortCount; ++port)
        SPort->Button(port)->setToolTip(
            tr("%1\nRight-click to choose another device").arg(mainWindow->Serial.Device(port)));
}

void CommunicationsDialog::ShowDeviceMenu(int port, const QPoint& where) {
    if (mainWindow == nullptr)
        return;
    QMenu menu(this);
    // Asked for at each opening, so a device plugged in since the last one is listed.
    const QList<SerialDevice> devices = ListDevices();
    for (const SerialDevice& device : devices) {
        QString label = device.location;
        if (!device.description.isEmpty())
            label += QStringLiteral("  \u2013  ") + device.description;
        // Qt takes a single & in a menu label as the shortcut mark; doubled, it shows as itself.
        QAction* action = menu.addAction(label.replace('&', QStringLiteral("&&")));
        action->setCheckable(true);
        // The match is on the path's text: a port set through a link to a listed device shows no
        // tick.
        action->setChecked(device.location == mainWindow->Serial.Device(port));
        connect(action, &QAction::triggered, this, [this, port, location = device.location] {
            mainWindow->Serial.SetDevice(port, location); // used from the next Start
            UpdateToolTips();
        });
    }
    if (devices.isEmpty())
        menu.addAction(tr("No serial devices found"))->setEnabled(false);
    // Blocks until the menu closes, so the local menu and its actions live long enough for the
    // choice to be handled.
    menu.exec(where);
}

void CommunicationsDialog::FindClick() {
    if (mainWindow == nullptr)
        return;
    const int rateChoice = BPS->ItemIndex();
    // The rate buttons follow the order of CalculatorRates, so a button's index is also the
    // rate's. With none selected, 9600 is used.
    const int firstRate = rateChoice >= 0 && rateChoice < static_cast<int>(CalculatorRates.size())
                              ? CalculatorRates[rateChoice]
                              : 9600;
    FindDialog find(FindCandidates(), firstRate, FindTimeout, this);
    // Unless the dialog is accepted, the port, device and rate stay as they were.
    if (find.exec() != QDialog::Accepted)
        return;
    // With no port selected, the first one takes the device found and becomes the selection.
    const int port = SPort->ItemIndex() >= 0 ? SPort->ItemIndex() : 0;
    SPort->setItemIndex(port);
    mainWindow->Serial.SetDevice(port, find.Device()); // used from the next Start
    // The reverse lookup: a rate at position 2 selects button 2, and one missing from the list
    // leaves the selection alone.
    const auto rate = std::ranges::find(CalculatorRates, find.Rate());
    if (rate != CalculatorRates.end())
        BPS->setItemIndex(static_cast<int>(rate - CalculatorRates.begin()));
    UpdateToolTips();
}

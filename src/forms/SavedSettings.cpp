/*
 * Carries settings between the settings file and the widgets that hold them while the program
 * runs. Load fills the dialogs and the serial link from the file and returns a text about what
 * could not be used; OK in either dialog gathers everything again and writes it. savedDevices_
 * remembers the devices as last loaded or written, so that a device in use for this run alone does
 * not slip into the file.
 */
#include "SavedSettings.h"

#include "CommunicationsDialog.h"
#include "ErrorBox.h"
#include "KeysDialog.h"
#include "MainWindow.h"

#include <QFile>
#include <QStringList>

#include <utility>

SavedSettings::SavedSettings(std::filesystem::path file, bool createFolder, QObject* parent)
    : QObject(parent), file_(std::move(file), createFolder) {
    // The main window and both dialogs must exist by now: their devices are read and their signals
    // connected here.
    for (int port = 0; port < PortCount; ++port)
        savedDevices_[port] = mainWindow->Serial.Device(port);
    // A device given on the command line is saved only by OK in Communications.
    connect(communicationsDialog, &ModalDialog::OKClicked, this, [this] { Save(true); });
    connect(keysDialog, &ModalDialog::OKClicked, this, [this] { Save(false); });
}

QString SavedSettings::FileName() const {
    return QFile::decodeName(file_.Path().c_str());
}

QString SavedSettings::Load() {
    const Settings settings = file_.Read();
    // A setting missing from the file leaves its widget as it was. Every code in KeySlots needs an
    // edit field, since Slot gives null for a code without one.
    for (std::size_t i = 0; i < KeySlots.size(); ++i)
        if (settings.keys[i])
            keysDialog->Slot(KeySlots[i].code)->setText(QString::fromLatin1(*settings.keys[i]));
    if (settings.emu48)
        keysDialog->E48->setChecked(*settings.emu48);
    if (settings.port)
        communicationsDialog->SPort->setItemIndex(*settings.port);
    if (settings.rateChoice)
        communicationsDialog->BPS->setItemIndex(*settings.rateChoice);
    if (settings.startRelaying)
        communicationsDialog->StartRelaying->setChecked(*settings.startRelaying);
    for (int port = 0; port < PortCount; ++port) {
        if (settings.devices[port])
            mainWindow->Serial.SetDevice(port, QString::fromStdString(*settings.devices[port]));
        // Read back from the link even when the file names no device, so the entry then holds the
        // one already in use.
        savedDevices_[port] = mainWindow->Serial.Device(port);
    }

    if (file_.Problems().empty())
        return {};
    QStringList problems;
    for (const std::string& problem : file_.Problems())
        problems << QString::fromLocal8Bit(problem);
    const QString problem =
        tr("Cannot use all of the settings file %1:\n%2\n").arg(FileName(), problems.join('\n'));
    // When the file cannot be written, the text must not promise that OK will replace it, so this
    // case returns early with the reason.
    if (const std::string refusal = file_.WriteRefusal(); !refusal.empty())
        return problem + tr("Tavlik uses its standard values for these, and will not write the "
                            "file at OK in Communications or Define Keys: %1")
                             .arg(QString::fromLocal8Bit(refusal));
    QString outcome = tr("Tavlik uses its standard values for these, and leaves the file as it "
                         "is until you press OK in Communications or Define Keys");
    if (const std::string leftOut = file_.LeftOutAtWrite(); !leftOut.empty())
        outcome += ". " + QString::fromStdString(leftOut);
    return problem + outcome;
}

void SavedSettings::Save(bool withDevices) {
    Settings settings;
    for (std::size_t i = 0; i < KeySlots.size(); ++i)
        // What the relay types: Latin-1, at most 255 characters.
        settings.keys[i] =
            std::string(ToShortString(keysDialog->Slot(KeySlots[i].code)->text()).text());
    settings.emu48 = keysDialog->E48->isChecked();
    // With no button selected the index is -1, and the setting is left unset rather than written
    // as -1.
    if (communicationsDialog->SPort->ItemIndex() >= 0)
        settings.port = communicationsDialog->SPort->ItemIndex();
    if (communicationsDialog->BPS->ItemIndex() >= 0)
        settings.rateChoice = communicationsDialog->BPS->ItemIndex();
    settings.startRelaying = communicationsDialog->StartRelaying->isChecked();
    // If the file holds ttyS0 for a port and the link now uses ttyUSB0, OK in Define Keys writes
    // ttyS0 again, while OK in Communications writes ttyUSB0.
    std::array<QString, PortCount> devices = savedDevices_;
    for (int port = 0; port < PortCount; ++port) {
        if (withDevices)
            devices[port] = mainWindow->Serial.Device(port);
        settings.devices[port] = devices[port].toStdString();
    }

    try {
        file_.Write(settings);
        // Reached only when Write has not thrown; after a failure the remembered devices stay as
        // they were.
        savedDevices_ = devices;
    } catch (const SettingsError& e) {
        ShowError(QString::fromLocal8Bit(e.what()));
    }
}

/*
 * Carries the settings between the file and the windows: Load puts the file's values into the
 * dialogs and the serial port, and Save gathers them again and writes them. Save runs from the
 * OnOK callbacks that the constructor sets, so the main window and both dialogs must exist before
 * this object. savedDevices_ holds the device names meant for the file, apart from those in use,
 * so that a name can be used without being saved.
 */
#include "SavedSettings.h"

#include "CommunicationsDialog.h"
#include "KeyString.h"
#include "KeysDialog.h"
#include "MainWindow.h"
#include "Window.h"

#include <utility>

namespace {

// The first call measures, the second fills. The length is passed explicitly, so no closing zero
// is counted; an empty text measures 0 and gives an empty string.
std::string Utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string bytes(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                        nullptr, nullptr);
    return bytes;
}

} // namespace

SavedSettings::SavedSettings(std::filesystem::path file, bool createFolder)
    : file_(std::move(file), createFolder) {
    // A device name given to Serial after this loop and after Load is in use but not recorded
    // here; one given before would count as saved.
    for (int port = 0; port < PortCount; ++port)
        savedDevices_[port] = mainWindow->Serial.Device(port);
    // A device given on the command line is saved only by OK in Communications.
    communicationsDialog->OnOK = [this] {
        Save(true);
    };
    keysDialog->OnOK = [this] {
        Save(false);
    };
}

// The callbacks hold this object's address, so they must not outlive it. A dialog may have gone
// first, hence the tests.
SavedSettings::~SavedSettings() {
    if (communicationsDialog != nullptr)
        communicationsDialog->OnOK = nullptr;
    if (keysDialog != nullptr)
        keysDialog->OnOK = nullptr;
}

std::wstring SavedSettings::Load() {
    const Settings settings = file_.Read();
    for (std::size_t i = 0; i < KeySlots.size(); ++i) {
        // A value the file does not give leaves the dialog's own in place, here and below.
        if (!settings.keys[i])
            continue;
        std::wstring text; // Latin-1: each byte is the character of that code
        // By way of unsigned char, since a signed 0xE9 would widen to 0xFFE9 instead of é.
        for (const char c : *settings.keys[i])
            text.push_back(static_cast<unsigned char>(c));
        keysDialog->SetSlotText(KeySlots[i].code, text);
    }
    if (settings.emu48)
        keysDialog->SetEmu48(*settings.emu48);
    if (settings.port)
        communicationsDialog->SetSPortIndex(*settings.port);
    if (settings.rateChoice)
        communicationsDialog->SetBPSIndex(*settings.rateChoice);
    if (settings.startRelaying)
        communicationsDialog->SetStartRelaying(*settings.startRelaying);
    for (int port = 0; port < PortCount; ++port) {
        if (settings.devices[port])
            mainWindow->Serial.SetDevice(port, Widen(*settings.devices[port]));
        // Read back from Serial whether or not the file named a device, so a standard name is
        // recorded too.
        savedDevices_[port] = mainWindow->Serial.Device(port);
    }

    // The usable values are already in place by now; an empty result means there is nothing to
    // tell the user.
    if (file_.Problems().empty())
        return {};
    std::wstring problems;
    for (const std::string& problem : file_.Problems())
        problems += Widen(problem) + L"\n";
    const std::wstring problem = L"Cannot use all of the settings file " + FileName() + L":\n" +
                                 problems + L"Tavlik uses its standard values for these, and ";
    // The text so far ends in "and ", and each outcome completes the sentence. A refusal to write
    // comes first, as the advice to press OK would then be wrong.
    if (const std::string refusal = file_.WriteRefusal(); !refusal.empty())
        return problem + L"will not write the file at OK in Communications or Define Keys: " +
               Widen(refusal);
    std::wstring outcome =
        L"leaves the file as it is until you press OK in Communications or Define Keys";
    if (const std::string leftOut = file_.LeftOutAtWrite(); !leftOut.empty())
        outcome += L". " + Widen(leftOut);
    return problem + outcome;
}

void SavedSettings::Save(bool withDevices) {
    Settings settings;
    for (std::size_t i = 0; i < KeySlots.size(); ++i) {
        // What the relay types: the first 255 characters. The field holds Latin-1 only.
        const std::wstring text =
            keysDialog->SlotText(KeySlots[i].code).substr(0, KeyString::MaxLength);
        std::string latin1;
        for (const wchar_t c : text)
            latin1.push_back(static_cast<char>(static_cast<unsigned char>(c)));
        settings.keys[i] = std::move(latin1);
    }
    settings.emu48 = keysDialog->Emu48Checked();
    // A negative index means no choice; the setting is then left unset.
    if (communicationsDialog->SPortIndex() >= 0)
        settings.port = communicationsDialog->SPortIndex();
    if (communicationsDialog->BPSIndex() >= 0)
        settings.rateChoice = communicationsDialog->BPSIndex();
    settings.startRelaying = communicationsDialog->StartRelayingChecked();
    // A copy, so that a failed write leaves savedDevices_ as it was. Without withDevices the names
    // saved before are written again, even if Serial now uses others.
    std::array<std::wstring, PortCount> devices = savedDevices_;
    for (int port = 0; port < PortCount; ++port) {
        if (withDevices)
            devices[port] = mainWindow->Serial.Device(port);
        settings.devices[port] = Utf8(devices[port]);
    }

    try {
        file_.Write(settings);
        // Only once Write has returned without throwing.
        savedDevices_ = devices;
    } catch (const SettingsError& e) {
        // The dialog is hidden by now and its values stay in use; only the file lacks them.
        ShowError(Widen(e.what()));
    }
}

#include "SavedSettings.h"

#include "KeyString.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Window.h"

#include <utility>

namespace {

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
    for (int port = 0; port < PortCount; ++port)
        savedDevices_[port] = Form1->Serial.Device(port);
    // A device given on the command line is saved only by OK in Communications.
    Form2->OnOK = [this] {
        Save(true);
    };
    Form3->OnOK = [this] {
        Save(false);
    };
}

SavedSettings::~SavedSettings() {
    if (Form2 != nullptr)
        Form2->OnOK = nullptr;
    if (Form3 != nullptr)
        Form3->OnOK = nullptr;
}

std::wstring SavedSettings::Load() {
    const Settings settings = file_.Read();
    for (std::size_t i = 0; i < KeySlots.size(); ++i) {
        if (!settings.keys[i])
            continue;
        std::wstring text; // Latin-1: each byte is the character of that code
        for (const char c : *settings.keys[i])
            text.push_back(static_cast<unsigned char>(c));
        Form3->SetSlotText(KeySlots[i].code, text);
    }
    if (settings.emu48)
        Form3->SetEmu48(*settings.emu48);
    if (settings.port)
        Form2->SetSPortIndex(*settings.port);
    if (settings.rateChoice)
        Form2->SetBPSIndex(*settings.rateChoice);
    for (int port = 0; port < PortCount; ++port) {
        if (settings.devices[port])
            Form1->Serial.SetDevice(port, Widen(*settings.devices[port]));
        savedDevices_[port] = Form1->Serial.Device(port);
    }

    if (file_.Problems().empty())
        return {};
    std::wstring problems;
    for (const std::string& problem : file_.Problems())
        problems += Widen(problem) + L"\n";
    const std::wstring problem = L"Cannot use all of the settings file " + FileName() + L":\n" +
                                 problems + L"Tavlik uses its standard values for these, and ";
    if (const std::string refusal = file_.WriteRefusal(); !refusal.empty())
        return problem + L"will not write the file at OK in Communications or Define Keys: " +
               Widen(refusal);
    return problem +
           L"leaves the file as it is until you press OK in Communications or Define Keys";
}

void SavedSettings::Save(bool withDevices) {
    Settings settings;
    for (std::size_t i = 0; i < KeySlots.size(); ++i) {
        // What the relay types: the first 255 characters. The field holds Latin-1 only.
        const std::wstring text = Form3->SlotText(KeySlots[i].code).substr(0, KeyString::MaxLength);
        std::string latin1;
        for (const wchar_t c : text)
            latin1.push_back(static_cast<char>(static_cast<unsigned char>(c)));
        settings.keys[i] = std::move(latin1);
    }
    settings.emu48 = Form3->Emu48Checked();
    if (Form2->SPortIndex() >= 0)
        settings.port = Form2->SPortIndex();
    if (Form2->BPSIndex() >= 0)
        settings.rateChoice = Form2->BPSIndex();
    std::array<std::wstring, PortCount> devices = savedDevices_;
    for (int port = 0; port < PortCount; ++port) {
        if (withDevices)
            devices[port] = Form1->Serial.Device(port);
        settings.devices[port] = Utf8(devices[port]);
    }

    try {
        file_.Write(settings);
        savedDevices_ = devices;
    } catch (const SettingsError& e) {
        ShowError(Widen(e.what()));
    }
}

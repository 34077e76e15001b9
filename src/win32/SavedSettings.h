// Keeps what the user set in the dialogs in a settings file: Load puts the file's values into
// the windows at start-up, and every OK in Communications or Define Keys writes them all back.
#pragma once

#include "Relay.h"
#include "SettingsFile.h"

#include <array>
#include <filesystem>
#include <string>

class SavedSettings {
public:
    // mainWindow, communicationsDialog and keysDialog must exist. createFolder: make the file's
    // folder at the first OK.
    SavedSettings(std::filesystem::path file, bool createFolder);
    ~SavedSettings();
    SavedSettings(const SavedSettings&) = delete;
    SavedSettings& operator=(const SavedSettings&) = delete;

    std::wstring FileName() const { return file_.Path().wstring(); }

    // Puts the file's key strings, Emu48 mode, port, rate and devices into the windows and
    // the serial link. Returns a message naming what could not be used, empty when all could.
    std::wstring Load();

    // Writes the windows' values: the devices in use when withDevices (OK in Communications),
    // otherwise those read or saved before. Shows an error box when the file cannot be written.
    void Save(bool withDevices);

private:
    SettingsFile file_;
    std::array<std::wstring, PortCount> savedDevices_;
};

// Tavlik's settings file: the 49 key strings, Emu48 mode, the port, the rate and the devices
// of the four ports, in an INI text that a person can read and edit:
//
//   [Keys]
//   B11 = A              one entry per calculator key, named as the key
//   B94 = " "            quoted where the value would not read back the same
//   Emu48 = on           on or off
//   [Communications]
//   Port = Com1          Com1 to Com4
//   Rate = 9600          1200, 2400, 4800 or 9600
//   Com1 = /dev/ttyS0    the device of each port
//   StartRelaying = off  on: Start is pressed once the main window is up
//
// The file is UTF-8; key strings are at most 255 characters, all of them Latin-1, and device
// names at most 255 characters. Entries the program does not know, and comments, are kept when
// the file is written back, so that a newer version's settings survive an older one.
#pragma once

#include "IniDocument.h"
#include "KeyTable.h"
#include "Relay.h"

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// What the file holds. An entry that is absent, or that cannot be used, is left empty: the
// program keeps its own value for it.
struct Settings {
    std::array<std::optional<std::string>, KeySlots.size()> keys; // Latin-1, in KeySlots' order
    std::optional<bool> emu48;
    std::optional<int> port;       // 0 for Com1
    std::optional<int> rateChoice; // 0 to 3: 1200, 2400, 4800, 9600 bit/s
    std::array<std::optional<std::string>, PortCount> devices; // UTF-8
    std::optional<bool> startRelaying;
};

// A file that cannot be written, or a value that cannot be saved; the message says which and
// why.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SettingsFile {
public:
    // createFolder: the file's folder is made at the first write if it does not exist.
    explicit SettingsFile(std::filesystem::path path, bool createFolder = false);

    const std::filesystem::path& Path() const { return path_; }

    // Reads the file. Whatever cannot be used (an entry given more than once among it) is left
    // out of the result and described in Problems(), one line each, naming the line and the
    // entry. A missing file is no problem; something other than a regular file is one, and is
    // never opened in a way that could wait (a named pipe). A UTF-16 or UTF-32 file (by its
    // byte-order mark) is one too, named as such, and is never written over.
    Settings Read();
    const std::vector<std::string>& Problems() const { return problems_; }
    // What a Write does to the lines read that cannot be read (not UTF-8, not INI): it leaves
    // them out. In the user's words, for the message that lists the problems; empty when there
    // are none.
    std::string LeftOutAtWrite() const;

    // Replaces the file, in one step, by these settings together with every other line read.
    // Throws SettingsError naming the file and the reason; the old file is then left whole. A
    // read-only file, or one that is not a regular file, is never replaced.
    void Write(const Settings& settings);
    // Why Write would leave the file as it is whatever it is given (the file is read-only, not
    // a regular file, another user's, UTF-16), in the user's words; empty when it would try.
    std::string WriteRefusal() const;

private:
    std::string ForeignRefusal() const;

    std::filesystem::path path_;
    bool createFolder_;
    IniDocument document_;
    std::vector<std::string> problems_;
    std::vector<int> leftOut_;    // the lines read that a Write leaves out
    bool leftOutNotUtf8_ = false; // some of them for not being UTF-8
    std::string foreign_;         // the encoding of a file not to be read nor written over
};

// The user's own settings file: $XDG_CONFIG_HOME/tavlik/tavlik.conf, or
// ~/.config/tavlik/tavlik.conf when that variable is unset, empty or not an absolute path; on
// Windows %APPDATA%\Tavlik\tavlik.conf. Throws SettingsError when no folder can be found.
std::filesystem::path StandardSettingsFile();
// The same for given values of XDG_CONFIG_HOME and HOME (null when unset).
std::filesystem::path StandardSettingsFile(const char* configHome, const char* home);

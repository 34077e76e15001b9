/*
 * Locates, builds, writes, removes and inspects the desktop entry that starts Tavlik at login.
 * LoginStartFile gives the path and LoginStartEntry the text; SetLoginStart puts that text in
 * place or deletes the file, and LoginStartEnabled judges the file by its lines. Nothing is
 * remembered between calls, so the file itself is the only state.
 */
#include "LoginStart.h"

#include "AtomicFile.h"
#include "SettingsFile.h"
#include "Utf8.h"

#include <cstdlib>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// One argument of Exec: quoted when it holds a reserved character, with ", `, $ and \ escaped
// inside the quotes; then, as for every string value, each \ written twice. A % is doubled
// everywhere, since the launcher reads %x as a field code.
std::string ExecArgument(const std::string& argument) {
    // An empty argument holds no reserved character, yet without quotes it would vanish from the
    // Exec line.
    bool quote = argument.empty();
    for (const char c : argument)
        if (std::string_view(" \t\n\"'\\><~|&;$*?#()`=").find(c) != std::string_view::npos)
            quote = true;
    std::string quoted;
    for (const char c : argument) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    if (quote)
        quoted = '"' + quoted + '"';
    // The second pass adds the string-value layer on top of the quoting: a$b becomes "a\$b" above
    // and "a\\$b" here. The order matters, since a reader undoes this layer first.
    std::string escaped;
    for (const char c : quoted) {
        if (c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

} // namespace

// Dropping tavlik.conf and then the tavlik folder leaves the configuration folder: with only
// HOME=/home/u, the result is /home/u/.config/autostart/tavlik.desktop.
fs::path LoginStartFile(const char* configHome, const char* home) {
    // The same folder as the settings file's.
    return StandardSettingsFile(configHome, home).parent_path().parent_path() / "autostart" /
           "tavlik.desktop";
}

fs::path LoginStartFile() {
    return LoginStartFile(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

std::string LoginStartEntry(const fs::path& program, const std::vector<std::string>& arguments) {
    std::string exec = ExecArgument(program.string());
    for (const std::string& argument : arguments)
        exec += ' ' + ExecArgument(argument);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tavlik\n"
           "Comment=Type the keys pressed on a calculator into the focused window\n"
           "Icon=tavlik\n"
           "Exec=" +
           exec +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool LoginStartEnabled(const fs::path& file) {
    std::string text;
    try {
        text = ReadWholeFile(file, 64 * 1024);
    } catch (const std::system_error&) {
        return false; // not there, or nothing a session would run
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::string entry;
        // Blanks go wherever they stand, so "Hidden = true" matches too, and a carriage return
        // from a CRLF file does not spoil the comparison.
        for (const char c : line)
            if (c != ' ' && c != '\t' && c != '\r')
                entry += c;
        entry = AsciiLower(entry);
        if (entry == "hidden=true" || entry == "x-gnome-autostart-enabled=false")
            return false;
    }
    return true;
}

void SetLoginStart(const fs::path& file, bool enabled, const std::string& entry) {
    const std::string cannot =
        std::string("Cannot ") + (enabled ? "write " : "remove ") + file.string() + ": ";
    try {
        if (enabled) {
            fs::create_directories(file.parent_path());
            ReplaceFileContents(file, entry);
        } else {
            // Removing a file that is not there is no error, so switching off twice succeeds.
            fs::remove(file);
        }
    } catch (const std::system_error& e) {
        throw SettingsError(cannot + e.what());
    }
}

// Starting Tavlik when the user logs in, the freedesktop way: a desktop entry in the user's
// autostart folder, $XDG_CONFIG_HOME/autostart/tavlik.desktop, which the session runs at login.
// Whether Tavlik starts at login is whatever that file says, read anew each time it is asked.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// $XDG_CONFIG_HOME/autostart/tavlik.desktop, or ~/.config/autostart/tavlik.desktop when that
// variable is unset, empty or not an absolute path. Throws SettingsError when neither is set.
std::filesystem::path LoginStartFile(const char* configHome, const char* home);
std::filesystem::path LoginStartFile();

// The desktop entry that runs the program with these arguments (each quoted as the
// Exec key of a desktop entry asks, where it needs it).
std::string LoginStartEntry(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments);

// Whether the session starts Tavlik at login: the file is there and not hidden (Hidden=true,
// or X-GNOME-Autostart-enabled=false, which desktops write to switch an entry off).
bool LoginStartEnabled(const std::filesystem::path& file);

// Writes the entry (in one step, making the folder if need be) or removes the file. Throws
// SettingsError naming the file and the reason.
void SetLoginStart(const std::filesystem::path& file, bool enabled, const std::string& entry);

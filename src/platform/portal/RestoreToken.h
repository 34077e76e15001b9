// The RemoteDesktop portal's restore token, kept between runs so that the user's consent is
// asked once: in $XDG_CONFIG_HOME/tavlik/ (~/.config/tavlik/), readable by its owner only.
#pragma once

#include <filesystem>
#include <string>

// The file that keeps the token; throws SettingsError when neither XDG_CONFIG_HOME nor HOME
// gives a folder.
std::filesystem::path RestoreTokenFile();

// The token kept in the file; empty when there is none or it is not a token.
std::string LoadRestoreToken(const std::filesystem::path& file);

// Keeps the token (removes the file for an empty one). The folder is created for its owner
// only; the file is made owner-only before it is written. Returns why the token could not be
// kept, or nothing.
std::string SaveRestoreToken(const std::filesystem::path& file, const std::string& token);

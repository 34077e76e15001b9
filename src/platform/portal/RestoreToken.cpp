#include "RestoreToken.h"

#include "AtomicFile.h"
#include "SettingsFile.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Portals hand out UUIDs; anything much longer, or with control characters, is no token.
constexpr std::size_t MaxTokenSize = 512;

bool IsToken(const std::string& text) {
    return !text.empty() && text.size() <= MaxTokenSize &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7F; });
}

} // namespace

fs::path RestoreTokenFile() {
    return StandardSettingsFile().parent_path() / "portal-restore-token";
}

std::string LoadRestoreToken(const fs::path& file) {
    std::string text;
    try {
        text = ReadWholeFile(file, MaxTokenSize + 2);
    } catch (const std::system_error&) {
        return {};
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return IsToken(text) ? text : std::string();
}

std::string SaveRestoreToken(const fs::path& file, const std::string& token) {
    std::error_code error;
    if (token.empty()) {
        fs::remove(file, error);
        return error ? error.message() : std::string();
    }
    if (!IsToken(token))
        return "the portal's token is not one";
    const fs::path folder = file.parent_path();
    if (!fs::is_directory(folder, error)) {
        fs::create_directories(folder, error);
        if (error)
            return error.message();
        // Other users have no business in the folder that holds a consent to type.
        fs::permissions(folder, fs::perms::owner_all, error);
    }
    // An existing file keeps its permissions when replaced: make them owner-only first.
    if (chmod(file.c_str(), S_IRUSR | S_IWUSR) != 0 && errno != ENOENT)
        return std::generic_category().message(errno);
    try {
        ReplaceFileContents(file, token + "\n");
    } catch (const std::system_error& e) {
        return e.code().message();
    }
    return {};
}

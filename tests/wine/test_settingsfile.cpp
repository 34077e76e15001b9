// The settings file on Windows: written in one step through ReplaceFileW or MoveFileExW, so
// that a failure (a read-only file, a file another program holds) leaves the old file whole and
// nothing else behind; devices and folders are no settings files; messages name the file as
// Windows spells it.

#include "Check.h"
#include "SettingsFile.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path scratch;

std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const fs::path& file, const std::string& contents) {
    std::ofstream(file, std::ios::binary) << contents;
}

// The names in the folder: nothing is left behind by a write, whether it worked or not.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// A folder of its own for each test, with a name beyond ASCII.
fs::path Folder(const wchar_t* name) {
    const fs::path folder = scratch / (std::wstring(name) + L" J\u00f6rg \u20ac");
    fs::create_directories(folder);
    return folder;
}

Settings Some() {
    Settings settings;
    settings.keys[0] = "new \xe9";
    settings.emu48 = false;
    settings.devices[2] = "COM7";
    return settings;
}

// The message a failed write gives, empty when it worked.
std::string WriteError(SettingsFile& file, const Settings& settings) {
    try {
        file.Write(settings);
        return {};
    } catch (const SettingsError& e) {
        return e.what();
    }
}

void NewFileRoundTrip() {
    const fs::path folder = Folder(L"new");
    SettingsFile file(folder / "tavlik.conf");
    file.Read();
    CHECK_EQ(WriteError(file, Some()), "");
    const Settings read = SettingsFile(folder / "tavlik.conf").Read();
    CHECK(read.keys[0] == std::optional<std::string>("new \xe9"));
    CHECK(read.emu48 == std::optional<bool>(false));
    CHECK(read.devices[2] == std::optional<std::string>("COM7"));
    CHECK_EQ(Names(folder).size(), 1u);

    // Again, over the file it made. (Windows' ReplaceFileW would also keep the old file's
    // attributes; Wine's does not.)
    Settings other = Some();
    other.keys[0] = "again";
    CHECK_EQ(WriteError(file, other), "");
    CHECK(SettingsFile(folder / "tavlik.conf").Read().keys[0] ==
          std::optional<std::string>("again"));
    CHECK_EQ(Names(folder).size(), 1u);
}

// A failed write names the file (UTF-8, as Windows spells it) and the reason, and leaves the
// old file whole and alone in its folder.
void ReadOnlyFileIsLeftAlone() {
    const fs::path folder = Folder(L"read-only");
    const fs::path path = folder / "tavlik.conf";
    const std::string old = "[Keys]\r\nB11 = old\r\n";
    Put(path, old);
    SettingsFile file(path);
    file.Read();
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
    CHECK_EQ(WriteError(file, Some()),
             "Cannot save the settings to " + path.string() + ": The file is read-only");
    CHECK((GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY) != 0);
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    CHECK_EQ(Contents(path), old);
    CHECK_EQ(Names(folder).size(), 1u);
}

// Another program has the file open and lets nobody delete or rename it, as some editors and
// backup programs do.
void HeldFileStaysWhole() {
    const fs::path folder = Folder(L"held");
    const fs::path path = folder / "tavlik.conf";
    const std::string old = "[Keys]\nB11 = old\n";
    Put(path, old);
    SettingsFile file(path);
    file.Read();
    const HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    CHECK(held != INVALID_HANDLE_VALUE);
    const std::string error = WriteError(file, Some());
    CloseHandle(held);
    const std::string start = "Cannot save the settings to " + path.string() + ": ";
    if (error.rfind(start, 0) != 0 || error.size() == start.size())
        CHECK_EQ(error, start + "(the reason)");
    CHECK_EQ(Contents(path), old);
    CHECK_EQ(Names(folder).size(), 1u);
    // Once it is let go, the next OK writes.
    CHECK_EQ(WriteError(file, Some()), "");
    CHECK(SettingsFile(path).Read().keys[0] == std::optional<std::string>("new \xe9"));
}

// What Read reports for paths that are no settings file.
void NoSettingsFile() {
    const struct {
        fs::path path;
        std::string problem; // empty: none
    } cases[] = {
        {Folder(L"missing") / "tavlik.conf", ""},
        {scratch / "no such folder" / "tavlik.conf", ""},
        {Folder(L"folder"), "the file cannot be read: It is a folder, not a file"},
        {L"NUL", "the file cannot be read: It is a device, not a file"},
    };
    for (const auto& c : cases) {
        SettingsFile file(c.path);
        file.Read();
        const std::vector<std::string> want =
            c.problem.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.problem};
        if (file.Problems() != want)
            CHECK_EQ(c.path.string() + ": " + (file.Problems().empty() ? "" : file.Problems()[0]),
                     c.path.string() + ": " + c.problem);
    }
    // Writing to a folder's name is refused the same way.
    SettingsFile folder(Folder(L"folder"));
    CHECK_EQ(WriteError(folder, Some()), "Cannot save the settings to " +
                                             Folder(L"folder").string() +
                                             ": It is a folder, not a file");
}

// The settings folder is made with the folders above it; where it cannot be, the reason is the
// true one: a drive that is not there, a file in the way.
void MissingFolders() {
    const fs::path nested = Folder(L"nested") / L"AppData" / L"Tavlik" / L"tavlik.conf";
    SettingsFile made(nested, true);
    CHECK_EQ(WriteError(made, Some()), "");
    CHECK(fs::is_regular_file(nested));

    wchar_t letter = L'Q';
    while (letter <= L'Y' &&
           GetDriveTypeW((std::wstring(1, letter) + L":\\").c_str()) != DRIVE_NO_ROOT_DIR)
        ++letter;
    const fs::path onMissingDrive = std::wstring(1, letter) + L":\\AppData\\Tavlik\\tavlik.conf";
    SettingsFile missing(onMissingDrive, true);
    CHECK_EQ(WriteError(missing, Some()),
             "Cannot save the settings to " + onMissingDrive.string() + ": The drive " +
                 std::string(1, static_cast<char>(letter)) + ": does not exist");

    const fs::path blocked = Folder(L"blocked");
    Put(blocked / L"Tavlik", "a file");
    SettingsFile inTheWay(blocked / L"Tavlik" / L"tavlik.conf", true);
    CHECK_EQ(WriteError(inTheWay, Some()),
             "Cannot save the settings to " + (blocked / L"Tavlik" / L"tavlik.conf").string() +
                 ": " + (blocked / L"Tavlik").string() + " is a file, not a folder");
}

} // namespace

int wmain() {
    // A scratch folder of its own, emptied first.
    scratch = fs::temp_directory_path() / "tavlik settings test";
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    fs::create_directories(scratch);
    return check::Run({
        {"a new file, and the same file again", NewFileRoundTrip},
        {"a read-only file is left alone, with a message", ReadOnlyFileIsLeftAlone},
        {"a file another program holds stays whole, with a message", HeldFileStaysWhole},
        {"folders, devices and missing files", NoSettingsFile},
        {"missing folders are made, or the reason is given", MissingFolders},
    });
}

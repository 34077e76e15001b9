// KeyStringSender with UseDll on Windows: FW32SNDKEY.DLL from the executable's own folder, by its
// export with ordinal 1, and the built-in interpreter whenever that library is missing or lacks the
// export. The stand-in libraries are built by the suite: one exports ordinal 1, one does not.
// Usage: test_senderlibrary.exe WITH_ENTRY.dll WITHOUT_ENTRY.dll (the test runs from a folder of
// its own, where it installs the one it needs as FW32SNDKEY.DLL).

#include "Check.h"
#include "KeyStringSender.h"
#include "RecordingKeyboard.h"
#include "Synthesis.h"

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

fs::path withEntry;
fs::path withoutEntry;
RecordingKeyboard keyboard;

fs::path ExecutableFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

fs::path Installed() {
    return ExecutableFolder() / SenderLibraryFile;
}

// Puts a copy of the library where the sender looks for it, or none.
void Install(const fs::path& library) {
    std::error_code ignored;
    fs::remove(Installed(), ignored);
    if (!library.empty())
        fs::copy_file(library, Installed());
}

// "+A -A": the recorded key presses and releases, modifiers by name.
std::string Typed() {
    std::string shown;
    for (const KeyEvent& e : keyboard.events) {
        shown += shown.empty() ? "" : " ";
        shown += (e.flags & 2) != 0 ? '-' : '+';
        if (e.vk == 0x12)
            shown += "Alt";
        else
            shown += static_cast<char>(e.vk);
    }
    keyboard.events.clear();
    return shown;
}

// Every test starts with no library installed, no latch set and no entry cached.
void Fresh() {
    keyboard.events.clear();
    ClearLatches();
    Install({});
    CHECK(DllSendProc == nullptr);
}

void MissingLibraryFallsBackAndIsTriedAgain() {
    Fresh();
    KeyStringSender sender;
    sender.SetUseDll(true);
    CHECK_EQ(sender.SendKeys(KeyString("ab")), 0);
    CHECK_EQ(Typed(), "+A -A +B -B");

    Install(withEntry);
    CHECK_EQ(sender.SendKeys(KeyString("ab")), 2000 + 'b');
    CHECK_EQ(Typed(), "");
}

void LibraryWithoutOrdinalOneFallsBack() {
    Fresh();
    Install(withoutEntry);
    KeyStringSender sender;
    sender.SetUseDll(true);
    CHECK_EQ(sender.SendKeys(KeyString("x")), 0);
    CHECK_EQ(sender.SendKeys(KeyString("")), -1);
    CHECK_EQ(Typed(), "+X -X");
}

void ResultIsReturnedUnchangedAndLatchesAreLeftAlone() {
    Fresh();
    Install(withEntry);
    {
        KeyStringSender sender;
        sender.SetUseDll(true);
        AltLatch = true;
        CHECK_EQ(sender.SendKeys(KeyString("{ENTER}")), 7000 + '}');
        CHECK_EQ(sender.SendKeys(KeyString("")), 0); // the library serves even an empty string
        CHECK(AltLatch);
        CHECK_EQ(Typed(), "");
    }
    // The library went with the sender that loaded it; so did the shared entry.
    CHECK(DllSendProc == nullptr);
    ClearLatches();
}

void LibraryOnTheSearchPathIsNeverLoaded() {
    Fresh();
    // A planted copy in the current folder and in a folder on PATH: both are places anyone who
    // can write there would get code run inside this program.
    const fs::path planted = fs::temp_directory_path() / "tavlik-planted";
    fs::create_directories(planted);
    fs::copy_file(withEntry, planted / SenderLibraryFile, fs::copy_options::overwrite_existing);
    const fs::path previous = fs::current_path();
    fs::current_path(planted);
    wchar_t path[32768] = {};
    GetEnvironmentVariableW(L"PATH", path, 32768);
    SetEnvironmentVariableW(L"PATH", (planted.wstring() + L";" + path).c_str());
    {
        KeyStringSender sender;
        sender.SetUseDll(true);
        CHECK_EQ(sender.SendKeys(KeyString("z")), 0);
        CHECK_EQ(Typed(), "+Z -Z");
    }
    CHECK(GetModuleHandleW(L"FW32SNDKEY.DLL") == nullptr);
    SetEnvironmentVariableW(L"PATH", path);
    fs::current_path(previous);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::printf("usage: test_senderlibrary WITH_ENTRY.dll WITHOUT_ENTRY.dll\n");
        return 2;
    }
    withEntry = fs::absolute(argv[1]);
    withoutEntry = fs::absolute(argv[2]);
    SetKeyboard(&keyboard);
    const int status = check::Run({
        {"missing library falls back, and is tried again", MissingLibraryFallsBackAndIsTriedAgain},
        {"library without ordinal 1 falls back", LibraryWithoutOrdinalOneFallsBack},
        {"result unchanged, latches left alone", ResultIsReturnedUnchangedAndLatchesAreLeftAlone},
        {"library on the search path is never loaded", LibraryOnTheSearchPathIsNeverLoaded},
    });
    Install({});
    SetKeyboard(nullptr);
    return status;
}

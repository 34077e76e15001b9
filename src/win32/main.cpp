// Tavlik for Windows: types a calculator's keys into the window that has the keyboard focus.
//
// The calculator sends one byte per key press over a COM port; the relay (Start on the main
// window) types the key string the user gave that key.

#include "AboutBox.h"
#include "CommunicationsDialog.h"
#include "KeysDialog.h"
#include "MainWindow.h"
#include "Platform.h"
#include "SavedSettings.h"
#include "SettingsFile.h"
#include "Window.h"

#include <windows.h>

#include <shellapi.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const wchar_t* Usage =
    L"Usage: tavlik [--com1 PORT] [--com2 PORT] [--com3 PORT] [--com4 PORT]\n"
    L"              [--settings FILE | --remember]\n"
    L"\n"
    L"Types the keys pressed on a calculator connected to a serial port into the window\n"
    L"that has the keyboard focus.\n"
    L"\n"
    L"  --comN PORT      the port behind choice ComN of the Communications dialog\n"
    L"                   (default COMN; another port such as COM7, or a device path)\n"
    L"  --settings FILE  read the key strings, Emu48 mode, port, rate and ports from FILE\n"
    L"                   at start-up, and write them back at each OK in Communications\n"
    L"                   or Define Keys\n"
    L"  --remember       the same with your own settings file,\n"
    L"                   %APPDATA%\\Tavlik\\tavlik.conf\n"
    L"  --help           show this text\n"
    L"  --version        show the program's name and version\n";

// Text for the user outside the windows: on the console or pipe the program was started from,
// or else in a message box.
void Tell(const std::wstring& text, bool error) {
    const HANDLE out = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                          nullptr, 0, nullptr, nullptr);
        std::string bytes(n, '\0');
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                            nullptr, nullptr);
        DWORD written = 0;
        if (WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
            return;
    }
    MessageBoxW(nullptr, text.c_str(), ApplicationTitle().c_str(),
                MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

struct Options {
    std::optional<std::wstring> devices[PortCount];
    std::optional<std::wstring> settings;
    bool remember = false;
};

// The command line's options; nothing when the program is to end at once with exitCode.
std::optional<Options> ParseOptions(int& exitCode) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const std::vector<std::wstring> args(argv + 1, argv + argc);
    LocalFree(argv);

    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
            Tell(Usage, false);
            exitCode = 0;
            return std::nullopt;
        }
        if (arg == L"--version") {
            Tell(L"tavlik " TAVLIK_VERSION_W L"\n", false);
            exitCode = 0;
            return std::nullopt;
        }
        bool known = false;
        if (arg == L"--remember") {
            options.remember = known = true;
        } else if (arg == L"--settings" && i + 1 < args.size()) {
            options.settings = args[++i];
            known = true;
        } else if (arg.rfind(L"--settings=", 0) == 0) {
            options.settings = arg.substr(11);
            known = true;
        }
        for (int port = 0; port < PortCount; ++port) {
            const std::wstring name = L"--com" + std::to_wstring(port + 1);
            if (arg == name && i + 1 < args.size()) {
                options.devices[port] = args[++i];
                known = true;
            } else if (arg.rfind(name + L"=", 0) == 0) {
                options.devices[port] = arg.substr(name.size() + 1);
                known = true;
            }
        }
        if (!known) {
            Tell(L"tavlik: unknown option or missing value: " + arg + L" (see --help)\n", true);
            exitCode = 2;
            return std::nullopt;
        }
    }
    if (options.settings && options.remember) {
        Tell(L"tavlik: --settings and --remember cannot be used together\n", true);
        exitCode = 1;
        return std::nullopt;
    }
    if (options.settings && options.settings->empty()) {
        Tell(L"tavlik: --settings needs the name of a file\n", true);
        exitCode = 1;
        return std::nullopt;
    }
    return options;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
    int exitCode = 0;
    const std::optional<Options> options = ParseOptions(exitCode);
    if (!options)
        return exitCode;

    try {
        const OpenedKeyboard keyboard = OpenKeyboard({RequestedRoute({}), {}});
        SetKeyboard(keyboard.keyboard.get());

        MainWindow window;
        CommunicationsDialog communications;
        KeysDialog keys;
        AboutBox about;

        // Plain tavlik reads and writes no file.
        std::unique_ptr<SavedSettings> saved;
        std::wstring settingsProblem;
        try {
            if (options->settings) {
                // Made absolute, so that messages name the file in full.
                const std::filesystem::path given(*options->settings);
                std::error_code noFolder;
                const std::filesystem::path file = std::filesystem::absolute(given, noFolder);
                saved = std::make_unique<SavedSettings>(noFolder ? given : file, false);
            } else if (options->remember) {
                saved = std::make_unique<SavedSettings>(StandardSettingsFile(), true);
            }
        } catch (const SettingsError& e) {
            settingsProblem = Widen(e.what());
        }
        if (saved)
            settingsProblem = saved->Load();
        // The command line wins over the file for this run.
        for (int port = 0; port < PortCount; ++port)
            if (options->devices[port])
                window.Serial.SetDevice(port, *options->devices[port]);
        ShowWindow(window.Handle(), show);
        UpdateWindow(window.Handle());
        if (!settingsProblem.empty())
            ShowError(settingsProblem);

        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0)
            DispatchOne(message);
        SetKeyboard(nullptr);
    } catch (const std::exception& e) {
        // Without a keyboard to type on the program is no use: a failure, for whoever started it.
        ShowError(Widen(e.what()));
        return 1;
    }
    return 0;
}

// Tavlik for Windows: types a calculator's keys into the window that has the keyboard focus.
//
// The calculator sends one byte per key press over a COM port; the relay (Start on the main
// window) types the key string the user gave that key.

#include "AboutBox.h"
#include "CalculatorFinder.h"
#include "CalculatorSearch.h"
#include "CommunicationsDialog.h"
#include "KeysDialog.h"
#include "LoginStart.h"
#include "MainWindow.h"
#include "Platform.h"
#include "SavedSettings.h"
#include "SettingsFile.h"
#include "Window.h"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The 30 seconds named here are only text; Find takes its default from FindTimeoutSeconds, so the
// two must be changed together.
constexpr const wchar_t* Usage =
    L"Usage: tavlik [--com1 PORT] [--com2 PORT] [--com3 PORT] [--com4 PORT]\n"
    L"              [--settings FILE | --remember] [--start]\n"
    L"       tavlik --find [--timeout SECONDS] [--comN PORT] [--settings FILE | --remember]\n"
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
    L"  --start          start relaying once the main window is up; a port not\n"
    L"                   plugged in yet is waited for\n"
    L"  --find           find the calculator: listen to every serial port for a key\n"
    L"                   press, print the port and the rate it came at, and end,\n"
    L"                   without windows\n"
    L"  --timeout SECONDS  how long --find waits for a key press (default 30)\n"
    L"  --help           show this text\n"
    L"  --version        show the program's name and version\n";

// Where text for the user outside the windows goes: the handle the program was given, else the
// console of the program that started it (a windowed program gets none of its own); null when
// there is neither.
HANDLE OutputHandle(bool error) {
    const HANDLE given = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (given != nullptr && given != INVALID_HANDLE_VALUE)
        return given;
    // A process can be attached to one console at a time, so the attempt is made once and its
    // result, null included, serves both output and error text from then on.
    static const HANDLE console = [] {
        if (!AttachConsole(ATTACH_PARENT_PROCESS))
            return HANDLE(nullptr);
        const HANDLE opened =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        return opened == INVALID_HANDLE_VALUE ? HANDLE(nullptr) : opened;
    }();
    return console;
}

// Text for the user outside the windows: on the console or pipe the program was started from,
// or else, when box, in a message box.
void Tell(const std::wstring& text, bool error, bool box = true) {
    if (const HANDLE out = OutputHandle(error)) {
        const std::string bytes = Narrow(text);
        DWORD written = 0;
        // When the write fails, as on a pipe whose reader has gone, the text still reaches the
        // user through the box below, if box allows it.
        if (WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
            return;
    }
    if (box)
        MessageBoxW(nullptr, text.c_str(), ApplicationTitle().c_str(),
                    MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

// What the command line asked for. An empty optional means that the option was not given, which
// lets the settings file or the default decide.
struct Options {
    // Indexed from 0, so --com1 fills devices[0].
    std::optional<std::wstring> devices[PortCount];
    std::optional<std::wstring> settings;
    bool remember = false;
    bool find = false;
    bool start = false;
    // In seconds, from 1 to LongestTimeout; set only together with --find.
    std::optional<int> timeout;
};

// One day, 86,400 seconds. In milliseconds that is 86,400,000, which fits the DWORD that Find
// passes to its waits.
constexpr int LongestTimeout = 24 * 3600;

// The command line's options; nothing when the program is to end at once with exitCode.
std::optional<Options> ParseOptions(int& exitCode) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    // Copies the arguments without the program's own name, so that the array can be freed at once.
    const std::vector<std::wstring> args(argv + 1, argv + argc);
    LocalFree(argv);

    Options options;
    // The usage errors of --find end it with 2, the others with 1 as before.
    const bool finding = std::ranges::find(args, std::wstring(L"--find")) != args.end();
    // Applies to the checks after the loop; an unknown option ends with 2 in either case.
    const int usage = finding ? 2 : 1;
    std::optional<std::wstring> timeout;
    // Options act in the order given: --help after an unknown option is not reached, and a word
    // that follows an option needing a value is taken as that value, even if it looks like an
    // option.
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
        // arg stays bound to the option's own word when ++i steps to its value, so the port loop
        // below does not mistake a value for another option.
        bool known = false;
        if (arg == L"--remember") {
            options.remember = known = true;
        } else if (arg == L"--start") {
            options.start = known = true;
        } else if (arg == L"--find") {
            options.find = known = true;
        } else if (arg == L"--timeout" && i + 1 < args.size()) {
            timeout = args[++i];
            known = true;
        } else if (arg.rfind(L"--timeout=", 0) == 0) {
            // The prefix "--timeout=" has 10 characters, so "--timeout=45" leaves "45".
            timeout = arg.substr(10);
            known = true;
        } else if (arg == L"--settings" && i + 1 < args.size()) {
            options.settings = args[++i];
            known = true;
        } else if (arg.rfind(L"--settings=", 0) == 0) {
            options.settings = arg.substr(11);
            known = true;
        }
        for (int port = 0; port < PortCount; ++port) {
            // Matching the whole word, or the name with its equals sign, keeps "--com10=X" from
            // counting as --com1. From "--com1=COM7" the text after 6 + 1 characters is COM7. When
            // a port is given twice, the later one stays.
            const std::wstring name = L"--com" + std::to_wstring(port + 1);
            if (arg == name && i + 1 < args.size()) {
                options.devices[port] = args[++i];
                known = true;
            } else if (arg.rfind(name + L"=", 0) == 0) {
                options.devices[port] = arg.substr(name.size() + 1);
                known = true;
            }
        }
        // An option that needs a value but stands last on the line also ends up here, because the
        // i + 1 tests fail for it.
        if (!known) {
            Tell(L"tavlik: unknown option or missing value: " + arg + L" (see --help)\n", true);
            exitCode = 2;
            return std::nullopt;
        }
    }
    // Checked after the loop so that the order of the options does not matter.
    if (options.settings && options.remember) {
        Tell(L"tavlik: --settings and --remember cannot be used together\n", true);
        exitCode = usage;
        return std::nullopt;
    }
    if (options.settings && options.settings->empty()) {
        Tell(L"tavlik: --settings needs the name of a file\n", true);
        exitCode = usage;
        return std::nullopt;
    }
    if (timeout) {
        if (!finding) {
            Tell(L"tavlik: --timeout is for --find\n", true);
            exitCode = usage;
            return std::nullopt;
        }
        wchar_t* end = nullptr;
        const long seconds = std::wcstol(timeout->c_str(), &end, 10);
        // end stops at the first character that is not part of the number, so "30s" is refused.
        // Empty text would also end at its terminator and is tested on its own. A number too large
        // for long comes back as the largest long, which is over the limit.
        if (timeout->empty() || *end != L'\0' || seconds <= 0 || seconds > LongestTimeout) {
            Tell(L"tavlik: --timeout needs a number of seconds from 1 to " +
                     std::to_wstring(LongestTimeout) + L"\n",
                 true);
            exitCode = usage;
            return std::nullopt;
        }
        options.timeout = static_cast<int>(seconds);
    }
    return options;
}

// "Start Tavlik when I log in" runs this program by its full path with the settings file in use,
// and starts relaying.
void OfferLoginStart(CommunicationsDialog& communications, const Options& options,
                     const SavedSettings& saved) {
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (n == 0)
            return; // no path to run: the box stays disabled
        // GetModuleFileNameW returns the buffer's full size when the path was cut off, so only a
        // smaller result is complete; otherwise the buffer doubles, from 260 to 520 to 1040
        // characters, and the call is repeated.
        if (n < program.size()) {
            program.resize(n);
            break;
        }
        program.resize(program.size() * 2);
    }
    std::vector<std::wstring> arguments;
    // saved exists only when one of the two options was given, so without --remember it was
    // --settings. The file name goes in as SavedSettings holds it, in full where it could be made
    // absolute, because a start at login need not begin in the present folder.
    if (options.remember)
        arguments = {L"--remember"};
    else
        arguments = {L"--settings", saved.FileName()};
    arguments.push_back(L"--start");
    communications.SetLoginStart(LoginStartCommand(program, arguments));
}

// tavlik --find: listens to every candidate port for a key press, and prints where it came
// from. 0 when one came, 1 when none did in the time (or no port could be listened to).
int Find(const Options& options) {
    // Filled in three layers, each replacing the one before: COM1 and its successors, then the
    // settings file's devices, then the command line's.
    std::array<std::wstring, PortCount> devices;
    for (int i = 0; i < PortCount; ++i)
        devices[i] = L"COM" + std::to_wstring(i + 1);
    int firstRate = 9600;
    try {
        std::optional<std::filesystem::path> path;
        if (options.settings) {
            const std::filesystem::path given(*options.settings);
            std::error_code noFolder;
            // With an error code, absolute reports failure instead of throwing, and the path is
            // then used as it was typed.
            const std::filesystem::path file = std::filesystem::absolute(given, noFolder);
            path = noFolder ? given : file;
        } else if (options.remember) {
            path = StandardSettingsFile();
        }
        if (path) {
            SettingsFile file(*path);
            const Settings settings = file.Read();
            // Problems in the file are reported without a message box and do not stop the search.
            for (const std::string& problem : file.Problems())
                Tell(L"tavlik: " + file.Path().wstring() + L": " + Widen(problem) + L"\n", true,
                     false);
            for (int i = 0; i < PortCount; ++i)
                if (settings.devices[i])
                    devices[i] = Widen(*settings.devices[i]);
            if (settings.rateChoice)
                firstRate = CalculatorRates.at(*settings.rateChoice);
        }
    } catch (const SettingsError& e) {
        // A settings error does not end the search either; it goes on with the devices and rate
        // set so far.
        Tell(L"tavlik: " + Widen(e.what()) + L"\n", true, false);
    }
    for (int i = 0; i < PortCount; ++i)
        if (options.devices[i])
            devices[i] = *options.devices[i];

    // Built only now, because the candidates depend on all three layers of devices and the rate on
    // the file.
    CalculatorSearch search(SearchCandidates(devices), firstRate);
    for (const std::wstring& problem : search.Problems())
        Tell(L"tavlik: " + problem + L"\n", true, false);
    if (search.Listening().empty()) {
        Tell(L"tavlik: " + Widen(NoPortMessage()) + L"\n", true);
        return 1;
    }
    // The names are collected twice: joined as wide text for the line printed now, and singly as
    // UTF-8 for NothingMessage at the end.
    std::wstring listening;
    std::vector<std::string> listened;
    for (const std::wstring& device : search.Listening()) {
        listening += (listening.empty() ? L"" : L", ") + device;
        listened.push_back(Narrow(device));
    }
    // Prompts and problems go to the error stream, so standard output carries just the result
    // line, such as "COM7 9600", and a script can read it.
    Tell(Widen(PressAKeyMessage()) + L"\n", true, false);
    Tell(L"Listening to " + listening + L"\n", true, false);

    const int seconds = options.timeout.value_or(FindTimeoutSeconds);
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
    // The time is read again before each turn. As now is below the deadline inside the loop, left
    // is at least 1 and cannot wrap around.
    for (ULONGLONG now = GetTickCount64(); now < deadline; now = GetTickCount64()) {
        // Fetched anew each turn because ports can drop out. An event and its port share the same
        // index in the two lists.
        const CalculatorSearch::Waits waits = search.Events();
        const DWORD left = static_cast<DWORD>(deadline - now);
        // WaitForMultipleObjects does not accept a count of zero, so this case is handled first.
        // The remaining time is slept out, and the run ends like one in which no key came.
        if (waits.events.empty()) {
            // Every port has gone away: nothing can answer any more.
            Sleep(left);
            break;
        }
        // The system waits for at most MAXIMUM_WAIT_OBJECTS handles in one call.
        const DWORD count =
            static_cast<DWORD>(std::min<std::size_t>(waits.events.size(), MAXIMUM_WAIT_OBJECTS));
        const DWORD signalled = WaitForMultipleObjects(count, waits.events.data(), FALSE, left);
        if (signalled == WAIT_TIMEOUT)
            continue;
        // WAIT_FAILED is the largest DWORD, so this one comparison catches it along with every
        // other result that is not an index into the events.
        if (signalled >= WAIT_OBJECT_0 + count) {
            Tell(L"tavlik: cannot wait for the serial ports: error " +
                     std::to_wstring(GetLastError()) + L"\n",
                 true);
            return 1;
        }
        std::wstring wrongRate;
        // A signalled event need not mean a find: Collect may return nothing, with or without a
        // text in wrongRate, and the loop then goes on with the time that is left.
        const auto found = search.Collect(waits.ports[signalled - WAIT_OBJECT_0], wrongRate);
        if (!wrongRate.empty())
            Tell(L"tavlik: " + wrongRate + L"\n", true, false);
        if (found) {
            Tell(found->device + L" " + std::to_wstring(found->rate) + L"\n", false);
            return 0;
        }
    }
    Tell(L"tavlik: " + Widen(NothingMessage(listened, seconds)) + L"\n", true);
    return 1;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
    int exitCode = 0;
    const std::optional<Options> options = ParseOptions(exitCode);
    if (!options)
        return exitCode;
    // --find runs before a keyboard is opened or a window made, so it needs neither.
    if (options->find)
        return Find(*options);

    try {
        // Declared before the windows and so destroyed after them. SetKeyboard receives only a
        // plain pointer, which is why it is reset to null after the message loop, while the
        // keyboard still exists.
        const OpenedKeyboard keyboard = OpenKeyboard({RequestedRoute({}), {}});
        SetKeyboard(keyboard.keyboard.get());

        // The windows must exist before SavedSettings is made, since it works on them; as a later
        // local it is also destroyed before them.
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
            // saved stays null here, so the program runs on without a settings file, and the
            // message waits until the main window is up.
            settingsProblem = Widen(e.what());
        }
        if (saved) {
            settingsProblem = saved->Load();
            OfferLoginStart(communications, *options, *saved);
        }
        // The command line wins over the file for this run.
        for (int port = 0; port < PortCount; ++port)
            if (options->devices[port])
                window.Serial.SetDevice(port, *options->devices[port]);
        // Shown only after Load and the command line have set everything, so the window does not
        // appear with values about to change.
        ShowWindow(window.Handle(), show);
        UpdateWindow(window.Handle());
        if (!settingsProblem.empty())
            ShowError(settingsProblem);
        // Comes last, so the relay starts with the final devices and after the user has closed the
        // error box, which blocks until then.
        if (options->start || communications.StartRelayingChecked())
            window.StartAtLaunch();

        MSG message;
        // GetMessageW gives 0 for WM_QUIT and -1 for an error; testing for more than 0 ends the
        // loop on both.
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

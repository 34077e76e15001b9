// tavlik-sendkeys: types key strings into the focused window, or prints the key events that
// would be sent. Each argument is one key string, sent in order as separate calls, so a
// modifier latched at the end of one applies to the first key of the next.

#include "KeyString.h"
#include "KeyStringSender.h"
#include "Platform.h"
#include "RecordingKeyboard.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include "XkbLayout.h"

#include <pthread.h>
#endif

namespace {

constexpr const char* usage =
#ifdef _WIN32
    "Usage: tavlik-sendkeys [--tokens-only] [--dry-run] [--route NAME] [--verbose] [--]\n"
    "                       KEYSTRING...\n"
#else
    "Usage: tavlik-sendkeys [--tokens-only] [--dry-run] [--route NAME] [--layout NAME]\n"
    "                       [--verbose] [--] KEYSTRING...\n"
#endif
    "\n"
    "Types each KEYSTRING into the window that has the keyboard focus.\n"
    "\n"
    "Key strings: characters type themselves on the current keyboard layout.\n"
    "  @  ^  ~        hold Alt, Ctrl or Shift for the next key:  ^c  @f  ~{TAB}\n"
    "  {NAME}         a named key: ENTER TAB ESC ESCAPE BKSP DEL DELETE INSERT HOME END\n"
    "                 PGUP PGDN UP DOWN DN LEFT L RIGHT R SPACE PRTSC F1..F12 MENU\n"
    "  {ALT} {CTRL} {SHIFT}  hold that modifier for the next key\n"
    "  A lone { or } types itself. Names are case-insensitive, at most 7 characters.\n"
    "  A key string holds at most 255 characters.\n"
    "\n"
    "Options:\n"
    "  --tokens-only  type @ ^ ~ as characters; only {ALT} {CTRL} {SHIFT} hold modifiers\n"
#ifdef _WIN32
    "  --dry-run      print the key events (US layout) instead of sending them\n"
    "  --route NAME   type through this route instead of the one the session offers\n"
    "                 (also the TAVLIK_ROUTE environment variable)\n"
#else
    "  --dry-run      print the key events (US layout, or --layout) instead of sending them\n"
    "  --route NAME   type through this route instead of the one the session offers\n"
    "                 (also the TAVLIK_ROUTE environment variable)\n"
    "  --layout NAME  the keyboard layout the session applies to the uinput route's keys,\n"
    "                 such as de or fr(azerty), instead of the one it reports (also the\n"
    "                 TAVLIK_LAYOUT environment variable); --dry-run then shows that layout\n"
#endif
    "  --verbose      say on standard error which route types\n"
    "  --help         show this text\n"
    "  --version      show the version\n"
    "\n"
    "Routes:\n";

constexpr const char* usageEnd =
    "\n"
    "Exit status: 0 sent; 1 a key string is invalid, or on the portal and uinput routes\n"
    "has a character the layout lacks (keys before the error are sent); 2 bad usage, no\n"
    "way of typing works (the user declined, say), or the connection to the display was\n"
    "lost while typing.\n";

// Prints text in lines of at most width characters, broken at spaces.
void PrintWrapped(FILE* out, const std::string& text, std::size_t width) {
    std::size_t start = 0;
    while (text.size() - start > width) {
        std::size_t end = text.rfind(' ', start + width);
        if (end == std::string::npos || end <= start)
            end = text.find(' ', start + width);
        if (end == std::string::npos)
            break;
        std::fprintf(out, "%s\n", text.substr(start, end - start).c_str());
        start = end + 1;
    }
    std::fprintf(out, "%s\n", text.substr(start).c_str());
}

void PrintUsage(FILE* out) {
    std::fputs(usage, out);
    for (const RouteInfo& route : Routes())
        std::fprintf(out, "  %-13s%s\n", route.name, route.summary);
    if (const std::string choice = AutomaticChoice(); !choice.empty())
        PrintWrapped(out, "By default the first of these that works: " + choice + ".", 84);
    std::fputs(usageEnd, out);
}

// The end signal that stopped the run, to end the program by once everything is let go.
int endSignal = 0;

#ifndef _WIN32
// SIGINT, SIGTERM and SIGHUP are held back while keys are typed, so that one never ends the
// program with a key down: the run stops after the key string under way (at once during a
// wait, which the waiter ends), lets go of every key, and the signal, still pending, ends the
// program as soon as it is let through again. Those the program ignores stay ignored.
class EndSignalsHeld {
public:
    EndSignalsHeld() {
        sigemptyset(&held_);
        for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction current {};
            if (sigaction(signo, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
                sigaddset(&held_, signo);
        }
        pthread_sigmask(SIG_BLOCK, &held_, &before_);
    }
    ~EndSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    EndSignalsHeld(const EndSignalsHeld&) = delete;
    EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;

    // Called after each key string.
    static void StopIfSignalled() {
        sigset_t pending;
        if (sigpending(&pending) != 0)
            return;
        for (const int signo : {SIGINT, SIGTERM, SIGHUP})
            if (sigismember(&pending, signo) == 1)
                throw TypingCancelled();
    }

private:
    sigset_t held_;
    sigset_t before_;
};
#endif

void Fail(const std::string& message) {
    std::fprintf(stderr, "tavlik-sendkeys: %s\n", message.c_str());
}

// One command-line argument: as given (for options and messages), and as a key string's Latin-1
// characters when it can be one.
struct Argument {
    std::string given;
    std::optional<std::string> latin1;
    std::string problem; // why it cannot be a key string
};

#ifdef _WIN32

// Arguments arrive as UTF-16; a key string's characters are the first 256 code points.
Argument ToArgument(const wchar_t* arg) {
    Argument result;
    const int size = WideCharToMultiByte(CP_UTF8, 0, arg, -1, nullptr, 0, nullptr, nullptr);
    if (size > 1) {
        result.given.resize(size - 1);
        WideCharToMultiByte(CP_UTF8, 0, arg, -1, result.given.data(), size, nullptr, nullptr);
    }
    std::string bytes;
    for (const wchar_t* p = arg; *p != 0; ++p) {
        if (static_cast<unsigned>(*p) > 0xFF) {
            result.problem = "\"" + result.given + "\" has a character outside Latin-1";
            return result;
        }
        bytes.push_back(static_cast<char>(*p));
    }
    result.latin1 = bytes;
    return result;
}

#else

// Arguments arrive in the locale's encoding; key strings are Latin-1. In the C locale, which
// knows only ASCII, bytes are taken as Latin-1 so that any key string can still be given.
// Nothing when a character lies outside Latin-1, or the bytes are not valid in the encoding
// (then invalid says so).
std::optional<std::string> ToLatin1(const char* arg, bool& invalid) {
    invalid = false;
    const std::string_view locale = std::setlocale(LC_CTYPE, nullptr);
    if (locale == "C" || locale == "POSIX")
        return std::string(arg);
    std::string bytes;
    std::mbstate_t state{};
    const char* p = arg;
    const char* const end = arg + std::strlen(arg);
    while (p < end) {
        wchar_t ch = 0;
        const std::size_t n = std::mbrtowc(&ch, p, end - p, &state);
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            invalid = true;
            return std::nullopt;
        }
        if (static_cast<unsigned long>(ch) > 0xFF)
            return std::nullopt;
        bytes.push_back(static_cast<char>(ch));
        p += n == 0 ? 1 : n;
    }
    return bytes;
}

// An argument as it can be shown whatever its bytes: printable ASCII as is, others as \xNN.
std::string Escaped(const char* arg) {
    std::string shown;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(arg); *p != 0; ++p) {
        if (*p >= 0x20 && *p < 0x7F) {
            shown.push_back(static_cast<char>(*p));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", *p);
            shown += hex;
        }
    }
    return shown;
}

Argument ToArgument(const char* arg) {
    Argument result{arg, std::nullopt, {}};
    bool invalid = false;
    result.latin1 = ToLatin1(arg, invalid);
    if (invalid)
        result.problem = "\"" + Escaped(arg) + "\" is not valid text in the locale's encoding (" +
                         std::setlocale(LC_CTYPE, nullptr) + ")";
    else if (!result.latin1)
        result.problem = std::string("\"") + arg + "\" has a character outside Latin-1";
    return result;
}

#endif

// Status 1 is for mistakes in key strings; a display that went away is not one.
[[noreturn]] void DisplayLost() {
    Fail("lost the connection to the display");
    std::exit(2);
}

#ifndef _WIN32
// The recorder answers the layout query as the named layout does, not as US.
void AnswerAs(RecordingKeyboard& recorder, const std::string& layout) {
    XkbLayout answers = [&] {
        try {
            return XkbLayout::FromNames(KeymapNamesOfLayout(layout));
        } catch (const std::invalid_argument& e) {
            throw std::runtime_error("'" + layout + "' is no keyboard layout: " + e.what());
        }
    }();
    for (int c = 0; c < 256; ++c)
        recorder.SetAnswer(static_cast<unsigned char>(c),
                           answers.VirtualKeyOf(static_cast<unsigned char>(c)));
}
#endif

void PrintEvents(RecordingKeyboard& recorder) {
    for (const KeyEvent& event : recorder.events)
        std::printf("%s\n", FormatKeyEvent(event).c_str());
    recorder.events.clear();
    std::fflush(stdout);
}

// What the command line asks for.
struct Options {
    bool dryRun = false;
    bool tokensOnly = false;
    bool verbose = false;
    std::string route;
    std::string layout;
    std::vector<const Argument*> keyStrings;
};

// The value of an option that needs one, given as "--name value" or "--name=value"; nothing,
// after saying so, when it is missing or empty. i moves past a separate value.
std::optional<std::string> OptionValue(const std::vector<Argument>& args, std::size_t& i,
                                       std::string_view name, const char* missing) {
    const std::string& arg = args[i].given;
    std::string value;
    if (arg == name && i + 1 < args.size())
        value = args[++i].given;
    else if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0)
        value = arg.substr(name.size() + 1);
    if (value.empty()) {
        Fail(missing);
        return std::nullopt;
    }
    return value;
}

// Reads the command line into options; an exit status when the run ends there (--help,
// --version, bad usage).
std::optional<int> ParseArguments(const std::vector<Argument>& args, Options& options) {
    constexpr const char* needsRoute = "--route needs the name of a route (see --help)";
    [[maybe_unused]] constexpr const char* needsLayout =
        "--layout needs the name of a keyboard layout, such as de";
    const auto is = [](const std::string& arg, std::string_view name) {
        return arg == name || (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
                               arg[name.size()] == '=');
    };
    bool inOptions = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i].given;
        if (inOptions && arg == "--") {
            inOptions = false;
        } else if (inOptions && arg == "--help") {
            PrintUsage(stdout);
            return 0;
        } else if (inOptions && arg == "--version") {
            std::printf("tavlik-sendkeys %s\n", TAVLIK_VERSION);
            return 0;
        } else if (inOptions && arg == "--dry-run") {
            options.dryRun = true;
        } else if (inOptions && arg == "--tokens-only") {
            options.tokensOnly = true;
        } else if (inOptions && arg == "--verbose") {
            options.verbose = true;
        } else if (inOptions && is(arg, "--route")) {
            const auto value = OptionValue(args, i, "--route", needsRoute);
            if (!value)
                return 2;
            options.route = *value;
#ifndef _WIN32
        } else if (inOptions && is(arg, "--layout")) {
            const auto value = OptionValue(args, i, "--layout", needsLayout);
            if (!value)
                return 2;
            options.layout = *value;
#endif
        } else if (inOptions && arg.compare(0, 2, "--") == 0) {
            Fail("unknown option " + arg + " (see --help)");
            return 2;
        } else {
            // "-" and the like are key strings; options end at the first one.
            inOptions = false;
            options.keyStrings.push_back(&args[i]);
        }
    }
    if (options.keyStrings.empty()) {
        PrintUsage(stderr);
        return 2;
    }
    return std::nullopt;
}

// Sets the keyboard the key strings go to: the recorder for a dry run, else the route's. An
// exit status when there is none to be had.
std::optional<int> SetUpKeyboard(const Options& options, RecordingKeyboard& recorder,
                                 OpenedKeyboard& system) {
#ifdef _WIN32
    const std::string layout; // Windows applies its own layout to every key
#else
    const std::string layout = RequestedLayout(options.layout);
#endif
    try {
        if (options.dryRun) {
#ifndef _WIN32
            if (!layout.empty())
                AnswerAs(recorder, layout);
#endif
            SetKeyboard(&recorder);
            return std::nullopt;
        }
        SetDisplayLostHandler(DisplayLost);
        system = OpenKeyboard({RequestedRoute(options.route), layout});
    } catch (const std::runtime_error& e) {
        Fail(e.what());
        return 2;
    }
    if (options.verbose)
        std::fprintf(stderr, "tavlik-sendkeys: typing through route %s: %s\n", system.route.c_str(),
                     system.description.c_str());
    SetKeyboard(system.keyboard.get());
    return std::nullopt;
}

// Types the key strings in order; stops at the first that fails, with its exit status.
int SendAll(const Options& options, RecordingKeyboard& recorder) {
    KeyStringSender sender;
    sender.SetTokensOnly(options.tokensOnly);
    for (const Argument* arg : options.keyStrings) {
        const std::optional<std::string>& text = arg->latin1;
        if (!text) {
            Fail(arg->problem);
            return 1;
        }
        if (text->size() > KeyString::MaxLength) {
            Fail("a key string holds at most 255 characters; this one has " +
                 std::to_string(text->size()));
            return 1;
        }
        try {
            sender.SendKeys(KeyString(*text));
        } catch (const KeyStringError& e) {
            if (options.dryRun)
                PrintEvents(recorder);
            Fail(e.what());
            return 1;
        } catch (const std::runtime_error& e) {
            // The way of typing failed underway (the compositor went away).
            Fail(e.what());
            return 2;
        } catch (const TypingCancelled&) {
            // An end signal: the program ends by it once every key is let go.
            if (options.dryRun)
                PrintEvents(recorder);
            Fail("stopped by a signal before every key was typed");
            return 2;
        }
        if (options.dryRun)
            PrintEvents(recorder);
    }
    return 0;
}

int Run(const std::vector<Argument>& args) {
    Options options;
    if (const auto status = ParseArguments(args, options))
        return *status;
#ifndef _WIN32
    // Outlives the keyboard, which lets go of its keys when it goes.
    const EndSignalsHeld signalsHeld;
    SetMessagePump(EndSignalsHeld::StopIfSignalled);
#endif
    RecordingKeyboard recorder;
    OpenedKeyboard system;
    if (const auto status = SetUpKeyboard(options, recorder, system))
        return *status;

    Keyboard& keyboard = CurrentKeyboard();
    BlockingWaiter waiter("tavlik-sendkeys");
    try {
        keyboard.BeginTyping(waiter);
    } catch (const std::runtime_error& e) {
        Fail(e.what());
        return 2;
    } catch (const TypingCancelled&) {
        // A signal came while the desktop was asked: the question is withdrawn; the program
        // ends by that signal, once everything is let go.
        Fail("stopped while waiting for the desktop; nothing was typed");
        endSignal = waiter.Signal();
        return 2;
    }
    // Whatever way the run ends, no key stays held and the session is given back.
    struct EndTypingOnExit {
        Keyboard& keyboard;
        ~EndTypingOnExit() { keyboard.EndTyping(); }
    } const endTyping{keyboard};
    const int status = SendAll(options, recorder);
    endSignal = waiter.Signal(); // one that ended a wait; any other is still pending
    return status;
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "");
    // xcb writes to the X server without MSG_NOSIGNAL: a server that goes away in the middle of
    // a write would end the program by SIGPIPE instead of "lost the connection to the display".
    std::signal(SIGPIPE, SIG_IGN);
#endif
    std::vector<Argument> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(ToArgument(argv[i]));
    const int status = Run(args);
#ifndef _WIN32
    if (endSignal != 0) {
        std::signal(endSignal, SIG_DFL);
        std::raise(endSignal);
    }
#endif
    return status;
}

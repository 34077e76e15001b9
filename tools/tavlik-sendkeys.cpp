// tavlik-sendkeys: types key strings into the focused window, or prints the key events that
// would be sent. Each argument is one key string, sent in order as separate calls, so a
// modifier latched at the end of one applies to the first key of the next.

#include "KeyString.h"
#include "RecordingKeyboard.h"
#include "SendKey.h"
#include "X11Keyboard.h"

#include <QString>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* usage =
    "Usage: tavlik-sendkeys [--tokens-only] [--dry-run] [--] KEYSTRING...\n"
    "\n"
    "Types each KEYSTRING into the window that has the keyboard focus on $DISPLAY.\n"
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
    "  --dry-run      print the key events (US layout) instead of sending them\n"
    "  --help         show this text\n"
    "\n"
    "Exit status: 0 sent; 1 a key string is invalid (keys before the error are sent);\n"
    "2 bad usage or no X display.\n";

void Fail(const std::string& message) {
    std::fprintf(stderr, "tavlik-sendkeys: %s\n", message.c_str());
}

// Arguments arrive in the locale's encoding; key strings are Latin-1.
std::optional<std::string> ToLatin1(const char* arg) {
    const QString text = QString::fromLocal8Bit(arg);
    std::string bytes;
    for (const QChar ch : text) {
        if (ch.unicode() > 0xFF)
            return std::nullopt;
        bytes.push_back(static_cast<char>(ch.unicode()));
    }
    return bytes;
}

void PrintEvents(RecordingKeyboard& recorder) {
    for (const KeyEvent& event : recorder.events)
        std::printf("%s\n", FormatKeyEvent(event).c_str());
    recorder.events.clear();
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    bool dryRun = false;
    bool tokensOnly = false;
    std::vector<const char*> keyStrings;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options && std::strcmp(arg, "--") == 0) {
            options = false;
        } else if (options && std::strcmp(arg, "--help") == 0) {
            std::fputs(usage, stdout);
            return 0;
        } else if (options && std::strcmp(arg, "--dry-run") == 0) {
            dryRun = true;
        } else if (options && std::strcmp(arg, "--tokens-only") == 0) {
            tokensOnly = true;
        } else if (options && std::strncmp(arg, "--", 2) == 0) {
            Fail(std::string("unknown option ") + arg + " (see --help)");
            return 2;
        } else {
            // "-" and the like are key strings; options end at the first one.
            options = false;
            keyStrings.push_back(arg);
        }
    }
    if (keyStrings.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }

    RecordingKeyboard recorder;
    std::unique_ptr<X11Keyboard> display;
    if (dryRun) {
        SetKeyboard(&recorder);
    } else {
        try {
            display = std::make_unique<X11Keyboard>();
        } catch (const std::runtime_error& e) {
            Fail(e.what());
            return 2;
        }
        SetKeyboard(display.get());
    }

    TSendKey sender;
    sender.SetTokensOnly(tokensOnly);
    for (const char* arg : keyStrings) {
        const std::optional<std::string> text = ToLatin1(arg);
        if (!text) {
            Fail(std::string("\"") + arg + "\" has a character outside Latin-1");
            return 1;
        }
        if (text->size() > KeyString::MaxLength) {
            Fail("a key string holds at most 255 characters; this one has " +
                 std::to_string(text->size()));
            return 1;
        }
        try {
            sender.SendKeys(KeyString(*text));
        } catch (const ESendKeyError& e) {
            if (dryRun)
                PrintEvents(recorder);
            Fail(e.what());
            return 1;
        }
        if (dryRun)
            PrintEvents(recorder);
    }
    return 0;
}

/*
 * Turns a key string into keyboard output, through the external library when that is switched on
 * and found, otherwise through the interpreter here. The interpreter walks the characters once:
 * modifier marks only set the latches in Synthesis, and the next key sent through SendVirtualKey
 * uses them up. A latch with no key after it stays set into the next string. The latches, the
 * TokensOnly value, the message pump and DllSendProc are shared by all instances, and SetKeyboard
 * must have been called before the interpreter runs.
 */
#include "KeyStringSender.h"

#include "Keyboard.h"
#include "Synthesis.h"

#include <exception>
#include <string>

// {L} and {R} are the Left and Right arrows, not letters. A name of more than 7 characters would
// never match, as LookupToken cuts its input there.
const std::array<KeyToken, 38> KeyTokens = {{
    {"CTRL", 0x11},  {"ALT", 0x12},  {"MENU", 0x12},   {"SHIFT", 0x10},  {"SPACE", 0x20},
    {"F1", 0x70},    {"F2", 0x71},   {"F3", 0x72},     {"F4", 0x73},     {"F5", 0x74},
    {"F6", 0x75},    {"F7", 0x76},   {"F8", 0x77},     {"F9", 0x78},     {"F10", 0x79},
    {"F11", 0x7A},   {"F12", 0x7B},  {"INSERT", 0x2D}, {"DELETE", 0x2E}, {"DEL", 0x2E},
    {"HOME", 0x24},  {"END", 0x23},  {"PGUP", 0x21},   {"PGDN", 0x22},   {"TAB", 0x09},
    {"ENTER", 0x0D}, {"BKSP", 0x08}, {"PRTSC", 0x2C},  {"SHIFT", 0x10},  {"ESCAPE", 0x1B},
    {"ESC", 0x1B},   {"UP", 0x26},   {"DOWN", 0x28},   {"LEFT", 0x25},   {"RIGHT", 0x27},
    {"DN", 0x28},    {"L", 0x25},    {"R", 0x27},
}};

namespace {

constexpr std::size_t MaxTokenLength = 7;

// Shared by every KeyStringSender.
bool tokensOnlyValue = false;

MessagePump messagePump = nullptr;

// Sends whatever the interpreter produced, also when it stops on an error. A way of typing
// that fails while sending (its compositor or session gone) throws from here, for the caller to
// report; during an error already on its way, that error is the one the user hears of.
struct FlushOnExit {
    // Compared by count rather than with zero: if parsing starts while an earlier exception is
    // unwinding, the count is 1 at both ends of a clean run, and a failing Flush still throws.
    const int errorsUnderWay = std::uncaught_exceptions();
    ~FlushOnExit() noexcept(false) {
        if (std::uncaught_exceptions() == errorsUnderWay) {
            CurrentKeyboard().Flush();
            return;
        }
        // A second exception leaving a destructor during unwinding would terminate the program.
        try {
            CurrentKeyboard().Flush();
        } catch (const std::exception&) {
            // The error under way tells more.
        }
    }
};

void TypeChar(unsigned char c) {
    SendVirtualKey(CurrentKeyboard().VirtualKeyOf(c));
}

} // namespace

std::optional<std::uint8_t> LookupToken(std::string_view token) {
    std::string upper(token.substr(0, MaxTokenLength));
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    for (const KeyToken& entry : KeyTokens)
        if (entry.name == upper)
            return entry.vk;
    return std::nullopt;
}

void SetMessagePump(MessagePump pump) {
    messagePump = pump;
}

KeyStringSender::KeyStringSender() = default;

// Destroying DllHandle unloads its library and clears DllSendProc if it points there, so another
// instance loads its own copy on its next library send.
KeyStringSender::~KeyStringSender() = default;

bool KeyStringSender::TokensOnly() {
    return tokensOnlyValue;
}

void KeyStringSender::SetTokensOnly(bool on) {
    tokensOnlyValue = on;
}

std::int32_t KeyStringSender::SendKeys(const KeyString& keys) {
    if (useDll_) {
        if (DllSendProc != nullptr)
            return DllSendProc(keys.data());
        // Entry stores what it finds in DllSendProc, so later calls skip the load; after a failure
        // each call tries again.
        DllHandle = SenderLibrary::Load();
        if (const SendProc proc = DllHandle.Entry())
            return proc(keys.data());
        // No library, or one without the entry: type through the built-in interpreter.
    }
    // Tested only on the built-in path: the library is handed empty strings too.
    if (keys.empty())
        return -1;
    ParseAndSend(keys);
    if (messagePump != nullptr)
        messagePump();
    return 0;
}

void KeyStringSender::ParseAndSend(const KeyString& keys) {
    // Declared first so that its destructor flushes on each way out, including the throws below.
    const FlushOnExit flush;
    const std::size_t n = keys.length();
    for (std::size_t i = 1; i <= n; ++i) {
        const unsigned char c = keys.at(i);
        switch (c) {
        case '@':
            if (tokensOnlyValue)
                TypeChar(c);
            else
                AltLatch = true;
            break;
        case '^':
            if (tokensOnlyValue)
                TypeChar(c);
            else
                CtrlLatch = true;
            break;
        case '~':
            if (tokensOnlyValue)
                TypeChar(c);
            else
                ShiftLatch = true;
            break;
        case '{': {
            if (n == 1) {
                TypeChar(c);
                break;
            }
            std::string token;
            ++i;
            while (true) {
                // Must come before at(i): with 255 characters, i can reach 256, one past the
                // array.
                if (i > n)
                    throw KeyStringError("No Closing brackets");
                if (keys.at(i) == '}')
                    break;
                token.push_back(static_cast<char>(keys.at(i)));
                ++i;
                // Gives up at the seventh character unless the brace follows: {CONTROLX} fails
                // here on the X although a brace comes later, while {CONTROL} gets through to the
                // lookup and fails there.
                if (token.size() == MaxTokenLength && (i > n || keys.at(i) != '}'))
                    throw KeyStringError("No Closing brackets");
            }
            // {} gives an empty token, which matches no name. {MENU} has Alt's key but not the
            // text ALT, so it is pressed and released, not latched.
            const std::optional<std::uint8_t> vk = LookupToken(token);
            if (!vk)
                throw KeyStringError("Invalid token");
            // Case-sensitive on the token as written: {alt} presses Alt once instead.
            if (token.find("ALT") != std::string::npos)
                AltLatch = true;
            else if (token.find("CTRL") != std::string::npos)
                CtrlLatch = true;
            else if (token.find("SHIFT") != std::string::npos)
                ShiftLatch = true;
            else
                SendVirtualKey(*vk);
            break; // i stands on the closing brace
        }
        // The brace that ends a token is consumed in the case above, so one seen here has no
        // opening partner.
        case '}':
            if (n == 1)
                TypeChar(c);
            else
                throw KeyStringError("Invalid token");
            break;
        default:
            TypeChar(c);
            break;
        }
    }
}

#include "LoginStart.h"
#include "Window.h"

#include <windows.h>

#include <cwctype>
#include <memory>
#include <type_traits>

namespace {

constexpr const wchar_t* RunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* ApprovedKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr const wchar_t* ValueName = L"Tavlik";

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// A key of the current user's, opened (or, with create, made if need be); null with status set
// when it cannot be.
Key OpenKey(const wchar_t* path, REGSAM access, bool create, LSTATUS& status) {
    HKEY key = nullptr;
    status = create ? RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, access, nullptr, &key,
                                      nullptr)
                    : RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, access, &key);
    return Key(status == ERROR_SUCCESS ? key : nullptr);
}

// One argument as CommandLineToArgvW reads it back: quoted when empty or holding white space or
// a quotation mark; inside the quotes a " is escaped with \, and the backslashes that come
// before a " (or before the closing quote) are doubled.
std::wstring ArgvArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L'"';
}

} // namespace

std::wstring LoginStartValueName() {
    return std::wstring(L"HKEY_CURRENT_USER\\") + RunKey + L"\\" + ValueName;
}

std::wstring LoginStartCommand(const std::wstring& program,
                               const std::vector<std::wstring>& arguments) {
    // The program's name is read up to the next quotation mark, with no escapes: a path holds
    // none.
    std::wstring command = L"\"" + program + L"\"";
    for (const std::wstring& argument : arguments)
        command += L" " + ArgvArgument(argument);
    return command;
}

bool LoginStartEnabled() {
    LSTATUS status = ERROR_SUCCESS;
    const Key run = OpenKey(RunKey, KEY_QUERY_VALUE, false, status);
    if (!run)
        return false;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(run.get(), ValueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    // Task Manager switches an entry off by a binary value whose first byte is odd (3), and on
    // again with an even one (2).
    const Key approved = OpenKey(ApprovedKey, KEY_QUERY_VALUE, false, status);
    if (!approved)
        return true;
    BYTE state[16] = {};
    size = sizeof state;
    if (RegQueryValueExW(approved.get(), ValueName, nullptr, &type, state, &size) !=
            ERROR_SUCCESS ||
        type != REG_BINARY || size == 0)
        return true;
    return (state[0] & 1) == 0;
}

std::wstring SetLoginStart(bool enabled, const std::wstring& command) {
    const std::wstring cannot = std::wstring(enabled ? L"Cannot write " : L"Cannot remove ") +
                                LoginStartValueName() + L": ";
    LSTATUS status = ERROR_SUCCESS;
    const Key run = OpenKey(RunKey, KEY_SET_VALUE, enabled, status);
    if (!run)
        return !enabled && status == ERROR_FILE_NOT_FOUND ? L"" : cannot + SystemMessage(status);
    if (enabled) {
        status = RegSetValueExW(run.get(), ValueName, 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(command.c_str()),
                                static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    } else {
        status = RegDeleteValueW(run.get(), ValueName);
        if (status == ERROR_FILE_NOT_FOUND)
            status = ERROR_SUCCESS; // gone already
    }
    if (status != ERROR_SUCCESS)
        return cannot + SystemMessage(status);
    // Task Manager's mark, on or off, goes with the value: ticked means started.
    if (const Key approved = OpenKey(ApprovedKey, KEY_SET_VALUE, false, status))
        RegDeleteValueW(approved.get(), ValueName);
    return L"";
}

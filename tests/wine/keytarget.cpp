// The window the Wine tests type into: one multi-line edit field that has the keyboard focus.
// Usage: keytarget.exe LOGFILE [--log-only]
// Every key message the field receives is written to LOGFILE as it comes, one a line:
//     WM_KEYDOWN 0x0011 1734370000123456789
// (the message, its wParam, and the wall-clock time in nanoseconds since 1970, which the relay
// benchmark compares with the moment it wrote the key byte). The tests read the field's text
// with WM_GETTEXT (control id 100) and clear it with WM_SETTEXT. With --log-only the field only
// logs the keys and types nothing, so that drawing text takes no time between keys (the relay
// benchmark).
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>

namespace {

HWND edit = nullptr;
WNDPROC editProcedure = nullptr;
FILE* logFile = nullptr;
bool logOnly = false;

long long UnixNanoseconds() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    return static_cast<long long>(ticks.QuadPart - 116444736000000000ULL) * 100;
}

const char* NameOf(UINT message) {
    switch (message) {
    case WM_KEYDOWN:
        return "WM_KEYDOWN";
    case WM_KEYUP:
        return "WM_KEYUP";
    case WM_SYSKEYDOWN:
        return "WM_SYSKEYDOWN";
    case WM_SYSKEYUP:
        return "WM_SYSKEYUP";
    case WM_CHAR:
        return "WM_CHAR";
    case WM_SYSCHAR:
        return "WM_SYSCHAR";
    default:
        return nullptr;
    }
}

LRESULT CALLBACK EditProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (const char* name = NameOf(message); name != nullptr && logFile != nullptr) {
        std::fprintf(logFile, "%s 0x%04x %lld\n", name, static_cast<unsigned>(wParam),
                     UnixNanoseconds());
        std::fflush(logFile);
        if (logOnly)
            return 0;
    }
    return CallWindowProcW(editProcedure, hwnd, message, wParam, lParam);
}

LRESULT CALLBACK WindowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        edit = CreateWindowExW(
            WS_EX_CLIENTEDGE, L"EDIT", L"",
            WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL, 0,
            0, 100, 100, hwnd, reinterpret_cast<HMENU>(100), nullptr, nullptr);
        SendMessageW(edit, EM_SETLIMITTEXT, 0, 0); // no limit
        editProcedure = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditProcedure)));
        return 0;
    case WM_SIZE:
        MoveWindow(edit, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        return 0;
    case WM_SETFOCUS:
    case WM_ACTIVATE:
        SetFocus(edit);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc > 1)
        logFile = _wfopen(argv[1], L"w");
    logOnly = argc > 2 && std::wcscmp(argv[2], L"--log-only") == 0;
    LocalFree(argv);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WindowProcedure;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"TavlikKeyTarget";
    RegisterClassExW(&wc);
    const HWND window = CreateWindowExW(0, wc.lpszClassName, L"Key Target", WS_OVERLAPPEDWINDOW,
                                        600, 40, 400, 300, nullptr, nullptr, instance, nullptr);
    if (window == nullptr)
        return 1;
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    SetFocus(edit);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (logFile != nullptr)
        std::fclose(logFile);
    return 0;
}

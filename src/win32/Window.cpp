/*
 * Supplies the Win32 groundwork for the program's windows: scaled fonts and controls, text
 * conversion, error texts and message dispatch. A window built by Create keeps a pointer to its
 * object in its user data; Procedure fetches it for each message and passes control notices to
 * Command and the rest to HandleMessage. DispatchOne recognises these windows by their class and
 * gives them dialog keyboard handling. Sizes are written for 96 pixels per inch and pass through
 * Scaled on their way to the system.
 */
#include "Window.h"

#include <commctrl.h>

#include <algorithm>
#include <cwctype>
#include <stdexcept>

namespace {

constexpr const wchar_t* FormClass = L"TavlikForm";

// Measured at the first call and kept, so fonts, controls and frames share one scale for the whole
// run. A reading of zero or less counts as 96, which leaves sizes unchanged.
int PixelsPerInch() {
    static const int ppi = [] {
        const HDC screen = GetDC(nullptr);
        const int value = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
        return value > 0 ? value : 96;
    }();
    return ppi;
}

ATOM RegisterFormClass() {
    static const ATOM atom = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW; // replaced per window once its object is attached
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // A system colour stands in for a brush only as its index plus one.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = FormClass;
        return RegisterClassExW(&wc);
    }();
    return atom;
}

} // namespace

int Scaled(int pixels) {
    // MulDiv rounds to the nearest pixel: at 120 pixels per inch a width of 65 is 81.25 and
    // becomes 81.
    return MulDiv(pixels, PixelsPerInch(), 96);
}

Font MakeFont(const wchar_t* face, int height, BYTE charset) {
    // A negative height asks for the height of the characters without internal leading, and
    // scaling keeps the sign: -11 at 120 pixels per inch becomes -14.
    Font font(CreateFontW(Scaled(height), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charset,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                          DEFAULT_PITCH | FF_DONTCARE, face));
    if (!font)
        throw std::runtime_error("cannot create a font");
    return font;
}

HWND AddControl(HWND parent, int id, const wchar_t* windowClass, const wchar_t* text, DWORD style,
                RECT bounds, HFONT font, DWORD exStyle) {
    // The right and bottom of bounds are used as width and height, not as edges. For a child
    // window the menu argument carries the control's id, which comes back in WM_COMMAND.
    const HWND control = CreateWindowExW(
        exStyle, windowClass, text, WS_CHILD | WS_VISIBLE | style, Scaled(bounds.left),
        Scaled(bounds.top), Scaled(bounds.right), Scaled(bounds.bottom), parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (control == nullptr)
        throw std::runtime_error("cannot create a control");
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

HWND CreateToolTip(HWND owner, DWORD style) {
    static const bool loaded = [] {
        const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
        return InitCommonControlsEx(&classes) != FALSE;
    }();
    (void)loaded;
    return CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | style, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

void AddTool(HWND tooltip, HWND owner, UINT flags, HWND control) {
    TTTOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    // With a control, the tool is identified by that window's handle; without one its id is 0, so
    // later messages find it by owner and a zero uId.
    tool.uFlags = flags | (control != nullptr ? TTF_IDISHWND : 0);
    tool.hwnd = owner;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

std::wstring Widen(std::string_view utf8) {
    if (utf8.empty())
        return {};
    // The first call only measures. The length is passed explicitly, so no terminator is counted;
    // empty text has returned already because the API rejects a length of 0.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), n);
    return text;
}

std::string Narrow(std::wstring_view text) {
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string utf8(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), n,
                        nullptr, nullptr);
    return utf8;
}

std::wstring ApplicationTitle(const std::wstring& executablePath) {
    const std::size_t slash = executablePath.find_last_of(L"\\/");
    std::wstring name =
        slash == std::wstring::npos ? executablePath : executablePath.substr(slash + 1);
    // Cuts at the first full stop, then lowers all but the first character: C:\Apps\TAVLIK.EXE
    // gives Tavlik, and my.tool.exe gives my.
    name = name.substr(0, name.find(L'.')); // the whole name when there is no full stop
    if (name.size() > 1)
        std::transform(name.begin() + 1, name.end(), name.begin() + 1,
                       [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return name;
}

std::wstring ApplicationTitle() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return ApplicationTitle(path);
}

void ShowError(const std::wstring& message) {
    // Task-modal: every window of this thread is disabled while the box is up.
    MessageBoxW(nullptr, (message + L".").c_str(), ApplicationTitle().c_str(),
                MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

Window::~Window() {
    if (hwnd_ != nullptr) {
        // DestroyWindow sends messages while it runs, when the derived part of the object is
        // already gone. With the pointer cleared, Procedure hands them to DefWindowProcW.
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

bool Window::IsForm(HWND hwnd) {
    return hwnd != nullptr && GetClassLongPtrW(hwnd, GCW_ATOM) == RegisterFormClass();
}

void Window::Create(const wchar_t* caption, POINT position, SIZE client, DWORD style, HWND owner) {
    RegisterFormClass();
    font_ = MakeFont(L"MS Sans Serif", -11);
    // The frame grows outwards from the client area, so left and top may turn negative; the
    // window's size is therefore taken from differences.
    RECT frame{0, 0, Scaled(client.cx), Scaled(client.cy)};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    hwnd_ = CreateWindowExW(0, FormClass, caption, style, Scaled(position.x), Scaled(position.y),
                            frame.right - frame.left, frame.bottom - frame.top, owner, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
    if (hwnd_ == nullptr)
        throw std::runtime_error("cannot create the window");
    // Messages sent during creation have gone to DefWindowProcW, so HandleMessage sees no
    // WM_CREATE.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Window::Procedure));
}

LRESULT Window::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd_, message, wParam, lParam);
}

LRESULT CALLBACK Window::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* form = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (form == nullptr)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    // Only a control's own notices: Enter and Escape outside a button arrive here as IDOK and
    // IDCANCEL without a control, and press nothing.
    if (message == WM_COMMAND && lParam != 0) {
        form->Command(LOWORD(wParam), HIWORD(wParam));
        return 0;
    }
    return form->HandleMessage(message, wParam, lParam);
}

void DispatchOne(MSG& message) {
    // The message is usually for a control, so the search climbs to its top-level window. When
    // IsDialogMessageW returns true it has already processed the message, and dispatching it again
    // would handle it twice.
    const HWND root = message.hwnd != nullptr ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    if (Window::IsForm(root) && IsDialogMessageW(root, &message))
        return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

void PumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam)); // for the outermost loop
            return;
        }
        DispatchOne(message);
    }
}

std::wstring WindowText(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    // The reported length can exceed the real one, so the string is cut to the count actually
    // copied, which also drops the terminator.
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in text, hence the cast and the
    // LocalFree after copying. Inserts are ignored because no arguments are supplied for them.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n > 0 ? std::wstring(text, n) : L"error " + std::to_wstring(code);
    LocalFree(text);
    // System texts end in a full stop and a line break; both go, so that the text can stand inside
    // a sentence and ShowError can add its own stop.
    while (!message.empty() && (std::iswspace(message.back()) || message.back() == L'.'))
        message.pop_back();
    return message;
}

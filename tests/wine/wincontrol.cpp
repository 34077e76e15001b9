// Drives and reads the windows of a running Tavlik from another Wine process, as the Wine tests
// need: wincontrol.exe COMMAND ARGUMENTS...  Exit status 0 when the command succeeded, 1 when
// a check failed or a wait ran out (with the reason on standard error).
//
//   wait-window TITLE             wait until the window is shown
//   gone TITLE                    wait until no window has this title
//   click TITLE ID                click a button (posted, so a click that runs the relay
//                                 returns at once)
//   focus TITLE                   make the window the one that has the keyboard focus
//   set-text TITLE ID TEXT        set a control's text (UTF-8; \r, \n and \\ as in C)
//   text TITLE ID                 print a control's text
//   no-overlap TITLE              check that the window's shown controls lie inside it and
//                                 that no two of them overlap
//   wait-text TITLE ID TEXT       wait until a control's text is TEXT (escapes as set-text)
//   set-check TITLE ID 0|1        clear or set a check box
//   checked TITLE ID              print 1 when the check box is checked, else 0
//   enabled TITLE ID              print 1 when the control is enabled, else 0
//   argv TEXT                     print the arguments CommandLineToArgvW reads from the command
//                                 line TEXT, one a line
//   wait-color TITLE ID RRGGBB    wait until the status circle has this colour
//   state TITLE                   print "shown|hidden enabled|disabled"
//   rect TITLE                    print the window's frame on the screen: "LEFT TOP WIDTH HEIGHT"
//   error-box TEXT                wait for the error box, check its caption, icon text and
//                                 message, and press its OK button
//   close TITLE                   ask the window to close, as its close box does
//   dismiss TITLE                 the same for a window there now; nothing when there is none
//   open-port PORT                print "free" when PORT can be opened now, else the reason
//   device-arrived TITLE PORT     tell the window that the COM port PORT has arrived, as the
//                                 system does (WM_DEVICECHANGE), which Wine does not for ports
//   check-windows                 check the four windows against their designed tables
//   key TITLE ID VK               the control receives the key VK (a number) pressed and let go,
//                                 through its program's message loop
//   type TITLE ID TEXT            the control receives TEXT as typed characters (WM_CHAR)
//   paste TITLE ID TEXT           put TEXT on the clipboard and paste it into the control
//   hover TITLE ID                move the mouse pointer onto the control
//   wait-tip TEXT                 wait until a tooltip shows TEXT (escapes as set-text; a
//                                 trailing * matches any rest), and print it
//   context-menu TITLE ID         ask the control for its context menu, as a right-click does
//   menu-pick N                   choose the Nth item (from 1) of the open popup menu
//   shortcut FILE                 print a shortcut's (.lnk) target and arguments
//   hold FILE                     keep FILE open, as a running program keeps its own file,
//                                 until ended; prints "held" once it is open
//   message-box CAPTION           wait for a message box with this caption and print its text
//   press CAPTION ID              press a dialog's button once it is enabled (an installer's
//                                 window: the dialog with this caption that holds a page)
//   press-box CAPTION ID          press a message box's button
//   wait-dialog-text CAPTION ID TEXT  wait until a dialog's control reads TEXT (escapes as
//                                 set-text)
//   gone-dialog CAPTION           wait until no dialog has this caption
//   wait-count TITLE N            wait until N windows of Tavliks have this title
//
// Windows are found by title among the program's own (class TavlikForm) and the key target.

#include "Controls.h"

#include <windows.h>

#include <commctrl.h>
#include <dbt.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
constexpr auto Deadline = 20s;

std::wstring Widen(const char* utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring text(n > 0 ? n - 1 : 0, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text.data(), n);
    return text;
}

// "\\r", "\\n" and "\\\\" in a command-line argument stand for CR, LF and a backslash.
std::wstring Unescape(const std::string& arg) {
    std::string bytes;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        if (arg[i] == '\\' && i + 1 < arg.size()) {
            const char next = arg[++i];
            bytes.push_back(next == 'r' ? '\r' : next == 'n' ? '\n' : next);
        } else {
            bytes.push_back(arg[i]);
        }
    }
    return Widen(bytes.c_str());
}

std::string Narrow(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(n > 0 ? n - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, bytes.data(), n, nullptr, nullptr);
    return bytes;
}

// Shown with control characters visible, so that a failure message tells "\r\n" from " ".
std::string Shown(const std::wstring& text) {
    std::string shown;
    for (const char c : Narrow(text)) {
        if (c == '\r')
            shown += "\\r";
        else if (c == '\n')
            shown += "\\n";
        else
            shown.push_back(c);
    }
    return "\"" + shown + "\"";
}

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "wincontrol: %s\n", why.c_str());
    std::exit(1);
}

// Polls until done() holds; false when the deadline passes first.
template <typename Condition> bool WaitFor(Condition done) {
    const auto end = std::chrono::steady_clock::now() + Deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

HWND Find(const std::wstring& title) {
    if (const HWND form = FindWindowW(L"TavlikForm", title.c_str()))
        return form;
    return FindWindowW(L"TavlikKeyTarget", title.c_str());
}

HWND MustFind(const std::wstring& title) {
    HWND window = nullptr;
    if (!WaitFor([&] { return (window = Find(title)) != nullptr; }))
        Fail("no window \"" + Narrow(title) + "\"");
    return window;
}

HWND Control(const std::wstring& title, const char* id) {
    const HWND control = GetDlgItem(MustFind(title), std::atoi(id));
    if (control == nullptr)
        Fail("\"" + Narrow(title) + "\" has no control " + id);
    return control;
}

std::wstring TextOf(HWND window) {
    const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT n =
        SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(n));
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// ---- check-windows: the windows as they are designed ----

struct ControlDesign {
    int id;
    const wchar_t* windowClass;
    const wchar_t* text; // null: not checked
    RECT bounds;         // left, top, width, height
};

struct WindowDesign {
    const wchar_t* caption;
    POINT position;
    SIZE client;
    bool systemMenu; // with the minimise box; the dialogs have no border icons at all
    std::vector<ControlDesign> controls;
    std::vector<int> tabOrder;
};

std::vector<WindowDesign> DesignedWindows() {
    using namespace ControlId;
    WindowDesign main{L"Tavlik",
                      {196, 140},
                      {106, 196},
                      true,
                      {{Shape1, L"StatusCircle", nullptr, {32, 0, 41, 41}},
                       {Start, L"Button", L"Start", {0, 40, 105, 25}},
                       {Stop, L"Button", L"Stop", {0, 64, 105, 25}},
                       {Communications, L"Button", L"Communications", {0, 88, 105, 25}},
                       {Keys, L"Button", L"Keys", {0, 112, 105, 25}},
                       {About, L"Button", L"About", {0, 136, 105, 25}},
                       {Quit, L"Button", L"Quit", {0, 168, 105, 25}}},
                      {Start, Stop, Communications, Keys, Quit, About}};

    WindowDesign comms{
        L"Communications",
        {163, 125},
        {104, 331},
        false,
        {{SPort, L"Button", L"Serial Port", {0, 0, 105, 97}},
         {BPS, L"Button", L"BPS", {0, 96, 105, 97}},
         {ControlId::Find, L"Button", L"&Find\u2026", {0, 196, 105, 25}},
         {StartRelaying, L"Button", L"Start &relaying when Tavlik starts", {8, 224, 97, 40}},
         {StartAtLogin, L"Button", L"Start Tavlik when I &log in", {8, 264, 97, 28}},
         {CommunicationsOK, L"Button", L"&OK", {0, 296, 105, 33}}},
        // Without a settings file "Start Tavlik when I log in" is disabled, and no tab stop.
        {SPortItem + 0, BPSItem + 3, ControlId::Find, StartRelaying, CommunicationsOK}};
    const wchar_t* ports[] = {L"Com&1", L"Com&2", L"Com&3", L"Com&4"};
    const wchar_t* rates[] = {L"1200", L"2400", L"4800", L"9600"};
    for (int i = 0; i < 4; ++i) {
        comms.controls.push_back({SPortItem + i, L"Button", ports[i], {-1, -1, -1, -1}});
        comms.controls.push_back({BPSItem + i, L"Button", rates[i], {-1, -1, -1, -1}});
    }

    WindowDesign keys{
        L"Define Keys",
        {12, 109},
        {387, 336},
        false,
        {{DefineKeysLabel, L"Static", L"Define Keys", {109, 0, 169, 37}},
         {E48, L"Button", L"Emu48 mode (send keys twice, ALPHA four times)", {72, 272, 257, 17}},
         {DefineKeysOK, L"Button", L"OK", {0, 296, 385, 33}}},
        {}};
    struct Row {
        int top;
        std::vector<int> lefts;
        int width;
        std::vector<const wchar_t*> texts;
    };
    const Row rows[9] = {
        {48, {0, 64, 128, 192, 256, 320}, 65, {L"A", L"B", L"C", L"D", L"E", L"F"}},
        {72, {0, 64, 128, 192, 256, 320}, 65, {L"G", L"H", L"I", L"J", L"K", L"L"}},
        {96, {0, 64, 128, 192, 256, 320}, 65, {L"M", L"N", L"O", L"P", L"Q", L"R"}},
        {120, {0, 64, 128, 192, 256, 320}, 65, {L"S", L"T", L"U", L"V", L"W", L"X"}},
        {144, {0, 128, 192, 256, 320}, 65, {L"{ENTER}", L"Y", L"Z", L"{DELETE}", L"{BKSP}"}},
        {168, {0, 77, 154, 232, 309}, 77, {L"`", L"7", L"8", L"9", L"/"}},
        {192, {0, 77, 154, 232, 309}, 77, {L"<", L"4", L"5", L"6", L"*"}},
        {216, {0, 77, 154, 232, 309}, 77, {L">", L"1", L"2", L"3", L"-"}},
        {240, {0, 77, 154, 232, 309}, 77, {L"{ESCAPE}", L"0", L".", L" ", L"+"}},
    };
    for (int r = 0; r < 9; ++r) {
        for (std::size_t c = 0; c < rows[r].lefts.size(); ++c) {
            const int code = (r + 1) * 10 + static_cast<int>(c) + 1;
            const int width = code == 51 ? 129 : rows[r].width;
            keys.controls.push_back({Slot + code,
                                     L"Edit",
                                     rows[r].texts[c],
                                     {rows[r].lefts[c], rows[r].top, width, 21}});
            keys.tabOrder.push_back(Slot + code);
        }
    }
    keys.tabOrder.push_back(DefineKeysOK);
    keys.tabOrder.push_back(E48);

    WindowDesign about{L"About Tavlik",
                       {279, 147},
                       {458, 254},
                       false,
                       {{GroupBox1, L"Button", L"", {0, 0, 457, 193}},
                        {Button1, L"Button", L"Whoop De Doo", {0, 200, 457, 49}}},
                       {Button1}};
    return {main, comms, keys, about};
}

// Labels that size themselves to their text: centred on the group box's centre line (228.5).
struct CentredLabel {
    int id;
    const wchar_t* text;
    int top;
};
const CentredLabel AboutLabels[] = {
    {ControlId::Label1, L"Tavlik", 16},
    {ControlId::Label4, L"V 1.0", 48},
    {ControlId::Label2, nullptr, 80},
    {ControlId::Label3, nullptr, 112},
    {ControlId::Label5, L"Source available upon request", 152},
};

int failures = 0;
int checks = 0;

void Expect(bool ok, const std::string& what) {
    ++checks;
    if (!ok) {
        ++failures;
        std::fprintf(stderr, "MISMATCH %s\n", what.c_str());
    }
}

RECT BoundsInClient(HWND control, HWND form) {
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

std::string Describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right) +
           "x" + std::to_string(r.bottom);
}

void CheckWindow(const WindowDesign& design) {
    const std::string name = Narrow(design.caption);
    const HWND form = MustFind(design.caption);
    RECT frame, client;
    GetWindowRect(form, &frame);
    GetClientRect(form, &client);
    Expect(frame.left == design.position.x && frame.top == design.position.y,
           name + ": placed at " + std::to_string(frame.left) + "," + std::to_string(frame.top));
    Expect(client.right == design.client.cx && client.bottom == design.client.cy,
           name + ": client area " + std::to_string(client.right) + "x" +
               std::to_string(client.bottom));
    const LONG style = GetWindowLongW(form, GWL_STYLE);
    Expect((style & WS_CAPTION) == WS_CAPTION && (style & WS_THICKFRAME) == 0 &&
               (style & WS_MAXIMIZEBOX) == 0,
           name + ": not a single fixed border with a caption");
    Expect(((style & WS_SYSMENU) != 0) == design.systemMenu &&
               ((style & WS_MINIMIZEBOX) != 0) == design.systemMenu,
           name + ": border icons");

    for (const ControlDesign& c : design.controls) {
        const HWND control = GetDlgItem(form, c.id);
        const std::string label = name + ": control " + std::to_string(c.id);
        Expect(control != nullptr, label + " is missing");
        if (control == nullptr)
            continue;
        Expect(ClassOf(control) == c.windowClass, label + " is a " + Narrow(ClassOf(control)));
        if (c.text != nullptr)
            Expect(TextOf(control) == c.text, label + " reads " + Shown(TextOf(control)));
        const RECT b = BoundsInClient(control, form);
        if (c.bounds.left >= 0)
            Expect(EqualRect(&b, &c.bounds),
                   label + " at " + Describe(b) + ", designed " + Describe(c.bounds));
    }

    std::vector<int> order;
    const HWND first = GetNextDlgTabItem(form, nullptr, FALSE);
    for (HWND at = first; at != nullptr && order.size() < 100;) {
        order.push_back(GetDlgCtrlID(at));
        at = GetNextDlgTabItem(form, at, FALSE);
        if (at == first)
            break;
    }
    std::string shown;
    for (const int id : order) {
        shown += ' ';
        shown += std::to_string(id);
    }
    Expect(order == design.tabOrder, name + ": tab order" + shown);
}

int CheckWindows() {
    for (const WindowDesign& design : DesignedWindows())
        CheckWindow(design);
    const HWND about = MustFind(L"About Tavlik");
    for (const CentredLabel& label : AboutLabels) {
        const HWND control = GetDlgItem(about, label.id);
        Expect(control != nullptr, "About: label " + std::to_string(label.id) + " is missing");
        if (control == nullptr)
            continue;
        const RECT b = BoundsInClient(control, about);
        const std::string what = "About: label " + Shown(TextOf(control));
        Expect(b.top == label.top, what + " at top " + std::to_string(b.top));
        Expect(std::abs(2 * b.left + b.right - 457) <= 2, what + " not centred: " + Describe(b));
        Expect(b.right > 0 && b.bottom > 0, what + " has no size");
        if (label.text != nullptr)
            Expect(TextOf(control) == label.text, what + " is not the designed text");
    }
    std::printf("%d checks of the four windows, %d failed\n", checks, failures);
    return failures == 0 ? 0 : 1;
}

// ---- the other commands ----

int ErrorBox(const std::wstring& expected) {
    HWND box = nullptr;
    if (!WaitFor([&] { return (box = FindWindowW(L"#32770", L"Tavlik")) != nullptr; }))
        Fail("no error box appeared");
    // The message is the box's longest static text; the icon is a static without text.
    std::wstring message;
    bool icon = false;
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (ClassOf(child) != L"Static")
            continue;
        const std::wstring text = TextOf(child);
        if (text.empty())
            icon = (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON || icon;
        if (text.size() > message.size())
            message = text;
    }
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    if (!WaitFor([&] { return !IsWindow(box); }))
        Fail("the error box did not close");
    if (!icon)
        Fail("the error box shows no icon");
    const bool prefix = !expected.empty() && expected.back() == L'*';
    const std::wstring want = prefix ? expected.substr(0, expected.size() - 1) : expected;
    if (prefix ? message.rfind(want, 0) != 0 : message != want)
        Fail("the error box says " + Shown(message) + ", expected " + Shown(expected));
    std::printf("%s\n", Narrow(message).c_str());
    return 0;
}

int OpenPort(const std::wstring& port) {
    const HANDLE file = CreateFileW((L"\\\\.\\" + port).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("error %lu\n", GetLastError());
        return 0;
    }
    CloseHandle(file);
    std::printf("free\n");
    return 0;
}

// TEXT, or with a trailing *, anything that starts like it.
bool Matches(const std::wstring& text, const std::wstring& pattern) {
    if (!pattern.empty() && pattern.back() == L'*')
        return text.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0;
    return text == pattern;
}

int WaitTip(const std::wstring& pattern) {
    std::wstring seen;
    const bool shown = WaitFor([&] {
        for (HWND tip = FindWindowExW(nullptr, nullptr, TOOLTIPS_CLASSW, nullptr); tip != nullptr;
             tip = FindWindowExW(nullptr, tip, TOOLTIPS_CLASSW, nullptr)) {
            if (!IsWindowVisible(tip))
                continue;
            seen = TextOf(tip);
            if (Matches(seen, pattern))
                return true;
        }
        return false;
    });
    if (!shown)
        Fail("no tooltip shows " + Shown(pattern) + (seen.empty() ? "" : "; seen " + Shown(seen)));
    std::printf("%s\n", Narrow(seen).c_str());
    return 0;
}

POINT CentreOf(HWND control) {
    RECT r;
    GetWindowRect(control, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

int Hover(HWND control) {
    const POINT centre = CentreOf(control);
    INPUT move{};
    move.type = INPUT_MOUSE;
    move.mi.dx = MulDiv(centre.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
    move.mi.dy = MulDiv(centre.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
    move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &move, sizeof move);
    return 0;
}

int Paste(HWND control, const std::wstring& text) {
    if (!WaitFor([] { return OpenClipboard(nullptr) != FALSE; }))
        Fail("cannot open the clipboard");
    EmptyClipboard();
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    std::copy(text.c_str(), text.c_str() + text.size() + 1,
              static_cast<wchar_t*>(GlobalLock(memory)));
    GlobalUnlock(memory);
    SetClipboardData(CF_UNICODETEXT, memory);
    CloseClipboard();
    // Wine hands the clipboard to the X server: wait until it reads back.
    const auto holds = [&] {
        if (!OpenClipboard(nullptr))
            return false;
        const HANDLE data = GetClipboardData(CF_UNICODETEXT);
        const auto* held =
            data != nullptr ? static_cast<const wchar_t*>(GlobalLock(data)) : nullptr;
        const bool same = held != nullptr && text == held;
        if (held != nullptr)
            GlobalUnlock(data);
        CloseClipboard();
        return same;
    };
    if (!WaitFor(holds))
        Fail("the clipboard does not hold the text");
    SendMessageW(control, WM_PASTE, 0, 0);
    return 0;
}

int MenuPick(int item) {
    HWND menu = nullptr;
    if (!WaitFor([&] {
            menu = FindWindowW(L"#32768", nullptr);
            return menu != nullptr && IsWindowVisible(menu);
        }))
        Fail("no popup menu opened");
    // Keys, as a user presses them: the menu's loop reads them, its thread being in front.
    const auto press = [](WORD key) {
        INPUT events[2] = {};
        for (INPUT& event : events) {
            event.type = INPUT_KEYBOARD;
            event.ki.wVk = key;
        }
        events[1].ki.dwFlags = KEYEVENTF_KEYUP;
        SendInput(2, events, sizeof(INPUT));
    };
    for (int i = 0; i < item; ++i)
        press(VK_DOWN);
    press(VK_RETURN);
    if (!WaitFor([&] { return !IsWindowVisible(menu); }))
        Fail("the popup menu did not close");
    return 0;
}

int Shortcut(const std::wstring& file) {
    CoInitialize(nullptr);
    IShellLinkW* link = nullptr;
    IPersistFile* persist = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))) ||
        FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) ||
        FAILED(persist->Load(file.c_str(), STGM_READ)))
        Fail("cannot read the shortcut " + Narrow(file));
    wchar_t target[MAX_PATH] = {};
    wchar_t arguments[1024] = {};
    link->GetPath(target, MAX_PATH, nullptr, 0);
    link->GetArguments(arguments, 1024);
    std::printf("%s %s\n", Narrow(target).c_str(), Narrow(arguments).c_str());
    persist->Release();
    link->Release();
    return 0;
}

int Hold(const std::wstring& file) {
    // Read access shared, write access refused: what Windows does for a running program's file.
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        Fail("cannot open " + Narrow(file));
    std::printf("held\n");
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}

// The shown dialog with this caption that holds a control with this id. A message box holds its
// text as 0xFFFF and no dialog inside it; an installer's window, of the same caption, holds its
// page as a dialog inside it.
HWND FindDialog(const std::wstring& caption, int id, bool messageBox) {
    for (HWND w = FindWindowExW(nullptr, nullptr, L"#32770", caption.c_str()); w != nullptr;
         w = FindWindowExW(nullptr, w, L"#32770", caption.c_str()))
        if (IsWindowVisible(w) && GetDlgItem(w, id) != nullptr &&
            (FindWindowExW(w, nullptr, L"#32770", nullptr) == nullptr) == messageBox)
            return w;
    return nullptr;
}

COLORREF ParseColour(const char* rrggbb) {
    const unsigned long v = std::strtoul(rrggbb, nullptr, 16);
    return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

} // namespace

int wmain(int argc, wchar_t** wargv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(Narrow(wargv[i]));
    const auto need = [&](std::size_t n) {
        if (args.size() < n + 1)
            Fail("usage: see the comment at the top of wincontrol.cpp");
    };
    need(0);
    const std::string& command = args[0];
    const auto title = [&] {
        return Widen(args[1].c_str());
    };

    if (command == "check-windows")
        return CheckWindows();
    if (command == "wait-window") {
        need(1);
        if (!WaitFor([&] {
                const HWND w = Find(title());
                return w != nullptr && IsWindowVisible(w);
            }))
            Fail("the window \"" + args[1] + "\" was not shown");
        return 0;
    }
    if (command == "gone") {
        need(1);
        if (!WaitFor([&] { return Find(title()) == nullptr; }))
            Fail("the window \"" + args[1] + "\" is still there");
        return 0;
    }
    if (command == "click") {
        need(2);
        PostMessageW(Control(title(), args[2].c_str()), BM_CLICK, 0, 0);
        return 0;
    }
    if (command == "focus") {
        need(1);
        const HWND window = MustFind(title());
        SetForegroundWindow(window);
        if (!WaitFor([&] { return GetForegroundWindow() == window; }))
            Fail("\"" + args[1] + "\" did not become the foreground window");
        return 0;
    }
    if (command == "set-text") {
        need(3);
        SendMessageW(Control(title(), args[2].c_str()), WM_SETTEXT, 0,
                     reinterpret_cast<LPARAM>(Unescape(args[3]).c_str()));
        return 0;
    }
    if (command == "no-overlap") {
        need(1);
        const HWND window = MustFind(title());
        RECT client;
        GetClientRect(window, &client);
        std::vector<std::pair<int, RECT>> shown;
        for (HWND c = GetWindow(window, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
            if (!IsWindowVisible(c))
                continue;
            RECT r;
            GetWindowRect(c, &r);
            MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
            RECT inside;
            if (!IntersectRect(&inside, &r, &client) || !EqualRect(&inside, &r))
                Fail("control " + std::to_string(GetDlgCtrlID(c)) + " is not inside the window");
            for (const auto& [id, other] : shown)
                if (RECT both; IntersectRect(&both, &r, &other))
                    Fail("controls " + std::to_string(id) + " and " +
                         std::to_string(GetDlgCtrlID(c)) + " overlap");
            shown.emplace_back(GetDlgCtrlID(c), r);
        }
        return 0;
    }
    if (command == "text") {
        need(2);
        std::printf("%s\n", Narrow(TextOf(Control(title(), args[2].c_str()))).c_str());
        return 0;
    }
    if (command == "wait-text") {
        need(3);
        const HWND control = Control(title(), args[2].c_str());
        const std::wstring want = Unescape(args[3]);
        if (!WaitFor([&] { return TextOf(control) == want; }))
            Fail("the text is " + Shown(TextOf(control)) + ", expected " + Shown(want));
        return 0;
    }
    if (command == "set-check") {
        need(3);
        SendMessageW(Control(title(), args[2].c_str()), BM_SETCHECK,
                     args[3] == "1" ? BST_CHECKED : BST_UNCHECKED, 0);
        return 0;
    }
    if (command == "checked") {
        need(2);
        std::printf("%d\n", SendMessageW(Control(title(), args[2].c_str()), BM_GETCHECK, 0, 0) ==
                                BST_CHECKED);
        return 0;
    }
    if (command == "enabled") {
        need(2);
        std::printf("%d\n", IsWindowEnabled(Control(title(), args[2].c_str())) != FALSE);
        return 0;
    }
    if (command == "argv") {
        need(1);
        int count = 0;
        wchar_t** const parsed = CommandLineToArgvW(Widen(args[1].c_str()).c_str(), &count);
        if (parsed == nullptr)
            Fail("CommandLineToArgvW failed");
        for (int i = 0; i < count; ++i)
            std::printf("%s\n", Narrow(parsed[i]).c_str());
        LocalFree(parsed);
        return 0;
    }
    if (command == "wait-color") {
        need(3);
        const HWND shape = Control(title(), args[2].c_str());
        const COLORREF want = ParseColour(args[3].c_str());
        if (!WaitFor([&] {
                return static_cast<COLORREF>(GetWindowLongPtrW(shape, GWLP_USERDATA)) == want;
            })) {
            char shown[16];
            std::snprintf(shown, sizeof shown, "%06lx",
                          static_cast<unsigned long>(GetWindowLongPtrW(shape, GWLP_USERDATA)));
            Fail("the circle's colour (BGR) is " + std::string(shown));
        }
        return 0;
    }
    if (command == "state") {
        need(1);
        const HWND window = MustFind(title());
        std::printf("%s %s\n", IsWindowVisible(window) ? "shown" : "hidden",
                    IsWindowEnabled(window) ? "enabled" : "disabled");
        return 0;
    }
    if (command == "rect") {
        need(1);
        RECT frame;
        GetWindowRect(MustFind(title()), &frame);
        std::printf("%ld %ld %ld %ld\n", frame.left, frame.top, frame.right - frame.left,
                    frame.bottom - frame.top);
        return 0;
    }
    if (command == "error-box") {
        need(1);
        return ErrorBox(Widen(args[1].c_str()));
    }
    if (command == "dismiss") {
        need(1);
        if (const HWND window = Find(title()))
            PostMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    }
    if (command == "close") {
        need(1);
        PostMessageW(MustFind(title()), WM_CLOSE, 0, 0);
        return 0;
    }
    if (command == "key") {
        need(3);
        const HWND control = Control(title(), args[2].c_str());
        const auto vk = static_cast<WPARAM>(std::strtoul(args[3].c_str(), nullptr, 0));
        const UINT scan = MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_VSC);
        PostMessageW(control, WM_KEYDOWN, vk, 1 | (scan << 16));
        PostMessageW(control, WM_KEYUP, vk, 1 | (scan << 16) | (3u << 30));
        return 0;
    }
    if (command == "type") {
        need(3);
        const HWND control = Control(title(), args[2].c_str());
        for (const wchar_t c : Unescape(args[3]))
            PostMessageW(control, WM_CHAR, c, 1);
        return 0;
    }
    if (command == "paste") {
        need(3);
        return Paste(Control(title(), args[2].c_str()), Unescape(args[3]));
    }
    if (command == "hover") {
        need(2);
        return Hover(Control(title(), args[2].c_str()));
    }
    if (command == "wait-tip") {
        need(1);
        return WaitTip(Unescape(args[1]));
    }
    if (command == "context-menu") {
        need(2);
        const HWND control = Control(title(), args[2].c_str());
        const POINT centre = CentreOf(control);
        PostMessageW(control, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(control),
                     MAKELPARAM(centre.x, centre.y));
        return 0;
    }
    if (command == "menu-pick") {
        need(1);
        return MenuPick(std::atoi(args[1].c_str()));
    }
    if (command == "shortcut") {
        need(1);
        return Shortcut(Widen(args[1].c_str()));
    }
    if (command == "hold") {
        need(1);
        return Hold(Widen(args[1].c_str()));
    }
    if (command == "message-box") {
        need(1);
        HWND box = nullptr;
        if (!WaitFor([&] { return (box = FindDialog(title(), 0xFFFF, true)) != nullptr; }))
            Fail("no message box " + args[1]);
        std::printf("%s\n", Narrow(TextOf(GetDlgItem(box, 0xFFFF))).c_str());
        return 0;
    }
    if (command == "press" || command == "press-box") {
        need(2);
        const int id = std::atoi(args[2].c_str());
        HWND box = nullptr;
        if (!WaitFor([&] {
                box = FindDialog(title(), id, command == "press-box");
                return box != nullptr && IsWindowEnabled(GetDlgItem(box, id));
            }))
            Fail("no window " + args[1] + " with button " + args[2] + " enabled");
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
        return 0;
    }
    if (command == "wait-dialog-text") {
        need(3);
        const std::wstring want = Unescape(args[3]);
        HWND dialog = nullptr;
        const int id = std::atoi(args[2].c_str());
        if (!WaitFor([&] {
                dialog = FindDialog(title(), id, false);
                return dialog != nullptr && TextOf(GetDlgItem(dialog, id)) == want;
            }))
            Fail(args[1] + " control " + args[2] + " reads \"" +
                 (dialog != nullptr ? Narrow(TextOf(GetDlgItem(dialog, id))) : "") + "\", not \"" +
                 args[3] + "\"");
        return 0;
    }
    if (command == "wait-count") {
        need(2);
        const auto count = [&] {
            int n = 0;
            for (HWND w = FindWindowExW(nullptr, nullptr, L"TavlikForm", title().c_str());
                 w != nullptr; w = FindWindowExW(nullptr, w, L"TavlikForm", title().c_str()))
                n += IsWindowVisible(w) ? 1 : 0;
            return n;
        };
        if (!WaitFor([&] { return count() == std::atoi(args[2].c_str()); }))
            Fail(std::to_string(count()) + " windows " + args[1] + ", not " + args[2]);
        return 0;
    }
    if (command == "gone-dialog") {
        need(1);
        if (!WaitFor([&] { return FindWindowW(L"#32770", title().c_str()) == nullptr; }))
            Fail(args[1] + " is still open");
        return 0;
    }
    if (command == "open-port") {
        need(1);
        return OpenPort(Widen(args[1].c_str()));
    }
    if (command == "device-arrived") {
        need(2);
        const std::wstring port = Widen(args[2].c_str());
        std::vector<unsigned char> notice(sizeof(DEV_BROADCAST_PORT_W) +
                                          port.size() * sizeof(wchar_t));
        auto* header = reinterpret_cast<DEV_BROADCAST_PORT_W*>(notice.data());
        header->dbcp_size = static_cast<DWORD>(notice.size());
        header->dbcp_devicetype = DBT_DEVTYP_PORT;
        std::copy(port.begin(), port.end(), header->dbcp_name);
        SendMessageW(MustFind(title()), WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                     reinterpret_cast<LPARAM>(header));
        return 0;
    }
    Fail("unknown command " + command);
}

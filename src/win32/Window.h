// What the four windows share: designed pixel geometry on this display, fonts, child controls,
// the message pump, and the error box.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

// Pixels of the designed geometry (96 pixels per inch) on this display.
int Scaled(int pixels);

struct FontDeleter {
    void operator()(HFONT font) const { DeleteObject(font); }
};
using Font = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

// A font by face and designed height in pixels (negative: the characters' height).
Font MakeFont(const wchar_t* face, int height, BYTE charset = DEFAULT_CHARSET);

// A child control at designed pixel geometry (left, top, width, height), with the given font.
HWND AddControl(HWND parent, int id, const wchar_t* windowClass, const wchar_t* text, DWORD style,
                RECT bounds, HFONT font, DWORD exStyle = 0);

// A tooltip window of owner's with the given TTS_ styles (the system's tooltip class loaded
// first); null when it cannot be made.
HWND CreateToolTip(HWND owner, DWORD style);
// Adds a tool to the tooltip, its text empty until set: with a control, the one that shows over
// it (flags besides TTF_IDISHWND); without, one that the owner places (TTF_TRACK, say).
void AddTool(HWND tooltip, HWND owner, UINT flags, HWND control = nullptr);

// UTF-8 text (such as an exception's message) for the windows.
std::wstring Widen(std::string_view utf8);
// The same back: text of the windows as UTF-8.
std::string Narrow(std::wstring_view text);

// A window's or control's text.
std::wstring WindowText(HWND window);

// The system's text for an error code (GetLastError's, a registry call's), without its closing
// full stop.
std::wstring SystemMessage(DWORD code);

// The application's title: the executable's file name cut at its first full stop, every
// character after the first in lower case ("TAVLIK.EXE" gives "Tavlik").
std::wstring ApplicationTitle(const std::wstring& executablePath);
std::wstring ApplicationTitle();

// The error box: error icon, one OK button, the application's title as caption, and the message
// followed by a full stop. The program's windows take no input while it is up.
void ShowError(const std::wstring& message);

// A top-level window of the program. Each window class derives from it, creates its controls
// and handles the messages it cares about.
class Window {
public:
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    virtual ~Window();

    HWND Handle() const { return hwnd_; }
    HFONT FormFont() const { return font_.get(); }

    // Whether hwnd is one of the program's own windows.
    static bool IsForm(HWND hwnd);

protected:
    // Creates the window at its designed screen position with the given client size, hidden,
    // in "MS Sans Serif" 8 point.
    void Create(const wchar_t* caption, POINT position, SIZE client, DWORD style, HWND owner);

    // A button click or another notice from control id.
    virtual void Command(int id, int code) = 0;
    // Any other message; the default is the system's.
    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    HWND hwnd_ = nullptr;

private:
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    Font font_;
};

// Handles every waiting window message and returns when there are none. Tab, the arrow keys and
// the Alt accelerators move between a window's controls.
void PumpMessages();

// Hands one message to its window.
void DispatchOne(MSG& message);

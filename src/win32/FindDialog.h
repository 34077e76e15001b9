// The small window of Find… in Communications: it listens to every candidate port while it is
// up, lists them, and closes with the port and rate found as soon as a key press arrives.
// Cancel (or Escape, or its close box) closes it with nothing found.
#pragma once

#include "CalculatorSearch.h"
#include "Window.h"

#include <optional>
#include <string>
#include <vector>

class FindDialog : public Window {
public:
    // Opens the candidates at firstRate at once; the window shows when Run is called.
    FindDialog(HWND owner, const std::vector<std::wstring>& candidates, int firstRate,
               int timeoutSeconds);

    // Shows the window and serves the program's windows while it listens, until a key press
    // arrives (its port and rate) or the user closes the window (nothing). The owner takes no
    // input meanwhile. After timeoutSeconds the window says that nothing answered, gives the
    // ports back and waits to be closed.
    std::optional<CalculatorSearch::Found> Run();

    // The controls, for the tests that read the window back.
    HWND Prompt = nullptr;
    HWND PortsHeading = nullptr;
    HWND Ports = nullptr;
    HWND Status = nullptr;
    HWND Cancel = nullptr;

private:
    void Command(int id, int code) override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Waits for a port's bytes or a window message, and handles what came; false once the
    // window is to close.
    bool ServeOnce(ULONGLONG deadline);
    void ShowStatus(const std::wstring& text);
    void TimedOut();
    // Stacks the texts shown, each as tall as its wrapped lines, and fits the window to them.
    void Layout();

    HWND owner_;
    std::optional<CalculatorSearch> search_;
    std::vector<std::wstring> problems_; // ports that could not be listened to, and why
    int timeoutSeconds_;
    bool closing_ = false;
    std::optional<CalculatorSearch::Found> found_;
};

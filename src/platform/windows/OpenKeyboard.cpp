// Windows offers one way of typing: keybd_event, which reaches whichever window has the focus.
#include "Platform.h"

#include "WindowsKeyboard.h"

#include <stdexcept>

OpenedKeyboard OpenKeyboard(const std::string& requested) {
    if (!requested.empty() && requested != "windows")
        throw std::runtime_error("unknown way of typing '" + requested + "'");
    return {std::make_unique<WindowsKeyboard>(), "windows"};
}

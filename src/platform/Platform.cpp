#include "Platform.h"

#include "X11Keyboard.h"

#include <stdexcept>

OpenedKeyboard OpenKeyboard(const std::string& requested) {
    if (!requested.empty() && requested != "x11")
        throw std::runtime_error("unknown way of typing '" + requested + "'");
    return {std::make_unique<X11Keyboard>(), "x11"};
}

void SetDisplayLostHandler(void (*handler)()) {
    X11Keyboard::SetConnectionLostHandler(handler);
}

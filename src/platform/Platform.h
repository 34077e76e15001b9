// How the programs get the keyboard they type on: the way of typing (route) that this session
// offers, or the one the user asked for.
#pragma once

#include "Keyboard.h"

#include <memory>
#include <string>

struct OpenedKeyboard {
    std::unique_ptr<Keyboard> keyboard;
    std::string route; // its name, as the user can ask for it ("x11")
};

// Opens the keyboard of the requested route, or of the one this session offers when requested
// is empty. Throws std::runtime_error whose message names what was tried and why it failed.
OpenedKeyboard OpenKeyboard(const std::string& requested = {});

// Called when the connection to the display breaks while typing, in place of the system's
// default (which ends the program with status 1). It must not return.
void SetDisplayLostHandler(void (*handler)());

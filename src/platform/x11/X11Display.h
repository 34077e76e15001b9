// Whether an X display can be reached, asked before a toolkit tries it for itself.
#pragma once

#include <string>

// True when a connection to the display (empty: $DISPLAY) can be opened; it is closed again.
bool X11DisplayOpens(const std::string& name);

// The environment variables that say what session the programs run in and what the user asked
// for (DISPLAY, WAYLAND_DISPLAY, TAVLIK_ROUTE, XKB_DEFAULT_LAYOUT...).
#pragma once

#include <cstdlib>
#include <string>

// The variable's value; empty when it is unset.
inline std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Whether the variable is set to something other than nothing.
inline bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

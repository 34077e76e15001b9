/*
 * Takes the XKB names whole from the first source that names a layout, never mixing fields of two
 * sources. Each reader returns nothing when it finds no layout, and that sends
 * ConfiguredKeymapNames on to the next. Nothing is cached, so each call looks again.
 */
#include "ConfiguredLayout.h"

#include "Environment.h"
#include "Owned.h"

#include <systemd/sd-bus.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Reads the X11 keyboard settings of org.freedesktop.locale1; nothing when the service is not
// there or names no layout. A short timeout: a missing service must not hold up the start.
std::optional<KeymapNames> KeymapNamesFromLocaled() {
    sd_bus* raw = nullptr;
    if (sd_bus_open_system(&raw) < 0)
        return std::nullopt;
    const Owned<sd_bus, sd_bus_flush_close_unref> bus(raw);
    // In microseconds, so 2 seconds, and for each call. The layout is asked first and its failure
    // ends the reading, so a silent service costs one timeout, not four.
    sd_bus_set_method_call_timeout(bus.get(), 2'000'000);
    const auto property = [&](const char* name) -> std::optional<std::string> {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        char* value = nullptr;
        const int r = sd_bus_get_property_string(bus.get(), "org.freedesktop.locale1",
                                                 "/org/freedesktop/locale1",
                                                 "org.freedesktop.locale1", name, &error, &value);
        sd_bus_error_free(&error);
        const Malloced<char> owned(value);
        if (r < 0)
            return std::nullopt;
        // The string is copied into the result before owned frees the bus's memory.
        return owned ? owned.get() : "";
    };
    const auto layout = property("X11Layout");
    if (!layout || layout->empty())
        return std::nullopt;
    KeymapNames names;
    names.layout = *layout;
    // Only the layout is required; a failed read of the others leaves them empty.
    names.model = property("X11Model").value_or("");
    names.variant = property("X11Variant").value_or("");
    names.options = property("X11Options").value_or("");
    return names;
}

} // namespace

std::optional<KeymapNames> KeymapNamesFromKeyboardFile(std::string_view text) {
    KeymapNames names;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // Always finds something, at the latest the '=' itself. A commented line gives a key such
        // as "#XKBLAYOUT", which matches none below.
        const std::size_t start = line.find_first_not_of(" \t");
        const std::string key = line.substr(start, eq - start);
        std::string value = line.substr(eq + 1);
        // Trimmed before the quotes are looked at, since the closing one must come last: "us,de"
        // in quotes with a trailing \r becomes us,de.
        while (!value.empty() &&
               (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        // The size check keeps a lone quote from counting as its own partner.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (key == "XKBMODEL")
            names.model = value;
        else if (key == "XKBLAYOUT")
            names.layout = value;
        else if (key == "XKBVARIANT")
            names.variant = value;
        else if (key == "XKBOPTIONS")
            names.options = value;
    }
    if (names.layout.empty())
        return std::nullopt;
    return names;
}

KeymapNames ConfiguredKeymapNames() {
    // The braces fill the fields by position, so their order must match the struct's.
    if (IsSet("XKB_DEFAULT_LAYOUT"))
        return {Environment("XKB_DEFAULT_RULES"), Environment("XKB_DEFAULT_MODEL"),
                Environment("XKB_DEFAULT_LAYOUT"), Environment("XKB_DEFAULT_VARIANT"),
                Environment("XKB_DEFAULT_OPTIONS")};
    if (auto names = KeymapNamesFromLocaled())
        return *names;
    std::ifstream file("/etc/default/keyboard");
    if (file) {
        std::ostringstream text;
        text << file.rdbuf();
        if (auto names = KeymapNamesFromKeyboardFile(text.str()))
            return *names;
    }
    return {};
}

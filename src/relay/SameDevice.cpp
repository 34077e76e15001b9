#include "SameDevice.h"

#include <cctype>
#include <string_view>

namespace {

// USB ids are hexadecimal: "0403" and "403" are the same vendor.
std::string Id(const std::string& hex) {
    std::string id;
    for (const char c : hex)
        id.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    const std::size_t digits = id.find_first_not_of('0');
    id.erase(0, digits == std::string::npos ? (id.empty() ? 0 : id.size() - 1) : digits);
    return id;
}

std::string Upper(std::string_view text) {
    std::string upper;
    for (const char c : text)
        upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return upper;
}

// The four hexadecimal digits after key ("VID_") in the hardware part; empty when absent.
std::string HexAfter(const std::string& part, const std::string& key) {
    const std::size_t at = part.find(key);
    if (at == std::string::npos || part.size() < at + key.size() + 4)
        return {};
    const std::string digits = part.substr(at + key.size(), 4);
    for (const char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
    return digits;
}

} // namespace

std::optional<DeviceIdentity> IdentityOfUsbInstance(const std::string& instanceId,
                                                    const std::string& location) {
    const std::string id = Upper(instanceId);
    const std::size_t first = id.find('\\');
    const std::size_t second = first == std::string::npos ? first : id.find('\\', first + 1);
    if (second == std::string::npos || id.substr(0, first) != "USB")
        return std::nullopt;
    const std::string hardware = id.substr(first + 1, second - first - 1);
    if (hardware.find("&MI_") != std::string::npos)
        return std::nullopt;
    DeviceIdentity identity{HexAfter(hardware, "VID_"), HexAfter(hardware, "PID_"), {}, location};
    if (!identity.IsUsb())
        return std::nullopt;
    // The serial number as the device gave it, so in its own case.
    const std::string instance = instanceId.substr(second + 1);
    if (!instance.empty() && instance.find('&') == std::string::npos)
        identity.serial = instance;
    return identity;
}

bool SameDevice(const DeviceIdentity& gone, const DeviceIdentity& candidate) {
    if (!gone.IsUsb() || !candidate.IsUsb())
        return false;
    if (Id(gone.vendor) != Id(candidate.vendor) || Id(gone.product) != Id(candidate.product))
        return false;
    if (!gone.serial.empty())
        return candidate.serial == gone.serial;
    // Adapters of one kind without a serial number are told apart only by where they are.
    return candidate.serial.empty() && !gone.location.empty() &&
           candidate.location == gone.location;
}

/*
 * Joins two Windows sources into one list of serial ports: the names that drivers enter under
 * SERIALCOMM, and the present devices of the Ports class that SetupAPI reports. SerialPortsPresent
 * merges them in a map keyed by upper-case name, so a port known to both becomes one entry, and
 * then sorts by port number. PortMenuLabel turns one such entry into menu text. A source that
 * cannot be opened adds nothing instead of failing, so the list may be empty. Nothing is kept
 * between calls.
 */
#include "SerialPorts.h"

#include <windows.h>

// GUID_DEVCLASS_PORTS is defined here, not only declared.
#include <initguid.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <memory>
#include <type_traits>

namespace {

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// unique_ptr skips its deleter only for null, while SetupAPI reports failure as
// INVALID_HANDLE_VALUE, so callers test for that value before they wrap a handle.
struct DeviceListCloser {
    void operator()(HDEVINFO list) const { SetupDiDestroyDeviceInfoList(list); }
};
using DeviceList = std::unique_ptr<std::remove_pointer_t<HDEVINFO>, DeviceListCloser>;

std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

// A REG_SZ value's text; empty when it is not one.
std::wstring StringValue(HKEY key, const wchar_t* name) {
    wchar_t text[256] = {};
    DWORD size = sizeof text - sizeof(wchar_t); // room for a terminating null the value may lack
    DWORD type = 0;
    // Data of more than 510 bytes, a stored null included, makes the query fail, so an overlong
    // value gives empty text and not a cut-off name.
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return text;
}

// The port names in HARDWARE\DEVICEMAP\SERIALCOMM: one value per port, its data the name.
std::vector<std::wstring> RegisteredPorts() {
    std::vector<std::wstring> ports;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                      &opened) != ERROR_SUCCESS)
        return ports;
    const Key key(opened);
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // RegEnumValueW overwrites both sizes with the lengths it returned, so they are set afresh
        // for each value; after a short one there would be too little room for a longer one.
        DWORD nameSize = 256;
        wchar_t data[256] = {};
        DWORD dataSize = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result = RegEnumValueW(key.get(), i, name, &nameSize, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result == ERROR_SUCCESS && type == REG_SZ && data[0] != L'\0')
            ports.emplace_back(data);
    }
    return ports;
}

// The devices of the Ports class present, with their port names and friendly names.
std::vector<SerialPortInfo> PlugAndPlayPorts() {
    std::vector<SerialPortInfo> ports;
    const HDEVINFO opened =
        SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (opened == INVALID_HANDLE_VALUE)
        return ports;
    const DeviceList devices(opened);
    SP_DEVINFO_DATA device{};
    // SetupDiEnumDeviceInfo fails unless the structure's size is filled in first.
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(devices.get(), i, &device); ++i) {
        const HKEY openedKey =
            SetupDiOpenDevRegKey(devices.get(), &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (openedKey == INVALID_HANDLE_VALUE)
            continue;
        // The temporary Key lives to the end of this statement, so the registry key stays open
        // while StringValue reads it and is closed right after.
        const std::wstring port = StringValue(Key(openedKey).get(), L"PortName");
        if (port.empty())
            continue;
        wchar_t text[256] = {};
        DWORD type = 0;
        // The device description stands in for a missing friendly name. A device with neither is
        // left out here, but SerialPortsPresent still lists it, without a description, when the
        // registry has its name.
        if (!SetupDiGetDeviceRegistryPropertyW(devices.get(), &device, SPDRP_FRIENDLYNAME, &type,
                                               reinterpret_cast<BYTE*>(text),
                                               sizeof text - sizeof(wchar_t), nullptr) &&
            !SetupDiGetDeviceRegistryPropertyW(devices.get(), &device, SPDRP_DEVICEDESC, &type,
                                               reinterpret_cast<BYTE*>(text),
                                               sizeof text - sizeof(wchar_t), nullptr))
            continue;
        ports.push_back({port, text});
    }
    return ports;
}

bool IsComPort(const std::wstring& name) {
    return Upper(name).rfind(L"COM", 0) == 0;
}

// COM2 before COM10; other names after the COM ports, alphabetically.
bool ComesBefore(const std::wstring& a, const std::wstring& b) {
    // Gives -1 for whatever is not COM followed by digits alone; the length test makes sure there
    // is at least one digit.
    const auto number = [](const std::wstring& name) -> long {
        if (name.size() < 4 || Upper(name.substr(0, 3)) != L"COM")
            return -1;
        for (std::size_t i = 3; i < name.size(); ++i)
            if (!std::iswdigit(name[i]))
                return -1;
        return std::wcstol(name.c_str() + 3, nullptr, 10);
    };
    const long na = number(a), nb = number(b);
    if ((na < 0) != (nb < 0))
        return na >= 0;
    // COM2 and COM10 compare as 2 and 10, where plain text would put COM10 first. Equal numbers
    // (COM1 and COM01, or two names at -1) fall through to the text comparison.
    if (na != nb)
        return na < nb;
    return a < b;
}

} // namespace

std::vector<SerialPortInfo> SerialPortsPresent() {
    std::map<std::wstring, SerialPortInfo> byName; // by the name in upper case
    for (const std::wstring& name : RegisteredPorts())
        byName.emplace(Upper(name), SerialPortInfo{name, {}});
    // Plug and Play knows the names people recognise; a port only it knows (a driver that
    // skipped the registry) counts too, but its printer ports (LPT1) do not.
    for (SerialPortInfo& port : PlugAndPlayPorts()) {
        // Only the description is taken from Plug and Play; the name keeps the registry's
        // spelling.
        const auto found = byName.find(Upper(port.name));
        if (found != byName.end())
            found->second.description = std::move(port.description);
        else if (IsComPort(port.name))
            byName.emplace(Upper(port.name), std::move(port));
    }
    std::vector<SerialPortInfo> ports;
    // The map's order is that of text, with COM10 before COM2, hence the sort that follows.
    for (auto& [upper, port] : byName)
        ports.push_back(std::move(port));
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return ComesBefore(a.name, b.name);
    });
    return ports;
}

std::wstring PortMenuLabel(const SerialPortInfo& port) {
    if (port.description.empty())
        return port.name;
    // The brackets are part of the search so that COM1 is not found inside "USB Serial Port
    // (COM10)".
    if (Upper(port.description).find(L"(" + Upper(port.name) + L")") != std::wstring::npos)
        return port.description;
    return port.name + L"  \u2013  " + port.description;
}

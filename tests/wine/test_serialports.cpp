// The serial ports the Communications dialog offers, from the registry's SERIALCOMM and the
// Plug and Play devices of the Ports class, as Wine keeps them: the session's own COM1 and COM2,
// and a USB adapter and a printer port entered here through SetupAPI, as their drivers would.

#include "Check.h"
#include "SerialPorts.h"

#include <windows.h>

#include <initguid.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Key below HKEY_LOCAL_MACHINE in which each value is named after a device and holds its port name
// as the data.
constexpr const wchar_t* SerialComm = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

// instance is the full device instance ID, by which RemoveDevices recognises the entry again.
// friendlyName and portName are stored separately, so the COM12 entry, whose friendly name
// mentions no port and which is not in SERIALCOMM, can only be named from its PortName value.
struct Device {
    const wchar_t* instance;
    const wchar_t* friendlyName;
    const wchar_t* portName;
};
// An adapter that also entered SERIALCOMM, one that did not, and a printer port.
const Device Devices[] = {
    {L"ROOT\\PORTS\\TAVLIK10", L"USB Serial Port (COM10)", L"COM10"},
    {L"ROOT\\PORTS\\TAVLIK12", L"Virtual Serial Link", L"COM12"},
    {L"ROOT\\PORTS\\TAVLIKLPT", L"Printer Port (LPT3)", L"LPT3"},
};

std::string Narrow(const std::wstring& text) {
    // A length of -1 makes the count include the terminator: "COM1" gives n = 5 and a string of 4
    // bytes. A failed conversion gives 0 and an empty string.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(n > 0 ? n - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, bytes.data(), n, nullptr, nullptr);
    return bytes;
}

// "COM1=;COM10=USB Serial Port (COM10)": the ports as listed.
std::string Listed(const std::vector<SerialPortInfo>& ports) {
    std::wstring shown;
    for (const SerialPortInfo& port : ports)
        shown += (shown.empty() ? L"" : L";") + port.name + L"=" + port.description;
    return Narrow(shown);
}

// Sets the value, or deletes it when port is null. The key is created if it does not exist, and
// then as volatile, so it does not outlive a restart.
void SetSerialComm(const wchar_t* name, const wchar_t* port) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, SerialComm, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                    nullptr, &key, nullptr);
    if (port != nullptr)
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(port),
                       static_cast<DWORD>((wcslen(port) + 1) * sizeof(wchar_t)));
    else
        RegDeleteValueW(key, name);
    RegCloseKey(key);
}

// The order matters: the device has to be registered before its hardware key can be created. An
// instance ID that already exists is refused, so RemoveDevices has to run first.
void AddDevice(const Device& d) {
    const HDEVINFO list = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    CHECK(SetupDiCreateDeviceInfoW(list, d.instance, &GUID_DEVCLASS_PORTS, nullptr, nullptr, 0,
                                   &device));
    CHECK(SetupDiRegisterDeviceInfo(list, &device, 0, nullptr, nullptr, nullptr));
    CHECK(SetupDiSetDeviceRegistryPropertyW(
        list, &device, SPDRP_FRIENDLYNAME, reinterpret_cast<const BYTE*>(d.friendlyName),
        static_cast<DWORD>((wcslen(d.friendlyName) + 1) * sizeof(wchar_t))));
    const HKEY key =
        SetupDiCreateDevRegKeyW(list, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
    // SetupAPI reports failure here as INVALID_HANDLE_VALUE, not as a null key.
    CHECK(key != INVALID_HANDLE_VALUE);
    RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(d.portName),
                   static_cast<DWORD>((wcslen(d.portName) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    SetupDiDestroyDeviceInfoList(list);
}

// Removes what this test added, also after an earlier run that did not get to the end.
void RemoveDevices() {
    SetSerialComm(L"\\Device\\TavlikTest10", nullptr);
    // Without DIGCF_PRESENT the list also holds devices that are registered but not present.
    const HDEVINFO list = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, 0);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    // Matches are collected first and removed after the enumeration, so the index never walks a
    // set that is being changed.
    std::vector<SP_DEVINFO_DATA> ours;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(list, i, &device); ++i) {
        wchar_t id[256] = {};
        SetupDiGetDeviceInstanceIdW(list, &device, id, 256, nullptr);
        // Instance IDs do not depend on case and may come back spelled differently from the table.
        for (const Device& d : Devices)
            if (_wcsicmp(id, d.instance) == 0)
                ours.push_back(device);
    }
    for (SP_DEVINFO_DATA& d : ours)
        SetupDiRemoveDevice(list, &d);
    SetupDiDestroyDeviceInfoList(list);
}

bool Lists(const std::vector<SerialPortInfo>& ports, const std::wstring& name,
           const std::wstring& description) {
    return std::any_of(ports.begin(), ports.end(), [&](const SerialPortInfo& p) {
        return p.name == name && p.description == description;
    });
}

void SessionPorts() {
    // wine-session.sh maps COM1 and COM2; this machine may add its own serial ports.
    const std::vector<SerialPortInfo> ports = SerialPortsPresent();
    CHECK(ports.size() >= 2);
    // The expected text ends in a literal "...", so this comparison fails whenever it is reached
    // and serves to show the actual list.
    if (ports.size() >= 2 && (ports[0].name != L"COM1" || ports[1].name != L"COM2"))
        CHECK_EQ(Listed(ports), "COM1=;COM2=;...");
}

void AdaptersByName() {
    RemoveDevices();
    SetSerialComm(L"\\Device\\TavlikTest10", L"COM10");
    for (const Device& d : Devices)
        AddDevice(d);
    const std::vector<SerialPortInfo> ports = SerialPortsPresent();
    // The list is already taken, so the entries go before any check on it can fail.
    RemoveDevices();

    if (!Lists(ports, L"COM10", L"USB Serial Port (COM10)") ||
        !Lists(ports, L"COM12", L"Virtual Serial Link"))
        CHECK_EQ(Listed(ports), "...;COM10=USB Serial Port (COM10);COM12=Virtual Serial Link");
    CHECK(!Lists(ports, L"LPT3", L"Printer Port (LPT3)"));
    // In numeric order: COM2 before COM10 before COM12.
    std::vector<std::wstring> names;
    for (const SerialPortInfo& port : ports)
        names.push_back(port.name);
    // A missing name yields end(), which sorts last: without COM2 the check below fails, while a
    // missing COM12 is caught by the Lists check above.
    const auto at = [&](const wchar_t* name) {
        return std::find(names.begin(), names.end(), name);
    };
    CHECK(at(L"COM2") < at(L"COM10") && at(L"COM10") < at(L"COM12"));
    // With the entries removed, a fresh listing must not mention COM10 in a name or a description.
    CHECK_EQ(Listed(SerialPortsPresent()).find("COM10"), std::string::npos);
}

void MenuLabels() {
    // A description that names its own port, in any case, is the whole label; otherwise the port
    // name goes in front. COM1 does not count as named by "(COM10)", so a plain substring search
    // would get the last case wrong.
    const struct {
        SerialPortInfo port;
        const wchar_t* label;
    } cases[] = {
        {{L"COM1", L""}, L"COM1"},
        {{L"COM7", L"USB Serial Port (COM7)"}, L"USB Serial Port (COM7)"},
        {{L"COM7", L"Prolific USB-to-Serial Comm Port (com7)"},
         L"Prolific USB-to-Serial Comm Port (com7)"},
        {{L"COM4", L"Standard Serial over Bluetooth link"},
         L"COM4  \u2013  Standard Serial over Bluetooth link"},
        {{L"COM1", L"Adapter (COM10)"}, L"COM1  \u2013  Adapter (COM10)"},
    };
    for (const auto& c : cases)
        CHECK_EQ(Narrow(PortMenuLabel(c.port)), Narrow(c.label));
}

} // namespace

// SessionPorts runs before any cleanup, yet leftover COM10 or COM12 entries sort behind COM1 and
// COM2 and do not upset it.
int wmain() {
    return check::Run({
        {"the session's ports, COM1 and COM2, from SERIALCOMM", SessionPorts},
        {"adapters by their friendly names, in numeric order, without printer ports",
         AdaptersByName},
        {"menu labels", MenuLabels},
    });
}

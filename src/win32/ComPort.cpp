#include "ComPort.h"
#include "Window.h"

// GUID_DEVINTERFACE_COMPORT is defined here.
#include <initguid.h>

#include <cfgmgr32.h>
#include <setupapi.h>
#include <winioctl.h>

#include <cwctype>
#include <vector>

namespace {

// "COM7" names a device in the \\.\ namespace, which also reaches COM10 and above.
std::wstring DevicePath(const std::wstring& device) {
    if (device.rfind(L"\\\\", 0) == 0)
        return device;
    return L"\\\\.\\" + device;
}

// Device ids and locations are ASCII.
std::string Ascii(const std::wstring& text) {
    std::string ascii;
    for (const wchar_t c : text)
        ascii.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return ascii;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// What the USB adapter behind a device node says of itself: the node, or the first USB device
// above it (an FTDI port sits below its USB device, a CDC port may be one of its interfaces).
std::optional<DeviceIdentity> UsbIdentity(DEVINST node) {
    for (int depth = 0; depth < 8; ++depth) {
        wchar_t id[MAX_DEVICE_ID_LEN] = {};
        if (CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
            return std::nullopt;
        wchar_t location[256] = {};
        ULONG size = sizeof location;
        if (CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_LOCATION_INFORMATION, nullptr, location,
                                              &size, 0) != CR_SUCCESS)
            location[0] = L'\0';
        if (auto identity = IdentityOfUsbInstance(Ascii(id), Ascii(location)))
            return identity;
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS)
            return std::nullopt;
        node = parent;
    }
    return std::nullopt;
}

struct PresentPort {
    std::wstring name; // "COM3"
    std::optional<DeviceIdentity> identity;
};

// The COM ports the system has now, with what the USB adapter of each says of itself.
std::vector<PresentPort> PresentPorts() {
    std::vector<PresentPort> ports;
    const HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_COMPORT, nullptr, nullptr,
                                              DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return ports;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
        const HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        wchar_t name[64] = {};
        DWORD size = sizeof name - sizeof(wchar_t);
        DWORD type = 0;
        const LONG read = RegQueryValueExW(key, L"PortName", nullptr, &type,
                                           reinterpret_cast<BYTE*>(name), &size);
        RegCloseKey(key);
        if (read == ERROR_SUCCESS && type == REG_SZ)
            ports.push_back({name, UsbIdentity(info.DevInst)});
    }
    SetupDiDestroyDeviceInfoList(set);
    return ports;
}

// What the adapter of a port ("COM3", "\\.\COM3") says of itself; nothing for a port that is no
// USB adapter's.
std::optional<DeviceIdentity> IdentityOfPort(const std::wstring& device) {
    const std::wstring name = device.rfind(L"\\\\.\\", 0) == 0 ? device.substr(4) : device;
    for (const PresentPort& port : PresentPorts())
        if (SameName(port.name, name))
            return port.identity;
    return std::nullopt;
}

} // namespace

ComPort::ComPort() {
    for (int i = 0; i < PortCount; ++i)
        devices_[i] = L"COM" + std::to_wstring(i + 1);
}

ComPort::~ComPort() {
    Close();
}

void ComPort::SetDevice(int port, const std::wstring& device) {
    devices_.at(port) = device;
}

const std::wstring& ComPort::Device(int port) const {
    return devices_.at(port);
}

bool ComPort::InitPort(int port, int params) {
    error_.clear();
    inUse_ = false;
    notThere_ = false;
    const std::wstring& device = Device(port);
    if (device.empty()) {
        Close();
        error_ = L"Serial port " + std::to_wstring(port + 1) + L" has no device";
        return false;
    }
    if (file_ && device == device_) {
        if (Configure(params)) {
            params_ = params;
            return true;
        }
        Close();
        return false;
    }

    Close();
    device_ = device;
    params_ = params;
    if (!Open(device_)) {
        Close();
        return false;
    }
    // What an adapter says of itself can be read only while it is there.
    identity_ = IdentityOfPort(device_);
    return true;
}

bool ComPort::Open(const std::wstring& device) {
    UniqueHandle file(CreateFileW(DevicePath(device).c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        file.release();
        const DWORD code = GetLastError();
        const bool inUse = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
        inUse_ = inUse;
        notThere_ = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        error_ = L"Cannot open the serial port " + device + L": " +
                 (inUse ? L"it is in use by another program" : SystemMessage(code));
        return false;
    }
    file_ = std::move(file);
    if (!Configure(params_)) {
        Shut();
        return false;
    }
    // Bytes that came while the port was not ours are no key presses of this run.
    PurgeComm(file_.get(), PURGE_RXCLEAR | PURGE_RXABORT);
    event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event_ || !ReadOn()) {
        error_ = L"Cannot read the serial port " + device + L": " + SystemMessage(GetLastError());
        Shut();
        return false;
    }
    return true;
}

bool ComPort::Configure(int params) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(file_.get(), &dcb)) {
        error_ = device_ + L" is not a serial port";
        return false;
    }
    dcb.BaudRate = static_cast<DWORD>(BaudRateOf(params));
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(file_.get(), &dcb)) {
        error_ = L"Cannot set the serial port " + device_ + L" to " +
                 std::to_wstring(BaudRateOf(params)) + L" bit/s: " + SystemMessage(GetLastError());
        return false;
    }
    // A read waits for its first byte as long as it takes, then ends once the line has been
    // quiet for a millisecond: each key press is seen at once, and an idle port costs nothing.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 1;
    if (!SetCommTimeouts(file_.get(), &timeouts)) {
        error_ =
            L"Cannot set up the serial port " + device_ + L": " + SystemMessage(GetLastError());
        return false;
    }
    return true;
}

bool ComPort::ReadOn() {
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_.get();
    ResetEvent(event_.get());
    if (!ReadFile(file_.get(), buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr,
                  &overlapped_) &&
        GetLastError() != ERROR_IO_PENDING)
        return false;
    reading_ = true; // also when it completed at once: the event is set then
    return true;
}

bool ComPort::Collect() {
    if (!file_)
        return false;
    DWORD count = 0;
    if (!GetOverlappedResult(file_.get(), &overlapped_, &count, FALSE)) {
        if (GetLastError() == ERROR_IO_INCOMPLETE)
            return true; // nothing yet
        reading_ = false;
        Lost();
        return false;
    }
    reading_ = false;
    received_.insert(received_.end(), buffer_.begin(), buffer_.begin() + count);
    if (count == 0) {
        // An empty read with no timeout to end it: a line whose far end has gone away reads
        // empty at once, again and again, while the port itself no longer answers.
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(file_.get(), &errors, &status)) {
            Lost();
            return false;
        }
    }
    if (!ReadOn()) {
        Lost();
        return false;
    }
    return true;
}

void ComPort::Lost() {
    // What it received before it went stays to be read.
    Shut();
    away_ = true;
    news_ = false;
}

bool ComPort::AwaitDevice(int port, int params) {
    const std::wstring device = Device(port);
    if (device.empty() || !notThere_)
        return false;
    Close();
    device_ = device;
    params_ = params;
    away_ = true;
    return true;
}

RelayPort::Status ComPort::State() const {
    if (file_)
        return Status::Open;
    return away_ ? Status::Away : Status::Closed;
}

bool ComPort::Reopen() {
    if (!away_ || !news_)
        return false;
    news_ = false;
    // The port's own device first: a COM port keeps its name when its adapter comes back.
    if (Open(device_)) {
        away_ = false;
        return true;
    }
    // Else the adapter it was, under another name.
    if (!identity_)
        return false;
    for (const PresentPort& port : PresentPorts()) {
        if (port.identity && SameDevice(*identity_, *port.identity) && Open(port.name)) {
            away_ = false;
            return true;
        }
    }
    return false;
}

std::optional<std::uint8_t> ComPort::ReadPort() {
    if (received_.empty())
        return std::nullopt;
    const std::uint8_t byte = received_.front();
    received_.pop_front();
    return byte;
}

void ComPort::Shut() {
    if (file_ && reading_) {
        CancelIoEx(file_.get(), &overlapped_);
        DWORD count = 0;
        GetOverlappedResult(file_.get(), &overlapped_, &count, TRUE); // the buffer is ours again
    }
    reading_ = false;
    file_.reset();
    event_.reset();
}

void ComPort::Close() {
    Shut();
    device_.clear();
    received_.clear();
    away_ = false;
    news_ = false;
    identity_.reset();
}

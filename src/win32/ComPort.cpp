#include "ComPort.h"

#include <cwctype>

namespace {

// The system's text for an error code, without its closing full stop.
std::wstring SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n > 0 ? std::wstring(text, n) : L"error " + std::to_wstring(code);
    LocalFree(text);
    while (!message.empty() && (std::iswspace(message.back()) || message.back() == L'.'))
        message.pop_back();
    return message;
}

// "COM7" names a device in the \\.\ namespace, which also reaches COM10 and above.
std::wstring DevicePath(const std::wstring& device) {
    if (device.rfind(L"\\\\", 0) == 0)
        return device;
    return L"\\\\.\\" + device;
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
    const std::wstring& device = Device(port);
    if (device.empty()) {
        Close();
        error_ = L"Serial port " + std::to_wstring(port + 1) + L" has no device";
        return false;
    }
    if (file_ && device == device_) {
        if (Configure(params))
            return true;
        Close();
        return false;
    }

    Close();
    UniqueHandle file(CreateFileW(DevicePath(device).c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        file.release();
        const DWORD code = GetLastError();
        const bool inUse = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
        error_ = L"Cannot open the serial port " + device + L": " +
                 (inUse ? L"it is in use by another program" : SystemMessage(code));
        return false;
    }
    file_ = std::move(file);
    device_ = device;
    if (!Configure(params)) {
        Close();
        return false;
    }
    // Bytes that came while the port was not ours are no key presses of this run.
    PurgeComm(file_.get(), PURGE_RXCLEAR | PURGE_RXABORT);
    event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event_ || !ReadOn()) {
        error_ = L"Cannot read the serial port " + device_ + L": " + SystemMessage(GetLastError());
        Close();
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
    const std::wstring device = device_;
    Close();
    lost_ = true;
    error_ = L"The serial port " + device + L" was disconnected or stopped answering";
}

RelayPort::Status ComPort::State() const {
    if (file_)
        return Status::Open;
    return lost_ ? Status::Lost : Status::Closed;
}

std::optional<std::uint8_t> ComPort::ReadPort() {
    if (received_.empty())
        return std::nullopt;
    const std::uint8_t byte = received_.front();
    received_.pop_front();
    return byte;
}

void ComPort::Close() {
    if (file_ && reading_) {
        CancelIoEx(file_.get(), &overlapped_);
        DWORD count = 0;
        GetOverlappedResult(file_.get(), &overlapped_, &count, TRUE); // the buffer is ours again
    }
    reading_ = false;
    file_.reset();
    event_.reset();
    device_.clear();
    received_.clear();
    lost_ = false;
}

// The serial link to the calculator on a COM port: opened at the selected rate, 8N1, and read
// with an overlapped read that completes as soon as bytes arrive, so that the relay can wait for
// the port and its window messages together. Nothing is ever written to the port. When the
// device goes away, the window's device notices (WM_DEVICECHANGE) tell of its return.
#pragma once

#include "Relay.h"
#include "RelayLoop.h"
#include "SameDevice.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

class ComPort : public RelayPort {
public:
    ComPort();
    ~ComPort();
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    // The devices of the four ports: COM1 to COM4 unless replaced ("COM7", or a device path).
    void SetDevice(int port, const std::wstring& device);
    const std::wstring& Device(int port) const;

    // Opens the port at the rate of params. The port already open stays open when it is the
    // same device, with the new rate, and keeps whatever it has received. False when the port
    // cannot be used; ErrorMessage() then says which and why, and no port is open.
    bool InitPort(int port, int params) override;

    // Gives the port up; what it received and was not read is dropped.
    void Close() override;

    // The next byte received, each exactly once and in order (also what came before the device
    // went away); nothing when none is waiting.
    std::optional<std::uint8_t> ReadPort() override;

    // Away once Collect has found the line gone.
    Status State() const override;

    // Signalled when the port has news: bytes, or its loss. Null when no port is open.
    HANDLE ReadEvent() const { return event_.get(); }

    // Takes in what the port has brought since the last call and reads on. False when the device
    // went away (unplugged, the far end gone): the port is then closed, and Away.
    bool Collect();

    // A device has arrived (the window's WM_DEVICECHANGE): while Away, Reopen looks again.
    void DeviceArrived() { news_ = true; }

    // Opens the device again once one has arrived: the port's own device, or else the USB
    // adapter it was (SameDevice) under another COM port's name.
    bool Reopen() override;

    // The port's device is not there: the port is Away from now on, and Reopen opens it at
    // params once it has arrived. False when the device is there (it could not be opened for
    // another reason).
    bool AwaitDevice(int port, int params) override;

    const std::wstring& ErrorMessage() const { return error_; }
    // Whether the last open failed because another program holds the port.
    bool InUse() const { return inUse_; }

private:
    bool Open(const std::wstring& device);
    bool Configure(int params);
    bool ReadOn();
    void Shut();
    void Lost();

    std::array<std::wstring, PortCount> devices_;
    UniqueHandle file_;
    UniqueHandle event_;
    std::wstring device_; // the port's device, as it was set
    int params_ = 0;      // its line parameters
    OVERLAPPED overlapped_{};
    bool reading_ = false;
    std::array<std::uint8_t, 256> buffer_{};
    std::deque<std::uint8_t> received_;
    std::wstring error_;
    bool inUse_ = false;
    bool notThere_ = false; // the last open failed for want of the device
    // While the device is away: what its adapter said of itself, and whether a device has
    // arrived since Reopen last looked.
    bool away_ = false;
    bool news_ = false;
    std::optional<DeviceIdentity> identity_;
};

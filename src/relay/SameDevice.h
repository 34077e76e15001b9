// Which device counts as the serial port that went away when a device appears: the path the
// port is set to appearing again, else (the front end tries that first) a USB adapter that came
// back under another name, known by what the adapter says of itself.
#pragma once

#include <optional>
#include <string>

// What a USB serial adapter says of itself; empty for a port that is no USB adapter.
struct DeviceIdentity {
    std::string vendor;   // USB vendor id, "0403"
    std::string product;  // USB product id, "6001"
    std::string serial;   // the adapter's serial number; empty when it has none
    std::string location; // where it is plugged in, for one without a serial number

    bool IsUsb() const { return !vendor.empty() && !product.empty(); }
};

// Whether candidate is the adapter that went away: the same vendor:product and the same serial
// number, or, when it has no serial number, the same vendor:product at the same location.
bool SameDevice(const DeviceIdentity& gone, const DeviceIdentity& candidate);

// What a Windows device instance id says of a USB device: "USB\VID_0403&PID_6001\A50285BI" ends
// in its serial number; the id the system makes up for one without a serial number ends in
// something like "5&2E8B3B5A&0&2" instead, and then location (where it is plugged in) tells it
// apart. Nothing for an id that is not a USB device's, a USB interface's (&MI_) among them.
std::optional<DeviceIdentity> IdentityOfUsbInstance(const std::string& instanceId,
                                                    const std::string& location);

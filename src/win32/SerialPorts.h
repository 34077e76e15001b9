// The serial ports present on this PC, as the Communications dialog's port menus offer them.
#pragma once

#include <string>
#include <vector>

struct SerialPortInfo {
    std::wstring name; // what to open, such as COM7
    std::wstring
        description; // the device's friendly name, such as "USB Serial Port (COM7)"; may be empty
};

// The ports the system has now, COM1 before COM2 before COM10: those in the registry's
// HARDWARE\DEVICEMAP\SERIALCOMM (every serial port driver enters its ports there), described
// by the friendly names that Plug and Play gives the devices of the Ports class.
std::vector<SerialPortInfo> SerialPortsPresent();

// How a port appears in a menu: its friendly name when that names the port, else the name and
// the description, else the name alone.
std::wstring PortMenuLabel(const SerialPortInfo& port);

// Waiting for a serial device to come back, the Linux way: inotify on the folders where its node
// appears, no polling; and what a USB serial adapter says of itself, from sysfs.
#pragma once

#include "SameDevice.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Where devices live: /dev and /sys, or a stand-in's folders.
struct DeviceFolders {
    std::filesystem::path devices = "/dev";
    std::filesystem::path system = "/sys";
};

// What the USB adapter behind a device node says of itself (its tty in sysfs, up to the USB
// device); nothing when the node is no USB adapter's, or not there. A link to the node, such as
// one in /dev/serial/by-id, is followed to it.
std::optional<DeviceIdentity> IdentityOf(const std::filesystem::path& node,
                                         const DeviceFolders& folders);

// The device nodes of every tty the system has now that is a USB adapter's, with what each says
// of itself.
struct UsbPort {
    std::filesystem::path node;
    DeviceIdentity identity;
};
std::vector<UsbPort> UsbPorts(const DeviceFolders& folders);

// Watches for anything that may bring a device back at path: the path (its folder, or the
// nearest one that exists while its folder does not, such as /dev/serial/by-id once the last
// adapter has gone) and the targets of the links on the way to it, and the devices folder, where
// an adapter comes back under another name. Nodes made, moved there, or given their permissions
// (udev does so after the kernel has made the node) count.
class DeviceWatch {
public:
    // Throws std::system_error when inotify cannot be had, or a folder cannot be watched (the
    // user's inotify instances or watches used up).
    DeviceWatch(std::filesystem::path path, DeviceFolders folders);
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    // Readable when there is news.
    int Descriptor() const { return fd_; }

    // Takes the news waiting, and watches the folders that have come meanwhile. True when
    // anything happened. Throws std::system_error when such a folder cannot be watched.
    bool TakeNews();

private:
    void Watch();

    std::filesystem::path path_;
    DeviceFolders folders_;
    int fd_ = -1;
};

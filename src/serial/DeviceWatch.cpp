#include "DeviceWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Links followed on the way to a device node before giving up: a loop of links ends there.
constexpr int MostLinks = 16;

// What a link leads to, as a path of its own.
std::optional<fs::path> LinkTarget(const fs::path& link) {
    std::error_code error;
    if (!fs::is_symlink(link, error))
        return std::nullopt;
    const fs::path target = fs::read_symlink(link, error);
    if (error)
        return std::nullopt;
    return (target.is_absolute() ? target : link.parent_path() / target).lexically_normal();
}

// The first line of a sysfs attribute; empty when there is none.
std::string Attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    return line;
}

// The USB adapter of a tty, from its device in sysfs up to the USB device, which has the ids.
std::optional<DeviceIdentity> TtyIdentity(const std::string& name, const DeviceFolders& folders) {
    std::error_code error;
    const fs::path root = fs::canonical(folders.system, error);
    if (error)
        return std::nullopt;
    fs::path dir = fs::canonical(folders.system / "class/tty" / name / "device", error);
    if (error)
        return std::nullopt;
    // ttyUSB0's device is the adapter's port, below the USB interface; ttyACM0's is the
    // interface itself. Either way the USB device is further up.
    while (dir != root && dir.has_relative_path() && dir.string().starts_with(root.string())) {
        if (fs::exists(dir / "idVendor", error)) {
            DeviceIdentity identity{Attribute(dir / "idVendor"), Attribute(dir / "idProduct"),
                                    Attribute(dir / "serial"), dir.filename().string()};
            if (identity.IsUsb())
                return identity;
            return std::nullopt;
        }
        dir = dir.parent_path();
    }
    return std::nullopt;
}

} // namespace

std::optional<DeviceIdentity> IdentityOf(const fs::path& node, const DeviceFolders& folders) {
    const fs::path devices = fs::absolute(folders.devices).lexically_normal();
    fs::path path = fs::absolute(node).lexically_normal();
    // Through links such as /dev/serial/by-id/usb-FTDI_... to the node in the devices folder.
    for (int links = 0; path.parent_path() != devices; ++links) {
        const auto target = LinkTarget(path);
        if (!target || links == MostLinks)
            return std::nullopt;
        path = *target;
    }
    return TtyIdentity(path.filename().string(), folders);
}

std::vector<UsbPort> UsbPorts(const DeviceFolders& folders) {
    std::vector<UsbPort> ports;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folders.system / "class/tty", error)) {
        const std::string name = entry.path().filename().string();
        if (auto identity = TtyIdentity(name, folders))
            ports.push_back({folders.devices / name, std::move(*identity)});
    }
    return ports;
}

DeviceWatch::DeviceWatch(fs::path path, DeviceFolders folders)
    : path_(fs::absolute(path).lexically_normal()), folders_(std::move(folders)),
      fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "inotify");
    try {
        Watch();
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

DeviceWatch::~DeviceWatch() {
    ::close(fd_);
}

void DeviceWatch::Watch() {
    // The nearest folder that exists: the node's own comes into being with it (by-id).
    const auto nearest = [](fs::path folder) {
        std::error_code error;
        while (!fs::is_directory(folder, error) && folder.has_relative_path())
            folder = folder.parent_path();
        return folder;
    };
    std::set<fs::path> folders{folders_.devices};
    fs::path path = path_;
    for (int links = 0; links <= MostLinks; ++links) {
        folders.insert(nearest(path.parent_path()));
        const auto target = LinkTarget(path);
        if (!target)
            break;
        path = *target;
    }
    // Watching a folder again only renews its watch. A folder that went between finding it and
    // watching it is looked for again at the next news; any other failure leaves a place
    // unwatched, where the device could come back unseen.
    for (const fs::path& folder : folders)
        if (inotify_add_watch(fd_, folder.c_str(),
                              IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR) < 0 &&
            errno != ENOENT)
            throw std::system_error(errno, std::generic_category(), "inotify: " + folder.string());
}

bool DeviceWatch::TakeNews() {
    alignas(inotify_event) std::array<char, 4096> buffer;
    bool news = false;
    while (::read(fd_, buffer.data(), buffer.size()) > 0)
        news = true;
    if (news)
        Watch();
    return news;
}

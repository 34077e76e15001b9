#include "UinputDevice.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* InputFolder = "/dev/input";

// The kernel keeps 64 events for each reader of a keyboard (the least it gives; this one's
// keys and scan codes ask for no more) and, when one more comes before the reader has read,
// throws away all that waits: the session loses keys and learns only that some were dropped. A
// key event takes two (the key and its report). inotify shows reads, but neither whose nor how
// much, and a read seen may have begun while the last keys were still going out. So after each
// batch the route waits for a read that ends after the batch is complete (giving the reader a
// scan code to read should it have taken everything already): a session that reads all that
// waits, as libinput and X do, then never holds more than two batches and their scan codes,
// 2 x (2 x 12 + 2) events. Beyond what inotify tells: another program reading the device while
// the session is starved, or a reader that takes a few events a read, can still be overrun.
constexpr std::size_t BatchKeys = 12;
// How long the session may take to read what waits for it. A session starved of the processor
// reads late but reads everything; one that has read nothing for this long has stopped, and
// whatever goes out after would be lost: typing ends with an error.
constexpr auto ReadLimit = std::chrono::milliseconds(5000);
constexpr auto LastChance = std::chrono::milliseconds(200);
// How often the probe goes again while a session that opened the device has not read it.
constexpr auto ProbeInterval = std::chrono::milliseconds(100);

std::string OpenFailure(const std::string& path, int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return "no permission to use " + path +
               ": install Tavlik's package, whose udev rule lets the user at the seat use it, "
               "or if it is installed, log out and in again";
    case ENOENT:
        return path + " does not exist: the kernel's uinput module is not loaded (load it with "
                      "'modprobe uinput'; Tavlik's package loads it at every start of the system)";
    case ENODEV:
    case ENXIO:
        return "this system's kernel has no uinput device (" + path + ": " + std::strerror(error) +
               ")";
    default:
        return "cannot open " + path + ": " + std::strerror(error);
    }
}

int OpenDevice(const std::string& path) {
    int fd = -1;
    do
        fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw std::runtime_error(OpenFailure(path, errno));
    return fd;
}

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("the uinput keyboard: " + what + ": " + std::strerror(errno));
}

input_event Event(std::uint16_t type, std::uint16_t code, std::int32_t value) {
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

} // namespace

UinputDevice::Fd::~Fd() {
    if (fd >= 0)
        close(fd);
}

void UinputDevice::CheckAccess(const std::string& path) {
    const Fd probe(OpenDevice(path));
}

UinputDevice::UinputDevice(const std::string& path, std::span<const std::uint16_t> keys)
    : device_(OpenDevice(path)), notices_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    const int fd = device_.fd;
    // Opens and closes of the node may come as soon as it exists: watch for them before.
    if (notices_.fd >= 0)
        folderWatch_ = inotify_add_watch(notices_.fd, InputFolder, IN_OPEN | IN_CLOSE);

    if (ioctl(fd, UI_SET_EVBIT, EV_KEY) < 0)
        Fail("cannot set up its keys");
    for (const std::uint16_t key : keys)
        if (ioctl(fd, UI_SET_KEYBIT, static_cast<int>(key)) < 0)
            Fail("cannot set up its keys");
    // Scan codes, as real keyboards send them; one serves to see when a reader reads.
    if (ioctl(fd, UI_SET_EVBIT, EV_MSC) < 0 || ioctl(fd, UI_SET_MSCBIT, MSC_SCAN) < 0)
        Fail("cannot set up its keys");
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0x7461;  // "ta"
    setup.id.product = 0x766b; // "vk"
    setup.id.version = 1;
    std::strncpy(setup.name, Name, UINPUT_MAX_NAME_SIZE - 1);
    if (ioctl(fd, UI_DEV_SETUP, &setup) < 0)
        Fail("cannot set it up");
    if (ioctl(fd, UI_DEV_CREATE) < 0)
        Fail("cannot create it");
    FindNode();
    WatchNode();
}

UinputDevice::~UinputDevice() {
    // Events still waiting for a reader are lost with the device; Send has seen everything it
    // sent read before it returned.
    ioctl(device_.fd, UI_DEV_DESTROY);
}

void UinputDevice::FindNode() {
    std::array<char, 64> sysname{};
    if (ioctl(device_.fd, UI_GET_SYSNAME(sysname.size() - 1), sysname.data()) < 0)
        return;
    // The event handler gives the device its node as the device is made; without one (no
    // evdev module) only the kernel's own handlers see the keys.
    std::error_code error;
    const std::filesystem::path folder =
        std::filesystem::path("/sys/devices/virtual/input") / sysname.data();
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("event")) {
            nodeName_ = name;
            node_ = std::string(InputFolder) + "/" + name;
            return;
        }
    }
}

void UinputDevice::WatchNode() {
    if (notices_.fd < 0 || node_.empty())
        return;
    // A system that had no input device before ours has made the folder just now.
    if (folderWatch_ < 0)
        folderWatch_ = inotify_add_watch(notices_.fd, InputFolder, IN_OPEN | IN_CLOSE);
    nodeWatch_ = inotify_add_watch(notices_.fd, node_.c_str(), IN_ACCESS);
}

void UinputDevice::ReadNotices(bool wait, Clock::time_point deadline) {
    if (nodeWatch_ < 0)
        return;
    if (wait) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{notices_.fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0)
            return;
    }
    TakeNotices();
}

void UinputDevice::ReadNotices(Waiter& waiter, Clock::time_point deadline) {
    if (nodeWatch_ < 0)
        return;
    waiter.WaitFor(notices_.fd, POLLIN, deadline);
    TakeNotices();
}

void UinputDevice::TakeNotices() {
    alignas(inotify_event) std::array<char, 4096> buffer;
    while (true) {
        const ssize_t n = read(notices_.fd, buffer.data(), buffer.size());
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto* notice = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + notice->len);
            if ((notice->mask & IN_Q_OVERFLOW) != 0) {
                wasRead_ = true; // what happened is unknown: do not wait for it
            } else if (notice->wd == nodeWatch_ && (notice->mask & IN_ACCESS) != 0) {
                wasRead_ = true;
                everRead_ = true;
            } else if (notice->wd == folderWatch_ && notice->len > 0 && nodeName_ == notice->name) {
                if ((notice->mask & IN_OPEN) != 0) {
                    ++readers_;
                    ++opens_;
                }
                if ((notice->mask & IN_CLOSE) != 0)
                    readers_ = std::max(0, readers_ - 1);
            }
        }
    }
}

bool UinputDevice::WaitForRead(Clock::time_point deadline) {
    while (!wasRead_ && readers_ > 0) {
        if (Clock::now() >= deadline)
            return false;
        ReadNotices(true, deadline);
    }
    const bool read = wasRead_;
    wasRead_ = false;
    return read;
}

void UinputDevice::AwaitRead() {
    // Reads seen so far may have begun before the last events went out, or taken only some of
    // them: they do not count.
    TakeNotices();
    if (readers_ == 0 && !everRead_)
        return; // no program reads the device (on a text console the kernel takes the keys)
    if (wasRead_) {
        // A reader that took everything already would not read again: give it a scan code.
        const input_event probe[] = {Event(EV_MSC, MSC_SCAN, 0), Event(EV_SYN, SYN_REPORT, 0)};
        Write(probe);
    }
    wasRead_ = false;
    // The limit may have passed while the whole machine stood still (a virtual machine whose
    // host is busy): then the session has not had its turn yet, and gets it once we wait.
    if (WaitForRead(Clock::now() + ReadLimit) || WaitForRead(Clock::now() + LastChance))
        return;
    failed_ = true;
    if (readers_ == 0)
        throw std::runtime_error("the session closed the uinput keyboard before it had read "
                                 "all keys: the last ones were not typed");
    throw std::runtime_error("the session has stopped reading the uinput keyboard (nothing read "
                             "for " +
                             std::to_string(ReadLimit.count() / 1000) +
                             " seconds): the last keys were not typed");
}

UinputDevice::SessionStart UinputDevice::WaitUntilRead(std::chrono::milliseconds openLimit,
                                                       Waiter& waiter) {
    SessionStart start;
    if (nodeWatch_ < 0)
        return start;
    const auto created = Clock::now();
    auto deadline = created + openLimit;
    int probedOpens = 0;
    auto nextProbe = created;
    ReadNotices(false, deadline);
    wasRead_ = false;
    while (true) {
        // A reader that has read a scan code sent after it opened the device is past whatever
        // it does on opening (libinput throws away what was waiting then), and reads on. The
        // scan code goes again while none is read: one sent while the session was still
        // setting the device up may never reach it.
        const auto now = Clock::now();
        if (readers_ > 0 && (opens_ != probedOpens || now >= nextProbe)) {
            if (probedOpens == 0) {
                start.opened = std::chrono::duration_cast<std::chrono::milliseconds>(now - created);
                // The session is on its way: it gets as long to read as any reader.
                deadline = now + ReadLimit;
            }
            const input_event probe[] = {Event(EV_MSC, MSC_SCAN, 0), Event(EV_SYN, SYN_REPORT, 0)};
            Write(probe);
            probedOpens = opens_;
            nextProbe = now + ProbeInterval;
            wasRead_ = false;
        }
        if (probedOpens != 0 && wasRead_) {
            wasRead_ = false;
            start.read =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - created);
            return start;
        }
        if (Clock::now() >= deadline)
            return start;
        ReadNotices(waiter, readers_ > 0 ? std::min(deadline, nextProbe) : deadline);
    }
}

void UinputDevice::Write(std::span<const input_event> events) {
    const char* bytes = reinterpret_cast<const char*>(events.data());
    std::size_t left = events.size_bytes();
    while (left > 0) {
        const ssize_t n = write(device_.fd, bytes, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            Fail("cannot send key events");
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
}

void UinputDevice::Send(std::span<const input_event> keys) {
    if (failed_)
        throw std::runtime_error("the uinput keyboard is no longer read");
    std::vector<input_event> events;
    while (!keys.empty()) {
        const std::size_t count = std::min(keys.size(), BatchKeys);
        events.clear();
        for (const input_event& key : keys.first(count)) {
            events.push_back(key);
            events.push_back(Event(EV_SYN, SYN_REPORT, 0));
        }
        Write(events);
        keys = keys.subspan(count);
        // The last batch too: keys Send returns from have reached the session.
        AwaitRead();
    }
}

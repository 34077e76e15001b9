/*
 * Records the key events of an input device that appears after the reader was made, and interprets
 * such recordings. The constructor starts a thread that waits for a device of the given name, then
 * reads it until it is gone or the reader is destroyed. The thread writes the keys and times under
 * mutex_, and the getters return copies taken under the same lock. TypedText() and KeysLeftDown()
 * work on such a copy and need no device.
 */
#include "DeviceReader.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

DeviceReader::DeviceReader(std::string name, ReaderPace pace)
    : name_(std::move(name)), pace_(pace) {
    // The watch is in place before the constructor returns, so a device created afterwards is
    // noticed; one that already exists is not. Non-blocking reads let Run() drain the notices and
    // go on.
    notices_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (notices_ >= 0)
        inotify_add_watch(notices_, "/dev/input", IN_CREATE);
    thread_ = std::thread([this] { Run(); });
}

// The order matters: the thread ends only once stop_ is set, and it uses notices_ until it has
// been joined.
DeviceReader::~DeviceReader() {
    stop_ = true;
    thread_.join();
    if (notices_ >= 0)
        close(notices_);
}

void DeviceReader::Run() {
    int device = -1;
    while (!stop_ && !gone_) {
        // Watches the notices until the device is found, then the device alone. The 20 ms limit
        // lets the loop see stop_ when nothing happens; poll ignores a negative descriptor and
        // just waits.
        pollfd watched{device >= 0 ? device : notices_, POLLIN, 0};
        poll(&watched, 1, 20);
        // The alignment is needed because the bytes are read in place as inotify_event.
        alignas(inotify_event) std::array<char, 4096> buffer;
        ssize_t n = 0;
        while (device < 0 && (n = read(notices_, buffer.data(), buffer.size())) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto* notice = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                // Records vary in length: a 16-byte header plus len bytes of padded name.
                // "event12" is padded to 16, so the next record starts 32 bytes on.
                at += static_cast<ssize_t>(sizeof(inotify_event) + notice->len);
                if (device >= 0 || notice->len == 0 || std::strncmp(notice->name, "event", 5) != 0)
                    continue;
                const std::string path = std::string("/dev/input/") + notice->name;
                const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                // The size passed below is one less than the array's, so the name always ends in a
                // zero byte.
                std::array<char, 256> name{};
                if (fd >= 0 && ioctl(fd, EVIOCGNAME(name.size() - 1), name.data()) >= 0 &&
                    name_ == name.data()) {
                    device = fd;
                    const std::lock_guard lock(mutex_);
                    appearedAt_ = Clock::now();
                    appeared_ = true;
                } else if (fd >= 0) {
                    close(fd);
                }
            }
        }
        // Without a device the read below would fail with EBADF and be taken for a device that has
        // gone.
        if (device < 0)
            continue;
        std::array<input_event, 64> events;
        while ((n = read(device, events.data(), sizeof events)) > 0) {
            // Only noted under the lock and carried out after it, so that Keys() and the other
            // getters don't block during the stall. The events already read with the one that
            // triggers it are still recorded first.
            bool stall = false;
            {
                const std::lock_guard lock(mutex_);
                for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof(input_event);
                     ++i) {
                    const input_event& event = events[i];
                    // The kernel reports here that its buffer overflowed. The loss is kept as a
                    // record of its own, in its place among the keys, and does not count in
                    // keyEvents_.
                    if (event.type == EV_SYN && event.code == SYN_DROPPED)
                        keys_.push_back({0, false, true});
                    // Value 1 is a press, 0 a release and 2 an automatic repeat, which is left
                    // out.
                    if (event.type != EV_KEY || event.value == 2)
                        continue;
                    // The time at which the event was read, not the event's own timestamp.
                    if (keyEvents_ == 0)
                        firstKeyAt_ = Clock::now();
                    keys_.push_back({event.code, event.value != 0});
                    if (++keyEvents_ == pace_.stallAfterKeys)
                        stall = true;
                }
            }
            // Sleeps in short steps so that the destructor need not wait for the whole stall.
            if (stall)
                for (const auto end = Clock::now() + pace_.stall; !stop_ && Clock::now() < end;)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (stall && pace_.closeAfterStall) {
                close(device);
                device = -1;
                gone_ = true;
                // Leaves with n still positive, so the error check below does not close the device
                // a second time.
                break;
            }
        }
        // EAGAIN only means that all waiting events were read; an error such as ENODEV, after the
        // device was removed, ends the recording.
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            close(device);
            device = -1;
            gone_ = true;
        }
    }
    if (device >= 0)
        close(device);
}

// A device that never appeared is not gone: that gives false after the limit.
bool DeviceReader::WaitUntilGone(std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (!gone_ && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return gone_;
}

// Counts records, so a press and its release are two, and a mark for lost events is one as well.
bool DeviceReader::WaitForKeys(std::size_t count, std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (Keys().size() < count && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Keys().size() >= count;
}

std::vector<KeyRecord> DeviceReader::Keys() const {
    const std::lock_guard lock(mutex_);
    return keys_;
}

DeviceReader::Clock::time_point DeviceReader::AppearedAt() const {
    const std::lock_guard lock(mutex_);
    return appearedAt_;
}

DeviceReader::Clock::time_point DeviceReader::FirstKeyAt() const {
    const std::lock_guard lock(mutex_);
    return firstKeyAt_;
}

// Replays the keys through an XKB keymap. The layout may carry a variant in brackets: "de(neo)"
// splits into "de" and "neo", while "us" has none.
std::string TypedText(const std::vector<KeyRecord>& keys, const std::string& layout) {
    const std::size_t open = layout.find('(');
    const std::string name = layout.substr(0, open);
    const std::string variant =
        open == std::string::npos ? "" : layout.substr(open + 1, layout.size() - open - 2);
    // The environment's default names are ignored, so the result doesn't depend on the user's
    // settings.
    const std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
        xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), &xkb_context_unref);
    const xkb_rule_names names{nullptr, nullptr, name.c_str(), variant.c_str(), nullptr};
    const std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS),
        &xkb_keymap_unref);
    if (!keymap)
        return "(no keymap " + layout + ")";
    const std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap.get()),
                                                                       &xkb_state_unref);
    std::string text;
    for (const KeyRecord& key : keys) {
        if (key.dropped) {
            text += "[SYN_DROPPED: events lost]";
            continue;
        }
        // XKB keycodes are the kernel's codes plus 8: KEY_A is 30 here and 38 there.
        const xkb_keycode_t keycode = key.code + 8;
        if (key.pressed) {
            std::array<char, 16> utf8{};
            // Asked before the state is updated, so a key is read with the modifiers held before
            // it. Shift itself yields an empty string and adds nothing.
            xkb_state_key_get_utf8(state.get(), keycode, utf8.data(), utf8.size());
            text += utf8.data();
        }
        xkb_state_update_key(state.get(), keycode, key.pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
    }
    return text;
}

// Lists the keys still held at the end, in the order pressed. Pressing 42 and 30 and releasing 30
// leaves 42. A repeated press adds no second entry, and a release without a press is ignored.
std::vector<std::uint16_t> KeysLeftDown(const std::vector<KeyRecord>& keys) {
    std::vector<std::uint16_t> down;
    for (const KeyRecord& key : keys) {
        if (key.dropped)
            continue;
        const auto it = std::find(down.begin(), down.end(), key.code);
        if (key.pressed && it == down.end())
            down.push_back(key.code);
        else if (!key.pressed && it != down.end())
            down.erase(it);
    }
    return down;
}

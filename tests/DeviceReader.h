// Reads a new input device the way a session does: waits for its node to appear in
// /dev/input, opens it and reads its key events, on a thread of its own, until it goes away.
// Serves the tests and benchmarks that run in a virtual machine with uinput.
//
// The kernel keeps 64 events for each reader and, when one more comes before the reader has
// read, throws them all away and says so with SYN_DROPPED: the reader records where, so that a
// loss shows as such in every comparison of what arrived.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <linux/input.h>

struct KeyRecord {
    std::uint16_t code;
    bool pressed;
    // Not a key: the kernel threw away the events it had queued for the reader here.
    bool dropped = false;
};

// How the reader reads: by default as a session does, everything that waits as soon as it
// comes. A stall stands for a session starved of the processor for a while.
struct ReaderPace {
    // Once this many key events were read, nothing more is read for stall.
    std::size_t stallAfterKeys = 0;
    std::chrono::milliseconds stall{0};
    // Then the device is closed rather than read on (a session that lets it go); the reader
    // counts it gone from then on.
    bool closeAfterStall = false;
};

class DeviceReader {
public:
    using Clock = std::chrono::steady_clock;

    // Starts watching for the next device of this name.
    explicit DeviceReader(std::string name = "Tavlik virtual keyboard", ReaderPace pace = {});
    explicit DeviceReader(ReaderPace pace) : DeviceReader("Tavlik virtual keyboard", pace) {}
    ~DeviceReader();
    DeviceReader(const DeviceReader&) = delete;
    DeviceReader& operator=(const DeviceReader&) = delete;

    // Waits until the device has come and gone again, up to the deadline.
    bool WaitUntilGone(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // Waits until at least count key events were read, up to the deadline.
    bool WaitForKeys(std::size_t count,
                     std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    bool Appeared() const { return appeared_; }
    bool Gone() const { return gone_; }
    // The key events read so far (presses and releases; repeats and other events left out),
    // with a record where the kernel dropped events.
    std::vector<KeyRecord> Keys() const;
    // When the node appeared and when the first key event came.
    Clock::time_point AppearedAt() const;
    Clock::time_point FirstKeyAt() const;

private:
    void Run();

    const std::string name_;
    const ReaderPace pace_;
    int notices_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> appeared_{false};
    std::atomic<bool> gone_{false};
    mutable std::mutex mutex_;
    std::vector<KeyRecord> keys_;
    std::size_t keyEvents_ = 0;
    Clock::time_point appearedAt_{};
    Clock::time_point firstKeyAt_{};
    std::thread thread_;
};

// The text a terminal would make of the key events on this layout ("de", "fr(azerty)"): each
// press in UTF-8 as libxkbcommon gives it, Ctrl chords as control characters, Return as \r.
// Where the kernel dropped events it says so: "[SYN_DROPPED: events lost]".
std::string TypedText(const std::vector<KeyRecord>& keys, const std::string& layout);

// The keys still down after the events.
std::vector<std::uint16_t> KeysLeftDown(const std::vector<KeyRecord>& keys);

// A virtual keyboard made through the kernel's uinput device (/dev/uinput): the session reads
// it like any real keyboard, from its /dev/input/eventN, and applies its own layout to the key
// codes. The device exists while this object lives.
#pragma once

#include "Waiter.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <linux/input.h>

class UinputDevice {
public:
    // The name the user sees in `libinput list-devices` and the like.
    static constexpr const char* Name = "Tavlik virtual keyboard";

    // Throws std::runtime_error saying why path cannot be used and what to do about it.
    static void CheckAccess(const std::string& path);

    // Creates a keyboard with these keys (evdev codes); throws std::runtime_error with the
    // reason when it cannot.
    UinputDevice(const std::string& path, std::span<const std::uint16_t> keys);
    // Removes the device, and with it whatever its readers have not read.
    ~UinputDevice();
    UinputDevice(const UinputDevice&) = delete;
    UinputDevice& operator=(const UinputDevice&) = delete;

    // When the session opened the new device and read from it, counted from its creation.
    struct SessionStart {
        std::optional<std::chrono::milliseconds> opened;
        std::optional<std::chrono::milliseconds> read;
    };
    // Waits, through waiter, until a program (the session) has opened the device and reads
    // from it. Gives up when none has opened it within openLimit, or the one that did does not
    // read. Keys sent before a session reads are lost. Throws what waiter throws
    // (TypingCancelled).
    SessionStart WaitUntilRead(std::chrono::milliseconds openLimit, Waiter& waiter);

    // Sends key events (EV_KEY with value 1 or 0), each in a report of its own, no faster than
    // the session reads them, and returns once it has read them all. Throws std::runtime_error
    // when the device fails, or when the session stops reading or closes the device (the keys
    // not read are lost, and Send fails from then on).
    void Send(std::span<const input_event> keys);

    // The device's node, such as /dev/input/event5; empty when it has none.
    const std::string& Node() const { return node_; }

private:
    struct Fd {
        int fd = -1;
        Fd() = default;
        explicit Fd(int f) : fd(f) {}
        ~Fd();
        Fd(const Fd&) = delete;
        Fd& operator=(const Fd&) = delete;
    };

    void FindNode();
    void WatchNode();
    // Takes the notices of opens, closes and reads that are waiting; with wait, first waits
    // until there is one or until deadline.
    void ReadNotices(bool wait, std::chrono::steady_clock::time_point deadline);
    // The same, waiting through waiter.
    void ReadNotices(Waiter& waiter, std::chrono::steady_clock::time_point deadline);
    void TakeNotices();
    // Waits for a read until deadline; false when none came or no reader is left.
    bool WaitForRead(std::chrono::steady_clock::time_point deadline);
    // Waits until a reader has read after the last write; throws when none does.
    void AwaitRead();
    void Write(std::span<const input_event> events);

    Fd device_;
    Fd notices_; // inotify: opens and closes in /dev/input, reads of our node
    int folderWatch_ = -1;
    int nodeWatch_ = -1;
    std::string node_;
    std::string nodeName_;  // "event5"
    int readers_ = 0;       // programs that have the node open
    int opens_ = 0;         // times it was opened
    bool wasRead_ = false;  // a reader read since the last check
    bool everRead_ = false; // a reader has read
    bool failed_ = false;   // the session stopped reading: typing cannot go on
};

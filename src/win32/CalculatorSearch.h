// Listening for the calculator on every candidate COM port at once: each is opened for reading
// with an overlapped read, and the first on which a key press arrives is the calculator's. The
// caller waits on Events() together (WaitForMultipleObjects, or MsgWaitForMultipleObjects in a
// window's loop) and hands each signalled port to Collect: no polling.
#pragma once

#include "CalculatorFinder.h"
#include "ComPort.h"

#include <windows.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The ports to listen to: the four ports' devices, then every serial port present; each port
// once (COM7 and \\.\COM7 are one), in that order.
std::vector<std::wstring> SearchCandidates(const std::array<std::wstring, PortCount>& portDevices);

class CalculatorSearch {
public:
    // Opens the candidates for reading at firstRate (one of CalculatorRates). Those that cannot
    // be opened are left out: Listening() names the others, Problems() the ports that are there
    // but held by another program.
    CalculatorSearch(const std::vector<std::wstring>& candidates, int firstRate);

    const std::vector<std::wstring>& Listening() const { return listening_; }
    const std::vector<std::wstring>& Problems() const { return problems_; }

    // The events of the ports still listened to, and which port each belongs to.
    struct Waits {
        std::vector<HANDLE> events;
        std::vector<std::size_t> ports;
    };
    Waits Events() const;

    struct Found {
        std::wstring device;
        int rate = 0;
    };
    // Takes in what a port has brought. A key press: where and at what rate, and every port is
    // closed. Bytes that are no key codes: the port goes on at the next rate, and wrongRate
    // receives what the user is told.
    std::optional<Found> Collect(std::size_t port, std::wstring& wrongRate);

private:
    struct Port {
        std::wstring name;
        std::unique_ptr<ComPort> serial;
        ULONGLONG rateChangedAt = 0; // 0 until the rate changes
    };
    std::vector<Port> ports_;
    std::vector<std::wstring> listening_;
    std::vector<std::wstring> problems_;
    std::optional<CalculatorFinder> finder_;
};

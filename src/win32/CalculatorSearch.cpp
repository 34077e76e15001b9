/*
 * Listens on several serial ports at once to find the one a calculator is sending on, and at which
 * rate. SearchCandidates lists the devices, the constructor opens those it can, and Events gives
 * the handles to wait on. Collect then passes a port's bytes to finder_, which either names the
 * rate, asks for another one or wants more. A port keeps the same index in ports_ and in finder_
 * throughout the search.
 */
#include "CalculatorSearch.h"

#include "Relay.h"
#include "SerialPorts.h"
#include "Window.h"

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <iterator>

namespace {

// Bytes left from a key press read at the rate before: they are the same press, not a new one.
constexpr ULONGLONG RateSettleMs = 250;

// A port's name as the system knows it: without the \\.\ prefix, in upper case.
std::wstring PortKey(const std::wstring& device) {
    // Finding the prefix at position 0 means the name starts with it: \\.\com10 and COM10 both
    // give COM10.
    std::wstring key = device.rfind(L"\\\\.\\", 0) == 0 ? device.substr(4) : device;
    for (wchar_t& c : key)
        c = static_cast<wchar_t>(std::towupper(c));
    return key;
}

// A rate that is not in CalculatorRates falls back to the last one there.
int ParamsForRate(int rate) {
    const auto at = std::ranges::find(CalculatorRates, rate);
    const int choice = at == CalculatorRates.end()
                           ? static_cast<int>(CalculatorRates.size()) - 1
                           : static_cast<int>(std::distance(CalculatorRates.begin(), at));
    return LineParamsForRate(choice, LineParams);
}

} // namespace

// The configured devices come before those the system reports, and the first spelling of a port
// wins. Without the comparison by key, one port could be opened twice, and the second attempt
// would find it in use.
std::vector<std::wstring> SearchCandidates(const std::array<std::wstring, PortCount>& portDevices) {
    std::vector<std::wstring> names(portDevices.begin(), portDevices.end());
    for (const SerialPortInfo& port : SerialPortsPresent())
        names.push_back(port.name);
    std::vector<std::wstring> candidates;
    std::vector<std::wstring> keys;
    for (const std::wstring& name : names) {
        if (name.empty() || std::ranges::find(keys, PortKey(name)) != keys.end())
            continue;
        keys.push_back(PortKey(name));
        candidates.push_back(name);
    }
    return candidates;
}

CalculatorSearch::CalculatorSearch(const std::vector<std::wstring>& candidates, int firstRate) {
    const int params = ParamsForRate(firstRate);
    for (const std::wstring& name : candidates) {
        auto serial = std::make_unique<ComPort>();
        serial->SetDevice(0, name);
        if (!serial->InitPort(0, params)) {
            // Other failures are ports that are not there, or no serial ports.
            if (serial->InUse())
                problems_.push_back(name + L" is in use by another program");
            continue;
        }
        listening_.push_back(name);
        ports_.push_back({name, std::move(serial)});
    }
    // Made only now, because the finder needs the number of ports that did open.
    finder_.emplace(static_cast<int>(ports_.size()), BaudRateOf(params));
}

// Ports without an event are skipped, so a position in events is not a port index: if port 0 has
// none, events[0] belongs to port 1 and ports[0] holds that 1. Collect takes the number from
// ports.
CalculatorSearch::Waits CalculatorSearch::Events() const {
    Waits waits;
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        if (const HANDLE event = ports_[i].serial->ReadEvent()) {
            waits.events.push_back(event);
            waits.ports.push_back(i);
        }
    }
    return waits;
}

std::optional<CalculatorSearch::Found> CalculatorSearch::Collect(std::size_t index,
                                                                 std::wstring& wrongRate) {
    // Throws std::out_of_range for a bad index, which after a find means any index, as ports_ is
    // then empty.
    Port& port = ports_.at(index);
    // A port that fails (its adapter pulled) is heard no more; the others go on.
    port.serial->Collect();
    std::vector<std::uint8_t> bytes;
    // Emptied before the settling test, so that bytes arriving within 250 ms of a rate change are
    // thrown away, not judged later at the new rate.
    while (const auto byte = port.serial->ReadPort())
        bytes.push_back(*byte);
    if (port.rateChangedAt != 0 && GetTickCount64() - port.rateChangedAt < RateSettleMs)
        return std::nullopt;
    const int i = static_cast<int>(index);
    const auto outcome = finder_->Received(i, bytes);
    using Kind = CalculatorFinder::Outcome::Kind;
    switch (outcome.kind) {
    case Kind::Nothing:
        return std::nullopt;
    case Kind::Found: {
        // The name is copied before the ports are cleared, since port refers to an element of
        // ports_. Clearing destroys the ComPort objects and so ends the search.
        Found found{port.name, outcome.rate};
        ports_.clear();
        return found;
    }
    case Kind::WrongRate:
        // The port is set to the next rate before the settling time starts. This is the only case
        // that fills wrongRate; in the others the caller's text stays as it was.
        port.serial->InitPort(0, ParamsForRate(outcome.nextRate));
        port.rateChangedAt = GetTickCount64();
        wrongRate = Widen(WrongRateMessage(Narrow(port.name), outcome.rate, outcome.nextRate));
        return std::nullopt;
    }
    return std::nullopt;
}

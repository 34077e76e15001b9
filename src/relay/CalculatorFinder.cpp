/*
 * Keeps one listening rate per port and judges each read by itself: key codes alone settle the
 * search, while anything else moves that port, and no other, to its next rate. The order of rates
 * is not stored but rebuilt from the first rate at each step, so a port's current rate is all the
 * progress there is to keep.
 */
#include "CalculatorFinder.h"

#include "KeyTable.h"

#include <algorithm>
#include <iterator>

namespace {

int KnownRate(int rate) {
    return std::ranges::find(CalculatorRates, rate) == CalculatorRates.end() ? 9600 : rate;
}

} // namespace

// firstRate_ is declared before rates_, so it is already set when it fills the vector; a negative
// portCount gives no ports.
CalculatorFinder::CalculatorFinder(int portCount, int firstRate)
    : firstRate_(KnownRate(firstRate)),
      rates_(static_cast<std::size_t>(std::max(portCount, 0)), firstRate_) {}

CalculatorFinder::Outcome CalculatorFinder::Received(int port,
                                                     std::span<const std::uint8_t> bytes) {
    // A reference, so the new rate below is stored for the port; at() throws std::out_of_range for
    // an unknown port.
    int& rate = rates_.at(port);
    // Must come before all_of, which is true of an empty range and would report Found.
    if (bytes.empty())
        return {};
    if (std::ranges::all_of(bytes, IsKeyByte))
        return {Outcome::Kind::Found, rate, rate};
    const int wrong = rate;
    rate = NextRate(rate, firstRate_);
    return {Outcome::Kind::WrongRate, wrong, rate};
}

// With firstRate 2400 the order is 2400, 9600, 4800, 1200, then 2400 again.
int NextRate(int rate, int firstRate) {
    firstRate = KnownRate(firstRate);
    std::vector<int> order{firstRate};
    for (auto it = CalculatorRates.rbegin(); it != CalculatorRates.rend(); ++it)
        if (*it != firstRate)
            order.push_back(*it);
    const auto at = std::ranges::find(order, rate);
    if (at == order.end() || std::next(at) == order.end())
        return order.front();
    return *std::next(at);
}

std::string PressAKeyMessage() {
    return "Press a key on the calculator\u2026";
}

std::string WrongRateMessage(const std::string& device, int rate, int nextRate) {
    return "bytes arrive on " + device + " but they are not key codes at " + std::to_string(rate) +
           " bit/s; now listening at " + std::to_string(nextRate) + " bit/s: press another key";
}

std::string FoundMessage(const std::string& device, int rate) {
    return "The calculator is on " + device + " at " + std::to_string(rate) + " bit/s";
}

std::string NothingMessage(const std::vector<std::string>& devices, int seconds) {
    std::string list;
    // Three devices read "A, B and C", two "A and B".
    for (std::size_t i = 0; i < devices.size(); ++i)
        list += (i == 0 ? "" : i + 1 == devices.size() ? " and " : ", ") + devices[i];
    return "no key press arrived within " + std::to_string(seconds) + " s: " +
           (devices.size() == 1 ? list + " was listened to and did not answer"
                                : list + " were listened to and none answered");
}

std::string NoPortMessage() {
    return "no serial port to listen to: none of the four ports' devices, and no other serial "
           "port, could be opened";
}

std::string AsSentence(std::string message) {
    if (!message.empty() && message.front() >= 'a' && message.front() <= 'z')
        message.front() = static_cast<char>(message.front() - 'a' + 'A');
    return message + '.';
}

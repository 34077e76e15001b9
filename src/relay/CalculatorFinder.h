// Finding the port the calculator is on, and its rate, from one key press: the front ends
// listen to every candidate port at once and hand each what it read here; this decides what the
// bytes mean. A key press is one byte that is a key code. Bytes that are no key codes mean a
// line at another rate (a byte sent at one rate and read at another comes out as other bytes):
// that port goes on at the next rate, and the user is asked for another key press.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The calculator's rates in bit/s, as the rate choices 0 to 3 give them.
inline constexpr std::array<int, 4> CalculatorRates = {1200, 2400, 4800, 9600};

// How long a search waits for a key press unless told otherwise.
inline constexpr int FindTimeoutSeconds = 30;

class CalculatorFinder {
public:
    // portCount ports, each listened to first at firstRate (one of CalculatorRates; another
    // value starts at 9600).
    CalculatorFinder(int portCount, int firstRate);

    // The rate a port is to be read at now.
    int RateOf(int port) const { return rates_.at(port); }

    struct Outcome {
        enum class Kind {
            Nothing,   // no bytes
            Found,     // a key press at rate: the calculator's port
            WrongRate, // bytes that are no key codes at rate: read the port at nextRate now
        };
        Kind kind = Kind::Nothing;
        int rate = 0;
        int nextRate = 0;
    };

    // What the bytes read from a port at its current rate mean. A read that holds anything
    // but key codes is a wrong rate, even with a key code among them: a byte read at the wrong
    // rate may come out as several, one of which may look like a key.
    Outcome Received(int port, std::span<const std::uint8_t> bytes);

private:
    int firstRate_;
    std::vector<int> rates_;
};

// The rate tried after this one on a port: the chosen rate first, then the others from the
// fastest down, and round again.
int NextRate(int rate, int firstRate);

// What the user is told, the same in every front end. Devices are UTF-8.
std::string PressAKeyMessage();
std::string WrongRateMessage(const std::string& device, int rate, int nextRate);
std::string FoundMessage(const std::string& device, int rate);
// Nothing within the time: which ports were listened to, and that none answered.
std::string NothingMessage(const std::vector<std::string>& devices, int seconds);
// No port could be listened to at all.
std::string NoPortMessage();
// One of these messages as a sentence of its own, as a window shows it: capital first letter,
// full stop.
std::string AsSentence(std::string message);

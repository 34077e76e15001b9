// Finding the calculator from one key press: which bytes are key codes, what a read at a rate
// means, and the order in which a port's rates are tried. Plain C++, as the front ends share it.

#include "CalculatorFinder.h"
#include "Check.h"
#include "KeyTable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Runs all 256 byte values through IsKeyByte. The total and the edges work together: the count
// shows a gap or an extra code anywhere, the edge lists show where a row begins and ends.
void KeyBytes() {
    std::vector<int> keys;
    // The counter is an int because an unsigned char wraps from 255 to 0 and the loop would never
    // end.
    for (int byte = 0; byte < 256; ++byte)
        if (IsKeyByte(static_cast<unsigned char>(byte)))
            keys.push_back(byte);
    // Four rows of six (11-16 to 41-46) and five rows of five (51-55 to 91-95): 24 + 25 = 49.
    CHECK_EQ(keys.size(), 49u);
    // The first and last of each row, and their neighbours that are none.
    for (const int code : {11, 16, 21, 26, 31, 36, 41, 46, 51, 55, 61, 65, 71, 75, 81, 85, 91, 95})
        CHECK(IsKeyByte(static_cast<unsigned char>(code)));
    // 139 is 11 with the top bit set, so a check that dropped that bit would take it for a key.
    for (const int code : {0, 10, 17, 20, 27, 50, 56, 60, 66, 90, 96, 127, 128, 139, 255})
        CHECK(!IsKeyByte(static_cast<unsigned char>(code)));
}

// The first rate leads, then the others follow from fast to slow without it, and the round closes
// at the first. With 4800 first, 9600 is followed by 2400, since 4800 has had its turn.
void RateOrder() {
    struct Case {
        int first;
        std::vector<int> order; // from the first rate, one full round and back
    };
    const Case cases[] = {
        {9600, {9600, 4800, 2400, 1200, 9600}},
        {1200, {1200, 9600, 4800, 2400, 1200}},
        {4800, {4800, 9600, 2400, 1200, 4800}},
        {2400, {2400, 9600, 4800, 1200, 2400}},
    };
    for (const Case& c : cases) {
        int rate = c.first;
        // Starts at 1 because order[0] is the first rate itself; each result is fed back in as the
        // current rate.
        for (std::size_t i = 1; i < c.order.size(); ++i) {
            rate = NextRate(rate, c.first);
            CHECK_EQ(rate, c.order[i]);
        }
    }
    // A rate the calculator does not use starts over at the first.
    CHECK_EQ(NextRate(19200, 2400), 2400);
    // A first rate that is not in use falls back to 9600.
    CHECK_EQ(CalculatorFinder(1, 19200).RateOf(0), 9600);
}

// Reads in turn on the ports, and what each is taken to mean.
void Reads() {
    using Kind = CalculatorFinder::Outcome::Kind;
    struct Read {
        int port;
        std::vector<std::uint8_t> bytes;
        Kind kind;
        int rate;
        // What the port listens at after the read: unchanged when a key is found, 0 along with
        // rate when nothing was read.
        int nextRate;
    };
    struct Case {
        const char* name;
        int firstRate;
        std::vector<Read> reads;
    };
    // Reads within a case build on each other. In the case of separate ports, port 1 fails twice
    // (4800, 9600, then 2400), port 0 once (now at 9600), and port 2 still stands at 4800.
    const Case cases[] = {
        {"a key at the chosen rate", 9600, {{0, {23}, Kind::Found, 9600, 9600}}},
        {"several keys in one read", 2400, {{1, {11, 95, 61}, Kind::Found, 2400, 2400}}},
        {"nothing read", 9600, {{0, {}, Kind::Nothing, 0, 0}}},
        {"wrong rates down to the calculator's",
         9600,
         {{0, {0x80, 0x00}, Kind::WrongRate, 9600, 4800},
          {0, {0xf8}, Kind::WrongRate, 4800, 2400},
          {0, {12}, Kind::Found, 2400, 2400}}},
        {"a key code among other bytes is a wrong rate",
         9600,
         {{0, {0x00, 23, 0xff}, Kind::WrongRate, 9600, 4800}}},
        {"each port keeps its own rate",
         4800,
         {{0, {0x00}, Kind::WrongRate, 4800, 9600},
          {1, {0x00}, Kind::WrongRate, 4800, 9600},
          {1, {0x00}, Kind::WrongRate, 9600, 2400},
          {0, {45}, Kind::Found, 9600, 9600},
          {2, {45}, Kind::Found, 4800, 4800}}},
        {"round again after the slowest",
         9600,
         {{0, {1}, Kind::WrongRate, 9600, 4800},
          {0, {1}, Kind::WrongRate, 4800, 2400},
          {0, {1}, Kind::WrongRate, 2400, 1200},
          {0, {1}, Kind::WrongRate, 1200, 9600},
          {0, {91}, Kind::Found, 9600, 9600}}},
    };
    for (const Case& c : cases) {
        // A new finder for each case, so no port starts at a rate that an earlier case left
        // behind; the three ports cover the indexes 0 to 2 used above.
        CalculatorFinder finder(3, c.firstRate);
        for (const Read& read : c.reads) {
            const auto outcome = finder.Received(read.port, read.bytes);
            const bool ok = outcome.kind == read.kind && outcome.rate == read.rate &&
                            outcome.nextRate == read.nextRate;
            // Every case reports from this same line, so the text carries the case's name and the
            // values received.
            check::Report(ok, __FILE__, __LINE__,
                          std::string(c.name) + ": kind " +
                              std::to_string(static_cast<int>(outcome.kind)) + ", rate " +
                              std::to_string(outcome.rate) + ", next " +
                              std::to_string(outcome.nextRate));
            // Checks that the finder has really moved the port, not just announced the next rate.
            if (read.kind == Kind::WrongRate)
                CHECK_EQ(finder.RateOf(read.port), read.nextRate);
        }
    }
}

void Messages() {
    CHECK_EQ(WrongRateMessage("/dev/ttyUSB0", 9600, 4800),
             std::string("bytes arrive on /dev/ttyUSB0 but they are not key codes at 9600 bit/s; "
                         "now listening at 4800 bit/s: press another key"));
    CHECK_EQ(NothingMessage({"/dev/ttyS0"}, 30),
             std::string("no key press arrived within 30 s: /dev/ttyS0 was listened to and did "
                         "not answer"));
    // Several ports are joined by commas with "and" before the last, and the verb turns plural.
    CHECK_EQ(NothingMessage({"A", "B", "C"}, 5),
             std::string("no key press arrived within 5 s: A, B and C were listened to and none "
                         "answered"));
}

} // namespace

int main() {
    return check::Run({{"the key codes", KeyBytes},
                       {"the order of the rates", RateOrder},
                       {"what a read means", Reads},
                       {"what the user is told", Messages}});
}

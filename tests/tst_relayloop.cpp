// The relay loop's decisions, without any windows: a scripted front end plays the user's clicks,
// the calculator's bytes and the port's fate, one step for each time the loop serves its
// messages, and the trace of what the loop did (the circle's colours, the port opened and
// closed, typing begun and ended, the key events typed, the error boxes) is compared with the
// expected one. Also which device counts as the port that went away. Runs in the Linux build
// and, under Wine, in the Windows build.

#include "Check.h"
#include "KeyStringSender.h"
#include "KeyTable.h"
#include "RecordingKeyboard.h"
#include "Relay.h"
#include "RelayLoop.h"
#include "SameDevice.h"
#include "Synthesis.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// "+Shift +A -A -Shift"
std::string Describe(const std::vector<KeyEvent>& events) {
    // Key events come out in the order they were recorded, parted by single spaces, and an empty
    // list gives an empty text.
    std::string text;
    for (const KeyEvent& e : events) {
        text += text.empty() ? "" : " ";
        text += (e.flags & KEYEVENTF_KEYUP) != 0 ? '-' : '+';
        switch (e.vk) {
        case VK_SHIFT:
            text += "Shift";
            break;
        case VK_CONTROL:
            text += "Ctrl";
            break;
        case VK_MENU:
            text += "Alt";
            break;
        case 0x0D:
            text += "Enter";
            break;
        case 0x20:
            text += "Space";
            break;
        case 0x2E:
            text += "Del";
            break;
        default:
            if ((e.vk >= '0' && e.vk <= '9') || (e.vk >= 'A' && e.vk <= 'Z')) {
                // The virtual-key codes of the digits and of the letters A to Z equal their ASCII
                // codes, so the code itself is the character to show. An "a" and an "A" in a key
                // string both read A here; the Shift events around the key tell them apart.
                text += static_cast<char>(e.vk);
            } else {
                // Room for "0x", two hex digits and the terminating zero, which covers codes up to
                // 0xff; code 187, for instance, appears as 0xbb.
                char hex[8];
                std::snprintf(hex, sizeof hex, "0x%02x", e.vk);
                text += hex;
            }
        }
    }
    return text;
}

// Empty parts are dropped, so a doubled separator in a script adds no step and an empty script
// gives an empty list.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// The keyboard the loop types on: US answers, every key string's events traced once flushed.
// begin: how typing begins, as the ways of typing do (at once; after a wait for the desktop;
// refused); typing "broken" fails at the first key.
class TracingKeyboard : public RecordingKeyboard {
public:
    // Keeps a reference to the trace, which must therefore outlive the keyboard.
    TracingKeyboard(std::vector<std::string>& trace, std::string kind)
        : trace_(trace), kind_(std::move(kind)) {}

    // The broken keyboard throws before anything is recorded, so the failing key leaves no entry
    // in the trace.
    void Inject(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags) override {
        if (kind_ == "broken")
            throw std::runtime_error("the session has gone");
        RecordingKeyboard::Inject(vk, scan, flags);
    }
    // One flush makes one entry, which is how the cases count repetitions: key 11 typed twice
    // shows as two entries, not as one long one. A flush with nothing recorded adds no entry.
    void Flush() override {
        RecordingKeyboard::Flush();
        if (!events.empty())
            trace_.push_back(Describe(events));
        // Without this, the next entry would repeat the events of the key strings before it.
        events.clear();
    }
    // A kind not named here, such as "recording" or "broken", begins at once. An exception leaves
    // before "begin" is traced, so a case in which typing could not begin expects neither "begin"
    // nor "end".
    void BeginTyping(Waiter& waiter) override {
        if (kind_ == "refusing")
            throw std::runtime_error("the user declined");
        // The hour is nominal, since World's WaitFor ignores its arguments and plays script steps
        // instead. It returns true on "ready", returns false when the script runs out, and throws
        // TypingCancelled if the wait was cancelled.
        if (kind_ == "waiting" &&
            !waiter.WaitFor(-1, 0, Waiter::Clock::now() + std::chrono::hours(1)))
            throw std::runtime_error("the desktop did not answer");
        trace_.push_back("begin");
    }
    void EndTyping() noexcept override { trace_.push_back("end"); }

private:
    std::vector<std::string>& trace_;
    std::string kind_;
};

// The windows, the port and the waiting, as a script plays them.
class World final : public RelayFrontEnd, public RelayPort, public RelayWaiter {
public:
    // The trace is declared ahead of keyboard_, so it already exists when the keyboard takes its
    // reference to it.
    World(const std::string& keyboardKind, const std::string& script)
        : keyboard_(trace, keyboardKind) {
        // Spaces separate the steps, so the text given to a field in a script cannot contain one.
        for (const std::string& step : Split(script, ' '))
            steps_.push_back(step);
        // The keyboard, the message pump and current_ are set outside this object, so one World at
        // a time may exist; a second would take them over from the first.
        SetKeyboard(&keyboard_);
        SetMessagePump(&PumpStep);
        current_ = this;
    }
    ~World() override {
        // Unhooks what the constructor set before the members are destroyed, so that neither the
        // pump nor the keyboard setting refers to a dead World.
        SetMessagePump(nullptr);
        SetKeyboard(nullptr);
        current_ = nullptr;
    }

    // Plays the script; the steps the loop does not take while it runs are taken here, between
    // its runs.
    void Play() {
        while (!steps_.empty()) {
            // The step is copied and taken off the queue before it is played, because "start" runs
            // the loop inside Do, and the loop draws its further steps from the same queue. With
            // "start 11", this function takes "start", ServeMessages takes "11", and the queue is
            // empty when Do returns.
            const std::string step = steps_.front();
            steps_.pop_front();
            Do(step);
        }
    }

    // Must stay declared before keyboard_, which refers to it: members are built in order of
    // declaration and destroyed in reverse.
    std::vector<std::string> trace;

    // RelayControls
    std::string SlotText(const KeySlot& slot) override {
        // A field set to nothing still counts as set: after "B11=" the entry for code 11 holds an
        // empty text, and that is returned rather than the slot's default.
        const auto it = fields_.find(slot.code);
        return it != fields_.end() ? it->second : std::string(slot.defaultText);
    }
    bool Emu48() override { return emu48_; }

    // RelayFrontEnd
    int PortChoice() override { return portChoice_; }
    int RateChoice() override { return rateChoice_; }
    void ShowState(RelayState state) override {
        trace.push_back(state == RelayState::Running   ? "green"
                        : state == RelayState::Waiting ? "yellow"
                                                       : "red");
    }
    // Shows the text InitPort left at its last refusal.
    void ShowPortError() override { trace.push_back("box: " + portError_); }
    void ShowError(const std::exception& error) override {
        trace.push_back(std::string("box: ") + error.what());
    }
    void EndProgram() override { trace.push_back("exit"); }

    // RelayPort: the calculator's bytes reach it only while it is open; while its device is
    // there but not open, they wait on the line.
    bool InitPort(int port, int params) override {
        // Ports are counted from 0 and shown from 1, so port 0 reads Com1. The rate is decoded
        // from the parameters the loop passes, so the trace also checks that the chosen rate
        // reached the port.
        std::string opened =
            "open Com" + std::to_string(port + 1) + " " + std::to_string(BaudRateOf(params));
        // A refusal asked for by "refuse" is used up by one attempt, so a later open can succeed.
        // A missing device refuses each attempt until "back".
        if (refuse_ || !present_) {
            refuse_ = false;
            status_ = Status::Closed;
            line_.clear();
            portError_ = "cannot open Com" + std::to_string(port + 1);
            trace.push_back(opened + ": refused");
            return false;
        }
        // Opening the port that is already open keeps its unread bytes: in "start 11+start" key 11
        // is typed after the second open. Another port, or one that was closed or away, begins
        // with an empty line.
        if (status_ != Status::Open || port != openPort_)
            line_.clear(); // what came before is no key press of this run
        // Bytes that arrived while the port was not open are dropped, not moved to line_. In
        // "start stop 12 start 13" the 12 is lost here and key 13 is the one typed.
        waiting_.clear();
        status_ = Status::Open;
        openPort_ = port;
        trace.push_back(opened);
        return true;
    }
    // Does not look at the port's state, so bytes received before the device went can still be
    // read while the port is away. With nothing left it returns no value, which is not the same as
    // a byte of 0.
    std::optional<std::uint8_t> ReadPort() override {
        if (line_.empty())
            return std::nullopt;
        const std::uint8_t byte = line_.front();
        line_.pop_front();
        return byte;
    }
    Status State() const override { return status_; }
    // Succeeds when the port is away, there is news of devices, and the device is present. Unread
    // bytes in line_ are kept, unlike those in waiting_.
    bool Reopen() override {
        if (status_ != Status::Away || !news_)
            return false;
        // The news is used up even if the device turns out to be still missing. In "away news 11
        // back 12" the first news leads to a failed attempt, and further attempts return at once
        // until "back" brings news again.
        news_ = false;
        if (!present_)
            return false;
        waiting_.clear(); // sent before the reopen: not typed
        status_ = Status::Open;
        trace.push_back("reopen Com" + std::to_string(openPort_ + 1));
        return true;
    }
    // Tells a missing device from a port that fails for another reason. With "absent launch" it
    // puts the port in the away state and returns true; with "refuse launch" the device is
    // present, so it returns false and the case expects the error box.
    bool AwaitDevice(int port, int) override {
        if (present_)
            return false;
        status_ = Status::Away;
        // News from before the wait does not count, so Reopen fails until a later "back" or
        // "news".
        news_ = false;
        openPort_ = port;
        trace.push_back("await Com" + std::to_string(port + 1));
        return true;
    }
    // Unread bytes go at once; those in waiting_ stay until the next open or reopen clears them.
    void Close() override {
        status_ = Status::Closed;
        line_.clear();
        trace.push_back("close");
    }

    // No case expects a "tell:" entry, so a notice given during one makes its trace differ.
    void Tell(const std::string& notice) override { trace.push_back("tell: " + notice); }

    // RelayWaiter: each wait takes one step of the script.
    bool WaitFor(int, short, Clock::time_point) override {
        // Goes on taking steps until "ready", a cancellation or the end of the script, ignoring
        // the handle, the events and the deadline, so no real time passes.
        for (;;) {
            // Looked at before the empty queue: in "start stop" the script is used up by "stop",
            // and returning false would make the keyboard report that the desktop did not answer,
            // where the case expects no box. As it is looked at between whole steps, a cancel
            // undone within "stop+start" lets the wait go on.
            if (cancelled_)
                throw TypingCancelled();
            if (steps_.empty())
                return false;
            const std::string step = steps_.front();
            steps_.pop_front();
            // Understood here and nowhere else; reaching Do, "ready" would fail as an unknown
            // step.
            if (step == "ready")
                return true;
            Do(step);
        }
    }
    void ServeMessages(bool wait) override {
        // Stopping at the end of the script lets a case end without a "stop" of its own, which is
        // why so many expected traces finish with "close | end | red". A call that does not wait
        // returns without stopping.
        if (steps_.empty()) {
            // The script is done: the user stops.
            if (wait)
                loop_.Stop();
            return;
        }
        // Bytes received are all typed before the user's next step.
        if (!wait)
            return;
        // A step marked "!" that PumpStep has not taken by now is played as an ordinary one, so
        // the mark cannot block the script.
        std::string step = steps_.front();
        steps_.pop_front();
        Do(step.starts_with("!") ? step.substr(1) : step);
    }
    // Sets a flag that WaitFor looks at; a cancel outside such a wait has no effect until the next
    // one, unless Reset comes first.
    void Cancel() override { cancelled_ = true; }
    void Reset() override { cancelled_ = false; }

private:
    // After each key string SendKeys serves the messages too: steps marked "!" come then.
    static void PumpStep() {
        // The pump is a static function without an object, so it finds its World through current_.
        World& w = *current_;
        // Takes at most one step per call, and that one only from the front of the queue, so the
        // script's order holds. In "11 !stop" with Emu48 on, the stop falls between the two
        // typings of the key, and the second is still expected.
        if (w.steps_.empty() || !w.steps_.front().starts_with("!"))
            return;
        const std::string step = w.steps_.front().substr(1);
        w.steps_.pop_front();
        w.Do(step);
    }

    // One step: what happens while the front end serves one message. "a+b" does both in one.
    void Do(const std::string& step) {
        // A step with "=" is kept whole so that a field's text may contain a plus sign. For the
        // same reason a setting cannot be joined to another step: "rate=0+start" would set the
        // rate to 0 and start nothing.
        if (step.find('+') != std::string::npos && step.find('=') == std::string::npos) {
            for (const std::string& part : Split(step, '+'))
                Do(part);
            return;
        }
        // Whole words are compared first, then the settings, then numbers. A field step needs a
        // two-digit code, with "=" as its fourth character. Numbers are read with base 0, so 0x0b
        // means 11, but a leading zero makes a number octal. "start" and "stop" may come while the
        // loop is running, and then call it from within its own message serving.
        if (step == "start")
            loop_.Start();
        else if (step == "launch")
            loop_.StartAtLaunch();
        else if (step == "absent")
            present_ = false;
        else if (step == "stop")
            loop_.Stop();
        else if (step == "quit")
            loop_.EndProgram();
        else if (step == "refuse")
            refuse_ = true;
        else if (step == "away")
            GoAway();
        else if (step == "back")
            present_ = news_ = true;
        else if (step == "news")
            news_ = true;
        else if (step == "emu48=on" || step == "emu48=off")
            emu48_ = step == "emu48=on";
        else if (step.starts_with("rate="))
            rateChoice_ = std::stoi(step.substr(5));
        else if (step.starts_with("port="))
            portChoice_ = std::stoi(step.substr(5));
        else if (step.starts_with("B") && step.find('=') == 3)
            fields_[std::stoi(step.substr(1, 2))] = Field(step.substr(4));
        else if (std::isdigit(static_cast<unsigned char>(step[0])))
            Receive(static_cast<std::uint8_t>(std::stoi(step, nullptr, 0)));
        else
            CHECK(!"a step the script does not know");
    }

    // "long" stands for a text of 257 characters: 254 a's, then bcd.
    static std::string Field(const std::string& text) {
        // A cut at 255 characters leaves the 254 a's and the b, so the expected trace ends in B; a
        // limit one higher would show C too, and one lower would lose the B.
        return text == "long" ? std::string(254, 'a') + "bcd" : text;
    }

    // A byte has one of three fates: kept for reading while the port is open, held in waiting_
    // while the device is present but the port is not open, or lost while the device is missing.
    // In "away 12 back 13" the 12 is lost.
    void Receive(std::uint8_t byte) {
        if (status_ == Status::Open)
            line_.push_back(byte);
        else if (present_)
            waiting_.push_back(byte);
    }

    // The device goes; what the port received before stays to be read.
    void GoAway() {
        // Sets no news, so Reopen does not succeed until "back" makes the device present and
        // announces it together.
        status_ = Status::Away;
        present_ = false;
    }

    // Declared after the trace it writes to, so it is destroyed before it.
    TracingKeyboard keyboard_;
    std::deque<std::string> steps_;
    KeyStringSender sender_;
    // The loop gets this one object as front end, port and waiter. The members declared below are
    // initialised after it and destroyed before it, so the loop's constructor and destructor must
    // not call back into World.
    RelayLoop loop_{*this, *this, *this, sender_};
    std::map<int, std::string> fields_;
    // On by default, so key 11 is typed twice unless the script says "emu48=off"; most scripts do,
    // to keep their traces short.
    bool emu48_ = true;
    int portChoice_ = 0;
    // An index into the rates, not a rate: the cases expect 3 to open at 9600 and 0 at 1200.
    int rateChoice_ = 3;
    bool refuse_ = false;
    Status status_ = Status::Closed;
    // No port opened yet; real ports count from 0.
    int openPort_ = -1;
    std::deque<std::uint8_t> line_;    // received by the open port
    std::deque<std::uint8_t> waiting_; // on the line of a device that is there but not open
    bool present_ = true;              // the device is there
    bool news_ = false;                // of devices, since the port last looked
    std::string portError_;
    bool cancelled_ = false;

    // The World whose script PumpStep plays, or null between cases.
    static World* current_;
};

World* World::current_ = nullptr;

// One script and the complete trace it must give; a missing, extra or reordered entry fails the
// case.
struct Case {
    const char* name;
    const char* keyboard; // recording, waiting, refusing or broken
    const char* script;   // steps, each served as one message
    // A string rather than a literal's pointer, because the case with the long text builds its
    // trace with Repeated.
    std::string trace;    // what the loop did, " | " between entries
};

// Adds no separator of its own: the caller's text "+A -A " brings its trailing space, so the "+B
// -B" that follows is already set apart. Zero times gives an empty text.
std::string Repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

// clang-format off
const Case cases[] = {
    // Which bytes are keys, and how often a key's string is typed.
    {"key 11, Emu48 off", "recording", "emu48=off start 11",
     "green | open Com1 9600 | begin | +Shift +A -A -Shift | close | end | red"},
    {"key 11, Emu48 on: twice", "recording", "start 11",
     "green | open Com1 9600 | begin | +Shift +A -A -Shift | +Shift +A -A -Shift | close | end | red"},
    {"ALPHA, Emu48 off: once", "recording", "emu48=off start 61",
     "green | open Com1 9600 | begin | +0xc0 -0xc0 | close | end | red"},
    {"ALPHA, Emu48 on: four times", "recording", "start 61",
     "green | open Com1 9600 | begin | +0xc0 -0xc0 | +0xc0 -0xc0 | +0xc0 -0xc0 | +0xc0 -0xc0 | close | end | red"},
    {"ENTER and space keys", "recording", "emu48=off start 51 94",
     "green | open Com1 9600 | begin | +Enter -Enter | +Space -Space | close | end | red"},
    {"bytes in order", "recording", "emu48=off start 12 92 54",
     "green | open Com1 9600 | begin | +Shift +B -B -Shift | +0 -0 | +Del -Del | close | end | red"},
    {"bytes that are no key type nothing", "recording", "start 0 10 17 27 60 96 127 128 235 255",
     "green | open Com1 9600 | begin | close | end | red"},
    {"an empty field types nothing", "recording", "B11= start 11 12",
     "green | open Com1 9600 | begin | +Shift +B -B -Shift | +Shift +B -B -Shift | close | end | red"},
    {"a field changed while relaying", "recording", "emu48=off start 95 B95=^c 95",
     "green | open Com1 9600 | begin | +Shift +0xbb -0xbb -Shift | +Ctrl +C -C -Ctrl | close | end | red"},
    {"a text longer than 255 characters is cut", "recording", "emu48=off B11=long start 11",
     "green | open Com1 9600 | begin | " + Repeated("+A -A ", 254) + "+B -B | close | end | red"},

    // Start, Stop, and what is typed when.
    {"Stop takes effect after the pass", "recording", "B11=a start 11 !stop",
     "green | open Com1 9600 | begin | +A -A | +A -A | close | end | red"},
    {"keys sent while stopped are never typed", "recording", "emu48=off start stop 12 start 13",
     "green | open Com1 9600 | begin | close | end | red | green | open Com1 9600 | begin | +Shift +C -C -Shift | close | end | red"},
    {"Start while running reads the port and rate again", "recording", "emu48=off start rate=0 start 11",
     "green | open Com1 9600 | begin | green | open Com1 1200 | +Shift +A -A -Shift | close | end | red"},
    {"Stop then Start before the next pass: the relay goes on", "recording", "emu48=off start stop+start 11",
     "green | open Com1 9600 | begin | green | open Com1 9600 | +Shift +A -A -Shift | close | end | red"},
    {"Start while running keeps what the port received", "recording", "emu48=off start 11+start",
     "green | open Com1 9600 | begin | green | open Com1 9600 | +Shift +A -A -Shift | close | end | red"},
    {"the port chosen counts from the next Start", "recording", "emu48=off start port=1 11 start 12",
     "green | open Com1 9600 | begin | +Shift +A -A -Shift | green | open Com2 9600 | +Shift +B -B -Shift | close | end | red"},

    // Errors.
    {"a port that cannot be opened", "recording", "refuse start",
     "green | open Com1 9600: refused | red | box: cannot open Com1"},
    {"a port that cannot be opened ends a running loop", "recording", "start refuse+start 11",
     "green | open Com1 9600 | begin | green | open Com1 9600: refused | red | box: cannot open Com1 | close | end | red"},
    {"a key string's error ends the relay; no latch outlives it", "recording", "B11=x^{FOO} start 11 B11=c start 11",
     "green | open Com1 9600 | begin | +X -X | close | end | red | box: Invalid token | green | open Com1 9600 | begin | +C -C | +C -C | close | end | red"},
    {"the way of typing failing ends the relay", "broken", "start 11",
     "green | open Com1 9600 | begin | close | end | red | box: the session has gone"},
    {"typing that cannot begin", "refusing", "start 11",
     "green | open Com1 9600 | close | red | box: the user declined"},

    // While the way of typing waits for the desktop.
    {"Stop ends the wait, with no message", "waiting", "start stop",
     "green | open Com1 9600 | close | red"},
    {"a second Start begins no second typing", "waiting", "emu48=off start start ready 11",
     "green | open Com1 9600 | green | open Com1 9600 | begin | +Shift +A -A -Shift | close | end | red"},
    {"Stop then Start: the wait goes on", "waiting", "emu48=off start stop+start ready 11",
     "green | open Com1 9600 | green | open Com1 9600 | begin | +Shift +A -A -Shift | close | end | red"},
    {"Quit ends the wait and the program", "waiting", "start quit",
     "green | open Com1 9600 | close | red | exit"},

    // The device going away, and coming back.
    {"the relay waits for the device, and goes on once it is back", "recording", "emu48=off start 11 away 12 back 13",
     "green | open Com1 9600 | begin | +Shift +A -A -Shift | yellow | reopen Com1 | green | +Shift +C -C -Shift | close | end | red"},
    {"what the port received before the device went is typed", "recording", "emu48=off start 11+away",
     "green | open Com1 9600 | begin | yellow | +Shift +A -A -Shift | close | end | red"},
    {"what the line received before the reopen is not", "recording", "emu48=off start away back+12 13",
     "green | open Com1 9600 | begin | yellow | reopen Com1 | green | +Shift +C -C -Shift | close | end | red"},
    {"news of other devices: the wait goes on", "recording", "emu48=off start away news 11 back 12",
     "green | open Com1 9600 | begin | yellow | reopen Com1 | green | +Shift +B -B -Shift | close | end | red"},
    {"gone and back again and again", "recording", "emu48=off start away back 11 away back 12",
     "green | open Com1 9600 | begin | yellow | reopen Com1 | green | +Shift +A -A -Shift | yellow | reopen Com1 | green | +Shift +B -B -Shift | close | end | red"},
    {"Stop ends the wait for the device", "recording", "start away stop back 11",
     "green | open Com1 9600 | begin | yellow | close | end | red"},
    {"Quit ends the wait for the device, and the program", "recording", "start away quit",
     "green | open Com1 9600 | begin | yellow | close | end | red | exit"},
    {"Start while waiting, the device still gone: the port's message", "recording", "start away start",
     "green | open Com1 9600 | begin | yellow | green | open Com1 9600: refused | red | box: cannot open Com1 | close | end | red"},
    {"Start while waiting, the device back: relaying again", "recording", "emu48=off start away back+start 11",
     "green | open Com1 9600 | begin | yellow | green | open Com1 9600 | green | +Shift +A -A -Shift | close | end | red"},
    {"a key string's error while the device is away still ends the relay", "recording", "B11=^{FOO} start 11+away",
     "green | open Com1 9600 | begin | yellow | close | end | red | box: Invalid token"},

    // Started with the program.
    {"at launch, the device there: as Start", "recording", "emu48=off launch 11",
     "green | open Com1 9600 | begin | +Shift +A -A -Shift | close | end | red"},
    {"at launch, the device not there yet: no box, the relay waits for it", "recording", "emu48=off absent launch 11 news 12 back 13",
     "green | open Com1 9600: refused | await Com1 | begin | yellow | reopen Com1 | green | +Shift +C -C -Shift | close | end | red"},
    {"at launch, a port that cannot be opened otherwise: the box", "recording", "refuse launch 11",
     "green | open Com1 9600: refused | red | box: cannot open Com1"},
    {"Stop ends the wait begun at launch", "recording", "absent launch stop back 11",
     "green | open Com1 9600: refused | await Com1 | begin | yellow | close | end | red"},
    {"Start pressed while waiting from launch, the device still not there: the box", "recording", "absent launch start",
     "green | open Com1 9600: refused | await Com1 | begin | yellow | green | open Com1 9600: refused | red | box: cannot open Com1 | close | end | red"},

    // Quit.
    {"Quit while relaying closes in order, then ends the program", "recording", "emu48=off start 11 quit 12",
     "green | open Com1 9600 | begin | +Shift +A -A -Shift | close | end | red | exit"},
    {"Quit while stopped ends the program at once", "recording", "quit",
     "exit"},
    {"a Start after Quit does not keep the program", "recording", "emu48=off start 11 quit+start 12",
     "green | open Com1 9600 | begin | +Shift +A -A -Shift | close | end | red | exit"},
};
// clang-format on

std::string Joined(const std::vector<std::string>& trace) {
    std::string text;
    for (const std::string& entry : trace)
        text += (text.empty() ? "" : " | ") + entry;
    return text;
}

void PlayCases() {
    for (const Case& c : cases) {
        // The stopped flag and the latches live outside World, so each case sets them afresh;
        // otherwise a case that ended badly could change the outcome of the next.
        Stopped = true;
        ClearLatches();
        // A new World for each case starts with default settings, a closed port and a present
        // device, and its destructor unhooks it before the next one is built.
        World world(c.keyboard, c.script);
        world.Play();
        const std::string trace = Joined(world.trace);
        if (trace != c.trace)
            check::Report(false, __FILE__, __LINE__,
                          std::string(c.name) + "\n    got:      " + trace +
                              "\n    expected: " + c.trace);
        // A matching trace is not enough: the loop must also have left the flag set, even after an
        // error or a wait that was ended.
        CHECK(Stopped);
    }
}

// One pair of devices and whether the second counts as the first come back. The table pins down
// the rule: vendor and product must agree; then the serial number decides if there is one, and the
// place if neither device has one. With neither serial number nor place, nothing matches.
struct Appearing {
    const char* name;
    DeviceIdentity gone;
    DeviceIdentity candidate;
    bool same;
};

// clang-format off
const Appearing appearing[] = {
    {"the same serial number", {"0403", "6001", "A50285BI", "1-1.2"}, {"0403", "6001", "A50285BI", "1-3"}, true},
    {"ids written otherwise", {"0403", "6001", "A50285BI", ""}, {"403", "6001", "A50285BI", ""}, true},
    {"another serial number", {"0403", "6001", "A50285BI", "1-1.2"}, {"0403", "6001", "A50285BJ", "1-1.2"}, false},
    {"the serial number of another kind", {"0403", "6001", "A50285BI", ""}, {"067b", "2303", "A50285BI", ""}, false},
    {"no serial number, the same place", {"1a86", "7523", "", "1-1.2"}, {"1a86", "7523", "", "1-1.2"}, true},
    {"no serial number, elsewhere", {"1a86", "7523", "", "1-1.2"}, {"1a86", "7523", "", "1-1.3"}, false},
    {"no serial number, another kind there", {"1a86", "7523", "", "1-1.2"}, {"067b", "2303", "", "1-1.2"}, false},
    {"a serial number where none was", {"1a86", "7523", "", "1-1.2"}, {"1a86", "7523", "X1", "1-1.2"}, false},
    {"no serial number, no place known", {"1a86", "7523", "", ""}, {"1a86", "7523", "", ""}, false},
    {"no USB port at all", {}, {}, false},
};
// clang-format on

void MatchDevices() {
    // The message gives the actual answer: "not taken" where a match was expected, "taken" where
    // it was not.
    for (const Appearing& a : appearing)
        if (SameDevice(a.gone, a.candidate) != a.same)
            check::Report(false, __FILE__, __LINE__,
                          std::string(a.name) + (a.same ? ": not taken" : ": taken"));
}

std::string Shown(const std::optional<DeviceIdentity>& id) {
    // A device that cannot be identified becomes a plain word, so that it can be compared as text
    // like the others.
    if (!id)
        return "none";
    // The quotes make an empty serial number or place visible in a failure message.
    return id->vendor + ":" + id->product + " serial '" + id->serial + "' at '" + id->location +
           "'";
}

// Windows names a device by its instance id.
void ReadInstanceIds() {
    // The first two rows are USB devices. The last part of the second id contains "&", as Windows
    // writes it for a device without a serial number, so the serial is expected empty. An id for
    // one interface of a device (MI_00), another bus, a root hub or a cut-off id must give none.
    const struct {
        const char* id;
        const char* shown;
    } ids[] = {
        {"USB\\VID_0403&PID_6001\\A50285BI",
         "0403:6001 serial 'A50285BI' at 'Port_#0002.Hub_#0001'"},
        {"usb\\vid_1a86&pid_7523\\5&2e8b3b5a&0&2", "1A86:7523 serial '' at 'Port_#0002.Hub_#0001'"},
        {"USB\\VID_2341&PID_0043&MI_00\\6&1A2B3C&0&0000", "none"},
        {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", "none"},
        {"ACPI\\PNP0501\\1", "none"},
        {"USB\\ROOT_HUB30\\4&1234&0&0", "none"},
        {"USB", "none"},
    };
    // Every row is given the same location, so the place in the expected texts comes from this
    // call and not from the id.
    for (const auto& row : ids)
        CHECK_EQ(Shown(IdentityOfUsbInstance(row.id, "Port_#0002.Hub_#0001")),
                 std::string(row.shown));
}

} // namespace

int main() {
    // What Run returns becomes the exit code of the program.
    return check::Run({{"the relay loop's cases", PlayCases},
                       {"which device counts as the one that went away", MatchDevices},
                       {"what a Windows instance id says of a USB device", ReadInstanceIds}});
}

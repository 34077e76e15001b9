// The relay loop that every front end runs inside its Start button's handler: open the port,
// begin typing, then pass after pass type the key of each byte the calculator sends and serve the
// windows, until Stop. When the port's device goes away (a cable pulled, an adapter reset) the
// loop waits for it to come back instead of ending. The front end supplies only what differs:
// the port, waiting while its messages are served, and showing the state.
#pragma once

#include "Relay.h"
#include "Waiter.h"

#include <cstdint>
#include <exception>
#include <optional>

class KeyStringSender;

// What the status circle shows.
enum class RelayState {
    Stopped, // red
    Running, // lime green
    Waiting, // yellow: the port's device went away, and the relay waits for it to come back
};

// The serial port to the calculator.
class RelayPort {
public:
    enum class Status {
        Closed,
        Open,
        // The device went away while open (unplugged, hung up): the port is closed, and the
        // front end watches, without polling, for the device to come back.
        Away,
    };

    virtual ~RelayPort() = default;

    // Opens port (0 for the first) at the rate of params, 8N1, and throws away whatever the line
    // received before. A port already open on that device stays open, keeping what it received,
    // and takes the new rate. False when the port cannot be used; it is then closed.
    virtual bool InitPort(int port, int params) = 0;

    // The next byte received, each exactly once and in order (those received before the device
    // went away too); nothing when none is waiting.
    virtual std::optional<std::uint8_t> ReadPort() = 0;

    virtual Status State() const = 0;

    // While Away: whether the news since the last call brings the device back (SameDevice). If
    // so it is open again with the same settings, and what its line received before is thrown
    // away, as at Start.
    virtual bool Reopen() = 0;

    // The port's device is not there (an adapter not plugged in yet): from now on the port is
    // Away, waiting for the device as for one that went away, and opens at the rate of params
    // once it comes. False, and nothing changes, when the device is there (it could not be
    // opened for another reason) or its coming cannot be waited for.
    virtual bool AwaitDevice(int /*port*/, int /*params*/) { return false; }

    // Gives the port up, and stops watching for it: other programs may use it, and what the
    // calculator sends meanwhile is never typed. Bytes received and not read are dropped.
    virtual void Close() = 0;
};

// How a front end waits while the relay runs: its messages (clicks, repaints, the end signals)
// are served the whole time. The same waiter serves the way of typing's waits when typing
// begins.
class RelayWaiter : public Waiter {
public:
    // Handles the messages that are waiting. With wait, and none waiting, first sleeps until
    // one comes or the port has news (a byte, its device gone or back).
    virtual void ServeMessages(bool wait) = 0;

    // Ends the way of typing's wait under way, if any, with TypingCancelled; so do all later
    // ones until Reset.
    virtual void Cancel() = 0;
    virtual void Reset() = 0;
};

// What the relay needs of the windows.
class RelayFrontEnd : public RelayControls {
public:
    // The Communications dialog's choices, read at each Start: port 0..3, rate 0..3.
    virtual int PortChoice() = 0;
    virtual int RateChoice() = 0;

    // Paints the status circle; while Waiting its tooltip names the device waited for (and says
    // when it is looked for once a second, for want of a watch).
    virtual void ShowState(RelayState state) = 0;
    // The port could not be opened at Start: the port's reason, in the error box.
    virtual void ShowPortError() = 0;
    // An error ended the relay: its message, in the error box.
    virtual void ShowError(const std::exception& error) = 0;
    // Ends the program with status 0 (Quit, a close request), once the relay has closed.
    virtual void EndProgram() = 0;
};

class RelayLoop {
public:
    RelayLoop(RelayFrontEnd& frontEnd, RelayPort& port, RelayWaiter& waiter,
              KeyStringSender& sender);

    // Start: paints the circle green, reads the port and rate, and opens the port; then runs
    // the loop until Stop, and returns when it has ended. Pressed again while the loop runs
    // (messages are served inside it), it does all but run a second loop: the running one goes
    // on with the port and rate just read. A port that cannot be opened is reported, and ends a
    // running loop.
    void Start();

    // Start pressed by the program itself as it starts (the user asked for it beforehand):
    // the same, except that a port whose device is not there yet is waited for (yellow)
    // rather than reported, since the user may plug the adapter in later.
    void StartAtLaunch();

    // Stop: the loop ends once the pass under way is done, or at once while the way of typing
    // waits for the desktop or the relay waits for its port.
    void Stop();

    // Quit, a close request or an end signal: the program ends, at once when the loop is not
    // running, else once it has closed in order (the port released, typing ended).
    void EndProgram();

    bool Running() const { return running_; }

private:
    void Start(bool atLaunch);
    void Run();
    void FollowPort(bool& away);

    RelayFrontEnd& frontEnd_;
    RelayPort& port_;
    RelayWaiter& waiter_;
    KeyStringSender& sender_;
    bool running_ = false;
    bool endRequested_ = false;
};

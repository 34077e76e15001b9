#include "RelayLoop.h"

#include "KeyStringSender.h"
#include "Keyboard.h"

RelayLoop::RelayLoop(RelayFrontEnd& frontEnd, RelayPort& port, RelayWaiter& waiter,
                     KeyStringSender& sender)
    : frontEnd_(frontEnd), port_(port), waiter_(waiter), sender_(sender) {}

void RelayLoop::Start() {
    Start(false);
}

void RelayLoop::StartAtLaunch() {
    Start(true);
}

void RelayLoop::Start(bool atLaunch) {
    if (endRequested_)
        return; // the program is ending: Start comes too late
    frontEnd_.ShowState(RelayState::Running);
    Stopped = false;
    // A Stop that cancelled the way of typing's wait is taken back: the loop goes on.
    waiter_.Reset();
    PortIndex = frontEnd_.PortChoice();
    LineParams = LineParamsForRate(frontEnd_.RateChoice(), LineParams);
    if (!port_.InitPort(PortIndex, LineParams)) {
        if (atLaunch && !running_ && port_.AwaitDevice(PortIndex, LineParams)) {
            Run(); // yellow at its first pass, until the device comes
            return;
        }
        // Also ends a running loop: its port has just been given up.
        Stopped = true;
        waiter_.Cancel();
        frontEnd_.ShowState(RelayState::Stopped);
        frontEnd_.ShowPortError();
        return;
    }
    if (running_)
        return; // the running loop goes on with the port and rate just read
    Run();
}

void RelayLoop::Stop() {
    Stopped = true;
    waiter_.Cancel();
}

void RelayLoop::EndProgram() {
    if (!running_) {
        frontEnd_.EndProgram();
        return;
    }
    // The loop closes first; its end then ends the program.
    endRequested_ = true;
    Stop();
}

void RelayLoop::FollowPort(bool& away) {
    switch (port_.State()) {
    case RelayPort::Status::Open:
        if (away) {
            // Start has opened it again.
            away = false;
            frontEnd_.ShowState(RelayState::Running);
        }
        return;
    case RelayPort::Status::Away:
        // Not an error: the relay goes on once the device is back.
        if (!away) {
            away = true;
            frontEnd_.ShowState(RelayState::Waiting);
        }
        if (port_.Reopen()) {
            away = false;
            frontEnd_.ShowState(RelayState::Running);
        }
        return;
    case RelayPort::Status::Closed:
        return; // a Start that could not open the port has ended the loop
    }
}

void RelayLoop::Run() {
    running_ = true;
    bool typing = false;
    std::exception_ptr error;
    try {
        CurrentKeyboard().BeginTyping(waiter_);
        typing = true;
        bool away = false;
        while (!Stopped) {
            FollowPort(away);
            const std::optional<std::uint8_t> byte = port_.ReadPort();
            if (byte)
                RelayByte(*byte, frontEnd_, sender_);
            // Sleeps until something happens (a byte, a click, news of the device) rather than
            // spin.
            waiter_.ServeMessages(!byte);
        }
    } catch (const TypingCancelled&) {
        // Stopped while the way of typing waited for the desktop: nothing to tell.
    } catch (const std::exception&) {
        // A key string's mistake, or the way of typing failed: the relay ends with a message.
        error = std::current_exception();
    }
    // Stopped or not, the port is given up first (or no longer awaited): other programs may use
    // it, and nothing the calculator sends meanwhile piles up to be typed later. Then typing
    // ends, letting go of every key still held.
    port_.Close();
    if (typing)
        CurrentKeyboard().EndTyping();
    if (error)
        RelayEndedByError();
    running_ = false;

    Stopped = true;
    frontEnd_.ShowState(RelayState::Stopped);
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            frontEnd_.ShowError(e);
        }
    }
    if (endRequested_)
        frontEnd_.EndProgram();
}

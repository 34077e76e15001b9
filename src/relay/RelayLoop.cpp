#include "RelayLoop.h"

#include "Keyboard.h"
#include "SendKey.h"

RelayLoop::RelayLoop(RelayFrontEnd& frontEnd, RelayPort& port, RelayWaiter& waiter,
                     TSendKey& sender)
    : frontEnd_(frontEnd), port_(port), waiter_(waiter), sender_(sender) {}

void RelayLoop::Start() {
    frontEnd_.ShowState(RelayState::Running);
    Stopped = false;
    // A Stop that cancelled the way of typing's wait is taken back: the loop goes on.
    waiter_.Reset();
    PortIndex = frontEnd_.PortChoice();
    LineParams = LineParamsForRate(frontEnd_.RateChoice(), LineParams);
    if (!port_.InitPort(PortIndex, LineParams)) {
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

void RelayLoop::Run() {
    running_ = true;
    bool typing = false;
    bool portLost = false;
    std::exception_ptr error;
    try {
        CurrentKeyboard().BeginTyping(waiter_);
        typing = true;
        while (!Stopped) {
            if (port_.State() == RelayPort::Status::Lost) {
                portLost = true;
                break;
            }
            const std::optional<std::uint8_t> byte = port_.ReadPort();
            if (byte)
                RelayByte(*byte, frontEnd_, sender_);
            // Sleeps until something happens (a byte, a click) rather than spin.
            waiter_.ServeMessages(!byte);
        }
    } catch (const TypingCancelled&) {
        // Stopped while the way of typing waited for the desktop: nothing to tell.
    } catch (const std::exception&) {
        // A key string's mistake, or the way of typing failed: the relay ends with a message.
        error = std::current_exception();
    }
    // Stopped or not, the port is given up first: other programs may use it, and nothing the
    // calculator sends meanwhile piles up to be typed later. Then typing ends, letting go of
    // every key still held.
    port_.Close();
    if (typing)
        CurrentKeyboard().EndTyping();
    if (error || portLost)
        RelayEndedByError();
    running_ = false;

    Stopped = true;
    frontEnd_.ShowState(RelayState::Stopped);
    if (portLost)
        frontEnd_.ShowPortError();
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            frontEnd_.ShowError(e);
        }
    }
    if (endRequested_) {
        endRequested_ = false;
        frontEnd_.EndProgram();
    }
}

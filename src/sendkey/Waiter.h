// How a way of typing waits for the desktop when typing begins (the user's consent, the seat
// taking up a new keyboard, a session opening a new device) without freezing the program: the
// front end's waiter serves its own events meanwhile, so that Stop, Quit and the end signals
// are heard at once and the windows repaint.
#pragma once

#include <chrono>
#include <exception>
#include <string>

class Waiter {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~Waiter() = default;

    // Returns true once fd is ready for any of events (poll's POLLIN, POLLOUT), false once the
    // deadline has passed; with fd -1 it waits for the deadline alone. Throws TypingCancelled
    // when the user ends typing meanwhile (Stop, Quit, an end signal).
    virtual bool WaitFor(int fd, short events, Clock::time_point deadline) = 0;

    // Something the user should know that does not stop typing from beginning (the desktop
    // cannot keep the consent, say), told in the front end's own way before typing begins.
    virtual void Tell(const std::string& notice) = 0;
};

// The user ended typing while a way of typing waited for the desktop. Not an error: nothing is
// shown, and the way of typing has let go of whatever it had set up.
class TypingCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "typing was cancelled"; }
};

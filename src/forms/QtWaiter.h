// Waits for the desktop inside Qt's event loop: the windows repaint, and Stop, Quit and the end
// signals are served while a way of typing waits for the user's consent or a new keyboard.
#pragma once

#include "Waiter.h"

#include <QEventLoop>

class QtWaiter final : public Waiter {
public:
    bool WaitFor(int fd, short events, Clock::time_point deadline) override;
    // In a message box, before typing begins: the user has to switch to the window to type
    // into afterwards in any case.
    void Tell(const std::string& notice) override;

    // Ends the wait under way, if any, with TypingCancelled; so do all later ones until Reset.
    void Cancel();
    // Typing starts anew: waits are no longer cancelled.
    void Reset() { cancelled_ = false; }

private:
    QEventLoop* loop_ = nullptr;
    bool cancelled_ = false;
};

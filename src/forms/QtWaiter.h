// Waits inside Qt's event loop: the windows repaint, and Stop, Quit and the end signals are
// served while the relay waits for key bytes or a way of typing waits for the user's consent or
// a new keyboard.
#pragma once

#include "RelayLoop.h"

#include <QEventLoop>

class QtWaiter final : public RelayWaiter {
public:
    bool WaitFor(int fd, short events, Clock::time_point deadline) override;
    void ServeMessages(bool wait) override;
    void Cancel() override;
    void Reset() override { cancelled_ = false; }
    // In a message box, before typing begins: the user has to switch to the window to type
    // into afterwards in any case.
    void Tell(const std::string& notice) override;

private:
    QEventLoop* loop_ = nullptr;
    bool cancelled_ = false;
};

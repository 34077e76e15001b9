// A waiter for the benchmarks that start a RemoteDesktop portal session of their own: it waits
// as tavlik-sendkeys does, and meanwhile answers the desktop's consent dialog with Share
// through the accessibility bus.
#pragma once

#include "Accessibility.h"
#include "Waiter.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

class AnsweringWaiter final : public Waiter {
public:
    explicit AnsweringWaiter(AccessibilityBus& a11y) : a11y_(a11y) {}
    bool WaitFor(int fd, short events, Waiter::Clock::time_point deadline) override {
        for (;;) {
            if (!answered_)
                if (const QList<Accessible> dialogs = ConsentDialogs(a11y_); !dialogs.isEmpty())
                    answered_ = AnswerConsent(a11y_, dialogs.first(), true);
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Waiter::Clock::now());
            pollfd p{fd, events, 0};
            const int ready = poll(&p, fd >= 0 ? 1 : 0,
                                   static_cast<int>(std::clamp<long long>(left.count(), 0, 20)));
            if (ready > 0)
                return true;
            if (Waiter::Clock::now() >= deadline)
                return false;
        }
    }
    void Tell(const std::string& notice) override { std::fprintf(stderr, "%s\n", notice.c_str()); }

private:
    AccessibilityBus& a11y_;
    bool answered_ = false;
};

#include "QtWaiter.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <QSocketNotifier>
#include <QTimer>

#include <poll.h>

#include <algorithm>
#include <memory>

namespace {

// Apart from the codes with which QCoreApplication::exit ends every event loop.
enum Outcome { TimedOut = 1000, Ready, Cancelled };

} // namespace

bool QtWaiter::WaitFor(int fd, short events, Clock::time_point deadline) {
    if (cancelled_)
        throw TypingCancelled();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
        return false;

    QEventLoop loop;
    const QScopedValueRollback<QEventLoop*> current(loop_, &loop);
    std::unique_ptr<QSocketNotifier> readable, writable;
    if (fd >= 0 && (events & POLLIN) != 0) {
        readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(readable.get(), &QSocketNotifier::activated, &loop,
                         [&loop] { loop.exit(Ready); });
    }
    if (fd >= 0 && (events & POLLOUT) != 0) {
        writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        QObject::connect(writable.get(), &QSocketNotifier::activated, &loop,
                         [&loop] { loop.exit(Ready); });
    }
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&loop] { loop.exit(TimedOut); });
    // QTimer takes an int of milliseconds: a longer wait wakes early and is taken as a timeout
    // by a caller that checks the clock, or waits again.
    timer.start(static_cast<int>(std::min<long long>(left.count(), 24LL * 3600 * 1000)));

    for (;;) {
        const int outcome = loop.exec();
        if (cancelled_)
            throw TypingCancelled();
        if (outcome == Ready || outcome == TimedOut)
            return outcome == Ready;
        // The program is ending.
        if (outcome != Cancelled)
            throw TypingCancelled();
        // Cancelled, then taken back by a Start before the wait ended: it goes on.
    }
}

void QtWaiter::ServeMessages(bool wait) {
    // Qt's notifiers wake the wait: the port's for its bytes and errors, the end signals' pipe.
    QCoreApplication::processEvents(wait ? QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents);
}

void QtWaiter::Cancel() {
    cancelled_ = true;
    if (loop_ != nullptr)
        loop_->exit(Cancelled);
}

void QtWaiter::Tell(const std::string& notice) {
    QMessageBox box(QMessageBox::Information, QCoreApplication::applicationName(),
                    QString::fromLocal8Bit(notice.c_str()) + ".", QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

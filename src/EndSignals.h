// SIGINT, SIGTERM and SIGHUP, turned into a Qt signal on the main thread: a signal handler may
// do almost nothing, so it only writes the signal's number into a pipe that the event loop
// watches. A second such signal ends the program at once, the system's way.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

class EndSignals : public QObject {
    Q_OBJECT

public:
    EndSignals();
    ~EndSignals() override; // the system's handling comes back
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

signals:
    void EndRequested();

private:
    void OnReadable();

    int readFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

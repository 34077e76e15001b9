// SIGINT, SIGTERM and SIGHUP, turned into Qt signals on the main thread: a signal handler may
// do almost nothing, so it only writes the signal's number into a pipe that the event loop
// watches. The first asks the program to end in order; a second, to end at once by that signal
// once every key it pressed is let go; a third ends it the system's way, even when it no
// longer answers.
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
    void EndNowRequested(int signo);

private:
    void OnReadable();

    int readFd_ = -1;
    int received_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
};

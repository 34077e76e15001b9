/*
 * Carries end signals out of the signal handler and into Qt's event loop over a socket pair.
 * OnSignal writes one byte per signal; OnReadable, run by the notifier, counts the bytes and emits
 * for the first two. The handler reaches its state through file-scope variables, so one instance
 * at a time is the rule.
 */
#include "EndSignals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace {

constexpr int Handled[] = {SIGINT, SIGTERM, SIGHUP};
int writeFd = -1; // the handler's end of the pipe
volatile std::sig_atomic_t caught = 0;

void OnSignal(int signo) {
    // Everything here is async-signal-safe.
    caught = caught + 1;
    if (caught >= 2) {
        struct sigaction system {};
        system.sa_handler = SIG_DFL;
        sigemptyset(&system.sa_mask);
        for (const int handled : Handled)
            sigaction(handled, &system, nullptr);
    }
    const char byte = static_cast<char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(writeFd, &byte, 1);
}

} // namespace

EndSignals::EndSignals() {
    int fds[2];
    // Non-blocking at both ends: the handler cannot hang on a full buffer, and the loop in
    // OnReadable stops once nothing is left.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error("cannot create the pipe for signals");
    readFd_ = fds[0];
    writeFd = fds[1];
    notifier_ = std::make_unique<QSocketNotifier>(readFd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &EndSignals::OnReadable);

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    caught = 0;
    for (const int signo : Handled)
        sigaction(signo, &action, nullptr);
}

EndSignals::~EndSignals() {
    // Handlers go first, so that none runs with writeFd closed.
    for (const int signo : Handled)
        std::signal(signo, SIG_DFL);
    notifier_.reset();
    ::close(writeFd);
    writeFd = -1;
    ::close(readFd_);
}

void EndSignals::OnReadable() {
    char bytes[16];
    ssize_t n = 0;
    while ((n = ::read(readFd_, bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            // One read may bring two signals: both are then emitted, in order.
            ++received_;
            if (received_ == 1)
                emit EndRequested();
            else if (received_ == 2)
                emit EndNowRequested(static_cast<unsigned char>(bytes[i]));
        }
    }
}

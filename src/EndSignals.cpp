#include "EndSignals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace {

constexpr int Handled[] = {SIGINT, SIGTERM, SIGHUP};
int writeFd = -1; // the handler's end of the pipe

void OnSignal(int signo) {
    const char byte = static_cast<char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(writeFd, &byte, 1); // async-signal-safe
}

} // namespace

EndSignals::EndSignals() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error("cannot create the pipe for signals");
    readFd_ = fds[0];
    writeFd = fds[1];
    notifier_ = std::make_unique<QSocketNotifier>(readFd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &EndSignals::OnReadable);

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Once asked, a second signal is not caught: it ends a program that no longer answers.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int signo : Handled)
        sigaction(signo, &action, nullptr);
}

EndSignals::~EndSignals() {
    for (const int signo : Handled)
        std::signal(signo, SIG_DFL);
    notifier_.reset();
    ::close(writeFd);
    writeFd = -1;
    ::close(readFd_);
}

void EndSignals::OnReadable() {
    char bytes[16];
    while (::read(readFd_, bytes, sizeof bytes) > 0) {
    }
    emit EndRequested();
}

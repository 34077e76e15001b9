/*
 * Relays bytes between one X client at a time and the real server, on a thread that its owner
 * steers with single bytes through a pipe. The constructor binds a free display's socket and
 * starts Run, which polls the pipe, the listener or the client, and the server, and moves data
 * with Pass. StopReading has Run cut the client's direction and set a time for the end, after
 * which no new client is accepted. The destructor ends the thread before it closes the descriptors
 * that the thread polls.
 */
#include "DeafXProxy.h"

#include "XProxySockets.h"

#include <QByteArray>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

// Passes on what there is to read from one side to the other: the bytes passed, or -1 when
// the one side has ended or the other is gone.
ssize_t Pass(int from, int to) {
    char buffer[65536];
    // Without blocking, so that the loop that drains the client on 'd' ends when nothing is left:
    // Pass then gives 0, and only a negative result counts as the end.
    const ssize_t n = ::recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    if (n <= 0 || !SendAll(to, buffer, static_cast<std::size_t>(n)))
        return -1;
    return n;
}

} // namespace

DeafXProxy::DeafXProxy(const QString& server) {
    serverSocket_ = XServerSocket(server);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    for (int display = 200; display < 300 && display_.isEmpty(); ++display) {
        // The name xcb tries first for ":N": the server's path, in the abstract namespace.
        const QByteArray name = XServerSocket(":" + QString::number(display)).toLocal8Bit();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.constData(), static_cast<std::size_t>(name.size()));
        // The length has to be exact, since every byte it covers belongs to an abstract name: 19
        // characters take 20 bytes of sun_path, the first being the zero that marks the name as
        // abstract.
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::listen(listener_, 1) == 0)
            display_ = ":" + QString::number(display);
    }
    if (display_.isEmpty() || ::pipe2(control_, O_CLOEXEC) != 0) {
        display_.clear();
        return;
    }
    thread_ = std::thread([this] { Run(); });
}

DeafXProxy::~DeafXProxy() {
    if (thread_.joinable()) {
        [[maybe_unused]] const ssize_t n = ::write(control_[1], "q", 1);
        thread_.join();
    }
    for (const int fd : {listener_, control_[0], control_[1]})
        if (fd >= 0)
            ::close(fd);
}

void DeafXProxy::StopReading() {
    [[maybe_unused]] const ssize_t n = ::write(control_[1], "d", 1);
}

void DeafXProxy::Run() {
    int client = -1;
    int server = -1;
    bool deaf = false;
    std::optional<Clock::time_point> endAt;
    // Setting both to -1 lets this run again without closing a descriptor twice, and makes the
    // tests further down skip the ended connection.
    const auto end = [&] {
        for (int* fd : {&client, &server})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    };
    for (;;) {
        // poll ignores entries with a negative descriptor. The second slot is the listener while
        // there is no client, then the client, and nothing once deaf.
        pollfd fds[3] = {{control_[0], POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        if (client < 0)
            fds[1].fd = endAt ? -1 : listener_;
        else if (!deaf)
            fds[1].fd = client;
        fds[2].fd = server;
        int timeout = -1;
        // Clamped at 0, because poll takes a negative timeout as no limit: 5 ms past the end would
        // otherwise wait for good.
        if (endAt && client >= 0)
            timeout = static_cast<int>(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(*endAt - Clock::now())
                       .count()));
        if (::poll(fds, 3, timeout) < 0)
            continue;
        if (endAt && Clock::now() >= *endAt)
            end();
        if (fds[0].revents != 0) {
            char command = 'q';
            if (::read(control_[0], &command, 1) != 1 || command == 'q')
                break;
            // 'd' has no effect while no client is connected, or a second time.
            if (client >= 0 && !deaf) {
                // What the client has sent so far still reaches the server, and its replies
                // the client; nothing after.
                while (Pass(client, server) > 0) {
                }
                ::shutdown(client, SHUT_RD);
                deaf = true;
                endAt = Clock::now() + std::chrono::seconds(1);
            }
            continue;
        }
        // At the deadline end has just set client to -1 while the slot was not the listener's; the
        // comparison keeps accept4 from blocking then.
        if (client < 0 && fds[1].fd == listener_ && fds[1].revents != 0) {
            client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, serverSocket_.toLocal8Bit().constData(),
                         sizeof address.sun_path - 1);
            if (client < 0 ||
                ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                end();
            continue;
        }
        if (client >= 0 && fds[1].fd == client && fds[1].revents != 0 && Pass(client, server) < 0)
            end();
        // If the client's side has just failed, server is already -1 and its old poll result is
        // passed over.
        if (server >= 0 && fds[2].revents != 0 && Pass(server, client) < 0)
            end();
    }
    end();
}

/*
 * Relays X clients from a loopback TCP port to the real server's Unix socket and alters one kind
 * of request: ChangeKeyboardMapping gets first keycode 0, which the server refuses. Run accepts
 * connections and gives each two threads. One feeds the client's bytes to PassOn, which follows
 * the protocol's lengths to find where each request starts; the other copies the server's bytes as
 * they are. The destructor wakes Run through a pipe, and Run then ends and joins the threads
 * before it closes their sockets.
 */
#include "RefusingXProxy.h"

#include "XProxySockets.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

constexpr unsigned char ChangeKeyboardMapping = 100;

// What passes from a client to the server.
struct Link {
    int server = -1;
    bool setUp = false;   // the connection set-up has passed
    bool little = true;   // the client's byte order
    QByteArray pending;   // from the client, not yet passed on
    // At 0, with the set-up passed, pending starts with the header of the next request.
    std::size_t left = 0; // bytes of the current request still to pass unchanged
};

// The caller makes sure that pending holds the bytes. For 05 00 a little-endian client's loop
// takes the second byte first and gives 5; a big-endian one's gives 0x0500, or 1280.
std::uint32_t Number(const Link& link, int at, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        const auto byte =
            static_cast<unsigned char>(link.pending[at + (link.little ? bytes - 1 - i : i)]);
        value = value << 8 | byte;
    }
    return value;
}

// Rounds up to a multiple of four, as X pads its strings: 16 stays 16, 18 becomes 20.
std::size_t Padded(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

// Passes on what can be passed of the client's bytes; false when the server is gone.
bool PassOn(Link& link) {
    for (;;) {
        std::size_t count = 0;
        if (!link.setUp) {
            if (link.pending.size() < 12)
                return true;
            link.little = link.pending[0] == 'l';
            // The two lengths are those of the authorization name and data, each padded. A name of
            // 18 bytes and data of 16 make 12 + 20 + 16 = 48. The set-up passes in one piece, once
            // it is all there.
            count = 12 + Padded(Number(link, 6, 2)) + Padded(Number(link, 8, 2));
            if (static_cast<std::size_t>(link.pending.size()) < count)
                return true;
            link.setUp = true;
        } else if (link.left > 0) {
            // A request passes in pieces as it arrives, without being gathered first: with 1000
            // bytes left and 300 pending, 300 go out and 700 remain.
            count = std::min<std::size_t>(link.left, link.pending.size());
            if (count == 0)
                return true;
            link.left -= count;
        } else {
            // A request: opcode, a byte, its length in words (0: a longer one follows).
            if (link.pending.size() < 4)
                return true;
            const std::uint32_t words = Number(link, 2, 2);
            const bool mapping =
                static_cast<unsigned char>(link.pending[0]) == ChangeKeyboardMapping;
            // Bytes 4 to 7 hold the length of a longer request, and byte 4 the first keycode of a
            // mapping, so neither can be handled on four bytes.
            if ((words == 0 || mapping) && link.pending.size() < 8)
                return true;
            // The length counts the header too: 6 words are 24 bytes from the opcode on. Nothing
            // is sent in this round; the next one passes header and body together.
            link.left = (words != 0 ? words : Number(link, 4, 4)) * std::size_t{4};
            if (mapping)
                link.pending[4] = 0; // below every server's first keycode
            continue;
        }
        if (!SendAll(link.server, link.pending.constData(), count))
            return false;
        link.pending.remove(0, static_cast<qsizetype>(count));
    }
}

} // namespace

RefusingXProxy::RefusingXProxy(const QString& server) {
    serverSocket_ = XServerSocket(server);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets a port be bound again while connections of an earlier run still linger on it.
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    for (int display = 40; display < 100 && display_.isEmpty(); ++display) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // X over TCP uses port 6000 plus the display number, so display 40 listens on 6040.
        address.sin_port = htons(static_cast<std::uint16_t>(6000 + display));
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener_, 8) == 0)
            display_ = "127.0.0.1:" + QString::number(display);
    }
    if (display_.isEmpty() || ::pipe2(stop_, O_CLOEXEC) != 0) {
        display_.clear();
        return;
    }
    thread_ = std::thread([this] { Run(); });
}

RefusingXProxy::~RefusingXProxy() {
    if (thread_.joinable()) {
        // Run looks only at whether the pipe is readable, so the byte's value does not matter.
        [[maybe_unused]] const ssize_t n = ::write(stop_[1], "x", 1);
        thread_.join();
    }
    for (const int fd : {listener_, stop_[0], stop_[1]})
        if (fd >= 0)
            ::close(fd);
}

void RefusingXProxy::Run() {
    // Each direction of each connection has a thread of its own, so that no direction ever
    // waits for another to drain.
    std::vector<std::thread> pumps;
    // Sockets stay open until all pumps are joined. Closed earlier, a number could be given to a
    // new connection, which an old pump's shutdown would then cut.
    std::vector<int> sockets;
    for (;;) {
        pollfd fds[] = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[0].revents != 0)
            break;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, serverSocket_.toLocal8Bit().constData(),
                     sizeof address.sun_path - 1);
        if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            ::close(server);
            continue;
        }
        sockets.insert(sockets.end(), {client, server});
        // The link belongs to this thread alone and needs no lock. Whichever pump ends first shuts
        // down both sockets, which wakes the other from recv.
        pumps.emplace_back([client, server] {
            Link link;
            link.server = server;
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                link.pending.append(buffer, n);
                if (!PassOn(link))
                    break;
            }
            ::shutdown(server, SHUT_RDWR);
            ::shutdown(client, SHUT_RDWR);
        });
        pumps.emplace_back([client, server] {
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
                if (n <= 0 || !SendAll(client, buffer, static_cast<std::size_t>(n)))
                    break;
            }
            ::shutdown(server, SHUT_RDWR);
            ::shutdown(client, SHUT_RDWR);
        });
    }
    // Wakes pumps still waiting in recv or send; without it the joins below could wait for as long
    // as a client stays connected.
    for (const int fd : sockets)
        ::shutdown(fd, SHUT_RDWR);
    for (std::thread& pump : pumps)
        pump.join();
    for (const int fd : sockets)
        ::close(fd);
}

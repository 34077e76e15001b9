// What the tests' go-betweens for X clients share: the real server's socket, and sending all of
// a buffer to a peer that may have gone (an error then, not SIGPIPE).
#pragma once

#include <QString>

#include <sys/socket.h>

#include <cstddef>

// The Unix socket of the local X server of display ":N" (or ":N.S").
inline QString XServerSocket(const QString& display) {
    return "/tmp/.X11-unix/X" + display.mid(display.indexOf(':') + 1).section('.', 0, 0);
}

inline bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Whether this machine's kernel has uinput and lets the tests' user open it. Where it does,
// tavlik-sendkeys' automatic choice falls back on it when no other route works, and would type
// into the desktop the tests run on: tests that expect no route to work skip then.
#pragma once

#include <fcntl.h>
#include <unistd.h>

inline bool UinputUsable() {
    const int fd = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        close(fd);
    return fd >= 0;
}

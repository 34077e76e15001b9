// Ownership of what C libraries and the system hand out, for the Linux routes: a pointer given
// back with its library's own function, memory given back with free(), a file descriptor
// closed. Each goes when its owner does, on every path out.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <utility>

// Calls Free on the pointer; whatever Free returns (some unref functions return null) is of no
// use here.
template <typename T, auto Free> struct CallFree {
    void operator()(T* p) const { Free(p); }
};

// A pointer owned with its library's function: Owned<xkb_keymap, xkb_keymap_unref>.
template <typename T, auto Free> using Owned = std::unique_ptr<T, CallFree<T, Free>>;

// Memory that a C library hands out to be given back with free(): xcb's replies and events, a
// keymap as text.
struct FreeMemory {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Malloced = std::unique_ptr<T, FreeMemory>;

// A file descriptor, closed when it goes; -1 for none.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Lets go of the descriptor without closing it.
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

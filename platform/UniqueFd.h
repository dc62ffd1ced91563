// Owns one file descriptor: closed when the owner goes, moved and never
// copied, so a descriptor cannot leak on an early return or be closed twice.
#pragma once

#include <utility>

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd < 0 ? -1 : fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;

    int get() const { return fd_; }
    bool isValid() const { return fd_ >= 0; }
    explicit operator bool() const { return isValid(); }

    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    // Closes what it held and takes fd: false when the close reported an
    // error (a write that the kernel could not complete shows only here).
    bool reset(int fd = -1);

    // Both ends of a new pipe with the given flags (O_CLOEXEC, O_NONBLOCK).
    static bool makePipe(UniqueFd* readEnd, UniqueFd* writeEnd, int flags);

private:
    int fd_ = -1;
};

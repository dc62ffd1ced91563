#include "UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

bool UniqueFd::reset(int fd)
{
    const int old = std::exchange(fd_, fd < 0 ? -1 : fd);
    // close() is not retried on EINTR: on Linux the descriptor is gone anyway.
    return old < 0 || old == fd_ || ::close(old) == 0;
}

bool UniqueFd::makePipe(UniqueFd* readEnd, UniqueFd* writeEnd, int flags)
{
    int fds[2];
    if (::pipe2(fds, flags) != 0)
        return false;
    readEnd->reset(fds[0]);
    writeEnd->reset(fds[1]);
    return true;
}

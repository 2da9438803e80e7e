// Scoped file descriptor; see CScopedFd.h.
#include "platform/CScopedFd.h"

#include <cerrno>
#include <unistd.h>

void CScopedFd::reset(int fd) noexcept
{
    if (m_fd >= 0 && m_fd != fd) {
        // On Linux the descriptor is released even when close reports an error (EINTR
        // included), so it is never closed twice.
        ::close(m_fd);
    }
    m_fd = fd;
}

int CScopedFd::close() noexcept
{
    const int fd = release();
    if (fd < 0) {
        return EBADF;
    }
    return ::close(fd) == 0 ? 0 : errno;
}

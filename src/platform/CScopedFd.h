// Owner of one file descriptor (file, socket, pipe end, inotify instance): closes it when
// it goes out of scope or is replaced. Move-only; -1 means none. An object belongs to one
// thread at a time, like the descriptor it holds.
#pragma once

class CScopedFd
{
public:
    CScopedFd() noexcept = default;
    explicit CScopedFd(int fd) noexcept : m_fd(fd) {}
    ~CScopedFd() { reset(); }

    CScopedFd(CScopedFd&& other) noexcept : m_fd(other.release()) {}
    CScopedFd& operator=(CScopedFd&& other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    CScopedFd(const CScopedFd&) = delete;
    CScopedFd& operator=(const CScopedFd&) = delete;

    int get() const noexcept { return m_fd; }
    bool valid() const noexcept { return m_fd >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Gives the descriptor up without closing it; the caller owns it now.
    int release() noexcept
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

    // Closes the descriptor held (its close error is lost) and takes fd instead.
    void reset(int fd = -1) noexcept;

    // Closes the descriptor now, for callers that must know whether the close worked (a
    // written file's last error may surface only here). 0, or the errno value of close;
    // EBADF when nothing is held. The descriptor is gone either way.
    int close() noexcept;

private:
    int m_fd = -1;
};

// Helpers shared by the timer, event and execution-context tests: a clock moved by hand,
// a socket pair, a descriptor-limit raise, and a deadline-bounded condition wait.
#pragma once

#include "common/CTimeVal.h"
#include "common/ITimerClock.h"

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace waittest {

constexpr auto WAIT_LIMIT = std::chrono::seconds(30);

// A timer clock that stands still until the test advances it.
class ManualClock : public ITimerClock
{
public:
    void Now(CTimeVal& now) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        now = m_now;
    }
    void AdvanceMs(unsigned long ms) { AdvanceMicro(ms * 1000); }
    void AdvanceMicro(unsigned long micro)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_now += CTimeVal(static_cast<int64_t>(micro / 1000000),
                          static_cast<int32_t>(micro % 1000000));
    }

private:
    std::mutex m_mutex;
    CTimeVal m_now{5000, 0};
};

struct SocketPair
{
    SocketPair() { ok = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd) == 0; }
    ~SocketPair()
    {
        for (int f : fd) {
            if (f >= 0) ::close(f);
        }
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    bool ok = false;
    int fd[2] = {-1, -1};
};

// Raises the soft descriptor limit to at least wanted (within the hard limit).
inline bool EnsureDescriptorLimit(rlim_t wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= wanted) return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
    limit.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Puts a copy of a descriptor at number 0 for its lifetime, then gives 0 back to what
// was there (standard input, or nothing when the process runs without one).
class AtDescriptorZero
{
public:
    explicit AtDescriptorZero(int fd)
    {
        m_saved = ::fcntl(0, F_DUPFD_CLOEXEC, 3);  // -1 when 0 is closed
        ok = fd == 0 || ::dup2(fd, 0) == 0;
        m_placed = ok && fd != 0;
    }
    ~AtDescriptorZero()
    {
        if (m_saved >= 0) {
            ::dup2(m_saved, 0);
            ::close(m_saved);
        } else if (m_placed) {
            ::close(0);
        }
    }
    AtDescriptorZero(const AtDescriptorZero&) = delete;
    AtDescriptorZero& operator=(const AtDescriptorZero&) = delete;
    bool ok = false;

private:
    int m_saved = -1;
    bool m_placed = false;
};

// A condition other threads change, waited for with a deadline.
class Condition
{
public:
    void Update(const std::function<void()>& change)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            change();
        }
        m_cv.notify_all();
    }
    bool WaitFor(const std::function<bool()>& predicate)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_cv.wait_for(guard, WAIT_LIMIT, predicate);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

}  // namespace waittest

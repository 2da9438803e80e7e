// Presence of the system log's socket; see CLogSocketWatch.h.
#include "platform/CLogSocketWatch.h"

#include <sys/stat.h>
#include <type_traits>

static_assert(std::is_trivially_destructible_v<CLogSocketWatch>);

CLogSocketWatch::CLogSocketWatch(const char* socketPath) : m_socketPath(socketPath) {}

bool CLogSocketWatch::MayReach()
{
    if (m_seen.load(std::memory_order_relaxed)) {
        return true;
    }
    // Anything at the path (even a stale socket) goes to syslog, which answers it as before.
    struct stat info {};
    if (::lstat(m_socketPath, &info) != 0) {
        return false;
    }
    m_seen.store(true, std::memory_order_relaxed);
    return true;
}

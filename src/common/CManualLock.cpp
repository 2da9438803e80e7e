// Recursive POSIX mutex with a holder depth; see CManualLock.h.
#include "common/CManualLock.h"

#include "common/CLockOrderChecker.h"

CManualLock::CManualLock(unsigned long unused) : CManualLock(unused, nullptr) {}

CManualLock::CManualLock(unsigned long /*unused*/, const char* name) : m_name(name)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CManualLock::~CManualLock()
{
    // A lock destroyed while its holder still holds it is released once per level first.
    while (m_lockDepth > 0 && Unlock() > 0) {
    }
    pthread_mutex_destroy(&m_mutex);
    if (CLockOrderChecker::IsEnabled()) {
        CLockOrderChecker::Destroyed(*this);
    }
}

int64_t CManualLock::Lock()
{
    pthread_mutex_lock(&m_mutex);
    const int64_t depth = ++m_lockDepth;
    if (CLockOrderChecker::IsEnabled()) {
        CLockOrderChecker::Acquired(*this, depth, true);
    }
    return depth;
}

bool CManualLock::TryLock()
{
    if (pthread_mutex_trylock(&m_mutex) != 0) {
        return false;
    }
    const int64_t depth = ++m_lockDepth;
    if (CLockOrderChecker::IsEnabled()) {
        CLockOrderChecker::Acquired(*this, depth, false);
    }
    return true;
}

int64_t CManualLock::Unlock()
{
    // Only the holder may release. A successful trylock tells us we may read the depth:
    // either we held it already (depth > 0) or we just took it fresh (depth 0).
    if (pthread_mutex_trylock(&m_mutex) != 0) {
        return 0;  // held by another thread: nothing of ours to release
    }
    if (m_lockDepth == 0) {
        pthread_mutex_unlock(&m_mutex);
        return 0;
    }
    pthread_mutex_unlock(&m_mutex);  // the level trylock just added
    int64_t depth = --m_lockDepth;
    pthread_mutex_unlock(&m_mutex);
    if (CLockOrderChecker::IsEnabled()) {
        CLockOrderChecker::Released(*this, depth);
    }
    return depth;
}

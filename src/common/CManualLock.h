// Recursive lock with a depth count: the one lock type of the library. Any thread may
// use it; the depth is changed only by the holder, so it is the holder's depth.
#pragma once

#include <cstdint>
#include <pthread.h>

class CManualLock
{
public:
    // The argument is kept for callers that pass a spin count; it has no effect.
    explicit CManualLock(unsigned long unused = 500);
    virtual ~CManualLock();

    CManualLock(const CManualLock&) = delete;
    CManualLock& operator=(const CManualLock&) = delete;

    int64_t Lock();     // blocks; returns the new depth
    bool TryLock();     // true when acquired
    int64_t Unlock();   // returns the new depth; harmless at depth 0

    int64_t GetLockDepth() const { return m_lockDepth; }

private:
    pthread_mutex_t m_mutex;
    int64_t m_lockDepth = 0;
};

// Scoped holder of a CManualLock.
class CManualLockGuard
{
public:
    explicit CManualLockGuard(CManualLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CManualLockGuard() { m_lock.Unlock(); }
    CManualLockGuard(const CManualLockGuard&) = delete;
    CManualLockGuard& operator=(const CManualLockGuard&) = delete;

private:
    CManualLock& m_lock;
};

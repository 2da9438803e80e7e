// Recursive lock with a depth count: the one lock type of the library. Any thread may
// use it; the depth is changed only by the holder, so it is the holder's depth.
//
// The lock being recursive is part of its contract, but no code relies on it by accident:
// a helper whose name ends in "Locked" expects its caller to hold the lock and never takes
// it again. CLockOrderChecker, when a test enables it, counts every recursive acquisition
// and checks the order in which locks are nested; a lock may carry a name for its reports.
#pragma once

#include <cstdint>
#include <pthread.h>

class CManualLock
{
public:
    // The first argument is kept for callers that pass a spin count; it has no effect.
    explicit CManualLock(unsigned long unused = 500);
    // name: a literal that names the lock in the lock-order checker's reports.
    CManualLock(unsigned long unused, const char* name);
    virtual ~CManualLock();

    CManualLock(const CManualLock&) = delete;
    CManualLock& operator=(const CManualLock&) = delete;

    int64_t Lock();     // blocks; returns the new depth
    bool TryLock();     // true when acquired
    int64_t Unlock();   // returns the new depth; harmless at depth 0

    int64_t GetLockDepth() const { return m_lockDepth; }
    const char* GetName() const { return m_name; }

private:
    pthread_mutex_t m_mutex;
    int64_t m_lockDepth = 0;
    const char* const m_name = nullptr;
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

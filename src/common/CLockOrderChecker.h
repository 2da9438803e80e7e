// Makes the lock order checkable without timing. While the checker is enabled (tests turn
// it on around a scenario), every CManualLock reports its acquisitions and releases: the
// checker keeps the locks each thread holds and, for every pair of distinct locks held
// nested, the order in which they were taken. Taking B while holding A after B has been
// held while A was taken (directly or through a chain of other locks) is an inversion:
// two threads on those paths can deadlock, so it is recorded whether or not the threads
// ever met. It also counts the recursive acquisitions of each lock (a helper that expects
// its caller to hold the lock must not take it again), and records every call out of the
// library (an application callback, an interface whose implementation is unknown) made
// while the calling thread holds a lock.
//
// Disabled, the cost is one relaxed atomic load per lock operation. The checker's own
// state is guarded by a standard mutex, never by a CManualLock. Locks are told apart by
// address; a destroyed lock leaves the graph, so an address used again starts afresh.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CManualLock;

class CLockOrderChecker
{
public:
    struct Findings
    {
        std::vector<std::string> inversions;      // "A -> B, but B -> A was taken before"
        std::vector<std::string> callsUnderLock;  // "what (held: A, B)"
        std::map<std::string, uint64_t> reentries;  // lock name -> recursive acquisitions
        // The number of recursive acquisitions of the named lock (0 when none).
        uint64_t reentriesOf(const std::string& lockName) const;
        bool noInversionsOrCallsUnderLock() const { return inversions.empty() && callsUnderLock.empty(); }
    };

    // Forgets everything recorded and starts recording.
    static void Start();
    // Stops recording and answers what was recorded since Start.
    static Findings Stop();
    static Findings Current();

    static bool IsEnabled() { return sm_enabled.load(std::memory_order_relaxed); }

    // Reports of CManualLock, called only while enabled. blocking is false for a lock
    // taken by TryLock, which cannot wait and so adds no order.
    static void Acquired(const CManualLock& lock, int64_t depth, bool blocking);
    static void Released(const CManualLock& lock, int64_t depth);
    static void Destroyed(const CManualLock& lock);

    // Marks a call out of the library that must run with no lock held (an application
    // callback, an interface promised to be called without locks).
    static void CallingOut(const char* what)
    {
        if (IsEnabled()) {
            recordCallOut(what);
        }
    }

    // The number of distinct locks the calling thread holds (counted only while enabled).
    static size_t LocksHeldByThisThread();

private:
    static void recordCallOut(const char* what);

    static std::atomic<bool> sm_enabled;
};

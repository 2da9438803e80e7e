// Timer list of one execution context: every running CTimer of the context in a vector
// that is sorted lazily (only when CheckExpired finds it out of order). The context's
// worker thread asks for the time to the earliest expiry, waits, then calls CheckExpired,
// which fires the expired timers in order of expiry.
//
// Other threads start and stop the list's timers (the connect thread's list is changed from
// the IPC, results and application threads), so one lock (m_lock, recursive) guards the
// vectors, the sorted flag and the fields of every bound timer; each list operation takes
// it and CheckExpired holds it while it walks the list. Callbacks run without it: a callback
// may take other locks (the callback queue's, say) whose holders start timers here, and
// holding the list lock across it would invert that order. The lock is a leaf apart from
// the log. The list does not own its timers.
#pragma once

#include "common/CManualLock.h"
#include "common/StatusCodes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CTimer;
class CTimeVal;
class ITimerClock;

VPN_GENERIC_STATUS_CODES(TIMERLIST, 0x8E);
constexpr long TIMERLIST_ERROR_TIMER_NOT_FOUND = VPN_STATUS(0x8E, 10);

class CTimerList
{
public:
    // TimeToExpired's answer when no timer runs (32-bit all-ones).
    static constexpr unsigned long NO_TIMER_RUNNING = 0xFFFFFFFFUL;

    CTimerList();
    ~CTimerList();

    CTimerList(const CTimerList&) = delete;
    CTimerList& operator=(const CTimerList&) = delete;

    long AddTimer(CTimer* timer);
    long RemoveTimer(CTimer* timer);
    long addTimerToRunning(CTimer* timer);
    long removeTimerFromRunning(CTimer* timer);
    // Fires every timer expired at the time read on entry; 0 or the first failure.
    long CheckExpired();
    long TimeToExpired(unsigned long& milliseconds);
    static int compareTimers(CTimer const** a, CTimer const** b);

    // Installs a clock (tests); null restores the monotonic clock. Set it before timers run.
    void SetClock(ITimerClock* clock);
    // The list's current time.
    void Now(CTimeVal& now);

    size_t GetTimerCount() const;
    size_t GetRunningCount() const;
    bool IsSorted() const;

private:
    friend class CTimer;

    // Takes timer out of the running vector; false when it is not there. Lock held.
    bool eraseRunning(CTimer* timer);

    mutable CManualLock m_lock;
    bool m_bSorted = true;
    std::vector<CTimer*> m_allTimers;
    std::vector<CTimer*> m_runningTimers;
    ITimerClock* m_pClock = nullptr;
    uint64_t m_startCounter = 0;
};

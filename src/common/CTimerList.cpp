// Timer list of an execution context; see CTimerList.h.
#include "common/CTimerList.h"

#include "common/CAppLog.h"
#include "common/CTimeVal.h"
#include "common/CTimer.h"
#include "common/ITimerClock.h"

#include <algorithm>

// Keeps the timers of one context in two vectors, all that are bound and those now running, and
// fires the ones that are due. CTimer sets the expiry and then reports starts and stops here,
// while a flag in each timer mirrors its place in the running vector so a restart adds no
// duplicate. Starts only mark the order as unknown; sorting waits for CheckExpired. That pass
// detaches a due timer completely under the lock, drops the lock for the callback and takes it
// again before looking at the next entry.
CTimerList::CTimerList() = default;

CTimerList::~CTimerList()
{
    CManualLockGuard guard(m_lock);
    if (!m_allTimers.empty()) {
        CAPPLOG_DEBUG('E', "Deletion of timer list containing %d timers",
                      static_cast<int>(m_allTimers.size()));
        // Timers may outlive the list. Unbinding them here keeps their destructors from calling
        // RemoveTimer on it later.
        for (CTimer* timer : m_allTimers) {
            if (timer != nullptr) {
                timer->setTimerList(nullptr);
                timer->m_bOnRunningList = false;
            }
        }
    }
    m_allTimers.clear();
    m_runningTimers.clear();
}

void CTimerList::SetClock(ITimerClock* clock)
{
    CManualLockGuard guard(m_lock);
    m_pClock = clock;
}

void CTimerList::Now(CTimeVal& now)
{
    // CheckExpired and CTimer::now arrive here with the lock already held, so it has to be
    // recursive.
    CManualLockGuard guard(m_lock);
    if (m_pClock != nullptr) {
        m_pClock->Now(now);
    } else {
        now.TimeStamp();
    }
}

size_t CTimerList::GetTimerCount() const
{
    CManualLockGuard guard(m_lock);
    return m_allTimers.size();
}

size_t CTimerList::GetRunningCount() const
{
    CManualLockGuard guard(m_lock);
    return m_runningTimers.size();
}

bool CTimerList::IsSorted() const
{
    CManualLockGuard guard(m_lock);
    return m_bSorted;
}

long CTimerList::AddTimer(CTimer* timer)
{
    if (timer == nullptr) {
        return TIMERLIST_ERROR_BAD_PARAMETER;
    }
    CManualLockGuard guard(m_lock);
    // Binding comes first because it can be refused, for a timer already on a list or without a
    // callback; a refused timer never enters the vector.
    long rc = timer->setTimerList(this);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CTimer::setTimerList", rc);
        return rc;
    }
    timer->m_bOnRunningList = false;
    m_allTimers.push_back(timer);
    return 0;
}

bool CTimerList::eraseRunning(CTimer* timer)
{
    auto it = std::find(m_runningTimers.begin(), m_runningTimers.end(), timer);
    if (it == m_runningTimers.end()) {
        return false;
    }
    // A plain erase keeps the remaining entries in order, which a sorted vector needs. Removing
    // the last entry disturbs nothing in either case.
    if (m_bSorted || it + 1 == m_runningTimers.end()) {
        m_runningTimers.erase(it);
    } else {
        // Out of order anyway: fill the hole with the last entry.
        *it = m_runningTimers.back();
        m_runningTimers.pop_back();
    }
    if (m_runningTimers.size() <= 1) {
        m_bSorted = true;
    }
    return true;
}

long CTimerList::RemoveTimer(CTimer* timer)
{
    if (timer == nullptr) {
        return TIMERLIST_ERROR_BAD_PARAMETER;
    }
    CManualLockGuard guard(m_lock);
    auto it = std::find(m_allTimers.begin(), m_allTimers.end(), timer);
    if (it == m_allTimers.end()) {
        return TIMERLIST_ERROR_TIMER_NOT_FOUND;
    }
    m_allTimers.erase(it);
    if (timer->m_pTimerList != this) {
        CAPPLOG_RETURN_CODE('E', "CTimerList::removeTimerFromRunning",
                            TIMERLIST_ERROR_BAD_PARAMETER);
        timer->setTimerList(nullptr);
        return TIMERLIST_ERROR_BAD_PARAMETER;
    }
    // The timer is still bound at this point, so its running entry goes before the pointer to the
    // list is cleared; otherwise the running vector would keep a pointer to a timer that may be
    // about to be destroyed.
    if (timer->m_bOnRunningList) {
        timer->m_bOnRunningList = false;
        if (!eraseRunning(timer)) {
            CAPPLOG_RETURN_CODE('E', "CTimerList::removeTimerFromRunning",
                                TIMERLIST_ERROR_TIMER_NOT_FOUND);
            timer->setTimerList(nullptr);
            return TIMERLIST_ERROR_TIMER_NOT_FOUND;
        }
    }
    timer->setTimerList(nullptr);
    return 0;
}

long CTimerList::addTimerToRunning(CTimer* timer)
{
    CManualLockGuard guard(m_lock);
    if (timer == nullptr || timer->m_pTimerList != this) {
        return TIMERLIST_ERROR_BAD_PARAMETER;
    }
    // A restarted timer keeps its existing entry and gets only a new serial and, from StartTimer,
    // a new expiry.
    if (!timer->m_bOnRunningList) {
        m_runningTimers.push_back(timer);
        timer->m_bOnRunningList = true;
    }
    timer->m_startSerial = ++m_startCounter;
    // A restart changes an expiry in place, so order is known only for a single timer.
    m_bSorted = m_runningTimers.size() == 1;
    return 0;
}

long CTimerList::removeTimerFromRunning(CTimer* timer)
{
    CManualLockGuard guard(m_lock);
    if (timer == nullptr || timer->m_pTimerList != this) {
        return TIMERLIST_ERROR_BAD_PARAMETER;
    }
    if (!timer->m_bOnRunningList) {
        return 0;
    }
    timer->m_bOnRunningList = false;
    if (!eraseRunning(timer)) {
        return TIMERLIST_ERROR_TIMER_NOT_FOUND;
    }
    return 0;
}

int CTimerList::compareTimers(CTimer const** a, CTimer const** b)
{
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    // Null and stopped entries sort to the end, so valid timers are handled before checkEntry
    // reports a bad one. Two such entries give 1 both ways, which the sort takes as equivalent
    // because it tests only for a negative answer.
    if (*a == nullptr || (*a)->m_expiry.IsZero()) {
        return 1;
    }
    if (*b == nullptr || (*b)->m_expiry.IsZero()) {
        return -1;
    }
    return (*a)->m_expiry.CompareTime((*b)->m_expiry);
}

namespace {

// The checks CheckExpired and TimeToExpired make of every entry they look at.
long checkEntry(const CTimer* timer, bool running)
{
    if (timer == nullptr) {
        CAPPLOG_DEBUG('E', "Timer running list contains a NULL timer pointer");
        return TIMERLIST_ERROR_NULL_POINTER;
    }
    if (!running) {
        CAPPLOG_DEBUG('E', "Timer running list contains a timer that is not running");
        return TIMER_ERROR_TIMER_NOT_RUNNING;
    }
    return 0;
}

}  // namespace

long CTimerList::CheckExpired()
{
    // Locked by hand because the loop releases the lock around each callback. The caller must not
    // hold it already: with a recursive lock, one Unlock would then not free it for other threads.
    m_lock.Lock();
    if (m_runningTimers.empty()) {
        m_lock.Unlock();
        return 0;
    }
    if (!m_bSorted) {
        // Stable, so timers with equal expiries fire in the order they were started.
        std::stable_sort(m_runningTimers.begin(), m_runningTimers.end(),
                         [](const CTimer* a, const CTimer* b) {
                             return compareTimers(&a, &b) < 0;
                         });
        m_bSorted = true;
    }
    CTimeVal now;
    Now(now);
    // Timers (re)started from here on, by callbacks or other threads, wait for the next
    // pass: a callback that restarts its own timer with 0 ms cannot keep the pass going.
    const uint64_t passSerial = m_startCounter;

    long rc = 0;
    while (!m_runningTimers.empty()) {
        // The front is read afresh on each round, since a callback or another thread may have
        // changed the vector while the lock was free.
        CTimer* timer = m_runningTimers.front();
        rc = checkEntry(timer, timer != nullptr && !timer->m_expiry.IsZero());
        if (rc != 0) {
            break;
        }
        // The pass ends at the first entry that is not due or was started during the pass. With
        // passSerial 7, a callback restarting its timer gives it serial 8, so it waits even if its
        // new expiry equals now.
        if (timer->m_expiry.CompareTime(now) > 0 || timer->m_startSerial > passSerial) {
            break;
        }
        // Flag, vector entry and expiry are all cleared before the lock is dropped, so a restart
        // inside the callback adds the timer as a new entry. The timer pointer is not used after
        // the callback, which may have destroyed it.
        timer->m_bOnRunningList = false;
        m_runningTimers.erase(m_runningTimers.begin());
        if (m_runningTimers.size() <= 1) {
            m_bSorted = true;
        }
        CTimer::Callback callback = timer->takeExpired();

        m_lock.Unlock();
        rc = callback.Invoke();
        m_lock.Lock();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CTimer::processExpiredTimer", rc);
            break;
        }
    }
    m_lock.Unlock();
    return rc;
}

long CTimerList::TimeToExpired(unsigned long& milliseconds)
{
    CManualLockGuard guard(m_lock);
    if (m_runningTimers.empty()) {
        milliseconds = NO_TIMER_RUNNING;
        return 0;
    }
    CTimer* earliest = m_runningTimers.front();
    // Checked ahead of the scan because the comparisons below read the expiry of earliest.
    long rc = checkEntry(earliest, earliest != nullptr && !earliest->m_expiry.IsZero());
    if (rc != 0) {
        return rc;
    }
    // Out of order, the front need not be the earliest, so a linear search finds it without
    // reordering the vector.
    if (!m_bSorted) {
        for (CTimer* timer : m_runningTimers) {
            rc = checkEntry(timer, timer != nullptr && !timer->m_expiry.IsZero());
            if (rc != 0) {
                return rc;
            }
            if (timer->m_expiry.CompareTime(earliest->m_expiry) < 0) {
                earliest = timer;
            }
        }
    }
    rc = earliest->TimeToExpired(milliseconds);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CTimer::TimeToExpired", rc);
    }
    return rc;
}

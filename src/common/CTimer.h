// One-shot timer. A timer calls back an ITimerCB object or a plain function, with the
// context and id its owner chose, when its expiry passes and the timer list of its
// execution context runs CheckExpired (normally on the context's worker thread).
//
// A timer bound to a list is guarded by that list's lock: any thread may start or stop
// it while the worker checks the list. A timer on no list belongs to one thread. The
// owner destroys its timers on the worker thread, or before it waits or after it stopped:
// a callback already taken off the list by the worker still runs after a StopTimer made
// on another thread returns.
#pragma once

#include "common/CTimeVal.h"
#include "common/StatusCodes.h"

#include <cstdint>

class CManualLock;
class CTimerList;
class ITimerCB;

VPN_GENERIC_STATUS_CODES(TIMER, 0x0F);
constexpr long TIMER_ERROR_NO_CALLBACK = VPN_STATUS(0x0F, 10);
constexpr long TIMER_ERROR_TIMER_IS_ALREADY_ON_A_LIST = VPN_STATUS(0x0F, 11);
constexpr long TIMER_ERROR_TIMER_NOT_RUNNING = VPN_STATUS(0x0F, 12);

class CTimer
{
public:
    using TimerFunction = void (*)(void* context, unsigned long id);

    CTimer(long& rc, CTimerList* list, TimerFunction function, void* context, unsigned long id);
    CTimer(long& rc, CTimerList* list, ITimerCB* callback, void* context, unsigned long id);
    ~CTimer();

    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    // Expiry = now + ms; starting a running timer replaces its expiry.
    long StartTimer(unsigned long milliseconds);
    long StopTimer();
    // Milliseconds until the expiry (truncated), 0 when it has passed.
    long TimeToExpired(unsigned long& milliseconds);
    // Fires this timer when it has expired.
    long CheckExpired();
    // Clears the expiry (so the callback may start the timer again), then calls back.
    long processExpiredTimer();
    long setTimerList(CTimerList* list);

    bool IsRunning() const;
    // The expiry on the list's clock (monotonic by default); {0, 0} when stopped.
    CTimeVal GetExpiry() const;

private:
    friend class CTimerList;

    // What a firing calls, taken under the list lock and invoked without it.
    struct Callback
    {
        ITimerCB* object;
        TimerFunction function;
        void* context;
        unsigned long id;
        long Invoke() const;
    };

    long basicConstructor(CTimerList* list);
    static CManualLock* listLock(CTimerList* list);
    void now(CTimeVal& out) const;
    // Clears the expiry and answers the callback to run; the caller holds the list lock.
    Callback takeExpired();

    CTimerList* m_pTimerList = nullptr;
    bool m_bOnRunningList = false;
    ITimerCB* m_pCallback = nullptr;
    TimerFunction m_pFunction = nullptr;
    void* m_pContext = nullptr;
    unsigned long m_id = 0;
    CTimeVal m_expiry;
    // The list's start counter when this timer was last started; a list pass leaves timers
    // started during the pass to the next pass.
    uint64_t m_startSerial = 0;
};

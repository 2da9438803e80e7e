// Execution context: the waiting place of one worker thread, holding the thread's event
// list and timer list. WaitOnTimersAndEvents blocks until an event fires or the earliest
// timer is due, dispatches the event callbacks, then fires the expired timers.
//
// Contexts are process-wide and kept in a multiton indexed by INSTANCE_ID, with an
// acquisition count per slot; sm_AcquisitionLock guards the registry and every count and
// is held while a released context is destroyed. Lock order: sm_AcquisitionLock, then the
// lists' own locks. The wait runs on the context's worker thread; other threads reach the
// worker by signalling its events or starting and stopping its timers.
#pragma once

#include "common/CEventList.h"
#include "common/CManualLock.h"
#include "common/CTimerList.h"
#include "common/StatusCodes.h"

#include <cstdint>
#include <vector>

VPN_GENERIC_STATUS_CODES(EXECUTIONCONTEXT, 0x8D);
constexpr long EXECUTIONCONTEXT_ERROR_NO_INSTANCE = VPN_STATUS(0x8D, 10);

class CExecutionContext
{
public:
    enum INSTANCE_ID : uint32_t {
        INSTANCE_ID_IPC_THREAD = 0,      // the thread that talks to the VPN agent
        INSTANCE_ID_CONNECT_THREAD = 2,  // the connection manager's thread
        // Registry slots are allocated up to the id; ids above this are refused.
        INSTANCE_ID_MAX = 63,
    };

    struct INSTANCE_INFO
    {
        CExecutionContext* pInstance;
        int32_t acquisitionCount;
    };

    static constexpr unsigned long INFINITE_WAIT = 0xFFFFFFFFUL;
    // Longest event wait of a pass when the timer list cannot tell its next expiry.
    static constexpr unsigned long TIMER_ERROR_WAIT_MS = 1000;

    CExecutionContext(long& rc, INSTANCE_ID id);
    ~CExecutionContext();

    CExecutionContext(const CExecutionContext&) = delete;
    CExecutionContext& operator=(const CExecutionContext&) = delete;

    // Creates the context of slot id with one acquisition (the creator's).
    static long CreateMultitonInstance(CExecutionContext*& out, INSTANCE_ID id);
    // The context with one more acquisition, or null when there is none.
    static CExecutionContext* acquireInstance(INSTANCE_ID id);
    static int32_t GetAcquisitionCount(INSTANCE_ID id);
    // Number of registry slots (grows on demand, never shrinks).
    static size_t GetInstanceSlotCount();
    // Gives one acquisition back; the last one destroys the context.
    void releaseInstance();

    // One wait-and-dispatch pass: events first, then timers; 0 or the first failure.
    long WaitOnTimersAndEvents(unsigned long milliseconds, bool unused);
    // The same with 0 ms (poll) or no bound.
    long WaitOnTimersAndEvents(bool poll);

    CEventList& GetEventList() { return m_eventList; }
    CTimerList& GetTimerList() { return m_timerList; }
    INSTANCE_ID GetInstanceId() const { return m_instanceId; }

private:
    INSTANCE_ID m_instanceId;
    // Destroyed in reverse order: the timer list first, then the event list.
    CEventList m_eventList;
    CTimerList m_timerList;

    static std::vector<INSTANCE_INFO> sm_InstanceVector;
    static CManualLock sm_AcquisitionLock;
};

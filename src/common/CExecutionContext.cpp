// Execution contexts and their registry; see CExecutionContext.h.
#include "common/CExecutionContext.h"

#include "common/CAppLog.h"
#include "common/CCEvent.h"

#include <algorithm>
#include <new>

// Keeps at most one registered execution context per id and runs the combined wait on a context's
// timers and events. CreateMultitonInstance fills the slot with a count of 1, acquireInstance adds
// one, and releaseInstance takes one off or, at the last, empties the slot and deletes the object.
// Each successful create or acquire therefore needs one release. A wait lets the timer list
// shorten the event wait, then checks the timers once the events are dispatched.
std::vector<CExecutionContext::INSTANCE_INFO> CExecutionContext::sm_InstanceVector;
// Guards the vector and its counts; each static call and releaseInstance holds it throughout.
CManualLock CExecutionContext::sm_AcquisitionLock;

CExecutionContext::CExecutionContext(long& rc, INSTANCE_ID id) : m_instanceId(id)
{
    rc = 0;
}

CExecutionContext::~CExecutionContext() = default;

long CExecutionContext::CreateMultitonInstance(CExecutionContext*& out, INSTANCE_ID id)
{
    out = nullptr;
    // Checked before the id sizes the vector, so an id out of range cannot make it grow.
    if (id > INSTANCE_ID_MAX) {
        CAPPLOG_RETURN_CODE('E', "CExecutionContext::CreateMultitonInstance",
                            EXECUTIONCONTEXT_ERROR_BAD_PARAMETER);
        return EXECUTIONCONTEXT_ERROR_BAD_PARAMETER;
    }
    CManualLockGuard guard(sm_AcquisitionLock);
    try {
        if (id >= sm_InstanceVector.size()) {
            // Creating id 3 in an empty registry makes four slots, of which 0 to 2 stay empty. The
            // vector is not shrunk on release.
            sm_InstanceVector.resize(static_cast<size_t>(id) + 1, INSTANCE_INFO{nullptr, 0});
        }
    } catch (const std::bad_alloc&) {
        CAPPLOG_RETURN_CODE('E', "std::vector::resize", EXECUTIONCONTEXT_ERROR_MEMALLOC_FAILED);
        return EXECUTIONCONTEXT_ERROR_MEMALLOC_FAILED;
    }
    // Taken only after the resize, which can move the slots and would leave an earlier reference
    // dangling.
    INSTANCE_INFO& slot = sm_InstanceVector[id];
    if (slot.pInstance != nullptr || slot.acquisitionCount != 0) {
        CAPPLOG_DEBUG('E', "Attempting to create a multiton instance class that already exists");
        return EXECUTIONCONTEXT_ERROR_ALREADY_INITIALIZED;
    }
    long rc = 0;
    auto* context = new (std::nothrow) CExecutionContext(rc, id);
    if (context == nullptr) {
        CAPPLOG_RETURN_CODE('E', "CExecutionContext", EXECUTIONCONTEXT_ERROR_MEMALLOC_FAILED);
        return EXECUTIONCONTEXT_ERROR_MEMALLOC_FAILED;
    }
    slot = INSTANCE_INFO{context, 1};
    out = context;
    return 0;
}

// Never creates a context: an id without one gives null and leaves the counts alone.
CExecutionContext* CExecutionContext::acquireInstance(INSTANCE_ID id)
{
    CManualLockGuard guard(sm_AcquisitionLock);
    if (id >= sm_InstanceVector.size() || sm_InstanceVector[id].pInstance == nullptr) {
        return nullptr;
    }
    ++sm_InstanceVector[id].acquisitionCount;
    return sm_InstanceVector[id].pInstance;
}

int32_t CExecutionContext::GetAcquisitionCount(INSTANCE_ID id)
{
    CManualLockGuard guard(sm_AcquisitionLock);
    if (id >= sm_InstanceVector.size() || sm_InstanceVector[id].pInstance == nullptr) {
        return 0;
    }
    return sm_InstanceVector[id].acquisitionCount;
}

size_t CExecutionContext::GetInstanceSlotCount()
{
    CManualLockGuard guard(sm_AcquisitionLock);
    return sm_InstanceVector.size();
}

void CExecutionContext::releaseInstance()
{
    CManualLockGuard guard(sm_AcquisitionLock);
    if (m_instanceId >= sm_InstanceVector.size()) {
        CAPPLOG_DEBUG('W', "Releasing an execution context instance that does not exist in the "
                           "multiton vector");
        delete this;
        return;
    }
    INSTANCE_INFO& slot = sm_InstanceVector[m_instanceId];
    // The slot is left as it is, since it may belong to another context under the same id.
    if (slot.pInstance != this) {
        CAPPLOG_DEBUG('W', "Releasing an execution context instance that does not match the "
                           "multiton vector");
        delete this;
        return;
    }
    if (slot.acquisitionCount > 1) {
        --slot.acquisitionCount;
        return;
    }
    if (slot.acquisitionCount < 1) {
        CAPPLOG_DEBUG('E', "Releasing an execution context instance with a multiton "
                           "acquisition count of zero");
    }
    // The slot is emptied before the delete and under the lock, so acquireInstance cannot hand out
    // a dying object. The caller must not touch the context after its last release.
    slot = INSTANCE_INFO{nullptr, 0};
    delete this;
}

long CExecutionContext::WaitOnTimersAndEvents(unsigned long milliseconds, bool /*unused*/)
{
    unsigned long wait = 0;
    // A wait of 0 skips the timer query, as no timer could shorten it.
    if (milliseconds != 0) {
        unsigned long untilTimer = 0;
        long rc = m_timerList.TimeToExpired(untilTimer);
        if (rc == 0) {
            // With 500 ms asked for and a timer due in 120 ms, the event wait lasts at most 120
            // ms.
            wait = std::min(milliseconds, untilTimer);
        } else {
            CAPPLOG_RETURN_CODE_F('W', "CTimerList::TimeToExpired", rc,
                                  "Defaulting to %d ms event wait",
                                  static_cast<int>(TIMER_ERROR_WAIT_MS));
            wait = std::min(milliseconds, TIMER_ERROR_WAIT_MS);
        }
    }
    // Where unsigned long has 64 bits, the cast below would turn 0x100000000 into 0, a wait that
    // returns at once; the cap prevents that.
    wait = std::min(wait, static_cast<unsigned long>(CEventList::INFINITE_WAIT));

    long rc = m_eventList.WaitOnEvents(static_cast<unsigned int>(wait), false);
    // A time-out is a normal result, often because a timer came due, so it must go on to
    // CheckExpired.
    if (rc != 0 && rc != EVENT_ERROR_WAIT_TIMEOUT) {
        CAPPLOG_RETURN_CODE('E', "CEventList::WaitOnEvents", rc);
        return rc;
    }
    rc = m_timerList.CheckExpired();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CTimerList::CheckExpired", rc);
        return rc;
    }
    return 0;
}

long CExecutionContext::WaitOnTimersAndEvents(bool poll)
{
    return WaitOnTimersAndEvents(poll ? 0UL : INFINITE_WAIT, false);
}

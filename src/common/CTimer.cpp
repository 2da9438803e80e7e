// One-shot timer; see CTimer.h.
#include "common/CTimer.h"

#include "common/CAppLog.h"
#include "common/CTimerList.h"
#include "common/ITimerCB.h"

namespace {

// Holds the lock of a timer's list, when the timer has one, for one operation.
class ListLock
{
public:
    explicit ListLock(CManualLock* lock) : m_lock(lock)
    {
        if (m_lock != nullptr) m_lock->Lock();
    }
    ~ListLock() { release(); }
    void release()
    {
        // Forgetting the lock after unlocking lets a method release early: the destructor then
        // finds null and does not unlock a second time.
        if (m_lock != nullptr) {
            m_lock->Unlock();
            m_lock = nullptr;
        }
    }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

private:
    CManualLock* m_lock;
};

}  // namespace

// Declares a local named guard that lasts to the end of the calling method; methods that run a
// callback release it by that name first.
#define TIMER_LIST_LOCK(list) ListLock guard(listLock(list))

CManualLock* CTimer::listLock(CTimerList* list)
{
    // The lock is private to CTimerList and only CTimer is its friend, so ListLock is handed the
    // lock instead of the list.
    return list != nullptr ? &list->m_lock : nullptr;
}

long CTimer::Callback::Invoke() const
{
    if (object != nullptr) {
        object->OnTimerExpired(context, id);
        return 0;
    }
    if (function != nullptr) {
        function(context, id);
        return 0;
    }
    return TIMER_ERROR_NO_CALLBACK;
}

CTimer::CTimer(long& rc, CTimerList* list, TimerFunction function, void* context,
               unsigned long id)
    : m_pFunction(function), m_pContext(context), m_id(id)
{
    // The callback members are already set by the initializer list, which matters because AddTimer
    // leads back to setTimerList, and that refuses a timer with no callback. Without a list
    // nothing has checked the callback yet, hence the test that follows.
    rc = basicConstructor(list);
    if (rc == 0 && list == nullptr && function == nullptr) {
        rc = TIMER_ERROR_BAD_PARAMETER;
    }
}

CTimer::CTimer(long& rc, CTimerList* list, ITimerCB* callback, void* context, unsigned long id)
    : m_pCallback(callback), m_pContext(context), m_id(id)
{
    rc = basicConstructor(list);
    if (rc == 0 && list == nullptr && callback == nullptr) {
        rc = TIMER_ERROR_BAD_PARAMETER;
    }
}

long CTimer::basicConstructor(CTimerList* list)
{
    if (list == nullptr) {
        return 0;
    }
    long rc = list->AddTimer(this);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CTimerList::AddTimer", rc);
        CAPPLOG_RETURN_CODE('E', "CTimer::basicConstructor", rc);
    }
    return rc;
}

CTimer::~CTimer()
{
    // A list destroyed first has set this pointer to null through setTimerList, so the timer does
    // not reach into a dead list.
    if (m_pTimerList != nullptr) {
        long rc = m_pTimerList->RemoveTimer(this);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CTimerList::RemoveTimer", rc);
        }
    }
}

void CTimer::now(CTimeVal& out) const
{
    if (m_pTimerList != nullptr) {
        m_pTimerList->Now(out);
    } else {
        out.TimeStamp();
    }
}

long CTimer::StartTimer(unsigned long milliseconds)
{
    CTimerList* list = m_pTimerList;
    TIMER_LIST_LOCK(list);
    CTimeVal expiry;
    // Reads the list's clock, not the system's, so the expiry can be compared with the time
    // CheckExpired reads. The list lock is taken again inside, which relies on it being recursive.
    now(expiry);
    expiry += CTimeVal(static_cast<int64_t>(milliseconds / 1000),
                       static_cast<int32_t>((milliseconds % 1000) * 1000));
    // Set before the timer joins the running vector, whose entries must have a nonzero expiry. For
    // example, 1500 ms adds {1, 500000} to the current time.
    m_expiry = expiry;
    if (list != nullptr) {
        long rc = list->addTimerToRunning(this);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CTimerList::addTimerToRunning", rc);
            m_expiry = CTimeVal();
            return rc;
        }
    }
    return 0;
}

long CTimer::StopTimer()
{
    CTimerList* list = m_pTimerList;
    TIMER_LIST_LOCK(list);
    m_expiry = CTimeVal();
    // Stopping a timer that is not running succeeds, because the list answers 0 for a timer
    // outside its running vector.
    if (list != nullptr) {
        long rc = list->removeTimerFromRunning(this);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CTimerList::removeTimerFromRunning", rc);
            return rc;
        }
    }
    return 0;
}

long CTimer::TimeToExpired(unsigned long& milliseconds)
{
    TIMER_LIST_LOCK(m_pTimerList);
    // A zero expiry is the mark of a stopped timer; milliseconds is left untouched in that case.
    if (m_expiry.IsZero()) {
        return TIMER_ERROR_TIMER_NOT_RUNNING;
    }
    CTimeVal current;
    now(current);
    CTimeVal left = m_expiry;
    left -= current;
    milliseconds = static_cast<unsigned long>(left.ToMilliseconds());
    return 0;
}

long CTimer::CheckExpired()
{
    CTimerList* list = m_pTimerList;
    TIMER_LIST_LOCK(list);
    if (m_expiry.IsZero()) {
        return TIMER_ERROR_TIMER_NOT_RUNNING;
    }
    CTimeVal current;
    now(current);
    // An expiry equal to the current time counts as expired.
    if (m_expiry.CompareTime(current) > 0) {
        return 0;
    }
    if (list != nullptr) {
        long rc = list->removeTimerFromRunning(this);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CTimerList::removeTimerFromRunning", rc);
            return rc;
        }
    }
    // Copies what the call needs while the lock is held. After the release this method touches no
    // member, so the callback may start the timer again or destroy it.
    Callback callback = takeExpired();
    guard.release();
    long rc = callback.Invoke();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CTimer::CheckExpired", rc);
    }
    return rc;
}

long CTimer::processExpiredTimer()
{
    TIMER_LIST_LOCK(m_pTimerList);
    Callback callback = takeExpired();
    guard.release();
    return callback.Invoke();
}

CTimer::Callback CTimer::takeExpired()
{
    m_expiry = CTimeVal();
    return Callback{m_pCallback, m_pFunction, m_pContext, m_id};
}

long CTimer::setTimerList(CTimerList* list)
{
    if (list == nullptr) {
        m_pTimerList = nullptr;
        return 0;
    }
    // Refusing a second list keeps a timer bound to one lock at a time; it must be detached with
    // null first.
    if (m_pTimerList != nullptr) {
        return TIMER_ERROR_TIMER_IS_ALREADY_ON_A_LIST;
    }
    if (m_pCallback == nullptr && m_pFunction == nullptr) {
        return TIMER_ERROR_NO_CALLBACK;
    }
    m_pTimerList = list;
    return 0;
}

bool CTimer::IsRunning() const
{
    TIMER_LIST_LOCK(m_pTimerList);
    return !m_expiry.IsZero();
}

CTimeVal CTimer::GetExpiry() const
{
    TIMER_LIST_LOCK(m_pTimerList);
    return m_expiry;
}

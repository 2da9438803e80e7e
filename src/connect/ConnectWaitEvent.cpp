// The connection manager's create/signal/wait/delete event; see the header for the rule.
#include "connect/ConnectWaitEvent.h"

#include "common/CAppLog.h"
#include "common/CCEvent.h"

// Guards a replaceable event pointer with a lock, so that signals from other threads either reach
// a live event or are dropped, while the wait itself runs unlocked.
ConnectWaitEvent::ConnectWaitEvent(const char* name) : m_name(name) {}

ConnectWaitEvent::~ConnectWaitEvent() = default;

long ConnectWaitEvent::create()
{
    long rc = 0;
    auto event = std::make_unique<CCEvent>(rc, -1, CCEvent::EVENT_HANDLE_NONE, m_name);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent::CCEvent", rc);
        // A failed event is not kept: the null stored below also replaces any earlier event, so a
        // later wait fails at once.
        event.reset();
    }
    CManualLockGuard guard(m_lock);
    m_event = std::move(event);
    return rc;
}

void ConnectWaitEvent::destroy()
{
    // Declared before the guard, so the event is deleted after the lock is released.
    std::unique_ptr<CCEvent> gone;
    CManualLockGuard guard(m_lock);
    gone = std::move(m_event);
}

bool ConnectWaitEvent::exists() const
{
    CManualLockGuard guard(m_lock);
    return m_event != nullptr;
}

long ConnectWaitEvent::signal(bool logFailure)
{
    CManualLockGuard guard(m_lock);
    if (m_event == nullptr) {
        return 0;
    }
    // Signalled under the lock, so destroy cannot delete the event during the call.
    const long rc = m_event->SetEvent(false);
    if (rc != 0 && logFailure) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent::SetEvent", rc);
    }
    return rc;
}

long ConnectWaitEvent::wait(unsigned int ms)
{
    CCEvent* event = nullptr;
    {
        CManualLockGuard guard(m_lock);
        event = m_event.get();
    }
    if (event == nullptr) {
        return EVENT_ERROR_WAIT_FAILED;
    }
    return event->WaitEvent(ms, false, false);
}

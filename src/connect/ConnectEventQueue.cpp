// The connect thread's work queue; see the header for its order and thread rule.
#include "connect/ConnectEventQueue.h"

#include "common/CAppLog.h"

ConnectEventQueue::ConnectEventQueue() : m_event("ConnectMgr - EventMgr Event") {}

long ConnectEventQueue::open()
{
    return m_event.create();
}

void ConnectEventQueue::close()
{
    m_event.destroy();
}

bool ConnectEventQueue::isOpen() const
{
    return m_event.exists();
}

bool ConnectEventQueue::push(ConnectEventId id)
{
    {
        CManualLockGuard guard(m_lock);
        if (!m_event.exists()) {
            if (id != ConnectEventDisconnected) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "NULL object. Cannot establish a connection at this time.");
            }
            return false;
        }
        if (id == ConnectEventStop) {
            m_ids.push_front(id);
        } else if (id == ConnectEventAuthCancelled) {
            auto position = m_ids.begin();
            while (position != m_ids.end() && *position == ConnectEventStop) {
                ++position;
            }
            m_ids.insert(position, id);
        } else {
            m_ids.push_back(id);
        }
    }
    m_event.signal();
    return true;
}

ConnectEventQueue::ConnectEventId ConnectEventQueue::pop()
{
    CManualLockGuard guard(m_lock);
    if (m_ids.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_TRACE, "Connect event list is empty.");
        return ConnectEventNone;
    }
    const ConnectEventId id = m_ids.front();
    m_ids.pop_front();
    return id;
}

std::list<ConnectEventQueue::ConnectEventId> ConnectEventQueue::takeAll()
{
    CManualLockGuard guard(m_lock);
    std::list<ConnectEventId> ids;
    ids.swap(m_ids);
    return ids;
}

bool ConnectEventQueue::empty() const
{
    CManualLockGuard guard(m_lock);
    return m_ids.empty();
}

size_t ConnectEventQueue::size() const
{
    CManualLockGuard guard(m_lock);
    return m_ids.size();
}

void ConnectEventQueue::wake()
{
    m_event.signal();
}

long ConnectEventQueue::wait(unsigned int ms)
{
    return m_event.wait(ms);
}

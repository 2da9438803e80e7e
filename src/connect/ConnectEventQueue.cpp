// The connect thread's work queue; see the header for its order and thread rule.
#include "connect/ConnectEventQueue.h"

#include "common/CAppLog.h"

// Pairs a locked list of entries with an event whose existence doubles as the open flag. push
// places an entry according to its id and then signals; the consumer waits on the event and drains
// the list with pop or takeAll, which leave the event alone.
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

bool ConnectEventQueue::push(ConnectEventId id, uint64_t attempt)
{
    {
        CManualLockGuard guard(m_lock);
        if (!m_event.exists()) {
            if (id != ConnectEventDisconnected) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "NULL object. Cannot establish a connection at this time.");
            }
            return false;
        }
        const Entry entry{id, attempt};
        if (id == ConnectEventStop) {
            m_ids.push_front(entry);
        } else if (id == ConnectEventAuthCancelled) {
            // With Stop, Connect queued, a cancellation steps past the Stop and gives Stop,
            // AuthCancelled, Connect; a second one would land ahead of the first.
            auto position = m_ids.begin();
            while (position != m_ids.end() && position->id == ConnectEventStop) {
                ++position;
            }
            m_ids.insert(position, entry);
        } else {
            m_ids.push_back(entry);
        }
    }
    // Signalled once the lock is released, so the woken thread need not block on m_lock at once;
    // the entry is already listed.
    m_event.signal();
    return true;
}

ConnectEventQueue::Entry ConnectEventQueue::pop()
{
    CManualLockGuard guard(m_lock);
    if (m_ids.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_TRACE, "Connect event list is empty.");
        return Entry{ConnectEventNone, 0};
    }
    const Entry entry = m_ids.front();
    m_ids.pop_front();
    return entry;
}

std::list<ConnectEventQueue::Entry> ConnectEventQueue::takeAll()
{
    CManualLockGuard guard(m_lock);
    std::list<Entry> ids;
    // Ids pushed after the swap go to the emptied member, not to the list returned.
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

// Event list of an execution context; see CEventList.h.
#include "common/CEventList.h"

#include "common/CAppLog.h"
#include "common/CCEvent.h"
#include "common/CTimeVal.h"
#include "common/SysUtils.h"

#include <algorithm>
#include <climits>
#include <new>
#include <stdexcept>
#include <poll.h>

CEventList::CEventList() = default;

CEventList::~CEventList()
{
    CManualLockGuard guard(m_lock);
    if (!m_events.empty()) {
        CAPPLOG_DEBUG('E', "Deletion of event list containing '%zu' events", m_events.size());
        for (CCEvent* event : m_events) {
            if (event != nullptr) {
                event->setEventList(nullptr);
            }
        }
    }
    m_events.clear();
    m_typeOneCount = 0;
}

size_t CEventList::GetEventCount() const
{
    CManualLockGuard guard(m_lock);
    return m_events.size();
}

CCEvent* CEventList::GetEventAt(size_t index) const
{
    CManualLockGuard guard(m_lock);
    return index < m_events.size() ? m_events[index] : nullptr;
}

long CEventList::AddEvent(CCEvent* event)
{
    CManualLockGuard guard(m_lock);
    if (m_events.size() >= MAX_EVENTS) {
        return EVENTLIST_ERROR_LIMIT_EXCEEDED;
    }
    if (event == nullptr) {
        return EVENTLIST_ERROR_BAD_PARAMETER;
    }
    long rc = event->setEventList(this);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CCEvent::setEventList", rc);
        return rc;
    }
    try {
        m_events.reserve(m_events.size() + 1);
    } catch (const std::bad_alloc&) {
        event->setEventList(nullptr);
        CAPPLOG_RETURN_CODE('E', "std::vector::reserve", EVENTLIST_ERROR_MEMALLOC_FAILED);
        return EVENTLIST_ERROR_MEMALLOC_FAILED;
    }
    switch (event->GetEventType()) {
    case CCEvent::EVENT_TYPE_LIST:
        // Type-1 events stay in front, in the order they were added; the type-2 event in
        // the way moves to the end.
        if (m_typeOneCount < m_events.size()) {
            CCEvent* moved = m_events[m_typeOneCount];
            m_events[m_typeOneCount] = event;
            m_events.push_back(moved);
        } else {
            m_events.push_back(event);
        }
        ++m_typeOneCount;
        return 0;
    case CCEvent::EVENT_TYPE_LIST_PENDING:
        m_events.push_back(event);
        return 0;
    default:
        event->setEventList(nullptr);
        return EVENT_ERROR_EVENT_TYPE_INVALID_FOR_LISTS;
    }
}

long CEventList::RemoveEvent(CCEvent* event)
{
    if (event == nullptr) {
        return EVENTLIST_ERROR_BAD_PARAMETER;
    }
    CManualLockGuard guard(m_lock);
    auto it = std::find(m_events.begin(), m_events.end(), event);
    if (it == m_events.end()) {
        return EVENTLIST_ERROR_EVENT_NOT_FOUND;
    }
    size_t index = static_cast<size_t>(it - m_events.begin());
    m_events.erase(it);
    event->setEventList(nullptr);
    if (index < m_typeOneCount) {
        --m_typeOneCount;
    }
    return 0;
}

namespace {

// Sleeps for a wait that has no events to wake it; longer than an int takes in steps.
void sleepMilliseconds(unsigned int milliseconds)
{
    while (milliseconds > 0) {
        unsigned int step = std::min(milliseconds, static_cast<unsigned int>(INT_MAX));
        milliseconds_sleep(static_cast<int>(step), 0);
        milliseconds -= step;
    }
}

}  // namespace

void CEventList::ReleaseWaiter()
{
    std::thread::id self = std::this_thread::get_id();
    m_waiter.compare_exchange_strong(self, std::thread::id());
}

void CEventList::takeLocalSignals(std::unordered_set<uint64_t>& due)
{
    if (!m_localSignals.exchange(false)) {
        return;
    }
    CManualLockGuard guard(m_lock);
    for (size_t i = 0; i < m_events.size(); ++i) {
        CCEvent* event = m_events[i];
        if (event == nullptr || !event->TakeLocalSignal()) {
            continue;
        }
        if (i >= m_typeOneCount && !event->IsOperationPending()) {
            event->Signal();  // an idle type-2 event: its signal waits in its pipe
            continue;
        }
        due.insert(event->GetSerial());
    }
}

// Walks the list as it is now, re-reading its length at every step: callbacks may add or
// remove events. Each due event is dispatched at most once.
void CEventList::dispatch(std::unordered_set<uint64_t>& due, const std::unordered_set<uint64_t>& pipeReady,
                          long& rc)
{
    rc = 0;
    m_lock.Lock();
    for (size_t i = 0; i < m_events.size() && !due.empty(); ++i) {
        CCEvent* event = m_events[i];
        if (event == nullptr || due.erase(event->GetSerial()) == 0) {
            continue;
        }
        const bool drain = pipeReady.count(event->GetSerial()) != 0;
        m_lock.Unlock();
        rc = event->processSignaledEvent(true, drain);
        m_lock.Lock();
        if (rc != 0) {
            break;
        }
    }
    m_lock.Unlock();
}

long CEventList::WaitOnEvents(unsigned int milliseconds, bool /*unused*/)
{
    try {
        m_waiter.store(std::this_thread::get_id());
        std::unordered_set<uint64_t> due;
        takeLocalSignals(due);
        std::vector<pollfd> fds;
        std::vector<uint64_t> owners;  // serial of the event behind each entry of fds
        std::vector<bool> pipeEntry;   // whether the entry is the event's pipe
        bool noEvents = false;
        {
            CManualLockGuard guard(m_lock);
            if (m_events.empty()) {
                if (milliseconds == INFINITE_WAIT) {
                    CAPPLOG_DEBUG('E',
                                  "Cannot do an infinite wait with no events on which to wait");
                    return EVENTLIST_ERROR_BAD_PARAMETER;
                }
                noEvents = true;
            }
            fds.reserve(2 * m_events.size());
            owners.reserve(2 * m_events.size());
            pipeEntry.reserve(2 * m_events.size());
            for (size_t i = 0; i < m_events.size(); ++i) {
                const CCEvent* event = m_events[i];
                if (event == nullptr) {
                    return EVENTLIST_ERROR_NULL_POINTER;
                }
                if (i >= m_typeOneCount && !event->IsOperationPending()) {
                    continue;  // an idle type-2 event: its signals wait in its pipe
                }
                if (event->GetReadDescriptor() < 0) {
                    return EVENTLIST_ERROR_BAD_EVENT_PIPE;
                }
                fds.push_back({event->GetReadDescriptor(), POLLIN, 0});
                owners.push_back(event->GetSerial());
                pipeEntry.push_back(true);
                int descriptor = event->GetDescriptor();
                if (descriptor >= 0) {
                    short wanted = 0;
                    switch (event->GetHandleType()) {
                    case CCEvent::EVENT_HANDLE_READ: wanted = POLLIN; break;
                    case CCEvent::EVENT_HANDLE_WRITE: wanted = POLLOUT; break;
                    default: return EVENTLIST_ERROR_BAD_EVENT_HANDLE_TYPE;
                    }
                    fds.push_back({descriptor, wanted, 0});
                    owners.push_back(event->GetSerial());
                    pipeEntry.push_back(false);
                }
            }
        }
        if (noEvents) {
            sleepMilliseconds(milliseconds);
            return 0;
        }

        // With marked events due, the poll only gathers what else is ready.
        CTimeVal timeout = CTimeVal::FromMilliseconds(due.empty() ? milliseconds : 0);
        int ready = kvn_poll(fds.data(), static_cast<nfds_t>(fds.size()), &timeout);
        if (ready < 0) {
            return EVENT_ERROR_WAIT_FAILED;  // kvn_poll has logged it
        }
        if (ready == 0 && due.empty()) {
            return EVENT_ERROR_WAIT_TIMEOUT;
        }
        // Any report (hang-up and errors too) makes the event due: its owner then meets
        // the condition on its next read or write. Only a pipe with a report is drained.
        std::unordered_set<uint64_t> pipeReady;
        for (size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].revents != 0) {
                due.insert(owners[k]);
                if (pipeEntry[k]) {
                    pipeReady.insert(owners[k]);
                }
            }
        }
        long rc = 0;
        dispatch(due, pipeReady, rc);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CCEvent::processSignaledEvent", rc);
            return rc;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        CAPPLOG_RETURN_CODE('E', "std::vector", EVENTLIST_ERROR_MEMALLOC_FAILED);
        return EVENTLIST_ERROR_MEMALLOC_FAILED;
    }
}

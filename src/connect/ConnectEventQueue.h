// The connect thread's work queue: the ids of the work the other threads ask for, in the
// order the connect thread takes them, and the event that wakes it. A stop goes to the
// front; a cancellation goes behind any stop at the front but ahead of the attempt's other
// work; everything else queues at the back. The queue is open while the connect thread
// serves it; ids pushed while it is closed are refused. Each id carries the connect attempt
// it was queued for, so that its handler can tell work of an attempt that has since ended or
// been replaced from work of the current one.
//
// Threads: push, wake and the queries on any thread; open, close, wait and pop on the
// connect thread. One lock guards the ids; the event has its own (ConnectWaitEvent).
#pragma once

#include "common/CManualLock.h"
#include "connect/ConnectWaitEvent.h"

#include <cstddef>
#include <cstdint>
#include <list>

// The ids, as a base so that the manager and its callers name them ConnectMgr::ConnectEvent....
struct ConnectEventIds
{
    enum ConnectEventId : uint32_t {
        ConnectEventConnect = 0,
        ConnectEventUserResponse = 1,
        ConnectEventDisconnected = 2,
        ConnectEventStop = 3,
        ConnectEventCachedIpcMessage = 4,
        ConnectEventAuthCancelled = 6,
        ConnectEventNextIkev2BackupHost = 7,
        ConnectEventTunnelGroupChanged = 9,
        ConnectEventResendAuthPoll = 11,
        ConnectEventNone = 12,  // never queued: what pop answers when the queue is empty
    };
};

class ConnectEventQueue : public ConnectEventIds
{
public:
    // An id and the attempt it was queued for.
    struct Entry
    {
        ConnectEventId id;
        uint64_t attempt;
    };

    ConnectEventQueue();
    ConnectEventQueue(const ConnectEventQueue&) = delete;
    ConnectEventQueue& operator=(const ConnectEventQueue&) = delete;

    long open();
    void close();
    bool isOpen() const;

    // Queues an id for an attempt and wakes the connect thread; false when the queue is closed.
    bool push(ConnectEventId id, uint64_t attempt);
    // The next entry; its id is ConnectEventNone when there is none.
    Entry pop();
    // Every queued entry, in order, leaving the queue empty.
    std::list<Entry> takeAll();
    bool empty() const;
    size_t size() const;
    // Wakes the connect thread without work (it then looks at what was posted to it).
    void wake();
    long wait(unsigned int ms);

private:
    mutable CManualLock m_lock;
    std::list<Entry> m_ids;  // m_lock
    ConnectWaitEvent m_event;
};

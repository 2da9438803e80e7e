// Event list of one execution context: the events its worker thread waits on together
// in one poll(2). Events of type "list" are always waited on; events of type "pending"
// (idle sockets of transports) only while an operation is pending on them. When a listed
// event fires, its callback runs on the waiting thread.
//
// m_lock (recursive, a leaf apart from the log) guards membership, so events can join or
// leave from another thread while the worker waits; it is not held during the poll nor
// around callbacks, which may add and remove events. The list does not own its events;
// they are destroyed on the worker thread, or before it waits or after it stopped.
//
// An event set by the worker thread itself (CCEvent::SetEvent) is marked in memory rather
// than through its pipe; the next wait takes the marks, polls without waiting for whatever
// else is ready, and dispatches both. An event whose pipe the wait found empty (due through
// its mark or its socket) is dispatched without a read of its pipe. A thread that waited on the list and hands it to
// another calls ReleaseWaiter first, so that no signal is marked for a wait that will not
// come.
#pragma once

#include "common/CManualLock.h"
#include "common/StatusCodes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <unordered_set>
#include <vector>

class CCEvent;

VPN_GENERIC_STATUS_CODES(EVENTLIST, 0x8C);
constexpr long EVENTLIST_ERROR_LIMIT_EXCEEDED = VPN_STATUS(0x8C, 10);
constexpr long EVENTLIST_ERROR_EVENT_NOT_FOUND = VPN_STATUS(0x8C, 11);
constexpr long EVENTLIST_ERROR_BAD_EVENT_PIPE = VPN_STATUS(0x8C, 12);
constexpr long EVENTLIST_ERROR_BAD_EVENT_HANDLE_TYPE = VPN_STATUS(0x8C, 13);

class CEventList
{
public:
    static constexpr size_t MAX_EVENTS = 1024;
    static constexpr unsigned int INFINITE_WAIT = 0xFFFFFFFFU;

    CEventList();
    ~CEventList();

    CEventList(const CEventList&) = delete;
    CEventList& operator=(const CEventList&) = delete;

    long AddEvent(CCEvent* event);
    long RemoveEvent(CCEvent* event);
    // One wait of up to ms and the dispatch of every event that fired; 0,
    // EVENT_ERROR_WAIT_TIMEOUT, or a failure.
    long WaitOnEvents(unsigned int milliseconds, bool unused);

    size_t GetEventCount() const;
    // The event at index, or null past the end (order: type-1 events, then type-2).
    CCEvent* GetEventAt(size_t index) const;
    // Whether the calling thread is the one that waits on the list (the last to call
    // WaitOnEvents).
    bool IsWaitingThread() const { return m_waiter.load() == std::this_thread::get_id(); }
    // The calling thread hands the list over to another thread that waits on it next: until
    // that thread's first wait no thread counts as the waiting one, so every signal goes
    // through its pipe. Marks the caller left are taken by the next wait.
    void ReleaseWaiter();
    // An event of the list was marked by the waiting thread.
    void NoteLocalSignal() { m_localSignals.store(true); }

private:
    // The events the waiting thread marked, by serial; an idle type-2 event's mark becomes a
    // pipe signal, which waits for the event to be included, as any other signal does.
    void takeLocalSignals(std::unordered_set<uint64_t>& due);
    // Dispatches the due events; the pipes of those in pipeReady are drained first.
    void dispatch(std::unordered_set<uint64_t>& due, const std::unordered_set<uint64_t>& pipeReady, long& rc);

    mutable CManualLock m_lock;
    uint32_t m_typeOneCount = 0;
    std::vector<CCEvent*> m_events;
    std::atomic<std::thread::id> m_waiter{};
    std::atomic<bool> m_localSignals{false};
};

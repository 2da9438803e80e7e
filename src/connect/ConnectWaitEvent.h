// One standalone event of the connection manager that exists only while it is useful: made
// by the thread that will wait on it, signalled by any thread, deleted again by the waiting
// thread. A signal while no event exists is dropped, so whoever waits makes the event
// first and then checks the condition it waits for (nothing is lost in between).
//
// Threads: create, wait and destroy on the one waiting thread; signal on any. The lock
// guards the pointer only; the wait holds no lock (only the waiting thread replaces or
// deletes the event).
#pragma once

#include "common/CManualLock.h"

#include <memory>

class CCEvent;

class ConnectWaitEvent
{
public:
    explicit ConnectWaitEvent(const char* name);
    ~ConnectWaitEvent();
    ConnectWaitEvent(const ConnectWaitEvent&) = delete;
    ConnectWaitEvent& operator=(const ConnectWaitEvent&) = delete;

    // Replaces any previous event with a fresh, unsignalled one.
    long create();
    void destroy();
    bool exists() const;
    // Signals the event; 0 when there is none. With logFailure a failed signal is logged.
    long signal(bool logFailure = false);
    // Waits up to ms on the current event; EVENT_ERROR_WAIT_FAILED when there is none.
    long wait(unsigned int ms);

private:
    const char* const m_name;
    mutable CManualLock m_lock;
    std::unique_ptr<CCEvent> m_event;  // m_lock
};

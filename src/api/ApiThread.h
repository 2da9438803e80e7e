// A thread of the API library running one ApiRunnable, and the process-wide registry of the
// threads that ApiThread started, so that any code can ask whether it runs on one of the
// library's own threads (IsApiThread).
//
// An ApiThread is created, started once and joined by its owner thread, which then deletes
// it. Threads stop cooperatively: the owner makes run() return (an event, a flag) and joins;
// nothing cancels a thread. Deleting a started thread that was not joined joins it first, so
// the thread never outlives what it uses; only a thread deleting its own ApiThread detaches.
// A thread's id is in the registry from just before run() starts until run() has returned or
// its ApiThread is destroyed, whichever comes first; an id of an ended thread (which the
// system may hand to a new thread) is therefore never taken for an API thread.
#pragma once

#include "api/ApiRunnable.h"

#include <atomic>
#include <memory>
#include <pthread.h>
#include <set>

class CManualLock;

class ApiThread
{
public:
    explicit ApiThread(ApiRunnable* runnable);
    virtual ~ApiThread();

    ApiThread(const ApiThread&) = delete;
    ApiThread& operator=(const ApiThread&) = delete;

    // Starts the thread; false when it could not be created or was started before.
    bool StartThread();
    // Waits for the thread's end. From the thread itself, for an unstarted object or a
    // second time it logs a warning and returns at once.
    void JoinThread();

    // Whether the caller runs on a thread that an ApiThread started and that still exists.
    static bool IsApiThread();

    // True while run() executes on the thread; a hint for other threads.
    bool isRunning() const;

    // Shared between the object and its thread, so that a thread whose ApiThread has been
    // deleted (only possible from the thread itself) touches nothing freed.
    struct Control
    {
        ApiRunnable* runnable = nullptr;
        std::atomic<bool> running{false};
        pthread_t handle{};
        bool registered = false;  // under sm_ThreadIdSetLock
    };

private:
    static void* threadProcedure(void* arg);
    // Removes the control's thread from the registry when it is still there; takes the lock.
    static void unregister(Control& control);

    ApiRunnable* m_pRunnable;
    pthread_t m_thread{};
    bool m_started = false;
    bool m_joined = false;
    std::shared_ptr<Control> m_control;

    // Never destroyed: a thread that deleted its own ApiThread may still be finishing while
    // the process runs its exit handlers.
    static std::set<pthread_t>& sm_ThreadIdSet;
    static CManualLock& sm_ThreadIdSetLock;
};

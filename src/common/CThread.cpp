// POSIX thread wrapper; see CThread.h.
#include "common/CThread.h"

#include "common/CAppLog.h"

#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

// Shared by the owner and the thread it created. The gate is held by the creator until
// the handle is stored, so the new thread never runs before its handle is known and a
// fire-and-forget clone is not touched by its creator once it runs.
struct CThread::Control
{
    std::mutex gate;
    std::atomic<bool> finished{false};
};

namespace {

struct EntryArgs
{
    std::shared_ptr<CThread::Control> control;
    IRunnable* runnable;  // what runs: the stored runnable, or the clone itself
    CThread* clone;       // set for fire-and-forget
};

// Marks the thread finished however it ends (return or TerminateSelf's unwinding).
struct FinishedMark
{
    std::shared_ptr<CThread::Control> control;
    ~FinishedMark() { control->finished.store(true, std::memory_order_release); }
};

void* toExitValue(long rc)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<unsigned long>(rc)));
}

}  // namespace

CThread::CThread(unsigned int stackSize) : m_runnable(this), m_stackSize(stackSize) {}

CThread::CThread(IRunnable& runnable, unsigned int stackSize)
    : m_runnable(&runnable), m_stackSize(stackSize)
{
}

CThread::CThread(long& rc, IRunnable* runnable, unsigned int stackSize)
    : m_runnable(runnable), m_stackSize(stackSize)
{
    rc = 0;
    if (runnable == nullptr) {
        rc = THREAD_ERROR_BAD_PARAMETER;
        CAPPLOG_RETURN_CODE_F('E', "CThread::CThread", rc, "IRunnable is NULL");
    }
}

CThread::CThread(CThread& other)
    : IRunnable(other),
      m_runnable(other.m_runnable == &other ? this : other.m_runnable),
      m_stackSize(other.m_stackSize)
{
}

CThread::~CThread()
{
    StaticKill();
}

void CThread::Destroy()
{
    CAPPLOG_DEBUG('E', "IRunnable::Destroy not Implemented");
}

long CThread::createThread(bool fireAndForget)
{
    if (m_started) {
        return THREAD_ERROR_INVALID_STATE;
    }
    auto control = std::shared_ptr<Control>(new (std::nothrow) Control);
    std::unique_ptr<EntryArgs> args(
        new (std::nothrow) EntryArgs{control, m_runnable, fireAndForget ? this : nullptr});
    if (!control || args == nullptr) {
        CAPPLOG_RETURN_CODE('E', "new", THREAD_ERROR_CREATE_FAILED);
        return THREAD_ERROR_CREATE_FAILED;
    }
    m_started = true;
    m_fireAndForget = fireAndForget;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (m_stackSize != 0 && pthread_attr_setstacksize(&attr, m_stackSize) != 0) {
        pthread_attr_destroy(&attr);
        m_started = false;
        m_fireAndForget = false;
        CAPPLOG_DEBUG('E', "Invalid stack size");
        return THREAD_ERROR_INVALID_STACK_SIZE;
    }
    // A fire-and-forget clone deletes itself when done: nobody joins it.
    if (fireAndForget) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    }

    std::unique_lock<std::mutex> gate(control->gate);
    pthread_t handle{};
    int err = pthread_create(&handle, &attr, fireAndForget ? fireAndForgetEntry : startEntry,
                             args.get());
    pthread_attr_destroy(&attr);
    if (err != 0) {
        gate.unlock();
        m_started = false;
        m_fireAndForget = false;
        CAPPLOG_RETURN_CODE('E', "pthread_create", err);
        return THREAD_ERROR_CREATE_FAILED;
    }
    (void)args.release();  // the new thread's entry owns them now
    m_handle.store(handle);
    m_control = control;
    gate.unlock();
    // From here on a fire-and-forget clone may already be gone: only its address is used.
    CAPPLOG_DEBUG('I',
                  "A thread has been successfully created, Reference: '%p', System ID: '%d', "
                  "Fire and Forget: '%s'",
                  static_cast<void*>(this), 0, fireAndForget ? "YES" : "NO");
    return 0;
}

void* CThread::startEntry(void* arg)
{
    std::unique_ptr<EntryArgs> args(static_cast<EntryArgs*>(arg));
    { std::lock_guard<std::mutex> wait(args->control->gate); }
    FinishedMark mark{args->control};
    IRunnable* runnable = args->runnable;
    args.reset();
    return toExitValue(invokeRun(runnable));
}

void* CThread::fireAndForgetEntry(void* arg)
{
    std::unique_ptr<EntryArgs> args(static_cast<EntryArgs*>(arg));
    { std::lock_guard<std::mutex> wait(args->control->gate); }
    FinishedMark mark{args->control};
    CThread* clone = args->clone;
    args.reset();
    long rc = invokeRun(clone);  // the clone's own Run(), not its stored runnable
    clone->Destroy();
    return toExitValue(rc);
}

long CThread::invokeRun(IRunnable* runnable)
{
    if (runnable == nullptr) {
        return THREAD_ERROR_BAD_PARAMETER;
    }
    long rc = 0;
    // Only standard exceptions are caught: TerminateSelf's unwinding must pass through.
    try {
        rc = runnable->Run();
    } catch (const std::exception& e) {
        rc = GLOBAL_ERROR_UNEXPECTED;
        CAPPLOG_DEBUG('E', "Exception escaped from a thread's Run(): %s", e.what());
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "IRunnable::Run", rc);
    }
    return rc;
}

long CThread::Start()
{
    return createThread(false);
}

long CThread::FireAndForget()
{
    if (m_started) {
        return THREAD_ERROR_INVALID_STATE;
    }
    CThread* clone = Clone();
    if (clone == nullptr) {
        return THREAD_ERROR_NOT_IMPLEMENTED;
    }
    const long rc = clone->createThread(true);
    if (rc != 0) {
        // No thread will run the clone and dispose of it: do so here.
        clone->Destroy();
    }
    return rc;
}

long CThread::WaitForCompletion(unsigned int& exitCode, unsigned int timeoutMs)
{
    if (!m_started) {
        return THREAD_ERROR_INVALID_STATE;
    }
    if (IsCurrentThread()) {
        CAPPLOG_DEBUG('E',
                      "Thread attempting to wait for completion of itself, Reference: '%p', "
                      "System ID: '%d'",
                      static_cast<void*>(this), 0);
        return THREAD_ERROR_INVALID_CALLER;
    }
    if (timeoutMs != INFINITE_WAIT) {
        return THREAD_ERROR_BAD_PARAMETER;  // bounded waits are not offered
    }
    void* exitValue = nullptr;
    int err = pthread_join(m_handle.load(), &exitValue);
    if (err != 0) {
        CAPPLOG_RETURN_CODE('E', "pthread_join", err);
        return THREAD_ERROR_POSIX_JOIN_FAILED;
    }
    exitCode = static_cast<unsigned int>(reinterpret_cast<uintptr_t>(exitValue));
    m_started = false;
    CAPPLOG_DEBUG('I',
                  "Thread has successfully completed execution, Reference: '%p', System ID: '%d'",
                  static_cast<void*>(this), 0);
    return 0;
}

bool CThread::IsCurrentThread() const
{
    pthread_t handle = m_handle.load();
    return handle != pthread_t{} && pthread_equal(handle, pthread_self()) != 0;
}

long CThread::TerminateSelf(unsigned int exitCode)
{
    if (!IsCurrentThread()) {
        return THREAD_ERROR_INVALID_CALLER;
    }
    pthread_exit(reinterpret_cast<void*>(static_cast<uintptr_t>(exitCode)));
}

void CThread::CacheCurrentThreadID()
{
    m_handle.store(pthread_self());
}

pthread_t CThread::GetCurrentThreadID()
{
    return pthread_self();
}

void CThread::StaticKill()
{
    if (!m_started) {
        return;
    }
    // Never cancelled: cancellation would skip the thread's clean-up and could leave
    // locks held. A fire-and-forget clone's thread was created detached.
    if (!m_fireAndForget && m_control) {
        pthread_t handle = m_handle.load();
        if (m_control->finished.load(std::memory_order_acquire)) {
            CAPPLOG_DEBUG('W', "Joining a finished thread that was never waited for, Reference: '%p'",
                          static_cast<void*>(this));
            int err = pthread_join(handle, nullptr);
            if (err != 0) {
                CAPPLOG_RETURN_CODE('W', "pthread_join", err);
            }
        } else {
            CAPPLOG_DEBUG('W', "Detaching a running thread that was never waited for, Reference: '%p'",
                          static_cast<void*>(this));
            int err = pthread_detach(handle);
            if (err != 0) {
                CAPPLOG_RETURN_CODE('W', "pthread_detach", err);
            }
        }
    }
    m_started = false;
    m_handle.store(pthread_t{});
}

// Thread wrapper over POSIX threads: runs an IRunnable (itself by default) on a new thread.
// A CThread is controlled from one owner thread (Start, WaitForCompletion, destruction);
// IsCurrentThread and TerminateSelf are meant for the thread itself.
//
// Threads stop cooperatively: the owner tells its Run() to return (an event, a flag) and
// joins with WaitForCompletion(code, INFINITE_WAIT). Nothing here cancels a thread.
// Destroying a started thread that was never joined is a misuse: it is logged, and the
// thread is joined when it has already finished, otherwise detached.
#pragma once

#include "common/IRunnable.h"
#include "common/StatusCodes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <pthread.h>

class CThread : public IRunnable
{
public:
    static constexpr unsigned int INFINITE_WAIT = 0xFFFFFFFF;

    explicit CThread(unsigned int stackSize = 0);
    CThread(IRunnable& runnable, unsigned int stackSize);
    CThread(long& rc, IRunnable* runnable, unsigned int stackSize);
    // Copies the runnable and the stack size only. A copy of a thread that runs itself
    // runs itself too (not the original object).
    CThread(CThread& other);
    CThread& operator=(const CThread&) = delete;
    ~CThread() override;

    long Run() override { return 0; }
    CThread* Clone() override { return nullptr; }
    void Destroy() override;

    long Start();
    long WaitForCompletion(unsigned int& exitCode, unsigned int timeoutMs);
    long FireAndForget();
    bool IsCurrentThread() const;
    long TerminateSelf(unsigned int exitCode);
    void CacheCurrentThreadID();
    static pthread_t GetCurrentThreadID();
    void StaticKill();
    static long invokeRun(IRunnable* runnable);

    bool IsStarted() const { return m_started; }

    // State the thread shares with its owner; it outlives the object when a running
    // thread had to be detached.
    struct Control;

private:
    long createThread(bool fireAndForget);
    static void* startEntry(void* arg);
    static void* fireAndForgetEntry(void* arg);

    bool m_started = false;
    IRunnable* m_runnable;
    unsigned int m_stackSize;
    bool m_fireAndForget = false;
    std::atomic<pthread_t> m_handle{0};  // 0 when none
    std::shared_ptr<Control> m_control;  // of the last thread created
};

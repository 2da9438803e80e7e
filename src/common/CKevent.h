// File watch behind a CCEvent of handle type "file": a thread that signals the owning
// event (by writing to its pipe) whenever the watched file is written or deleted.
// Linux has no kqueue, so the thread watches the open file through inotify (the inode
// of the descriptor, via /proc/self/fd) and waits with poll on inotify and a wake pipe.
//
// The thread touches only its own descriptors and the event's write end. The owning event
// creates, starts and destroys the watcher; destruction stops the thread cooperatively
// (terminate flag, then a byte on the wake pipe) and joins it.
#pragma once

#include "common/CThread.h"
#include "platform/CScopedFd.h"

#include <atomic>

class CKevent : private CThread
{
public:
    // handleType must be the event's "file" type (2); signalDescriptor is the write end of
    // the owning event's pipe.
    CKevent(long& rc, int watchedDescriptor, int handleType, int signalDescriptor);
    ~CKevent() override;

    CKevent(const CKevent&) = delete;
    CKevent& operator=(const CKevent&) = delete;

    using CThread::IsStarted;
    using CThread::Start;

private:
    long Run() override;
    void signalOwner();
    // Reads the pending inotify records; true when one of them means written or deleted.
    bool fileChanged();

    std::atomic<bool> m_bTerminate{false};
    int m_watchedDescriptor;
    int m_signalDescriptor;
    CScopedFd m_inotifyDescriptor;
    CScopedFd m_wakePipe[2];
    long long m_interruptCount = 0;  // the thread's own
};

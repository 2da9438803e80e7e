// An exclusive lock that processes rewriting the same file take around their read and
// write, so that one process's write never lands between another's read and write. It is
// an advisory flock(2) on a lock file beside that file: created 0600 when missing (by root
// in a folder of another user's, given to that user, so that user can lock it too), never
// reached through a symbolic link, and left in place afterwards (removing it would let two
// processes lock two different files). The lock is the open file's, so two objects in one
// process exclude each other as two processes do; it ends with the object or Unlock, and
// the kernel ends it when the process dies.
//
// One object is used on one thread at a time. Lock waits a bounded time for the lock:
// healthy holders keep it only while they read and rewrite a small file, but a holder that
// was stopped (or hangs) keeps it for good, and a caller must not wait for it without end.
// The caller's abort check (a cancellation, a stop) ends the wait at once.
#pragma once

#include "platform/CScopedFd.h"

#include <chrono>
#include <functional>
#include <string>

class CFileLock
{
public:
    CFileLock() = default;
    ~CFileLock() = default;  // closing the lock file ends the lock
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    // Between two tries of a lock another holds: the first pause, doubled up to the last.
    static constexpr std::chrono::milliseconds FIRST_RETRY_PAUSE{1};
    static constexpr std::chrono::milliseconds LAST_RETRY_PAUSE{20};

    // Takes the lock of the file fileName in folder: the lock file fileName + ".lock" in
    // the same folder, created when missing. While another holds it, tries again until wait
    // has passed (a zero wait tries once) or abortCheck, asked between tries, answers true.
    // Status 0; 0xFE000002 for an empty folder or a name that is not a plain file name;
    // 0xFE000003 when the lock file is a symbolic link or not a regular file; 0xFE000009
    // when it cannot be opened or locked; EVENT_ERROR_WAIT_TIMEOUT when another held it
    // for the whole wait or until the abort. Failures are logged.
    long Lock(const std::string& folder, const std::string& fileName, std::chrono::milliseconds wait,
              const std::function<bool()>& abortCheck = {});
    void Unlock() { m_fd.reset(); }
    bool IsLocked() const { return m_fd.valid(); }

private:
    CScopedFd m_fd;
};

// An exclusive lock that processes rewriting the same file take around their read and
// write, so that one process's write never lands between another's read and write. It is
// an advisory flock(2) on a lock file beside that file: created 0600 when missing (by root
// in a folder of another user's, given to that user, so that user can lock it too), never
// reached through a symbolic link, and left in place afterwards (removing it would let two
// processes lock two different files). The lock is the open file's, so two objects in one
// process exclude each other as two processes do; it ends with the object or Unlock, and
// the kernel ends it when the process dies.
//
// One object is used on one thread at a time. Lock blocks until the lock is free: holders
// keep it only while they read and rewrite a small file.
#pragma once

#include "platform/CScopedFd.h"

#include <string>

class CFileLock
{
public:
    CFileLock() = default;
    ~CFileLock() = default;  // closing the lock file ends the lock
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    // Takes the lock of the file fileName in folder: the lock file fileName + ".lock" in
    // the same folder, created when missing. Status 0; 0xFE000002 for an empty folder or a
    // name that is not a plain file name; 0xFE000003 when the lock file is a symbolic link
    // or not a regular file; 0xFE000009 when it cannot be opened or locked. Failures are
    // logged.
    long Lock(const std::string& folder, const std::string& fileName);
    void Unlock() { m_fd.reset(); }
    bool IsLocked() const { return m_fd.valid(); }

private:
    CScopedFd m_fd;
};

// Atomic replacement of a file: the new contents go to a temporary file in the same
// folder, which is synced, given its final mode (and owner, where the process may change
// it) and then renamed over the target. A reader therefore sees either the old file or
// the complete new one, and a failure at any step leaves the old file as it was.
// The target is never reached through a symbolic link: a symlinked target is refused and
// the temporary file is created exclusively, so no link can be followed.
//
// Every file the library writes goes through here (whole-file writers, copies, the text
// file rewrites of the system utilities). One object writes one file on one thread;
// the static WriteFile is safe on any thread. Failures are logged once, here.
#pragma once

#include "platform/CScopedFd.h"

#include <cstddef>
#include <string>
#include <sys/types.h>

class CAtomicFile
{
public:
    // Open flags.
    enum : unsigned int {
        // An existing target keeps its permission bits; newFileMode applies to new files.
        KEEP_EXISTING_MODE = 0x1,
        // Open and commit fail with 0xFE000003 and TargetExisted() when the target exists
        // (checked again at the rename, so a file created meanwhile is not replaced either).
        FAIL_IF_EXISTS = 0x2,
    };

    // Modes of the files the library creates.
    static constexpr mode_t MODE_MACHINE_WIDE = 0644;
    static constexpr mode_t MODE_PER_USER = 0600;

    CAtomicFile() = default;
    ~CAtomicFile();  // an uncommitted file is abandoned: the target stays as it was
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    // Starts the replacement of path. Status: 0; 0xFE000002 for an empty path or one that
    // names a folder; 0xFE000003 when the target is a symbolic link or not a regular file,
    // or the temporary file cannot be created, or it exists and FAIL_IF_EXISTS is given
    // (then TargetExisted() is true); 0xFE000009 when the target cannot be examined.
    long Open(const std::string& path, mode_t newFileMode, unsigned int flags = 0);

    // Appends to the new contents; every byte is written or the status is 0xFE000009 and
    // the replacement is abandoned.
    long Write(const void* data, size_t size);

    // Permission bits and owner the new file gets at the commit, replacing what Open
    // chose. An owner change is made only when the process may make it (it runs as root,
    // or the owner is already the one asked for); otherwise the commit fails.
    void SetMode(mode_t mode) { m_finalMode = mode & 07777; }
    void SetOwner(uid_t uid, gid_t gid);

    // Syncs, applies owner and mode, and renames the new file into place. Status 0, or
    // 0xFE000009 / 0xFE000003 (with TargetExisted() when FAIL_IF_EXISTS met a file created
    // meanwhile); on failure the target is unchanged.
    long Commit();

    // Abandons the replacement and removes the temporary file.
    void Abort();

    bool IsOpen() const { return m_fd.valid(); }
    // Whether the target existed at Open, or at the commit's exclusive rename.
    bool TargetExisted() const { return m_targetExisted; }

    // Replaces path with size bytes of data in one call (flags as for Open).
    static long WriteFile(const std::string& path, const void* data, size_t size,
                          mode_t newFileMode, unsigned int flags = KEEP_EXISTING_MODE);

private:
    long fail(const char* invoked, int error, long status);

    std::string m_path;
    std::string m_tempPath;
    CScopedFd m_fd;
    unsigned int m_flags = 0;
    mode_t m_finalMode = 0600;
    bool m_targetExisted = false;
    bool m_changeOwner = false;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

// Temporary file, fsync, rename; see AtomicFile.h.
#include "common/AtomicFile.h"

#include "common/CAppLog.h"
#include "common/StatusCodes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The caller passes errno as an argument, so it is read before logging can change it. The number
// goes to the log alone; the result is the same code whichever step failed.
long failWithErrno(const char* callee, int err, const char* path)
{
    CAPPLOG_RETURN_CODE_F('E', callee, err, "File: %s", path);
    return GLOBAL_ERROR_UNEXPECTED;
}

bool writeAll(int fd, const char* data, size_t size)
{
    // write may take fewer bytes than asked: if 4096 of 10000 are taken, the next call starts at
    // offset 4096 with 5904 left. A size of 0 succeeds without a write.
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

long WriteFileAtomically(const char* path, const void* data, size_t size, mode_t newFileMode)
{
    if (path == nullptr || path[0] == '\0' || (data == nullptr && size != 0)) {
        CAPPLOG_RETURN_CODE('E', "WriteFileAtomically", GLOBAL_ERROR_BAD_PARAMETER);
        return GLOBAL_ERROR_BAD_PARAMETER;
    }

    struct stat existing{};
    bool exists = false;
    // lstat describes a link itself where stat would describe its target, so the regular-file test
    // below also catches links.
    if (lstat(path, &existing) == 0) {
        if (!S_ISREG(existing.st_mode)) {
            CAPPLOG_DEBUG('E', "Refusing to replace %s: not a regular file (or a symbolic link)", path);
            return GLOBAL_ERROR_BAD_HANDLE;
        }
        exists = true;
    } else if (errno != ENOENT) {
        CAPPLOG_RETURN_CODE_F('E', "lstat", errno, "File: %s", path);
        return GLOBAL_ERROR_BAD_HANDLE;
    }

    // rename cannot cross file systems, hence a temporary name beside the target. mkostemp
    // replaces the six X characters in place, so temp then holds the real name.
    std::string temp = std::string(path) + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);  // O_EXCL: never follows a planted link
    if (fd < 0) {
        CAPPLOG_RETURN_CODE_F('E', "mkostemp", errno, "File: %s", path);
        return GLOBAL_ERROR_BAD_HANDLE;
    }

    long rc = 0;
    mode_t mode = exists ? (existing.st_mode & 07777) : newFileMode;
    // The umask does not filter fchmod, so the file gets exactly this mode.
    if (fchmod(fd, mode) != 0) {
        rc = failWithErrno("fchmod", errno, path);
    }
    if (rc == 0 && exists) {
        // Keep the owner and group where we may: root may set any, others only a group
        // they belong to. A refusal is not an error; the file then belongs to us.
        uid_t uid = geteuid() == 0 ? existing.st_uid : static_cast<uid_t>(-1);
        if (fchown(fd, uid, existing.st_gid) != 0 && errno != EPERM) {
            rc = failWithErrno("fchown", errno, path);
        }
    }
    if (rc == 0 && !writeAll(fd, static_cast<const char*>(data), size)) {
        rc = failWithErrno("write", errno, path);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete contents.
    if (rc == 0 && fsync(fd) != 0) {
        rc = failWithErrno("fsync", errno, path);
    }
    // Runs after an earlier failure too, so the descriptor is not leaked; rc keeps the first
    // error.
    if (close(fd) != 0 && rc == 0) {
        rc = failWithErrno("close", errno, path);
    }
    if (rc == 0 && rename(temp.c_str(), path) != 0) {
        rc = failWithErrno("rename", errno, path);
    }
    if (rc != 0) {
        unlink(temp.c_str());
        return rc;
    }

    // Make the rename itself durable; a failure here leaves a complete file either way.
    std::string folder(path);
    size_t slash = folder.rfind('/');
    // "a.txt" gives ".", "/a.txt" gives "/" and "/etc/a.txt" gives "/etc".
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
    int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return 0;
}

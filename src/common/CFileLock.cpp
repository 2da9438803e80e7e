// Exclusive lock beside a shared file; see CFileLock.h.
#include "common/CFileLock.h"

#include "common/CAppLog.h"
#include "common/FileUtils.h"
#include "common/StatusCodes.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr mode_t kLockFileMode = 0600;

}  // namespace

long CFileLock::Lock(const std::string& folder, const std::string& fileName, std::chrono::milliseconds wait,
                     const std::function<bool()>& abortCheck)
{
    m_fd.reset();
    std::string lockPath;
    if (!BuildPathInFolder(folder, fileName + ".lock", lockPath)) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CFileLock::Lock", GLOBAL_ERROR_BAD_PARAMETER,
                              "invalid lock file \"%s\" in \"%s\"", fileName.c_str(), folder.c_str());
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // O_NONBLOCK: a FIFO planted at the path must not hold the open; it is refused below.
    // Made here (O_EXCL) or opened as it is: only a lock file this call made is given away.
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    bool created = false;
    CScopedFd fd;
    for (int attempt = 0; attempt < 2 && !fd.valid(); ++attempt) {
        fd.reset(::open(lockPath.c_str(), kFlags | O_CREAT | O_EXCL, kLockFileMode));
        created = fd.valid();
        if (!created && errno == EEXIST) {
            fd.reset(::open(lockPath.c_str(), kFlags));  // ENOENT: removed meanwhile, made again
        }
    }
    if (!fd.valid()) {
        const int error = errno;
        const long status = error == ELOOP ? GLOBAL_ERROR_BAD_HANDLE : GLOBAL_ERROR_UNEXPECTED;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "open", status, "lock file %s: errno %d", lockPath.c_str(),
                              error);
        return status;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CFileLock::Lock", GLOBAL_ERROR_BAD_HANDLE,
                              "%s is not a regular file", lockPath.c_str());
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    // Root creating the lock file in a user's folder gives it to that user, who must be able
    // to open it later. One that was there keeps its owner.
    struct stat owner {};
    if (created && ::geteuid() == 0 && st.st_uid == 0 && ::stat(folder.c_str(), &owner) == 0 && owner.st_uid != 0 &&
        ::fchown(fd.get(), owner.st_uid, owner.st_gid) != 0) {
        const int error = errno;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "fchown", GLOBAL_ERROR_UNEXPECTED,
                              "lock file %s: errno %d", lockPath.c_str(), error);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::max(wait, std::chrono::milliseconds(0));
    std::chrono::milliseconds pause = FIRST_RETRY_PAUSE;
    bool waitLogged = false;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error != EWOULDBLOCK) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "flock", GLOBAL_ERROR_UNEXPECTED,
                                  "lock file %s: errno %d", lockPath.c_str(), error);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || (abortCheck && abortCheck())) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s is still held by another process: not waiting longer.",
                          lockPath.c_str());
            return EVENT_ERROR_WAIT_TIMEOUT;
        }
        if (!waitLogged) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "%s is held by another process: waiting up to %lld ms.",
                          lockPath.c_str(), static_cast<long long>(wait.count()));
            waitLogged = true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                          std::chrono::milliseconds(1);
        ::poll(nullptr, 0, static_cast<int>(std::min(pause, left).count()));
        pause = std::min(pause * 2, LAST_RETRY_PAUSE);
    }
    m_fd = std::move(fd);
    return 0;
}

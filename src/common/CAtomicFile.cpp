// Atomic file replacement (see CAtomicFile.h).
#include "common/CAtomicFile.h"

#include "common/CAppLog.h"
#include "common/StatusCodes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

// Makes the rename durable; a folder that cannot be synced is not an error of the write.
void syncFolder(const std::string& folder)
{
    const CScopedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        return;
    }
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "fsync of folder %s failed: %s",
                      folder.c_str(), strerror(errno));
    }
}

// Renames without replacing: renameat2 where the file system has it, else a hard link
// (which also fails on an existing name) followed by removing the temporary name.
int renameNoReplace(const char* from, const char* to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
#endif
    if (::link(from, to) != 0) {
        return -1;
    }
    ::unlink(from);
    return 0;
}

}  // namespace

CAtomicFile::~CAtomicFile()
{
    Abort();
}

long CAtomicFile::fail(const char* invoked, int error, long status)
{
    CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, invoked, status, "%s: %s", m_path.c_str(),
                          strerror(error));
    Abort();
    return status;
}

long CAtomicFile::Open(const std::string& path, mode_t newFileMode, unsigned int flags)
{
    Abort();
    m_path = path;
    m_flags = flags;
    m_targetExisted = false;
    m_changeOwner = false;
    m_finalMode = newFileMode & 07777;

    if (path.empty() || path.back() == '/' || path.find('\0') != std::string::npos) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CAtomicFile::Open",
                              GLOBAL_ERROR_BAD_PARAMETER, "invalid path \"%s\"", path.c_str());
        return GLOBAL_ERROR_BAD_PARAMETER;
    }

    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (S_ISLNK(existing.st_mode)) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CAtomicFile::Open",
                                  GLOBAL_ERROR_BAD_HANDLE,
                                  "refusing to write through the symbolic link %s", path.c_str());
            return GLOBAL_ERROR_BAD_HANDLE;
        }
        if (!S_ISREG(existing.st_mode)) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CAtomicFile::Open",
                                  GLOBAL_ERROR_BAD_HANDLE, "%s is not a regular file",
                                  path.c_str());
            return GLOBAL_ERROR_BAD_HANDLE;
        }
        m_targetExisted = true;
        if ((flags & FAIL_IF_EXISTS) != 0) {
            return GLOBAL_ERROR_BAD_HANDLE;
        }
        if ((flags & KEEP_EXISTING_MODE) != 0) {
            m_finalMode = existing.st_mode & 07777;
        }
        // Root rewriting someone else's file keeps that file theirs.
        if (::geteuid() == 0 && (existing.st_uid != 0 || existing.st_gid != 0)) {
            SetOwner(existing.st_uid, existing.st_gid);
        }
    } else if (errno != ENOENT) {
        const int error = errno;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "lstat", GLOBAL_ERROR_UNEXPECTED,
                              "%s: %s", path.c_str(), strerror(error));
        return GLOBAL_ERROR_UNEXPECTED;
    }

    const std::string folder = folderOf(path);
    const std::string name = path.substr(path.rfind('/') == std::string::npos
                                             ? 0
                                             : path.rfind('/') + 1);
    std::string temp = folder + "/." + name + ".XXXXXX";
    // mkostemp creates the file exclusively with mode 0600, so nobody can read the new
    // contents before the commit gives the file its final mode.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "mkostemp", GLOBAL_ERROR_BAD_HANDLE,
                              "%s: %s", temp.c_str(), strerror(error));
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    m_fd.reset(fd);
    m_tempPath = temp;
    return GLOBAL_SUCCESS;
}

void CAtomicFile::SetOwner(uid_t uid, gid_t gid)
{
    m_changeOwner = true;
    m_uid = uid;
    m_gid = gid;
}

long CAtomicFile::Write(const void* data, size_t size)
{
    if (!m_fd) {
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    if (data == nullptr && size != 0) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(m_fd.get(), next, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("write", errno, GLOBAL_ERROR_UNEXPECTED);
        }
        if (written == 0) {
            return fail("write", EIO, GLOBAL_ERROR_UNEXPECTED);
        }
        next += written;
        size -= static_cast<size_t>(written);
    }
    return GLOBAL_SUCCESS;
}

long CAtomicFile::Commit()
{
    if (!m_fd) {
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    // Owner before mode: changing the owner clears set-user-id and set-group-id bits.
    if (m_changeOwner) {
        struct stat current {};
        if (::fstat(m_fd.get(), &current) != 0) {
            return fail("fstat", errno, GLOBAL_ERROR_UNEXPECTED);
        }
        if ((current.st_uid != m_uid || current.st_gid != m_gid) &&
            ::fchown(m_fd.get(), m_uid, m_gid) != 0) {
            return fail("fchown", errno, GLOBAL_ERROR_UNEXPECTED);
        }
    }
    if (::fchmod(m_fd.get(), m_finalMode) != 0) {
        return fail("fchmod", errno, GLOBAL_ERROR_UNEXPECTED);
    }
    if (::fsync(m_fd.get()) != 0) {
        return fail("fsync", errno, GLOBAL_ERROR_UNEXPECTED);
    }
    // The last write error may surface only at the close.
    const int closeError = m_fd.close();
    if (closeError != 0) {
        return fail("close", closeError, GLOBAL_ERROR_UNEXPECTED);
    }

    // The target may have become a link since Open; rename would replace the link
    // itself rather than follow it, but a link in place of the target is refused.
    struct stat existing {};
    if (::lstat(m_path.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode)) {
        return fail("CAtomicFile::Commit", ELOOP, GLOBAL_ERROR_BAD_HANDLE);
    }

    if ((m_flags & FAIL_IF_EXISTS) != 0) {
        if (renameNoReplace(m_tempPath.c_str(), m_path.c_str()) != 0) {
            const int error = errno;
            if (error == EEXIST) {
                Abort();
                m_targetExisted = true;
                return GLOBAL_ERROR_BAD_HANDLE;
            }
            return fail("rename", error, GLOBAL_ERROR_UNEXPECTED);
        }
    } else if (::rename(m_tempPath.c_str(), m_path.c_str()) != 0) {
        return fail("rename", errno, GLOBAL_ERROR_UNEXPECTED);
    }
    m_tempPath.clear();
    syncFolder(folderOf(m_path));
    return GLOBAL_SUCCESS;
}

void CAtomicFile::Abort()
{
    m_fd.reset();
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
}

long CAtomicFile::WriteFile(const std::string& path, const void* data, size_t size,
                            mode_t newFileMode, unsigned int flags)
{
    CAtomicFile file;
    long rc = file.Open(path, newFileMode, flags);
    if (rc != GLOBAL_SUCCESS) {
        return rc;
    }
    rc = file.Write(data, size);
    if (rc != GLOBAL_SUCCESS) {
        return rc;
    }
    return file.Commit();
}

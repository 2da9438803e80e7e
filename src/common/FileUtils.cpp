// File helpers of the runtime (see FileUtils.h).
#include "common/FileUtils.h"

#include "common/CAppLog.h"
#include "common/CAtomicFile.h"
#include "common/StatusCodes.h"
#include "platform/CScopedFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copies files by streaming an opened source into a CAtomicFile and committing it, and prepares
// the directories and paths around such copies. FileCopy, FileCopyOwnedBy and FileMove each fill a
// CopyOptions and hand it to copyAtomically, which has openSource vet the source before the
// destination is opened. FileMove also creates the destination's folder first and removes the
// source last, after the commit has succeeded.
constexpr size_t kCopyBlockSize = 4096;
// Mask for the mode a new destination takes from its source: 0755 becomes 0644 and 0600 stays
// 0600, so execute, group-write and set-id bits are not carried over.
constexpr mode_t kCopiedFileModeLimit = 0644;

// The defaults describe a plain replacing copy. mode counts only with setMode, and sourceOwner
// only with strictSource.
struct CopyOptions
{
    bool failIfExists = false;
    bool setMode = false;
    mode_t mode = 0;
    bool ownerRoot = false;
    // The source is a regular file of this owner, reached without following a link.
    bool strictSource = false;
    uid_t sourceOwner = 0;
};

// Opens the source for reading. A strict source is opened without following a link and
// without blocking (a FIFO in its place would wait for a writer), and the opened file
// itself must be a regular file of the expected owner.
bool openSource(const std::string& source, const CopyOptions& options, CScopedFd& in, struct stat& info)
{
    const int flags = O_RDONLY | O_CLOEXEC | (options.strictSource ? O_NOFOLLOW | O_NONBLOCK : 0);
    in.reset(::open(source.c_str(), flags));
    if (!in) {
        // Saved at once, because building and logging the message may change errno.
        const int error = errno;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "::open", GLOBAL_ERROR_UNEXPECTED,
                              "%s: %s", source.c_str(), strerror(error));
        return false;
    }
    // Examines the descriptor, not the path, so the answer holds for the very file that is read
    // later. The directory test is needed because a read-only open of a directory succeeds.
    if (::fstat(in.get(), &info) != 0 || S_ISDIR(info.st_mode)) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "::fstat", GLOBAL_ERROR_UNEXPECTED,
                              "%s is not a readable file", source.c_str());
        return false;
    }
    if (!options.strictSource) {
        return true;
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != options.sourceOwner) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "::fstat", GLOBAL_ERROR_UNEXPECTED,
                              "refusing %s: not a regular file of uid %u", source.c_str(),
                              static_cast<unsigned int>(options.sourceOwner));
        return false;
    }
    // Reads block again: a regular file never waits, and read handles EINTR.
    const int status = ::fcntl(in.get(), F_GETFL);
    // A failed F_GETFL gives -1, which must not be used as a set of flags; failure of either call
    // refuses the source.
    return status != -1 && ::fcntl(in.get(), F_SETFL, status & ~O_NONBLOCK) == 0;
}

// Copies source over destination through an atomic replacement. Each failure is
// logged here with the name of the step that failed.
bool copyAtomically(const std::string& source, const std::string& destination,
                    const CopyOptions& options)
{
    // Early exit before the source is opened; lstat counts a dangling link as existing too. The
    // name can still appear after this check, so FAIL_IF_EXISTS is also passed to Open, and
    // TargetExisted is asked after both Open and Commit.
    if (options.failIfExists) {
        struct stat st {};
        if (::lstat(destination.c_str(), &st) == 0) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "File already exists: %s",
                          destination.c_str());
            return false;
        }
    }

    CScopedFd in;
    struct stat sourceInfo {};
    if (!openSource(source, options, in, sourceInfo)) {
        return false;
    }

    CAtomicFile out;
    const unsigned int flags = CAtomicFile::KEEP_EXISTING_MODE |
                               (options.failIfExists ? CAtomicFile::FAIL_IF_EXISTS : 0U);
    long rc = out.Open(destination, sourceInfo.st_mode & kCopiedFileModeLimit, flags);
    if (rc != GLOBAL_SUCCESS) {
        if (out.TargetExisted() && options.failIfExists) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "File already exists: %s",
                          destination.c_str());
        } else {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CAtomicFile::Open", rc, "%s",
                                  destination.c_str());
        }
        return false;
    }

    char block[kCopyBlockSize];
    for (;;) {
        const ssize_t got = ::read(in.get(), block, sizeof(block));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "::read", GLOBAL_ERROR_UNEXPECTED,
                                  "%s: %s", source.c_str(), strerror(error));
            return false;  // the destination is left as it was
        }
        if (got == 0) {
            break;
        }
        // A read may return less than a full block, so only the bytes it got are written: 10000
        // bytes can go as 4096, 4096 and 1808. Returning here skips Commit, so nothing is
        // installed.
        if (out.Write(block, static_cast<size_t>(got)) != GLOBAL_SUCCESS) {
            return false;
        }
    }

    // This explicit mode is not limited by kCopiedFileModeLimit. Mode and owner have to be set
    // before Commit, or the file would be visible for a moment without them.
    if (options.setMode) {
        out.SetMode(options.mode);
    }
    if (options.ownerRoot) {
        out.SetOwner(0, 0);
    }
    rc = out.Commit();
    if (rc != GLOBAL_SUCCESS && out.TargetExisted() && options.failIfExists) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "File already exists: %s", destination.c_str());
    }
    return rc == GLOBAL_SUCCESS;
}

}  // namespace

// Walks the path from left to right, adding one component to prefix per round and creating it when
// stat fails. Runs of slashes collapse and a trailing one is ignored: "/a//b/" gives "/a", then
// "/a/b". For "/" there is no component to create and the result is true.
bool MakeSureDirectoryPathExists(const char* path, mode_t mode)
{
    if (path == nullptr || path[0] != '/') {
        return false;
    }
    const std::string full(path);
    std::string prefix;
    size_t pos = 0;
    while (pos < full.size()) {
        while (pos < full.size() && full[pos] == '/') {
            ++pos;
        }
        if (pos >= full.size()) {
            break;
        }
        const size_t end = full.find('/', pos);
        const size_t length = (end == std::string::npos ? full.size() : end) - pos;
        prefix += '/';
        prefix.append(full, pos, length);
        pos += length;

        // stat follows links, so a link to a directory is accepted as a component.
        struct stat st {};
        if (::stat(prefix.c_str(), &st) != 0) {
            if (::mkdir(prefix.c_str(), mode) != 0) {
                // Another thread or process may have created it meanwhile.
                if (errno != EEXIST || ::stat(prefix.c_str(), &st) != 0 ||
                    !S_ISDIR(st.st_mode)) {
                    return false;
                }
            }
        } else if (!S_ISDIR(st.st_mode)) {
            return false;
        }
    }
    return true;
}

bool MakeSureDirectoryPathExists(const char* path)
{
    return MakeSureDirectoryPathExists(
        path, ::geteuid() == 0 ? DIRECTORY_MODE_MACHINE_WIDE : DIRECTORY_MODE_PER_USER);
}

bool FileCopy(const std::string& source, const std::string& destination, bool failIfExists)
{
    CopyOptions options;
    options.failIfExists = failIfExists;
    return copyAtomically(source, destination, options);
}

bool FileCopyOwnedBy(const std::string& source, const std::string& destination, uid_t owner,
                     mode_t mode, bool failIfExists)
{
    CopyOptions options;
    options.failIfExists = failIfExists;
    options.strictSource = true;
    options.sourceOwner = owner;
    options.setMode = true;
    // Keeps the permission bits together with set-user-id, set-group-id and sticky, and drops any
    // file type bits.
    options.mode = mode & 07777;
    return copyAtomically(source, destination, options);
}

bool FileMove(const std::string& source, const std::string& destination, int mode,
              bool removeSource)
{
    CopyOptions options;
    if (mode != -1) {
        options.setMode = true;
        options.mode = static_cast<mode_t>(mode) & 07777;
    } else {
        // The copy keeps an existing destination's bits by itself; only a destination
        // that cannot be examined stops the move here.
        struct stat st {};
        if (::lstat(destination.c_str(), &st) != 0 && errno != ENOENT) {
            const int error = errno;
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "lstat",
                                  static_cast<unsigned int>(error), "%s", destination.c_str());
            return false;
        }
    }

    // The folder is everything before the last slash: "/a/f" gives "/a", and "/f" gives "/"
    // instead of an empty string. A relative destination fails either here or in
    // MakeSureDirectoryPathExists, before anything is copied.
    const size_t slash = destination.rfind('/');
    if (slash == std::string::npos) {
        return false;
    }
    const std::string folder = slash == 0 ? std::string("/") : destination.substr(0, slash);
    if (!MakeSureDirectoryPathExists(folder.c_str())) {
        return false;
    }

    // Moving a file onto itself would install it and then remove it.
    struct stat sourceInfo {};
    struct stat destinationInfo {};
    // Device and inode identify the file, so hard links and symbolic links to it are recognised
    // although the paths differ. A destination that does not exist yet fails its stat and passes
    // the check.
    if (removeSource && ::stat(source.c_str(), &sourceInfo) == 0 &&
        ::stat(destination.c_str(), &destinationInfo) == 0 &&
        sourceInfo.st_dev == destinationInfo.st_dev &&
        sourceInfo.st_ino == destinationInfo.st_ino) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "FileMove", GLOBAL_ERROR_BAD_PARAMETER,
                              "%s and %s are the same file", source.c_str(),
                              destination.c_str());
        return false;
    }

    // Only a privileged process can give the file to root; any other process installs
    // files that are its own.
    options.ownerRoot = ::geteuid() == 0;
    // failIfExists keeps its default of false here, so an existing destination is replaced.
    if (!copyAtomically(source, destination, options)) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "FileCopy", GLOBAL_ERROR_UNEXPECTED,
                              "%s -> %s", source.c_str(), destination.c_str());
        return false;
    }

    // By now the destination is installed, so a false result from this step leaves both files in
    // place.
    if (removeSource && ::remove(source.c_str()) != 0) {
        const int error = errno;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "remove",
                              static_cast<unsigned int>(error), "%s", source.c_str());
        return false;
    }
    return true;
}

// A std::string can hold a NUL, at which calls taking c_str() would cut the path short and act on
// a different name than the one checked.
bool IsPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Works on the text alone and does not look at the file system. "/a" and "/a/" with "b" both give
// "/a/b". Because out is emptied first, it must not be the same string as folder or name.
bool BuildPathInFolder(const std::string& folder, const std::string& name, std::string& out)
{
    out.clear();
    if (folder.empty() || folder.find('\0') != std::string::npos || !IsPlainFileName(name)) {
        return false;
    }
    out = folder;
    if (out.back() != '/') {
        out += '/';
    }
    out += name;
    return true;
}

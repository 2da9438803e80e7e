// The lock beside a shared file: its lock file (made 0600, left in place), exclusion of
// every other open of the same lock file while held, and the paths it refuses (a symbolic
// link, which it does not follow, a FIFO, which must not hold it up, a name that is not
// one path component), and its bounded wait for a lock another holds.
#include "common/CFileLock.h"
#include "common/StatusCodes.h"

#include <chrono>

#include "StorageTestSupport.h"
#include "common/TempDir.h"

#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether another open of the file could take the lock now.
bool lockableElsewhere(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return taken;
}

}  // namespace

TEST(CFileLock, HoldsTheLockFileBesideTheFileUntilUnlocked)
{
    TempDir dir;
    const std::string lockFile = dir.Path(".shared.lock");
    const mode_t previous = ::umask(0);
    {
        CFileLock lock;
        ASSERT_EQ(lock.Lock(dir.Root() + "/", ".shared", std::chrono::milliseconds(0)), 0);
        EXPECT_TRUE(lock.IsLocked());
        EXPECT_EQ(storage_test::modeOf(lockFile), 0600U);
        EXPECT_FALSE(lockableElsewhere(lockFile));
        lock.Unlock();
        EXPECT_FALSE(lock.IsLocked());
        EXPECT_TRUE(lockableElsewhere(lockFile));

        // Again on the lock file now there, and ended by the object's end.
        ASSERT_EQ(lock.Lock(dir.Root(), ".shared", std::chrono::milliseconds(0)), 0);
        EXPECT_FALSE(lockableElsewhere(lockFile));
    }
    ::umask(previous);
    EXPECT_TRUE(lockableElsewhere(lockFile));
    EXPECT_EQ(dir.EntryCount(), 1U);  // the lock file stays, nothing else is made
}

TEST(CFileLock, RefusesWhatIsNoPlainLockFile)
{
    TempDir dir;
    ASSERT_EQ(::symlink(dir.Path("elsewhere").c_str(), dir.Path("linked.lock").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.Path("fifo.lock").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.Path("folder.lock").c_str(), 0700), 0);
    struct Case
    {
        const char* name;
        std::string folder;
        std::string file;
        long status;
    };
    const Case cases[] = {
        {"symbolic link", dir.Root(), "linked", GLOBAL_ERROR_BAD_HANDLE},
        {"FIFO", dir.Root(), "fifo", GLOBAL_ERROR_BAD_HANDLE},
        {"folder", dir.Root(), "folder", GLOBAL_ERROR_UNEXPECTED},
        {"name with a folder", dir.Root(), "sub/name", GLOBAL_ERROR_BAD_PARAMETER},
        {"no folder", "", "name", GLOBAL_ERROR_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFileLock lock;
        EXPECT_EQ(lock.Lock(c.folder, c.file, std::chrono::milliseconds(0)), c.status);
        EXPECT_FALSE(lock.IsLocked());
    }
    // The link was not followed: its target was not made.
    EXPECT_NE(::access(dir.Path("elsewhere").c_str(), F_OK), 0);
}

// Root locking in another user's folder gives that user the lock file it made, so the user
// can lock it too; a lock file that was there already keeps its owner.
TEST(CFileLock, GivesTheFoldersOwnerOnlyALockFileItMade)
{
    if (::geteuid() != 0) GTEST_SKIP() << "locking in another user's folder needs root";
    constexpr uid_t kUser = 61234;
    constexpr gid_t kGroup = 61234;
    struct Case
    {
        const char* name;
        bool lockFileThere;
        uid_t owner;  // of the lock file afterwards
    };
    for (const Case& c : {Case{"made by the lock", false, kUser}, Case{"there already, root's", true, 0}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(::chown(dir.Root().c_str(), kUser, kGroup), 0);
        const std::string lockFile = dir.Path(".shared.lock");
        if (c.lockFileThere) {
            const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
        CFileLock lock;
        ASSERT_EQ(lock.Lock(dir.Root(), ".shared", std::chrono::milliseconds(0)), 0);
        struct stat st {};
        ASSERT_EQ(::lstat(lockFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner);
    }
}

// While another open holds the lock, Lock tries again until its wait has passed or the
// caller's abort check answers true, and then answers the time-out without the lock; a
// lock let go during the wait is taken.
TEST(CFileLock, WaitsABoundedTimeForALockAnotherHolds)
{
    using std::chrono::milliseconds;
    TempDir dir;
    const std::string lockFile = dir.Path(".shared.lock");
    int holder = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    struct Case
    {
        const char* name;
        milliseconds wait;
        bool abortAtFirstAsk;
    };
    const Case cases[] = {
        {"no wait", milliseconds(0), false},
        {"short wait", milliseconds(30), false},
        {"aborted long wait", std::chrono::minutes(10), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        CFileLock lock;
        auto attempt = std::async(std::launch::async, [&] {
            return lock.Lock(dir.Root(), ".shared", c.wait, [&] { return ++asked > 0 && c.abortAtFirstAsk; });
        });
        // Ended by its bound or abort; past 30 s the holder lets go, so a wait without either ends too.
        const bool ended = attempt.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "Lock waited past its bound";
        if (!ended) {
            ::close(holder);
            holder = -1;
        }
        EXPECT_EQ(attempt.get(), EVENT_ERROR_WAIT_TIMEOUT);
        EXPECT_FALSE(lock.IsLocked());
        if (c.abortAtFirstAsk) {
            EXPECT_EQ(asked, 1);
        }
    }

    // Let go after the first failed try: the next try takes it.
    CFileLock lock;
    EXPECT_EQ(lock.Lock(dir.Root(), ".shared", std::chrono::minutes(10),
                        [&] {
                            if (holder >= 0) ::close(holder);
                            holder = -1;
                            return false;
                        }),
              0);
    EXPECT_TRUE(lock.IsLocked());
    EXPECT_FALSE(lockableElsewhere(lockFile));
}

// A thread that acts on files as another user: what it creates is that user's, what only
// root may read stays closed to it, the process's other threads keep root's identity
// meanwhile, and everything is as before once the object is gone.
#include "platform/CThreadFileIdentity.h"

#include "platform/CScopedFd.h"

#include "../common/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uid_t kOther = 65534;

uid_t ownerOfNewFile(const std::string& path)
{
    CScopedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return static_cast<uid_t>(-1);
    return st.st_uid;
}

int openError(const std::string& path)
{
    CScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd ? 0 : errno;
}

}  // namespace

TEST(CThreadFileIdentity, TheThreadActsAsTheUserAndTheOthersStayRoot)
{
    if (::geteuid() != 0) GTEST_SKIP() << "taking another user's identity needs root";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Root().c_str(), 01777), 0);
    const std::string secret = dir.Write("secret", "root only");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);

    // Another thread, started before the switch, makes its file while the switch holds.
    std::mutex mutex;
    std::condition_variable changed;
    bool switched = false;
    bool othersDone = false;
    uid_t othersOwner = 77;
    std::thread other([&] {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return switched; });
        othersOwner = ownerOfNewFile(dir.Path("other"));
        othersDone = true;
        changed.notify_all();
    });
    {
        const std::vector<gid_t> groups{kOther};
        CThreadFileIdentity asUser(kOther, kOther, &groups);
        ASSERT_EQ(asUser.Error(), 0);
        EXPECT_EQ(ownerOfNewFile(dir.Path("mine")), kOther);
        EXPECT_EQ(openError(secret), EACCES);
        std::unique_lock<std::mutex> lock(mutex);
        switched = true;
        changed.notify_all();
        changed.wait(lock, [&] { return othersDone; });
    }
    other.join();
    EXPECT_EQ(othersOwner, 0U);
    // Back to root.
    EXPECT_EQ(ownerOfNewFile(dir.Path("after")), 0U);
    EXPECT_EQ(openError(secret), 0);
    gid_t groups[64];
    const int count = ::getgroups(64, groups);
    ASSERT_GE(count, 0);
    for (int i = 0; i < count; ++i) EXPECT_NE(groups[i], kOther);
}

TEST(CThreadFileIdentity, AnIdentityThatCannotBeTakenLeavesTheThreadAsItWas)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root can take any identity";
    TempDir dir;
    const uid_t self = ::geteuid();
    {
        CThreadFileIdentity asOther(self + 1, ::getegid() + 1);
        EXPECT_EQ(asOther.Error(), EPERM);
        EXPECT_EQ(ownerOfNewFile(dir.Path("during")), self);
    }
    EXPECT_EQ(ownerOfNewFile(dir.Path("after")), self);
}

// User switching. Credentials belong to the whole process, so every case that changes them
// runs in a forked child and reports through its exit status: the test program itself
// keeps its identity.
#include "common/CUnixImpersonate.h"

#include "platform/CUserDatabase.h"
#include "platform/PlatformPrograms.h"

#include <gtest/gtest.h>

#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs body in a child; its result (0 for success, else the number of the failed step)
// becomes the child's exit status.
int inChild(const std::function<int()>& body)
{
    pid_t pid = ::fork();
    // _exit ends the child without running the exit handlers or flushing the stdio buffers copied
    // from the parent, which would otherwise print test output twice. The status keeps only eight
    // bits, so step numbers must stay below 256.
    if (pid == 0) ::_exit(body());
    int status = 0;
    // A child killed by a signal also gives -1, which no exit status (0 to 255) can be mistaken
    // for.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class CUnixImpersonateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
        passwd* pw = ::getpwnam("nobody");
        if (pw == nullptr) GTEST_SKIP() << "no user nobody";
        // Copied at once, because getpwnam returns storage that a later lookup may overwrite.
        m_uid = pw->pw_uid;
        m_gid = pw->pw_gid;
    }
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

TEST_F(CUnixImpersonateTest, StartSwitchesEffectiveIdsAndStopSwitchesBack)
{
    EXPECT_EQ(inChild([this] {
                  CUnixImpersonate user("nobody");
                  if (user.Start() != 0) return 1;
                  // The real user id must remain 0: the switch is temporary, and root has to stay
                  // recoverable for Stop.
                  if (::geteuid() != m_uid || ::getegid() != m_gid || ::getuid() != 0) return 2;
                  gid_t groups[64];
                  int count = ::getgroups(64, groups);
                  for (int i = 0; i < count; ++i) {
                      if (groups[i] == 0) return 3;  // root's groups are gone too
                  }
                  if (user.Stop() != 0) return 4;
                  if (::geteuid() != 0 || ::getegid() != 0) return 5;
                  return 0;
              }),
              0);
}

TEST_F(CUnixImpersonateTest, DestructorSwitchesBack)
{
    EXPECT_EQ(inChild([] {
                  {
                      CUnixImpersonate user("nobody");
                      if (user.Start() != 0) return 1;
                  }
                  return ::geteuid() == 0 ? 0 : 2;
              }),
              0);
}

TEST_F(CUnixImpersonateTest, PermanentSwitchCannotBeUndone)
{
    EXPECT_EQ(inChild([this] {
                  {
                      CUnixImpersonate user("nobody");
                      if (user.PermanentlyBecomeUser() != 0) return 1;
                  }  // the destructor has nothing to undo
                  if (::getuid() != m_uid || ::geteuid() != m_uid || ::getgid() != m_gid) return 2;
                  // Either call would succeed if a real or saved id of 0 had survived, so both
                  // must fail after a permanent switch.
                  if (::setuid(0) == 0 || ::seteuid(0) == 0) return 3;
                  return 0;
              }),
              0);
}

TEST(CUnixImpersonate, FailuresLeaveTheIdentityAlone)
{
    // Runs in the test process itself, without a fork, because none of these calls may change the
    // credentials; the last check confirms it for the effective user.
    uid_t before = ::geteuid();
    // Constructing with an unknown or null name reports nothing; the error appears when a switch
    // is requested.
    CUnixImpersonate unknown("no-such-user-here");
    EXPECT_EQ(unknown.Start(), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(unknown.PermanentlyBecomeUser(), GLOBAL_ERROR_UNEXPECTED);
    CUnixImpersonate none(nullptr);
    EXPECT_EQ(none.Start(), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(CUnixImpersonate::impersonate(nullptr, false), GLOBAL_ERROR_NULL_POINTER);
    EXPECT_EQ(::geteuid(), before);
}

TEST(CUnixImpersonate, OwnerOfAProcessIsItsRealUser)
{
    std::string name;
    ASSERT_EQ(CUnixImpersonate::GetUsernameOwningProcess(static_cast<unsigned int>(::getpid()), name), 0);
    passwd* me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(name, me->pw_name);
    // The number lies far above the largest process id Linux assigns, so no such process can
    // exist.
    EXPECT_EQ(CUnixImpersonate::GetUsernameOwningProcess(0x7FFFFFF0U, name), GLOBAL_ERROR_UNEXPECTED);
}

TEST(CUnixImpersonate, AdminRightsFollowTheAdminGroupsMemberLists)
{
    EXPECT_FALSE(CUnixImpersonate::UserHasAdminRights("no-such-user-here"));
    for (const char* group : PlatformPrograms::ADMIN_GROUPS) {
        std::vector<std::string> members;
        // Groups that are absent or have no listed members are passed over, since hosts differ in
        // which admin groups they use.
        if (UserDatabase::GroupMembers(group, members) == 0 && !members.empty()) {
            EXPECT_TRUE(CUnixImpersonate::UserHasAdminRights(members[0])) << group;
        }
    }
}

}  // namespace

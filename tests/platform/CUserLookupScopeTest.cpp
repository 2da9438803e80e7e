// User look-up scope: inside one scope a repeated question is answered from its first
// answer; a change of the account made after the scope ended is seen by the next look-up;
// a database failure is asked again; other threads and code outside a scope always ask.
#include "platform/CUserLookupScope.h"
#include "platform/CUserDatabase.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// A stand-in database: answers with the account it holds (or the error set) and counts
// how often it was asked.
struct FakeDatabase
{
    int rc = 0;
    UserAccount account;
    int asked = 0;

    int Find(const std::string& question, UserAccount& out)
    {
        return CUserLookupScope::Lookup(question, out, [this](UserAccount& found) {
            ++asked;
            if (rc == 0) found = account;
            return rc;
        });
    }
};

UserAccount accountNamed(const std::string& name, const std::string& home)
{
    UserAccount account;
    account.name = name;
    account.uid = 1000;
    account.gid = 1000;
    account.home = home;
    return account;
}

TEST(UserLookupScope, RepeatedQuestionInOneScopeIsAnsweredOnceAndAChangeAfterItIsSeen)
{
    FakeDatabase db;
    db.account = accountNamed("alice", "/home/alice");
    {
        CUserLookupScope scope;
        UserAccount first;
        UserAccount second;
        ASSERT_EQ(db.Find("name:alice", first), 0);
        db.account.home = "/srv/alice";  // not seen until the scope ends
        ASSERT_EQ(db.Find("name:alice", second), 0);
        EXPECT_EQ(db.asked, 1);
        EXPECT_EQ(second.home, "/home/alice");
        EXPECT_EQ(second.name, "alice");

        UserAccount other;
        ASSERT_EQ(db.Find("id:1000", other), 0);  // another question is asked
        EXPECT_EQ(db.asked, 2);
    }
    UserAccount after;
    ASSERT_EQ(db.Find("name:alice", after), 0);
    EXPECT_EQ(db.asked, 3);
    EXPECT_EQ(after.home, "/srv/alice");

    CUserLookupScope next;
    UserAccount inNext;
    ASSERT_EQ(db.Find("name:alice", inNext), 0);
    EXPECT_EQ(db.asked, 4);
    EXPECT_EQ(inNext.home, "/srv/alice");
}

TEST(UserLookupScope, WithoutAScopeEveryLookUpAsks)
{
    FakeDatabase db;
    db.account = accountNamed("bob", "/home/bob");
    UserAccount out;
    ASSERT_EQ(db.Find("name:bob", out), 0);
    ASSERT_EQ(db.Find("name:bob", out), 0);
    EXPECT_EQ(db.asked, 2);
    EXPECT_EQ(CUserLookupScope::Current(), nullptr);
}

TEST(UserLookupScope, NoSuchAccountIsKeptAndAFailureIsAskedAgain)
{
    struct Case
    {
        int rc;
        int askedAfterTwo;
    };
    const Case cases[] = {{ENOENT, 1}, {EIO, 2}, {ERANGE, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rc);
        FakeDatabase db;
        db.rc = c.rc;
        CUserLookupScope scope;
        UserAccount out = accountNamed("untouched", "/untouched");
        EXPECT_EQ(db.Find("name:nobody-here", out), c.rc);
        EXPECT_EQ(db.Find("name:nobody-here", out), c.rc);
        EXPECT_EQ(db.asked, c.askedAfterTwo);
        EXPECT_EQ(out.name, "untouched");  // a failed look-up leaves the caller's account alone
    }
}

TEST(UserLookupScope, NestedScopeSharesTheOuterOneAndEndsWithIt)
{
    FakeDatabase db;
    db.account = accountNamed("carol", "/home/carol");
    UserAccount out;
    {
        CUserLookupScope outer;
        {
            CUserLookupScope inner;
            EXPECT_EQ(CUserLookupScope::Current(), &outer);
            ASSERT_EQ(db.Find("name:carol", out), 0);
        }
        EXPECT_EQ(CUserLookupScope::Current(), &outer);  // the inner one's end keeps it open
        ASSERT_EQ(db.Find("name:carol", out), 0);
        EXPECT_EQ(db.asked, 1);
    }
    EXPECT_EQ(CUserLookupScope::Current(), nullptr);
}

TEST(UserLookupScope, AnotherThreadAsksForItself)
{
    FakeDatabase db;
    db.account = accountNamed("dave", "/home/dave");
    CUserLookupScope scope;
    UserAccount out;
    ASSERT_EQ(db.Find("name:dave", out), 0);
    std::thread other([&db] {
        UserAccount seen;
        EXPECT_EQ(CUserLookupScope::Current(), nullptr);
        EXPECT_EQ(db.Find("name:dave", seen), 0);
    });
    other.join();
    EXPECT_EQ(db.asked, 2);
}

// The real database behind the scope: the same answers inside a scope as outside, by id
// and by name, and the group list only when asked for.
TEST(UserLookupScope, RealDatabaseAnswersTheSameInsideAScope)
{
    UserAccount plain;
    ASSERT_EQ(UserDatabase::FindById(::getuid(), plain), 0);
    UserAccount plainWithGroups;
    ASSERT_EQ(UserDatabase::FindByName(plain.name.c_str(), plainWithGroups, true), 0);

    CUserLookupScope scope;
    for (int round = 0; round < 2; ++round) {
        UserAccount byId;
        ASSERT_EQ(UserDatabase::FindById(::getuid(), byId), 0);
        EXPECT_EQ(byId.name, plain.name);
        EXPECT_EQ(byId.home, plain.home);
        EXPECT_EQ(byId.gid, plain.gid);

        UserAccount byName;
        ASSERT_EQ(UserDatabase::FindByName(plain.name.c_str(), byName, false), 0);
        EXPECT_EQ(byName.uid, plain.uid);
        EXPECT_TRUE(byName.groups.empty());

        UserAccount withGroups;
        ASSERT_EQ(UserDatabase::FindByName(plain.name.c_str(), withGroups, true), 0);
        EXPECT_EQ(withGroups.groups, plainWithGroups.groups);

        UserAccount missing;
        EXPECT_EQ(UserDatabase::FindByName("no-such-user-b7e1", missing, false), ENOENT);
    }
}

}  // namespace

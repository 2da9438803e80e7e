// Storage paths under injected roots, the per-user home rules, and the singleton's
// create / acquire / release counts.
#include "common/CInstanceSmartPtr.h"
#include "common/CStoragePath.h"
#include "common/ErrorTableCStoragePath.h"

#include "LogTestSupport.h"
#include "StorageTestSupport.h"

#include <atomic>
#include <map>
#include <optional>
#include <thread>

namespace {

using storage_test::TempFolder;

// Roots under a test folder, with a password database and HOME of the test's own.
struct FakeSystem
{
    // A user missing from the map makes the lookup return false. An entry holding an empty string
    // makes it succeed with an empty home, which is a different case for the code under test.
    std::map<std::string, std::string> passwd;  // "" is the calling user
    // nullopt plays an unset HOME. An engaged empty string plays a HOME that is set but empty.
    std::optional<std::string> home;

    // Builds the two directories from base and turns the two members into lookup functions. The
    // result reflects the members at the moment of the call, so a test must change passwd or home
    // before it calls this.
    CStoragePath::Roots roots(const std::string& base) const
    {
        CStoragePath::Roots r;
        r.installDir = base + "/opt/vexlo/morrowline";
        r.tempDir = base + "/tmp";
        // The closure captures a copy, not this object. StoragePathSingleton::SetUp depends on
        // that: it keeps the Roots in a member after its local FakeSystem is gone.
        auto db = passwd;
        r.userHome = [db](const std::string& user, std::string& out) {
            auto it = db.find(user);
            if (it == db.end()) {
                // An unknown user leaves out untouched; the return value alone tells the caller
                // that there is no entry.
                return false;
            }
            out = it->second;
            return true;
        };
        auto env = home;
        r.homeVariable = [env](std::string& out) {
            if (!env) {
                return false;
            }
            out = *env;
            return true;
        };
        return r;
    }
};

// Gives the tests two known users and a HOME that points somewhere else. Tests edit m_system first
// and then build their paths object with MAKE_PATHS, because the roots are copied at that point.
class StoragePathAnswers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // With an empty folder path the install root would become the real /opt/vexlo/morrowline,
        // so the test stops here instead of running against the machine's own directories.
        ASSERT_FALSE(m_folder.path().empty());
        m_base = m_folder.path();
        m_me = m_base + "/home/me";
        // The caller's home has no trailing slash and alice's has one. Both must come out with
        // exactly one slash at the end.
        m_system.passwd = {{"", m_me}, {"alice", m_base + "/home/alice/"}};
        // HOME deliberately differs from the caller's passwd entry, so an answer shows which of
        // the two sources was used.
        m_system.home = m_base + "/elsewhere";
    }

    TempFolder m_folder;
    std::string m_base;
    std::string m_me;
    FakeSystem m_system;
};

}  // namespace

// CStoragePath cannot be copied; the fixture builds it in place through this helper.
#define MAKE_PATHS(name)                                                    \
    long name##Rc = -1;                                                     \
    CStoragePath name(name##Rc, m_system.roots(m_base));                    \
    ASSERT_EQ(name##Rc, 0)

// Every expected path is built on the injected install root. Most end in a slash, but the profile
// and moduledata paths do not, and callers that append a file name must know the difference. A
// scope value of 7 gets the same profile directory as the user scope.
TEST_F(StoragePathAnswers, MachineWideDirectoriesFollowTheInstallRoot)
{
    MAKE_PATHS(paths);
    const std::string main = m_base + "/opt/vexlo/morrowline/";
    struct Case
    {
        const char* what;
        std::string actual;
        std::string expected;
    } cases[] = {
        {"main", paths.GetMainPath(0, false), main},
        {"binaries", paths.GetBinariesPath(0), main + "bin/"},
        {"vpn data", paths.GetVpnGlobalDataPath(), main + "vpn/"},
        {"user profiles", paths.GetVpnProfilesPath(VPN_TUNNEL_SCOPE_USER), main + "vpn/profile"},
        {"mgmt profiles", paths.GetVpnProfilesPath(VPN_TUNNEL_SCOPE_MANAGEMENT),
         main + "vpn/profile/mgmttun"},
        {"other scope", paths.GetVpnProfilesPath(static_cast<VPN_TUNNEL_SCOPE>(7)),
         main + "vpn/profile"},
        {"phone home", paths.GetPhoneHomeDataPath(), main + "CustomerExperienceFeedback/moduledata"},
        {"machine prefs", paths.GetPreferencePath(false, PREFERENCE_SUBPATH_VPN, "", false),
         main + "vpn/"},
        {"ui resources", paths.GetUIResourcesPath(), main + "resources/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.what;
    }
}

// The subpath number picks the folder below the home: 1 gives .vpn/, 2 gives .yrmposture/, while 0
// and 3 add nothing. For example {true, 1, "alice", false} gives base/home/alice/.vpn/. Setting
// noSubpath drops the folder even for 1, and with perUser false the user name is ignored and the
// install root is used.
TEST_F(StoragePathAnswers, PerUserDirectoriesFollowTheHome)
{
    MAKE_PATHS(paths);
    const std::string me = m_me + "/";
    const std::string alice = m_base + "/home/alice/";
    struct Case
    {
        bool perUser;
        int subpath;
        const char* user;
        bool noSubpath;
        std::string expected;
    } cases[] = {
        {true, 1, "", false, me + ".vpn/"},
        {true, 1, "", true, me},
        {true, 2, "", false, me + ".yrmposture/"},
        {true, 0, "", false, me},
        {true, 3, "", false, me},
        {true, 1, "alice", false, alice + ".vpn/"},
        {false, 1, "alice", false, m_base + "/opt/vexlo/morrowline/vpn/"},
    };
    for (const Case& c : cases) {
        const auto subpath = static_cast<PreferenceSubpath>(c.subpath);
        EXPECT_EQ(paths.GetPreferencePath(c.perUser, subpath, c.user, c.noSubpath), c.expected)
            << c.perUser << " " << c.subpath << " '" << c.user << "' " << c.noSubpath;
        std::string out;
        // The overload with an out parameter returns a status and must agree with the one that
        // returns the path directly.
        EXPECT_EQ(paths.GetPreferencePath(c.perUser, subpath, c.user, c.noSubpath, out), 0);
        EXPECT_EQ(out, c.expected);
        // GetUserDataPath has no machine-wide form, so the row with perUser false is not compared.
        if (c.perUser) {
            EXPECT_EQ(paths.GetUserDataPath(subpath, c.user, c.noSubpath), c.expected);
        }
    }
    EXPECT_EQ(paths.GetUserProgramDataPath(""), me);
    EXPECT_EQ(paths.GetUserProgramDataPath("alice"), alice);
}

TEST_F(StoragePathAnswers, UILogPathIsUnderTheCallersHome)
{
    MAKE_PATHS(paths);
    // GetUILogPath writes the home to standard output, so the capture has to begin before the call
    // and be collected right after it.
    testing::internal::CaptureStdout();
    const std::string logPath = paths.GetUILogPath();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(logPath, m_me + "/.vexlo/vpn/log/");
    EXPECT_EQ(printed, "Home directory is " + m_me + "\n");
}

// The log folder needs HOME set and a home directory; otherwise it is empty, nothing is
// printed and the reason is logged as a warning.
class StoragePathUILog : public CapturedLogTest
{
};

// The rows show how the two sources combine. An unset HOME fails even though the caller has a
// passwd entry. With both present the passwd home wins, with no entry HOME is used, and an empty
// HOME without an entry fails with a different warning.
TEST_F(StoragePathUILog, WithoutAHomeTheLogPathIsEmptyAndLogged)
{
    TempFolder folder;
    const std::string me = folder.path() + "/home/me";
    const std::string elsewhere = folder.path() + "/elsewhere";
    struct Case
    {
        const char* what;
        std::map<std::string, std::string> passwd;
        std::optional<std::string> home;
        std::string expected;
        const char* warning;  // null: none
    } cases[] = {
        {"HOME unset", {{"", me}}, std::nullopt, "", "Error retrieving user home."},
        {"HOME set", {{"", me}}, elsewhere, me + "/.vexlo/vpn/log/", nullptr},
        {"no entry, HOME set", {}, elsewhere, elsewhere + "/.vexlo/vpn/log/", nullptr},
        {"no entry, HOME empty", {}, std::string(), "", "Error retrieving user pswd struct."},
    };
    startLog();
    for (const Case& c : cases) {
        // Drops the entries of the previous row; otherwise its warning would be counted against
        // this one.
        m_store->Clear();
        FakeSystem system;
        system.passwd = c.passwd;
        system.home = c.home;
        long rc = -1;
        CStoragePath paths(rc, system.roots(folder.path()));
        ASSERT_EQ(rc, 0);
        testing::internal::CaptureStdout();
        const std::string logPath = paths.GetUILogPath();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(logPath, c.expected) << c.what;
        std::vector<std::string> warnings;
        // Just the warnings are compared, so entries of other importance may be logged without
        // upsetting the test.
        for (const auto& e : entries()) {
            if (e.importance == Logging::IMPORTANCE_WARNING) warnings.push_back(e.Body());
        }
        // The null warning marks the rows that succeed: they print the home and log no warning.
        // The failing rows log exactly one warning and print nothing.
        if (c.warning == nullptr) {
            EXPECT_TRUE(warnings.empty()) << c.what;
            EXPECT_NE(printed, "") << c.what;
        } else {
            EXPECT_EQ(warnings, std::vector<std::string>{c.warning}) << c.what;
            EXPECT_EQ(printed, "") << c.what;
        }
    }
}

// The path "/tmp/" has 5 characters. A maximum of 4 is refused and 5 is accepted, so the limit
// counts the added slash but no terminating NUL. The out string receives the path even when the
// call reports that it is too long.
TEST_F(StoragePathAnswers, TemporaryPathAndItsLengthLimit)
{
    // No users and no HOME: construction and the temporary path must work without a home.
    m_system = FakeSystem{};
    CStoragePath::Roots roots = m_system.roots(m_base);
    // Replaces the folder-based directory, whose length differs between runs, with one of known
    // length.
    roots.tempDir = "/tmp";
    long rc = -1;
    CStoragePath paths(rc, roots);
    ASSERT_EQ(rc, 0);
    struct Case
    {
        unsigned long maximum;
        long expected;
    } cases[] = {{0, CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG},
                 {4, CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG},
                 {5, 0},
                 {4096, 0}};
    for (const Case& c : cases) {
        std::string out = "junk";
        EXPECT_EQ(paths.GetOSTempPath(out, c.maximum), c.expected) << c.maximum;
        EXPECT_EQ(out, "/tmp/");
    }
    // The low 16 bits, 0x000C or 12, are the row that the error table test looks up for this code.
    EXPECT_EQ(CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG, static_cast<long>(0xFE9E000C));
}

// HOME stands in for a missing passwd entry when the user name is empty. For a named user such as
// bob the same missing entry is an error, although HOME is set here too.
TEST_F(StoragePathAnswers, HomeFallsBackToHomeVariableOnlyForTheCaller)
{
    // Must come before MAKE_PATHS, which copies the map into the lookup function.
    m_system.passwd.clear();  // the calling user has no entry, as in a bare container
    MAKE_PATHS(paths);
    EXPECT_EQ(paths.GetUserProgramDataPath(""), m_base + "/elsewhere/");
    EXPECT_EQ(paths.GetUserDataPath(PREFERENCE_SUBPATH_VPN, "", false),
              m_base + "/elsewhere/.vpn/");
    // Another user's home never comes from this process's environment.
    std::string out = "junk";
    EXPECT_EQ(paths.GetUserProgramDataPath("bob", out), CSTORAGEPATH_ERROR_NO_HOME_DIRECTORY);
    EXPECT_EQ(out, "");
}

// Covers four ways to end up without a usable home: nothing found, an empty HOME, an empty passwd
// entry, and values that do not begin with a slash. The out overloads report the error and empty
// the string, while the overloads that return a path give an empty one.
TEST_F(StoragePathAnswers, WithoutAHomeThePerUserDirectoriesFail)
{
    struct Case
    {
        const char* what;
        std::map<std::string, std::string> passwd;
        std::optional<std::string> home;
    } cases[] = {
        {"no entry, HOME unset", {}, std::nullopt},
        {"no entry, HOME empty", {}, std::string()},
        {"empty entry, HOME unset", {{"", ""}}, std::nullopt},
        {"relative entry and HOME", {{"", "home/me"}}, std::string("rel")},
    };
    for (const Case& c : cases) {
        m_system.passwd = c.passwd;
        m_system.home = c.home;
        // Construction succeeds in all four rows; the missing home shows up when a per-user path
        // is asked for.
        MAKE_PATHS(paths);
        // The junk value proves that a failing call clears the string rather than leaving it as it
        // was.
        std::string out = "junk";
        EXPECT_EQ(paths.GetUserProgramDataPath("", out), CSTORAGEPATH_ERROR_NO_HOME_DIRECTORY)
            << c.what;
        EXPECT_EQ(out, "") << c.what;
        EXPECT_EQ(paths.GetUserDataPath(PREFERENCE_SUBPATH_VPN, "", false, out),
                  CSTORAGEPATH_ERROR_NO_HOME_DIRECTORY)
            << c.what;
        EXPECT_EQ(out, "") << c.what;
        EXPECT_EQ(paths.GetPreferencePath(true, PREFERENCE_SUBPATH_VPN, "", false, out),
                  CSTORAGEPATH_ERROR_NO_HOME_DIRECTORY)
            << c.what;
        // No answer relative to the working directory ("./", ".vpn/") is ever given.
        EXPECT_EQ(paths.GetPreferencePath(true, PREFERENCE_SUBPATH_VPN, "", false), "") << c.what;
        EXPECT_EQ(paths.GetUserProgramDataPath(""), "") << c.what;
        EXPECT_EQ(paths.GetUILogPath(), "") << c.what;
        // Machine-wide answers do not depend on a home.
        EXPECT_EQ(paths.GetPreferencePath(false, PREFERENCE_SUBPATH_VPN, "", false),
                  m_base + "/opt/vexlo/morrowline/vpn/");
    }
}

// Surplus trailing slashes collapse to one, so "/inst///" gives "/inst/". An empty or relative
// directory, or a missing user lookup, is refused by the constructor through its rc argument.
TEST_F(StoragePathAnswers, RootsAreNormalisedAndChecked)
{
    CStoragePath::Roots roots = m_system.roots(m_base);
    roots.installDir = m_base + "/inst///";
    roots.tempDir = m_base + "/t/";
    long rc = -1;
    {
        CStoragePath paths(rc, roots);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(paths.GetMainPath(), m_base + "/inst/");
        std::string temp;
        EXPECT_EQ(paths.GetOSTempPath(temp, 4096), 0);
        EXPECT_EQ(temp, m_base + "/t/");
    }

    for (const char* bad : {"", "relative/dir"}) {
        CStoragePath::Roots r = m_system.roots(m_base);
        r.installDir = bad;
        CStoragePath paths(rc, r);
        EXPECT_EQ(rc, CSTORAGEPATH_ERROR_BAD_PARAMETER) << bad;
        // Starts again from good roots so that tempDir is the one bad value, and the refusal
        // cannot come from installDir.
        r = m_system.roots(m_base);
        r.tempDir = bad;
        CStoragePath other(rc, r);
        EXPECT_EQ(rc, CSTORAGEPATH_ERROR_BAD_PARAMETER) << bad;
    }
    CStoragePath::Roots noLookup = m_system.roots(m_base);
    noLookup.userHome = nullptr;
    CStoragePath paths(rc, noLookup);
    EXPECT_EQ(rc, CSTORAGEPATH_ERROR_BAD_PARAMETER);
}

TEST(StoragePathSystemRoots, DefaultInstallationDirectory)
{
    const CStoragePath::Roots roots = CStoragePath::Roots::System();
    EXPECT_EQ(roots.tempDir, "/tmp");
    ASSERT_FALSE(roots.installDir.empty());
    EXPECT_EQ(roots.installDir[0], '/');
    long rc = -1;
    // An empty installation directory selects the default, as the comparison with Roots::System()
    // below shows.
    CStoragePath paths(rc, std::string());
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(paths.GetMainPath(), roots.installDir + "/");
    EXPECT_EQ(paths.GetVpnProfilesPath(VPN_TUNNEL_SCOPE_MANAGEMENT),
              roots.installDir + "/vpn/profile/mgmttun");
}

// The low 16 bits of an error code index the table. With 15 rows the valid indexes are 0 to 14,
// and the last row is the unknown entry, so adding a code means updating the count here.
TEST(StoragePathErrorTable, RowsMatchTheCodes)
{
    ASSERT_EQ(errorTableCStoragePathCount, 15U);
    EXPECT_STREQ(errorTableCStoragePath[CSTORAGEPATH_ERROR_NO_INSTANCE & 0xFFFF],
                 "CSTORAGEPATH_ERROR_NO_INSTANCE");
    EXPECT_STREQ(errorTableCStoragePath[CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG & 0xFFFF],
                 "CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG");
    // rfind with position 0 looks for the name at the start of the row and nowhere else, so the
    // row may carry further text after it.
    EXPECT_EQ(std::string(errorTableCStoragePath[CSTORAGEPATH_ERROR_NO_HOME_DIRECTORY & 0xFFFF])
                  .rfind("CSTORAGEPATH_ERROR_NO_HOME_DIRECTORY", 0),
              0U);
    EXPECT_STREQ(errorTableCStoragePath[errorTableCStoragePathCount - 1],
                 "CSTORAGEPATH_ERROR_UNKNOWN");
}

// ---- singleton scheme ----

namespace {

// The instance and its count belong to the whole process, so a test that forgets a release breaks
// the ones after it. SetUp refuses to start with a leftover instance, and TearDown names the test
// that left a count behind.
class StoragePathSingleton : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test starts and must end without an instance.
        ASSERT_EQ(CStoragePath::acquireInstance(), nullptr);
        ASSERT_EQ(CStoragePath::GetAcquisitionCount(), 0U);
        FakeSystem system;
        system.passwd = {{"", m_folder.path() + "/home"}};
        m_roots = system.roots(m_folder.path());
    }
    void TearDown() override { EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 0U); }

    TempFolder m_folder;
    CStoragePath::Roots m_roots;
};

}  // namespace

TEST_F(StoragePathSingleton, AcquireBeforeCreateGivesNothing)
{
    EXPECT_EQ(CStoragePath::acquireInstance(), nullptr);
    EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 0U);
    // A holder made without an instance is empty and takes no acquisition. TearDown runs after its
    // destructor and must still find 0, so an empty holder must not release either.
    CInstanceSmartPtr<CStoragePath> holder;
    EXPECT_FALSE(holder);
    EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 0U);
}

// The count goes 1, 2, 3 through two creations and one acquire, then 2 and 1 through two releases.
// One more acquire makes it 2, and the last two releases bring it to 0 and destroy the instance.
// From then on the earlier pointers dangle and must not be used.
TEST_F(StoragePathSingleton, CreateTwiceSharesOneInstanceAndLastReleaseDestroys)
{
    CStoragePath* first = nullptr;
    CStoragePath* second = nullptr;
    ASSERT_EQ(CStoragePath::CreateSingletonInstance(first, m_roots), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 1U);
    // On its own an empty directory would select the default root. Here an instance exists
    // already, so the argument has no effect.
    ASSERT_EQ(CStoragePath::CreateSingletonInstance(second, std::string()), 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 2U);
    // The second creation handed out the existing instance: its roots are the first's.
    EXPECT_EQ(second->GetMainPath(), m_folder.path() + "/opt/vexlo/morrowline/");

    CStoragePath* acquired = CStoragePath::acquireInstance();
    EXPECT_EQ(acquired, first);
    EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 3U);

    // All three pointers name the same object, so it does not matter which one a release goes
    // through; the count decides.
    acquired->releaseInstance();
    EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 2U);
    second->releaseInstance();
    EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 1U);
    EXPECT_EQ(CStoragePath::acquireInstance(), first);
    // Two releases are needed: one for the acquire in the line above, one for the first creation.
    first->releaseInstance();
    first->releaseInstance();
    EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 0U);
    EXPECT_EQ(CStoragePath::acquireInstance(), nullptr);

    // A later creation builds a new instance with a count of 1.
    CStoragePath* again = nullptr;
    ASSERT_EQ(CStoragePath::CreateSingletonInstance(again, m_roots), 0);
    EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 1U);
    again->releaseInstance();
}

TEST_F(StoragePathSingleton, FailedCreationRegistersNothing)
{
    CStoragePath::Roots bad = m_roots;
    bad.installDir = "relative";
    // A non-null marker that is never dereferenced. It shows that a failed creation overwrites the
    // pointer with null.
    CStoragePath* out = reinterpret_cast<CStoragePath*>(0x1);
    EXPECT_EQ(CStoragePath::CreateSingletonInstance(out, bad), CSTORAGEPATH_ERROR_BAD_PARAMETER);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 0U);
    EXPECT_EQ(CStoragePath::acquireInstance(), nullptr);
}

// The holder's constructor acquires and its destructor releases, so the count is 2 inside the
// block and 1 after it. The owner still has to release its own acquisition by hand.
TEST_F(StoragePathSingleton, HolderTakesAndGivesBackOneAcquisition)
{
    CStoragePath* owner = nullptr;
    ASSERT_EQ(CStoragePath::CreateSingletonInstance(owner, m_roots), 0);
    {
        CInstanceSmartPtr<CStoragePath> holder;
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder.get(), owner);
        EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 2U);
        EXPECT_EQ(holder->GetVpnGlobalDataPath(), m_folder.path() + "/opt/vexlo/morrowline/vpn/");
    }
    EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 1U);
    owner->releaseInstance();
}

// Four threads make 2000 holders each, 8000 acquire and release pairs in total. The owner's
// acquisition keeps the count from reaching 0, so each holder must find the same instance, and a
// lost or doubled update would leave a final count other than 1.
TEST_F(StoragePathSingleton, ConcurrentHoldersKeepTheCountExact)
{
    CStoragePath* owner = nullptr;
    ASSERT_EQ(CStoragePath::CreateSingletonInstance(owner, m_roots), 0);
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The lambda captures by reference, so the threads must be joined before owner and
        // mismatches go out of scope.
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                CInstanceSmartPtr<CStoragePath> holder;
                if (holder.get() != owner || holder->GetMainPath().empty()) {
                    ++mismatches;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 1U);
    owner->releaseInstance();
}

// Preference files: where they live (and the legacy per-user file), what each caching
// restriction leaves in them, values that survive a save and load whatever they hold,
// hand-edited files, the setters' pending rules, the two stores, and two clients of one
// user storing into the same file.
#include "prefs/LocalQPPolicyInfo.h"
#include "vpnapi/PreferenceInfo.h"
#include "prefs/UserPreferences.h"

#include "PrefsFileTestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <memory>
#include <poll.h>
#include <set>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::vector<bool> restriction(RestrictPrefCachingOption option)
{
    LocalQPPolicyInfo info;
    info.RestrictPrefCaching(option);
    return info.RestrictPrefCaching();
}

const std::vector<bool> kNone = restriction(RESTRICT_PREF_CACHING_NONE);

// A cache text as the headend selection writes it, with markup and a "]]>" inside.
const std::string kCache =
    "<SelectionEntry><Host>a.example.com</Host><Rtt>10</Rtt></SelectionEntry>"
    "<SelectionEntry><Host>b]]>c</Host><Rtt>20</Rtt></SelectionEntry>";

class UserPreferencesTest : public PrefsFileTest
{
protected:
    std::string userFile() const { return m_home + "/.vpn/.quellaport"; }
    std::string globalFile() const { return m_install + "/vpn/.quellaport_global"; }

    std::unique_ptr<UserPreferences> open(PreferenceScope scope = UserPreferenceScope,
                                          const std::vector<bool>& restrictions = kNone,
                                          const std::string& user = "") const
    {
        return std::make_unique<UserPreferences>(scope, restrictions, user);
    }

    static void fill(UserPreferences& p)
    {
        p.setDefaultUser("alice<admin>");
        p.setDefaultSecondUser("bob & co");
        p.setClientCertThumbprint("AA11");
        p.setMultiClientCertThumbprints({"T1", "T2"});
        p.setServerCertThumbprint("BB22");
        p.setDefaultHostName("Main ]]> Gateway");
        p.setDefaultHostAddress("vpn.example.com");
        p.setDefaultGroup("<![CDATA[group]]>");
        p.setProxyHost("proxy");
        p.setProxyPort("8080");
        p.setSDITokenType(SDI_TOKEN_TYPE_SOFTWARE);
        p.setAHSCacheXML(kCache);
    }

    static void addControllable(UserPreferences& p)
    {
        std::map<std::string, std::string> none;
        p.setControllablePreference("AutoReconnect", "true", none, "");
        p.setControllablePreference("AutoReconnectBehavior", "DisconnectOnSuspend", none, "AutoReconnect");
        p.setControllablePreference("LocalLanAccess", "true", none, "");
    }

    static std::string prefValue(UserPreferences& p, PreferenceId id)
    {
        Preference* pref = nullptr;
        if (!p.getControllablePreferences()->getPreference(id, pref) || pref == nullptr) return "<none>";
        return pref->getPreferenceValue();
    }

    // A controllable preference set as the preference manager sets one: the value of the
    // entry there, else a new entry.
    static void setControllable(UserPreferences& p, const std::string& name, const std::string& value)
    {
        CManualLockGuard guard(p.getLock());
        Preference* pref = nullptr;
        if (p.getControllablePreferences()->getPreference(PreferenceBase::getPreferenceIdFromName(name), pref) &&
            pref != nullptr) {
            pref->setPreferenceValue(value);
        } else {
            std::map<std::string, std::string> none;
            p.setControllablePreference(name, value, none, "");
        }
        p.hasUpdates(true);
    }
};

}  // namespace

// Each caching restriction: the file keeps exactly the elements the restriction allows,
// it is valid XML, and what it keeps reads back unchanged.
TEST_F(UserPreferencesTest, FileHoldsWhatEachCachingRestrictionAllows)
{
    const std::vector<std::string> userNames = {"DefaultUser", "DefaultSecondUser"};
    const std::vector<std::string> thumbprints = {"ClientCertificateThumbprint",
                                                  "MultipleClientCertificateThumbprints",
                                                  "ServerCertificateThumbprint"};
    const std::vector<std::string> others = {"DefaultHostName", "DefaultHostAddress", "DefaultGroup",
                                             "ProxyHost", "ProxyPort", "SDITokenType"};
    struct Case
    {
        RestrictPrefCachingOption option;
        bool names, prints, other, cache;
    };
    const Case cases[] = {
        {RESTRICT_PREF_CACHING_NONE, true, true, true, true},
        {RESTRICT_PREF_CACHING_CREDENTIALS, false, true, true, true},
        {RESTRICT_PREF_CACHING_THUMBPRINTS, true, false, true, true},
        {RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS, false, false, true, true},
        {RESTRICT_PREF_CACHING_AUTOMATIC_SERVER_SELECTION, true, true, true, false},
        {RESTRICT_PREF_CACHING_ALL, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sg_restrictPrefCachingOptionToStrMap.at(c.option));
        std::filesystem::remove_all(m_home + "/.vpn");
        {
            auto prefs = open(UserPreferenceScope, restriction(c.option));
            fill(*prefs);
            prefs->storeAutomaticPreferences();
            addControllable(*prefs);
            ASSERT_TRUE(prefs->storeControllablePreferences());
        }
        ASSERT_EQ(runXmllint(userFile()), 0) << readTextFile(userFile());

        std::vector<std::string> expected;
        if (c.names) expected.insert(expected.end(), userNames.begin(), userNames.end());
        if (c.prints) expected.insert(expected.end(), thumbprints.begin(), thumbprints.end());
        if (c.other) expected.insert(expected.end(), others.begin(), others.end());
        if (c.cache) expected.push_back("HeadendSelectionCache");
        expected.push_back("ControllablePreferences");
        DocumentShape shape = shapeOf(userFile());
        EXPECT_EQ(shape.children(), expected);
        EXPECT_TRUE(shape.attributes.empty());

        auto back = open();
        EXPECT_FALSE(back->hasUpdates());
        EXPECT_EQ(back->getDefaultUser(), c.names ? "alice<admin>" : "");
        EXPECT_EQ(back->getDefaultSecondUser(), c.names ? "bob & co" : "");
        EXPECT_EQ(back->getClientCertThumbprint(), c.prints ? "AA11" : "");
        EXPECT_EQ(back->getMultiClientCertThumbprints(),
                  (c.prints ? std::list<std::string>{"T1", "T2"} : std::list<std::string>{}));
        EXPECT_EQ(back->getServerCertThumbprint(), c.prints ? "BB22" : "");
        EXPECT_EQ(back->getDefaultHostName(), c.other ? "Main ]]> Gateway" : "");
        EXPECT_EQ(back->getDefaultGroup(), c.other ? "<![CDATA[group]]>" : "");
        EXPECT_EQ(back->getProxyPort(), c.other ? "8080" : "");
        EXPECT_EQ(back->getSDITokenType(), c.other ? SDI_TOKEN_TYPE_SOFTWARE : SDI_TOKEN_TYPE_NONE);
        EXPECT_EQ(back->getAHSCacheXML(), c.cache ? kCache : "");
        EXPECT_EQ(prefValue(*back, AutoReconnect), "true");
        EXPECT_EQ(prefValue(*back, AutoReconnectBehavior), "DisconnectOnSuspend");
        EXPECT_EQ(prefValue(*back, LocalLanAccess), "true");
    }
}

TEST_F(UserPreferencesTest, EmptyAndFullThumbprintLists)
{
    {
        auto prefs = open();
        prefs->setDefaultUser("x");
        prefs->storeAutomaticPreferences();
    }
    DocumentShape empty = shapeOf(userFile());
    EXPECT_NE(std::find(empty.paths.begin(), empty.paths.end(),
                        "QuellaportPreferences/MultipleClientCertificateThumbprints"),
              empty.paths.end());
    EXPECT_EQ(std::count(empty.paths.begin(), empty.paths.end(),
                         "QuellaportPreferences/MultipleClientCertificateThumbprints/Thumbprint"),
              0);
    // No cache text: no cache element.
    EXPECT_EQ(std::count(empty.paths.begin(), empty.paths.end(), "QuellaportPreferences/HeadendSelectionCache"), 0);
}

// A file that was pretty-printed or edited by hand reads back with every value.
TEST_F(UserPreferencesTest, HandEditedFileReadsEveryValue)
{
    std::filesystem::create_directories(m_home + "/.vpn");
    writeTextFile(userFile(),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<QuellaportPreferences>\n"
                  "    <DefaultUser>\n        alice\n    </DefaultUser>\n"
                  "    <DefaultSecondUser>bo<!-- note -->b</DefaultSecondUser>\n"
                  "    <MultipleClientCertificateThumbprints>\n"
                  "        <Thumbprint> T1 </Thumbprint>\n"
                  "        <Thumbprint></Thumbprint>\n"
                  "        <Thumbprint>\n T2\n </Thumbprint>\n"
                  "    </MultipleClientCertificateThumbprints>\n"
                  "    <DefaultHost>gw.example.com</DefaultHost>\n"
                  "    <DefaultGroup><![CDATA[a<b]]></DefaultGroup>\n"
                  "    <SDITokenType>\n hardware\n </SDITokenType>\n"
                  "    <HeadendSelectionCache>\n"
                  "        <![CDATA[<SelectionEntry><Host>a</Host></SelectionEntry>\n"
                  "<SelectionEntry><Host>b</Host></SelectionEntry>]]>\n"
                  "    </HeadendSelectionCache>\n"
                  "    <ControllablePreferences>\n"
                  "        <AutoReconnect>\n            true\n"
                  "            <AutoReconnectBehavior>\n                ReconnectAfterResume\n"
                  "            </AutoReconnectBehavior>\n"
                  "        </AutoReconnect>\n"
                  "        <LocalLanAccess>false</LocalLanAccess>\n"
                  "    </ControllablePreferences>\n"
                  "</QuellaportPreferences>\n");
    auto prefs = open();
    EXPECT_EQ(prefs->getDefaultUser(), "alice");
    EXPECT_EQ(prefs->getDefaultSecondUser(), "bob");
    EXPECT_EQ(prefs->getMultiClientCertThumbprints(), (std::list<std::string>{"T1", "T2"}));
    EXPECT_EQ(prefs->getDefaultHostName(), "gw.example.com");
    EXPECT_EQ(prefs->getDefaultGroup(), "a<b");
    EXPECT_EQ(prefs->getSDITokenType(), SDI_TOKEN_TYPE_HARDWARE);
    EXPECT_EQ(prefs->getAHSCacheXML(),
              "<SelectionEntry><Host>a</Host></SelectionEntry>\n<SelectionEntry><Host>b</Host></SelectionEntry>");
    EXPECT_EQ(prefValue(*prefs, AutoReconnect), "true");
    EXPECT_EQ(prefValue(*prefs, AutoReconnectBehavior), "ReconnectAfterResume");
    EXPECT_EQ(prefValue(*prefs, LocalLanAccess), "false");
    Preference* parent = nullptr;
    ASSERT_TRUE(prefs->getControllablePreferences()->getPreference(AutoReconnect, parent));
    ASSERT_EQ(parent->getChildren().size(), 1U);
    EXPECT_EQ(parent->getChildren().front()->getPreferenceId(), AutoReconnectBehavior);
    EXPECT_FALSE(prefs->hasUpdates());
}

// An older file that wrote the cache as markup still gives the cache text.
TEST_F(UserPreferencesTest, CacheWrittenAsMarkupIsTakenFromTheRawText)
{
    std::filesystem::create_directories(m_home + "/.vpn");
    writeTextFile(userFile(), "<QuellaportPreferences><HeadendSelectionCache><SelectionEntry><Host>a"
                              "</Host></SelectionEntry></HeadendSelectionCache></QuellaportPreferences>");
    EXPECT_EQ(open()->getAHSCacheXML(), "<SelectionEntry><Host>a</Host></SelectionEntry>");
}

TEST_F(UserPreferencesTest, UndefinedElementsAndTokenTextsAreLogged)
{
    std::filesystem::create_directories(m_home + "/.vpn");
    writeTextFile(userFile(), "<QuellaportPreferences><Thumbprint>T9</Thumbprint>"
                              "<SDITokenType>Software</SDITokenType><DefaultUser>u</DefaultUser>"
                              "</QuellaportPreferences>");
    auto prefs = open();
    EXPECT_TRUE(logged("Attempt to set undefined preference <Thumbprint>."));
    EXPECT_TRUE(logged("Invalid sdi token - Software"));
    EXPECT_EQ(prefs->getSDITokenType(), SDI_TOKEN_TYPE_NONE);
    EXPECT_FALSE(prefs->hasMultiClientCertThumbprints());
    EXPECT_EQ(prefs->getDefaultUser(), "u");
}

TEST_F(UserPreferencesTest, UnparsableFileIsLoggedAndLeavesTheObjectUsable)
{
    std::filesystem::create_directories(m_home + "/.vpn");
    writeTextFile(userFile(), "<QuellaportPreferences><DefaultUser>u</DefaultUser><Default");
    auto prefs = open();
    EXPECT_TRUE(logged("Unable to parse preference xml file <" + userFile() + ">."));
    EXPECT_EQ(prefs->getDefaultUser(), "u");
    EXPECT_TRUE(prefs->hasUpdates());
}

// A per-user file left in the home directory by an older client is copied into ~/.vpn;
// the copy is read and later written, the original stays as it was.
TEST_F(UserPreferencesTest, LegacyFileIsCopiedIntoItsNewFolder)
{
    const std::string legacy = m_home + "/.quellaport";
    const std::string original = "<QuellaportPreferences><DefaultUser>old</DefaultUser>"
                                 "<ControllablePreferences><LocalLanAccess>true</LocalLanAccess>"
                                 "</ControllablePreferences></QuellaportPreferences>";
    writeTextFile(legacy, original);
    ASSERT_EQ(chmod(legacy.c_str(), 0644), 0);
    {
        auto prefs = open(UserPreferenceScope, kNone, "alice");
        EXPECT_EQ(prefs->getDirectory(), m_home + "/.vpn/");
        EXPECT_EQ(prefs->getDefaultUser(), "old");
        EXPECT_EQ(prefValue(*prefs, LocalLanAccess), "true");
        ASSERT_TRUE(exists(userFile()));
        EXPECT_EQ(modeOf(userFile()), 0600U);
        EXPECT_EQ(modeOf(m_home + "/.vpn") & 0077U, 0U);
        prefs->setDefaultUser("new");
        prefs->storeAutomaticPreferences();
    }
    EXPECT_EQ(readTextFile(legacy), original);
    EXPECT_EQ(open()->getDefaultUser(), "new");
    EXPECT_EQ(prefValue(*open(), LocalLanAccess), "true");
}

// Only the user's own plain file is taken over: never through a link, never another
// user's file; what is refused leaves no copy.
TEST_F(UserPreferencesTest, LegacyFileIsCopiedOnlyWhenItIsTheUsersOwnPlainFile)
{
    const std::string legacy = m_home + "/.quellaport";
    const std::string elsewhere = m_root + "/elsewhere";
    writeTextFile(elsewhere, "<QuellaportPreferences><DefaultUser>elsewhere</DefaultUser></QuellaportPreferences>");
    const uid_t self = ::geteuid();
    struct Case
    {
        const char* what;
        bool link;
        uid_t owner;
        bool copied;
    };
    const Case cases[] = {
        {"the user's file", false, self, true},
        {"a link to another file", true, self, false},
        {"a file of another user", false, 65534, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != self && self != 0) continue;
        std::filesystem::remove_all(m_home + "/.vpn");
        std::filesystem::remove(legacy);
        if (c.link) {
            ASSERT_EQ(::symlink(elsewhere.c_str(), legacy.c_str()), 0);
        } else {
            writeTextFile(legacy, "<QuellaportPreferences><DefaultUser>old</DefaultUser></QuellaportPreferences>");
            ASSERT_EQ(::chown(legacy.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        }
        EXPECT_EQ(UserPreferences::CopyLegacyFile(m_home + "/", m_home + "/.vpn/", ".quellaport", ""), c.copied);
        EXPECT_EQ(exists(userFile()), c.copied);
        if (c.copied) {
            EXPECT_EQ(readTextFile(userFile()), readTextFile(legacy));
        }
    }
}

// The copy is private from the moment it has its name: its mode is set before it is renamed
// into place, never by its path afterwards (where a link could stand by then).
TEST_F(UserPreferencesTest, LegacyCopyHasItsModeBeforeItHasItsName)
{
    const std::string legacy = m_home + "/.quellaport";
    writeTextFile(legacy, "<QuellaportPreferences><DefaultUser>old</DefaultUser></QuellaportPreferences>");
    ASSERT_EQ(::chmod(legacy.c_str(), 0644), 0);
    ASSERT_EQ(::mkdir((m_home + "/.vpn").c_str(), 0700), 0);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (m_home + "/.vpn").c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB), 0);
    ASSERT_TRUE(UserPreferences::CopyLegacyFile(m_home + "/", m_home + "/.vpn/", ".quellaport", ""));
    EXPECT_EQ(modeOf(userFile()), 0600U);
    // The events of the copy, in order: none changes the file's attributes once it is there.
    std::vector<std::string> events;
    alignas(inotify_event) char buffer[8192];
    ssize_t got = 0;
    while ((got = ::read(watch, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            const std::string name = event->len > 0 ? event->name : "";
            const char* kind = (event->mask & IN_ATTRIB) != 0 ? "attrib " : "named ";
            events.push_back(kind + name);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    const auto named = std::find(events.begin(), events.end(), "named .quellaport");
    ASSERT_NE(named, events.end());
    EXPECT_EQ(std::find(named, events.end(), "attrib .quellaport"), events.end());
}

// Root working for a user (a service, or a set-user-id program) copies as the user whose
// home it is: the folder and the copy are that user's, and a link the user placed to a
// file only root may read gives nothing of it, neither as a copy nor as preferences read.
TEST_F(UserPreferencesTest, RootCopiesTheLegacyFileAsTheUserWhoseHomeItIs)
{
    if (::geteuid() != 0) GTEST_SKIP() << "acting for another user needs root";
    constexpr uid_t kUser = 65534;
    for (const std::string& dir : {m_tmp.Root(), m_root, m_root + "/home"}) ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chown(m_home.c_str(), kUser, kUser), 0);
    const std::string legacy = m_home + "/.quellaport";
    const std::string secret = m_root + "/root-only";
    writeTextFile(secret, "<QuellaportPreferences><DefaultUser>root-secret</DefaultUser></QuellaportPreferences>");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    struct Case
    {
        const char* what;
        bool link;
        const char* defaultUser;
    };
    const Case cases[] = {
        {"the user's file", false, "old"},
        {"a link to a file only root may read", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(m_home + "/.vpn");
        std::filesystem::remove(legacy);
        if (c.link) {
            ASSERT_EQ(::symlink(secret.c_str(), legacy.c_str()), 0);
            ASSERT_EQ(::lchown(legacy.c_str(), kUser, kUser), 0);
        } else {
            writeTextFile(legacy, "<QuellaportPreferences><DefaultUser>old</DefaultUser></QuellaportPreferences>");
            ASSERT_EQ(::chown(legacy.c_str(), kUser, kUser), 0);
            ASSERT_EQ(::chmod(legacy.c_str(), 0644), 0);
        }
        auto prefs = open(UserPreferenceScope, kNone, "alice");
        EXPECT_EQ(prefs->getDefaultUser(), c.defaultUser);
        struct stat folder {};
        ASSERT_EQ(::lstat((m_home + "/.vpn").c_str(), &folder), 0);
        EXPECT_EQ(folder.st_uid, kUser);
        EXPECT_EQ(folder.st_mode & 07777, 0700U);
        struct stat copy {};
        if (!c.link) {
            ASSERT_EQ(::lstat(userFile().c_str(), &copy), 0);
            EXPECT_EQ(copy.st_uid, kUser);
            EXPECT_EQ(copy.st_mode & 07777, 0600U);
        } else {
            EXPECT_FALSE(exists(userFile()));
        }
    }
    EXPECT_FALSE(logged("root-secret"));
}

TEST_F(UserPreferencesTest, NewFoldersAndFilesGetTheirModes)
{
    const mode_t previous = umask(022);
    {
        auto user = open();
        user->setDefaultUser("u");
        user->storeAutomaticPreferences();
        auto global = open(GlobalPreferenceScope);
        global->setAHSCacheXML(kCache);
        global->storeAutomaticPreferences();
    }
    umask(previous);
    EXPECT_EQ(modeOf(m_home + "/.vpn"), 0700U);
    EXPECT_EQ(modeOf(userFile()), 0600U);
    EXPECT_EQ(modeOf(m_install + "/vpn"), 0755U);
    EXPECT_EQ(modeOf(globalFile()), 0644U);
    EXPECT_EQ(runXmllint(globalFile()), 0);
    EXPECT_EQ(open(GlobalPreferenceScope)->getAHSCacheXML(), kCache);
    // No temporary files are left behind: the file and the lock file its stores take.
    std::set<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(m_home + "/.vpn")) entries.insert(e.path().filename());
    EXPECT_EQ(entries, (std::set<std::string>{".quellaport", ".quellaport.lock"}));
    EXPECT_EQ(modeOf(userFile() + ".lock"), 0600U);
}

// Without a home directory there is no per-user folder: nothing is read or written, and
// nothing lands in the working directory.
TEST_F(UserPreferencesTest, NoHomeMeansNoFolderNotTheWorkingDirectory)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(m_root.c_str()), 0);
    writeTextFile(m_root + "/.quellaport", "<QuellaportPreferences><DefaultUser>planted</DefaultUser></QuellaportPreferences>");
    {
        auto prefs = open(UserPreferenceScope, kNone, "nobody-here");
        EXPECT_TRUE(prefs->getDirectory().empty());
        EXPECT_TRUE(logged("Preferences directory not found"));
        EXPECT_EQ(prefs->getDefaultUser(), "");
        prefs->setDefaultUser("someone");
        EXPECT_FALSE(prefs->storeControllablePreferences());
        prefs->storeAutomaticPreferences();
        EXPECT_TRUE(logged("Write of user preferences failed."));
    }
    EXPECT_EQ(readTextFile(m_root + "/.quellaport"),
              "<QuellaportPreferences><DefaultUser>planted</DefaultUser></QuellaportPreferences>");
    EXPECT_FALSE(exists(m_root + "/.vpn"));
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(UserPreferencesTest, SettersMarkPendingOnlyForChangesOrRestrictedValues)
{
    auto plain = open();
    EXPECT_FALSE(plain->hasUpdates());
    plain->setDefaultHostName("");
    EXPECT_FALSE(plain->hasUpdates());
    plain->setDefaultHostName("h");
    EXPECT_TRUE(plain->hasUpdates());
    plain->hasUpdates(false);
    plain->setDefaultHostName("h");
    EXPECT_FALSE(plain->hasUpdates());
    plain->setMultiClientCertThumbprints({});
    EXPECT_FALSE(plain->hasUpdates());

    // Under "All", a value that may not be cached forces a rewrite even when unchanged.
    auto all = open(UserPreferenceScope, restriction(RESTRICT_PREF_CACHING_ALL));
    all->setDefaultGroup("g");
    all->hasUpdates(false);
    all->setDefaultGroup("g");
    EXPECT_TRUE(all->hasUpdates());
    all->hasUpdates(false);
    all->setDefaultGroup("");
    EXPECT_TRUE(all->hasUpdates());  // changed
    all->hasUpdates(false);
    all->setDefaultGroup("");
    EXPECT_FALSE(all->hasUpdates());

    // Nothing pending: the stores do nothing.
    plain->hasUpdates(false);
    plain->storeAutomaticPreferences();
    EXPECT_TRUE(plain->storeControllablePreferences());
    EXPECT_FALSE(exists(userFile()));
}

TEST_F(UserPreferencesTest, ClearPendingRestoresWhatWasLastStored)
{
    auto prefs = open();
    prefs->setDefaultUser("stored");
    prefs->setMultiClientCertThumbprints({"A"});
    prefs->storeAutomaticPreferences();
    prefs->setDefaultUser("unsaved");
    prefs->setMultiClientCertThumbprints({"B", "C"});
    prefs->setDefaultGroup("g");
    prefs->clearPendingPreferences();
    EXPECT_FALSE(prefs->hasUpdates());
    EXPECT_EQ(prefs->getDefaultUser(), "stored");
    EXPECT_EQ(prefs->getMultiClientCertThumbprints(), std::list<std::string>{"A"});
    EXPECT_EQ(prefs->getDefaultGroup(), "");
}

// The automatic store writes the controllable preferences as last stored; the controllable
// store writes the new ones with the automatic values as last stored, except the server
// thumbprint and the cache, which it takes as they are now.
TEST_F(UserPreferencesTest, TheTwoStoresWriteDifferentSources)
{
    auto prefs = open();
    prefs->setDefaultUser("first");
    prefs->storeAutomaticPreferences();

    std::map<std::string, std::string> none;
    prefs->setControllablePreference("LocalLanAccess", "true", none, "");
    prefs->storeAutomaticPreferences();
    EXPECT_EQ(prefValue(*open(), LocalLanAccess), "<none>");

    prefs->setDefaultUser("second");
    prefs->setServerCertThumbprint("SRV");
    prefs->setAHSCacheXML(kCache);
    ASSERT_TRUE(prefs->storeControllablePreferences());
    auto back = open();
    EXPECT_EQ(prefValue(*back, LocalLanAccess), "true");
    EXPECT_EQ(back->getDefaultUser(), "first");
    EXPECT_EQ(back->getServerCertThumbprint(), "SRV");
    EXPECT_EQ(back->getAHSCacheXML(), kCache);
    EXPECT_TRUE(prefs->hasUpdates());  // the stores leave pending as it was
}

TEST_F(UserPreferencesTest, AutomaticValuesByIdentifierAndTokenConversions)
{
    auto prefs = open(GlobalPreferenceScope);
    EXPECT_EQ(prefs->setAutomaticPreferenceValue(AUTO_PREFERENCE_HEADEND_SELECTION_CACHE, kCache), 0);
    EXPECT_EQ(prefs->getAutomaticPreferenceValue(AUTO_PREFERENCE_HEADEND_SELECTION_CACHE), kCache);
    EXPECT_NE(prefs->setAutomaticPreferenceValue(static_cast<AutoPreferenceId>(3), "x"), 0);
    EXPECT_EQ(prefs->getAutomaticPreferenceValue(static_cast<AutoPreferenceId>(3)), "");
    EXPECT_TRUE(logged("prefId '3' not defined"));
    EXPECT_EQ(prefs->convertSDITokenType(SDI_TOKEN_TYPE_HARDWARE), "hardware");
    EXPECT_EQ(prefs->convertSDITokenType(static_cast<SDITokenType>(9)), "none");
    EXPECT_TRUE(logged("Invalid sdi type - 9"));
    EXPECT_EQ(prefs->convertSDITokenType(std::string()), SDI_TOKEN_TYPE_NONE);
    EXPECT_EQ(prefs->getFileName(), ".quellaport_global");
    EXPECT_EQ(prefs->getDirectory(), m_install + "/vpn/");
}

// The object's lock keeps readers on other threads consistent with a writer that sets,
// stores and restores.
TEST_F(UserPreferencesTest, ConcurrentSettersGettersAndStores)
{
    auto prefs = open();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            const std::string user = prefs->getDefaultUser();
            EXPECT_TRUE(user.empty() || user.rfind("user", 0) == 0) << user;
            (void)prefs->getMultiClientCertThumbprints();
            (void)prefs->hasUpdates();
        }
    });
    for (int i = 0; i < 50; ++i) {
        prefs->setDefaultUser("user" + std::to_string(i));
        prefs->setMultiClientCertThumbprints({std::to_string(i), "x"});
        if (i % 10 == 0) {
            prefs->storeAutomaticPreferences();
        }
        if (i % 7 == 0) {
            prefs->clearPendingPreferences();
        }
    }
    done = true;
    reader.join();
    EXPECT_EQ(runXmllint(userFile()), 0);
}

// Two clients of one user (a tray application and the command-line program) each read the
// file at their start; a store writes what that client changed on top of the file as it is
// now, so the values the other one stored meanwhile stay: the user and host that one
// client's connect remembered, the choices each saved, a removal.
TEST_F(UserPreferencesTest, AStoreKeepsWhatAnotherClientStoredMeanwhile)
{
    std::filesystem::create_directories(m_home + "/.vpn");
    writeTextFile(userFile(), "<QuellaportPreferences><ControllablePreferences>"
                              "<LocalLanAccess>true</LocalLanAccess>"
                              "<AutoReconnect>true<AutoReconnectBehavior>ReconnectAfterResume</AutoReconnectBehavior>"
                              "</AutoReconnect></ControllablePreferences></QuellaportPreferences>");
    auto tray = open();
    auto program = open();

    tray->setDefaultUser("alice");
    tray->setDefaultHostName("vpn.test");
    tray->storeAutomaticPreferences();
    setControllable(*tray, "MinimizeOnConnect", "false");
    setControllable(*tray, "AutoReconnectBehavior", "DisconnectOnSuspend");
    ASSERT_TRUE(tray->storeControllablePreferences());

    setControllable(*program, "BlockUntrustedServers", "false");
    {
        CManualLockGuard guard(program->getLock());
        ASSERT_TRUE(program->getControllablePreferences()->removeAndDeletePreference(LocalLanAccess, false));
    }
    ASSERT_TRUE(program->storeControllablePreferences());
    program->setDefaultGroup("staff");
    program->storeAutomaticPreferences();

    auto back = open();
    EXPECT_EQ(back->getDefaultUser(), "alice");
    EXPECT_EQ(back->getDefaultHostName(), "vpn.test");
    EXPECT_EQ(back->getDefaultGroup(), "staff");
    EXPECT_EQ(prefValue(*back, MinimizeOnConnect), "false");
    EXPECT_EQ(prefValue(*back, BlockUntrustedServers), "false");
    EXPECT_EQ(prefValue(*back, LocalLanAccess), "<none>");
    EXPECT_EQ(prefValue(*back, AutoReconnect), "true");
    EXPECT_EQ(prefValue(*back, AutoReconnectBehavior), "DisconnectOnSuspend");
    EXPECT_EQ(runXmllint(userFile()), 0);
}

// A store that could not write leaves its values changed: the next store writes them, as
// it writes only what changed.
TEST_F(UserPreferencesTest, WhatAFailedStoreCouldNotWriteTheNextStoreWrites)
{
    writeTextFile(m_home + "/.vpn", "a file where the folder belongs");
    auto prefs = open();
    prefs->setDefaultUser("alice");
    prefs->storeAutomaticPreferences();
    EXPECT_TRUE(logged("Write of user preferences failed."));
    ASSERT_EQ(::unlink((m_home + "/.vpn").c_str()), 0);
    prefs->storeAutomaticPreferences();
    EXPECT_EQ(open()->getDefaultUser(), "alice");
}

// The file is parsed once per version of it: the stores of a client that read or wrote it
// last take their copy for the file as it is, and only a file another client wrote since is
// parsed again. Each parse logs its first unknown element once (the file holds two).
TEST_F(UserPreferencesTest, TheFileIsParsedOncePerVersion)
{
    std::filesystem::create_directories(m_home + "/.vpn");
    writeTextFile(userFile(), "<QuellaportPreferences><NewerSetting>x</NewerSetting><ControllablePreferences>"
                              "<NewerPreference>on</NewerPreference></ControllablePreferences></QuellaportPreferences>");
    const auto parses = [this] { return countLogged("Attempt to set undefined preference <NewerSetting>."); };
    auto program = open();
    program->setDefaultUser("alice");
    program->storeAutomaticPreferences();
    setControllable(*program, "LocalLanAccess", "true");
    ASSERT_TRUE(program->storeControllablePreferences());
    program->setDefaultGroup("staff");
    program->storeAutomaticPreferences();
    EXPECT_EQ(parses(), 1U);
    EXPECT_EQ(countLogged("Attempt to set undefined preference"), 1U);

    auto tray = open();  // reads the file: 2
    tray->setDefaultHostName("vpn.test");
    tray->storeAutomaticPreferences();
    EXPECT_EQ(parses(), 2U);
    program->setProxyHost("proxy");
    program->storeAutomaticPreferences();  // the tray wrote it: 3
    EXPECT_EQ(parses(), 3U);

    auto back = open();
    EXPECT_EQ(back->getDefaultUser(), "alice");
    EXPECT_EQ(back->getDefaultGroup(), "staff");
    EXPECT_EQ(back->getDefaultHostName(), "vpn.test");
    EXPECT_EQ(back->getProxyHost(), "proxy");
    EXPECT_EQ(prefValue(*back, LocalLanAccess), "true");
}

// A newer client's entries, unknown here (beside the values, and among the controllable
// preferences, with attributes, text and children), are written back as they are by every
// store; what this client changed is written beside them.
TEST_F(UserPreferencesTest, EntriesUnknownHereAreKeptByEveryStore)
{
    std::filesystem::create_directories(m_home + "/.vpn");
    const std::string rootEntry = "<NewerSetting mode=\"fast &amp; safe\">text<Part>a</Part><Part>b</Part></NewerSetting>";
    const std::string preferenceEntry = "<NewerPreference>on</NewerPreference>";
    writeTextFile(userFile(), "<QuellaportPreferences><DefaultUser>alice</DefaultUser>" + rootEntry +
                                  "<ControllablePreferences><LocalLanAccess>true</LocalLanAccess>" + preferenceEntry +
                                  "</ControllablePreferences></QuellaportPreferences>");
    auto prefs = open();
    EXPECT_TRUE(logged("2 elements of"));
    prefs->setDefaultGroup("staff");
    prefs->storeAutomaticPreferences();
    setControllable(*prefs, "LocalLanAccess", "false");
    ASSERT_TRUE(prefs->storeControllablePreferences());

    std::string file = readTextFile(userFile());
    file.erase(std::remove(file.begin(), file.end(), '\n'), file.end());
    EXPECT_NE(file.find(rootEntry), std::string::npos) << file;
    EXPECT_NE(file.find(preferenceEntry), std::string::npos) << file;
    EXPECT_EQ(runXmllint(userFile()), 0);
    auto back = open();
    EXPECT_EQ(back->getDefaultUser(), "alice");
    EXPECT_EQ(back->getDefaultGroup(), "staff");
    EXPECT_EQ(prefValue(*back, LocalLanAccess), "false");
}

// Another process holds the lock beside the file and never lets it go (a client stopped in
// the middle of its store). A store waits for it no longer than the set bound, or until its
// caller's abort check answers true, and then stores without it; while it waits, no getter
// of the object waits with it.
class UserPreferencesLockHeldTest : public UserPreferencesTest
{
protected:
    void SetUp() override
    {
        UserPreferencesTest::SetUp();
        std::filesystem::create_directories(m_home + "/.vpn");
        // An open of its own: flock(2) excludes it from the store's open as another process.
        m_holder = ::open((userFile() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(m_holder, 0);
        ASSERT_EQ(::flock(m_holder, LOCK_EX), 0);
    }
    void TearDown() override
    {
        release();
        UserPreferences::SetFileLockWait(UserPreferences::FILE_LOCK_WAIT);
        UserPreferencesTest::TearDown();
    }
    void release()
    {
        if (m_holder >= 0) ::close(m_holder);
        m_holder = -1;
    }
    // Whether run ended within 30 s; if not, the holder lets go, so that it ends all the same.
    bool endsWhileHeld(std::future<void>& run)
    {
        const bool ended = run.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (!ended) release();
        run.get();
        return ended;
    }
    // The store has found the lock held and waits for it.
    bool storeWaits() const
    {
        return m_store->WaitFor(
            [](const CCaptureLogger::Entry& e) { return e.text.find("is held by another process: waiting") != std::string::npos; },
            std::chrono::seconds(30));
    }

    int m_holder = -1;
};

TEST_F(UserPreferencesLockHeldTest, StoreWaitsTheBoundThenStoresWithoutTheLock)
{
    UserPreferences::SetFileLockWait(std::chrono::milliseconds(20));
    auto prefs = open();
    bool stored = false;
    std::future<void> stores = std::async(std::launch::async, [&] {
        prefs->setDefaultUser("alice");
        prefs->storeAutomaticPreferences();
        setControllable(*prefs, "LocalLanAccess", "true");
        stored = prefs->storeControllablePreferences();
    });
    EXPECT_TRUE(endsWhileHeld(stores)) << "a store waited past its bound";
    EXPECT_TRUE(stored);
    EXPECT_TRUE(logged("without its lock file"));
    release();
    auto back = open();
    EXPECT_EQ(back->getDefaultUser(), "alice");
    EXPECT_EQ(prefValue(*back, LocalLanAccess), "true");
}

TEST_F(UserPreferencesLockHeldTest, AbortEndsTheWaitAndGettersNeverWaitForIt)
{
    UserPreferences::SetFileLockWait(std::chrono::minutes(10));
    auto prefs = open();
    prefs->setDefaultHostName("vpn.test");
    std::atomic<bool> abort{false};
    std::future<void> store =
        std::async(std::launch::async, [&] { prefs->storeAutomaticPreferences([&] { return abort.load(); }); });
    if (!storeWaits()) {
        ADD_FAILURE() << "the store did not find the lock held";
        release();  // so that the store ends
        store.get();
        return;
    }

    // The getters and setters of the object, and a store of another object's, all answer
    // while the store waits (each run ends or the holder is let go after the deadline).
    std::promise<void> answered;
    std::future<void> answer = answered.get_future();
    std::thread reader([&] {
        EXPECT_EQ(prefs->getDefaultHostName(), "vpn.test");
        EXPECT_TRUE(prefs->hasUpdates());
        prefs->setDefaultGroup("staff");
        answered.set_value();
    });
    const bool readerAnswered = answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(readerAnswered) << "a getter waited for the file's lock";
    if (!readerAnswered) release();
    reader.join();

    abort = true;
    EXPECT_TRUE(endsWhileHeld(store)) << "the abort did not end the wait";  // not the bound of ten minutes
    EXPECT_TRUE(logged("without its lock file"));
    release();
    EXPECT_EQ(open()->getDefaultHostName(), "vpn.test");
}

// Two processes of one user, each with its copy read before the other stored anything,
// store their own values round after round: one after the other, and at once. Afterwards
// the file holds the last value each of them stored, whatever the order of their stores.
struct ProcessesCase
{
    const char* name;
    bool atOnce;
};

class UserPreferencesProcessesTest : public UserPreferencesTest, public ::testing::WithParamInterface<ProcessesCase>
{
protected:
    static constexpr int kRounds = 40;

    struct Client
    {
        pid_t pid = -1;
        int go = -1;  // the word to start: one byte, or the end of the pipe
    };

    // A child process: reads its copy of the file, says so on ready, waits for the word
    // and runs its rounds. Its exit status is 0 when every store reported success.
    Client startClient(int ready, void (*round)(UserPreferences&, int))
    {
        int go[2];
        if (::pipe(go) != 0) return Client{};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            UserPreferences prefs(UserPreferenceScope, kNone, "");
            char byte = 'r';
            if (::write(ready, &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(2);
            for (int i = 0; i < kRounds; ++i) round(prefs, i);
            ::_exit(prefs.storeControllablePreferences() ? 0 : 1);
        }
        ::close(go[0]);
        return Client{pid, go[1]};
    }
    static bool start(const Client& client)
    {
        const char byte = 'g';
        return ::write(client.go, &byte, 1) == 1;
    }
    static int finish(Client& client)
    {
        ::close(client.go);
        int status = 0;
        if (::waitpid(client.pid, &status, 0) != client.pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
    // Both children have read their copies (bounded wait).
    static bool bothReady(int ready)
    {
        for (int seen = 0; seen < 2;) {
            pollfd p{ready, POLLIN, 0};
            char byte = 0;
            if (::poll(&p, 1, 30000) != 1 || ::read(ready, &byte, 1) != 1) return false;
            ++seen;
        }
        return true;
    }

    // The tray application: what its connects remember, and one choice.
    static void trayRound(UserPreferences& prefs, int i)
    {
        prefs.setDefaultUser("alice-" + std::to_string(i));
        prefs.setDefaultHostName("vpn-" + std::to_string(i) + ".test");
        prefs.storeAutomaticPreferences();
        setControllable(prefs, "MinimizeOnConnect", i % 2 == 0 ? "true" : "false");
        prefs.storeControllablePreferences();
    }
    // The command-line program: its group and another choice.
    static void programRound(UserPreferences& prefs, int i)
    {
        prefs.setDefaultGroup("group-" + std::to_string(i));
        prefs.storeAutomaticPreferences();
        setControllable(prefs, "BlockUntrustedServers", i % 2 == 0 ? "true" : "false");
        prefs.storeControllablePreferences();
    }
};

TEST_P(UserPreferencesProcessesTest, EveryValueEachStoredIsInTheFile)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    Client tray = startClient(ready[1], &trayRound);
    Client program = startClient(ready[1], &programRound);
    ASSERT_GT(tray.pid, 0);
    ASSERT_GT(program.pid, 0);
    ASSERT_TRUE(bothReady(ready[0]));
    int trayStatus = -1;
    int programStatus = -1;
    if (GetParam().atOnce) {
        ASSERT_TRUE(start(tray) && start(program));
        trayStatus = finish(tray);
        programStatus = finish(program);
    } else {
        ASSERT_TRUE(start(tray));
        trayStatus = finish(tray);
        ASSERT_TRUE(start(program));
        programStatus = finish(program);
    }
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(trayStatus, 0);
    EXPECT_EQ(programStatus, 0);

    const std::string last = std::to_string(kRounds - 1);
    const char* lastChoice = (kRounds - 1) % 2 == 0 ? "true" : "false";
    auto back = open();
    EXPECT_EQ(back->getDefaultUser(), "alice-" + last);
    EXPECT_EQ(back->getDefaultHostName(), "vpn-" + last + ".test");
    EXPECT_EQ(back->getDefaultGroup(), "group-" + last);
    EXPECT_EQ(prefValue(*back, MinimizeOnConnect), lastChoice);
    EXPECT_EQ(prefValue(*back, BlockUntrustedServers), lastChoice);
    EXPECT_EQ(runXmllint(userFile()), 0);
}

// Two processes' stores that meet: the first to have read the file for its store waits,
// before it writes, until the second has read it too or waits on the lock beside the file
// (the children wait for it far longer than the test runs).
// Under the lock the second reads only what the first wrote, so the file keeps both values;
// without it both write what they read before either wrote, and the last drops the other's.
class UserPreferencesMeetingStoresTest : public UserPreferencesTest
{
protected:
    // A child's ends of its two pipes: it says it read, and waits for the word to write.
    static int s_saidRead;
    static int s_mayWrite;
    static void sayReadAndWaitToWrite()
    {
        char byte = 'r';
        if (::write(s_saidRead, &byte, 1) != 1 || ::read(s_mayWrite, &byte, 1) != 1) ::_exit(2);
    }

    struct Store
    {
        pid_t pid = -1;
        int read = -1;   // readable when the store has read the file
        int write = -1;  // one byte: the store may write
    };

    // A child process that stores one value with the hook between read and write above.
    static Store startStore(void (*change)(UserPreferences&))
    {
        int saidRead[2];
        int mayWrite[2];
        if (::pipe(saidRead) != 0 || ::pipe(mayWrite) != 0) return Store{};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(saidRead[0]);
            ::close(mayWrite[1]);
            s_saidRead = saidRead[1];
            s_mayWrite = mayWrite[0];
            UserPreferences prefs(UserPreferenceScope, kNone, "");
            change(prefs);
            UserPreferences::SetBetweenReadAndWriteForTesting(&sayReadAndWaitToWrite);
            UserPreferences::SetFileLockWait(std::chrono::minutes(10));
            prefs.storeAutomaticPreferences();
            ::_exit(0);
        }
        ::close(saidRead[1]);
        ::close(mayWrite[0]);
        return Store{pid, saidRead[0], mayWrite[1]};
    }
    static bool hasRead(const Store& store, int timeoutMs)
    {
        pollfd p{store.read, POLLIN, 0};
        char byte = 0;
        return ::poll(&p, 1, timeoutMs) == 1 && ::read(store.read, &byte, 1) == 1;
    }
    static bool letWrite(const Store& store)
    {
        const char byte = 'w';
        return ::write(store.write, &byte, 1) == 1;
    }
    static int finish(Store& store)
    {
        ::close(store.read);
        ::close(store.write);
        int status = 0;
        if (::waitpid(store.pid, &status, 0) != store.pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
    // Whether the process has the lock file open: it opens it only for its store, and while
    // the other store holds the lock it can only be waiting for it.
    static bool waitsOnTheLock(pid_t pid, const std::string& lockFile)
    {
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        std::error_code error;
        const std::filesystem::path lock = std::filesystem::weakly_canonical(lockFile, error);
        for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
            std::error_code readError;
            if (std::filesystem::read_symlink(entry.path(), readError) == lock) return true;
        }
        return false;
    }
};

int UserPreferencesMeetingStoresTest::s_saidRead = -1;
int UserPreferencesMeetingStoresTest::s_mayWrite = -1;

TEST_F(UserPreferencesMeetingStoresTest, TwoStoresBetweenReadAndWriteAtOnceKeepBothValues)
{
    Store stores[2] = {startStore([](UserPreferences& p) { p.setDefaultUser("alice"); }),
                       startStore([](UserPreferences& p) { p.setDefaultGroup("staff"); })};
    ASSERT_GT(stores[0].pid, 0);
    ASSERT_GT(stores[1].pid, 0);
    // The first to read, whichever it is.
    int first = -1;
    for (int waitedMs = 0; first < 0 && waitedMs < 30000; waitedMs += 10) {
        for (int i = 0; i < 2 && first < 0; ++i) {
            if (hasRead(stores[i], i == 0 ? 10 : 0)) first = i;
        }
    }
    ASSERT_GE(first, 0) << "neither store read the file";
    Store& second = stores[1 - first];
    // The second has read too, or waits on the lock (polled, with a deadline).
    bool secondRead = false;
    bool secondWaits = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!secondRead && !secondWaits && std::chrono::steady_clock::now() < deadline) {
        secondRead = hasRead(second, 10);
        secondWaits = !secondRead && waitsOnTheLock(second.pid, userFile() + ".lock");
    }
    ASSERT_TRUE(secondRead || secondWaits) << "the second store neither read nor waited";
    ASSERT_TRUE(letWrite(stores[first]));
    if (!secondRead) {
        ASSERT_TRUE(hasRead(second, 30000)) << "the second store did not read after the first wrote";
    }
    ASSERT_TRUE(letWrite(second));
    EXPECT_EQ(finish(stores[0]), 0);
    EXPECT_EQ(finish(stores[1]), 0);

    auto back = open();
    EXPECT_EQ(back->getDefaultUser(), "alice");
    EXPECT_EQ(back->getDefaultGroup(), "staff");
}

INSTANTIATE_TEST_SUITE_P(Orders, UserPreferencesProcessesTest,
                         ::testing::Values(ProcessesCase{"OneAfterTheOther", false}, ProcessesCase{"AtOnce", true}),
                         [](const ::testing::TestParamInfo<ProcessesCase>& info) { return std::string(info.param.name); });

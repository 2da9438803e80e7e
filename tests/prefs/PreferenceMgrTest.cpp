// Preference manager: the singleton, loads that merge profiles, both preference files and
// the local policy into effective values, placement of updated values, saving, and the
// update callbacks (also ones that call back into the manager from several threads), and
// the lock order of every path.
#include "prefs/PreferenceMgrTestSupport.h"

#include "common/CLockOrderChecker.h"
#include "prefs/IProfilesCB.h"
#include "prefs/ProfileMgr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using namespace prefmgr_test;

namespace {

// Three preferences the profile lets the user control, with profile values true, false and false.
// A test that stores the opposite value can thus tell a stored value from the profile's own. By
// the placement table further down, MinimizeOnConnect belongs to the per-user file while
// LocalLanAccess belongs to both files.
const std::string kMinimizeControllable =
    "<MinimizeOnConnect UserControllable=\"true\">true</MinimizeOnConnect>\n"
    "<LocalLanAccess UserControllable=\"true\">false</LocalLanAccess>\n"
    "<AutoConnectOnStart UserControllable=\"true\">false</AutoConnectOnStart>\n";

}  // namespace

TEST_F(PreferenceMgrTest, SecondCreationFailsAndCountDecidesDestruction)
{
    PreferenceMgr* mgr = create();
    ASSERT_NE(mgr, nullptr);
    // A bogus non-null start value, never dereferenced: the null check below then proves that the
    // failed creation itself resets the out parameter.
    PreferenceMgr* second = reinterpret_cast<PreferenceMgr*>(0x1);
    EXPECT_EQ(PreferenceMgr::createSingletonInstance(second, false, nullptr, VPN_TUNNEL_SCOPE_USER, true, {}),
              PREFERENCEMGR_ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(second, nullptr);

    EXPECT_EQ(PreferenceMgr::acquireInstance(), mgr);
    EXPECT_EQ(PreferenceMgr::acquireInstance(), mgr);
    // Creation counts as the first acquisition, so two more make three. Two releases then leave 1,
    // the next acquire makes 2, and the last two releases reach 0 and destroy the manager.
    EXPECT_EQ(PreferenceMgr::GetAcquisitionCount(), 3u);
    mgr->releaseInstance();
    mgr->releaseInstance();
    EXPECT_EQ(PreferenceMgr::acquireInstance(), mgr);  // still there: count 2
    mgr->releaseInstance();
    mgr->releaseInstance();
    EXPECT_EQ(PreferenceMgr::acquireInstance(), nullptr);
    EXPECT_EQ(PreferenceMgr::GetAcquisitionCount(), 0u);
}

TEST_F(PreferenceMgrTest, FileNameWithoutPath)
{
    // Everything after the last slash is kept: a path that ends in a slash gives an empty name,
    // and one without a slash comes back whole.
    const struct { const char* in; const char* out; } cases[] = {
        {"/a/b/c.xml", "c.xml"}, {"c.xml", "c.xml"}, {"/a/", ""}, {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PreferenceMgr::getFileNameNoPath(c.in), c.out) << c.in;
    }
}

TEST_F(PreferenceMgrTest, CreationWithInitialLoadLoadsAndCallsBack)
{
    writeProfile("a.xml", profileXml(kMinimizeControllable, hostEntry("Alpha", "alpha.example.com")));
    RecordingCallback cb;
    PreferenceMgr* mgr = nullptr;
    // With false as the fifth argument, creation runs the first load itself. The callback has to
    // go in with this call, as one registered later would miss that load.
    ASSERT_EQ(PreferenceMgr::createSingletonInstance(mgr, false, &cb, VPN_TUNNEL_SCOPE_USER, false, {}), 0);
    EXPECT_EQ(cb.completed, 1);
    EXPECT_EQ(valueOf(mgr, MinimizeOnConnect), "true");
    EXPECT_EQ(countLogged("Current Preference Settings:"), 1u);
}

// Per-user value over global value over profile value, where the profile lets the user
// control the preference; a stored value the profile does not let the user control is
// dropped from the file's set at load.
TEST_F(PreferenceMgrTest, EffectiveValuesFollowUserGlobalProfileOrder)
{
    // Where a value is stored it is the opposite of the profile's true, so the result shows which
    // one won. In the second case the user may not control the preference: true applies and the
    // stored false is gone from the user file's set. A null userValue writes a file without the
    // element.
    const struct {
        const char* name;
        const char* profileAttr;  // UserControllable attribute in the profile
        const char* userValue;    // MinimizeOnConnect in the per-user file, or null
        const char* expected;
        bool keptInUserFile;
    } cases[] = {
        {"controllable, stored", "true", "false", "false", true},
        {"not controllable, stored", "false", "false", "true", false},
        {"controllable, not stored", "true", nullptr, "true", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeProfile("a.xml", profileXml(std::string("<MinimizeOnConnect UserControllable=\"") +
                                         c.profileAttr + "\">true</MinimizeOnConnect>\n"));
        writeUserFile(preferenceFileXml("", c.userValue == nullptr
                                                ? ""
                                                : std::string("<MinimizeOnConnect>") + c.userValue +
                                                      "</MinimizeOnConnect>"));
        PreferenceMgr* mgr = create();
        ASSERT_EQ(mgr->loadPreferences("", "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
        EXPECT_EQ(valueOf(mgr, MinimizeOnConnect), c.expected);
        EXPECT_EQ(mgr->IsPrefStoredControllablePref(MinimizeOnConnect), c.keptInUserFile);
        // Creation took the one reference, so this release destroys the manager and the next round
        // can create one that reads the new files; a second live one would be refused.
        mgr->releaseInstance();
    }
}

TEST_F(PreferenceMgrTest, BothFileValueFromUserFileIsCopiedIntoGlobalSet)
{
    writeProfile("a.xml", profileXml(kMinimizeControllable));
    writeUserFile(preferenceFileXml("", "<LocalLanAccess>true</LocalLanAccess>"));
    writeGlobalFile(preferenceFileXml("", "<LocalLanAccess>false</LocalLanAccess>"
                                          "<AutoConnectOnStart>true</AutoConnectOnStart>"));
    PreferenceMgr* mgr = create();
    ASSERT_EQ(mgr->loadPreferences("", "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    std::string globalValue;
    // The profile and the global file both say false, so the true found here can only have come
    // from the user file.
    ASSERT_TRUE(fileHolds(mgr, GlobalPreferenceScope, LocalLanAccess, &globalValue));
    EXPECT_EQ(globalValue, "true");
    EXPECT_EQ(valueOf(mgr, LocalLanAccess), "true");
    // Not in the user file: the global file's value applies over the profile's.
    EXPECT_EQ(valueOf(mgr, AutoConnectOnStart), "true");
    // Held in neither file: the profile's value.
    EXPECT_EQ(valueOf(mgr, MinimizeOnConnect), "true");
}

TEST_F(PreferenceMgrTest, PolicyCachingRestrictionReachesThePreferenceFiles)
{
    writeProfile("a.xml", profileXml(kMinimizeControllable));
    writeUserFile(preferenceFileXml("<DefaultUser>alice</DefaultUser><DefaultGroup>eng</DefaultGroup>", ""));
    writePolicy("<?xml version=\"1.0\"?>\n<QuellaportLocalPolicy>"
                "<RestrictPreferenceCaching>Credentials</RestrictPreferenceCaching>"
                "</QuellaportLocalPolicy>\n");
    PreferenceMgr* mgr = create();
    ASSERT_EQ(mgr->loadPreferences("", "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    // The restriction is checked on the written text: Credentials drops the user name but leaves
    // the group.
    ASSERT_EQ(mgr->savePreferences(UserPreferenceScope), 0);
    const std::string written = storage_test::readText(userFile());
    EXPECT_EQ(written.find("alice"), std::string::npos) << written;
    EXPECT_NE(written.find("<DefaultGroup>eng</DefaultGroup>"), std::string::npos) << written;
}

// A policy file that exists but cannot be read: the restrictive reading applies (nothing
// may be cached) and callers see the failure; the load itself still succeeds.
TEST_F(PreferenceMgrTest, CorruptPolicyFailsClosed)
{
    writeProfile("a.xml", profileXml(kMinimizeControllable));
    writeUserFile(preferenceFileXml("<DefaultUser>alice</DefaultUser><DefaultGroup>eng</DefaultGroup>", ""));
    writePolicy("<?xml version=\"1.0\"?>\n<QuellaportLocalPolicy><FipsMode>true</Fips");
    PreferenceMgr* mgr = create();
    ASSERT_EQ(mgr->loadPreferences("", "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);

    LocalQPPolicyInfo info;
    // The call reports the failure and still fills info with the restrictive settings, so a caller
    // that ignores the code gets the strict answer.
    EXPECT_EQ(mgr->getLocalPolicyInfo(info), PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED);
    EXPECT_TRUE(info.StrictCertTrustMode());
    EXPECT_FALSE(info.IsSoftwareUpdateAllowed());
    EXPECT_TRUE(info.RestrictPrefCaching()[RESTRICT_PREF_CACHING_ALL]);
    EXPECT_EQ(mgr->reloadLocalPolicy(), PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED);

    ASSERT_EQ(mgr->savePreferences(UserPreferenceScope), 0);
    const std::string written = storage_test::readText(userFile());
    EXPECT_EQ(written.find("alice"), std::string::npos) << written;
    EXPECT_EQ(written.find("eng"), std::string::npos) << written;

    // Once the file is repaired, a reload clears the failure.
    writePolicy("<?xml version=\"1.0\"?>\n<QuellaportLocalPolicy><FipsMode>false</FipsMode>"
                "</QuellaportLocalPolicy>\n");
    EXPECT_EQ(mgr->reloadLocalPolicy(), 0);
    EXPECT_EQ(mgr->getLocalPolicyInfo(info), 0);
    EXPECT_FALSE(info.StrictCertTrustMode());
}

TEST_F(PreferenceMgrTest, LoadsThatChangeNothingSkipTheCallbacks)
{
    writeProfile("a.xml", profileXml(kMinimizeControllable, hostEntry("Alpha", "alpha.example.com")));
    RecordingCallback cb;
    // The callback is registered here but nothing is loaded yet, which is why the count is 1 and
    // not 2 after the first load.
    PreferenceMgr* mgr = create(false, &cb);

    // First load always runs.
    ASSERT_EQ(mgr->loadPreferences("", "", false, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(cb.completed, 1);
    // Default settings again, not forced: message 3000, nothing reloaded.
    ASSERT_EQ(mgr->loadPreferences("", "", false, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(cb.completed, 1);
    EXPECT_GE(entriesWithId(3000).size(), 1u);

    ASSERT_EQ(mgr->loadPreferences("", m_profileDir + "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(cb.completed, 2);
    EXPECT_EQ(mgr->getCurrentProfile(), "a.xml");
    // Same file name (without the folder), same user, profiles unchanged: no reload.
    ASSERT_EQ(mgr->loadPreferences("", "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(cb.completed, 2);
    // Forced: everything is re-read.
    writeUserFile(preferenceFileXml("", "<MinimizeOnConnect>false</MinimizeOnConnect>"));
    ASSERT_EQ(mgr->loadPreferences("", "a.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(cb.completed, 3);
    EXPECT_EQ(valueOf(mgr, MinimizeOnConnect), "false");
}

TEST_F(PreferenceMgrTest, LoadForHostUsesTheHostsProfile)
{
    writeProfile("a.xml", profileXml("<MinimizeOnConnect UserControllable=\"true\">false</MinimizeOnConnect>\n",
                                     hostEntry("Alpha", "alpha.example.com")));
    writeProfile("b.xml", profileXml("<MinimizeOnConnect UserControllable=\"true\">true</MinimizeOnConnect>\n",
                                     hostEntry("Beta", "beta.example.com")));
    RecordingCallback cb;
    PreferenceMgr* mgr = create(false, &cb);
    // A host is found by its entry's name here and by its address in the next load; neither call
    // names a profile.
    ASSERT_EQ(mgr->loadPreferencesForHost("Beta", VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(mgr->getCurrentProfile(), "b.xml");
    EXPECT_EQ(valueOf(mgr, MinimizeOnConnect), "true");
    ASSERT_EQ(mgr->loadPreferencesForHost("alpha.example.com", VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(mgr->getCurrentProfile(), "a.xml");
    EXPECT_EQ(valueOf(mgr, MinimizeOnConnect), "false");
    EXPECT_EQ(cb.completed, 2);
}

// Where updatePreference puts a value that the files do not hold yet, or updates the
// entries they hold.
TEST_F(PreferenceMgrTest, UpdatePlacementByScope)
{
    // userHolds and globalHolds are what the files contain before the load, inUser and inGlobal
    // where the value must be after the update. A preference of both scopes ends up in both sets
    // whichever file held it before, so that the two agree.
    const struct {
        const char* name;
        PreferenceId id;
        const char* value;
        const char* userHolds;    // controllable element in the per-user file, or ""
        const char* globalHolds;  // in the global file, or ""
        bool inUser, inGlobal;
    } cases[] = {
        {"user scope", MinimizeOnConnect, "false", "", "", true, false},
        {"both scopes, neither file", LocalLanAccess, "true", "", "", true, true},
        {"both scopes, user file only", LocalLanAccess, "true",
         "<LocalLanAccess>false</LocalLanAccess>", "", true, true},
        {"both scopes, global file only", LocalLanAccess, "true", "",
         "<LocalLanAccess>false</LocalLanAccess>", true, true},
        {"global scope child: parent first", PublicProxyServerAddress, "proxy.example.com", "", "",
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each preference in the table has to be controllable in this profile: otherwise the load
        // would drop its stored value and the update would be refused. The proxy address sits
        // inside ProxySettings, which makes ProxySettings its parent.
        writeProfile("a.xml", profileXml(kMinimizeControllable +
                                         "<ProxySettings UserControllable=\"true\">Native"
                                         "<PublicProxyServerAddress UserControllable=\"true\"></PublicProxyServerAddress>"
                                         "</ProxySettings>\n"));
        writeUserFile(preferenceFileXml("", c.userHolds));
        writeGlobalFile(preferenceFileXml("", c.globalHolds));
        PreferenceMgr* mgr = create();
        ASSERT_EQ(mgr->loadPreferences("", "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
        ASSERT_EQ(mgr->updatePreference(c.id, c.value, false), 0);
        std::string v;
        EXPECT_EQ(fileHolds(mgr, UserPreferenceScope, c.id, &v), c.inUser);
        if (c.inUser) {
            EXPECT_EQ(v, c.value);
        }
        EXPECT_EQ(fileHolds(mgr, GlobalPreferenceScope, c.id, &v), c.inGlobal);
        // v may still hold what the lookup in the user file returned, so it is compared only when
        // this file holds the preference.
        if (c.inGlobal) {
            EXPECT_EQ(v, c.value);
        }
        EXPECT_EQ(valueOf(mgr, c.id), c.value);
        // Only the address was updated, yet its parent is stored as well, and in both files
        // although the address itself goes to the global one alone.
        if (c.id == PublicProxyServerAddress) {
            // The parent (both files) went in before the child.
            EXPECT_TRUE(fileHolds(mgr, GlobalPreferenceScope, ProxySettings));
            EXPECT_TRUE(fileHolds(mgr, UserPreferenceScope, ProxySettings));
        }
        mgr->releaseInstance();
    }
}

TEST_F(PreferenceMgrTest, UpdateRules)
{
    writeProfile("a.xml", profileXml(kMinimizeControllable));
    PreferenceMgr* mgr = create();
    ASSERT_EQ(mgr->loadPreferences("", "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);

    // The profile's own value adds nothing unless forced.
    EXPECT_EQ(mgr->updatePreference(MinimizeOnConnect, "true", false), 0);
    // The value passed equals the profile's, so the call succeeds without storing anything; a
    // return of 0 does not mean that an entry was written.
    EXPECT_FALSE(fileHolds(mgr, UserPreferenceScope, MinimizeOnConnect));
    EXPECT_EQ(mgr->updatePreference(MinimizeOnConnect, "true", true), 0);
    EXPECT_TRUE(fileHolds(mgr, UserPreferenceScope, MinimizeOnConnect));

    // The profile does not allow user control.
    EXPECT_EQ(mgr->updatePreference(ServiceDisable, "true", false), PREFERENCEMGR_ERROR_NOT_ALLOWED);
    EXPECT_FALSE(fileHolds(mgr, UserPreferenceScope, ServiceDisable));

    // A child: the parent's effective value goes in first, then the child under it.
    EXPECT_EQ(mgr->updatePreference(AutoReconnectBehavior, "DisconnectOnSuspend", false), 0);
    // The test never set AutoReconnect. Its entry holds the value in force at the time, so storing
    // the child does not change the parent's effective value.
    std::string parent;
    ASSERT_TRUE(fileHolds(mgr, UserPreferenceScope, AutoReconnect, &parent));
    EXPECT_EQ(parent, "true");
    EXPECT_TRUE(fileHolds(mgr, UserPreferenceScope, AutoReconnectBehavior));
    EXPECT_EQ(valueOf(mgr, AutoReconnectBehavior), "DisconnectOnSuspend");
}

TEST_F(PreferenceMgrTest, SavedUserValuesSurviveAReload)
{
    // Stored values survive a load only where the profile lets the user control them.
    writeProfile("a.xml", profileXml(kMinimizeControllable +
                                     "<AutoReconnect UserControllable=\"true\">true<AutoReconnectBehavior "
                                     "UserControllable=\"true\">ReconnectAfterResume</AutoReconnectBehavior>"
                                     "</AutoReconnect>\n"));
    PreferenceMgr* mgr = create();
    ASSERT_EQ(mgr->loadPreferences("", "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    ASSERT_EQ(mgr->updatePreference(MinimizeOnConnect, "false", false), 0);
    ASSERT_EQ(mgr->updatePreference(AutoReconnectBehavior, "DisconnectOnSuspend", false), 0);
    // The save puts both updates on disk, and the forced load then rebuilds the sets from the
    // files. The values checked below must therefore have been written and read back, the nested
    // one under its parent.
    ASSERT_EQ(mgr->savePreferences(UserPreferenceScope), 0);
    ASSERT_EQ(mgr->loadPreferences("", "a.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(valueOf(mgr, MinimizeOnConnect), "false");
    EXPECT_EQ(valueOf(mgr, AutoReconnectBehavior), "DisconnectOnSuspend");
    EXPECT_EQ(mgr->savePreferences(static_cast<PreferenceScope>(5)), 0);
}

TEST_F(PreferenceMgrTest, PrivilegedWithoutUserHasNoUserFileAndWritesGlobal)
{
    writeProfile("a.xml", profileXml(kMinimizeControllable));
    PreferenceMgr* mgr = create(true);
    ASSERT_EQ(mgr->loadPreferences("", "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    std::shared_ptr<UserPreferences> file;
    // A privileged manager with no user still has the profile and a global set, but no per-user
    // set, so fetching or saving that one reports that it is not loaded.
    EXPECT_EQ(mgr->getParsedPreferenceFile(UserPreferenceScope, file), PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
    EXPECT_EQ(mgr->savePreferences(UserPreferenceScope), PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
    // A user-scope value that would need a new user entry: no effect, no error.
    EXPECT_EQ(mgr->updatePreference(MinimizeOnConnect, "false", false), 0);
    // The update above returned 0 and yet changed nothing, since the only file that could hold
    // this preference does not exist here; the return code alone does not tell the caller.
    EXPECT_EQ(valueOf(mgr, MinimizeOnConnect), "true");

    // LocalLanAccess belongs to both files, so the global one can take it even without a user
    // file, and a privileged manager may write that file.
    ASSERT_EQ(mgr->updatePreference(LocalLanAccess, "true", false), 0);
    ASSERT_EQ(mgr->savePreferences(GlobalPreferenceScope), 0);
    EXPECT_NE(storage_test::readText(globalFile()).find("<LocalLanAccess>true</LocalLanAccess>"),
              std::string::npos);
}

TEST_F(PreferenceMgrTest, UnprivilegedGlobalSaveIsRefusedEvenWithASaver)
{
    writeProfile("a.xml", profileXml(kMinimizeControllable));
    PreferenceMgr* mgr = create();
    ASSERT_EQ(mgr->loadPreferences("", "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    auto saver = std::make_shared<RecordingSaver>();
    // Both rounds expect the same refusal: a registered saver is no fallback for savePreferences,
    // and requestGlobalPreferencesSave is the call that uses it.
    for (bool withSaver : {false, true}) {
        mgr->SetGlobalPreferencesSaver(withSaver ? saver : nullptr);
        // Without this the second round could pass on the message logged by the first.
        m_store->Clear();
        EXPECT_EQ(mgr->savePreferences(GlobalPreferenceScope), PREFERENCEMGR_ERROR_NOT_IN_PRIVILEGED_MODE)
            << withSaver;
        EXPECT_TRUE(logged("Attempt to write global preferences while not in privileged mode.")) << withSaver;
    }
    EXPECT_TRUE(saver->updates.empty());
}

TEST_F(PreferenceMgrTest, GlobalSaveRequestGoesToTheSaver)
{
    writeProfile("a.xml", profileXml(kMinimizeControllable));
    // The CDATA section makes the inner markup plain text, so the cache is read as one string and
    // reaches the saver without the wrapper.
    writeGlobalFile(preferenceFileXml("<HeadendSelectionCache><![CDATA[<SelectionEntry>x</SelectionEntry>]]>"
                                      "</HeadendSelectionCache>", ""));
    PreferenceMgr* mgr = create();
    // The errors come in order: before any load the preferences are missing, and once they are
    // loaded it is the saver that is missing.
    EXPECT_EQ(mgr->requestGlobalPreferencesSave(), PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
    ASSERT_EQ(mgr->loadPreferences("", "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(mgr->requestGlobalPreferencesSave(), PREFERENCEMGR_ERROR_NULL_POINTER);

    auto saver = std::make_shared<RecordingSaver>();
    mgr->SetGlobalPreferencesSaver(saver);
    ASSERT_EQ(mgr->updatePreference(LocalLanAccess, "true", false), 0);
    ASSERT_EQ(mgr->requestGlobalPreferencesSave(), 0);
    ASSERT_EQ(saver->updates.size(), 1u);
    const GlobalPreferenceUpdate& update = saver->updates[0];
    EXPECT_EQ(update.profileName, "a.xml");
    EXPECT_EQ(update.headendSelectionCache, "<SelectionEntry>x</SelectionEntry>");
    // As a map the pairs can be looked up by id. A missing id reads as an empty string and fails
    // the comparison, but the lookup also adds it, so absence is checked with count.
    std::map<PreferenceId, std::string> sent(update.preferences.begin(), update.preferences.end());
    EXPECT_EQ(sent[LocalLanAccess], "true");
    // This value is the profile's own and was never stored, so the update carries effective values
    // and not just the changed ones. ServiceDisable is left out because the profile does not let
    // the user control it.
    EXPECT_EQ(sent[MinimizeOnConnect], "true");
    EXPECT_EQ(sent.count(ServiceDisable), 0u);
    // The machine-wide file itself is not written by an unprivileged manager.
    EXPECT_EQ(storage_test::readText(globalFile()).find("LocalLanAccess"), std::string::npos);

    saver->result = PREFERENCEMGR_ERROR_UNEXPECTED;
    EXPECT_EQ(mgr->requestGlobalPreferencesSave(), PREFERENCEMGR_ERROR_UNEXPECTED);
}

TEST_F(PreferenceMgrTest, PreferenceInfoOffersControllableAvailableInProfileOrder)
{
    writeProfile("a.xml", profileXml("<LocalLanAccess UserControllable=\"true\">false</LocalLanAccess>\n"
                                     "<MinimizeOnConnect UserControllable=\"true\">true</MinimizeOnConnect>\n"
                                     "<AutoConnectOnStart UserControllable=\"false\">false</AutoConnectOnStart>\n"));
    writeUserFile(preferenceFileXml("", "<MinimizeOnConnect>false</MinimizeOnConnect>"));
    PreferenceMgr* mgr = create();
    ASSERT_EQ(mgr->loadPreferences("", "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    PreferenceInfo info;
    ASSERT_EQ(mgr->getPreferenceInfo(UserPreferenceScope, info), 0);
    std::vector<PreferenceId> order;
    for (Preference* p : info.getListPreferences()) order.push_back(p->getPreferenceId());
    // Order as the profile lists them; AutoConnectOnStart is not user-controllable.
    const std::vector<PreferenceId> expected = {LocalLanAccess, MinimizeOnConnect};
    // Just the first two entries are compared, which leaves room for others after those the
    // profile lists. The minimum keeps the end iterator valid when the list is shorter, so a short
    // list fails the check and does not read past the end.
    EXPECT_EQ(std::vector<PreferenceId>(order.begin(), order.begin() + std::min<size_t>(order.size(), 2)), expected);
    for (PreferenceId id : order) EXPECT_NE(id, AutoConnectOnStart);
    Preference* minimize = nullptr;
    ASSERT_TRUE(info.getPreference(MinimizeOnConnect, minimize));
    EXPECT_EQ(minimize->getPreferenceValue(), "false");
}

TEST_F(PreferenceMgrTest, HandedOutPreferenceOutlivesReloadAndUpdate)
{
    writeProfile("a.xml", profileXml(kMinimizeControllable));
    writeUserFile(preferenceFileXml("", "<MinimizeOnConnect>false</MinimizeOnConnect>"));
    PreferenceMgr* mgr = create();
    ASSERT_EQ(mgr->loadPreferences("", "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    // Both pointers are taken before the update and the forced reload. They share ownership, so
    // the old objects outlive their replacement in the manager.
    std::shared_ptr<const Preference> held;
    ASSERT_EQ(mgr->getPreference(MinimizeOnConnect, held), 0);
    std::shared_ptr<UserPreferences> userFile;
    ASSERT_EQ(mgr->getParsedPreferenceFile(UserPreferenceScope, userFile), 0);

    ASSERT_EQ(mgr->updatePreference(MinimizeOnConnect, "true", true), 0);
    ASSERT_EQ(mgr->loadPreferences("", "a.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
    ASSERT_NE(held, nullptr);
    // The preference keeps the value it had when it was handed out: the update to true went into a
    // different object, not into this one.
    EXPECT_EQ(held->getPreferenceValue(), "false");
    EXPECT_EQ(userFile->getControllablePreferences()->countPreferences(), 1u);  // still usable
    EXPECT_EQ(mgr->getPreference(ServiceDisable, held), 0);
    EXPECT_EQ(mgr->getPreference(UnknownPreference, held), PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND);
    // A failed lookup clears the out parameter, so the ServiceDisable result of the call before is
    // not mistaken for an answer.
    EXPECT_EQ(held, nullptr);
}

TEST_F(PreferenceMgrTest, CallbackRegistration)
{
    PreferenceMgr* mgr = create();
    RecordingCallback cb;
    EXPECT_EQ(mgr->AddPreferenceUpdateCB(nullptr), PREFERENCEMGR_ERROR_BAD_PARAMETER);
    EXPECT_EQ(mgr->AddPreferenceUpdateCB(&cb), 0);
    EXPECT_EQ(mgr->AddPreferenceUpdateCB(&cb), PREFERENCEMGR_ERROR_DUPLICATE_CB_IFC);
    EXPECT_EQ(mgr->RemovePreferenceUpdateCB(&cb), 0);
    // Removal can be repeated and still returns 0, whereas adding twice is an error; null is
    // refused by both.
    EXPECT_EQ(mgr->RemovePreferenceUpdateCB(&cb), 0);
    EXPECT_EQ(mgr->RemovePreferenceUpdateCB(nullptr), PREFERENCEMGR_ERROR_BAD_PARAMETER);

    ASSERT_EQ(mgr->loadPreferences("", "", false, VPN_TUNNEL_SCOPE_USER), 0);
    // With the callback removed the load finds an empty set, logs that once and goes on, and the
    // removed callback hears nothing.
    EXPECT_EQ(countLogged("Callback interface address set is empty."), 1u);
    EXPECT_EQ(cb.completed, 0);
}

TEST_F(PreferenceMgrTest, LowestAddressCallbackOverridesAndAllAreTold)
{
    writeProfile("a.xml", profileXml(kMinimizeControllable));
    // Elements of one array have rising addresses, so pair[0] is certain to be the lower one; two
    // separate variables would have no fixed order.
    RecordingCallback pair[2];
    RecordingCallback& low = pair[0];
    RecordingCallback& high = pair[1];
    low.overrides[MinimizeOnConnect] = "false";
    high.overrides[MinimizeOnConnect] = "true";
    high.overrides[LocalLanAccess] = "true";
    PreferenceMgr* mgr = create();
    // The higher address is registered first, so the lower one cannot win by order of
    // registration.
    ASSERT_EQ(mgr->AddPreferenceUpdateCB(&high), 0);
    ASSERT_EQ(mgr->AddPreferenceUpdateCB(&low), 0);
    ASSERT_EQ(mgr->loadPreferences("", "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(valueOf(mgr, MinimizeOnConnect), "false");
    // low has no value for LocalLanAccess, so high's true replaces the profile's false: the choice
    // is made per preference, not per callback.
    EXPECT_EQ(valueOf(mgr, LocalLanAccess), "true");
    EXPECT_EQ(low.overrideCalls, 1);
    EXPECT_EQ(high.overrideCalls, 1);  // LocalLanAccess only
    EXPECT_EQ(low.completed, 1);
    EXPECT_EQ(high.completed, 1);
    // One change, straight from the profile's true to low's false; high's value does not take
    // effect in between.
    EXPECT_EQ(countLogged("Overrided value for preference MinimizeOnConnect (from true to false)"), 1u);
}

// A callback that calls back into the manager (reads, an update and even a nested load)
// completes on the loading thread.
TEST_F(PreferenceMgrTest, CallbackMayCallBackIntoTheManager)
{
    writeProfile("a.xml", profileXml(kMinimizeControllable));
    PreferenceMgr* mgr = create();
    RecordingCallback cb;
    std::string seen;
    bool nested = false;
    cb.onComplete = [&] {
        PreferenceInfo info;
        EXPECT_EQ(mgr->getPreferenceInfo(UserAndGlobalPreferenceScope, info), 0);
        seen = valueOf(mgr, MinimizeOnConnect);
        EXPECT_EQ(mgr->updatePreference(LocalLanAccess, "true", false), 0);
        // The reload starts a load whose completion calls this lambda again. Without the flag each
        // nested load would start another without end; with it there is one outer and one nested
        // pass, which makes the 2 completions below.
        if (!nested) {
            nested = true;
            EXPECT_EQ(mgr->reloadLocalPolicy(), 0);
        }
    };
    ASSERT_EQ(mgr->AddPreferenceUpdateCB(&cb), 0);
    ASSERT_EQ(mgr->loadPreferences("", "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(seen, "true");
    EXPECT_EQ(cb.completed, 2);
}

// Told before each profile load; checks that no lock is held and calls back into the
// preference manager, as the interface allows.
class LockCheckingProfilesCB : public IProfilesCB
{
public:
    // Counts the call first, then whether the calling thread holds a lock, and then reads the
    // current profile through a normal acquire and release, which leaves the singleton's count as
    // it was. acquireInstance gives null when there is no manager, and the read is then skipped.
    long OnLoadingProfiles() override
    {
        ++calls;
        if (CLockOrderChecker::LocksHeldByThisThread() != 0) {
            ++callsUnderLock;
        }
        if (PreferenceMgr* mgr = PreferenceMgr::acquireInstance()) {
            seenProfile = mgr->getCurrentProfile();
            mgr->releaseInstance();
        }
        return 0;
    }
    std::atomic<int> calls{0};
    std::atomic<int> callsUnderLock{0};
    std::string seenProfile;
};

// Every path of the manager on one thread, with the lock-order checker recording: no two
// locks are ever nested in both orders (so no interleaving of these paths on several
// threads can deadlock, whatever the timing), the main lock is never taken again by a
// thread that holds it, and the profiles callback runs with no lock held, but for the
// callback lock of an update pass that itself started the load.
TEST_F(PreferenceMgrTest, EveryPathKeepsTheLockOrderAndCallsOutWithoutLocks)
{
    writeProfile("a.xml", profileXml(kMinimizeControllable +
                                         "<AutoReconnect UserControllable=\"true\">true<AutoReconnectBehavior "
                                         "UserControllable=\"true\">ReconnectAfterResume</AutoReconnectBehavior>"
                                         "</AutoReconnect>\n",
                                     hostEntry("Alpha", "alpha.example.com")));
    writeProfile("b.xml", profileXml(kMinimizeControllable, hostEntry("Beta", "beta.example.com")));
    auto profilesCB = std::make_shared<LockCheckingProfilesCB>();
    RecordingCallback cb;
    cb.overrides[MinimizeOnConnect] = "false";
    PreferenceMgr* mgr = nullptr;
    // Recording starts before creation, so the locks taken by the creation and its first load are
    // covered too.
    CLockOrderChecker::Start();
    ASSERT_EQ(PreferenceMgr::createSingletonInstance(mgr, false, &cb, VPN_TUNNEL_SCOPE_USER, false, profilesCB), 0);
    bool nested = false;
    // Set only after creation, since it uses the mgr that creation fills in; the first load
    // therefore ran without it.
    cb.onComplete = [&] {
        std::string value;
        mgr->getPreferenceValue(LocalLanAccess, value);
        mgr->updatePreference(AutoConnectOnStart, "true", false);
        std::shared_ptr<UserPreferences> file;
        mgr->getParsedPreferenceFile(UserPreferenceScope, file);
        if (!nested) {
            nested = true;
            EXPECT_EQ(mgr->reloadLocalPolicy(), 0);  // a load nested in a callback
        }
    };

    EXPECT_EQ(mgr->loadPreferences("", "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(mgr->loadPreferences("", "b.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(mgr->loadPreferencesForHost("alpha.example.com", VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(mgr->loadPreferencesForHost("", VPN_TUNNEL_SCOPE_MANAGEMENT), 0);
    EXPECT_EQ(mgr->loadPreferences("", "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(mgr->reloadLocalPolicy(), 0);
    EXPECT_EQ(mgr->updatePreference(AutoReconnectBehavior, "DisconnectOnSuspend", false), 0);
    EXPECT_EQ(mgr->updatePreference(LocalLanAccess, "true", false), 0);
    EXPECT_EQ(mgr->savePreferences(UserPreferenceScope), 0);
    mgr->SetGlobalPreferencesSaver(std::make_shared<RecordingSaver>());
    EXPECT_EQ(mgr->savePreferences(GlobalPreferenceScope), PREFERENCEMGR_ERROR_NOT_IN_PRIVILEGED_MODE);
    EXPECT_EQ(mgr->requestGlobalPreferencesSave(), 0);
    PreferenceInfo info;
    EXPECT_EQ(mgr->getPreferenceInfo(UserAndGlobalPreferenceScope, info), 0);
    std::shared_ptr<const Preference> held;
    EXPECT_EQ(mgr->getPreference(MinimizeOnConnect, held), 0);
    mgr->GetCertificatePins("alpha.example.com", PROTOCOL_TYPE_SSL);
    mgr->IsPrefStoredControllablePref(LocalLanAccess);
    LocalQPPolicyInfo policy;
    mgr->getLocalPolicyInfo(policy);
    std::string value;
    mgr->getAutomaticPreferenceValue(UserPreferenceScope, AUTO_PREFERENCE_HEADEND_SELECTION_CACHE, value);
    EXPECT_EQ(mgr->RemovePreferenceUpdateCB(&cb), 0);

    const CLockOrderChecker::Findings findings = CLockOrderChecker::Stop();
    // The message after the check is evaluated only when the check fails, so front is not called
    // on an empty list.
    EXPECT_TRUE(findings.inversions.empty()) << findings.inversions.front();
    // Exactly one entry: the nested flag lets a single reload start from within the update pass,
    // and that reload runs while its thread holds the callback lock.
    EXPECT_EQ(findings.callsUnderLock,
              std::vector<std::string>{"IProfilesCB::OnLoadingProfiles (held: PreferenceMgr callbacks)"});
    EXPECT_EQ(findings.reentriesOf("PreferenceMgr main"), 0u);
    EXPECT_GE(profilesCB->calls.load(), 7);
    EXPECT_EQ(profilesCB->callsUnderLock.load(), 1);  // the reload nested in the update callback
    // The callback is no longer registered, but its override stays in the effective values that
    // the last load produced.
    EXPECT_EQ(valueOf(mgr, MinimizeOnConnect), "false");
}

// The same paths on several threads at once, for ThreadSanitizer: no data race, and the
// lock order recorded across the threads holds.
TEST_F(PreferenceMgrTest, ConcurrentLoadsReadsAndReentrantCallbacksKeepTheLockOrder)
{
    writeProfile("a.xml", profileXml(kMinimizeControllable, hostEntry("Alpha", "alpha.example.com")));
    writeProfile("b.xml", profileXml(kMinimizeControllable, hostEntry("Beta", "beta.example.com")));
    PreferenceMgr* mgr = create();
    ASSERT_EQ(mgr->loadPreferences("", "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    RecordingCallback cb;
    cb.overrides[MinimizeOnConnect] = "false";
    // Unlike the callback of the single-threaded test this one starts no load of its own, so the
    // one call under a lock that the other test allows has no cause here.
    cb.onComplete = [&] {
        std::string value;
        mgr->getPreferenceValue(LocalLanAccess, value);
        mgr->updatePreference(AutoConnectOnStart, "true", false);
        std::shared_ptr<UserPreferences> file;
        mgr->getParsedPreferenceFile(UserPreferenceScope, file);
    };
    ASSERT_EQ(mgr->AddPreferenceUpdateCB(&cb), 0);
    CLockOrderChecker::Start();

    constexpr int kRounds = 10;
    auto loader = [&](const char* profile) {
        // Forced, so a round is not skipped when the profile is already current: the two loaders
        // together run 20 loads that keep swapping a.xml and b.xml.
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_EQ(mgr->loadPreferences("", profile, true, VPN_TUNNEL_SCOPE_USER), 0);
        }
    };
    auto reloader = [&] {
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_EQ(mgr->reloadLocalPolicy(), 0);
            EXPECT_EQ(mgr->loadPreferencesForHost("beta.example.com", VPN_TUNNEL_SCOPE_USER), 0);
        }
    };
    auto reader = [&] {
        for (int i = 0; i < kRounds * 4; ++i) {
            // Declared inside the loop, the results are let go in each of the 40 rounds, while the
            // loaders may be replacing the sets they came from.
            std::shared_ptr<const Preference> held;
            mgr->getPreference(MinimizeOnConnect, held);
            PreferenceInfo info;
            mgr->getPreferenceInfo(UserAndGlobalPreferenceScope, info);
            mgr->GetCertificatePins("alpha.example.com", PROTOCOL_TYPE_SSL);
            mgr->IsPrefStoredControllablePref(LocalLanAccess);
        }
    };
    std::vector<std::thread> running;
    running.emplace_back(loader, "a.xml");
    running.emplace_back(loader, "b.xml");
    running.emplace_back(reloader);
    running.emplace_back(reader);
    for (auto& thread : running) {
        // The threads must end before Stop reads the findings, and before the lambdas and the
        // callback, which they use by reference, go out of scope.
        thread.join();
    }
    const CLockOrderChecker::Findings findings = CLockOrderChecker::Stop();
    EXPECT_TRUE(findings.inversions.empty()) << findings.inversions.front();
    EXPECT_TRUE(findings.callsUnderLock.empty()) << findings.callsUnderLock.front();
    EXPECT_EQ(findings.reentriesOf("PreferenceMgr main"), 0u);
    // Both profiles say true, so whichever load finished last, false must come from the override.
    EXPECT_EQ(valueOf(mgr, MinimizeOnConnect), "false");
    // The manager keeps the address of cb, a local variable, so it is unregistered before the test
    // returns.
    EXPECT_EQ(mgr->RemovePreferenceUpdateCB(&cb), 0);
}

TEST_F(PreferenceMgrTest, ManagementScopeLoadsItsOwnProfileFolder)
{
    // The management profile says false and a.xml says true, so the value shows which folder was
    // read.
    storage_test::writeText(m_mgmtProfileDir + "VpnMgmtTunProfile.xml",
                            profileXml("<MinimizeOnConnect UserControllable=\"false\">false</MinimizeOnConnect>\n",
                                       hostEntry("Mgmt", "mgmt.example.com")));
    writeProfile("a.xml", profileXml(kMinimizeControllable));
    RecordingCallback cb;
    PreferenceMgr* mgr = nullptr;
    ASSERT_EQ(PreferenceMgr::createSingletonInstance(mgr, false, &cb, VPN_TUNNEL_SCOPE_MANAGEMENT, false, {}), 0);
    EXPECT_EQ(mgr->getTunnelScope(), VPN_TUNNEL_SCOPE_MANAGEMENT);
    EXPECT_EQ(mgr->getCurrentProfile(), "VpnMgmtTunProfile.xml");
    EXPECT_EQ(valueOf(mgr, MinimizeOnConnect), "false");
    EXPECT_EQ(cb.completed, 1);
    // Back to the user tunnel for a host: a new profile manager and a real load.
    ASSERT_EQ(mgr->loadPreferencesForHost("", VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(mgr->getTunnelScope(), VPN_TUNNEL_SCOPE_USER);
    // The second completion shows that a change of scope alone is enough for a load that is not
    // skipped.
    EXPECT_EQ(cb.completed, 2);
}

TEST_F(PreferenceMgrTest, LegacyUserFileIsCopiedIntoTheVpnFolder)
{
    // Without its folder the user has no file there, so creation has to make the folder and copy
    // the old file from the home.
    std::filesystem::remove_all(m_userDir);
    storage_test::writeText(m_home + "/.quellaport", preferenceFileXml("<DefaultUser>old</DefaultUser>", ""));
    create();
    EXPECT_EQ(storage_test::readText(m_userDir + ".quellaport"),
              storage_test::readText(m_home + "/.quellaport"));
    // The old file stays, so this is a copy and not a move.
    EXPECT_TRUE(storage_test::exists(m_home + "/.quellaport"));
}

// The copied file holds the user's names, hosts and certificate thumbprints: it and its new
// folder are the user's alone as soon as they are made, before anything is saved, whether
// root or an ordinary user runs the program (another user only where the test runs as root).
TEST_F(PreferenceMgrTest, CopiedLegacyUserFileAndItsFolderArePrivateBeforeAnySave)
{
    const uid_t self = ::geteuid();
    const struct
    {
        const char* name;
        uid_t user;
    } cases[] = {{"as the test's own user", self}, {"as an ordinary user", 65534}};
    const std::string legacy = m_home + "/.quellaport";
    // With this mask new folders normally come out as 0755 (0777 less 022) and new files as 0644
    // (0666 less 022), so 0700 and 0600 cannot be the result of the defaults.
    const mode_t previous = ::umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Switching to another user needs root, so without it the second case is skipped.
        if (c.user != self && self != 0) continue;
        // Each round needs the folder gone, or the second would check what the first had made.
        std::filesystem::remove_all(m_userDir);
        storage_test::writeText(legacy, preferenceFileXml("<DefaultUser>old</DefaultUser>", ""));
        // The source is readable by everyone, so a copy that took over its mode would fail the
        // 0600 check.
        ASSERT_EQ(::chmod(legacy.c_str(), 0644), 0);
        // The ordinary user owns the home and the file in it; the folders above it and the
        // installation are readable. The user runs the program: real and effective user.
        ASSERT_EQ(::chown(m_home.c_str(), c.user, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chown(legacy.c_str(), c.user, static_cast<gid_t>(-1)), 0);
        for (const std::string& dir : {m_root.path(), m_root.path() + "/home"}) ::chmod(dir.c_str(), 0755);
        // Real and effective user change, while -1 leaves the saved user id alone. That saved id
        // is what lets the process switch back below. No ASSERT may stand between the two
        // switches, as its early return would leave the rest of the run under the other user.
        ASSERT_EQ(::setresuid(c.user, c.user, static_cast<uid_t>(-1)), 0);
        PreferenceMgr* mgr = create();
        const bool copied = storage_test::exists(userFile());
        // The modes are noted while the other user is active and before the manager is released,
        // and are checked only after the switch back. They read 0 when there is no copy, but the
        // test then stops at the check of copied.
        const mode_t folderMode = copied ? storage_test::modeOf(m_userDir) : 0;
        const mode_t fileMode = copied ? storage_test::modeOf(userFile()) : 0;
        if (mgr != nullptr) mgr->releaseInstance();
        ASSERT_EQ(::setresuid(self, self, static_cast<uid_t>(-1)), 0);
        ASSERT_TRUE(copied);
        EXPECT_EQ(folderMode, 0700U);
        EXPECT_EQ(fileMode, 0600U);
        ASSERT_EQ(::chown(m_home.c_str(), self, static_cast<gid_t>(-1)), 0);
    }
    ::umask(previous);
}

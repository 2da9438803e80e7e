// The preferences the API core hands to the application and writes back: only groups of
// combo boxes and check boxes are offered, "block untrusted servers" never where the user may
// not choose it, a changed value reaches the per-user preference file, a save without a
// fetched set is refused, and a profile change reloads the host list and tells the
// application to read it again.
#include "ClientIfcInternalFixture.h"

#include "api/OfferedPreferences.h"
#include "vpnapi/Preference.h"
#include "vpnapi/PreferenceInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

using apitest::ClientIfcInternalTest;
using apitest::s_lastCore;

bool offeredEntry(const Preference* preference)
{
    const PromptType type = preference->getPromptEntry()->getPromptType();
    return type == Prompt_Combo || type == Prompt_Checkbox;
}

TEST(OfferedPreferences, OnlyWholeGroupsOfChoicesRemain)
{
    std::unique_ptr<PreferenceInfo> all(PreferenceInfoBase::createDefaultPreferenceInfo());
    ASSERT_TRUE(all);
    // Some default group holds an entry that is neither a combo box nor a check box.
    std::list<std::pair<Preference*, unsigned int>> sorted;
    all->getAllPreferencesSorted(sorted);
    PreferenceId textGroup = UnknownPreference;
    PreferenceId textChild = UnknownPreference;
    for (const auto& [preference, depth] : sorted) {
        if (offeredEntry(preference)) continue;
        textChild = preference->getPreferenceId();
        textGroup = textChild;
        while (PreferenceBase::getParentId(textGroup) != UnknownPreference) textGroup = PreferenceBase::getParentId(textGroup);
        break;
    }
    ASSERT_NE(textGroup, UnknownPreference);

    for (bool withoutBlockUntrusted : {false, true}) {
        SCOPED_TRACE(withoutBlockUntrusted);
        PreferenceInfo set(*all);
        OfferedPreferences::trim(set, withoutBlockUntrusted);
        Preference* found = nullptr;
        EXPECT_FALSE(set.getPreference(textGroup, found));
        EXPECT_FALSE(set.getPreference(textChild, found));
        for (Preference* preference : set.getAllPreferences()) {
            EXPECT_TRUE(offeredEntry(preference)) << PreferenceBase::getPreferenceNameFromId(preference->getPreferenceId());
        }
        EXPECT_GT(set.countPreferences(), 0u);
        EXPECT_EQ(set.getPreference(BlockUntrustedServers, found), !withoutBlockUntrusted);
        EXPECT_TRUE(set.getPreference(AutoConnectOnStart, found));
    }
}

class ClientIfcInternalPreferencesTest : public ClientIfcInternalTest
{
protected:
    // The text of every file under the user's home, to find what was written there.
    std::string homeFiles() const
    {
        std::string all;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_root.Root() + "/home/me")) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            all += text.str();
        }
        return all;
    }
    void writeProfile(const std::string& file, const std::string& hostName, const std::string& address)
    {
        std::ofstream(m_storage->GetVpnProfilesPath(VPN_TUNNEL_SCOPE_USER) + "/" + file)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile>\n<ServerList>\n<HostEntry><HostName>" << hostName
            << "</HostName><HostAddress>" << address << "</HostAddress></HostEntry>\n</ServerList>\n</Profile>\n";
    }
};

TEST_F(ClientIfcInternalPreferencesTest, ChangedChoiceReachesThePerUserFileAndTheHeldSetIsReleased)
{
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    std::shared_ptr<PreferenceInfo> wanted = app.getPreferences();
    ASSERT_TRUE(wanted);
    for (Preference* preference : wanted->getAllPreferences()) {
        EXPECT_TRUE(offeredEntry(preference));
    }
    Preference* autoConnect = nullptr;
    ASSERT_TRUE(wanted->getPreference(AutoConnectOnStart, autoConnect));
    ASSERT_TRUE(autoConnect->setPreferenceValue("true"));
    EXPECT_EQ(homeFiles().find("<AutoConnectOnStart>true</AutoConnectOnStart>"), std::string::npos);
    ASSERT_TRUE(app.savePreferences(wanted));
    EXPECT_NE(homeFiles().find("<AutoConnectOnStart>true</AutoConnectOnStart>"), std::string::npos);
    EXPECT_EQ(s_lastCore->getHeldPreferences(), nullptr);

    // The core's own save needs a fetched set: after a save there is none.
    EXPECT_FALSE(s_lastCore->savePreferences());
    EXPECT_TRUE(logged("no preference set to save"));
    ASSERT_NE(s_lastCore->getPreferences(), nullptr);
    EXPECT_TRUE(s_lastCore->savePreferences());
}

TEST_F(ClientIfcInternalPreferencesTest, BlockUntrustedServersIsNotOfferedUnderAlwaysOn)
{
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app, STATE_DISCONNECTED, 4));
    ASSERT_TRUE(s_lastCore->isOperatingMode(OM_ALWAYS_ON));
    PreferenceInfo* offered = s_lastCore->getPreferences();
    ASSERT_NE(offered, nullptr);
    Preference* found = nullptr;
    EXPECT_FALSE(offered->getPreference(BlockUntrustedServers, found));
}

// "Block untrusted servers" is the user's to change only where the local policy lets the
// user accept an untrusted gateway: a policy that cannot be parsed reads as strict trust.
TEST_F(ClientIfcInternalPreferencesTest, BlockUntrustedServersIsOfferedOnlyWhereThePolicyAllowsIt)
{
    const std::string policyHead =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuellaportLocalPolicy qpversion=\"5.1.0.136\">\n";
    const struct {
        const char* name;
        std::string policy;  // empty: no policy installed
        bool offered;
    } cases[] = {
        {"no policy", "", true},
        {"lenient policy", policyHead + "<StrictCertificateTrust>false</StrictCertificateTrust>\n</QuellaportLocalPolicy>\n",
         true},
        {"strict policy", policyHead + "<StrictCertificateTrust>true</StrictCertificateTrust>\n</QuellaportLocalPolicy>\n",
         false},
        {"unparsable policy", policyHead + "<StrictCertificateTrust>false</Strict", false},
    };
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    const std::string policyPath = m_root.Root() + "/opt/vexlo/morrowline/QuellaportLocalPolicy.xml";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(policyPath);
        if (!c.policy.empty()) std::ofstream(policyPath) << c.policy;
        (void)m_prefs->reloadLocalPolicy();  // an unparsable policy reports its failure here
        PreferenceInfo* offered = s_lastCore->getPreferences();
        ASSERT_NE(offered, nullptr);
        Preference* found = nullptr;
        EXPECT_EQ(offered->getPreference(BlockUntrustedServers, found), c.offered);
    }
}

TEST_F(ClientIfcInternalPreferencesTest, ProfileChangeReloadsTheHostListAndTellsTheApplication)
{
    writeProfile("corp.xml", "Head Office", "head.example.com");
    ASSERT_EQ(m_prefs->loadPreferences("", "", true, VPN_TUNNEL_SCOPE_USER), 0);
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    EXPECT_EQ(app.getHostNames(), std::list<std::string>{"Head Office"});
    app.ProcessEvents();
    app.clearDelivered();

    writeProfile("corp.xml", "Branch Office", "branch.example.com");
    EXPECT_EQ(app.getHostNames(), std::list<std::string>{"Head Office"});
    ASSERT_TRUE(s_lastCore->syncProfileChange("corp.xml"));
    EXPECT_EQ(app.getHostNames(), std::list<std::string>{"Branch Office"});
    app.ProcessEvents();
    EXPECT_TRUE(has(app.delivered(), "Hint:" + std::to_string(PREFERENCESRELOADED) + ":" +
                                         std::to_string(WMHR_CONNECT_MGR)));
}

// The user chose the gateway's certificate authority: with SCEP data for the connect host the
// agent enrolls and the answer goes no further; without, the connection manager answers the
// gateway (which delivers the certificate).
TEST_F(ClientIfcInternalPreferencesTest, EnrollmentAuthorityChosenWithScepDataGoesToTheAgentOnly)
{
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    app.ProcessEvents();
    for (bool scep : {true, false}) {
        SCOPED_TRACE(scep);
        std::ofstream(m_storage->GetVpnProfilesPath(VPN_TUNNEL_SCOPE_USER) + "/corp.xml")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile>\n<ClientInitialization>"
            << (scep ? "<CertificateEnrollment><CertificateSCEP><Name_CN>x</Name_CN></CertificateSCEP>"
                       "</CertificateEnrollment>"
                     : "")
            << "</ClientInitialization>\n<ServerList>\n<HostEntry><HostName>running.example.com</HostName>"
               "<HostAddress>running.example.com</HostAddress></HostEntry>\n</ServerList>\n</Profile>\n";
        ASSERT_EQ(m_prefs->loadPreferences("", "corp.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
        apitest::RecordingConnectMgr& mgr = *apitest::RecordingConnectMgr::last;
        mgr.responses = 0;
        app.onPrompt = [&app](ConnectPromptInfo& prompt) {
            prompt.setUseEnrollmentCA(true);
            app.UserSubmit();
        };
        ConnectPromptInfo prompt = credentialPrompt("");
        s_lastCore->setUserPrompt(prompt);
        app.ProcessEvents();
        EXPECT_EQ(mgr.responses.load(), scep ? 0 : 1);
        EXPECT_EQ(static_cast<bool>(m_peer.readId(IPC_MESSAGE_ID_NOTIFY_SCEP_HOST, scep ? 5000 : 200)), scep);
    }
}

// Two application threads fetch and save the preferences at once, each its own value of a
// choice: every fetch is a whole set, every save succeeds, and the file holds one of the two
// values. The held set is the core's: under ASan and TSan no access to it may race.
TEST_F(ClientIfcInternalPreferencesTest, TwoThreadsFetchAndSaveTheirOwnChoicesTogether)
{
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    const size_t offered = app.getPreferences()->countPreferences();
    ASSERT_GT(offered, 0u);
    constexpr int ROUNDS = 15;
    std::atomic<int> wholeSets{0};
    std::atomic<int> saved{0};
    auto client = [&](const char* value) {
        for (int i = 0; i < ROUNDS; ++i) {
            std::shared_ptr<PreferenceInfo> wanted = app.getPreferences();
            if (!wanted || wanted->countPreferences() != offered) continue;
            ++wholeSets;
            Preference* autoConnect = nullptr;
            if (!wanted->getPreference(AutoConnectOnStart, autoConnect) || !autoConnect->setPreferenceValue(value)) {
                continue;
            }
            saved += app.savePreferences(wanted) ? 1 : 0;
            app.getPreferencesCount();
        }
    };
    std::thread first(client, "true");
    std::thread second(client, "false");
    first.join();
    second.join();
    EXPECT_EQ(wholeSets.load(), 2 * ROUNDS);
    EXPECT_EQ(saved.load(), 2 * ROUNDS);
    const std::string files = homeFiles();
    EXPECT_TRUE(files.find("<AutoConnectOnStart>true</AutoConnectOnStart>") != std::string::npos ||
                files.find("<AutoConnectOnStart>false</AutoConnectOnStart>") != std::string::npos)
        << files;
}

}  // namespace

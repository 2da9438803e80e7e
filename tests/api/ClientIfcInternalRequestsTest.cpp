// The API core's requests and settings against an in-test agent and profiles written at test
// time: the first state an application hears, preferences that cannot be read keeping the
// service closed, the untrusted-servers marker, Always-On refusing hosts outside the
// profiles, a connect while the agent waits to ask the user, the default host and the
// management tunnel's host, and saved preferences beside another client's save.
#include "ClientIfcInternalFixture.h"

#include "ipc/CAcknowledge.h"
#include "ipc/CPreferenceUpdateTlv.h"
#include "ipc/CProxyAuthentication.h"
#include "prefs/UserPreferences.h"
#include "vpnapi/Preference.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using apitest::ClientIfcInternalTest;
using apitest::RecordingConnectMgr;
using apitest::s_lastCore;
using Lines = std::vector<std::string>;

struct ProfileHost
{
    std::string name;
    std::string address;
    std::string userGroup;
};

class ClientIfcInternalRequestsTest : public ClientIfcInternalTest
{
protected:
    // Writes a profile and has the preference manager read the profiles again.
    void writeProfile(const std::string& file, const std::vector<ProfileHost>& hosts,
                      const std::string& clientInitialization = "")
    {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile>\n";
        if (!clientInitialization.empty()) {
            xml += "<ClientInitialization>" + clientInitialization + "</ClientInitialization>\n";
        }
        xml += "<ServerList>\n";
        for (const ProfileHost& h : hosts) {
            xml += "<HostEntry><HostName>" + h.name + "</HostName><HostAddress>" + h.address + "</HostAddress>";
            if (!h.userGroup.empty()) xml += "<UserGroup>" + h.userGroup + "</UserGroup>";
            xml += "</HostEntry>\n";
        }
        xml += "</ServerList>\n</Profile>\n";
        std::ofstream(m_storage->GetVpnProfilesPath(VPN_TUNNEL_SCOPE_USER) + "/" + file) << xml;
        ASSERT_EQ(m_prefs->loadPreferences("", "", true, VPN_TUNNEL_SCOPE_USER), 0);
    }
    // A preference service that has loaded nothing: the next core cannot set it up, and
    // reads every preference as unreadable.
    void unloadPreferences()
    {
        m_prefs->releaseInstance();
        m_prefs = nullptr;
        ASSERT_EQ(PreferenceMgr::createSingletonInstance(m_prefs, false, nullptr, VPN_TUNNEL_SCOPE_USER, true, {}), 0);
    }
    std::string preference(PreferenceId id)
    {
        std::string value;
        EXPECT_EQ(m_prefs->getPreferenceValue(id, value), 0);
        return value;
    }
    // The preferences of the next preference update the agent receives, in its order.
    std::vector<std::pair<PreferenceId, std::string>> preferencesSentToAgent()
    {
        std::vector<std::pair<PreferenceId, std::string>> sent;
        CIpcMessagePtr update = m_peer.readId(IPC_MESSAGE_ID_PREFERENCE_UPDATE);
        EXPECT_TRUE(update);
        if (!update) return sent;
        long rc = 0;
        CPreferenceUpdateTlv read(rc, *update);
        EXPECT_EQ(rc, 0);
        unsigned int count = 0;
        EXPECT_EQ(read.getPreferenceCount(count), 0);
        for (unsigned int i = 0; i < count; ++i) {
            PreferenceId id = UnknownPreference;
            std::string value;
            EXPECT_EQ(read.getPreferenceSetting(i, id, value), 0);
            sent.emplace_back(id, value);
        }
        return sent;
    }
    std::string userFile() const { return m_root.Root() + "/home/me/.vpn/.quellaport"; }
    static Lines statesOf(const Lines& lines)
    {
        Lines states;
        for (const auto& line : lines) {
            if (line.rfind("State:", 0) == 0) states.push_back(line);
        }
        return states;
    }
    // Delivers until a line starting with prefix arrived, or the deadline passed.
    bool deliverUntil(RecordingClient& app, const std::string& prefix)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            app.ProcessEvents();
            for (const auto& line : app.delivered()) {
                if (line.rfind(prefix, 0) == 0) return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            app.waitForEventAvailable(app.eventAvailableCount() + 1, std::chrono::milliseconds(50));
        }
    }
};

// The first state callback after attach: the agent's own state, or, while the agent cannot
// be reached, that no state is known (Disconnected, "Unknown").
TEST_F(ClientIfcInternalRequestsTest, FirstStateIsTheAgentsOrUnknownWithoutAgent)
{
    {
        RecordingClient& app = makeApp();
        ASSERT_TRUE(attachOpen(app, STATE_CONNECTING));
        app.ProcessEvents();
        EXPECT_EQ(statesOf(app.delivered()), (Lines{"State:0:0:Connecting"}));
    }
    m_peer.stopListening();
    RecordingClient& app = makeApp();
    ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
    app.ProcessEvents();
    EXPECT_EQ(statesOf(app.delivered()), (Lines{"State:4:0:Unknown"}));
}

// A "ServiceDisable" that cannot be read keeps the service disabled, and attach without
// preferences refuses before the agent is contacted.
TEST_F(ClientIfcInternalRequestsTest, UnreadableServiceDisableKeepsTheServiceClosed)
{
    unloadPreferences();
    RecordingClient& app = makeApp();
    EXPECT_FALSE(app.isAvailable());
    EXPECT_TRUE(s_lastCore->isOperatingMode(OM_SERVICE_DISABLED));
    EXPECT_TRUE(logged("VPN has been set to disabled"));
    EXPECT_FALSE(app.attach(ClientType_CLI, true, true));
    EXPECT_FALSE(m_peer.accept(200));
}

TEST_F(ClientIfcInternalRequestsTest, ServiceDisableDecidesAvailability)
{
    RecordingClient& app = makeApp();
    EXPECT_TRUE(app.isAvailable());
    EXPECT_FALSE(s_lastCore->isOperatingMode(OM_SERVICE_DISABLED));
    writeProfile("disabled.xml", {{"Corp", "corp.example", ""}}, "<ServiceDisable>true</ServiceDisable>");
    ASSERT_EQ(m_prefs->loadPreferences("", "disabled.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
    ASSERT_EQ(preference(ServiceDisable), "true");
    EXPECT_FALSE(app.isAvailable());
    EXPECT_TRUE(s_lastCore->isOperatingMode(OM_SERVICE_DISABLED));
}

// An "AutoConnectOnStart" that cannot be read starts no connection.
TEST_F(ClientIfcInternalRequestsTest, UnreadableAutoConnectOnStartConnectsNothing)
{
    unloadPreferences();
    RecordingClient& app = makeApp();
    // The link and the queue as attach would leave them (attach itself stops at the
    // unreadable "ServiceDisable").
    AgentIfc* agent = s_lastCore->getAgentIfc(true);
    ASSERT_NE(agent, nullptr);
    auto attached = std::async(std::launch::async, [agent] { return agent->AgentAttach(true, false); });
    ASSERT_TRUE(m_peer.open(STATE_DISCONNECTED));
    ASSERT_TRUE(attached.get());
    s_lastCore->getEventMgr()->setAttached();
    app.ProcessEvents();
    app.clearDelivered();

    EXPECT_TRUE(s_lastCore->autoConnectIfEnabled(false));
    app.ProcessEvents();
    EXPECT_TRUE(RecordingConnectMgr::last->connectHosts().empty());
    EXPECT_TRUE(app.delivered().empty());
    EXPECT_FALSE(logged("Connection attempt failed."));
}

// The "AllowUntrustedServers" marker turns off the blocking of untrusted servers once, saves
// that, and is removed.
TEST_F(ClientIfcInternalRequestsTest, UntrustedServersMarkerLowersTheBlockingOnce)
{
    const std::string folder = m_storage->GetPreferencePath(true, PREFERENCE_SUBPATH_VPN, "", false);
    std::filesystem::create_directories(folder);
    const std::string marker = folder + "AllowUntrustedServers";
    for (bool present : {false, true}) {
        SCOPED_TRACE(present);
        if (present) std::ofstream(marker) << "";
        makeApp();
        EXPECT_FALSE(std::filesystem::exists(marker));
        EXPECT_EQ(preference(BlockUntrustedServers), present ? "false" : "true");
        // Stored in the per-user file: a fresh load reads it back.
        ASSERT_EQ(m_prefs->loadPreferences("", "", true, VPN_TUNNEL_SCOPE_USER), 0);
        EXPECT_EQ(preference(BlockUntrustedServers), present ? "false" : "true");
    }
}

// With Always-On only the profiles' hosts may be connected to. The host part of the text
// decides; a text whose host part is no profile host is compared as a whole (a profile host
// name may hold a "/").
TEST_F(ClientIfcInternalRequestsTest, AlwaysOnRefusesHostsOutsideTheProfiles)
{
    writeProfile("corp.xml", {{"Corp", "corp.example", ""}, {"Lab/West", "lab.example", ""}});
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app, STATE_DISCONNECTED, 0x4));
    ASSERT_TRUE(s_lastCore->isOperatingMode(OM_ALWAYS_ON));
    const struct
    {
        const char* host;
        bool allowed;
    } cases[] = {
        {"corp.example", true},      {"Corp", true},           {"corp.example/staff", true},
        {"Lab/West", true},          {"other.example", false}, {"other.example/Corp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        app.ProcessEvents();
        app.clearDelivered();
        const size_t before = RecordingConnectMgr::last->connectHosts().size();
        EXPECT_EQ(app.connect(c.host), c.allowed);
        app.ProcessEvents();
        const Lines lines = app.delivered();
        EXPECT_EQ(has(lines, "Notice:Connections to this secure gateway are not permitted.:3"), !c.allowed);
        EXPECT_EQ(RecordingConnectMgr::last->connectHosts().size(), before + (c.allowed ? 1 : 0));
        if (!c.allowed) {
            EXPECT_EQ(statesOf(lines), (Lines{"State:4:0:Disconnected"}));
        }
    }
    EXPECT_TRUE(logged("Always-On enabled: SG 'other.example' not found in the profile, connection not allowed."));
}

// A proxy prompt of the agent that could not be shown yet (it came while attach still ran)
// holds back connects; it is offered once the link wakes up again.
TEST_F(ClientIfcInternalRequestsTest, ConnectWaitsWhileTheAgentsPromptIsPending)
{
    RecordingClient& app = makeApp();
    auto attached = std::async(std::launch::async, [&app] { return app.attach(ClientType_CLI, true, true); });
    ASSERT_TRUE(m_peer.accept());
    ASSERT_TRUE(m_peer.answerNegotiation(0x151D));
    ASSERT_TRUE(m_peer.exchangeKeys());
    CIpcMessagePtr stateRequest = m_peer.readId(IPC_MESSAGE_ID_STATE);
    ASSERT_TRUE(stateRequest);
    long rc = 0;
    CProxyAuthentication proxy(rc, CIpcResponseInfo::GeneralCallbackCookie());
    ASSERT_EQ(proxy.SetServerName("proxy.example"), 0);
    ASSERT_TRUE(m_peer.send(proxy));
    CStateTlv report(rc, stateRequest->getResponseInfo());
    ASSERT_EQ(report.setSessionState(STATE_DISCONNECTED), 0);
    ASSERT_TRUE(m_peer.send(report));
    ASSERT_TRUE(attached.get());
    app.ProcessEvents();
    app.clearDelivered();

    EXPECT_FALSE(app.connect("vpn.example.com"));
    app.ProcessEvents();
    EXPECT_EQ(app.delivered(), (Lines{"Notice:Agent is processing a connect request. Please wait.:3"}));
    EXPECT_TRUE(RecordingConnectMgr::last->connectHosts().empty());

    pushState(STATE_DISCONNECTED);  // any message wakes the link, which offers the prompt
    EXPECT_TRUE(deliverUntil(app, "Prompt:"));
}

// Saving writes the per-user file and has the agent write the global one with the
// preference update; the agent's refusal is shown as an error, and a save that cannot reach
// the agent says that the preferences could not be saved.
TEST_F(ClientIfcInternalRequestsTest, SavedPreferencesGoToTheAgentWhoseRefusalIsShown)
{
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    std::shared_ptr<PreferenceInfo> wanted = app.getPreferences();
    ASSERT_TRUE(wanted);
    Preference* autoConnect = nullptr;
    ASSERT_TRUE(wanted->getPreference(AutoConnectOnStart, autoConnect));
    ASSERT_EQ(preference(AutoConnectOnStart), "false");
    ASSERT_TRUE(autoConnect->setPreferenceValue("true"));
    ASSERT_TRUE(app.savePreferences(wanted));
    EXPECT_EQ(preference(AutoConnectOnStart), "true");
    const std::vector<std::pair<PreferenceId, std::string>> carried{{AutoConnectOnStart, "true"}};
    EXPECT_EQ(preferencesSentToAgent(), carried);

    app.ProcessEvents();
    app.clearDelivered();
    long rc = 0;
    CAcknowledge refusal(rc, IPC_MESSAGE_ID_PREFERENCE_UPDATE_ACK, CIpcResponseInfo::GeneralCallbackCookie());
    ASSERT_EQ(refusal.setAckValue(1), 0);
    ASSERT_TRUE(m_peer.send(refusal));
    EXPECT_TRUE(deliverUntil(app, "Notice:Failed to update preferences.:0"));

    // Without the agent the global file cannot be written.
    m_peer.closeClient();
    m_peer.stopListening();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (s_lastCore->getAgentIfc(true)->IsIpcConnected() && std::chrono::steady_clock::now() < deadline) {
        app.waitForEventAvailable(app.eventAvailableCount() + 1, std::chrono::milliseconds(20));
    }
    app.ProcessEvents();
    app.clearDelivered();
    EXPECT_FALSE(app.savePreferences(wanted));
    EXPECT_TRUE(deliverUntil(app, "Notice:Error saving preferences. Please retry, or restart Vexlo Morrowline.:0"));
}

// Another client of the same user saved after this one read the preferences: its connect
// remembered the user and host, and it turned local LAN access on and minimizing off. This
// client's save writes what it changed on top of that file, and the agent, which writes
// the machine-wide file, is sent only the machine-wide value that changed, not this
// client's older copy of local LAN access.
TEST_F(ClientIfcInternalRequestsTest, ASaveWritesOnlyWhatItChangedAndTheAgentGetsOnlyChangedMachineWideValues)
{
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    std::shared_ptr<PreferenceInfo> wanted = app.getPreferences();
    ASSERT_TRUE(wanted);
    std::filesystem::create_directories(m_root.Root() + "/home/me/.vpn");
    std::ofstream(userFile()) << "<QuellaportPreferences><DefaultUser>alice</DefaultUser>"
                                 "<DefaultHostName>vpn.test</DefaultHostName><ControllablePreferences>"
                                 "<MinimizeOnConnect>false</MinimizeOnConnect><LocalLanAccess>true</LocalLanAccess>"
                                 "</ControllablePreferences></QuellaportPreferences>";

    for (const auto& [id, value] : {std::pair<PreferenceId, const char*>{BlockUntrustedServers, "false"},
                                    std::pair<PreferenceId, const char*>{AutoConnectOnStart, "true"}}) {
        Preference* chosen = nullptr;
        ASSERT_TRUE(wanted->getPreference(id, chosen));
        ASSERT_TRUE(chosen->setPreferenceValue(value));
    }
    ASSERT_TRUE(app.savePreferences(wanted));

    const std::string file = TempDir::Read(userFile());
    for (const char* element :
         {"<DefaultUser>alice</DefaultUser>", "<DefaultHostName>vpn.test</DefaultHostName>",
          "<MinimizeOnConnect>false</MinimizeOnConnect>", "<LocalLanAccess>true</LocalLanAccess>",
          "<BlockUntrustedServers>false</BlockUntrustedServers>", "<AutoConnectOnStart>true</AutoConnectOnStart>"}) {
        EXPECT_NE(file.find(element), std::string::npos) << element << "\n" << file;
    }
    const std::vector<std::pair<PreferenceId, std::string>> machineWide{{AutoConnectOnStart, "true"}};
    EXPECT_EQ(preferencesSentToAgent(), machineWide);
}

// Another process of the user holds the lock beside the per-user file and never lets it go
// (a client stopped in the middle of its save). The application's save waits for it no
// longer than the bound and saves without it; while it waits, the application's other
// threads are answered: connected or not, the default host, a preference's value.
TEST_F(ClientIfcInternalRequestsTest, SaveBesideAHolderOfTheFilesLockEndsAndGettersDoNotWaitForIt)
{
    struct WaitBound
    {
        ~WaitBound() { UserPreferences::SetFileLockWait(UserPreferences::FILE_LOCK_WAIT); }
    } restoreBound;
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    std::filesystem::create_directories(m_root.Root() + "/home/me/.vpn");
    int holder = ::open((userFile() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const auto choose = [&](const char* value) {
        std::shared_ptr<PreferenceInfo> wanted = app.getPreferences();
        Preference* autoConnect = nullptr;
        EXPECT_TRUE(wanted && wanted->getPreference(AutoConnectOnStart, autoConnect) &&
                    autoConnect->setPreferenceValue(value));
        return wanted;
    };

    // A short bound: the save ends, written without the lock (past 30 s the holder lets go,
    // so that a save without the bound ends all the same).
    UserPreferences::SetFileLockWait(std::chrono::milliseconds(50));
    std::shared_ptr<PreferenceInfo> first = choose("true");
    auto bounded = std::async(std::launch::async, [&] { return app.savePreferences(first); });
    const bool ended = bounded.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the save waited past its bound";
    if (!ended) {
        ::close(holder);
        holder = -1;
    }
    ASSERT_TRUE(bounded.get());
    ASSERT_TRUE(ended);
    EXPECT_NE(TempDir::Read(userFile()).find("<AutoConnectOnStart>true</AutoConnectOnStart>"), std::string::npos);
    EXPECT_EQ(preferencesSentToAgent(), (std::vector<std::pair<PreferenceId, std::string>>{{AutoConnectOnStart, "true"}}));

    // A long one: the getters answer while the save waits; the holder's end ends the wait.
    UserPreferences::SetFileLockWait(std::chrono::minutes(10));
    m_store->Clear();
    std::shared_ptr<PreferenceInfo> wanted = choose("false");
    auto save = std::async(std::launch::async, [&] { return app.savePreferences(wanted); });
    const bool waiting = m_store->WaitFor(
        [](const CCaptureLogger::Entry& e) { return e.text.find("is held by another process: waiting") != std::string::npos; },
        std::chrono::seconds(30));
    EXPECT_TRUE(waiting);
    auto getters = std::async(std::launch::async, [&] {
        (void)app.isConnected(true);
        (void)app.getDefaultHostName();
        return preference(AutoConnectOnStart);
    });
    const bool answered = getters.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "a getter waited for the save";
    ::close(holder);
    EXPECT_TRUE(save.get());
    EXPECT_EQ(getters.get(), "false");
    EXPECT_NE(TempDir::Read(userFile()).find("<AutoConnectOnStart>false</AutoConnectOnStart>"), std::string::npos);
}

// A save that fails keeps the application's set: the retry writes the per-user file and
// sends the agent the machine-wide value, whether the application saves the same set again
// or fetches a new one (which shows the value) and saves that unchanged.
TEST_F(ClientIfcInternalRequestsTest, AFailedSaveIsRetriedAndTheAgentReceivesTheValue)
{
    const std::string folder = m_root.Root() + "/home/me/.vpn";
    for (const bool fetchAgain : {false, true}) {
        SCOPED_TRACE(fetchAgain ? "fetched again" : "the same set");
        RecordingClient& app = makeApp();
        ASSERT_TRUE(attachOpen(app));
        std::shared_ptr<PreferenceInfo> wanted = app.getPreferences();
        Preference* lan = nullptr;
        ASSERT_TRUE(wanted && wanted->getPreference(LocalLanAccess, lan));
        const std::string value = lan->getPreferenceValue() == "true" ? "false" : "true";
        ASSERT_TRUE(lan->setPreferenceValue(value));

        std::filesystem::remove_all(folder);
        std::ofstream(folder) << "a file where the folder belongs";  // the per-user file cannot be written
        EXPECT_FALSE(app.savePreferences(wanted));
        EXPECT_TRUE(deliverUntil(app, "Notice:Error saving preferences. Please retry, or restart Vexlo Morrowline.:0"));
        std::filesystem::remove(folder);

        if (fetchAgain) {
            wanted = app.getPreferences();
            ASSERT_TRUE(wanted && wanted->getPreference(LocalLanAccess, lan));
            EXPECT_EQ(lan->getPreferenceValue(), value);
        }
        ASSERT_TRUE(app.savePreferences(wanted));
        EXPECT_NE(TempDir::Read(userFile()).find("<LocalLanAccess>" + value + "</LocalLanAccess>"), std::string::npos);
        EXPECT_EQ(preferencesSentToAgent(), (std::vector<std::pair<PreferenceId, std::string>>{{LocalLanAccess, value}}));
        m_app.reset();
    }
}

// Another client turns local LAN access on after this application read the preferences. A
// fetch shows the file as it is now (on); the application turns it off: the file and the
// agent hold off. Another client's later change stays when this application saves a set
// in which it left that value as given, also when this process read the files again after
// the fetch (a save compares with the set given, not with the process's copy).
TEST_F(ClientIfcInternalRequestsTest, AFetchShowsTheFileAsItIsAndASaveAppliesWhatDiffersFromIt)
{
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    ASSERT_EQ(preference(LocalLanAccess), "false");
    std::filesystem::create_directories(m_root.Root() + "/home/me/.vpn");
    const auto otherClientSaves = [this](const char* lan) {
        std::ofstream(userFile()) << "<QuellaportPreferences><ControllablePreferences><LocalLanAccess>" << lan
                                  << "</LocalLanAccess></ControllablePreferences></QuellaportPreferences>";
    };
    otherClientSaves("true");

    std::shared_ptr<PreferenceInfo> wanted = app.getPreferences();
    Preference* lan = nullptr;
    ASSERT_TRUE(wanted && wanted->getPreference(LocalLanAccess, lan));
    EXPECT_EQ(lan->getPreferenceValue(), "true");
    ASSERT_TRUE(lan->setPreferenceValue("false"));
    ASSERT_TRUE(app.savePreferences(wanted));
    EXPECT_NE(TempDir::Read(userFile()).find("<LocalLanAccess>false</LocalLanAccess>"), std::string::npos);
    EXPECT_EQ(preferencesSentToAgent(), (std::vector<std::pair<PreferenceId, std::string>>{{LocalLanAccess, "false"}}));
    EXPECT_EQ(preference(LocalLanAccess), "false");

    // The other client turns it on after this application's fetch; meanwhile this process
    // may have read the files again (as it does when a tunnel comes up): either way the
    // value left as given is not written.
    for (const bool readAgain : {false, true}) {
        SCOPED_TRACE(readAgain ? "the process read the files again" : "the process's copy as fetched");
        otherClientSaves("false");
        wanted = app.getPreferences();
        otherClientSaves("true");
        if (readAgain) {
            ASSERT_EQ(m_prefs->loadPreferences("", "", true, VPN_TUNNEL_SCOPE_USER), 0);
            ASSERT_EQ(preference(LocalLanAccess), "true");
        }
        Preference* autoConnect = nullptr;
        ASSERT_TRUE(wanted->getPreference(AutoConnectOnStart, autoConnect));
        const std::string changed = autoConnect->getPreferenceValue() == "true" ? "false" : "true";
        ASSERT_TRUE(autoConnect->setPreferenceValue(changed));
        ASSERT_TRUE(app.savePreferences(wanted));
        EXPECT_NE(TempDir::Read(userFile()).find("<LocalLanAccess>true</LocalLanAccess>"), std::string::npos);
        EXPECT_EQ(preferencesSentToAgent(),
                  (std::vector<std::pair<PreferenceId, std::string>>{{AutoConnectOnStart, changed}}));
    }
}

TEST_F(ClientIfcInternalRequestsTest, DefaultHostIsStoredAsTheProfileNamesIt)
{
    RecordingClient& app = makeApp();
    // Without profiles the text is stored as given.
    s_lastCore->setDefaultHost("Any.Example");
    EXPECT_EQ(s_lastCore->getDefaultHostName(), "Any.Example");

    writeProfile("hosts.xml", {{"Corp", "corp.example", ""}, {"Lab", "lab.example", ""}});
    const struct
    {
        const char* given;
        const char* stored;
    } cases[] = {
        {"LAB.EXAMPLE", "Lab"},          // by address, any case
        {"corp", "Corp"},                // by name, any case
        {"elsewhere.example", "Corp"},   // no profile host: unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        s_lastCore->setDefaultHost(c.given);
        EXPECT_EQ(s_lastCore->getDefaultHostName(), c.stored);
    }
    // The management-tunnel client has no default host of its own to set.
    s_lastCore->setOperatingMode(OM_MGMT_TUNNEL_CLIENT);
    s_lastCore->setDefaultHost("Lab");
    s_lastCore->unsetOperatingMode(OM_MGMT_TUNNEL_CLIENT);
    EXPECT_EQ(s_lastCore->getDefaultHostName(), "Corp");
    (void)app;
}

// The management-tunnel client's default host is the management tunnel's host: the first
// profile host that names a user group, or whose name or address carries a path.
TEST_F(ClientIfcInternalRequestsTest, ManagementClientsDefaultHostIsTheManagementTunnelHost)
{
    RecordingClient& app = makeApp();
    const struct
    {
        const char* what;
        std::vector<ProfileHost> hosts;
        const char* mgmtHost;
    } cases[] = {
        {"a user group", {{"Plain", "plain.example", ""}, {"Staff", "staff.example", "staff"},
                          {"Tunnel", "tunnel.example/mgmt", ""}}, "Staff"},
        {"an address with a path", {{"Plain", "plain.example", ""}, {"Tunnel", "https://tunnel.example/mgmt", ""},
                                    {"Staff", "staff.example", "staff"}}, "Tunnel"},
        {"a name with a path", {{"Plain", "plain.example", ""}, {"named.example/mgmt", "named.example", ""}},
         "named.example/mgmt"},
        // A name is what the connect is given; an entry without one cannot be named.
        {"no name", {{"", "nameless.example/mgmt", ""}, {"Staff", "staff.example", "staff"}}, "Staff"},
        // A lone "/" or a "/" inside the query is no path.
        {"none", {{"Plain", "plain.example/", ""}, {"Query", "query.example?next=/mgmt", ""}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeProfile("mgmt.xml", c.hosts);
        s_lastCore->setOperatingMode(OM_MGMT_TUNNEL_CLIENT);
        EXPECT_EQ(s_lastCore->getMgmtTunnelHostname(), c.mgmtHost);
        EXPECT_EQ(s_lastCore->getDefaultHostName(), c.mgmtHost);
        s_lastCore->unsetOperatingMode(OM_MGMT_TUNNEL_CLIENT);
    }
    (void)app;
}

}  // namespace

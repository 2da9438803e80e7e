// Automatic headend selection in the API core, with the in-test agent: a run started at
// attach reports through the application's callbacks (the active host, the status panel)
// and leaves its result for later connects; a detach during a run returns promptly, with
// no callback afterwards. The gateways are loopback ports: one that refuses, one that takes
// the connection and never answers (the probe waits in it until stopped).
#include "ClientIfcInternalFixture.h"
#include "common/LoopbackServers.h"
#include "connect/CAHSSettings.h"
#include "connect/CSelectionCache.h"
#include "ipc/CApiCommandTlv.h"
#include "ipc/CIpcResponseInfo.h"
#include "ipc/ProxyIfc.h"
#include "prefs/ProfileMgr.h"
#include "prefs/UserPreferences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace apitest {
namespace {

using looptest::FixedAnswerServer;
using looptest::SilentListener;

int refusingPort()
{
    return looptest::refusingPort();
}

const char* const kPlainAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

const char* const kProxyChallenge =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"corp-proxy\"\r\n"
    "Content-Length: 0\r\nConnection: close\r\n\r\n";

class ClientIfcInternalAhsTest : public ClientIfcInternalTest
{
protected:
    void SetUp() override
    {
        ClientIfcInternalTest::SetUp();
        m_settings.selectionTimerMs = 30000;
        m_settings.probeTimeoutMs = 20000;
        m_settings.testProbeTimeoutMs = 20000;
        m_settings.probeCount = 1;
        CAHSSettings::setDefaultsOverride(&m_settings);
    }
    void TearDown() override
    {
        ClientIfcInternalTest::TearDown();
        CAHSSettings::setDefaultsOverride(nullptr);
    }

    void writeProfile(int firstPort, int secondPort, bool enabled = true, bool withHosts = true)
    {
        const std::string dir = m_storage->GetVpnProfilesPath(VPN_TUNNEL_SCOPE_USER);
        std::ofstream file(dir + "/ahs.xml");
        file << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile><ClientInitialization>"
                "<EnableAutomaticServerSelection>"
             << (enabled ? "true" : "false")
             << "</EnableAutomaticServerSelection>"
                "<AutoConnectOnStart>false</AutoConnectOnStart></ClientInitialization>";
        if (withHosts) {
            file << "<ServerList><HostEntry><HostName>gw-one</HostName><HostAddress>127.0.0.1:" << firstPort
                 << "</HostAddress></HostEntry><HostEntry><HostName>gw-two</HostName><HostAddress>127.0.0.1:"
                 << secondPort << "</HostAddress></HostEntry></ServerList>";
        }
        file << "</Profile>\n";
        file.close();
        ASSERT_EQ(m_prefs->loadPreferences("", "ahs.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
    }
    void restrictCaching(const std::string& options)
    {
        std::ofstream(m_root.Root() + "/opt/vexlo/morrowline/QuellaportLocalPolicy.xml")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuellaportLocalPolicy qpversion=\"5.1.0.136\">\n"
               "<RestrictPreferenceCaching>"
            << options << "</RestrictPreferenceCaching>\n</QuellaportLocalPolicy>\n";
        ASSERT_EQ(m_prefs->reloadLocalPolicy(), 0);
    }

    template <typename Condition>
    bool waitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(20000))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    HS_SETTINGS m_settings;
};

TEST_F(ClientIfcInternalAhsTest, RunAtAttachReportsThroughTheApplicationAndIsKept)
{
    writeProfile(refusingPort(), refusingPort());
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    ASSERT_TRUE(waitFor([] { return s_lastCore->getAHSState() == ClientIfcInternal::AHS_STATE_DONE; }));
    EXPECT_TRUE(s_lastCore->isOperatingMode(OM_AUTOMATIC_HEADEND_SELECTION));
    // Nothing answered: the current gateway is kept.
    EXPECT_EQ(s_lastCore->getAHSHostList(), std::vector<std::string>{"gw-one"});
    EXPECT_EQ(s_lastCore->getDefaultHostName(), "gw-one");
    EXPECT_TRUE(logged("Starting OGS processing during process launch attempt. Last headend: 127.0.0.1"));
    EXPECT_TRUE(logged("OGS selected host 'gw-one'"));

    app.ProcessEvents();
    app.ProcessEvents();
    app.ProcessEvents();
    app.ProcessEvents();
    // The active host is one slot: "Automatic Selection" while the run went, then the result.
    const auto lines = app.delivered();
    EXPECT_TRUE(has(lines, "Host:gw-one"));
    // The status panel ends on the done text, and the selected server is told as a notice.
    EXPECT_TRUE(has(lines, "Prompt:Ready to connect.:1"));
    EXPECT_FALSE(has(lines, "Prompt:Searching for optimal server. Please wait...:2"));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("Notice:Automatically selected server: gw-one:", 0) == 0;
    }));
    // A second start for a connect reuses the result.
    s_lastCore->startAHS(0, ProxyIfc(PROXY_TYPE_BASIC, false));
    EXPECT_TRUE(logged("OGS was already performed, previous selection will be used."));
    EXPECT_EQ(s_lastCore->getAHSState(), ClientIfcInternal::AHS_STATE_DONE);
}

TEST_F(ClientIfcInternalAhsTest, DetachDuringARunReturnsPromptlyWithNoCallbackAfter)
{
    SilentListener silent;
    ASSERT_NE(silent.port, 0);
    writeProfile(silent.port, silent.port);
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    ASSERT_TRUE(waitFor([&] { return logged("OGS Sending test ping to 127.0.0.1:" + std::to_string(silent.port)); }));
    EXPECT_EQ(s_lastCore->getAHSState(), ClientIfcInternal::AHS_STATE_RUNNING);

    const auto start = std::chrono::steady_clock::now();
    app.detach();
    // Well under the run's own limit of 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10000));
    app.clearDelivered();
    app.ProcessEvents();
    EXPECT_TRUE(app.delivered().empty());
    EXPECT_FALSE(logged("OGS selected host"));
    EXPECT_FALSE(logged("Received when OGS is not running."));
    EXPECT_EQ(s_lastCore->getAHSState(), ClientIfcInternal::AHS_STATE_RUNNING);
}

// An application without the event model gets its callbacks on the thread that made the
// event: the run's report comes on its results thread, which the run waits for. Detaching
// from that callback must neither wait for the run (which waits for the callback) nor let
// the report go on into the agent link afterwards.
TEST_F(ClientIfcInternalAhsTest, DetachFromTheReportCallbackReturnsAndEndsTheRun)
{
    // The run's test probe waits at the gateway until the attach is over: a detach during
    // the attach itself would be refused.
    FixedAnswerServer gateway(kPlainAnswer, true);
    ASSERT_NE(gateway.port, 0);
    writeProfile(gateway.port, refusingPort());
    RecordingClient& app = makeApp(false);
    std::atomic<bool> detachReturned{false};
    std::atomic<bool> onTestThread{false};
    const std::thread::id testThread = std::this_thread::get_id();
    app.onPrompt = [&](ConnectPromptInfo& prompt) {
        if (prompt.m_deliveryMarker != 1 || prompt.getConnectPromptType() != STATUS_PANEL) return;
        onTestThread = std::this_thread::get_id() == testThread;
        app.detach();
        detachReturned = true;
    };
    ASSERT_TRUE(attachOpen(app));
    gateway.openGate();
    ASSERT_TRUE(waitFor([&] { return detachReturned.load(); }));
    EXPECT_FALSE(onTestThread.load());
    EXPECT_TRUE(logged("OGS selected host 'gw-one'"));
    EXPECT_TRUE(s_lastCore->isEventShutdown());
    // The report stopped at the detach: no automatic connect was tried afterwards.
    EXPECT_FALSE(logged("OGS autoConnectIfEnabled() failed"));
    EXPECT_NE(s_lastCore->getAHSState(), ClientIfcInternal::AHS_STATE_DONE);
}

// A proxy that asks the test probe for credentials: the run reports the realm, the user is
// asked and the state goes back to idle before the question is put, so an answer given
// inside the prompt callback (no event model) starts the follow-up run at once.
TEST_F(ClientIfcInternalAhsTest, ProxyAnswerGivenInsideThePromptStartsTheFollowUpRun)
{
    FixedAnswerServer proxy(kProxyChallenge);
    ASSERT_NE(proxy.port, 0);
    writeProfile(proxy.port, refusingPort());
    RecordingClient& app = makeApp(false);
    std::atomic<int> proxyPrompts{0};
    std::atomic<unsigned int> stateWhenAsked{99};
    std::string realmLabel;
    std::atomic<bool> answered{false};
    app.onPrompt = [&](ConnectPromptInfo& prompt) {
        if (prompt.getConnectPromptType() != PROXY || proxyPrompts++ != 0) return;
        stateWhenAsked = s_lastCore->getAHSState();
        if (PromptEntry* realm = prompt.getPromptEntry(ProxyIfc::RealmTag)) realmLabel = realm->getPromptLabel();
        PromptEntry* user = prompt.getPromptEntry(ProxyIfc::UserTag);
        PromptEntry* password = prompt.getPromptEntry(ProxyIfc::PswdTag);
        ASSERT_NE(user, nullptr);
        ASSERT_NE(password, nullptr);
        user->setValue("proxy-user");
        password->setValue("proxy-password");
        app.UserSubmit();
        answered = true;  // after the label was kept: the test thread reads it once this is set
    };
    ASSERT_TRUE(attachOpen(app));
    ASSERT_TRUE(waitFor([&] { return answered.load(); }));
    EXPECT_EQ(stateWhenAsked.load(), ClientIfcInternal::AHS_STATE_IDLE);
    EXPECT_NE(realmLabel.find("corp-proxy"), std::string::npos) << realmLabel;
    ASSERT_TRUE(waitFor([] { return s_lastCore->getAHSState() == ClientIfcInternal::AHS_STATE_DONE; }));
    EXPECT_TRUE(logged("OGS: Encountered an auth proxy"));
    EXPECT_TRUE(logged("Starting OGS processing during proxy authentication attempt."));
    EXPECT_EQ(proxyPrompts.load(), 1);
    app.detach();
}

// Profiles that name no gateway: the feature switches itself off at the first start.
TEST_F(ClientIfcInternalAhsTest, NoConfiguredGatewaysSwitchTheFeatureOff)
{
    writeProfile(0, 0, true, false);
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    EXPECT_TRUE(logged("There are no secure gateways configured in the profile(s). OGS will be disabled."));
    EXPECT_FALSE(s_lastCore->isOperatingMode(OM_AUTOMATIC_HEADEND_SELECTION));
    EXPECT_EQ(s_lastCore->getAHSState(), ClientIfcInternal::AHS_STATE_IDLE);
    EXPECT_FALSE(logged("Starting OGS processing"));
}

// A run with fresh results asks the agent to save the global preferences (where the cache
// lives); the agent's later request for a gateway runs a reconnection selection and is
// answered with the profile address of the best gateway.
TEST_F(ClientIfcInternalAhsTest, FreshResultsAreSavedAndTheAgentsGatewayRequestIsAnswered)
{
    FixedAnswerServer gateway(kPlainAnswer);
    ASSERT_NE(gateway.port, 0);
    writeProfile(gateway.port, refusingPort());
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    ASSERT_TRUE(waitFor([] { return s_lastCore->getAHSState() == ClientIfcInternal::AHS_STATE_DONE; }));
    EXPECT_TRUE(logged("OGS saving cache to preferences."));
    EXPECT_TRUE(m_peer.readId(IPC_MESSAGE_ID_PREFERENCE_UPDATE));

    long rc = 0;
    CApiCommandTlv request(rc, IPC_MESSAGE_ID_HOST_SELECTION, CIpcResponseInfo::GeneralCallbackCookie());
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(m_peer.send(request));
    CIpcMessagePtr answer = m_peer.readId(IPC_MESSAGE_ID_HOST_SELECTION);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->isResponse());
    CApiCommandTlv read(rc, *answer, IPC_MESSAGE_ID_HOST_SELECTION);
    ASSERT_EQ(rc, 0);
    std::string host;
    ASSERT_EQ(read.GetStringParam(host), 0);
    EXPECT_EQ(host, "127.0.0.1:" + std::to_string(gateway.port));
    EXPECT_TRUE(logged("Starting OGS processing during reconnection attempt."));
    // The answer goes out just before the report marks the run done.
    EXPECT_TRUE(waitFor([] { return s_lastCore->getAHSState() == ClientIfcInternal::AHS_STATE_DONE; }));
}

// Switching the preference off clears the feature and the list (the state stays) and tells
// the application the default host again; the same value a second time changes nothing.
TEST_F(ClientIfcInternalAhsTest, SwitchingTheFeatureOffEmptiesTheListAndTellsTheDefaultHost)
{
    writeProfile(refusingPort(), refusingPort());
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    ASSERT_TRUE(waitFor([] { return s_lastCore->getAHSState() == ClientIfcInternal::AHS_STATE_DONE; }));
    ASSERT_FALSE(s_lastCore->getAHSHostList().empty());
    app.ProcessEvents();
    app.clearDelivered();

    writeProfile(refusingPort(), refusingPort(), false);
    s_lastCore->handleAHSPreferences(2);
    EXPECT_TRUE(logged("OGS is disabled"));
    EXPECT_FALSE(s_lastCore->isOperatingMode(OM_AUTOMATIC_HEADEND_SELECTION));
    EXPECT_TRUE(s_lastCore->getAHSHostList().empty());
    EXPECT_EQ(s_lastCore->getAHSState(), ClientIfcInternal::AHS_STATE_DONE);
    app.ProcessEvents();
    EXPECT_TRUE(has(app.delivered(), "Host:" + s_lastCore->getDefaultHostName()));

    // The same value again changes nothing.
    s_lastCore->handleAHSPreferences(2);
    EXPECT_EQ(countLogged("OGS is disabled"), 1U);
}

// With the local policy restricting the selection cache: no run at process launch (no
// automatic connect), a connect runs one and connects after it, and a disconnect forgets the
// result without probing, so the next connect probes again.
TEST_F(ClientIfcInternalAhsTest, RestrictedCachingRunsOnlyForAConnectAndForgetsAtDisconnect)
{
    restrictCaching("AutomaticServerSelection");
    writeProfile(refusingPort(), refusingPort());
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    EXPECT_TRUE(s_lastCore->IsAHSCachingRestricted());
    EXPECT_EQ(s_lastCore->getAHSState(), ClientIfcInternal::AHS_STATE_IDLE);
    EXPECT_FALSE(logged("Starting OGS processing"));

    s_lastCore->startAHS(0, ProxyIfc(PROXY_TYPE_BASIC, false));
    ASSERT_TRUE(waitFor([] { return s_lastCore->getAHSState() == ClientIfcInternal::AHS_STATE_DONE; }));
    EXPECT_EQ(countLogged("Starting OGS processing during connection attempt."), 1U);
    EXPECT_FALSE(s_lastCore->isAutoConnectPostAHS());  // consumed by the connect after the run

    s_lastCore->startAHS(5, ProxyIfc(PROXY_TYPE_BASIC, false));
    EXPECT_EQ(s_lastCore->getAHSState(), ClientIfcInternal::AHS_STATE_IDLE);
    EXPECT_FALSE(logged("Starting OGS processing during disconnect attempt."));

    // "All" restricts as well; other options do not.
    restrictCaching("All");
    EXPECT_TRUE(s_lastCore->IsAHSCachingRestricted());
    restrictCaching("Credentials");
    EXPECT_FALSE(s_lastCore->IsAHSCachingRestricted());
}

// The gateway in use while a tunnel is up: the active host reaches the application and the
// connection manager, becomes the default host (written to the preference file, the state
// told again), and the host's preferences are loaded. A second report of the same host
// changes nothing more; without a tunnel the host is only queued for the application.
TEST_F(ClientIfcInternalAhsTest, ActiveHostWithATunnelUpBecomesTheDefaultHost)
{
    std::ofstream(m_storage->GetVpnProfilesPath(VPN_TUNNEL_SCOPE_USER) + "/hosts.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile><ServerList>"
           "<HostEntry><HostName>gw-one</HostName><HostAddress>one.example.com</HostAddress></HostEntry>"
           "<HostEntry><HostName>gw-two</HostName><HostAddress>two.example.com</HostAddress></HostEntry>"
           "</ServerList></Profile>\n";
    ASSERT_EQ(m_prefs->loadPreferences("", "hosts.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app, STATE_CONNECTED));
    ASSERT_TRUE(s_lastCore->hasFullCapabilities());
    app.ProcessEvents();
    app.clearDelivered();
    const std::shared_ptr<UserPreferences> prefs = s_lastCore->getUserPreferences();
    ASSERT_NE(prefs, nullptr);
    ASSERT_NE(prefs->getDefaultHostName(), "gw-two");

    s_lastCore->deliverActiveHost("two.example.com", PROTOCOL_TYPE_UNKNOWN, false);
    app.ProcessEvents();
    auto lines = app.delivered();
    EXPECT_TRUE(has(lines, "Host:gw-two"));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("Notice:Connected to ", 0) == 0; }));
    EXPECT_EQ(RecordingConnectMgr::last->connectHostsSet(), std::vector<std::string>{"gw-two"});
    EXPECT_EQ(prefs->getDefaultHostName(), "gw-two");
    std::ifstream file(m_root.Root() + "/home/me/.vpn/" + UserPreferences::USER_PREFERENCES_FILE_NAME);
    const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find("gw-two"), std::string::npos);
    EXPECT_FALSE(logged("PreferenceMgr::loadPreferencesForHost"));

    // The same host again: the manager hears it, nothing else is told.
    app.clearDelivered();
    s_lastCore->deliverActiveHost("gw-two", PROTOCOL_TYPE_UNKNOWN, true);
    app.ProcessEvents();
    lines = app.delivered();
    EXPECT_TRUE(has(lines, "Host:gw-two"));
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("Notice:", 0) == 0; }));
    EXPECT_EQ(RecordingConnectMgr::last->connectHostsSet().size(), 2U);

    // No tunnel: queued for the application only.
    pushState(STATE_DISCONNECTED);
    ASSERT_TRUE(waitFor([] { return !s_lastCore->getAgentIfc(true)->isTunnelActive(); }));
    app.ProcessEvents();
    app.clearDelivered();
    s_lastCore->deliverActiveHost("one.example.com", PROTOCOL_TYPE_UNKNOWN, false);
    app.ProcessEvents();
    EXPECT_TRUE(has(app.delivered(), "Host:gw-one"));
    EXPECT_EQ(prefs->getDefaultHostName(), "gw-two");
    EXPECT_EQ(RecordingConnectMgr::last->connectHostsSet().size(), 2U);
}

// A disconnect the application asked for is reported (Disconnecting) before the agent's state
// moves. A gateway report arriving meanwhile still makes the gateway the default host, but
// neither its state notice nor the operating-mode refresh tells the application Connected.
TEST_F(ClientIfcInternalAhsTest, ActiveHostDuringARequestedDisconnectDoesNotReportConnectedAgain)
{
    std::ofstream(m_storage->GetVpnProfilesPath(VPN_TUNNEL_SCOPE_USER) + "/hosts.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile><ServerList>"
           "<HostEntry><HostName>gw-one</HostName><HostAddress>one.example.com</HostAddress></HostEntry>"
           "<HostEntry><HostName>gw-two</HostName><HostAddress>two.example.com</HostAddress></HostEntry>"
           "</ServerList></Profile>\n";
    ASSERT_EQ(m_prefs->loadPreferences("", "hosts.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app, STATE_CONNECTED));
    app.ProcessEvents();
    app.clearDelivered();

    s_lastCore->disconnect();
    app.ProcessEvents();
    const std::string disconnecting = "State:" + std::to_string(DISCONNECTING) + ":";
    auto lines = app.delivered();
    ASSERT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.rfind(disconnecting, 0) == 0; }));
    ASSERT_EQ(s_lastCore->getCurrentState(), CONNECTED);  // the agent has not moved yet
    app.clearDelivered();

    s_lastCore->deliverActiveHost("two.example.com", PROTOCOL_TYPE_UNKNOWN, false);
    app.ProcessEvents();
    lines = app.delivered();
    EXPECT_TRUE(has(lines, "Host:gw-two"));
    EXPECT_EQ(s_lastCore->getUserPreferences()->getDefaultHostName(), "gw-two");
    const std::string connected = "State:" + std::to_string(CONNECTED) + ":";
    for (const std::string& line : lines) {
        EXPECT_NE(line.rfind(connected, 0), 0U) << line;
        EXPECT_NE(line.rfind("Notice:Connected to ", 0), 0U) << line;
    }
    EXPECT_TRUE(logged("State not repeated while a disconnect is under way."));
}

}  // namespace
}  // namespace apitest

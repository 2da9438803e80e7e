// The API core's state, notice and decision operations through a recording application:
// a real core (ClientIfcInternal) with a real callback queue, a scripted connection manager
// and no agent. The application drains the queue itself (event model).
#include "ApiTestDoubles.h"

#include "api/ClientIfcInternal.h"
#include "api/IConnectMgr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

// The connection manager as far as the state operations ask it.
class ScriptedConnectMgr final : public IConnectMgr
{
public:
    // Points to the double most recently built by create() without owning it. Tests reach that
    // object through connectMgr(), which dereferences this pointer unchecked, so it has to be set
    // before they use it.
    static ScriptedConnectMgr* sm_current;
    static IConnectMgr* create(ClientIfcBase&, AgentIfc&) { return sm_current = new ScriptedConnectMgr(); }
    ~ScriptedConnectMgr() override
    {
        // Cleared only when it still names this object, so destroying an older manager leaves a
        // newer one reachable.
        if (sm_current == this) sm_current = nullptr;
    }

    void run() override {}
    long WaitForConnectThreadToStart() override { return 0; }
    void stopEventLoop() override {}
    void releaseWaits() override {}
    bool connectRequest(const std::string&, bool, bool) override { return false; }
    bool userResponse(bool) override { return true; }
    long cancelUserAuth(bool) override { return 0; }
    long Disconnect() override { return 0; }
    long setNewTunnelGroup(const std::string&) override { return 0; }
    // Counts calls whatever the argument is, so a test sees how often the core ended a request but
    // not with which value.
    void setConnectRequestComplete(bool) override { ++requestsCompleted; }
    long AttemptBackupServers(bool) override
    {
        ++backupAttempts;
        return 0;
    }
    void setProxyCredentials(const ProxyIfc&) override {}
    void SetQuarantinedReconnect(bool) override {}
    bool ShouldAutoSCEPEnroll(bool) override { return false; }
    void setExternalSSOLogoutUrlFromAgent(const std::string&) override {}
    long SetInboundIpcMessage(CIpcMessage*, bool) override { return -1; }
    long activateTunnelInitiationCompletionEvent() override { return 0; }
    void activateUserResponseEvent() override { ++userResponseWakes; }
    void onUserPromptRequested(ConnectPromptInfo&) override {}
    void cancelAuthIdleTimer() override {}
    bool isConnectRequestActive() override { return requestActive; }
    bool isConnectRequestFailed() override { return false; }
    bool isAuthCancelled() override { return false; }
    bool isAggAuthEnabled() override { return false; }
    // Only the scripted type matches: with lastPromptType set to SSO, a question about SSO is
    // answered true and one about any other type false.
    bool isLastConnectType(ConnectPromptType type) override { return type == lastPromptType; }
    std::string getConnectHost() override { return host; }
    std::string GetConnectHostCurrent() override { return host; }
    void SetConnectHost(const std::string&) override {}

    // The first three fields are answers a test sets before it drives the core. The counters after
    // them record what the core called.
    bool requestActive = false;
    ConnectPromptType lastPromptType = NO_PROMPT;
    std::string host;
    int requestsCompleted = 0;
    int backupAttempts = 0;
    int userResponseWakes = 0;
};
ScriptedConnectMgr* ScriptedConnectMgr::sm_current = nullptr;

class ClientIfcInternalStateTest : public ::testing::Test
{
protected:
    // The order matters: HOME is redirected before any core can read preferences, and the factory
    // is replaced before any core can ask for a connection manager. Only then are the application,
    // the core and its queue set up.
    void SetUp() override
    {
        // The core reads and may create per-user preference files: keep them in a folder
        // of the test's own.
        m_home = std::filesystem::temp_directory_path() / ("apistate-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_home);
        const char* oldHome = std::getenv("HOME");
        // Copied into a string before setenv, because changing the variable may invalidate the
        // pointer getenv returned.
        m_oldHome = oldHome != nullptr ? oldHome : "";
        ::setenv("HOME", m_home.c_str(), 1);

        // The factory in place so far is kept so that TearDown can put it back for other tests in
        // the same process.
        m_previousCreate = ClientIfcInternal::setConnectMgrCreateFunction(&ScriptedConnectMgr::create);
        m_app = std::make_unique<RecordingClient>(true);
        // The core under test is a separate object beside the application's own. It is given the
        // same owner, which is how its callbacks end up in m_app's record.
        m_core = std::make_unique<ClientIfcInternal>(&m_app->core().owner());
        m_core->Init();
        ASSERT_NE(ScriptedConnectMgr::sm_current, nullptr);
        ASSERT_NE(m_core->getEventMgr(), nullptr);
        // No attach takes place in this fixture, so the queue is marked attached by hand.
        m_core->getEventMgr()->setAttached();
        drain();  // what loading the preferences announced
    }
    void TearDown() override
    {
        // The core goes first because it was built with a pointer to the owner that m_app
        // provides. The factory is restored once both are gone.
        m_core.reset();
        m_app.reset();
        ClientIfcInternal::setConnectMgrCreateFunction(m_previousCreate);
        ::setenv("HOME", m_oldHome.c_str(), 1);
        // The error_code overload reports a failed removal here instead of throwing out of
        // TearDown.
        std::error_code ec;
        std::filesystem::remove_all(m_home, ec);
    }

    // Delivers what is queued and answers the application's record since the last call.
    std::vector<std::string> drain()
    {
        // The callbacks run on this thread inside ProcessEvents, so the record is complete when it
        // returns.
        m_core->getEventMgr()->ProcessEvents();
        // Taken as a separate vector before the record is cleared, so each drain() answers only
        // what came since the previous one.
        auto lines = m_app->delivered();
        m_app->clearDelivered();
        return lines;
    }
    ScriptedConnectMgr& connectMgr() { return *ScriptedConnectMgr::sm_current; }

    // Declared first, so it is constructed before the other members and destroyed after them.
    FakeCoreInstaller m_installer;
    std::filesystem::path m_home;
    std::string m_oldHome;
    ClientIfcInternal::ConnectMgrCreateFunction m_previousCreate = nullptr;
    std::unique_ptr<RecordingClient> m_app;
    std::unique_ptr<ClientIfcInternal> m_core;
};

using Lines = std::vector<std::string>;

// Keeps only the state callbacks, in order, so a test can compare them exactly while notices or
// other lines arrive among them.
Lines statesOf(const Lines& lines)
{
    Lines states;
    for (const auto& line : lines) {
        // Searching backwards from position 0 can match only at the start of the line, which makes
        // this a prefix test.
        if (line.rfind("State:", 0) == 0) states.push_back(line);
    }
    return states;
}

TEST_F(ClientIfcInternalStateTest, NoticesPassUnchangedWithoutSuppression)
{
    m_core->notice("Could not connect.", MSG_ERROR, false, false, false, false);
    m_core->notice("PIN expired", MSG_ALERT, true, false, false, true);
    // The number after the text is the message type: the error arrives as 0, the alert as 1.
    // Neither call passes an empty text, so the empty line of type 3 between them comes from the
    // core itself.
    EXPECT_EQ(drain(), (Lines{"Notice:Could not connect.:0", "Notice::3", "Notice:PIN expired:1:sensitive"}));
}

TEST_F(ClientIfcInternalStateTest, SuppressedPopupsDemoteErrorsAndDropInformation)
{
    m_core->setOperatingMode(OM_SUPPRESS_CONNECTION_ERROR_POPUPS);
    m_core->notice("Could not connect.", MSG_ERROR, false, false, false, false);
    m_core->notice("Progress", MSG_INFO, false, false, false, false);
    m_core->notice("Token notice", MSG_ALERT, false, false, false, true);
    m_core->notice("Forced", MSG_INFO, false, true, false, false);
    // Two state notices in a row: the second one goes out.
    m_core->notice("State one", MSG_INFO, false, false, true, false);
    m_core->notice("State two", MSG_INFO, false, false, true, false);
    // Six calls leave three lines. The error is demoted from 0 to 2, the plain information and the
    // alert are dropped, and the information whose fourth argument is true passes as 3. Of the two
    // notices with the fifth argument true, only the second arrives.
    EXPECT_EQ(drain(), (Lines{"Notice:Could not connect.:2", "Notice:Forced:3", "Notice:State two:3"}));
}

TEST_F(ClientIfcInternalStateTest, ManagementTunnelClientExitsOnConnectedAndDisconnected)
{
    m_core->setOperatingMode(OM_MGMT_TUNNEL_CLIENT);
    m_core->setState(CONNECTED, CONNECTING, VPNSS_NORMAL, false, false, false);
    Lines lines = drain();
    ASSERT_FALSE(lines.empty());
    // Only the first line is compared, so other callbacks may follow, but the exit has to come
    // before them.
    EXPECT_EQ(lines.front(), "Exit:The management tunnel has been established, exiting.:100006");

    // The second argument is the previous state. Coming from an unknown state, Disconnected does
    // not mean that a tunnel ended, so no exit may be delivered.
    m_core->setState(DISCONNECTED, STATE_UNKNOWN, VPNSS_NORMAL, false, false, false);
    for (const auto& line : drain()) {
        EXPECT_EQ(line.rfind("Exit:", 0), std::string::npos) << line;
    }
    // The same new state, now coming from Connected, is the end of a tunnel and does deliver the
    // exit, with its own text and code.
    m_core->setState(DISCONNECTED, CONNECTED, VPNSS_NORMAL, false, false, false);
    lines = drain();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Exit:The management tunnel has been terminated, exiting.:100007");
}

TEST_F(ClientIfcInternalStateTest, ExitNoticeAfterDetachKeepsTheTextButQueuesNothing)
{
    m_core->getEventMgr()->setShutdown();
    m_core->ExitNotice("The management tunnel has been established, exiting.", 100006);
    EXPECT_EQ(m_core->getExitNoticeText(), "The management tunnel has been established, exiting.");
    EXPECT_TRUE(m_app->delivered().empty());
}

TEST_F(ClientIfcInternalStateTest, DisconnectingAfterAQueuedDisconnectedIsDropped)
{
    m_core->setState(DISCONNECTED, CONNECTED, VPNSS_NORMAL, false, false, false);
    // Discards what the first Disconnected delivered, so the check below sees only the effect of
    // the late Disconnecting.
    drain();
    m_core->setState(DISCONNECTING, DISCONNECTED, VPNSS_NORMAL, true, false, false);
    EXPECT_TRUE(drain().empty());

    // A Disconnected again while a connect request is active is not queued again.
    connectMgr().requestActive = true;
    m_core->setState(DISCONNECTED, DISCONNECTED, VPNSS_NORMAL, false, false, false);
    // Only state lines are ruled out here; other callbacks may still arrive.
    for (const auto& line : drain()) {
        EXPECT_EQ(line.rfind("State:", 0), std::string::npos) << line;
    }
}

TEST_F(ClientIfcInternalStateTest, EndOfSingleSignOnAttemptHoldsTheDisconnectedStateBack)
{
    connectMgr().requestActive = true;
    connectMgr().lastPromptType = SSO;
    m_core->setState(DISCONNECTED, CONNECTING, VPNSS_NORMAL, false, false, false);
    // The request is still ended exactly once although the application is not told Disconnected.
    // Both scripted answers are in place for this: an active request and SSO as the last prompt
    // type.
    EXPECT_EQ(connectMgr().requestsCompleted, 1);
    for (const auto& line : drain()) {
        EXPECT_EQ(line.rfind("State:", 0), std::string::npos) << line;
    }
}

TEST_F(ClientIfcInternalStateTest, ConnectionBookkeepingFollowsTheStates)
{
    // No connection yet: a disconnect leaves the time at 0 (no reconnect delay is due).
    m_core->setState(DISCONNECTED, CONNECTING, VPNSS_NORMAL, false, false, false);
    EXPECT_EQ(m_core->getLastDisconnectTime(), 0);

    // An error is planted first so that its reset to VPNERR_NONE by the Connected state can be
    // observed.
    m_core->setLastVpnError(VPNERR_CLIENT_CERT_MISSING);
    m_core->setState(CONNECTED, CONNECTING, VPNSS_NORMAL, false, false, false);
    // The value 1 marks a connection that has not been dropped yet. It differs from 0, no
    // connection so far, and from the real time stored after a disconnect, which the check below
    // expects to be larger.
    EXPECT_EQ(m_core->getLastDisconnectTime(), 1);
    EXPECT_EQ(m_core->getLastVpnError(), VPNERR_NONE);

    m_core->setState(DISCONNECTED, CONNECTED, VPNSS_NORMAL, false, false, false);
    EXPECT_GT(m_core->getLastDisconnectTime(), 1);
    // Three state changes have been reported by now, and together they ended the request twice.
    EXPECT_EQ(connectMgr().requestsCompleted, 2);
}

// The agent link's report that no state is known (the agent cannot be reached) is the
// application's first state callback: it reads as Disconnected with the text "Unknown".
TEST_F(ClientIfcInternalStateTest, ReportWithoutAStateIsQueuedAsDisconnected)
{
    m_core->initState(STATE_UNKNOWN, STATE_UNKNOWN, VPNSS_NORMAL);
    EXPECT_EQ(statesOf(drain()), (Lines{"State:4:0:Unknown"}));
    m_core->initState(CONNECTED, STATE_UNKNOWN, VPNSS_NORMAL);
    EXPECT_EQ(statesOf(drain()), (Lines{"State:1:0:Connected"}));
    m_core->initState(STATE_UNKNOWN, CONNECTED, VPNSS_NORMAL);
    // An unknown state after a Connected is delivered anew; having been reported before does not
    // suppress it.
    EXPECT_EQ(statesOf(drain()), (Lines{"State:4:0:Unknown"}));
}

TEST_F(ClientIfcInternalStateTest, NetworkStatesSetTheModeBits)
{
    m_core->setNetworkStates(NETENV_WEB_AUTH_REQUIRED, NETCTRL_BLOCKED, NETWORK_TRUSTED, true, false);
    EXPECT_TRUE(m_core->isOperatingMode(OM_RESTRICTED_NETWORK));
    EXPECT_TRUE(m_core->isOperatingMode(OM_TRUSTED_NETWORK));
    EXPECT_TRUE(m_core->isOperatingMode(OM_VPN_DISCONNECT_ALLOWED));
    // The previous environment is the one held before the latest call, so after the first report
    // it shows the value the core started with.
    EXPECT_EQ(m_core->getPreviousNetEnvState(), NETENV_ACCESSIBLE);

    // An environment outside the table leaves the restricted bit as it was.
    m_core->setNetworkStates(static_cast<NETENV_STATE>(128), NETCTRL_AVAILABLE, NETWORK_UNTRUSTED, true, false);
    EXPECT_TRUE(m_core->isOperatingMode(OM_RESTRICTED_NETWORK));
    // The unknown environment holds back only the restricted bit: the trusted bit follows the same
    // report from set to cleared.
    EXPECT_FALSE(m_core->isOperatingMode(OM_TRUSTED_NETWORK));
    EXPECT_EQ(m_core->getPreviousNetEnvState(), NETENV_WEB_AUTH_REQUIRED);

    m_core->setNetworkStates(NETENV_ACCESSIBLE, NETCTRL_AVAILABLE, NETWORK_UNTRUSTED, true, false);
    EXPECT_FALSE(m_core->isOperatingMode(OM_RESTRICTED_NETWORK));
}

TEST_F(ClientIfcInternalStateTest, CaptivePortalExplanationComesOncePerRunOfFailures)
{
    m_core->setNetworkStates(NETENV_WEB_AUTH_REQUIRED, NETCTRL_BLOCKED, NETWORK_UNTRUSTED, false, false);
    // The expected text is read from the core, so the comparisons below do not depend on its
    // wording.
    const std::string captive = m_core->getCaptivePortalDetectedMsg();
    ASSERT_FALSE(captive.empty());

    m_core->setCurrentStateErrorMessage(DISCONNECTED, 1);
    EXPECT_EQ(drain(), (Lines{"Hint:1:5", "Notice:" + captive + ":0"}));
    m_core->setCurrentStateErrorMessage(DISCONNECTED, 1);
    // The second failure in the run gets the general text, and the hint that came with the first
    // one is missing too.
    EXPECT_EQ(drain(), (Lines{"Notice:Could not connect to server.  Please verify Internet connectivity and server "
                              "address.:0"}));
    // A state that ends the run clears the flag: the next failure explains again.
    m_core->setCurrentStateErrorMessage(CONNECTED, 0);
    m_core->setCurrentStateErrorMessage(DISCONNECTED, 1);
    EXPECT_EQ(drain(), (Lines{"Hint:1:5", "Notice:" + captive + ":0"}));
}

TEST_F(ClientIfcInternalStateTest, AlwaysOnDisconnectedShowsTheStatusPanel)
{
    m_core->setOperatingMode(OM_ALWAYS_ON);
    m_core->setNetworkStates(NETENV_ACCESSIBLE, NETCTRL_RESTRICTED, NETWORK_UNTRUSTED, true, false);
    std::string entryName;
    std::string entryLabel;
    ConnectPromptType type = NO_PROMPT;
    // Runs inside drain(), while the prompt is being delivered, and copies out what is checked
    // later. It holds references to this test's locals, so the queue has to be drained before they
    // go out of scope.
    m_app->onPrompt = [&](ConnectPromptInfo& prompt) {
        type = prompt.getConnectPromptType();
        // Calling front() on an empty list is undefined, so a prompt without entries leaves both
        // strings empty and the comparisons below fail instead.
        if (!prompt.getListPromptEntry().empty()) {
            entryName = prompt.getListPromptEntry().front()->getPromptName();
            entryLabel = prompt.getListPromptEntry().front()->getPromptLabel();
        }
    };
    m_core->setCurrentStatePrompts(DISCONNECTED, CONNECTED, VPNSS_NORMAL, true, false);
    const Lines lines = drain();
    // Exactly one line: the text about the ended session travels in the prompt and is not posted
    // as a notice as well. The size is asserted because lines[0] is read next.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].rfind("Prompt:VPN session ended.", 0), 0U) << lines[0];
    EXPECT_EQ(type, STATUS_PANEL);
    EXPECT_EQ(entryName, "net_access");
    EXPECT_EQ(entryLabel, "VPN Connection Required");
}

TEST_F(ClientIfcInternalStateTest, RepeatedDisconnectedPostsNoNotice)
{
    // The environment stays the same from one report to the next.
    m_core->setNetworkStates(NETENV_ACCESSIBLE, NETCTRL_AVAILABLE, NETWORK_UNTRUSTED, true, false);
    m_core->setCurrentStatePrompts(DISCONNECTED, CONNECTED, VPNSS_NORMAL, true, false);
    EXPECT_EQ(drain(), (Lines{"Notice:VPN session ended.:3"}));
    // Current and previous state are now both Disconnected, so no session has ended and nothing at
    // all is delivered.
    m_core->setCurrentStatePrompts(DISCONNECTED, DISCONNECTED, VPNSS_NORMAL, true, false);
    EXPECT_TRUE(drain().empty());
}

TEST_F(ClientIfcInternalStateTest, AnswersAreARendezvousWithTheConnectionManager)
{
    m_core->setBanner("Authorised use only");
    // Putting a question to the user leaves no answer set. The response call then stores the
    // answer and wakes the connection manager once.
    EXPECT_FALSE(m_core->isUserResponseSet());
    m_core->setBannerResponse(true);
    EXPECT_TRUE(m_core->isUserResponseSet());
    EXPECT_TRUE(m_core->getUserResponse());
    EXPECT_EQ(connectMgr().userResponseWakes, 1);

    m_core->setPreConnectReminder("Remember the VPN");
    m_core->setPreConnectReminderResponse();
    // A reminder is only acknowledged: the manager is woken, taking the count from 1 to 2, but no
    // answer is stored. The yes given to the banner is gone as well, so it cannot be taken for a
    // reply to this question.
    EXPECT_FALSE(m_core->isUserResponseSet());
    EXPECT_EQ(connectMgr().userResponseWakes, 2);

    m_core->setCertWarning("Untrusted server", {"expired", "name mismatch"}, true);
    EXPECT_FALSE(m_core->isUserResponseSet());
    // The two arguments are kept apart: the first is the answer about the connection, the second
    // the one about importing the certificate.
    m_core->setCertWarningResponse(false, true);
    EXPECT_TRUE(m_core->isUserResponseSet());
    // Together with the check above this separates an answer of no from no answer yet;
    // getUserResponse() alone reads false here, so isUserResponseSet() has to be asked too.
    EXPECT_FALSE(m_core->getUserResponse());
    EXPECT_TRUE(m_core->getCertImportResponse());

    m_core->setCertBlocked("Blocked server");
    EXPECT_FALSE(m_core->isUserResponseSet());
    m_core->setCertBlockedResponse(true);
    EXPECT_TRUE(m_core->getUserResponse());
    // The four questions were queued in the order asked and reach the application only now. The
    // answers above were accepted without waiting for delivery.
    EXPECT_EQ(drain(), (Lines{"Banner:Authorised use only", "Reminder:Remember the VPN",
                              "CertWarning:Untrusted server|expired|name mismatch:import", "CertBlocked:Blocked server"}));
}

TEST_F(ClientIfcInternalStateTest, NoConnectCapabilityWithoutFullCapabilitiesRequested)
{
    // This core was never attached, so it never asked for full capabilities, and the notice gives
    // that as the reason.
    m_core->notifyNoConnect();
    EXPECT_EQ(drain(), (Lines{"Notice:Connect capability is unavailable. The function was not requested by this "
                              "application. Contact your system administrator.:0"}));
}

}  // namespace

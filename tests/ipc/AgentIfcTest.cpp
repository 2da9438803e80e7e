// The agent state mirror and AgentIfc's notice and request rules, without an agent: the IPC
// thread, where one runs, finds nothing listening and waits for its next attempt.
#include "AgentLinkTestSupport.h"
#include "RecordingAgentClient.h"
#include "common/LogTestSupport.h"

#include "ipc/AgentIfc.h"
#include "ipc/ApiIpc.h"
#include "ipc/CSessionCommandTlv.h"

#include <gtest/gtest.h>

#include <memory>

using agentlinktest::DeadPort;
using agentlinktest::IpcContext;

namespace {

// Drives a single AgentIfc through its public calls and compares what reaches a recording client,
// as text lines in order, and what reaches the captured log. The fixture builds the AgentIfc on
// first use, against a port where nobody answers, and gives the client a pointer back to it. Tests
// then either write a state straight into the mirror and make a request, or first go through a
// failed attach so that the client's mode is in effect. The last two tests stand outside the
// fixture: one needs the IPC context to be absent, the other only reads the delay table.
class AgentIfcTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        // A failed ASSERT leaves SetUp at once and GoogleTest skips the test body, but TearDown
        // still runs, so TearDown must cope with an AgentIfc that was never built.
        ASSERT_TRUE(m_context.ok);
        ASSERT_NE(m_deadPort.port, 0);
        startLog();
    }
    void TearDown() override
    {
        // The AgentIfc, and with it any IPC thread, has to go while the client it points to and
        // the log capture of the base class still exist.
        m_agent.reset();
        CapturedLogTest::TearDown();
    }

    // The timings count only on the call that builds the object; later calls return the same
    // AgentIfc and ignore the argument.
    AgentIfc& agent(const ApiIpcTimings& timings = agentlinktest::noRetryTimings())
    {
        if (!m_agent) {
            m_agent = std::make_unique<AgentIfc>(&m_client, timings, m_deadPort.port);
            m_client.agent = m_agent.get();
        }
        return *m_agent;
    }

    // Attaches with nothing listening: returns after the first attempt.
    void attachToNothing(uint32_t modes)
    {
        m_client.modes = modes;
        EXPECT_FALSE(agent().AgentAttach(true, false));
        // Drops the lines of the failed attempt, so that a test compares only what its own calls
        // produce.
        m_client.clear();
    }

    // Members are destroyed in reverse order, so m_agent must stay last: it uses the client, the
    // port number and the IPC context declared before it.
    IpcContext m_context;
    DeadPort m_deadPort;
    RecordingAgentClient m_client;
    std::unique_ptr<AgentIfc> m_agent;
};

TEST_F(AgentIfcTest, ConvertStateMapsEveryAgentState)
{
    // The mapping is not one to one: 4 and 7 both become DISCONNECTED, so the agent's state cannot
    // be recovered from the converted value. The last row checks that a value far outside the
    // range is also caught.
    const struct
    {
        unsigned int agentState;
        VPNState expected;
    } cases[] = {{0, CONNECTING},   {1, CONNECTED}, {2, RECONNECTING}, {3, DISCONNECTING},
                 {4, DISCONNECTED}, {5, PAUSING},   {6, PAUSED},       {7, DISCONNECTED},
                 {8, STATE_UNKNOWN}, {9, STATE_UNKNOWN}, {10, STATE_UNKNOWN}, {0xFFFFFFFF, STATE_UNKNOWN}};
    for (const auto& c : cases) {
        EXPECT_EQ(AgentIfc::convertState(static_cast<STATE>(c.agentState)), c.expected) << c.agentState;
    }
}

TEST_F(AgentIfcTest, SubstateIsKeptOnlyAsOneBitUpTo512)
{
    // Two separate reasons lead to 0: more than one bit (3 is 1 + 2, 513 is 512 + 1), or a single
    // bit above the limit (1024 and 0x80000000).
    const struct
    {
        uint32_t agentSub;
        uint32_t expected;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {256, 256}, {512, 512}, {513, 0}, {1024, 0}, {0x80000000, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(AgentIfc::convertSubState(static_cast<VPNCON_SUBSTATE>(c.agentSub)), c.expected) << c.agentSub;
    }
}

TEST_F(AgentIfcTest, StateChangesAreReportedConvertedWithThePreviousState)
{
    AgentIfc& a = agent();
    EXPECT_EQ(a.getCurrentState(), STATE_UNDEFINED);

    // The last argument marks the initial state, which the client records as initState; the calls
    // with false are recorded as setState.
    a.setState(STATE_CONNECTING, VPNCON_SUBSTATE_NORMAL, true);
    a.setState(STATE_CONNECTED, static_cast<VPNCON_SUBSTATE>(3), false);
    a.setState(STATE_AUTHENTICATING, VPNCON_SUBSTATE_NORMAL, false);
    // The report of this change gives 4, not 1, as the previous state: the step to Authenticating
    // moved the mirror although the client never heard of it, and the previous state is converted
    // too.
    a.setState(STATE_DISCONNECTED, VPNCON_SUBSTATE_OPTIMIZING_CONNECTION, false);

    // Two bits report as none; Authenticating is mirrored but not reported; only Connected
    // and Disconnected end the connection manager's wait for the tunnel.
    EXPECT_EQ(m_client.lines(), (std::vector<std::string>{"initState 0 -1 0", "setState 1 0 0",
                                                          "tunnelInitiationDone", "setState 4 4 512",
                                                          "tunnelInitiationDone"}));
    EXPECT_EQ(a.getCurrentState(), STATE_DISCONNECTED);
}

TEST_F(AgentIfcTest, AuthenticatingIsMirroredButNotReported)
{
    AgentIfc& a = agent();
    // convertSubState(3) would give 0, so reading 3 back shows that conversion happens for the
    // report and not when the value is stored.
    a.setState(STATE_AUTHENTICATING, static_cast<VPNCON_SUBSTATE>(3), false);
    EXPECT_EQ(a.getCurrentState(), STATE_AUTHENTICATING);
    EXPECT_EQ(a.getCurrentSubState(), 3u);  // stored as the agent sent it
    EXPECT_TRUE(m_client.lines().empty());
}

TEST_F(AgentIfcTest, PreviousSubstateIsTheOneBeforeTheLastChange)
{
    AgentIfc& a = agent();
    a.setState(STATE_CONNECTED, VPNCON_SUBSTATE_WAITING_FOR_NETWORK, false);
    // The state stays Connected and only the substate differs, which is enough to move the old
    // substate into the previous one.
    a.setState(STATE_CONNECTED, VPNCON_SUBSTATE_SESSION_EXPIRING, false);
    EXPECT_EQ(a.getPreviousSubState(), VPNCON_SUBSTATE_WAITING_FOR_NETWORK);
    EXPECT_EQ(a.getCurrentSubState(), VPNCON_SUBSTATE_SESSION_EXPIRING);
}

// Which states count as an active tunnel, and in which states disconnect and reset-statistics
// go to the agent. Without a link a request that would be sent is refused and reported.
TEST_F(AgentIfcTest, DisconnectAndResetStatisticsAreSentOnlyInTheirStates)
{
    // Reset follows the active flag in each row, while disconnect differs in 8 and 10: the tunnel
    // counts as active there, yet no disconnect is sent. With nothing to send, disconnect()
    // returns true, so state 3 gives true and no log line, and state 0 gives false and the
    // refusal.
    const struct
    {
        unsigned int state;
        bool active;
        bool disconnectSends;
        bool resetSends;
    } cases[] = {{0, true, true, true},    {1, true, true, true},   {2, true, true, true},
                 {3, false, false, false}, {4, false, false, false}, {5, true, true, true},
                 {6, true, true, true},    {7, true, true, true},   {8, true, false, true},
                 {9, false, false, false}, {10, true, false, true}};
    AgentIfc& a = agent();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        a.setCurrentState(static_cast<STATE>(c.state));
        EXPECT_EQ(a.isTunnelActive(), c.active);
        // The log search covers the whole store, so a refusal logged for state 0 would otherwise
        // still be found when state 3 expects none.
        m_store->Clear();
        // A request that would be sent is refused: there is no link.
        EXPECT_EQ(a.disconnect(), !c.disconnectSends);
        EXPECT_EQ(logged("Not connected to Agent."), c.disconnectSends);
        m_store->Clear();
        a.resetStats();
        EXPECT_EQ(logged("Statistics reset request failed."), c.resetSends);
    }
}

TEST_F(AgentIfcTest, FailureNoticeReportsDisconnectedAndOnlyAnAgentFailureDropsTheLinkFlag)
{
    AgentIfc& a = agent();
    // Sets the flag by hand, with no real link, so that the later drop to false is visible.
    a.setConnectedToAgent(true);
    a.sendFailureNotice("proxy failed", WMHR_PROXY_AUTH_FAILED);
    EXPECT_TRUE(a.isConnectedToAgent());
    a.sendFailureNotice("agent failed", WMHR_AGENT_CONNECTION);
    EXPECT_FALSE(a.isConnectedToAgent());
    // The first report has -1 as its previous state because the mirror was still undefined; that
    // notice itself set Disconnected, so the second has 4.
    EXPECT_EQ(m_client.lines(),
              (std::vector<std::string>{"setState 4 -1 0", "tunnelInitiationDone", "notice 3 proxy failed",
                                        "setState 4 4 0", "tunnelInitiationDone", "notice 3 agent failed"}));
    EXPECT_TRUE(logged("Sending failure notice 'agent failed' to application"));
}

TEST_F(AgentIfcTest, ConnectionFailureReasonIsClearedOnlyWhenAsked)
{
    AgentIfc& a = agent();
    a.SetConnectionFailure(1);
    EXPECT_EQ(a.GetConnectionFailure(false), 1u);
    // Reading with true returns the reason and then clears it, so this call still gives 1 and only
    // the next one gives 0.
    EXPECT_EQ(a.GetConnectionFailure(true), 1u);
    EXPECT_EQ(a.GetConnectionFailure(true), 0u);
}

TEST_F(AgentIfcTest, AgentRequestedConnectRunsOnlyWhenTheApiCanConnectNow)
{
    const struct
    {
        const char* name;
        bool serviceReady;
        bool headendSelection;
        bool selectionHasRun;
        unsigned int state;
        bool connects;
    } cases[] = {
        {"service not ready", false, false, true, 4, false},
        {"headend selection still running", true, true, false, 4, false},
        {"headend selection finished", true, true, true, 4, true},
        {"tunnel not down", true, false, true, 0, false},
        {"disconnected", true, false, true, 4, true},
    };
    AgentIfc& a = agent();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_client.clear();
        // The first row leaves its request pending; clearing the flag makes each row's result come
        // from its own call.
        a.setConnectRequestPending(false);
        m_client.serviceReady = c.serviceReady;
        m_client.modes = c.headendSelection ? static_cast<uint32_t>(OM_AUTOMATIC_HEADEND_SELECTION) : 0u;
        m_client.ahsHasRun = c.selectionHasRun;
        a.setCurrentState(static_cast<STATE>(c.state));
        a.requestConnect();
        EXPECT_EQ(m_client.has("connect default.example 0"), c.connects);
        // A request that cannot run now stays pending for the API's next automatic connect.
        EXPECT_EQ(a.isConnectRequestPending(), !c.connects);
    }
}

TEST_F(AgentIfcTest, OnlyTheTerminateErrorTypeSuppressesItsPopup)
{
    AgentIfc& a = agent();
    for (int type = 0; type <= 10; ++type) {
        EXPECT_EQ(a.suppressTerminateErrorPopup(type), type == 7) << type;
    }
    EXPECT_TRUE(logged("AgentIfc :: suppressTerminateErrorPopup[7]. - [YES]"));
}

TEST_F(AgentIfcTest, AttachWithoutAgentReturnsAfterTheFirstAttemptAndKeepsTheThread)
{
    m_client.modes = OM_CLI;
    AgentIfc& a = agent();
    // A false result does not mean that the thread has ended: it stays alive, waiting out the 600
    // seconds that the no-retry timings set before another attempt.
    EXPECT_FALSE(a.AgentAttach(true, false));
    EXPECT_TRUE(a.IsIpcThreadRunning());
    EXPECT_FALSE(a.isConnectedToAgent());
    EXPECT_EQ(m_client.matching("notice"),
              (std::vector<std::string>{"notice 2 No connection to VPN service. Reattach failed."}));
    // The mirror starts as not yet known, and the application is told so.
    EXPECT_EQ(m_client.matching("initState"), (std::vector<std::string>{"initState -1 -1 0"}));
    EXPECT_TRUE(logged("Reinitializing Agent IPC in 600 seconds"));
}

TEST_F(AgentIfcTest, ManagementClientWithoutAgentGivesUpAndEndsItsThread)
{
    m_client.modes = 0;  // neither GUI nor CLI: the management client
    AgentIfc& a = agent();
    EXPECT_FALSE(a.AgentAttach(false, true));
    EXPECT_TRUE(m_client.has("notice 3 Unable to contact the VPN service."));
    EXPECT_FALSE(m_client.has("notice 2"));
    EXPECT_TRUE(m_client.has("setState 4"));
    EXPECT_FALSE(logged("Reinitializing Agent IPC"));
    // The thread may end a little after AgentAttach has returned, so its flag is awaited and not
    // read once. The predicate ignores the log entry it is given.
    EXPECT_TRUE(m_store->WaitFor([&](const CCaptureLogger::Entry&) { return !a.IsIpcThreadRunning(); },
                                 std::chrono::seconds(20)));
}

TEST_F(AgentIfcTest, GuiNoticeAsksToShowTheWindowWhileTheTunnelGoesOrIsDown)
{
    attachToNothing(OM_GUI);
    AgentIfc& a = agent();
    // Disconnecting gives the hint whatever the connect request does; Disconnected gives it only
    // while no connect request is active, and Connected gives none.
    const struct
    {
        unsigned int state;
        bool connectActive;
        bool hint;
    } cases[] = {{3, false, true}, {3, true, true}, {4, false, true}, {4, true, false}, {1, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        m_client.clear();
        a.setCurrentState(static_cast<STATE>(c.state));
        m_client.connectRequestActive = c.connectActive;
        a.sendNotice("text", MSG_WARNING, false);
        EXPECT_EQ(m_client.count("wmhint 1 3"), c.hint ? 1u : 0u);
    }
}

TEST_F(AgentIfcTest, CommandLineNoticeSendsNoWindowHint)
{
    attachToNothing(OM_CLI);
    AgentIfc& a = agent();
    // A GUI client would get a hint in this state, so silence here comes from the command-line
    // mode.
    a.setCurrentState(STATE_DISCONNECTING);
    a.sendNotice("text", MSG_WARNING, false);
    a.sendFailureNotice("failed", WMHR_AGENT_CONNECTION);
    a.sendDuplicateNotice();
    a.sendOtherAppRegNotice("gui", true);
    EXPECT_FALSE(m_client.has("wmhint"));
}

TEST_F(AgentIfcTest, GuiHintsForOtherApplicationsAndFailures)
{
    attachToNothing(OM_GUI);
    AgentIfc& a = agent();
    a.setCurrentState(STATE_CONNECTED);
    a.sendOtherAppRegNotice("gui", true);
    a.sendOtherAppRegNotice("gui", false);
    a.sendOtherAppRegNotice("cli", true);
    a.sendDuplicateNotice();
    // The whole list is compared: four calls give three hints, which fixes their order and shows
    // that one call sends none.
    EXPECT_EQ(m_client.matching("wmhint"), (std::vector<std::string>{"wmhint 2 0", "wmhint 1 0", "wmhint 2 0"}));
    m_client.clear();
    a.sendFailureNotice("proxy", WMHR_PROXY_AUTH_FAILED);
    // Exactly one hint comes, 1 1; the 1 3 of an ordinary notice is not added, although the
    // failure reports Disconnected.
    EXPECT_EQ(m_client.matching("wmhint"), (std::vector<std::string>{"wmhint 1 1"}));
}

TEST_F(AgentIfcTest, MessageOfferedWhileTheLinkIsDownIsRefusedAndStaysTheCallers)
{
    AgentIfc& a = agent();
    ASSERT_NE(a.getApiIpc(), nullptr);
    long rc = 0;
    CSessionCommandTlv command(rc, IPC_MESSAGE_ID_SESSION_DISCONNECT);
    ASSERT_EQ(rc, 0);
    CIpcMessage* raw = nullptr;
    ASSERT_EQ(command.getIpcMessage(raw), 0);
    // getIpcMessage hands out a raw pointer; wrapping it at once keeps the message from leaking if
    // a later check fails.
    CIpcMessagePtr message(raw);
    EXPECT_EQ(a.getApiIpc()->sendIpcMessage(message), APIIPC_ERROR_IPC_TERMINATED);
    EXPECT_NE(message, nullptr);  // not taken: freed once, by its owner
    // This call gets the message itself and not its owning pointer, so ownership cannot pass, and
    // it reports the refusal with a different code.
    EXPECT_EQ(a.SendIpcMessageToAgent(*message), APIIPC_ERROR_UNKNOWN);
    EXPECT_TRUE(logged("Not queueing VPN service bound message. ID: '11', Type: '6'"));
}

TEST(AgentIfcWithoutIpcTest, AnIpcClientThatCannotBeBuiltMakesAttachFail)
{
    // No execution context 0: the IPC client cannot be built, and nothing runs.
    RecordingAgentClient client;
    // A plain TEST is needed because the fixture's m_context would supply the missing context. The
    // client is declared first so that it outlives the AgentIfc pointing to it.
    AgentIfc agent(&client);
    client.agent = &agent;
    EXPECT_EQ(agent.getApiIpc(), nullptr);
    EXPECT_FALSE(agent.AgentAttach(true, false));
    EXPECT_FALSE(agent.IsIpcThreadRunning());
    // Fails only if disconnect() succeeds while the mirror holds a known state; either result is
    // accepted as long as the state is undefined.
    EXPECT_FALSE(agent.disconnect() && agent.getCurrentState() != STATE_UNDEFINED);
    EXPECT_TRUE(client.lines().empty());
}

TEST(ApiIpcTimingsTest, BackOffTableIsIndexedByTheAttemptCount)
{
    const ApiIpcTimings timings;
    // From the fourth attempt the delay doubles, 5 s to 40 s, and then stays at 60 s. Count 0 also
    // gets 60 s, and 100 checks that a count beyond the table gets the last delay.
    const struct
    {
        unsigned int attempts;
        unsigned long delayMs;
    } cases[] = {{0, 60000}, {1, 2000},  {2, 2000},  {3, 2000},  {4, 5000},
                 {5, 10000}, {6, 20000}, {7, 40000}, {8, 60000}, {100, 60000}};
    for (const auto& c : cases) {
        EXPECT_EQ(timings.backoffFor(c.attempts), c.delayMs) << c.attempts;
    }
    // The factor divides the delays: 2000 / 100 is 20 ms and 60000 / 100 is 600 ms. The
    // negotiation and peer-close limits are checked as well, since fast tests depend on them
    // shrinking too.
    const ApiIpcTimings fast = ApiIpcTimings::Scaled(100);
    EXPECT_EQ(fast.backoffFor(1), 20u);
    EXPECT_EQ(fast.backoffFor(8), 600u);
    EXPECT_EQ(fast.negotiationTimeoutMs, 1200u);
    EXPECT_EQ(fast.peerCloseTimeoutMs, 50u);
}

}  // namespace

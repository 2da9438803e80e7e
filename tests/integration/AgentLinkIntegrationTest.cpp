// The agent link against the stand-in agent (testbed/agent) on the well-known port, through
// AgentIfc with a recording API core. Every case runs in a network namespace of its own
// (testbed/run-in-netns). The agent's delays are scaled by 0.01, the library's back-off and
// exit delays by 1/100.
#include "StandInAgent.h"
#include "common/HexText.h"
#include "common/LogTestSupport.h"
#include "common/TempDir.h"
#include "ipc/AgentLinkTestSupport.h"
#include "ipc/IpcTestUtil.h"
#include "ipc/RecordingAgentClient.h"

#include "ipc/AgentIfc.h"
#include "ipc/CSessionCommandTlv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>

using agentlinktest::IpcContext;

namespace {

std::string shippedScenario(const std::string& name)
{
    // Read from the source tree when the case runs; the name is given without its folder or
    // extension.
    return TempDir::Read(std::string(VPN_SOURCE_DIR) + "/testbed/agent/scenarios/" + name + ".json");
}

// Owns what every case shares: the IPC context, a folder for the agent's files, the recording API
// core and at most one link. A case usually starts its agent, calls make() or startAndAttach(),
// then checks both ends: the agent's event records and the lines the recording client kept.
class AgentLinkIntegrationTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        // A fatal failure here keeps the test body from running, though TearDown still follows.
        ASSERT_TRUE(m_context.ok);
        startLog();
    }
    void TearDown() override
    {
        // The link goes first, while the log capture and the recording client it points to still
        // exist.
        m_agentIfc.reset();
        CapturedLogTest::TearDown();
    }

    // Replaces the current link with an unattached one; the caller decides how to attach. The
    // returned reference is valid until the next make() or until m_agentIfc is reset.
    AgentIfc& make(uint32_t modes, const ApiIpcTimings& timings = agentlinktest::fastTimings())
    {
        // The old link is destroyed before the record is cleared, so nothing it still reports can
        // end up among the new link's lines.
        m_agentIfc.reset();
        m_client.clear();
        m_client.modes = modes;
        m_agentIfc = std::make_unique<AgentIfc>(&m_client, timings);  // the well-known port
        // The client gets its pointer back to the link only once the link is built, and before any
        // attach can bring messages.
        m_client.agent = m_agentIfc.get();
        return *m_agentIfc;
    }
    // Starts an agent with the scenario and attaches a command-line client to it.
    bool startAndAttach(StandInAgent& agent, bool full = true, bool management = false, uint32_t modes = OM_CLI)
    {
        // False means either that the agent did not start or that the attach failed, so a case
        // that needs to tell them apart calls start() and make() itself.
        if (!agent.start()) return false;
        return make(modes).AgentAttach(full, management);
    }
    bool waitLogged(const std::string& text)
    {
        // Looks for a part of an entry's text and gives up after 30 seconds, so callers must check
        // the result.
        return m_store->WaitFor([&](const CCaptureLogger::Entry& e) { return e.text.find(text) != std::string::npos; },
                                std::chrono::seconds(30));
    }

    IpcContext m_context;
    TempDir m_dir;
    RecordingAgentClient m_client;
    // Declared after m_client and therefore destroyed before it: the link holds a plain pointer to
    // the client.
    std::unique_ptr<AgentIfc> m_agentIfc;
};

TEST_F(AgentLinkIntegrationTest, AttachNegotiatesExchangesKeysAndMirrorsTheState)
{
    StandInAgent agent(m_dir, shippedScenario("basic-connected"));
    ASSERT_TRUE(startAndAttach(agent));

    // The expected frame, byte for byte. The first literal holds 26 bytes and the second 32; the
    // four bytes that depend on the running process are filled in below.
    std::vector<unsigned char> negotiation = ipctest::hex(
        "4F 4E 52 5A 1A 00 20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 05 00"
        " 00 01 00 04 1D 15 00 00 00 02 00 04 63 6C 69 00 00 04 00 04 00 00 00 00 00 05 00 04 00 00 00 00");
    const int pid = static_cast<int>(::getpid());
    // 26 skips the first literal; 20 more skip two groups of eight bytes and the four bytes that
    // lead the third group. The pid is copied in host byte order.
    std::memcpy(&negotiation[26 + 20], &pid, sizeof pid);
    // The comma closes the number: without it, a search for id 1 would also find 10, 11 and 15.
    // The same form is used in the searches below.
    const auto requests = agent.find({"\"event\": \"recv\"", "\"id\": 0,"});
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(StandInAgent::field(requests[0], "frame_hex"), HexText(negotiation));

    EXPECT_EQ(agent.find({"\"event\": \"key_exchange\"", "\"ok\": true"}).size(), 1u);
    const auto stateRequests = agent.find({"\"event\": \"recv\"", "\"id\": 15,"});
    ASSERT_GE(stateRequests.size(), 1u);
    // The largest unsigned 64-bit value. The search below uses the same cookie to pick out the
    // library's own requests.
    EXPECT_EQ(StandInAgent::field(stateRequests[0], "cookie"), "18446744073709551615");
    // The library's first request on the link (request ids count on across the links of
    // the process, so the number depends on the cases run before).
    const auto libraryRequests =
        agent.find({"\"event\": \"recv\"", "\"cookie\": 18446744073709551615", "\"response\": false"});
    ASSERT_FALSE(libraryRequests.empty());
    // Equal records mean that the state request was the very first of these requests, not merely
    // one of them.
    EXPECT_EQ(libraryRequests[0], stateRequests[0]);
    EXPECT_NE(StandInAgent::field(stateRequests[0], "request_id"), "0");
    EXPECT_EQ(StandInAgent::field(stateRequests[0], "payload_length"), "0");

    // The agent's first state is the first the application hears.
    EXPECT_EQ(m_client.matching("initState"), (std::vector<std::string>{"initState 1 -1 0"}));
    EXPECT_EQ(m_agentIfc->getCurrentState(), STATE_CONNECTED);
    EXPECT_TRUE(m_agentIfc->isFullAgentConnection());
}

// Any local process may listen on the agent's port first: a listener that belongs to
// neither root nor this user is refused before anything is sent to it.
TEST_F(AgentLinkIntegrationTest, ListenerOfAnotherUserIsRefused)
{
    if (::geteuid() != 0) GTEST_SKIP() << "running the agent as another user needs root";
    constexpr int kNobody = 65534;
    // The agent, as that user, writes its log and ready file here.
    const std::string folder = m_dir.Path("other");
    // The mode given to mkdir is reduced by the umask, so chmod sets it again below; otherwise the
    // other user might be unable to write here.
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    // Others may pass through the temporary folder to reach "other", but may not list it.
    ASSERT_EQ(::chmod(m_dir.Root().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    StandInAgent agent(m_dir, shippedScenario("basic-connected"), "other/agent");
    ASSERT_TRUE(agent.start("0.01", kNobody)) << "the agent could not run as uid " << kNobody;

    EXPECT_FALSE(make(OM_CLI).AgentAttach(true, false));
    // The uid in the log shows that the attach failed because of the listener's owner and not for
    // some other reason, such as no agent listening.
    EXPECT_TRUE(waitLogged("belongs to uid " + std::to_string(kNobody)));
    EXPECT_FALSE(m_agentIfc->isConnectedToAgent());
    EXPECT_TRUE(agent.find({"\"event\": \"recv\""}).empty()) << "nothing may be sent to a refused listener";
}

TEST_F(AgentLinkIntegrationTest, StatisticsAreDeliveredOnlyAfterTheFirstSessionInformation)
{
    // The pushes follow the first state request: statistics at once, session information after
    // 2000 ms and statistics again after 3000 ms, which the 0.01 scale turns into about 20 and 30
    // ms. Requests for session information go unanswered, so the push is the only source of it.
    StandInAgent agent(m_dir, R"({
        "state": {"session_state": 1, "substate": 0, "net_env": 32, "net_ctrl": 2, "net_type": 1},
        "answer_session_info_requests": false,
        "pushes": [
            {"at": "after_first_state_request", "kind": "statistics"},
            {"at": "after_first_state_request", "delay_ms": 2000, "kind": "session_info"},
            {"at": "after_first_state_request", "delay_ms": 3000, "kind": "statistics"}
        ]})");
    ASSERT_TRUE(startAndAttach(agent));
    // Taken as a baseline because attaching may already have recorded such lines; the checks below
    // count from here.
    const size_t beforeStatistics = m_client.count("stats");
    ASSERT_TRUE(agent.waitFor({"\"event\": \"send\"", "\"id\": 16,"}));
    ASSERT_TRUE(m_client.waitFor("host "));
    const std::vector<std::string> lines = m_client.lines();
    // The first line that begins with "host " marks where the session information arrived; only
    // the lines before it are counted.
    const auto host = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("host ", 0) == 0; });
    // The first statistics message reached the library before the session information and
    // delivered nothing; the session information and the next statistics deliver.
    EXPECT_EQ(static_cast<size_t>(std::count(lines.begin(), host, std::string("stats"))), beforeStatistics);
    // Two more than the baseline: one delivery with the session information and one with the
    // second statistics message.
    ASSERT_TRUE(m_client.waitFor("stats", beforeStatistics + 2));
}

TEST_F(AgentLinkIntegrationTest, DisconnectAndResetStatisticsAreSentAsHeaderOnlyCommands)
{
    StandInAgent agent(m_dir, shippedScenario("basic-connected"));
    ASSERT_TRUE(startAndAttach(agent));
    m_agentIfc->resetStats();
    ASSERT_TRUE(agent.waitFor({"\"event\": \"recv\"", "\"id\": 10,"}));
    EXPECT_TRUE(m_agentIfc->disconnect());
    ASSERT_TRUE(agent.waitFor({"\"event\": \"recv\"", "\"id\": 11,"}));
    const auto disconnect = agent.find({"\"event\": \"recv\"", "\"id\": 11,"});
    // The whole frame is compared, so any payload would fail the check. Its last byte, 0b, is 11,
    // the id searched for above.
    EXPECT_EQ(StandInAgent::field(disconnect[0], "frame_hex"), "4f4e525a1a00000000000000000000000000000000000000060b");
    const auto reset = agent.find({"\"event\": \"recv\"", "\"id\": 10,"});
    EXPECT_EQ(StandInAgent::field(reset[0], "payload_length"), "0");
    // The agent answers with Disconnecting, then Disconnected.
    ASSERT_TRUE(m_client.waitFor("setState 4 3 0"));
    // No wait is needed: Disconnecting comes before Disconnected, which has already been seen.
    EXPECT_TRUE(m_client.has("setState 3 1 0"));
}

TEST_F(AgentLinkIntegrationTest, AgentRequestsAreAnswered)
{
    StandInAgent agent(m_dir, shippedScenario("agent-requests"));
    ASSERT_TRUE(startAndAttach(agent));
    ASSERT_TRUE(agent.waitFor({"\"event\": \"recv\"", "\"id\": 7,"}));
    const auto lan = agent.find({"\"event\": \"recv\"", "\"id\": 7,"});
    const std::string frame = StandInAgent::field(lan[0], "frame_hex");
    // Eight hex digits are the last four bytes of the frame, the end of the answer's payload.
    EXPECT_EQ(frame.substr(frame.size() - 8), "80010001");
    EXPECT_EQ(StandInAgent::field(lan[0], "response"), "true");
    ASSERT_TRUE(m_client.waitFor("ahs 1"));
    ASSERT_TRUE(m_client.waitFor("prompt 2"));
    // Sent only after the prompt was recorded, so that the agent's request is there to be
    // answered.
    m_agentIfc->setHostSelection("gw.example");
    ASSERT_TRUE(agent.waitFor({"\"event\": \"recv\"", "\"id\": 22,"}));
    EXPECT_FALSE(agent.find({"\"event\": \"response_matched\""}).empty());
}

TEST_F(AgentLinkIntegrationTest, DepotIncapableAnswerGivesDisconnected)
{
    StandInAgent agent(m_dir, shippedScenario("incapable"));  // refuses the state request
    ASSERT_TRUE(agent.start());
    ApiIpcTimings timings = agentlinktest::fastTimings();
    // The refused request brings no first state, so this limit bounds the wait for one. The attach
    // still succeeds, and the application hears Disconnected.
    timings.firstStateTimeoutMs = 500;
    EXPECT_TRUE(make(OM_CLI, timings).AgentAttach(true, false));
    ASSERT_TRUE(m_client.waitFor("setState 4"));
    EXPECT_TRUE(waitLogged("Depot incapable of ACK."));
}

TEST_F(AgentLinkIntegrationTest, GrantDecidesTheKindOfLink)
{
    // The columns after the grant are what the caller asks for, then what it must get. With 1305
    // the attach succeeds although the link does not count as full; with 7 it fails.
    const struct
    {
        const char* name;
        unsigned int grant;
        bool full;
        bool management;
        bool attached;
        bool fullResult;
        bool managementResult;
    } cases[] = {
        {"full", 5405, true, false, true, true, false},
        {"management", 7449, false, true, true, false, true},
        {"UI only", 1305, true, false, true, false, false},
        {"other", 7, true, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For 5405 the scenario becomes {"negotiation": {"grant": 5405}}. The name differs per
        // case, which keeps the agents' files in the shared folder apart.
        StandInAgent agent(m_dir, R"({"negotiation": {"grant": )" + std::to_string(c.grant) + "}}",
                           std::string("grant") + std::to_string(c.grant));
        ASSERT_TRUE(agent.start());
        EXPECT_EQ(make(c.management ? 0u : static_cast<uint32_t>(OM_CLI)).AgentAttach(c.full, c.management),
                  c.attached);
        EXPECT_EQ(m_agentIfc->isFullAgentConnection(), c.fullResult);
        EXPECT_EQ(m_agentIfc->isMgmtAgentConnection(), c.managementResult);
        // The link ends before its agent, so the stop is not taken for a lost connection, and the
        // fixed port is free for the next case.
        m_agentIfc.reset();
        agent.stop();
    }
}

TEST_F(AgentLinkIntegrationTest, FipsMismatchGivesTheNoticeAndTheExitNotice)
{
    StandInAgent agent(m_dir, shippedScenario("fips-policy"));
    ASSERT_TRUE(agent.start());
    // The attach result is left unchecked; the case rests on what the application hears. Once the
    // exit line is there, the notice must already be recorded.
    make(OM_CLI).AgentAttach(true, false);
    ASSERT_TRUE(m_client.waitFor("exit 0 The GUI and Agent Processes are not both in FIPS Mode."));
    EXPECT_TRUE(m_client.has("notice 0 The GUI and Agent Processes are not both in FIPS Mode."));
}

TEST_F(AgentLinkIntegrationTest, TerminateReasonsFollowTheirTable)
{
    // Reasons 0 and 12 lie outside the range 1 to 8 and share the text for an unspecified reason.
    const struct
    {
        int reason;
        const char* expected;
    } cases[] = {
        {1, "exit 0 Exiting.  System shutting down."},
        {2, "notice 3 The VPN service has failed. Contact your help desk."},
        {3, "notice 3 The VPN service was stopped"},
        {4, "exit 0 Exiting.  User logging off."},
        {5, "exit 0 Exiting.  Upgrade in progress."},
        {6, "exit 0 Exiting.  Uninstall in progress."},
        {7, "exit 100001 Exiting. Bypassing start before logon."},
        {8, "exit 0 Exiting. User tunnel started."},
        {0, "notice 3 The VPN service shutdown for unspecified reason."},
        {12, "notice 3 The VPN service shutdown for unspecified reason."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        StandInAgent agent(m_dir,
                           R"({"pushes": [{"at": "after_first_state_request", "kind": "terminate", "reason": )" +
                               std::to_string(c.reason) + R"(, "delay_limit_ms": 0}]})",
                           "terminate" + std::to_string(c.reason));
        ASSERT_TRUE(agent.start());
        // The terminate message may already have ended the link when attach looks.
        make(OM_CLI).AgentAttach(true, false);
        EXPECT_TRUE(m_client.waitFor(c.expected));
        m_agentIfc.reset();
        agent.stop();
    }
}

TEST_F(AgentLinkIntegrationTest, UserMessageTypesFollowTheirTable)
{
    const struct
    {
        int type;
        const char* expected;  // null: nothing shown
    } cases[] = {{0, "notice 3 hello"}, {1, "notice 0 clear hello"}, {2, "notice 2 hello"}, {3, "notice 3 hello"},
                 {4, "notice 4 hello"}, {5, "notice 0 hello"},       {6, nullptr},          {7, "notice 0 hello"},
                 {8, "notice 1 hello"}, {9, "notice 7 hello"},       {10, "notice 3 hello"}};
    std::string pushes;
    for (const auto& c : cases) {
        // Each push ends with a comma, so the closing "end" message, which has none, must come
        // last for the list to be valid JSON.
        pushes += R"({"at": "after_first_state_request", "kind": "user_message", "message_type": )" +
                  std::to_string(c.type) + R"(, "text": "hello"},)";
    }
    pushes += R"({"at": "after_first_state_request", "kind": "user_message", "message_type": 4, "text": "end"})";
    StandInAgent agent(m_dir, R"({"pushes": [)" + pushes + "]}");
    ASSERT_TRUE(startAndAttach(agent));
    // Messages arrive in the order sent, so once "end" is seen all the others have been handled.
    // That proves type 6 shows nothing, without a timed wait.
    ASSERT_TRUE(m_client.waitFor("notice 4 end"));
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        if (c.expected != nullptr) expected.push_back(c.expected);
    }
    expected.push_back("notice 4 end");
    // Compares the full list in order: ten notices from the eleven types, then the end marker. An
    // extra, missing or swapped notice fails.
    EXPECT_EQ(m_client.matching("notice"), expected);
}

TEST_F(AgentLinkIntegrationTest, KilledAgentIsReattachedWithTheBackOff)
{
    auto agent = std::make_unique<StandInAgent>(m_dir, shippedScenario("basic-connected"));
    ASSERT_TRUE(startAndAttach(*agent));
    agent->kill();
    ASSERT_TRUE(m_client.waitFor("notice 2 Lost connection to VPN service. Reattaching..."));
    // Four failed attempts ensure that at least four back-off delays are logged before an agent is
    // available again.
    ASSERT_TRUE(m_client.waitFor("notice 2 Lost connection to VPN service. Reattach failed.", 4));
    agent = std::make_unique<StandInAgent>(m_dir, shippedScenario("basic-connected"), "restarted");
    ASSERT_TRUE(agent->start());
    ASSERT_TRUE(waitLogged("Re-established Agent IPC in "));
    std::vector<unsigned long> delays;
    for (const auto& e : entries()) {
        const std::string marker = "Agent IPC back-off of ";
        const size_t at = e.text.find(marker);
        // stoul reads the digits right after the marker and stops at the first character that is
        // not one.
        if (at != std::string::npos) delays.push_back(std::stoul(e.text.substr(at + marker.size())));
    }
    ASSERT_GE(delays.size(), 4u);
    // 2, 2, 2, 5, ... seconds, a hundred times faster.
    const unsigned long schedule[] = {20, 20, 20, 50, 100, 200, 400, 600};
    // How many attempts happen before the restarted agent is reached depends on the machine, so
    // only the delays present are compared, up to the eight in the table. The first, 2 seconds,
    // becomes 20 ms.
    for (size_t i = 0; i < delays.size() && i < 8; ++i) EXPECT_EQ(delays[i], schedule[i]) << i;
}

TEST_F(AgentLinkIntegrationTest, WithoutAgentTheNoConnectionNoticesRepeat)
{
    EXPECT_FALSE(make(OM_CLI).AgentAttach(true, false));
    ASSERT_TRUE(m_client.waitFor("notice 2 No connection to VPN service. Reattaching...", 2));
    EXPECT_GE(m_client.count("notice 2 No connection to VPN service. Reattach failed."), 2u);
    // The "Lost connection" wording belongs to a link that had been up, which never happens here.
    EXPECT_FALSE(m_client.has("notice 2 Lost connection"));
}

TEST_F(AgentLinkIntegrationTest, MuteAgentLetsAttachReturnAndDestructionIsPrompt)
{
    StandInAgent agent(m_dir, shippedScenario("mute"));
    ASSERT_TRUE(agent.start());
    ApiIpcTimings timings = agentlinktest::fastTimings();
    timings.negotiationTimeoutMs = 500;
    EXPECT_FALSE(make(OM_CLI, timings).AgentAttach(true, false));
    // A second accept shows that the first attempt gave up after its 500 ms and that the link is
    // again waiting on a silent agent when it is destroyed.
    ASSERT_TRUE(agent.waitFor({"\"event\": \"accept\""}, 2));  // the next attempt is under way
    const auto start = std::chrono::steady_clock::now();
    m_agentIfc.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(AgentLinkIntegrationTest, MisbehavingAgentNeverBreaksTheLibrary)
{
    // Every scenario must attach at first; dropsLink tells whether the misbehaviour that follows
    // costs the connection or must be survived on the same one.
    const struct
    {
        const char* scenario;
        bool dropsLink;
    } cases[] = {
        {"bad-magic", true},          {"bad-header-length", true}, {"oversize", true},
        {"truncated-attribute", false}, {"close-mid-message", true}, {"unmatched-response", false},
        {"bytewise", false},          {"coalesce", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        StandInAgent agent(m_dir, shippedScenario(c.scenario), c.scenario);
        ASSERT_TRUE(startAndAttach(agent));
        if (c.dropsLink) {
            // Dropped, then a new connection that completes the opening.
            ASSERT_TRUE(agent.waitFor({"\"event\": \"recv\"", "\"id\": 15,"}, 2));
        } else {
            // The link stays up and keeps serving: a message still reaches the agent.
            ASSERT_TRUE(StandInAgent::waitUntil([&] { return m_agentIfc->IsIpcConnected(); }));
            long rc = 0;
            CSessionCommandTlv probe(rc, IPC_MESSAGE_ID_SESSION_RESET_STATISTICS);
            CIpcMessagePtr message = ipctest::serialise(probe);
            // Reset statistics serves as the probe because the agent logs it under an id of its
            // own, 10.
            EXPECT_EQ(m_agentIfc->SendIpcMessageToAgent(*message), 0);
            EXPECT_TRUE(agent.waitFor({"\"event\": \"recv\"", "\"id\": 10,"}));
            // A single accept rules out that the link was dropped and quietly set up again.
            EXPECT_EQ(agent.find({"\"event\": \"accept\""}).size(), 1u);
        }
        m_agentIfc.reset();
        agent.stop();
    }
}

}  // namespace

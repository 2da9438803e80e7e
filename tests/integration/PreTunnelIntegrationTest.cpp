// The start parameters and the pre-tunnel requests against the stand-in agent (testbed/agent)
// on the well-known port, through AgentIfc with a recording API core. Every case runs in a
// network namespace of its own (testbed/run-in-netns). The agent checks the start
// parameters' attribute order itself and logs what it received; its answers to the
// connect-host notification and the token decoding come complete, incomplete or late as
// each scenario says.
#include "StandInAgent.h"
#include "common/CCEvent.h"
#include "common/LogTestSupport.h"
#include "common/TempDir.h"
#include "ipc/AgentLinkTestSupport.h"
#include "ipc/RecordingAgentClient.h"

#include "ipc/AgentIfc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <unistd.h>

using agentlinktest::IpcContext;

namespace {

class PreTunnelIntegrationTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        // The base goes first because startLog() and waitLogged() build on its capture. A failed
        // assertion here skips the test body but TearDown still runs, with m_agentIfc null.
        CapturedLogTest::SetUp();
        ASSERT_TRUE(m_context.ok);
        startLog();
    }
    void TearDown() override
    {
        // AgentIfc goes before the log capture is torn down, so whatever it logs while closing
        // still finds the capture in place.
        m_agentIfc.reset();
        CapturedLogTest::TearDown();
    }

    // Starts the agent with the scenario and attaches a command-line client with timings.
    bool attach(StandInAgent& agent, const ApiIpcTimings& timings, const char* agentTimeScale = "0.01")
    {
        // The agent must be up before AgentIfc connects. agentTimeScale shrinks the agent's
        // delays: 0.01 fits the fast timings, while cases that set their own delays in
        // milliseconds pass "1". On failure no AgentIfc exists, so callers assert the result.
        if (!agent.start(agentTimeScale)) return false;
        m_client.clear();
        m_client.modes = OM_CLI;
        m_agentIfc = std::make_unique<AgentIfc>(&m_client, timings);  // the well-known port
        // Set before AgentAttach, so that a callback made during the attach already finds the
        // interface.
        m_client.agent = m_agentIfc.get();
        return m_agentIfc->AgentAttach(true, false);
    }
    bool waitLogged(const std::string& text)
    {
        // Matches a substring anywhere in an entry and gives false after 30 seconds, so a missing
        // line fails the case instead of hanging it.
        return m_store->WaitFor([&](const CCaptureLogger::Entry& e) { return e.text.find(text) != std::string::npos; },
                                std::chrono::seconds(30));
    }
    // Sets 14 fields after clearing the rest. The attribute order expected by the accepted start
    // depends on which fields are filled, so adding or removing one here changes that list.
    static void fill(AgentIfc::START_PARAMS& p)
    {
        AgentIfc::ClearStartParams(p);
        p.profileName = "corp.xml";
        p.vpnType = PROTOCOL_TYPE_SSL;
        p.sgUrl = "https://vpn.example.test/";
        p.primarySGIPAddr = "192.0.2.1";
        p.secondarySGIPAddr = "192.0.2.2";
        p.sgCookie = "webvpn=0123456789ABCDEF";
        p.invokedByCode = "tc";
        p.cfgModules = "dart";
        p.proxyHost = "proxy.example.test";
        p.proxyPort = "3128";
        p.proxyType = 1;
        p.proxyUser = "alice";
        p.proxyPswd = "pw";
        p.sgFriendlyHostName = "Corporate";
    }
    // Position of the first recorded line that starts with prefix, or the end.
    size_t position(const std::string& prefix)
    {
        // One copy is searched, so both iterators belong to the same vector even if another line
        // is recorded meanwhile. With no match the result is the number of lines, which is larger
        // than any real index.
        const std::vector<std::string> lines = m_client.lines();
        const auto it = std::find_if(lines.begin(), lines.end(),
                                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
        return static_cast<size_t>(it - lines.begin());
    }

    // Members are destroyed in reverse order, so AgentIfc would go before the client it points to,
    // and the client before the folder and the IPC context.
    IpcContext m_context;
    TempDir m_dir;
    RecordingAgentClient m_client;
    std::unique_ptr<AgentIfc> m_agentIfc;
};

TEST_F(PreTunnelIntegrationTest, StartParametersGoOutInOrderAndAnAcceptedStartReportsConnectingThenConnected)
{
    StandInAgent agent(m_dir, R"({"name": "start accepted"})");
    ASSERT_TRUE(attach(agent, agentlinktest::fastTimings()));
    // Waiting for the initial state keeps it from mixing with the state changes that the start
    // causes.
    ASSERT_TRUE(m_client.waitFor("initState 4"));

    AgentIfc::START_PARAMS p;
    fill(p);
    // Taken before sending, because SendStartParams overwrites the caller's cookie with zero bytes
    // and keeps its length. The cookie here has 23 characters, and the agent is expected to report
    // 24.
    const size_t cookieLength = p.sgCookie.size();
    EXPECT_EQ(m_agentIfc->SendStartParams(p), 0);
    EXPECT_EQ(p.sgCookie, std::string(cookieLength, '\0'));

    ASSERT_TRUE(agent.waitFor({"\"event\": \"start_parameters\""}));
    // front() needs at least one match, which the assertion above ensures by ending the test
    // otherwise.
    const std::string record = agent.find({"\"event\": \"start_parameters\""}).front();
    EXPECT_EQ(StandInAgent::field(record, "order_ok"), "true") << record;
    EXPECT_EQ(StandInAgent::field(record, "desktop"), "DISPLAY");
    EXPECT_EQ(StandInAgent::field(record, "pid"), std::to_string(::getpid()));
    EXPECT_EQ(StandInAgent::field(record, "invoked_by"), "tc");
    EXPECT_EQ(StandInAgent::field(record, "invoked_by_number"), "5");
    EXPECT_EQ(StandInAgent::field(record, "cookie_len"), std::to_string(cookieLength + 1));
    // The proxy user and password go out encrypted (30, 31), never as plain attributes (27, 28).
    EXPECT_NE(record.find("\"order\": [13, 17, 9, 22, 23, 24, 30, 31, 1, 7, 34, 2, 15, 12, 3, 6, 37]"),
              std::string::npos)
        << record;

    ASSERT_TRUE(m_client.waitFor("setState 1"));
    // If "setState 0" had never been recorded, its position would be the line count, which is not
    // below that of "setState 1", so a missing connecting state fails here too.
    EXPECT_LT(position("setState 0"), position("setState 1"));
    EXPECT_EQ(m_agentIfc->getCurrentState(), STATE_CONNECTED);
    EXPECT_FALSE(m_client.has("notice 0 Error initiating VPN session."));
}

TEST_F(PreTunnelIntegrationTest, RefusedStartShowsTheErrorAndReportsDisconnected)
{
    StandInAgent agent(m_dir, R"({"name": "start refused", "auto_ack": {"1": 5}})");
    ASSERT_TRUE(attach(agent, agentlinktest::fastTimings()));
    ASSERT_TRUE(m_client.waitFor("initState 4"));
    // Drops the lines of the attach, so that the state and the notice checked below can only come
    // from the refused start.
    m_client.clear();

    AgentIfc::START_PARAMS p;
    fill(p);
    // Zero although the agent refuses: the result covers the sending only, and the refusal arrives
    // later as a message of its own.
    EXPECT_EQ(m_agentIfc->SendStartParams(p), 0);
    // The comma after the number keeps id 3 from also matching 30 or 31.
    ASSERT_TRUE(agent.waitFor({"\"event\": \"send\"", "\"id\": 3,"}));
    // Disconnected also ends the connection manager's wait for the tunnel.
    ASSERT_TRUE(m_client.waitFor("tunnelInitiationDone"));
    // These checks do not wait. They rely on the state and the notice being recorded before
    // tunnelInitiationDone.
    EXPECT_TRUE(m_client.has("setState 4"));
    EXPECT_TRUE(m_client.has("notice 0 Error initiating VPN session."));
    EXPECT_EQ(m_agentIfc->getCurrentState(), STATE_DISCONNECTED);
    EXPECT_TRUE(agent.find({"\"event\": \"send\"", "\"id\": 15,", "\"reaction\": \"start_parameters\""}).empty());
}

// ---- connect-host notification ------------------------------------------------------

struct ConnectHostCase
{
    // Becomes the suffix of the test's name, so GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    const char* answer;  // the scenario's answer
    bool late;           // the library waits 600 ms (60000 ms scaled), the agent 1200 ms
    long expectedRc;
    bool valid;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ConnectHostCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const ConnectHostCase& c, std::ostream* os)
{
    *os << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class ConnectHostIntegrationTest : public PreTunnelIntegrationTest,
                                   public ::testing::WithParamInterface<ConnectHostCase>
{
};

TEST_P(ConnectHostIntegrationTest, AnswerGivesTheResultOfItsKind)
{
    const ConnectHostCase& c = GetParam();
    // The answer is pasted in as JSON text; the incomplete case gives {"connect_host": {"answers":
    // [{"mode": "incomplete"}]}}.
    StandInAgent agent(m_dir, std::string(R"({"connect_host": {"answers": [)") + c.answer + "]}}");
    ApiIpcTimings timings = agentlinktest::fastTimings();
    if (!c.late) timings.notifyConnectHostTimeoutMs = 20000;  // no time-out on a loaded machine
    ASSERT_TRUE(attach(agent, timings));

    EXPECT_EQ(m_agentIfc->notifyAgentOfConnectHost("vpn.example.test", "corp.xml", "SSL", true), c.expectedRc);
    const AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE r = m_agentIfc->getAgentNotifyConnectResponse();
    EXPECT_EQ(r.valid, c.valid);
    // Only valid tells a usable answer: an incomplete one leaves the host address filled while
    // valid is false, so a caller must test the flag before reading fields.
    if (c.valid) {
        EXPECT_EQ(r.hostAddress, "vpn.example.test");
        EXPECT_TRUE(r.connectContinue);
        EXPECT_EQ(r.proxyString, "PROXY proxy.example.test:3128");
        EXPECT_EQ(r.primaryHostIPAddress, "192.0.2.10");
        EXPECT_EQ(r.secondaryHostIPAddress, "192.0.2.11");
        EXPECT_EQ(r.deviceName, "standin-host");
        EXPECT_EQ(r.strapPublicKey, "strap-public");
        // The extra parentheses are needed because the preprocessor would split the macro's
        // arguments at the commas inside the braces.
        EXPECT_EQ(r.macAddresses, (std::map<std::string, bool>{{"00-11-22-33-44-55", true}}));
    } else if (c.late) {
        EXPECT_TRUE(r.hostAddress.empty());  // never kept
    } else {
        EXPECT_EQ(r.hostAddress, "vpn.example.test");  // kept as far as it could be read
        EXPECT_TRUE(waitLogged("CNotifyAgentPreTunnelTlv::GetProxyString"));
    }

    // What the agent received: attributes 1, 5, 2, 3, 9 and the scope last.
    ASSERT_TRUE(agent.waitFor({"\"event\": \"pretunnel\"", "\"id\": 23,"}));
    const std::string request = agent.find({"\"event\": \"pretunnel\"", "\"id\": 23,"}).front();
    EXPECT_NE(request.find("\"order\": [1, 5, 2, 3, 9, 22]"), std::string::npos) << request;
    EXPECT_EQ(StandInAgent::field(request, "host"), "vpn.example.test");
    EXPECT_EQ(StandInAgent::field(request, "protocol"), "SSL");
    EXPECT_EQ(StandInAgent::field(request, "pid"), std::to_string(::getpid()));
    EXPECT_EQ(StandInAgent::field(request, "determine_proxy"), "true");
    // Scope 0 goes with the plain OM_CLI mode that attach() sets.
    EXPECT_EQ(StandInAgent::field(request, "scope"), "0");
    if (c.late) {
        // It does come, and is dropped.
        ASSERT_TRUE(waitLogged("Dropping the agent's connect-host answer"));
        // Asked again after the drop was logged, to show that the late answer did not turn the
        // result valid afterwards.
        EXPECT_FALSE(m_agentIfc->getAgentNotifyConnectResponse().valid);
    }
}

// Names only two values; the primary address, device name, key and MAC address checked for this
// case are the agent's own defaults.
const char kCompleteAnswer[] = R"({"proxy_string": "PROXY proxy.example.test:3128", "secondary": "192.0.2.11"})";

INSTANTIATE_TEST_SUITE_P(
    Answers, ConnectHostIntegrationTest,
    ::testing::Values(ConnectHostCase{"complete", kCompleteAnswer, false, 0, true},
                      ConnectHostCase{"missing_proxy_string", R"({"mode": "incomplete"})", false, 0, false},
                      ConnectHostCase{"late", R"({"mode": "late"})", true, EVENT_ERROR_WAIT_TIMEOUT, false}),
    [](const ::testing::TestParamInfo<ConnectHostCase>& info) { return std::string(info.param.name); });

// The first answer comes after its request gave up, while the second request waits: it is
// dropped, and the second request gets its own answer.
TEST_F(PreTunnelIntegrationTest, LateConnectHostAnswerDoesNotLeakIntoTheNextRequest)
{
    // Timeline in real milliseconds: request one starts at 0 and gives up at 4000, when request
    // two starts. The first answer arrives at 6000, inside the second wait, and the second at
    // about 7000, before that wait ends at 8000. Changing one delay or the time-out must keep this
    // order.
    StandInAgent agent(m_dir, R"({"connect_host": {"answers": [
        {"mode": "late", "delay_ms": 6000, "proxy_string": "first", "primary": "192.0.2.1"},
        {"delay_ms": 3000, "proxy_string": "second", "primary": "192.0.2.2"}]}})");
    ApiIpcTimings timings = agentlinktest::fastTimings();
    timings.notifyConnectHostTimeoutMs = 4000;
    ASSERT_TRUE(attach(agent, timings, "1"));

    EXPECT_EQ(m_agentIfc->notifyAgentOfConnectHost("one.example.test", "p", "SSL", false), EVENT_ERROR_WAIT_TIMEOUT);
    EXPECT_EQ(m_agentIfc->notifyAgentOfConnectHost("two.example.test", "p", "SSL", false), 0);
    const AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE r = m_agentIfc->getAgentNotifyConnectResponse();
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.proxyString, "second");
    EXPECT_EQ(r.primaryHostIPAddress, "192.0.2.2");
    EXPECT_EQ(r.hostAddress, "two.example.test");

    const auto answers = agent.find({"\"event\": \"send\"", "\"reply_to\": 23"});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(StandInAgent::field(answers[0], "answer"), "1");  // the late one went out first
    // The id comes from the agent's record of the first answer, so the log line must name exactly
    // that answer as dropped.
    EXPECT_TRUE(waitLogged("Dropping the agent's connect-host answer (request id " +
                           StandInAgent::field(answers[0], "request_id") + "): it answers another request"));
}

// ---- single-sign-on token decoding ----------------------------------------------------

TEST_F(PreTunnelIntegrationTest, TokenIsDecodedAndALateOneIsNotTakenByTheNextRequest)
{
    // Request two starts at about 0 and gives up at 3000; its answer comes at 4500, while request
    // three waits from 3000 to 6000 for an answer due at about 5000.
    StandInAgent agent(m_dir, R"({"sso_decode": {"answers": [
        {"decoded": "plain-one"},
        {"mode": "late", "delay_ms": 4500, "decoded": "late-two"},
        {"delay_ms": 2000, "decoded": "plain-three"}]}})");
    ApiIpcTimings timings = agentlinktest::fastTimings();
    timings.ssoTokenDecodeTimeoutMs = 3000;
    ASSERT_TRUE(attach(agent, timings, "1"));

    std::string decoded;
    EXPECT_EQ(m_agentIfc->decodeSSOToken("encoded-one", decoded), 0);
    EXPECT_EQ(decoded, "plain-one");
    ASSERT_TRUE(agent.waitFor({"\"event\": \"pretunnel\"", "\"id\": 43,", "\"token\": \"encoded-one\""}));

    // Emptied so that the check after the time-out shows that nothing was written, not the first
    // token left over.
    decoded.clear();
    EXPECT_EQ(m_agentIfc->decodeSSOToken("encoded-two", decoded), EVENT_ERROR_WAIT_TIMEOUT);
    EXPECT_TRUE(decoded.empty());
    m_client.modes = OM_CLI | OM_MGMT_TUNNEL_CLIENT;  // the tunnel scope travels as 1 from now on
    EXPECT_EQ(m_agentIfc->decodeSSOToken("encoded-three", decoded), 0);
    EXPECT_EQ(decoded, "plain-three");
    EXPECT_TRUE(waitLogged("Dropping a decoded token from the agent"));
    const auto first = agent.find({"\"event\": \"pretunnel\"", "\"token\": \"encoded-one\""});
    const auto third = agent.find({"\"event\": \"pretunnel\"", "\"token\": \"encoded-three\""});
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(StandInAgent::field(first[0], "scope"), "0");
    // The same AgentIfc sent 0 before, so the scope follows the client's modes at the time of the
    // request and is not fixed at the attach.
    EXPECT_EQ(StandInAgent::field(third[0], "scope"), "1");
    EXPECT_NE(third[0].find("\"order\": [25, 22]"), std::string::npos) << third[0];
}

}  // namespace

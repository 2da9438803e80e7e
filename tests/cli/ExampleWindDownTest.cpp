// How `example` winds a run down end to end (testbed/run-example with the stand-in agent and
// gateway): at its deadline, and on SIGINT or SIGTERM, a connect attempt still under way is
// cancelled, the agent is told the attempt is over, the gateway session is logged out within
// a bound, and the program detaches; a signal's run ends with the signal's status. The
// gateways here stall (hold a request without answering) where a real one might.
#include "ExampleFixtures.h"
#include "ProgramRun.h"
#include "common/TempDir.h"
#include "integration/StandInAgent.h"
#include "integration/StandInGateway.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace example_wind_down_test {

const std::string kProgram = std::string(VPN_BINARY_DIR) + "/cli/example";
const std::string kRunner = std::string(VPN_SOURCE_DIR) + "/testbed/run-example";
const std::string kGatewayLoginAgent = std::string(VPN_SOURCE_DIR) + "/testbed/agent/scenarios/gateway-login.json";

constexpr int kStatusTimedOut = 4;

bool contains(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

// A login whose answer the gateway holds without a reply.
const char* const kAnswerStalls = R"({"name": "the answer stalls", "rules": [
    {"name": "init", "method": "POST", "body_contains": "type=\"init\"",
     "responses": [{"doc": {"type": "auth-request", "groups": ["group1", "group2"]}, "aggregate_auth_header": "1"}]},
    {"name": "answer", "method": "POST", "body_contains": "type=\"auth-reply\"", "responses": [{"stall": true}]},
    {"name": "logout", "method": "POST", "body_contains": "type=\"logout\"",
     "responses": [{"doc": {"type": "complete", "session_token": ""}, "aggregate_auth_header": "1"}]}],
    "default": {"status": 404}})";

// A browser single sign-on whose status polls stay pending; the logout answers, or stalls.
std::string signOnPending(bool logoutStalls)
{
    const std::string logout = logoutStalls
                                   ? R"({"stall": true})"
                                   : R"({"doc": {"type": "complete", "session_token": ""}, "aggregate_auth_header": "1"})";
    return R"({"name": "sign-on pending", "rules": [
        {"name": "init", "method": "POST", "path": "/", "body_contains": "type=\"init\"",
         "responses": [{"doc": {"type": "auth-request", "username": false, "password": false,
                                "sso": {"login": "https://vpn.test:{port}/sso/login?session={session}",
                                        "hash_algorithms": ["sha256"]}},
                        "aggregate_auth_header": "1"}]},
        {"name": "pending", "method": "POST", "body_contains": "type=\"auth-poll\"",
         "responses": [{"doc": {"type": "auth-pending"}, "aggregate_auth_header": "1"}]},
        {"name": "logout", "method": "POST", "body_contains": "type=\"logout\"", "responses": [)" +
           logout + R"(]}],
        "default": {"status": 404}})";
}

class ExampleWindDownTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(gateway_test::testPki().empty());
        m_dir.Write("vpn-test.xml", clitest::kVpnTestProfile);
        m_dir.Write("policy.xml", clitest::kBypassDownloaderPolicy);
        // The browser a single sign-on opens: it only says that it was opened.
        const std::string browser = m_dir.Write("browser", "#!/bin/sh\n: > '" + m_dir.Path("browser-opened") + "'\n");
        ASSERT_EQ(::chmod(browser.c_str(), 0755), 0);
    }

    // agentScenario and gatewayScenario are files; gatewayScenario empty: no gateway.
    std::vector<std::string> runnerArgs(const std::string& agentScenario, const std::string& gatewayScenario,
                                        const std::vector<std::string>& exampleArgs,
                                        const std::vector<std::string>& then = {})
    {
        std::vector<std::string> args{"/bin/bash", kRunner, "--agent", agentScenario, "--agent-log", m_dir.Path("agent.log"),
                                      "--profile", m_dir.Path("vpn-test.xml"), "--local-policy", m_dir.Path("policy.xml")};
        if (!gatewayScenario.empty()) {
            args.insert(args.end(), {"--gateway", gatewayScenario, "--gateway-log", m_dir.Path("gateway.log"),
                                     "--gateway-pki", gateway_test::testPki()});
        }
        for (const std::string& t : then) args.insert(args.end(), {"--then", t});
        args.push_back("--");
        args.push_back(kProgram);
        args.insert(args.end(), exampleArgs.begin(), exampleArgs.end());
        return args;
    }

    std::vector<std::string> environment(const std::string& timeScale = "") const
    {
        std::vector<std::string> env{"BROWSER=" + m_dir.Path("browser")};
        if (!timeScale.empty()) env.push_back("VPN_EXAMPLE_TIME_SCALE=" + timeScale);
        return env;
    }

    // Runs the program until the condition holds, then sends it the signal; its run.
    clitest::ProgramRun interruptWhen(const std::vector<std::string>& args, const std::function<bool()>& condition,
                                      int signal, const std::string& word)
    {
        clitest::RunningProgram running = clitest::startCaptured(args, environment());
        EXPECT_TRUE(StandInAgent::waitUntil(condition));
        const clitest::FoundProcess program =
            clitest::waitForProcess(running.pid, kProgram, word, std::chrono::seconds(10));
        EXPECT_GT(program.pid, 0);
        if (program.pid > 0) ::kill(program.pid, signal);
        return clitest::finishCaptured(running);
    }

    std::string agentLog() const { return TempDir::Read(m_dir.Path("agent.log")); }
    std::string gatewayLog() const { return TempDir::Read(m_dir.Path("gateway.log")); }
    std::vector<std::string> gatewayRules() const { return clitest::GatewayRules(gatewayLog()); }
    // The gateway held a request and the client gave it up (closed the connection).
    bool stallEndedByTheClient() const { return contains(gatewayLog(), "\"client_closed\": true"); }
    // Before the hand-over the agent's tunnel is not under way: the notice is all it needs.
    bool agentToldTheAttemptIsOver() const { return contains(agentLog(), "\"name\": \"pretunnel_cancelled\""); }

    TempDir m_dir;
};

// The gateway holds the answer to its form. At the deadline (3 s here) the program cancels:
// the held request ends at once, the agent is told, and the session is logged out before the
// program detaches and ends with the time-out's status.
TEST_F(ExampleWindDownTest, GatewayHoldingTheAnswerIsLoggedOutAtTheProgramsDeadline)
{
    const std::string gateway = m_dir.Write("gateway.json", kAnswerStalls);
    const clitest::ProgramRun r = clitest::runCaptured(
        runnerArgs(kGatewayLoginAgent, gateway, {"connect", "vpn.test", "user", "pass"}), environment("0.05"));
    EXPECT_EQ(r.status, kStatusTimedOut) << r.out;
    EXPECT_TRUE(contains(r.out, "No answer from the vpn service within 3 seconds.\n")) << r.out;
    EXPECT_EQ(gatewayRules(), (std::vector<std::string>{"init", "answer", "logout"})) << gatewayLog();
    EXPECT_TRUE(stallEndedByTheClient()) << gatewayLog();
    EXPECT_TRUE(agentToldTheAttemptIsOver()) << agentLog();
    EXPECT_FALSE(contains(agentLog(), "\"event\": \"start_parameters\""));
}

// The gateway holds the logout of a sign-on that never completed. The agent is told first,
// the logout ends at its bound, and a later `example state` finds the attempt gone.
TEST_F(ExampleWindDownTest, GatewayHoldingTheLogoutDoesNotKeepTheAgentFromBeingTold)
{
    const std::string gateway = m_dir.Write("gateway.json", signOnPending(true));
    const clitest::ProgramRun r = clitest::runCaptured(
        runnerArgs(kGatewayLoginAgent, gateway, {"connect", "vpn.test", "user", "unused"}, {"state"}),
        environment("0.05"));
    EXPECT_EQ(r.status, kStatusTimedOut) << r.out;
    const size_t timedOut = r.out.find("No answer from the vpn service within 3 seconds.\n");
    ASSERT_NE(timedOut, std::string::npos) << r.out;
    const std::string stateRun = r.out.substr(timedOut);
    EXPECT_TRUE(contains(stateRun, "Tunnel down\n")) << r.out;
    EXPECT_FALSE(contains(stateRun, "Connecting")) << r.out;
    EXPECT_TRUE(agentToldTheAttemptIsOver()) << agentLog();
    const std::vector<std::string> rules = gatewayRules();
    ASSERT_FALSE(rules.empty());
    EXPECT_EQ(rules.back(), "logout") << gatewayLog();
    EXPECT_TRUE(stallEndedByTheClient()) << gatewayLog();
}

struct SignalCase
{
    const char* name;
    int signal;
    int status;
    const char* line;
};

class ExampleSignalTest : public ExampleWindDownTest, public ::testing::WithParamInterface<SignalCase>
{};

// The signal comes while the browser sign-on waits: the program winds down as at its
// deadline (the session is logged out, the agent told) and ends with the signal's status.
TEST_P(ExampleSignalTest, DuringASignOnWindsDownAndEndsWithTheSignalsStatus)
{
    const std::string gateway = m_dir.Write("gateway.json", signOnPending(false));
    const clitest::ProgramRun r =
        interruptWhen(runnerArgs(kGatewayLoginAgent, gateway, {"connect", "vpn.test", "user", "unused"}),
                      [this] { return ::access(m_dir.Path("browser-opened").c_str(), F_OK) == 0; }, GetParam().signal, "connect");
    EXPECT_EQ(r.status, GetParam().status) << r.out;
    EXPECT_TRUE(contains(r.out, GetParam().line)) << r.out;
    const std::vector<std::string> rules = gatewayRules();
    ASSERT_FALSE(rules.empty());
    EXPECT_EQ(rules.back(), "logout") << gatewayLog();
    EXPECT_TRUE(agentToldTheAttemptIsOver()) << agentLog();
    EXPECT_FALSE(contains(agentLog(), "\"event\": \"start_parameters\""));
}

// A disconnect the agent never answers: the signal ends the wait, what came so far is
// printed with the interruption, and the program detaches and ends with the signal's status.
TEST_P(ExampleSignalTest, DuringADisconnectPrintsWhatCameAndEndsWithTheSignalsStatus)
{
    const std::string agent = m_dir.Write(
        "agent.json", R"({"name": "connected, disconnect unanswered", "state": {"session_state": 1, "substate": 0},
                          "on_disconnect": null})");
    const clitest::ProgramRun r = interruptWhen(
        runnerArgs(agent, "", {"disconnect"}),
        [this] { return contains(agentLog(), "\"name\": \"disconnect\""); }, GetParam().signal, "disconnect");
    EXPECT_EQ(r.status, GetParam().status) << r.out;
    EXPECT_TRUE(contains(r.out, "Current State (3): Disconnecting\n")) << r.out;
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), GetParam().line) << r.out;
}

// An agent that accepts the connection and stays silent holds attach: the signal ends the run
// at once with its status, not at the request time-out (a minute here) with the time-out's.
TEST_P(ExampleSignalTest, DuringASilentAttachEndsAtOnceWithTheSignalsStatus)
{
    const std::string agent = std::string(VPN_SOURCE_DIR) + "/testbed/agent/scenarios/mute.json";
    const clitest::ProgramRun r = interruptWhen(
        runnerArgs(agent, "", {"state"}), [this] { return contains(agentLog(), "\"event\": \"send_muted\""); },
        GetParam().signal, "state");
    EXPECT_EQ(r.status, GetParam().status) << r.out;
    EXPECT_EQ(r.out, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Signals, ExampleSignalTest,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT, 130, "Interrupted by SIGINT.\n"},
                                           SignalCase{"Terminate", SIGTERM, 143, "Interrupted by SIGTERM.\n"}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

}  // namespace example_wind_down_test

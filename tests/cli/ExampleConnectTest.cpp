// `example connect` and `example showGroups` end to end: the program runs through
// testbed/run-example in network and mount namespaces of its own, with the stand-in agent on
// its fixed port (its pre-connect answer pins vpn.test to 127.0.0.1), the stand-in gateway
// serving vpn.test on port 443 with the aggregate-authentication login of
// testbed/gateway/scenarios, a profile naming the gateway and a local policy that hands the
// tunnel to the agent directly. What is checked: the program's output and exit status, the
// gateway's requests and the start parameters the agent received.
#include "ExampleFixtures.h"
#include "ProgramRun.h"
#include "StandInAgents.h"
#include "certs/SoftHsmTokenSupport.h"
#include "common/HexText.h"
#include "common/TempDir.h"
#include "integration/StandInGateway.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace example_connect_test {

const std::string kProgram = std::string(VPN_BINARY_DIR) + "/cli/example";
const std::string kRunner = std::string(VPN_SOURCE_DIR) + "/testbed/run-example";
const std::string kAgentScenario = std::string(VPN_SOURCE_DIR) + "/testbed/agent/scenarios/gateway-login.json";
const std::string kIkeNoConnection = std::string(VPN_SOURCE_DIR) + "/testbed/agent/scenarios/ikev2-no-connection.json";
const std::string kLogin = std::string(VPN_SOURCE_DIR) + "/testbed/gateway/scenarios/aggauth-login.json";
const std::string kSameHostRedirect =
    std::string(VPN_SOURCE_DIR) + "/testbed/gateway/scenarios/aggauth-same-host-redirect.json";
const std::string kGroupChange = std::string(VPN_SOURCE_DIR) + "/testbed/gateway/scenarios/aggauth-group-change.json";
const std::string kBanner = std::string(VPN_SOURCE_DIR) + "/testbed/gateway/scenarios/aggauth-banner.json";
const std::string kSsoLogin = std::string(VPN_SOURCE_DIR) + "/testbed/gateway/scenarios/sso-browser-login.json";
const std::string kClientCertLogin =
    std::string(VPN_SOURCE_DIR) + "/testbed/gateway/scenarios/client-cert-login.json";

constexpr int kStatusOk = 0;
constexpr int kStatusFailed = 3;
constexpr int kStatusTimedOut = 4;

using Outcome = clitest::ProgramRun;

bool contains(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

// The lines of the program's output that are states, in order.
std::vector<std::string> stateLines(const std::string& out)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        const size_t end = out.find('\n', start);
        const std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.rfind("Current State", 0) == 0 && (lines.empty() || lines.back() != line)) {
            lines.push_back(line);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

class ExampleConnectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(gateway_test::testPki().empty());
        m_dir.Write("vpn-test.xml", clitest::kVpnTestProfile);
        // The same gateway, with the user's certificate chosen by a certificate match.
        m_dir.Write("vpn-test-cert.xml",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile>\n  <ClientInitialization>\n"
                    "    <CertificateMatch>\n"
                    "      <KeyUsage><MatchKey>Digital_Signature</MatchKey></KeyUsage>\n"
                    "      <ExtendedKeyUsage><ExtendedMatchKey>ClientAuth</ExtendedMatchKey></ExtendedKeyUsage>\n"
                    "      <DistinguishedName><DistinguishedNameDefinition Wildcard=\"Disabled\">"
                    "<Name>CN</Name><Pattern>Test User</Pattern></DistinguishedNameDefinition></DistinguishedName>\n"
                    "    </CertificateMatch>\n  </ClientInitialization>\n  <ServerList>\n"
                    "    <HostEntry><HostName>vpn.test</HostName><HostAddress>vpn.test</HostAddress></HostEntry>\n"
                    "  </ServerList>\n</Profile>\n");
        m_dir.Write("policy.xml", clitest::kBypassDownloaderPolicy);
    }

    // gatewayScenario empty: no gateway listens on vpn.test.
    std::vector<std::string> runnerArgs(const std::string& gatewayScenario, const std::vector<std::string>& exampleArgs,
                                        const std::vector<std::string>& then = {},
                                        const std::vector<std::string>& options = {},
                                        const std::string& profile = "vpn-test.xml")
    {
        std::vector<std::string> args{"/bin/bash", kRunner, "--agent", kAgentScenario, "--agent-log", agentLogPath(),
                                      "--profile", m_dir.Path(profile), "--local-policy", m_dir.Path("policy.xml")};
        if (!gatewayScenario.empty()) {
            args.insert(args.end(), {"--gateway", gatewayScenario, "--gateway-log", gatewayLogPath(),
                                     "--gateway-pki", gateway_test::testPki()});
        }
        args.insert(args.end(), options.begin(), options.end());
        for (const std::string& t : then) args.insert(args.end(), {"--then", t});
        args.push_back("--");
        args.push_back(m_program);
        args.insert(args.end(), exampleArgs.begin(), exampleArgs.end());
        return args;
    }

    Outcome runExample(const std::string& gatewayScenario, const std::vector<std::string>& exampleArgs,
                       const std::vector<std::string>& then = {}, const std::vector<std::string>& options = {},
                       const std::string& profile = "vpn-test.xml", const std::vector<std::string>& env = {})
    {
        return clitest::runCaptured(runnerArgs(gatewayScenario, exampleArgs, then, options, profile), env);
    }

    std::string agentLogPath() const { return m_dir.Path("agent.log"); }
    std::string gatewayLogPath() const { return m_dir.Path("gateway.log"); }
    std::string agentLog() const { return TempDir::Read(agentLogPath()); }
    std::string gatewayLog() const { return TempDir::Read(gatewayLogPath()); }

    // The gateway's rules that answered, in order.
    std::vector<std::string> gatewayRules() const { return clitest::GatewayRules(gatewayLog()); }

    // `connect vpn.test user pass` with an agent that goes away `awayMs` (at the runner's
    // scale 0.01) after the connect notification and comes back as `back` says (for example
    // "restart_after_ms": 1000, or "restart_on": "signal" for never), and a login gateway
    // whose form and whose "complete" come after the delays given (form: its JSON).
    Outcome connectWhileTheAgentGoes(unsigned int awayMs, const std::string& back, unsigned int formDelayMs,
                                     const std::string& form, unsigned int completeDelayMs,
                                     const std::vector<std::string>& env = {})
    {
        m_dir.Write("agent-going.json", R"({"name": "going away", "connect_host": {"answers": [{"primary": "127.0.0.1"}]},
            "pushes": [{"at": "on_message:23", "delay_ms": )" + std::to_string(awayMs) +
                                            R"(, "kind": "stop_restart", "connections": [1], )" + back + "}]}");
        m_dir.Write("slow-login.json", R"({"rules": [
            {"name": "init", "method": "POST", "body_contains": "type=\"init\"",
             "responses": [{"delay_ms": )" + std::to_string(formDelayMs) + R"(, "doc": )" + form +
                                           R"(, "aggregate_auth_header": "1"}]},
            {"name": "answer", "method": "POST", "body_contains": "type=\"auth-reply\"",
             "responses": [{"delay_ms": )" + std::to_string(completeDelayMs) +
                                           R"(, "doc": {"type": "complete", "session_token": "TOK-USER@32768@F00D", "config": true},
                            "aggregate_auth_header": "1", "set_cookies": ["sarnelt=TOK-USER@32768@F00D; path=/; secure"]}]},
            {"name": "logout", "method": "POST", "body_contains": "type=\"logout\"",
             "responses": [{"doc": {"type": "complete", "session_token": ""}, "aggregate_auth_header": "1"}]}],
            "default": {"status": 404}})");
        std::vector<std::string> args =
            runnerArgs(m_dir.Path("slow-login.json"), {"connect", "vpn.test", "user", "pass"});
        args[3] = m_dir.Path("agent-going.json");  // the agent's scenario
        return clitest::runCaptured(args, env);
    }

    TempDir m_dir;
    std::string m_program = kProgram;
};

// The cases every stand-in agent must pass alike: the Python one and the C++ one on the
// library's depot.
class ExampleConnectOnEitherAgent : public ExampleConnectTest, public ::testing::WithParamInterface<const char*>
{
protected:
    std::vector<std::string> agentOptions() const { return clitest::StandInAgentOptions(GetParam()); }
};

TEST_P(ExampleConnectOnEitherAgent, ConnectPrintsTheStatesThroughConnectedAndHandsTheSessionTokenToTheAgent)
{
    const Outcome r = runExample(kLogin, {"connect", "vpn.test", "user", "pass"}, {}, agentOptions());
    EXPECT_EQ(r.status, kStatusOk) << r.out;
    EXPECT_EQ(stateLines(r.out), (std::vector<std::string>{"Current State (4): Disconnected",
                                                           "Current State (0): Connecting",
                                                           "Current State (1): Connected"}))
        << r.out;
    EXPECT_TRUE(contains(r.out, "User Message: Please enter your username and password.\n")) << r.out;
    EXPECT_EQ(gatewayRules(), (std::vector<std::string>{"init", "answer"}));

    const std::string agent = agentLog();
    EXPECT_TRUE(contains(agent, "\"event\": \"start_parameters\"")) << agent;
    EXPECT_TRUE(contains(agent, "\"order_ok\": true"));
    EXPECT_TRUE(contains(agent, "\"sg_url\": \"https://vpn.test\""));
    // The start parameters carry the gateway's session token (the agent logs the frame).
    EXPECT_TRUE(contains(agent, HexText("TOK-USER@32768@F00D")));
    // The answers never reach the agent.
    EXPECT_FALSE(contains(agent, HexText("<password>")));
}

// Another process of the user holds the lock beside the preference file for good (a client
// stopped in the middle of a save): the connect's stores wait for it a bounded time and save
// without it, so the program connects and ends as without the holder.
TEST_F(ExampleConnectTest, ConnectsWhileAnotherProcessHoldsThePreferenceFilesLock)
{
    const Outcome r =
        runExample(kLogin, {"connect", "vpn.test", "user", "pass"}, {}, {"--home-lock", ".vpn/.quellaport.lock"});
    EXPECT_EQ(r.status, kStatusOk) << r.out;
    EXPECT_EQ(stateLines(r.out), (std::vector<std::string>{"Current State (4): Disconnected",
                                                           "Current State (0): Connecting",
                                                           "Current State (1): Connected"}))
        << r.out;
    EXPECT_EQ(gatewayRules(), (std::vector<std::string>{"init", "answer"}));
    EXPECT_TRUE(contains(agentLog(), "\"event\": \"start_parameters\""));
}

// The gateway redirects the first request to another of its pages, which serves the login
// form: the answers reach the gateway in the posted document, never in a URL, and the
// program connects.
TEST_F(ExampleConnectTest, FormReachedThroughARedirectOnTheSameGatewayIsAnswered)
{
    const Outcome r = runExample(kSameHostRedirect, {"connect", "vpn.test", "user", "pass"});
    EXPECT_EQ(r.status, kStatusOk) << r.out;
    EXPECT_TRUE(contains(r.out, "Current State (1): Connected")) << r.out;
    EXPECT_EQ(gatewayRules(), (std::vector<std::string>{"init-redirect", "alt-form", "answer"})) << gatewayLog();
    const std::string log = gatewayLog();
    EXPECT_FALSE(contains(log, "password=")) << log;
    EXPECT_TRUE(contains(agentLog(), HexText("TOK-USER@32768@F00D")));
}

TEST_F(ExampleConnectTest, WrongPasswordShowsTheGatewaysErrorAndFails)
{
    const Outcome r = runExample(kLogin, {"connect", "vpn.test", "user", "wrong"});
    EXPECT_EQ(r.status, kStatusFailed) << r.out;
    EXPECT_TRUE(contains(r.out, "Notice (Error): Login failed.\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "Connected")) << r.out;
    // One answer only, then the session at the gateway is logged out.
    EXPECT_EQ(gatewayRules(), (std::vector<std::string>{"init", "wrong-password", "logout"}));
    EXPECT_FALSE(contains(agentLog(), "\"event\": \"start_parameters\""));
}

TEST_F(ExampleConnectTest, ConnectWithAGroupSelectsIt)
{
    // The first form selects group1: the program asks for group2's form and answers that.
    const Outcome r = runExample(kLogin, {"connect", "vpn.test", "user", "pass", "group2"});
    EXPECT_EQ(r.status, kStatusOk) << r.out;
    EXPECT_EQ(gatewayRules(), (std::vector<std::string>{"init", "init-group2", "answer-group2"}));
    EXPECT_TRUE(contains(agentLog(), HexText("TOK-GROUP2@32768@F00D")));
}

// The gateway's first form is another group's (Employees selected): the program asks for
// the group it was given, which starts a fresh request to the same host naming that group;
// the gateway's form for it is the one answered, and only once.
TEST_F(ExampleConnectTest, GroupNotSelectedInTheFormStartsAFreshRequestForThatGroup)
{
    const Outcome r = runExample(kGroupChange, {"connect", "vpn.test", "user", "pass", "Contractors"});
    EXPECT_EQ(r.status, kStatusOk) << r.out;
    EXPECT_EQ(gatewayRules(), (std::vector<std::string>{"init", "contractors-init", "contractors-answer"}))
        << gatewayLog();
    EXPECT_TRUE(contains(r.out, "Tunnel group: Contractors\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "User Message: Contractors log in here.\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "User Message: Employees log in here.")) << r.out;
    EXPECT_TRUE(contains(r.out, "Current State (1): Connected")) << r.out;
    // Both inits went to the gateway's one address; the first named no group.
    const std::string log = gatewayLog();
    size_t inits = 0;
    for (size_t at = log.find("type=\\\"init\\\""); at != std::string::npos;
         at = log.find("type=\\\"init\\\"", at + 1)) {
        ++inits;
    }
    EXPECT_EQ(inits, 2u) << log;
    for (const std::string rule : {"\"rule\": \"init\"", "\"rule\": \"contractors-init\""}) {
        const size_t at = log.find(rule);
        ASSERT_NE(at, std::string::npos) << rule;
        const size_t begin = log.rfind('\n', at) + 1;
        EXPECT_TRUE(contains(log.substr(begin, at - begin), "\"path\": \"/\"")) << rule;
    }
    EXPECT_TRUE(contains(agentLog(), HexText("TOK-CONTRACTORS@32768@F00D")));
}

// A group the form already selects, or one the form does not offer (the form's own
// selection stays), needs no change: the first form is answered.
TEST_F(ExampleConnectTest, GroupAlreadySelectedOrNotOfferedAnswersTheFirstForm)
{
    for (const char* group : {"Employees", "Visitors"}) {
        SCOPED_TRACE(group);
        std::filesystem::remove(gatewayLogPath());
        const Outcome r = runExample(kGroupChange, {"connect", "vpn.test", "user", "pass", group});
        EXPECT_EQ(r.status, kStatusOk) << r.out;
        EXPECT_FALSE(contains(r.out, "Tunnel group:")) << r.out;
        EXPECT_TRUE(contains(r.out, "User Message: Employees log in here.\n")) << r.out;
        EXPECT_EQ(gatewayRules(), (std::vector<std::string>{"init", "employees-answer"})) << gatewayLog();
    }
}

// Browser single sign-on through the real opener (xdg-open): without a display it starts the
// program named by BROWSER, here a stand-in browser that records the URL and signs in by
// fetching it from the gateway. The status poll then proves the same session and the
// program connects.
TEST_F(ExampleConnectTest, BrowserSignOnOpensTheLoginPageAndConnectsOnceTheBrowserSignedIn)
{
    const std::string opened = m_dir.Path("opened");
    const std::string browser = m_dir.Write(
        "browser", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + opened + "'\n" +
                       "exec /usr/bin/curl --silent --fail --cacert '" + gateway_test::pki("ca.pem") +
                       "' --resolve vpn.test:443:127.0.0.1 \"$1\" > /dev/null\n");
    ASSERT_EQ(::chmod(browser.c_str(), 0755), 0);
    const Outcome r = runExample(kSsoLogin, {"connect", "vpn.test", "user", "unused"}, {}, {}, "vpn-test.xml",
                                 {"BROWSER=" + browser});
    EXPECT_EQ(r.status, kStatusOk) << r.out;
    EXPECT_TRUE(contains(r.out, "Current State (1): Connected")) << r.out;
    const std::string url = TempDir::Read(opened);
    EXPECT_EQ(url.rfind("1\nhttps://vpn.test:443/sso/login?session=", 0), 0u) << url;
    const std::vector<std::string> rules = gatewayRules();
    ASSERT_FALSE(rules.empty());
    EXPECT_EQ(rules.front(), "init");
    EXPECT_EQ(std::count(rules.begin(), rules.end(), "signed-in"), 1);
    EXPECT_EQ(std::count(rules.begin(), rules.end(), "auth-reply"), 0);
    EXPECT_TRUE(contains(gatewayLog(), "\"event\": \"sso_login\"")) << gatewayLog();
    EXPECT_TRUE(contains(agentLog(), HexText("TOK-SSO@32768@F00D")));
}

// A browser single sign-on the user never completes: the browser opens the page and
// nothing more, and the status polls stay pending. At the program's time-out (6 s here) the
// attempt is cancelled, which logs the session out at the gateway, and the program ends
// with the time-out's status.
TEST_F(ExampleConnectTest, SignOnNeverCompletedIsLoggedOutAtTheProgramsDeadline)
{
    const std::string browser = m_dir.Write("browser", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(::chmod(browser.c_str(), 0755), 0);
    const Outcome r = runExample(kSsoLogin, {"connect", "vpn.test", "user", "unused"}, {}, {}, "vpn-test.xml",
                                 {"BROWSER=" + browser, "VPN_EXAMPLE_TIME_SCALE=0.1"});
    EXPECT_EQ(r.status, kStatusTimedOut) << r.out;
    EXPECT_TRUE(contains(r.out, "No answer from the vpn service within 6 seconds.\n")) << r.out;
    const std::vector<std::string> rules = gatewayRules();
    ASSERT_FALSE(rules.empty());
    EXPECT_EQ(rules.front(), "init");
    EXPECT_EQ(rules.back(), "logout") << gatewayLog();
    EXPECT_EQ(std::count(rules.begin(), rules.end(), "logout"), 1);
    EXPECT_EQ(std::count(rules.begin(), rules.end(), "signed-in"), 0);
    EXPECT_FALSE(contains(agentLog(), "\"event\": \"start_parameters\""));
}

// An IKEv2 host with one backup host: the agent reports that the first start found no
// connection to the gateway, and the attempt moves on to the backup host (a new
// notification and new start parameters for it); when that fails too the program fails.
TEST_F(ExampleConnectTest, IkeFailureReportedByTheAgentMovesTheAttemptToTheBackupHost)
{
    m_dir.Write("vpn-ike.xml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile>\n  <ServerList>\n"
                "    <HostEntry><HostName>vpn.test</HostName><HostAddress>vpn.test</HostAddress>"
                "<PrimaryProtocol>IPsec</PrimaryProtocol>"
                "<AuthMethodDuringIKENegotiation>EAP-MSCHAPv2</AuthMethodDuringIKENegotiation>"
                "<BackupServerList><HostAddress>backup.test</HostAddress></BackupServerList></HostEntry>\n"
                "  </ServerList>\n</Profile>\n");
    std::vector<std::string> args = runnerArgs("", {"connect", "vpn.test", "user", "pass"}, {}, {}, "vpn-ike.xml");
    args[3] = kIkeNoConnection;  // the agent's scenario
    const Outcome r = clitest::runCaptured(args);
    // The program may end on the first Disconnected before the switch's notice is delivered:
    // the agent's log is the record of the switch.
    EXPECT_EQ(r.status, kStatusFailed) << r.out;

    const std::string agent = agentLog();
    EXPECT_EQ(clitest::AgentNotifiedHosts(agent), (std::vector<std::string>{"vpn.test", "backup.test"})) << agent;
    EXPECT_EQ(clitest::AgentEvents(agent, "start_parameters"), 2u) << agent;
}

// The agent goes away while the gateway's form is on its way (it restarts a second after
// answering the connect notification, once the first request has surely gone out: an agent
// gone before that ends the attempt before anything is sent) and comes back at once; the
// gateway would send its form seconds later. The link's loss ends the request in flight and
// the attempt with it, as a cancel does (the agent, gone at that moment, cannot be told; the
// first reply never came, so there is no session to log out): no answers reach the gateway,
// no start parameters reach the agent, and the program says the attempt was cancelled and
// fails.
TEST_F(ExampleConnectTest, AgentRestartedWhileTheFormIsPendingCancelsTheAttemptAndNothingOfItGoesOutAfter)
{
    // The form comes well after the library's first attempt to attach again (3 s).
    const Outcome r = connectWhileTheAgentGoes(100000, R"("restart_after_ms": 1000)", 5000,
                                               R"({"type": "auth-request", "groups": ["group1", "group2"]})", 0);

    EXPECT_EQ(r.status, kStatusFailed) << r.out;
    EXPECT_TRUE(contains(r.out, "Notice (Error): The connection attempt was cancelled.\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "Current State (1): Connected")) << r.out;
    // The first request, and nothing after it.
    EXPECT_EQ(gatewayRules(), (std::vector<std::string>{"init"})) << gatewayLog();
    const std::string agent = agentLog();
    EXPECT_TRUE(contains(agent, "\"event\": \"restart_pending\"")) << agent;
    EXPECT_FALSE(contains(agent, "\"event\": \"start_parameters\"")) << agent;
}

// The agent restarts while the gateway holds its reply to the program's answer (agent delays
// at the runner's scale 0.01: it goes away 2 s after the connect notification and listens
// again half a second later). The link's loss ends the request in flight and the attempt with
// it, as a cancel does, long before the gateway's "complete" comes back at 8 s: the login is
// never handed over (no start parameters), the session is logged out, and the program fails
// with the error and no Connected after it.
TEST_F(ExampleConnectTest, AgentRestartedWhileTheAnswersReplyIsPendingHandsNothingOverAndFails)
{
    const Outcome r =
        connectWhileTheAgentGoes(200000, R"("restart_after_ms": 50000)", 0, R"({"type": "auth-request"})", 8000);

    EXPECT_EQ(r.status, kStatusFailed) << r.out;
    const std::string notice = "Notice (Error): The connection attempt was cancelled.\n";
    const size_t cancelled = r.out.find(notice);
    ASSERT_NE(cancelled, std::string::npos) << r.out;
    EXPECT_FALSE(contains(r.out.substr(cancelled), "Current State (1): Connected")) << r.out;
    EXPECT_EQ(gatewayRules(), (std::vector<std::string>{"init", "answer", "logout"})) << gatewayLog();
    const std::string agent = agentLog();
    EXPECT_TRUE(contains(agent, "\"event\": \"restart_pending\"")) << agent;
    EXPECT_FALSE(contains(agent, "\"event\": \"start_parameters\"")) << agent;
}

// The agent goes away for good while the gateway's form is on its way (1.5 s after the
// connect notification, the form 5 s after the request). The attempt ends with the agent's
// link: the program's answers to the form never reach the gateway, whose session is at most
// logged out, and the program fails instead of waiting for its deadline.
TEST_F(ExampleConnectTest, AgentLostWhileTheFormIsPendingPostsNothingButTheLogout)
{
    const Outcome r = connectWhileTheAgentGoes(150000, R"("restart_on": "signal")", 5000, R"({"type": "auth-request"})",
                                               0, {"VPN_EXAMPLE_TIME_SCALE=0.25"});

    EXPECT_FALSE(contains(r.out, "No answer from the vpn service")) << r.out;
    EXPECT_EQ(r.status, kStatusFailed) << r.out;
    const std::vector<std::string> rules = gatewayRules();
    ASSERT_FALSE(rules.empty()) << gatewayLog();
    EXPECT_EQ(rules.front(), "init") << gatewayLog();
    EXPECT_EQ(std::count(rules.begin(), rules.end(), "answer"), 0) << gatewayLog();
    EXPECT_TRUE(std::all_of(rules.begin() + 1, rules.end(), [](const std::string& r) { return r == "logout"; }))
        << gatewayLog();
    EXPECT_FALSE(contains(agentLog(), "\"event\": \"start_parameters\"")) << agentLog();
}

// The agent goes away for good while the gateway holds its reply to the program's answer
// (1.5 s after the connect notification; the reply would come a minute later, well past the
// program's deadline of 15 s). The request in flight ends with the link, as a cancel ends it:
// nothing is handed over, the session is logged out, and the program fails at once rather
// than time out.
TEST_F(ExampleConnectTest, AgentLostWhileTheAnswersReplyIsPendingEndsTheRequestAndFailsAtOnce)
{
    const Outcome r = connectWhileTheAgentGoes(150000, R"("restart_on": "signal")", 0, R"({"type": "auth-request"})",
                                               60000, {"VPN_EXAMPLE_TIME_SCALE=0.25"});

    EXPECT_EQ(r.status, kStatusFailed) << r.out;
    EXPECT_FALSE(contains(r.out, "No answer from the vpn service")) << r.out;
    EXPECT_TRUE(contains(r.out, "Notice (Error): The connection attempt was cancelled.\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "Current State (1): Connected")) << r.out;
    EXPECT_EQ(gatewayRules(), (std::vector<std::string>{"init", "answer", "logout"})) << gatewayLog();
    EXPECT_FALSE(contains(agentLog(), "\"event\": \"start_parameters\"")) << agentLog();
}

TEST_F(ExampleConnectTest, ShowGroupsPrintsTheGatewaysGroupList)
{
    const Outcome r = runExample(kLogin, {"showGroups", "vpn.test"});
    EXPECT_EQ(r.status, kStatusOk) << r.out;
    EXPECT_TRUE(contains(r.out, "Group List: \n\tgroup1\n\tgroup2\n")) << r.out;
    EXPECT_EQ(gatewayRules(), (std::vector<std::string>{"init"}));
    EXPECT_FALSE(contains(agentLog(), "\"event\": \"start_parameters\""));
}

TEST_P(ExampleConnectOnEitherAgent, BannerIsAcceptedAndDisconnectBringsTheTunnelDown)
{
    const Outcome r = runExample(kBanner, {"connect", "vpn.test", "user", "pass"}, {"disconnect"}, agentOptions());
    EXPECT_EQ(r.status, kStatusOk) << r.out;
    EXPECT_TRUE(contains(r.out, "Notice (Info): Please respond to banner.\n")) << r.out;
    const std::vector<std::string> states = stateLines(r.out);
    const std::vector<std::string> expected{"Current State (4): Disconnected", "Current State (0): Connecting",
                                            "Current State (1): Connected", "Current State (3): Disconnecting",
                                            "Current State (4): Disconnected"};
    EXPECT_EQ(states, expected) << r.out;
    const std::string agent = agentLog();
    EXPECT_TRUE(contains(agent, HexText("TOK-BANNER@32768@F00D")));
    EXPECT_TRUE(contains(agent, "\"id\": 11,")) << "the agent received the disconnect command";
}

// A second connect while the tunnel is up is refused and ends nothing: the program says why
// and fails, the agent is never asked to disconnect, and the next run still finds the tunnel.
TEST_F(ExampleConnectTest, ConnectWhileTheTunnelIsUpIsRefusedAndTheTunnelStaysUp)
{
    const Outcome r = runExample(kLogin, {"connect", "vpn.test", "user", "pass"}, {"connect vpn.test user pass", "state"});
    // The first run connects; the status is the first failure: the refused connect's.
    EXPECT_EQ(r.status, kStatusFailed) << r.out;
    EXPECT_TRUE(contains(r.out, "Notice (Error): Current state: Connected. A new connection will not be initiated.\n"))
        << r.out;
    const size_t refusal = r.out.find("Current state: Connected. A new connection");
    ASSERT_NE(refusal, std::string::npos) << r.out;
    const std::string after = r.out.substr(refusal);
    EXPECT_FALSE(contains(after, "Current State (4): Disconnected")) << r.out;
    EXPECT_FALSE(contains(after, "VPN session ended.")) << r.out;
    // The last run, `state`, still finds the tunnel up.
    EXPECT_TRUE(contains(after, "\nTunnel up\n")) << r.out;
    EXPECT_FALSE(contains(after, "Tunnel down")) << r.out;
    EXPECT_FALSE(contains(agentLog(), "\"id\": 11,")) << "the agent received a disconnect command";
    EXPECT_EQ(gatewayRules(), (std::vector<std::string>{"init", "answer"}));
}

// A local policy that asks for strict certificate trust still connects to a gateway whose
// chain (RSA-2048, SHA-256) is trusted: every certificate of the chain is checked and passes.
TEST_F(ExampleConnectTest, StrictCertificateTrustConnectsToATrustedGateway)
{
    m_dir.Write("policy.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuellaportLocalPolicy>\n"
                              "<BypassDownloader>true</BypassDownloader>\n"
                              "<StrictCertificateTrust>true</StrictCertificateTrust>\n</QuellaportLocalPolicy>\n");
    const Outcome r = runExample(kLogin, {"connect", "vpn.test", "user", "pass"});
    EXPECT_EQ(r.status, kStatusOk) << r.out;
    EXPECT_FALSE(contains(r.out, "not compliant")) << r.out;
    EXPECT_EQ(stateLines(r.out), (std::vector<std::string>{"Current State (4): Disconnected",
                                                           "Current State (0): Connecting",
                                                           "Current State (1): Connected"}))
        << r.out;
}

// The gateway asks for a client certificate naming the client CA as the acceptable issuer;
// the profile's certificate match picks the user's certificate from the PEM store, which the
// handshake presents, signed by its certificate object.
TEST_F(ExampleConnectTest, ClientCertificateChosenByTheProfileLogsInThroughTheHandshake)
{
    const Outcome r = runExample(kClientCertLogin, {"connect", "vpn.test", "user", "pass"}, {},
                                 {"--gateway-client-ca", "client-ca.pem", "--user-client-cert", "client"},
                                 "vpn-test-cert.xml");
    EXPECT_EQ(r.status, kStatusOk) << r.out;
    EXPECT_EQ(stateLines(r.out), (std::vector<std::string>{"Current State (4): Disconnected",
                                                           "Current State (0): Connecting",
                                                           "Current State (1): Connected"}))
        << r.out;
    EXPECT_EQ(gatewayRules(), (std::vector<std::string>{"init", "answer"}));
    const std::string gateway = gatewayLog();
    EXPECT_TRUE(contains(gateway, "\"client_cert\": {\"commonName\": \"Test User\"}")) << gateway;
    EXPECT_FALSE(contains(gateway, "\"client_cert\": null")) << gateway;
    EXPECT_TRUE(contains(agentLog(), HexText("TOK-CERT@32768@F00D")));
}

// Beside the user's certificate the store holds a second one of the same user and CA that
// lacks the usage extensions the profile's rules name (so matches only in part) and expires
// later: the fully matching one is offered for the whole login.
TEST_F(ExampleConnectTest, FullyMatchingClientCertificateIsSentBeforeAPartlyMatchingOne)
{
    const Outcome r = runExample(kClientCertLogin, {"connect", "vpn.test", "user", "pass"}, {},
                                 {"--gateway-client-ca", "client-ca.pem", "--user-client-cert", "client-partial",
                                  "--user-client-cert", "client"},
                                 "vpn-test-cert.xml");
    EXPECT_EQ(r.status, kStatusOk) << r.out;
    EXPECT_EQ(gatewayRules(), (std::vector<std::string>{"init", "answer"}));
    const std::string gateway = gatewayLog();
    EXPECT_TRUE(contains(gateway, "\"client_cert\": {\"commonName\": \"Test User\"}")) << gateway;
    EXPECT_FALSE(contains(gateway, "Partial")) << gateway;
}

// The same certificate, but the gateway names another CA: the handshake offers nothing, the
// gateway refuses the login and its text reaches the user.
TEST_F(ExampleConnectTest, ClientCertificateOfAnIssuerTheGatewayDoesNotNameIsNotOffered)
{
    const Outcome r = runExample(kClientCertLogin, {"connect", "vpn.test", "user", "pass"}, {},
                                 {"--gateway-client-ca", "other-client-ca.pem", "--user-client-cert", "client"},
                                 "vpn-test-cert.xml");
    EXPECT_EQ(r.status, kStatusFailed) << r.out;
    EXPECT_TRUE(contains(r.out, "Notice (Error): A client certificate is required to log in.\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "Connected")) << r.out;
    const std::string gateway = gatewayLog();
    EXPECT_FALSE(contains(gateway, "Test User")) << gateway;
    EXPECT_FALSE(contains(gateway, "\"rule\": \"answer\"")) << gateway;
    EXPECT_FALSE(contains(agentLog(), "\"event\": \"start_parameters\""));
}

// The profile's certificate match selects a certificate on a smart-card token (SoftHSM2, made
// here; the library reaches it through p11-kit's proxy module, its default, where the
// softhsm2 package registers it) and the gateway refuses a handshake without a client
// certificate. The token asks for its PIN through the certificate password prompt, which the
// program answers with its secret; the key signs on the token and the login goes on.
TEST_F(ExampleConnectTest, ClientCertificateOnASmartCardTokenLogsInWithItsPin)
{
    if (!softhsm_test::SoftHsmTokens::Available()) GTEST_SKIP() << "SoftHSM2 or pkcs11-tool is not installed";
    softhsm_test::SoftHsmTokens tokens;  // SOFTHSM2_CONF, which the program inherits
    ASSERT_TRUE(tokens.InitToken("vpn-card"));
    ASSERT_TRUE(tokens.AddIdentity("vpn-card", gateway_test::pki("client.crt"), gateway_test::pki("client.key"),
                                   "01"));
    // The login of the client-certificate scenario, with the token's PIN as the password.
    std::string scenario = TempDir::Read(kClientCertLogin);
    for (size_t at = scenario.find("<password>pass</password>"); at != std::string::npos;
         at = scenario.find("<password>pass</password>", at)) {
        scenario.replace(at, 25, std::string("<password>") + softhsm_test::USER_PIN + "</password>");
    }
    m_dir.Write("token-login.json", scenario);

    // Every component logs at its most verbose level into a system log of the test's own.
    m_dir.Write("debuglogconfig.json", clitest::MaxLevelDebugLogConfig());
    const Outcome r = runExample(m_dir.Path("token-login.json"), {"connect", "vpn.test", "user", softhsm_test::USER_PIN},
                                 {}, {"--gateway-client-ca", "client-ca.pem", "--gateway-require-client-cert",
                                      "--syslog", m_dir.Path("syslog"), "--debug-log-config",
                                      m_dir.Path("debuglogconfig.json")},
                                 "vpn-test-cert.xml");
    EXPECT_EQ(r.status, kStatusOk) << r.out;
    EXPECT_TRUE(contains(r.out, "User Message: Please enter your Certificate store password.\n")) << r.out;
    EXPECT_EQ(stateLines(r.out).back(), "Current State (1): Connected") << r.out;
    EXPECT_EQ(gatewayRules(), (std::vector<std::string>{"init", "answer"}));
    const std::string gateway = gatewayLog();
    EXPECT_TRUE(contains(gateway, "\"client_cert\": {\"commonName\": \"Test User\"}")) << gateway;
    EXPECT_TRUE(contains(agentLog(), HexText("TOK-CERT@32768@F00D")));
    EXPECT_FALSE(contains(r.out, softhsm_test::USER_PIN)) << r.out;
    // The PIN reaches no log line, in clear or in hexadecimal.
    const std::string log = TempDir::Read(m_dir.Path("syslog"));
    EXPECT_TRUE(contains(log, "ClientIfc (application) thread ID")) << "the verbose levels took effect";
    const std::string pin = softhsm_test::USER_PIN;
    for (const std::string& form : {pin, HexText(pin), HexText(pin, true)}) {
        EXPECT_FALSE(contains(log, form)) << form;
    }
}

// The user's certificate was issued by an intermediate CA, and its PEM file holds the
// certificate followed by that CA; the gateway trusts only the root (and names it as the
// acceptable issuer) and refuses a handshake without a valid client certificate. The
// intermediate goes out with the certificate, the gateway accepts the chain and the login
// goes on to Connected. The PKI is the shared one plus a chain made here with the openssl
// command line.
TEST_F(ExampleConnectTest, ClientCertificateOfAnIntermediateCaLogsInToAGatewayTrustingOnlyTheRoot)
{
    const std::string pki = m_dir.Path("pki");
    std::filesystem::copy(gateway_test::testPki(), pki, std::filesystem::copy_options::recursive);
    const auto openssl = [](std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/openssl");
        return clitest::runCaptured(args).status == 0;
    };
    m_dir.Write("ca.ext", "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n");
    m_dir.Write("leaf.ext", "extendedKeyUsage=clientAuth\nkeyUsage=critical,digitalSignature\n");
    ASSERT_TRUE(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", pki + "/chain-root.key", "-out",
                         pki + "/chain-root.pem", "-days", "30", "-subj", "/CN=Chain Root CA", "-addext",
                         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}));
    ASSERT_TRUE(openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", pki + "/chain-int.key", "-out",
                         pki + "/chain-int.csr", "-subj", "/CN=Chain Issuing CA"}));
    ASSERT_TRUE(openssl({"x509", "-req", "-in", pki + "/chain-int.csr", "-CA", pki + "/chain-root.pem", "-CAkey",
                         pki + "/chain-root.key", "-set_serial", "2", "-days", "30", "-extfile", m_dir.Path("ca.ext"),
                         "-out", pki + "/chain-int.pem"}));
    ASSERT_TRUE(openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", pki + "/chained.key", "-out",
                         pki + "/chained.csr", "-subj", "/CN=Test User"}));
    ASSERT_TRUE(openssl({"x509", "-req", "-in", pki + "/chained.csr", "-CA", pki + "/chain-int.pem", "-CAkey",
                         pki + "/chain-int.key", "-set_serial", "3", "-days", "30", "-extfile",
                         m_dir.Path("leaf.ext"), "-out", pki + "/chained.leaf.pem"}));
    // The user's file: the certificate, then its issuing CA.
    m_dir.Write("pki/chained.crt", TempDir::Read(pki + "/chained.leaf.pem") + TempDir::Read(pki + "/chain-int.pem"));

    std::vector<std::string> args =
        runnerArgs(kClientCertLogin, {"connect", "vpn.test", "user", "pass"}, {},
                   {"--gateway-client-ca", "chain-root.pem", "--gateway-require-client-cert", "--user-client-cert",
                    "chained"},
                   "vpn-test-cert.xml");
    args.insert(std::find(args.begin(), args.end(), "--"), {"--gateway-pki", pki});
    const Outcome r = clitest::runCaptured(args);
    EXPECT_EQ(r.status, kStatusOk) << r.out;
    EXPECT_EQ(stateLines(r.out).back(), "Current State (1): Connected") << r.out;
    EXPECT_FALSE(contains(r.out, "No valid certificates available for authentication.")) << r.out;
    EXPECT_EQ(gatewayRules(), (std::vector<std::string>{"init", "answer"}));
    const std::string gateway = gatewayLog();
    EXPECT_TRUE(contains(gateway, "\"client_cert\": {\"commonName\": \"Test User\"}")) << gateway;
    EXPECT_TRUE(contains(agentLog(), HexText("TOK-CERT@32768@F00D")));
}

// The user's certificate key is locked with a password the command line does not carry:
// the program lets the library try what it holds once, then cancels the repeated prompt and
// fails, instead of answering it until its time-out (the full minute here: each round is a
// new TLS handshake, slow on a busy machine under the sanitizers).
TEST_F(ExampleConnectTest, ClientCertificateWithALockedKeyIsCancelledWhenAskedAgain)
{
    const std::string pki = m_dir.Path("pki");
    std::filesystem::copy(gateway_test::testPki(), pki, std::filesystem::copy_options::recursive);
    std::filesystem::copy_file(pki + "/client.crt", pki + "/locked.crt");
    const Outcome locked = clitest::runCaptured({"/usr/bin/openssl", "pkey", "-in", pki + "/client.key", "-aes256",
                                                 "-passout", "pass:Key-Pin-8806", "-out", pki + "/locked.key"});
    ASSERT_EQ(locked.status, 0);

    std::vector<std::string> args = runnerArgs(kClientCertLogin, {"connect", "vpn.test", "user", "pass"}, {},
                                               {"--gateway-client-ca", "client-ca.pem", "--user-client-cert", "locked"},
                                               "vpn-test-cert.xml");
    // The copied PKI, with the locked key, replaces the shared one.
    args.insert(std::find(args.begin(), args.end(), "--"), {"--gateway-pki", pki});
    const Outcome r = clitest::runCaptured(args);
    EXPECT_EQ(r.status, kStatusFailed) << r.out;
    EXPECT_TRUE(contains(r.out, "User Message: Please enter your Certificate store password.\n"
                                "User Message: Please enter your Certificate store password.\n"
                                "Cancelled: the prompt asks for a secret this program cannot give.\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, "Connected")) << r.out;
    EXPECT_FALSE(contains(gatewayLog(), "\"rule\": \"answer\"")) << gatewayLog();
    EXPECT_FALSE(contains(agentLog(), "\"event\": \"start_parameters\""));
}

// A set-user-id install: the program runs as root for the ordinary user who started it (the
// runner's --as-setuid-user gives it those credentials). The older client's file in the
// user's home is copied as that user or not at all: a link the user put there to a file only
// root may read gives nothing of it, and ~/.vpn and the copy of the user's own file are the
// user's.
TEST_P(ExampleConnectOnEitherAgent, RunAsRootForTheUserCopiesTheLegacyFileOnlyAsThatUser)
{
    if (::geteuid() != 0) GTEST_SKIP() << "running the program for another user needs root";
    const std::string secret =
        m_dir.Write("root-only", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuellaportPreferences>"
                                 "<DefaultUser>Root-Only-Name</DefaultUser></QuellaportPreferences>\n");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const std::string legacy = m_dir.Write("legacy-preferences", clitest::kLegacyPreferences);
    ASSERT_EQ(::chmod(legacy.c_str(), 0644), 0);
    const struct
    {
        const char* what;
        std::vector<std::string> home;
        bool copied;
    } cases[] = {
        {"a link to a file only root may read", {"--home-link", secret + ":.quellaport"}, false},
        {"the user's own file", {"--home-file", legacy + ":.quellaport"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> options = agentOptions();
        options.insert(options.end(), c.home.begin(), c.home.end());
        options.insert(options.end(), {"--home-owners", m_dir.Path("home-owners"), "--home-modes",
                                       m_dir.Path("home-modes"), "--syslog", m_dir.Path("syslog"),
                                       "--as-setuid-user"});
        const Outcome r = runExample("", {"state"}, {}, options);
        EXPECT_EQ(r.status, kStatusOk) << r.out;
        const std::string owners = "\n" + TempDir::Read(m_dir.Path("home-owners"));
        EXPECT_FALSE(contains(owners, "\nroot .vpn")) << owners;
        EXPECT_EQ(contains(owners, " .vpn/.quellaport\n"), c.copied) << owners;
        if (c.copied) {
            EXPECT_TRUE(contains(owners, "\nexample-user .vpn\n")) << owners;
            EXPECT_TRUE(contains(owners, "\nexample-user .vpn/.quellaport\n")) << owners;
            clitest::ExpectMigratedPreferenceModes(TempDir::Read(m_dir.Path("home-modes")));
        }
        EXPECT_FALSE(contains(TempDir::Read(m_dir.Path("syslog")), "Root-Only-Name"));
        EXPECT_FALSE(contains(r.out, "Root-Only-Name")) << r.out;
    }
}

// The same install and the marker that turns off the blocking of untrusted servers: it is
// looked at and removed as the user. The user's own marker goes; through the user's link
// to a folder only root may enter, root's file of that name stays.
TEST_F(ExampleConnectTest, RunAsRootForTheUserRemovesOnlyAMarkerTheUserMayRemove)
{
    if (::geteuid() != 0) GTEST_SKIP() << "running the program for another user needs root";
    const std::string rootOnly = m_dir.Path("root-only");
    ASSERT_EQ(::mkdir(rootOnly.c_str(), 0700), 0);
    const std::string rootMarker = m_dir.Write("root-only/AllowUntrustedServers", "");
    ASSERT_EQ(::chmod(rootMarker.c_str(), 0600), 0);
    const std::string userMarker = m_dir.Write("marker", "");
    const struct
    {
        const char* what;
        std::vector<std::string> home;
    } cases[] = {
        {"the user's own marker", {"--home-file", userMarker + ":.vpn/AllowUntrustedServers"}},
        {"root's file through the user's link", {"--home-link", rootOnly + ":.vpn"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> options = c.home;
        options.insert(options.end(), {"--home-owners", m_dir.Path("home-owners"), "--as-setuid-user"});
        const Outcome r = runExample("", {"state"}, {}, options);
        EXPECT_EQ(r.status, kStatusOk) << r.out;
        const std::string owners = "\n" + TempDir::Read(m_dir.Path("home-owners"));
        EXPECT_FALSE(contains(owners, " .vpn/AllowUntrustedServers\n")) << owners;
        struct stat st {};
        EXPECT_EQ(::lstat(rootMarker.c_str(), &st), 0) << "root's file was removed";
    }
}

// The same install: what the login remembers (the user, the host) is saved into the user's
// ~/.vpn as that user, so that the user's own applications, which run without root, can
// read and rewrite it; nothing in the home becomes root's.
TEST_F(ExampleConnectTest, RunAsRootForTheUserSavesThePreferencesAsThatUser)
{
    if (::geteuid() != 0) GTEST_SKIP() << "running the program for another user needs root";
    const Outcome r = runExample(kLogin, {"connect", "vpn.test", "user", "pass"}, {},
                                 {"--home-owners", m_dir.Path("home-owners"), "--as-setuid-user"});
    ASSERT_EQ(r.status, kStatusOk) << r.out;
    const std::string owners = "\n" + TempDir::Read(m_dir.Path("home-owners"));
    EXPECT_TRUE(contains(owners, "\nexample-user .vpn\n")) << owners;
    EXPECT_TRUE(contains(owners, "\nexample-user .vpn/.quellaport\n")) << owners;
    EXPECT_FALSE(contains(owners, "\nroot .vpn")) << owners;
}

INSTANTIATE_TEST_SUITE_P(StandIns, ExampleConnectOnEitherAgent, ::testing::ValuesIn(clitest::kStandInAgents),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// As on a real machine: the agent and the gateway run as root, the program as installed by
// `cmake --install` runs as an ordinary user (testbed/run-example --as-user). The prefix
// and everything the program reads from it are open to other users.
class ExampleAsOrdinaryUser : public ExampleConnectOnEitherAgent
{
protected:
    static void SetUpTestSuite()
    {
        if (::geteuid() != 0) return;
        s_installed = new TempDir;
        ::chmod(s_installed->Root().c_str(), 0755);
        s_installStatus = clitest::runCaptured({VPN_CMAKE_COMMAND, "--install", VPN_BINARY_DIR, "--prefix",
                                                s_installed->Path("prefix")})
                              .status;
        // The leak checker's suppressions, where the user can read them.
        const std::string suppressions = std::string(VPN_SOURCE_DIR) + "/tests/lsan-suppressions.txt";
        const char* lsan = std::getenv("LSAN_OPTIONS");
        std::string options = lsan != nullptr ? lsan : "";
        const size_t at = options.find(suppressions);
        if (at != std::string::npos) {
            std::filesystem::copy_file(suppressions, s_installed->Path("lsan-suppressions.txt"));
            options.replace(at, suppressions.size(), s_installed->Path("lsan-suppressions.txt"));
        }
        s_lsanOptions = options;
    }
    static void TearDownTestSuite()
    {
        delete s_installed;
        s_installed = nullptr;
    }
    void SetUp() override
    {
        if (::geteuid() != 0) GTEST_SKIP() << "running the program as another user needs root";
        ExampleConnectOnEitherAgent::SetUp();
        ASSERT_EQ(s_installStatus, 0) << "cmake --install";
        m_program = s_installed->Path("prefix/bin/example");
    }
    std::vector<std::string> environment() const
    {
        return s_lsanOptions.empty() ? std::vector<std::string>{} : std::vector<std::string>{"LSAN_OPTIONS=" + s_lsanOptions};
    }

    static TempDir* s_installed;
    static int s_installStatus;
    static std::string s_lsanOptions;
};

TempDir* ExampleAsOrdinaryUser::s_installed = nullptr;
int ExampleAsOrdinaryUser::s_installStatus = -1;
std::string ExampleAsOrdinaryUser::s_lsanOptions;

TEST_P(ExampleAsOrdinaryUser, ConnectsThroughTheRootAgentAndShowsItsState)
{
    std::vector<std::string> options = agentOptions();
    options.push_back("--as-user");
    const Outcome r = runExample(kLogin, {"connect", "vpn.test", "user", "pass"}, {"state"}, options, "vpn-test.xml",
                                 environment());
    EXPECT_EQ(r.status, kStatusOk) << r.out;
    EXPECT_EQ(stateLines(r.out), (std::vector<std::string>{"Current State (4): Disconnected",
                                                           "Current State (0): Connecting",
                                                           "Current State (1): Connected"}))
        << r.out;
    EXPECT_TRUE(contains(r.out, "Tunnel up\n")) << r.out;
    EXPECT_EQ(gatewayRules(), (std::vector<std::string>{"init", "answer"}));
    EXPECT_TRUE(contains(agentLog(), HexText("TOK-USER@32768@F00D")));
}

// An older client's preference file in the ordinary user's home: its copy in ~/.vpn and the
// folder are that user's alone before anything is saved.
TEST_P(ExampleAsOrdinaryUser, MigratedPreferenceFileAndItsFolderArePrivateBeforeAnySave)
{
    const std::string legacy = m_dir.Write("legacy-preferences", clitest::kLegacyPreferences);
    ASSERT_EQ(::chmod(legacy.c_str(), 0644), 0);
    std::vector<std::string> options = agentOptions();
    options.insert(options.end(), {"--home-file", legacy + ":.quellaport", "--home-modes", m_dir.Path("home-modes"),
                                   "--as-user"});
    const Outcome r = runExample("", {"state"}, {}, options, "vpn-test.xml", environment());
    EXPECT_EQ(r.status, kStatusOk) << r.out;
    clitest::ExpectMigratedPreferenceModes(TempDir::Read(m_dir.Path("home-modes")));
}

// What the cases above stand on: the runner's ordinary user is not root, and its home, in
// the user database, is the private HOME, which it owns.
TEST_F(ExampleConnectTest, TheRunnersOrdinaryUserIsNotRootAndOwnsItsPrivateHome)
{
    if (::geteuid() != 0) GTEST_SKIP() << "running the program as another user needs root";
    const Outcome r = clitest::runCaptured(
        {"/bin/bash", kRunner, "--as-user", "--", "/bin/sh", "-c",
         "id -u; echo \"$HOME\"; getent passwd \"$(id -u)\" | cut -d: -f6; stat -c %u \"$HOME\"; touch \"$HOME/f\""});
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(r.out.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), 4U) << r.out;
    EXPECT_NE(lines[0], "0");
    EXPECT_EQ(lines[2], lines[1]);
    EXPECT_EQ(lines[3], lines[0]);
}

INSTANTIATE_TEST_SUITE_P(StandIns, ExampleAsOrdinaryUser, ::testing::ValuesIn(clitest::kStandInAgents),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// An attempt that ends before the tunnel state moves: the program prints why and fails at
// once, well before its time-out (scaled to 20 s here), which would end with status 4.
struct EarlyEndCase
{
    const char* name;
    const char* gatewayScenario;  // a file of m_dir, or "" for none listening
    std::vector<std::string> options;
    const char* expected;         // the start of a line of the program's output
    // The agent's scenario when it is not the usual one (which accepts the hand-over).
    const char* agentScenario = "";
    bool handedOver = false;  // the login completed and its start parameters reached the agent
};

class ExampleConnectEarlyEnd : public ExampleConnectTest, public ::testing::WithParamInterface<EarlyEndCase>
{};

TEST_P(ExampleConnectEarlyEnd, PrintsTheReasonAndFailsAtOnce)
{
    // The gateway's form asks for nothing and carries only its message.
    m_dir.Write("refusing.json",
                R"({"rules": [{"name": "init", "method": "POST", "body_contains": "type=\"init\"",
                   "responses": [{"doc": {"type": "auth-request", "username": false, "password": false,
                                          "message": "Access refused."}, "aggregate_auth_header": "1"}]},
                  {"name": "logout", "method": "POST", "body_contains": "type=\"logout\"",
                   "responses": [{"doc": {"type": "complete", "session_token": ""}, "aggregate_auth_header": "1"}]}],
                  "default": {"status": 404}})");
    const EarlyEndCase& c = GetParam();
    const std::string scenario = *c.gatewayScenario == '\0' ? std::string() : c.gatewayScenario[0] == '/'
                                                                              ? std::string(c.gatewayScenario)
                                                                              : m_dir.Path(c.gatewayScenario);
    std::vector<std::string> options = c.options;
    if (*c.agentScenario != '\0') options.insert(options.end(), {"--agent", m_dir.Write("agent.json", c.agentScenario)});
    const Outcome r = runExample(scenario, {"connect", "vpn.test", "user", "pass"}, {}, options, "vpn-test.xml",
                                 {"VPN_EXAMPLE_TIME_SCALE=0.333"});
    EXPECT_EQ(r.status, kStatusFailed) << r.out;
    EXPECT_TRUE(contains(r.out, std::string("\n") + c.expected)) << r.out;
    EXPECT_FALSE(contains(r.out, "Connected")) << r.out;
    EXPECT_EQ(contains(agentLog(), "\"event\": \"start_parameters\""), c.handedOver) << agentLog();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExampleConnectEarlyEnd,
    ::testing::Values(
        EarlyEndCase{"GatewayUnreachable", "", {},
                     "Notice (Error): Could not connect to server.  Please verify Internet connectivity and server "
                     "address."},
        EarlyEndCase{"TlsHandshakeRefusedWithoutClientCertificate", kLogin.c_str(),
                     {"--gateway-client-ca", "client-ca.pem", "--gateway-require-client-cert"},
                     // The wording depends on when the gateway's alert arrives.
                     "Notice (Error): Connection attempt "},
        EarlyEndCase{"CertificateOfAnotherName", kLogin.c_str(), {"--gateway-cert", "wrongname"},
                     "Server certificate refused: the certificate of vpn.test is not trusted, and connections to "
                     "untrusted servers are blocked."},
        EarlyEndCase{"ExpiredCertificate", kLogin.c_str(), {"--gateway-cert", "expired"},
                     "Server certificate refused: the certificate of vpn.test is not trusted, and connections to "
                     "untrusted servers are blocked."},
        EarlyEndCase{"CertificateOfAnUntrustedIssuer", kLogin.c_str(), {"--gateway-cert", "untrusted"},
                     "Server certificate refused: the certificate of vpn.test is not trusted, and connections to "
                     "untrusted servers are blocked."},
        EarlyEndCase{"FormThatAsksNothing", "refusing.json", {}, "Notice (Error): Access refused."},
        // The agent refuses the start parameters the login handed over.
        EarlyEndCase{"HandOverRefusedByTheAgent", kLogin.c_str(), {}, "Notice (Error): Error initiating VPN session.",
                     R"({"name": "refuses-hand-over", "connect_host": {"answers": [{"primary": "127.0.0.1"}]},
                         "auto_ack": {"1": 5, "17": 0}})",
                     true},
        // The agent tells the library to stop at its connect notification, before any gateway.
        EarlyEndCase{"ConnectStoppedByTheAgent", kLogin.c_str(), {},
                     "Notice (Error): Could not connect to server.  Please verify Internet connectivity and server "
                     "address.",
                     R"({"name": "stops-connect", "connect_host": {"answers": [{"continue": false}]}})"},
        // The agent's answer carries no address for the host and nothing else resolves it:
        // the failure leaves no text of its own, and its error still follows the warning.
        EarlyEndCase{"HostTheAgentCannotResolve", kLogin.c_str(), {}, "Notice (Error): Connection attempt has failed.",
                     R"({"name": "no-address", "connect_host": {"answers": [{"omit": [6]}]}})"}),
    [](const ::testing::TestParamInfo<EarlyEndCase>& info) { return std::string(info.param.name); });

// While the program waits for the gateway, its argument vector no longer holds the password.
// The process looked at is the one this run started (a descendant of the runner): another
// run of the program with the same arguments may be starting elsewhere on the machine, still
// before its main, where every program's arguments are as given.
TEST_F(ExampleConnectTest, PasswordIsGoneFromTheArgumentVectorWhileTheProgramRuns)
{
    const std::string password = "Pw-ArgVector-4417";
    m_dir.Write("slow.json", R"({"rules": [{"name": "init", "method": "POST", "body_contains": "type=\"init\"",
        "responses": [{"delay_ms": 3000, "doc": {"type": "auth-request"}, "aggregate_auth_header": "1"}]}],
        "default": {"status": 404}})");
    clitest::RunningProgram program =
        clitest::startCaptured(runnerArgs(m_dir.Path("slow.json"), {"connect", "vpn.test", "user", password}));
    ASSERT_GT(program.pid, 0);
    // Once the agent has heard from the program, the program is well past its start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!contains(agentLog(), "\"event\": \"recv\"") && std::chrono::steady_clock::now() < deadline) {
        ::usleep(10000);  // polling a condition with a deadline
    }
    const bool heard = contains(agentLog(), "\"event\": \"recv\"");
    // The program's own process: its first argument is the program, its second "connect".
    const std::string cmdline =
        heard ? clitest::waitForCommandLine(program.pid, kProgram, "connect", std::chrono::seconds(5)) : "";
    const Outcome r = clitest::finishCaptured(program);
    ASSERT_TRUE(heard) << "the agent never heard from the program: " << r.out;
    ASSERT_FALSE(cmdline.empty()) << "the program ended before it could be looked at: " << r.out;
    EXPECT_TRUE(contains(cmdline, "vpn.test")) << cmdline;
    EXPECT_FALSE(contains(cmdline, password)) << cmdline;
    EXPECT_NE(r.status, -1) << r.out;
}

}  // namespace example_connect_test

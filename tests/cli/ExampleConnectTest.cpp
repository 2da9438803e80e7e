// `example connect` and `example showGroups` end to end: the program runs through
// testbed/run-example in network and mount namespaces of its own, with the stand-in agent on
// its fixed port (its pre-connect answer pins vpn.test to 127.0.0.1), the stand-in gateway
// serving vpn.test on port 443 with the aggregate-authentication login of
// testbed/gateway/scenarios, a profile naming the gateway and a local policy that hands the
// tunnel to the agent directly. What is checked: the program's output and exit status, the
// gateway's requests and the start parameters the agent received.
#include "ProgramRun.h"
#include "common/HexText.h"
#include "common/TempDir.h"
#include "integration/StandInGateway.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace example_connect_test {

const std::string kProgram = std::string(VPN_BINARY_DIR) + "/cli/example";
const std::string kRunner = std::string(VPN_SOURCE_DIR) + "/testbed/run-example";
const std::string kAgentScenario = std::string(VPN_SOURCE_DIR) + "/testbed/agent/scenarios/gateway-login.json";
const std::string kLogin = std::string(VPN_SOURCE_DIR) + "/testbed/gateway/scenarios/aggauth-login.json";
const std::string kBanner = std::string(VPN_SOURCE_DIR) + "/testbed/gateway/scenarios/aggauth-banner.json";
const std::string kClientCertLogin =
    std::string(VPN_SOURCE_DIR) + "/testbed/gateway/scenarios/client-cert-login.json";

constexpr int kStatusOk = 0;
constexpr int kStatusFailed = 3;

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
        m_dir.Write("vpn-test.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile>\n  <ServerList>\n"
                       "    <HostEntry><HostName>vpn.test</HostName><HostAddress>vpn.test</HostAddress></HostEntry>\n"
                       "  </ServerList>\n</Profile>\n");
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
        m_dir.Write("policy.xml",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                 "<QuellaportLocalPolicy qpversion=\"5.1.0.136\">\n"
                                                 "<BypassDownloader>true</BypassDownloader>\n"
                                                 "</QuellaportLocalPolicy>\n");
    }

    Outcome runExample(const std::string& gatewayScenario, const std::vector<std::string>& exampleArgs,
                       const std::vector<std::string>& then = {}, const std::vector<std::string>& options = {},
                       const std::string& profile = "vpn-test.xml")
    {
        std::vector<std::string> args{"/bin/bash", kRunner, "--agent", kAgentScenario, "--agent-log", agentLogPath(),
                                      "--gateway", gatewayScenario, "--gateway-log", gatewayLogPath(),
                                      "--gateway-pki", gateway_test::testPki(), "--profile",
                                      m_dir.Path(profile), "--local-policy", m_dir.Path("policy.xml")};
        args.insert(args.end(), options.begin(), options.end());
        for (const std::string& t : then) args.insert(args.end(), {"--then", t});
        args.push_back("--");
        args.push_back(kProgram);
        args.insert(args.end(), exampleArgs.begin(), exampleArgs.end());
        return clitest::runCaptured(args);
    }

    std::string agentLogPath() const { return m_dir.Path("agent.log"); }
    std::string gatewayLogPath() const { return m_dir.Path("gateway.log"); }
    std::string agentLog() const { return TempDir::Read(agentLogPath()); }
    std::string gatewayLog() const { return TempDir::Read(gatewayLogPath()); }

    // The gateway's rules that answered, in order.
    std::vector<std::string> gatewayRules() const
    {
        std::vector<std::string> rules;
        const std::string log = gatewayLog();
        const std::string key = "\"rule\": \"";
        for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
            const size_t begin = at + key.size();
            rules.push_back(log.substr(begin, log.find('"', begin) - begin));
        }
        return rules;
    }

    TempDir m_dir;
};

TEST_F(ExampleConnectTest, ConnectPrintsTheStatesThroughConnectedAndHandsTheSessionTokenToTheAgent)
{
    const Outcome r = runExample(kLogin, {"connect", "vpn.test", "user", "pass"});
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
    const Outcome r = runExample(kLogin, {"connect", "vpn.test", "user", "pass", "group2"});
    EXPECT_EQ(r.status, kStatusOk) << r.out;
    EXPECT_EQ(gatewayRules(), (std::vector<std::string>{"init", "answer-group2"}));
    EXPECT_TRUE(contains(agentLog(), HexText("TOK-GROUP2@32768@F00D")));
}

TEST_F(ExampleConnectTest, ShowGroupsPrintsTheGatewaysGroupList)
{
    const Outcome r = runExample(kLogin, {"showGroups", "vpn.test"});
    EXPECT_EQ(r.status, kStatusOk) << r.out;
    EXPECT_TRUE(contains(r.out, "Group List: \n\tgroup1\n\tgroup2\n")) << r.out;
    EXPECT_EQ(gatewayRules(), (std::vector<std::string>{"init"}));
    EXPECT_FALSE(contains(agentLog(), "\"event\": \"start_parameters\""));
}

TEST_F(ExampleConnectTest, BannerIsAcceptedAndDisconnectBringsTheTunnelDown)
{
    const Outcome r = runExample(kBanner, {"connect", "vpn.test", "user", "pass"}, {"disconnect"});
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

}  // namespace example_connect_test

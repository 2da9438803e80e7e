// What the library writes to the system log while `example` runs: the program runs through
// testbed/run-example with a /dev/log of the test's own (testbed/syslog-capture writes each
// record to a file), as a freshly installed machine's user would run it.
#include "ProgramRun.h"
#include "common/HexText.h"
#include "common/TempDir.h"
#include "integration/StandInGateway.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace example_log_test {

const std::string kProgram = std::string(VPN_BINARY_DIR) + "/cli/example";
const std::string kRunner = std::string(VPN_SOURCE_DIR) + "/testbed/run-example";
const std::string kAgentScenarios = std::string(VPN_SOURCE_DIR) + "/testbed/agent/scenarios/";

bool contains(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

class ExampleLogTest : public ::testing::Test
{
protected:
    clitest::ProgramRun runExample(const std::vector<std::string>& options, const std::vector<std::string>& exampleArgs)
    {
        std::vector<std::string> args{"/bin/bash", kRunner, "--syslog", m_dir.Path("syslog")};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("--");
        args.push_back(kProgram);
        args.insert(args.end(), exampleArgs.begin(), exampleArgs.end());
        return clitest::runCaptured(args);
    }
    std::string systemLog() const { return TempDir::Read(m_dir.Path("syslog")); }

    TempDir m_dir;
};

TEST_F(ExampleLogTest, StartStopAndTheFailureReachTheSystemLog)
{
    const clitest::ProgramRun r = runExample({}, {"state"});  // no agent listens
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string log = systemLog();
    EXPECT_TRUE(contains(log, "[vmr_vpnapi] Starting vpnapi version 5.1.0.136 ().")) << log;
    EXPECT_TRUE(contains(log, "Client[2] failed to attach to Agent.")) << log;
    EXPECT_TRUE(contains(log, "[vmr_vpnapi] Exiting vpnapi version 5.1.0.136 ().")) << log;
    EXPECT_TRUE(contains(log, "[vmr_vpnapi] Dismantled internals of vpnapi version 5.1.0.136 ().")) << log;
}

// A whole login and hand-over with every component's tracing at its highest level: the log
// holds none of the secrets of the run, in clear or as hexadecimal text.
TEST_F(ExampleLogTest, FullConnectAtTheHighestLevelsLogsNoSecret)
{
    ASSERT_FALSE(gateway_test::testPki().empty());
    const std::string password = "Pw-Log-93c1e";
    const std::string token = "TOK-Log-5d7e0@32768@F00D";
    const std::string cookie = "CK-Log-2a4f7";
    m_dir.Write("gateway.json",
                R"({"rules": [
        {"name": "init", "method": "POST", "body_contains": "type=\"init\"",
         "responses": [{"doc": {"type": "auth-request"}, "aggregate_auth_header": "1"}]},
        {"name": "answer", "method": "POST", "body_contains": ["<password>)" + password + R"(</password>"],
         "responses": [{"doc": {"type": "complete", "session_token": ")" + token + R"(", "config": true,
                                "server_cert_hash": "0123456789ABCDEF0123456789ABCDEF01234567"},
                        "aggregate_auth_header": "1",
                        "set_cookies": ["sarnelt=)" + token + R"(; path=/; secure",
                                        "webvpnc=)" + cookie + R"(; path=/; secure"]}]}],
        "default": {"status": 404}})");
    m_dir.Write("vpn-test.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile>\n  <ServerList>\n"
                                "    <HostEntry><HostName>vpn.test</HostName><HostAddress>vpn.test</HostAddress>"
                                "</HostEntry>\n  </ServerList>\n</Profile>\n");
    m_dir.Write("policy.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuellaportLocalPolicy qpversion=\"5.1.0.136\">"
                              "\n<BypassDownloader>true</BypassDownloader>\n</QuellaportLocalPolicy>\n");
    m_dir.Write("debuglogconfig.json", clitest::MaxLevelDebugLogConfig());

    const clitest::ProgramRun r = runExample(
        {"--agent", kAgentScenarios + "gateway-login.json", "--gateway", m_dir.Path("gateway.json"), "--gateway-pki",
         gateway_test::testPki(), "--profile", m_dir.Path("vpn-test.xml"), "--local-policy", m_dir.Path("policy.xml"),
         "--debug-log-config", m_dir.Path("debuglogconfig.json")},
        {"connect", "vpn.test", "user", password});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string log = systemLog();
    // The levels took effect: verbose tracing of the API's own component is there.
    EXPECT_TRUE(contains(log, "ClientIfc (application) thread ID")) << log;
    for (const std::string& secret : {password, token, cookie}) {
        EXPECT_FALSE(contains(log, secret)) << secret;
        EXPECT_FALSE(contains(log, HexText(secret))) << secret;
        EXPECT_FALSE(contains(log, HexText(secret, true))) << secret;
    }
}

// A URL's user part, password, query and fragment never reach the log or the program's
// standard output, at the highest levels, whichever line shows the URL: a connect text with a
// user part (refused), also with a password holding a "/" and then a "?" or "#", one with a
// query and a fragment (connects), texts refused in Always-On mode, and a profile address
// with all of them (discarded when the profile loads).
TEST_F(ExampleLogTest, NoUrlPasswordOrQueryReachesTheLog)
{
    ASSERT_FALSE(gateway_test::testPki().empty());
    m_dir.Write("gateway.json",
                R"({"rules": [
        {"name": "init", "method": "POST", "body_contains": "type=\"init\"",
         "responses": [{"doc": {"type": "auth-request"}, "aggregate_auth_header": "1"}]},
        {"name": "answer", "method": "POST", "body_contains": ["<password>pass</password>"],
         "responses": [{"doc": {"type": "complete", "session_token": "TOK-Url@32768@F00D", "config": true,
                                "server_cert_hash": "0123456789ABCDEF0123456789ABCDEF01234567"},
                        "aggregate_auth_header": "1",
                        "set_cookies": ["sarnelt=TOK-Url@32768@F00D; path=/; secure"]}]}],
        "default": {"status": 404}})");
    m_dir.Write("vpn-test.xml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile>\n  <ServerList>\n"
                "    <HostEntry><HostName>vpn.test</HostName><HostAddress>vpn.test</HostAddress></HostEntry>\n"
                "    <HostEntry><HostName>other</HostName>"
                "<HostAddress>https://admin:Secret-Url-1@vpn.test:99999/grp?token=Secret-Url-2</HostAddress></HostEntry>\n"
                "  </ServerList>\n</Profile>\n");
    m_dir.Write("policy.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuellaportLocalPolicy qpversion=\"5.1.0.136\">"
                              "\n<BypassDownloader>true</BypassDownloader>\n</QuellaportLocalPolicy>\n");
    m_dir.Write("debuglogconfig.json", clitest::MaxLevelDebugLogConfig());
    struct Case
    {
        const char* what;
        const char* agentScenario;
        const char* host;
        int status;
        std::vector<std::string> shown;  // log lines that name the URL in its redacted form
        std::vector<std::string> onScreen;  // the same on standard output
    };
    const Case cases[] = {
        {"a user part and password", "gateway-login.json", "https://alice:Secret-Url-3@vpn.test/grp", 3,
         {"Failed to parse URL https://****@vpn.test/grp.", "Contacting https://****@vpn.test/grp.",
          "Failed to parse host string https://****@vpn.test:99999/grp, will discard"},
         {"Contacting https://****@vpn.test/grp."}},
        {"a password with a slash, then a query mark", "gateway-login.json",
         "https://alice:Secret-Url-8/x?Secret-Url-9@vpn.test/grp", 3,
         {"Failed to parse URL https://****@vpn.test/grp.", "Contacting https://****@vpn.test/grp."},
         {"Contacting https://****@vpn.test/grp."}},
        {"a password with a slash, then a fragment mark", "gateway-login.json",
         "https://alice:Secret-Url-10/x#Secret-Url-11@vpn.test/grp", 3,
         {"Failed to parse URL https://****@vpn.test/grp.", "Contacting https://****@vpn.test/grp."},
         {"Contacting https://****@vpn.test/grp."}},
        {"a query and a fragment", "gateway-login.json", "https://vpn.test/grp?token=Secret-Url-4#Secret-Url-5", 0,
         {"Initiating VPN connection to the secure gateway https://vpn.test/grp"},
         {"Contacting https://vpn.test/grp."}},
        {"Always-On, a text that does not parse", "always-on-tnd.json",
         "https://vpn.test:99999/grp?token=Secret-Url-6", 3,
         {"Failed to parse URL 'https://vpn.test:99999/grp'.", "Failed to parse host string https://vpn.test:99999/grp.",
          "Always-On enabled: SG 'https://vpn.test:99999/grp' not found"},
         {}},
        {"Always-On, a user part", "always-on-tnd.json", "bob:Secret-Url-7@vpn.test", 3,
         {"Failed to parse URL '****@vpn.test'."},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(m_dir.Path("syslog").c_str());
        const clitest::ProgramRun r = runExample(
            {"--agent", kAgentScenarios + c.agentScenario, "--gateway", m_dir.Path("gateway.json"), "--gateway-pki",
             gateway_test::testPki(), "--profile", m_dir.Path("vpn-test.xml"), "--local-policy",
             m_dir.Path("policy.xml"), "--debug-log-config", m_dir.Path("debuglogconfig.json")},
            {"connect", c.host, "user", "pass"});
        EXPECT_EQ(r.status, c.status) << r.out;
        const std::string log = systemLog();
        for (const std::string& line : c.shown) EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
        for (const std::string& line : c.onScreen) EXPECT_TRUE(contains(r.out, line)) << line << "\n" << r.out;
        for (const std::string* text : {&log, &r.out}) {
            EXPECT_FALSE(contains(*text, "Secret-Url")) << *text;
            EXPECT_FALSE(contains(*text, "alice:") || contains(*text, "bob:") || contains(*text, "admin:")) << *text;
        }
    }
}

}  // namespace example_log_test

// `example connect` through an authenticating proxy, end to end: testbed/run-example runs the
// program in namespaces of its own with the stand-in agent, whose answer to the connect
// notification lists a tinyproxy that asks for Basic credentials, and the stand-in gateway
// behind it. Without credentials the proxy's 407 reaches the program as a credential prompt;
// with the system's proxy credentials (https_proxy with a user and password) the login
// completes through the proxy's CONNECT tunnel. With https_proxy naming the proxy and
// no_proxy naming the gateway, the attempt goes direct; so it does with the profile's
// ProxySettings at IgnoreProxy, while Override goes through the profile's proxy. Neither the
// proxy password nor the proxy user name appears in the output or in a log at the most
// verbose level.
#include "ExampleFixtures.h"
#include "ProgramRun.h"
#include "common/TempDir.h"
#include "integration/StandInGateway.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace example_proxy_test {

const std::string kProgram = std::string(VPN_BINARY_DIR) + "/cli/example";
const std::string kRunner = std::string(VPN_SOURCE_DIR) + "/testbed/run-example";
const std::string kLogin = std::string(VPN_SOURCE_DIR) + "/testbed/gateway/scenarios/aggauth-login.json";
const char* const kProxyPassword = "Px-Secret-4711";
// A word nothing else in the run holds, so an output or log that holds it holds the user name.
const char* const kProxyUser = "px-dave-52";

bool contains(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

size_t countOf(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

class ExampleProxyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(gateway_test::testPki().empty());
        m_proxyPort = gateway_test::freePort();
        ASSERT_NE(m_proxyPort, 0);
        m_dir.Write("policy.xml", clitest::kBypassDownloaderPolicy);
        // The library logs at its most verbose: the proxy password must still not appear.
        m_dir.Write("debuglogconfig.json", clitest::MaxLevelDebugLogConfig());
    }

    // The profile naming the gateway, with these client settings; the proxy asks for Basic
    // credentials unless told otherwise.
    void writeRunFiles(const std::string& clientInit, bool proxyAsksCredentials)
    {
        m_dir.Write("vpn-test.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile>\n"
                                    "  <ClientInitialization>" + clientInit + "</ClientInitialization>\n"
                                    "  <ServerList>\n    <HostEntry><HostName>vpn.test</HostName>"
                                    "<HostAddress>vpn.test</HostAddress></HostEntry>\n  </ServerList>\n</Profile>\n");
        m_dir.Write("tinyproxy.conf", "Port " + std::to_string(m_proxyPort) +
                                          "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\nAllow 127.0.0.1\n" +
                                          (proxyAsksCredentials ? std::string("BasicAuth ") + kProxyUser + " " +
                                                                      kProxyPassword + "\n"
                                                                : std::string()) +
                                          "ConnectPort 443\nLogLevel Info\n");
    }

    // The agent's answer to the connect notification: the gateway's address and, when
    // given, a proxy list.
    std::string agentScenario(const std::string& proxyList)
    {
        std::string answer = "{\"primary\": \"127.0.0.1\"";
        if (!proxyList.empty()) answer += ", \"proxy_string\": \"" + proxyList + "\"";
        return m_dir.Write("agent.json", "{\"name\": \"proxy\", \"connect_host\": {\"answers\": [" + answer + "}]}}");
    }

    clitest::ProgramRun runExample(const std::string& proxyList, const std::vector<std::string>& env,
                                   const std::string& clientInit = "", bool proxyAsksCredentials = true)
    {
        writeRunFiles(clientInit, proxyAsksCredentials);
        std::vector<std::string> args{"/bin/bash",      kRunner,
                                      "--agent",        agentScenario(proxyList),
                                      "--agent-log",    m_dir.Path("agent.log"),
                                      "--gateway",      kLogin,
                                      "--gateway-log",  m_dir.Path("gateway.log"),
                                      "--gateway-pki",  gateway_test::testPki(),
                                      "--profile",      m_dir.Path("vpn-test.xml"),
                                      "--local-policy", m_dir.Path("policy.xml"),
                                      "--proxy",        m_dir.Path("tinyproxy.conf"),
                                      "--proxy-log",    m_dir.Path("tinyproxy.log"),
                                      "--syslog",       m_dir.Path("library.log"),
                                      "--debug-log-config", m_dir.Path("debuglogconfig.json"),
                                      "--",             kProgram,
                                      "connect",        "vpn.test",
                                      "user",           "pass"};
        std::vector<std::string> environment = env;
        // 30 s: time for several TLS handshakes through the proxy on a busy machine under the
        // sanitizers; a prompt answered until the time-out would still show as status 4.
        environment.emplace_back("VPN_EXAMPLE_TIME_SCALE=0.5");
        return clitest::runCaptured(args, environment);
    }

    std::string proxyLog() const { return TempDir::Read(m_dir.Path("tinyproxy.log")); }
    std::string libraryLog() const { return TempDir::Read(m_dir.Path("library.log")); }
    std::string gatewayLog() const { return TempDir::Read(m_dir.Path("gateway.log")); }
    std::string proxyUrl(bool withCredentials) const
    {
        return std::string("https_proxy=http://") + (withCredentials ? std::string(kProxyUser) + ":" + kProxyPassword + "@" : "") +
               "127.0.0.1:" + std::to_string(m_proxyPort);
    }
    std::string listedProxy() const { return "127.0.0.1:" + std::to_string(m_proxyPort); }

    void expectCredentialsInNoLog(const clitest::ProgramRun& r)
    {
        for (const std::string& log : {r.out, libraryLog(), gatewayLog(), TempDir::Read(m_dir.Path("agent.log"))}) {
            EXPECT_FALSE(contains(log, kProxyPassword));
            EXPECT_FALSE(contains(log, kProxyUser));
        }
    }

    TempDir m_dir;
    int m_proxyPort = 0;
};

TEST_F(ExampleProxyTest, ProxyAskingForCredentialsReachesThePromptThenLoginCompletesWithThem)
{
    // The program has no proxy credentials to give: when the proxy refuses again, it cancels
    // the prompt and fails with the proxy's refusal, instead of answering it until its
    // time-out.
    const clitest::ProgramRun asked = runExample(listedProxy(), {});
    EXPECT_EQ(asked.status, 3) << asked.out;
    EXPECT_TRUE(contains(asked.out, "User Message: Please enter the requested proxy credentials.\n"
                                    "Proxy Server:   127.0.0.1:" + std::to_string(m_proxyPort) + "\n"
                                    "Proxy Realm:    \"Tinyproxy\"\n"
                                    "Proxy refused the connection: it asks for credentials, which this program "
                                    "cannot give.\n"))
        << asked.out;
    EXPECT_EQ(countOf(asked.out, "User Message: Please enter the requested proxy credentials."), 2u) << asked.out;
    EXPECT_FALSE(contains(asked.out, "Current State (1): Connected")) << asked.out;
    EXPECT_TRUE(contains(proxyLog(), "CONNECT vpn.test:443")) << proxyLog();
    EXPECT_TRUE(gatewayLog().empty() || !contains(gatewayLog(), "\"rule\": \"answer\"")) << "no login without the proxy";
    expectCredentialsInNoLog(asked);

    const clitest::ProgramRun passed = runExample(listedProxy(), {proxyUrl(true)});
    EXPECT_EQ(passed.status, 0) << passed.out;
    EXPECT_TRUE(contains(passed.out, "Current State (1): Connected")) << passed.out;
    EXPECT_TRUE(contains(proxyLog(), "CONNECT vpn.test:443")) << proxyLog();
    EXPECT_TRUE(contains(gatewayLog(), "\"rule\": \"answer\"")) << gatewayLog();
    expectCredentialsInNoLog(passed);
}

TEST_F(ExampleProxyTest, SystemProxyIsUsedUnlessNoProxyNamesTheGateway)
{
    // No agent list: the system's settings decide. The proxy is used...
    const clitest::ProgramRun proxied = runExample("", {proxyUrl(true)});
    EXPECT_EQ(proxied.status, 0) << proxied.out;
    EXPECT_TRUE(contains(proxyLog(), "CONNECT vpn.test:443")) << proxyLog();
    expectCredentialsInNoLog(proxied);

    // ...unless the gateway is exempt: then it goes direct.
    const clitest::ProgramRun direct = runExample("", {proxyUrl(true), "no_proxy=localhost,.test"});
    EXPECT_EQ(direct.status, 0) << direct.out;
    EXPECT_TRUE(contains(direct.out, "Current State (1): Connected")) << direct.out;
    EXPECT_FALSE(contains(proxyLog(), "CONNECT vpn.test:443")) << proxyLog();
    expectCredentialsInNoLog(direct);
}

// Our bypass alone decides, reading the environment as libcurl does; libcurl is told to read
// none of it. The profile's ProxySettings stands above the environment.
TEST_F(ExampleProxyTest, EnvironmentIsReadAsLibcurlReadsItAndOnlyOurBypassDecides)
{
    const std::string credentials = std::string(kProxyUser) + ":" + kProxyPassword + "@";
    const std::string proxyAt = "127.0.0.1:" + std::to_string(m_proxyPort);
    struct Row
    {
        const char* name;
        std::string agentList;
        std::vector<std::string> env;
        bool throughProxy;
        const char* logged;  // a line of the library's log this row alone gives
        std::string clientInit = "";  // the profile's client settings
        bool proxyAsksCredentials = true;
    };
    const Row rows[] = {
        // A bare domain covers the names below it: direct, and the bypass is logged.
        {"bare_domain_exempts_the_gateway", "", {proxyUrl(true), "no_proxy=test"}, false,
         "The gateway is exempt from the system's proxies."},
        // The agent listed the proxy: the environment's no_proxy does not send it direct.
        {"listed_proxy_whatever_no_proxy_says", listedProxy(), {proxyUrl(true), "no_proxy=vpn.test"}, true, ""},
        // all_proxy stands in for https_proxy; an exception naming another host changes nothing.
        {"all_proxy_is_the_proxy", "", {"all_proxy=http://" + credentials + proxyAt, "no_proxy=other.example"},
         true, ""},
        // A proxy spoken to over TLS is refused with a log line, never spoken to in plain HTTP.
        {"https_proxy_is_refused", "", {"https_proxy=https://" + credentials + proxyAt}, false,
         "The environment names an HTTPS proxy (https://)"},
        // The profile's setting decides over the environment: IgnoreProxy goes direct though
        // https_proxy names the proxy...
        {"profile_ignores_proxies", "", {proxyUrl(true)}, false, "", "<ProxySettings>IgnoreProxy</ProxySettings>"},
        // ...and Override goes through the profile's proxy with none in the environment (one
        // that asks for no credentials: the program has none to give it).
        {"profile_overrides_with_its_proxy", "", {}, true, "",
         "<ProxySettings>Override<PublicProxyServerAddress>" + proxyAt + "</PublicProxyServerAddress></ProxySettings>",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const clitest::ProgramRun run = runExample(row.agentList, row.env, row.clientInit, row.proxyAsksCredentials);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_TRUE(contains(run.out, "Current State (1): Connected")) << run.out;
        // Each run starts its own proxy with a fresh log.
        EXPECT_EQ(contains(proxyLog(), "CONNECT vpn.test:443"), row.throughProxy) << proxyLog();
        if (*row.logged != '\0') {
            EXPECT_TRUE(contains(libraryLog(), row.logged)) << libraryLog();
        }
        expectCredentialsInNoLog(run);
    }
}

}  // namespace example_proxy_test

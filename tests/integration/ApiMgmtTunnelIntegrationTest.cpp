// A management-tunnel application, end to end through the public API: it attaches as the
// management client and asks for nothing more; the library chooses the host from the
// installed management profile, logs in on the entry's path, hands the tunnel to the agent
// and tells the application that the tunnel is up (exit notice 100006). The application
// needs the agent's fixed port and the installation directory: the test runs this test
// program again through testbed/run-example (the stand-in agent, the stand-in gateway as
// vpn.test:443, the profile at vpn/profile/mgmttun/), where the same test plays the
// application and writes what it saw to a transcript; the test here reads that and the
// stand-ins' logs.
#include "cli/ExampleFixtures.h"
#include "common/TempDir.h"
#include "integration/StandInGateway.h"
#include "integration/TranscriptApplication.h"

#include <vpnapi/ClientIfc.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace apimgmttunneltest {

using namespace std::chrono_literals;

using apitest::kRunner;
const std::string kAgentScenario = std::string(VPN_SOURCE_DIR) + "/testbed/agent/scenarios/gateway-login.json";
const std::string kMgmtLogin = std::string(VPN_SOURCE_DIR) + "/testbed/gateway/scenarios/mgmt-tunnel-login.json";

// In the application's run: the test it plays and the folder it shares with the test.
constexpr const char* kChildVariable = "VPN_API_MGMT_TUNNEL_APPLICATION";
constexpr const char* kDirVariable = "VPN_API_MGMT_TUNNEL_DIR";

// The management profile: one entry whose address carries the gateway's login path.
const char* const kMgmtProfile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile>\n  <ServerList>\n"
    "    <HostEntry><HostName>Management</HostName><HostAddress>vpn.test/mgmt</HostAddress></HostEntry>\n"
    "  </ServerList>\n</Profile>\n";

// ---- The application (runs inside testbed/run-example) ----

// Attaches as the management client and connects nothing itself; the exit notice ends the
// run. A management tunnel has no user to ask: a form is written down, not answered.
class MgmtTunnelApplication : public apitest::TranscriptApplication
{
public:
    using TranscriptApplication::TranscriptApplication;

protected:
    bool start() override
    {
        // A refused attach still delivers what it queued (its notices, an exit notice).
        write(attach(ClientType_MGMT, false, false) ? "attached" : "attach failed");
        return true;
    }
    void StateCB(VPNState state, VPNSubState, std::string text) override
    {
        write("state " + std::to_string(static_cast<int>(state)) + " " + text);
    }
    void UserPromptCB(ConnectPromptInfo&) override { write("form prompt"); }
    void ExitNoticeCB(const std::string& notice, int exitCode) override
    {
        write("exit notice " + std::to_string(exitCode) + " " + notice);
        m_done = true;
    }
};

// ---- The test's side ----

TEST(ApiMgmtTunnelIntegrationTest, TheManagementClientConnectsToTheProfilesHostOnItsOwn)
{
    const std::string name = apitest::CurrentTestName();
    if (const char* child = std::getenv(kChildVariable); child != nullptr && name == child) {
        MgmtTunnelApplication application(std::string(std::getenv(kDirVariable)) + "/transcript");
        application.run(60s);
        return;
    }

    TempDir dir;
    dir.Write("mgmt.xml", kMgmtProfile);
    dir.Write("policy.xml", clitest::kBypassDownloaderPolicy);
    const apitest::ApplicationRun run = apitest::RunApplication(
        {"--agent", kAgentScenario, "--agent-log", dir.Path("agent.log"), "--gateway", kMgmtLogin, "--gateway-log",
         dir.Path("gateway.log"), "--gateway-pki", gateway_test::testPki(), "--install-file",
         dir.Path("mgmt.xml") + ":vpn/profile/mgmttun/VpnMgmtTunProfile.xml", "--local-policy",
         dir.Path("policy.xml")},
        {std::string(kChildVariable) + "=" + name, std::string(kDirVariable) + "=" + dir.Root()},
        dir.Path("transcript"));
    const std::string agentLog = TempDir::Read(dir.Path("agent.log"));
    const std::string gatewayLog = TempDir::Read(dir.Path("gateway.log"));
    const std::string all = run.all() + "---- gateway:\n" + gatewayLog + "---- agent:\n" + agentLog;

    ASSERT_EQ(run.status, 0) << all;
    EXPECT_TRUE(run.has("attached")) << all;
    EXPECT_FALSE(run.has("form prompt")) << all;
    // The login went to the entry's path, and the agent was handed the tunnel.
    EXPECT_EQ(clitest::GatewayRules(gatewayLog), std::vector<std::string>{"init-mgmt"}) << all;
    EXPECT_NE(gatewayLog.find("\"path\": \"/mgmt\""), std::string::npos) << all;
    EXPECT_NE(agentLog.find("\"event\": \"start_parameters\""), std::string::npos) << all;
    EXPECT_NE(agentLog.find("\"sg_url\": \"https://vpn.test/mgmt\""), std::string::npos) << all;
    // The exit notice is delivered ahead of the states still queued: its place is not checked.
    EXPECT_EQ(run.count("exit notice 100006 The management tunnel has been established, exiting."), 1u) << all;
    EXPECT_EQ(run.count("exit notice 100007 The management tunnel has been terminated, exiting."), 0u) << all;
    EXPECT_EQ(run.transcript.back(), "end") << all;
}

}  // namespace apimgmttunneltest

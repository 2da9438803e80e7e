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
#include "net/NetnsTestSupport.h"

#include <vpnapi/ClientIfc.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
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

struct AppRun
{
    int status = -1;
    std::string output;
    std::vector<std::string> transcript;
    std::string agentLog;
    std::string gatewayLog;

    bool has(const std::string& line) const
    {
        for (const std::string& l : transcript) {
            if (l == line) return true;
        }
        return false;
    }
    std::string all() const
    {
        std::string text;
        for (const std::string& l : transcript) text += l + "\n";
        return text + "---- run:\n" + output + "---- gateway:\n" + gatewayLog + "---- agent:\n" + agentLog;
    }
};

TEST(ApiMgmtTunnelIntegrationTest, TheManagementClientConnectsToTheProfilesHostOnItsOwn)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    if (const char* child = std::getenv(kChildVariable); child != nullptr && name == child) {
        MgmtTunnelApplication application(std::string(std::getenv(kDirVariable)) + "/transcript");
        application.run(60s);
        return;
    }

    TempDir dir;
    dir.Write("mgmt.xml", kMgmtProfile);
    dir.Write("policy.xml", clitest::kBypassDownloaderPolicy);
    std::vector<std::string> args{"/bin/bash",      kRunner,
                                  "--agent",        kAgentScenario,
                                  "--agent-log",    dir.Path("agent.log"),
                                  "--gateway",      kMgmtLogin,
                                  "--gateway-log",  dir.Path("gateway.log"),
                                  "--gateway-pki",  gateway_test::testPki(),
                                  "--install-file", dir.Path("mgmt.xml") + ":vpn/profile/mgmttun/VpnMgmtTunProfile.xml",
                                  "--local-policy", dir.Path("policy.xml")};
    const std::string self = apitest::ThisProgram();
    ASSERT_FALSE(self.empty());
    args.insert(args.end(), {"--", self, "--gtest_filter=" + name});
    AppRun run;
    run.status = nettest::RunCaptured(
        args, run.output, {std::string(kChildVariable) + "=" + name, std::string(kDirVariable) + "=" + dir.Root()},
        std::chrono::seconds(120));
    std::ifstream transcript(dir.Path("transcript"));
    for (std::string line; std::getline(transcript, line);) run.transcript.push_back(line);
    run.agentLog = TempDir::Read(dir.Path("agent.log"));
    run.gatewayLog = TempDir::Read(dir.Path("gateway.log"));

    ASSERT_EQ(run.status, 0) << run.all();
    EXPECT_TRUE(run.has("attached")) << run.all();
    EXPECT_FALSE(run.has("form prompt")) << run.all();
    // The login went to the entry's path, and the agent was handed the tunnel.
    EXPECT_EQ(clitest::GatewayRules(run.gatewayLog), std::vector<std::string>{"init-mgmt"}) << run.all();
    EXPECT_NE(run.gatewayLog.find("\"path\": \"/mgmt\""), std::string::npos) << run.all();
    EXPECT_NE(run.agentLog.find("\"event\": \"start_parameters\""), std::string::npos) << run.all();
    EXPECT_NE(run.agentLog.find("\"sg_url\": \"https://vpn.test/mgmt\""), std::string::npos) << run.all();
    ASSERT_GE(run.transcript.size(), 2u) << run.all();
    EXPECT_EQ(run.transcript[run.transcript.size() - 2],
              "exit notice 100006 The management tunnel has been established, exiting.")
        << run.all();
    EXPECT_EQ(run.transcript.back(), "end") << run.all();
}

}  // namespace apimgmttunneltest

// An application that disconnects while the gateway's login form is open and connects again
// at once, end to end through the public API: the second request is accepted and reaches
// its own form (the clean-up of the first attempt must not end it), and its answers bring
// the tunnel up. The application (ClientIfc, callbacks delivered by ProcessEvents on its own
// thread) needs the agent's fixed port, the installation directory and a HOME of its own:
// the test runs this test program again through testbed/run-example (network and mount
// namespaces, the stand-in agent, the stand-in gateway as vpn.test:443), where the same test
// plays the application and writes what it saw to a transcript; the test here reads that
// and the gateway's log.
#include "cli/ExampleFixtures.h"
#include "common/TempDir.h"
#include "integration/StandInGateway.h"
#include "integration/TranscriptApplication.h"

#include <vpnapi/ClientIfc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace apireconnecttest {

using namespace std::chrono_literals;

using apitest::kRunner;
using apitest::kLogin;
const std::string kAgentScenario = std::string(VPN_SOURCE_DIR) + "/testbed/agent/scenarios/gateway-login.json";

// In the application's run: the test it plays and the folder it shares with the test.
constexpr const char* kChildVariable = "VPN_API_RECONNECT_APPLICATION";
constexpr const char* kDirVariable = "VPN_API_RECONNECT_DIR";

// ---- The application (runs inside testbed/run-example) ----

// At the first form: disconnect, then connect again at once (on its own thread, right after
// the callback run that showed the form). The second form is answered.
class ReconnectApplication : public apitest::TranscriptApplication
{
public:
    using TranscriptApplication::TranscriptApplication;

protected:
    void afterDelivery() override
    {
        if (!m_reconnectNow) return;
        m_reconnectNow = false;
        ClientIfc::disconnect();
        write(ClientIfc::connect("vpn.test") ? "reconnect accepted" : "reconnect refused");
    }
    void StateCB(VPNState state, VPNSubState, std::string text) override
    {
        write("state " + std::to_string(static_cast<int>(state)) + " " + text);
        m_done = m_done || state == CONNECTED;
    }
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        ++m_forms;
        write("form prompt " + std::to_string(m_forms));
        if (m_forms == 1) {
            m_reconnectNow = true;
            return;
        }
        if (PromptEntry* user = prompt.getPromptEntry(PromptEntry::Username)) user->setValue("user");
        if (PromptEntry* password = prompt.getPromptEntry(PromptEntry::Password)) password->setValue("pass");
        UserSubmit();
    }

private:
    int m_forms = 0;
    bool m_reconnectNow = false;
};

// ---- The test's side ----

TEST(ApiReconnectIntegrationTest, AConnectRightAfterADisconnectDuringTheFormReachesItsOwnForm)
{
    const std::string name = apitest::CurrentTestName();
    if (const char* child = std::getenv(kChildVariable); child != nullptr && name == child) {
        ReconnectApplication application(std::string(std::getenv(kDirVariable)) + "/transcript");
        application.run(60s);
        return;
    }

    TempDir dir;
    dir.Write("vpn-test.xml", clitest::kVpnTestProfile);
    dir.Write("policy.xml", clitest::kBypassDownloaderPolicy);
    const apitest::ApplicationRun run = apitest::RunApplication(
        {"--agent", kAgentScenario, "--gateway", kLogin, "--gateway-log", dir.Path("gateway.log"), "--gateway-pki",
         gateway_test::testPki(), "--profile", dir.Path("vpn-test.xml"), "--local-policy", dir.Path("policy.xml")},
        {std::string(kChildVariable) + "=" + name, std::string(kDirVariable) + "=" + dir.Root()},
        dir.Path("transcript"));
    const std::string gatewayLog = TempDir::Read(dir.Path("gateway.log"));
    const std::string all = run.all() + "---- gateway:\n" + gatewayLog;

    ASSERT_EQ(run.status, 0) << all;
    ASSERT_EQ(run.count("reconnect accepted"), 1u) << all;
    // The accepted request went on to its own form, and its answers brought the tunnel up.
    EXPECT_EQ(run.count("form prompt 2"), 1u) << all;
    // The agent's state may be reported again after the session information; once is enough.
    EXPECT_GE(run.count("state 1 Connected"), 1u) << all;
    EXPECT_EQ(run.transcript.back(), "end") << all;
    const std::vector<std::string> rules = clitest::GatewayRules(gatewayLog);
    EXPECT_EQ(std::count(rules.begin(), rules.end(), "init"), 2) << all;
    EXPECT_EQ(std::count(rules.begin(), rules.end(), "answer"), 1) << all;
}

}  // namespace apireconnecttest

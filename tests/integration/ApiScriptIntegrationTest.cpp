// The administrator's connect script, end to end through the public API. The command-line
// program leaves at Connected, before the agent's session information arrives, and a script
// waits for that information: so the application here is a ClientIfc of its own that stays
// attached. It connects to vpn.test, answers the form, and once the session information
// has come (its statistics carry it) and the attempt is complete (the library has then
// reloaded the preferences) disconnects, and detaches after Disconnected. The
// gateway's login answer names the profile (testbed/gateway/scenarios/
// aggauth-profile-login.json), whose EnableScripting decides; the installation's script
// folder holds a root-owned OnConnect script that records its run.
//
// The application needs the agent's fixed port, the installation directory and a HOME of
// its own: each case runs this test program again through testbed/run-example, where the
// same test plays the application and writes what it saw to a transcript; the test here
// reads that, the library's log and the script's record.
#include "common/TempDir.h"
#include "integration/StandInAgent.h"
#include "integration/StandInGateway.h"
#include "integration/TranscriptApplication.h"
#include "net/NetnsTestSupport.h"

#include <vpnapi/ClientIfc.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <limits.h>
#include <string>
#include <vector>

namespace apiscripttest {

using namespace std::chrono_literals;

using apitest::kRunner;
const std::string kProfileLogin =
    std::string(VPN_SOURCE_DIR) + "/testbed/gateway/scenarios/aggauth-profile-login.json";

// In the application's run: the test it plays and the folder it shares with the test.
constexpr const char* kChildVariable = "VPN_API_SCRIPT_APPLICATION";
constexpr const char* kDirVariable = "VPN_API_SCRIPT_DIR";

// ---- The application (runs inside testbed/run-example) ----

class AttachedApplication : public apitest::TranscriptApplication
{
public:
    using TranscriptApplication::TranscriptApplication;

protected:
    // The end of the attempt (the connect request no longer active) comes with no callback
    // of its own: once the session information is there it is polled for.
    std::chrono::milliseconds pollStep() const override
    {
        return m_sessionInfo && !m_disconnecting ? 20ms : 0ms;
    }
    void afterDelivery() override
    {
        if (!m_sessionInfo || m_disconnecting || isConnectRequestActive()) return;
        write("attempt complete");
        m_disconnecting = true;
        disconnect();
    }
    void StatsCB(VPNStats& stats) override
    {
        if (!m_connected || m_sessionInfo || !stats.hasSessionInfo()) return;
        write("session info " + stats.getStatValue(VPNStats::ClientAddress));
        m_sessionInfo = true;
    }
    void StateCB(VPNState state, VPNSubState, std::string text) override
    {
        write("state " + std::to_string(static_cast<int>(state)) + " " + text);
        m_connected = m_connected || state == CONNECTED;
        // Down after the disconnect, or an attempt that ended without a tunnel.
        m_done = m_done || (state == DISCONNECTED && (m_disconnecting || (m_answered && !m_connected &&
                                                                          !isConnectRequestActive())));
    }
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        write("form prompt");
        if (PromptEntry* user = prompt.getPromptEntry(PromptEntry::Username)) user->setValue("user");
        if (PromptEntry* password = prompt.getPromptEntry(PromptEntry::Password)) password->setValue("pass");
        m_answered = true;
        UserSubmit();
    }

private:
    bool m_answered = false;
    bool m_connected = false;
    bool m_sessionInfo = false;
    bool m_disconnecting = false;
};

// In the application's run: plays the application and returns true. In the test's own
// run: false.
bool playApplication()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    const char* child = std::getenv(kChildVariable);
    if (child == nullptr || name != child) return false;
    AttachedApplication application(std::string(std::getenv(kDirVariable)) + "/transcript");
    application.run(60s);
    return true;
}

// ---- The test's side ----

struct AppRun
{
    int status = -1;
    std::string output;
    std::string transcript;
    std::string libraryLog;
    std::string gatewayLog;
};

bool has(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

// Runs the application with the profile's EnableScripting as given; the OnConnect script
// appends a line to `record`.
AppRun runApplication(const TempDir& dir, bool enableScripting, const std::string& record)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    dir.Write("vpn-test.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile>\n"
                                          "  <ClientInitialization><EnableScripting>") +
                                  (enableScripting ? "true" : "false") +
                                  "</EnableScripting></ClientInitialization>\n  <ServerList>\n"
                                  "    <HostEntry><HostName>vpn.test</HostName><HostAddress>vpn.test</HostAddress>"
                                  "</HostEntry>\n  </ServerList>\n</Profile>\n");
    dir.Write("policy.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuellaportLocalPolicy>\n"
                            "<BypassDownloader>true</BypassDownloader>\n</QuellaportLocalPolicy>\n");
    // The session information names the program that started the tunnel: a session of the
    // command-line client, not one started before logon.
    dir.Write("agent.json", R"({"name": "api script", "connect_host": {"answers": [{"primary": "127.0.0.1"}]},
        "session_info": {"client_ipv4": "10.8.0.2", "sg_addr": "127.0.0.1", "sg_host": "vpn.test",
                         "tunneling_mode_v4": 0, "secure_routes_v4": ["10.0.0.0/8"], "operating_mode": 0,
                         "vpn_protocol": 0, "profile_name": "vpn-test.xml", "invoked_by": "tc"}})");
    const std::string script = dir.Write("OnConnect.sh", "#!/bin/sh\necho \"$0 $(pwd)\" >> '" + record + "'\n");
    EXPECT_EQ(::chmod(script.c_str(), 0755), 0);
    const std::string self = apitest::ThisProgram();
    EXPECT_FALSE(self.empty());
    const std::vector<std::string> args{"/bin/bash",       kRunner,
                                        "--agent",         dir.Path("agent.json"),
                                        "--gateway",       kProfileLogin,
                                        "--gateway-log",   dir.Path("gateway.log"),
                                        "--gateway-pki",   gateway_test::testPki(),
                                        "--profile",       dir.Path("vpn-test.xml"),
                                        "--local-policy",  dir.Path("policy.xml"),
                                        "--install-file",  script + ":vpn/script/OnConnect.sh",
                                        "--syslog",        dir.Path("library.log"),
                                        "--",              self,
                                        "--gtest_filter=" + name};
    AppRun run;
    // The script folder the runner makes must be closed to others, whatever the caller's mask.
    const mode_t mask = ::umask(022);
    run.status = nettest::RunCaptured(args, run.output,
                                      {std::string(kChildVariable) + "=" + name,
                                       std::string(kDirVariable) + "=" + dir.Root()},
                                      std::chrono::seconds(120));
    ::umask(mask);
    run.transcript = TempDir::Read(dir.Path("transcript"));
    run.libraryLog = TempDir::Read(dir.Path("library.log"));
    run.gatewayLog = TempDir::Read(dir.Path("gateway.log"));
    return run;
}

// The application saw the tunnel up, the session information, and the tunnel down after
// its disconnect; the login was the gateway's that names the profile.
void expectAttachedUntilSessionInformation(const AppRun& run)
{
    const std::string all = run.transcript + "---- run:\n" + run.output;
    ASSERT_EQ(run.status, 0) << all;
    EXPECT_TRUE(has(run.transcript, "state 1 Connected\n")) << all;
    EXPECT_TRUE(has(run.transcript, "session info 10.8.0.2\n")) << all;
    EXPECT_TRUE(has(run.transcript, "attempt complete\n")) << all;
    EXPECT_TRUE(has(run.transcript, "\nend\n")) << all;
    EXPECT_TRUE(has(run.gatewayLog, "\"rule\": \"answer\"")) << run.gatewayLog;
    // The login named the profile, which the library loaded for the connection.
    EXPECT_TRUE(has(run.libraryLog, "The profile configured on the secure gateway is: vpn-test.xml"))
        << run.libraryLog;
    // The connect event was decided on before the disconnect's states came.
    EXPECT_FALSE(has(run.libraryLog, "Ignoring queued scripting event")) << run.libraryLog;
}

// With scripting on in the profile the gateway named, the OnConnect script runs once the
// session information has come, in the script folder; with it off, nothing runs.
TEST(ApiScriptIntegrationTest, OnConnectScriptRunsAfterTheSessionInformationWhenTheProfileEnablesScripting)
{
    if (playApplication()) return;
    if (::geteuid() != 0) GTEST_SKIP() << "the script folder and every folder above it must be root's";
    const std::string script = "/opt/vexlo/morrowline/vpn/script/OnConnect.sh";
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "EnableScripting true" : "EnableScripting false");
        TempDir dir;
        const std::string record = dir.Path("ran");
        const AppRun run = runApplication(dir, enabled, record);
        expectAttachedUntilSessionInformation(run);
        if (!enabled) {
            EXPECT_FALSE(has(run.libraryLog, "Launching script")) << run.libraryLog;
            EXPECT_TRUE(TempDir::Read(record).empty());
            continue;
        }
        EXPECT_TRUE(has(run.libraryLog, "Launching script \"" + script + "\".")) << run.libraryLog;
        // The detach leaves a script that is still running to run on: its record is waited for.
        ASSERT_TRUE(StandInAgent::waitUntil([&] { return !TempDir::Read(record).empty(); })) << run.libraryLog;
        EXPECT_EQ(TempDir::Read(record), script + " /opt/vexlo/morrowline/vpn/script\n");
    }
}

}  // namespace apiscripttest

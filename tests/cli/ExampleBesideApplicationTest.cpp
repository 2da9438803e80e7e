// `example` run while another application stays attached to the agent, as a tray
// application does all day: that application holds the connect capability, so the
// program's attach gets the reduced link. State and statistics are still the agent's, a
// connect is refused with the library's notice and the refused connect's status, a
// disconnect reaches the agent, and the other application keeps its full link. The
// application is this test program run again inside testbed/run-example (the depot
// stand-in agent, its tunnel up); it runs the program beside itself and keeps what each
// run printed, and its status in its transcript, for the test side to read.
#include "ProgramRun.h"
#include "StandInAgents.h"
#include "common/TempDir.h"
#include "integration/TranscriptApplication.h"

#include <vpnapi/VPNStats.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace examplebesidetest {

using namespace std::chrono_literals;

const std::string kExample = std::string(VPN_BINARY_DIR) + "/cli/example";
const std::string kConnectedScenario =
    std::string(VPN_SOURCE_DIR) + "/testbed/agent/scenarios/basic-connected.json";

// In the application's run: the test it plays and the folder it shares with the test.
constexpr const char* kChildVariable = "VPN_EXAMPLE_BESIDE_APPLICATION";
constexpr const char* kDirVariable = "VPN_EXAMPLE_BESIDE_DIR";

// The program's runs, by name, in this order (they run with a third of the usual time-out,
// so that a run left waiting shows as its time-out status well within the test's limit).
const std::vector<std::pair<std::string, std::vector<std::string>>> kRuns = {
    {"state", {"state"}},
    {"stats", {"stats"}},
    {"connect", {"connect", "vpn.test", "alice", "secret"}},
    {"disconnect", {"disconnect"}},
};

// ---- The application (runs inside testbed/run-example) ----

// Attached as a graphical client with full capabilities, it runs the program once per
// command beside itself after its first delivery of callbacks, and ends.
class BesideApplication : public apitest::TranscriptApplication
{
public:
    explicit BesideApplication(const std::string& dir) : TranscriptApplication(dir + "/transcript"), m_dir(dir) {}

protected:
    bool start() override
    {
        if (!attach(ClientType_GUI, true, true)) {
            write("attach failed");
            return false;
        }
        write(std::string("application full ") + (hasFullCapabilities() ? "yes" : "no"));
        return true;
    }
    void afterDelivery() override
    {
        for (const auto& [name, words] : kRuns) {
            std::vector<std::string> args{kExample};
            args.insert(args.end(), words.begin(), words.end());
            const clitest::ProgramRun run = clitest::runCaptured(args, {"VPN_EXAMPLE_TIME_SCALE=0.333"});
            std::ofstream(m_dir + "/" + name + ".out") << run.out;
            write("status " + name + " " + std::to_string(run.status));
        }
        write(std::string("application full after ") + (hasFullCapabilities() ? "yes" : "no"));
        m_done = true;
    }
    void StateCB(VPNState, VPNSubState, std::string) override {}
    void UserPromptCB(ConnectPromptInfo&) override {}

private:
    const std::string m_dir;
};

// ---- The test's side ----

TEST(ExampleBesideApplicationTest, StateAndStatsReadTheAgentAndConnectIsRefusedWithTheNotice)
{
    const std::string name = apitest::CurrentTestName();
    if (const char* child = std::getenv(kChildVariable); child != nullptr && name == child) {
        BesideApplication application(std::getenv(kDirVariable));
        application.run(60s);
        return;
    }

    TempDir dir;
    std::vector<std::string> options{"--agent", kConnectedScenario, "--agent-log", dir.Path("agent.log")};
    const std::vector<std::string> depot = clitest::StandInAgentOptions("Depot");
    options.insert(options.end(), depot.begin(), depot.end());
    const apitest::ApplicationRun run = apitest::RunApplication(
        options, {std::string(kChildVariable) + "=" + name, std::string(kDirVariable) + "=" + dir.Root()},
        dir.Path("transcript"));
    ASSERT_EQ(run.status, 0) << run.all();
    ASSERT_TRUE(run.has("application full yes")) << run.all();

    // The agent's truth: the tunnel is up, and its statistics are shown.
    const std::string state = TempDir::Read(dir.Path("state.out"));
    EXPECT_TRUE(std::regex_match(state, std::regex("Tunnel up\nCurrent State \\(1\\): Connected[^\n]*\n"))) << state;
    EXPECT_TRUE(run.has("status state 0")) << run.all();
    const std::string stats = TempDir::Read(dir.Path("stats.out"));
    EXPECT_NE(stats.find("VPN Stats:\n\t" + VPNStats::getTranslatedLabel(VPNStats::State) + "Connected\n"),
              std::string::npos)
        << stats;
    EXPECT_TRUE(run.has("status stats 0")) << run.all();

    // The connect is refused at once with the library's notice, with the status of a
    // request answered but failed; the application keeps the capability.
    const std::string connect = TempDir::Read(dir.Path("connect.out"));
    EXPECT_NE(connect.find("Notice (Error): Connect capability is unavailable. Another Vexlo Morrowline application "
                           "acquired it."),
              std::string::npos)
        << connect;
    EXPECT_EQ(connect.find("Failed to contact vpn service"), std::string::npos) << connect;
    EXPECT_TRUE(run.has("status connect 3")) << run.all();

    // The disconnect goes to the agent, which ends the tunnel.
    const std::string disconnect = TempDir::Read(dir.Path("disconnect.out"));
    EXPECT_TRUE(std::regex_search(disconnect, std::regex("(^|\n)Current State \\(4\\): Disconnected\n$"))) << disconnect;
    EXPECT_TRUE(run.has("status disconnect 0")) << run.all();
    EXPECT_TRUE(run.has("application full after yes")) << run.all();
    EXPECT_EQ(run.transcript.back(), "end") << run.all();
}

}  // namespace examplebesidetest

// `example` run while another application stays attached to the agent, as a tray
// application does all day: that application holds the connect capability, so the
// program's attach gets the reduced link. State and statistics are still the agent's, a
// connect is refused with the library's notice and the refused connect's status, a
// disconnect reaches the agent, and the other application keeps its full link. The application is this test program run again
// inside testbed/run-example (the depot stand-in agent, its tunnel up); it runs the
// program beside itself and writes what each run printed and its status to a transcript,
// which the test side reads.
#include "ProgramRun.h"
#include "StandInAgents.h"
#include "common/TempDir.h"
#include "integration/TranscriptApplication.h"
#include "net/NetnsTestSupport.h"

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
// command while it stays attached. Its callbacks are not needed: what it reports is the
// program's output and its own capabilities before and after.
class BesideApplication : public apitest::TranscriptApplication
{
public:
    using TranscriptApplication::TranscriptApplication;

    void runBeside(const std::string& dir)
    {
        if (!attach(ClientType_GUI, true, true)) {
            write("attach failed");
            return;
        }
        write(std::string("application full ") + (hasFullCapabilities() ? "yes" : "no"));
        for (const auto& [name, words] : kRuns) {
            std::vector<std::string> args{kExample};
            args.insert(args.end(), words.begin(), words.end());
            const clitest::ProgramRun run = clitest::runCaptured(args, {"VPN_EXAMPLE_TIME_SCALE=0.333"});
            std::ofstream(dir + "/" + name + ".out") << run.out;
            write("status " + name + " " + std::to_string(run.status));
        }
        write(std::string("application full after ") + (hasFullCapabilities() ? "yes" : "no"));
        detach();
        write("end");
    }

protected:
    void StateCB(VPNState, VPNSubState, std::string) override {}
    void UserPromptCB(ConnectPromptInfo&) override {}
};

// ---- The test's side ----

TEST(ExampleBesideApplicationTest, StateAndStatsReadTheAgentAndConnectIsRefusedWithTheNotice)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    if (const char* child = std::getenv(kChildVariable); child != nullptr && name == child) {
        const std::string dir = std::getenv(kDirVariable);
        BesideApplication application(dir + "/transcript");
        application.runBeside(dir);
        return;
    }

    TempDir dir;
    std::vector<std::string> args{"/bin/bash", apitest::kRunner, "--agent", kConnectedScenario,
                                  "--agent-log", dir.Path("agent.log")};
    const std::vector<std::string> depot = clitest::StandInAgentOptions("Depot");
    args.insert(args.end(), depot.begin(), depot.end());
    const std::string self = apitest::ThisProgram();
    ASSERT_FALSE(self.empty());
    args.insert(args.end(), {"--", self, "--gtest_filter=" + name});
    std::string output;
    const int status = nettest::RunCaptured(
        args, output, {std::string(kChildVariable) + "=" + name, std::string(kDirVariable) + "=" + dir.Root()},
        std::chrono::seconds(120));
    const std::string transcript = TempDir::Read(dir.Path("transcript"));
    const std::string all = transcript + "---- run:\n" + output;
    ASSERT_EQ(status, 0) << all;
    ASSERT_NE(transcript.find("application full yes\n"), std::string::npos) << all;

    // The agent's truth: the tunnel is up, and its statistics are shown.
    const std::string state = TempDir::Read(dir.Path("state.out"));
    EXPECT_TRUE(std::regex_match(state, std::regex("Tunnel up\nCurrent State \\(1\\): Connected[^\n]*\n"))) << state;
    EXPECT_NE(transcript.find("status state 0\n"), std::string::npos) << all;
    const std::string stats = TempDir::Read(dir.Path("stats.out"));
    EXPECT_NE(stats.find("VPN Stats:\n\t" + VPNStats::getTranslatedLabel(VPNStats::State) + "Connected\n"),
              std::string::npos)
        << stats;
    EXPECT_NE(transcript.find("status stats 0\n"), std::string::npos) << all;

    // The connect is refused at once with the library's notice, with the status of a
    // request answered but failed; the application keeps the capability.
    const std::string connect = TempDir::Read(dir.Path("connect.out"));
    EXPECT_NE(connect.find("Notice (Error): Connect capability is unavailable. Another Vexlo Morrowline application "
                           "acquired it."),
              std::string::npos)
        << connect;
    EXPECT_EQ(connect.find("Failed to contact vpn service"), std::string::npos) << connect;
    EXPECT_NE(transcript.find("status connect 3\n"), std::string::npos) << all;

    // The disconnect goes to the agent, which ends the tunnel.
    const std::string disconnect = TempDir::Read(dir.Path("disconnect.out"));
    EXPECT_TRUE(std::regex_search(disconnect, std::regex("(^|\n)Current State \\(4\\): Disconnected\n$"))) << disconnect;
    EXPECT_NE(transcript.find("status disconnect 0\n"), std::string::npos) << all;
    EXPECT_NE(transcript.find("application full after yes\nend\n"), std::string::npos) << all;
}

}  // namespace examplebesidetest

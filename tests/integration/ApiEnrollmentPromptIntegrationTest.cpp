// An enrollment prompt whose request is gone, through the public API, end to
// end. An application of ClientIfc connects to vpn.test (the stand-in gateway's
// login form) and holds the form; the stand-in agent then asks for enrollment
// data, and the application gets the enrollment prompt with its CA challenge
// password entry. While that prompt is shown the agent sends its
// certificate-expiry request, which takes the enrollment's place. The
// application then submits the prompt with a challenge password it can
// recognise: the answers go nowhere, neither to the gateway (after the submit
// it hears at most the logout of the attempt the application then cancels) nor to
// the agent, and no log holds that password.
//
// Like ApiProxyPromptIntegrationTest, the test program runs itself again as the
// application through testbed/run-example (namespaces of its own, the stand-in
// agent on its fixed port, the stand-in gateway as vpn.test:443). The
// application signals the agent (SIGUSR1) to send each of its two requests, so
// that each comes at a known step, and writes what it saw to a transcript that
// the test reads with the peers' logs.
#include "cli/ExampleFixtures.h"
#include "cli/ProgramRun.h"
#include "common/HexText.h"
#include "common/TempDir.h"
#include "integration/StandInGateway.h"
#include "integration/TranscriptApplication.h"
#include "net/NetnsTestSupport.h"
#include "prefs/PreferenceMgrTestSupport.h"

#include <vpnapi/ClientIfc.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <limits.h>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace apienrolltest {

using namespace std::chrono_literals;

using apitest::kRunner;
using apitest::kLogin;
constexpr const char* kChildVariable = "VPN_API_ENROLL_APPLICATION";
constexpr const char* kDirVariable = "VPN_API_ENROLL_DIR";

// What the application types into the withdrawn prompt.
const char* const kChallengePassword = "Ca-Challenge-Typed-5917";
const char* const kEnrollUser = "enroll-dana-31";

// vpn.test with a certificate-enrollment section that asks for the CA password.
const std::string kEnrollProfile = prefmgr_test::profileXml("<CertificateEnrollment><CertificateSCEP><Name_CN>"
                                                            "%USER%</Name_CN></CertificateSCEP>"
                                                            "<CAURL "
                                                            "PromptForChallengePW=\"true\">http://ca.test/"
                                                            "scep</CAURL></CertificateEnrollment>\n",
                                                            prefmgr_test::hostEntry("vpn.test", "vpn.test"));

// The agent: the enrollment-data request on the first SIGUSR1, the
// certificate-expiry request on the second (message 27, values protected under
// the exchanged key).
const char* const kAgentScenario =
    R"({"name": "enrollment prompt withdrawn", "protected_ids": [19, 24, 27],
 "connect_host": {"answers": [{"primary": "127.0.0.1"}]},
 "pushes": [
  {"at": "signal", "nth": 1, "kind": "raw", "msg_id": 27, "as": "request",
   "attrs": [{"type": 1, "inline": 2, "protected": true}, {"type": 3, "inline": 1, "protected": true},
             {"type": 5, "str": "vpn.test", "protected": true}, {"type": 4, "str": "enroll.xml", "protected": true}]},
  {"at": "signal", "nth": 2, "kind": "raw", "msg_id": 27, "as": "request",
   "attrs": [{"type": 1, "inline": 2, "protected": true}, {"type": 3, "inline": 2, "protected": true},
             {"type": 11, "str": "00112233445566778899AABBCCDDEEFF00112233", "protected": true}]}]})";

size_t occurrences(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Messages 27 (enrollment) the stand-in agent received from the library.
size_t agentReplies(const std::string& log)
{
    size_t n = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        n += line.find("\"event\": \"recv\"") != std::string::npos && line.find("\"id\": 27,") != std::string::npos;
    }
    return n;
}

// Requests the stand-in gateway logged so far (each answered by a rule).
size_t gatewayRequests(const std::string& log)
{
    return occurrences(log, "\"event\": \"request\"");
}

// ---- The application (runs inside testbed/run-example) ----

class EnrollmentPromptApplication : public apitest::TranscriptApplication
{
public:
    explicit EnrollmentPromptApplication(const std::string& dir) : TranscriptApplication(dir + "/transcript"), m_dir(dir)
    {
    }

protected:
    void StateCB(VPNState state, VPNSubState, std::string text) override
    {
        write("state " + std::to_string(static_cast<int>(state)) + " " + text);
        m_done = m_done || (m_submitted && state == DISCONNECTED);
    }
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        PromptEntry* challenge = prompt.getPromptEntry("challengepw");
        if (challenge == nullptr) {
            // The gateway's form: held, and the agent asked to start enrollment.
            write("form prompt");
            if (!signalAgent()) write("signal failed");
            return;
        }
        write("enrollment prompt");
        // The agent's expiry request takes the enrollment's place; its answer is
        // the sign that the library handled it.
        if (!signalAgent()) write("signal failed");
        if (!StandInAgent::waitUntil([&] { return agentReplies(TempDir::Read(m_dir + "/agent.log")) > 0; })) {
            write("expiry not answered");
        }
        challenge->setValue(kChallengePassword);
        if (PromptEntry* user = prompt.getPromptEntry("username")) user->setValue(kEnrollUser);
        write("gateway requests before submit " +
              std::to_string(gatewayRequests(TempDir::Read(m_dir + "/gateway.log"))));
        m_submitted = true;
        UserSubmit();
        // Cancels the attempt, which the gateway hears as a logout; whatever the submit
        // started was queued to the connect thread before it.
        disconnect();
    }

private:
    // SIGUSR1 to the stand-in agent, whose pid its ready file holds.
    static bool signalAgent()
    {
        const char* ready = std::getenv("VPN_STANDIN_AGENT_READY");
        const std::string text = ready != nullptr ? TempDir::Read(ready) : std::string();
        const size_t at = text.find("\"pid\": ");
        if (at == std::string::npos) return false;
        const pid_t pid = static_cast<pid_t>(std::atoi(text.c_str() + at + 7));
        return pid > 0 && ::kill(pid, SIGUSR1) == 0;
    }

    const std::string m_dir;
    bool m_submitted = false;
};

TEST(ApiEnrollmentPromptIntegrationTest, ASubmitOfAWithdrawnEnrollmentPromptSendsNothing)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    if (const char* child = std::getenv(kChildVariable); child != nullptr && name == child) {
        EnrollmentPromptApplication(std::getenv(kDirVariable)).run(60s);
        return;
    }

    TempDir dir;
    dir.Write("enroll.xml", kEnrollProfile);
    dir.Write("policy.xml", clitest::kBypassDownloaderPolicy);
    dir.Write("debuglogconfig.json", clitest::MaxLevelDebugLogConfig());
    dir.Write("agent-scenario.json", kAgentScenario);
    const std::string self = apitest::ThisProgram();
    ASSERT_FALSE(self.empty());
    const std::vector<std::string> args{"/bin/bash",
                                        kRunner,
                                        "--agent",
                                        dir.Path("agent-scenario.json"),
                                        "--agent-log",
                                        dir.Path("agent.log"),
                                        "--gateway",
                                        kLogin,
                                        "--gateway-log",
                                        dir.Path("gateway.log"),
                                        "--gateway-pki",
                                        gateway_test::testPki(),
                                        "--profile",
                                        dir.Path("enroll.xml"),
                                        "--local-policy",
                                        dir.Path("policy.xml"),
                                        "--syslog",
                                        dir.Path("library.log"),
                                        "--debug-log-config",
                                        dir.Path("debuglogconfig.json"),
                                        "--",
                                        self,
                                        "--gtest_filter=" + name};
    std::string output;
    const int status = nettest::RunCaptured(
        args, output, {std::string(kChildVariable) + "=" + name, std::string(kDirVariable) + "=" + dir.Root()},
        std::chrono::seconds(120));
    std::vector<std::string> transcript;
    std::ifstream in(dir.Path("transcript"));
    for (std::string line; std::getline(in, line);)
        transcript.push_back(line);
    std::string all;
    for (const std::string& line : transcript)
        all += line + "\n";
    all += "---- run:\n" + output;
    const std::string gatewayLog = TempDir::Read(dir.Path("gateway.log"));
    const std::string agentLog = TempDir::Read(dir.Path("agent.log"));
    const std::string libraryLog = TempDir::Read(dir.Path("library.log"));

    ASSERT_EQ(status, 0) << all;
    // The form came first, then the enrollment prompt; the expiry request was
    // answered before the submit, and the attempt ended.
    const std::vector<std::string> steps = {"form prompt", "enrollment prompt"};
    std::vector<std::string> seen;
    for (const std::string& line : transcript) {
        if (line.find(" prompt") != std::string::npos || line.find("failed") != std::string::npos ||
            line.find("not answered") != std::string::npos) {
            seen.push_back(line);
        }
    }
    ASSERT_EQ(seen, steps) << all;
    ASSERT_EQ(transcript.back(), "end") << all;

    // After the submit the gateway heard at most the cancelled attempt's logout: no
    // answer to its form went out.
    const std::string before = "gateway requests before submit ";
    size_t requestsBefore = 0;
    for (const std::string& line : transcript) {
        if (line.rfind(before, 0) == 0) requestsBefore = std::stoul(line.substr(before.size()));
    }
    const std::vector<std::string> rules = clitest::GatewayRules(gatewayLog);
    ASSERT_GT(requestsBefore, 0u) << all;
    ASSERT_LE(requestsBefore, rules.size()) << gatewayLog;
    // (The logout may still be on its way when the application ends.)
    for (size_t i = requestsBefore; i < rules.size(); ++i) EXPECT_EQ(rules[i], "logout") << gatewayLog;
    EXPECT_EQ(gatewayLog.find("type=\\\"auth-reply\\\""), std::string::npos) << gatewayLog;
    // The CA password went nowhere: not to the gateway, not to the agent, into no
    // log.
    for (const std::string* log : {&gatewayLog, &agentLog, &libraryLog, static_cast<const std::string*>(&output)}) {
        EXPECT_EQ(log->find(kChallengePassword), std::string::npos) << *log;
    }
    EXPECT_EQ(agentLog.find(HexText(std::string_view(kChallengePassword))), std::string::npos) << agentLog;
}

} // namespace apienrolltest

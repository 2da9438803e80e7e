// An application that disconnects while the gateway's login form is open and connects again
// at once, end to end through the public API: the second request is accepted and reaches
// its own form (the clean-up of the first attempt must not end it), and its answers bring
// the tunnel up; the first attempt's form, when it comes after the second began, is never
// shown. An application that disconnects in the pause before a retry contacts the
// gateway: that attempt contacts no one. The application (ClientIfc, callbacks delivered by
// ProcessEvents on its own thread) needs the agent's fixed port, the installation directory and a HOME of its own:
// the test runs this test program again through testbed/run-example (network and mount
// namespaces, the stand-in agent, the stand-in gateway as vpn.test:443), where the same test
// plays the application and writes what it saw to a transcript; the test here reads that
// and the gateway's and the agent's logs.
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
#include <type_traits>
#include <utility>
#include <vector>

namespace apireconnecttest {

using namespace std::chrono_literals;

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

// Writes each state and each form, answers every form, and is done at Connected.
class AnsweringApplication : public apitest::TranscriptApplication
{
public:
    using TranscriptApplication::TranscriptApplication;

protected:
    void StateCB(VPNState state, VPNSubState, std::string text) override
    {
        write("state " + std::to_string(static_cast<int>(state)) + " " + text);
        m_done = m_done || state == CONNECTED;
    }
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        write("form prompt");
        if (PromptEntry* user = prompt.getPromptEntry(PromptEntry::Username)) user->setValue("user");
        if (PromptEntry* password = prompt.getPromptEntry(PromptEntry::Password)) password->setValue("pass");
        UserSubmit();
    }
};

// While the first attempt waits for the gateway's form (the gateway has logged its init):
// disconnect and connect again. The first attempt's form, when the gateway sends it at last,
// belongs to the replaced attempt: it is never shown. Every form shown is answered.
class ReplacedFormApplication : public AnsweringApplication
{
public:
    ReplacedFormApplication(const std::string& transcript, std::string gatewayLog)
        : AnsweringApplication(transcript), m_gatewayLog(std::move(gatewayLog))
    {
    }

protected:
    std::chrono::milliseconds pollStep() const override { return std::chrono::milliseconds(20); }
    void afterDelivery() override
    {
        if (m_reconnected || m_contacting == 0 ||
            TempDir::Read(m_gatewayLog).find("\"rule\": \"init\"") == std::string::npos) {
            return;
        }
        m_reconnected = true;
        ClientIfc::disconnect();
        write(ClientIfc::connect("vpn.test") ? "reconnect accepted" : "reconnect refused");
    }
    void NoticeCB(const std::string& notice, MessageType type, bool sensitive) override
    {
        TranscriptApplication::NoticeCB(notice, type, sensitive);
        if (notice == "Contacting vpn.test.") ++m_contacting;
    }

private:
    const std::string m_gatewayLog;
    int m_contacting = 0;
    bool m_reconnected = false;
};

// A login gateway whose first init gets `firstInit` (a response) and every later one the
// form at once.
std::string gatewayWithFirstInit(const std::string& firstInit)
{
    return R"({"rules": [
  {"name": "init", "method": "POST", "path": "/", "body_contains": "type=\"init\"",
   "responses": [)" + firstInit + R"(, {"doc": {"type": "auth-request"}, "aggregate_auth_header": "1"}]},
  {"name": "answer", "method": "POST", "body_contains": "type=\"auth-reply\"",
   "responses": [{"doc": {"type": "complete", "session_token": "TOK-USER@32768@F00D", "config": true,
                          "server_cert_hash": "0123456789ABCDEF0123456789ABCDEF01234567"},
                  "aggregate_auth_header": "1", "set_cookies": ["sarnelt=TOK-USER@32768@F00D; path=/; secure"]}]},
  {"name": "logout", "method": "POST", "body_contains": "type=\"logout\"",
   "responses": [{"doc": {"type": "complete", "session_token": ""}, "aggregate_auth_header": "1"}]}],
  "default": {"status": 404}})";
}

// The first attempt fails at the gateway; the retry then pauses before contacting it (a
// host that failed moments ago), and the application disconnects in that pause and connects
// again. The forms are answered.
class PauseDisconnectApplication : public AnsweringApplication
{
public:
    using AnsweringApplication::AnsweringApplication;

protected:
    void afterDelivery() override
    {
        if (m_retryNow) {
            m_retryNow = false;
            write(ClientIfc::connect("vpn.test") ? "retry accepted" : "retry refused");
        } else if (m_disconnectNow) {
            m_disconnectNow = false;
            ClientIfc::disconnect();
            write("disconnected in the pause");
            write(ClientIfc::connect("vpn.test") ? "reconnect accepted" : "reconnect refused");
        }
    }
    void NoticeCB(const std::string& notice, MessageType type, bool sensitive) override
    {
        TranscriptApplication::NoticeCB(notice, type, sensitive);
        if (notice == "Contacting vpn.test." && ++m_contacting == 2) m_disconnectNow = true;
    }
    void StateCB(VPNState state, VPNSubState subState, std::string text) override
    {
        if (state == DISCONNECTED && m_contacting == 1 && !m_retried) {
            m_retried = m_retryNow = true;
        }
        AnsweringApplication::StateCB(state, subState, text);
    }

private:
    int m_contacting = 0;
    bool m_retried = false;
    bool m_retryNow = false;
    bool m_disconnectNow = false;
};

// ---- The test's side ----

// A run of the application, with the gateway's and the agent's logs.
struct AppRun : apitest::ApplicationRun
{
    std::string gatewayLog;
    std::string agentLog;

    size_t countGateway(const std::string& rule) const
    {
        const std::vector<std::string> rules = clitest::GatewayRules(gatewayLog);
        return static_cast<size_t>(std::count(rules.begin(), rules.end(), rule));
    }
    // The connect notifications (id 23) the agent received.
    size_t connectNotifications() const
    {
        size_t n = 0;
        size_t start = 0;
        while (start < agentLog.size()) {
            const size_t end = agentLog.find('\n', start);
            const std::string line = agentLog.substr(start, end == std::string::npos ? std::string::npos : end - start);
            n += line.find("\"event\": \"pretunnel\"") != std::string::npos &&
                         line.find("\"id\": 23,") != std::string::npos
                     ? 1
                     : 0;
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return n;
    }
    std::string all() const { return ApplicationRun::all() + "---- gateway:\n" + gatewayLog; }
    // Two inits reached the gateway, one form was shown and its answer alone reached the
    // gateway, the tunnel came up and the run ended in time.
    void expectOneLoginOfTwoInits() const
    {
        EXPECT_EQ(countGateway("init"), 2u) << all();
        EXPECT_EQ(count("form prompt"), 1u) << all();
        EXPECT_EQ(countGateway("answer"), 1u) << all();
        EXPECT_GE(count("state 1 Connected"), 1u) << all();
        EXPECT_EQ(transcript.back(), "end") << all();
    }
};

// In the application's run: plays the application and returns true. In the test's own run:
// false.
template <typename Application>
bool playApplication()
{
    const char* child = std::getenv(kChildVariable);
    if (child == nullptr || apitest::CurrentTestName() != child) return false;
    const std::string dir = std::getenv(kDirVariable);
    if constexpr (std::is_constructible_v<Application, std::string, std::string>) {
        Application application(dir + "/transcript", dir + "/gateway.log");
        application.run(60s);
    } else {
        Application application(dir + "/transcript");
        application.run(60s);
    }
    return true;
}

// Runs this test's application against the stand-in agent and a gateway with the scenario.
AppRun runApplication(const std::string& gatewayScenario)
{
    TempDir dir;
    dir.Write("vpn-test.xml", clitest::kVpnTestProfile);
    dir.Write("policy.xml", clitest::kBypassDownloaderPolicy);
    dir.Write("gateway.json", gatewayScenario);
    AppRun run;
    static_cast<apitest::ApplicationRun&>(run) = apitest::RunApplication(
        {"--agent", kAgentScenario, "--agent-log", dir.Path("agent.log"), "--gateway", dir.Path("gateway.json"),
         "--gateway-log", dir.Path("gateway.log"), "--gateway-pki", gateway_test::testPki(), "--profile",
         dir.Path("vpn-test.xml"), "--local-policy", dir.Path("policy.xml")},
        {std::string(kChildVariable) + "=" + apitest::CurrentTestName(), std::string(kDirVariable) + "=" + dir.Root()},
        dir.Path("transcript"));
    run.gatewayLog = TempDir::Read(dir.Path("gateway.log"));
    run.agentLog = TempDir::Read(dir.Path("agent.log"));
    return run;
}

TEST(ApiReconnectIntegrationTest, AConnectRightAfterADisconnectDuringTheFormReachesItsOwnForm)
{
    if (playApplication<ReconnectApplication>()) return;
    const AppRun run = runApplication(TempDir::Read(kLogin));

    ASSERT_EQ(run.status, 0) << run.all();
    ASSERT_EQ(run.count("reconnect accepted"), 1u) << run.all();
    // The accepted request went on to its own form, and its answers brought the tunnel up.
    EXPECT_EQ(run.count("form prompt 2"), 1u) << run.all();
    // The agent's state may be reported again after the session information; once is enough.
    EXPECT_GE(run.count("state 1 Connected"), 1u) << run.all();
    EXPECT_EQ(run.transcript.back(), "end") << run.all();
    EXPECT_EQ(run.countGateway("init"), 2u) << run.all();
    EXPECT_EQ(run.countGateway("answer"), 1u) << run.all();
}

TEST(ApiReconnectIntegrationTest, TheFormOfAReplacedAttemptIsNeverShown)
{
    if (playApplication<ReplacedFormApplication>()) return;
    // The first attempt's form comes 3 s late.
    const AppRun run =
        runApplication(gatewayWithFirstInit(R"({"delay_ms": 3000, "doc": {"type": "auth-request"}, "aggregate_auth_header": "1"})"));

    ASSERT_EQ(run.status, 0) << run.all();
    ASSERT_EQ(run.count("reconnect accepted"), 1u) << run.all();
    // Both inits reached the gateway; only the second attempt's form was shown and answered.
    run.expectOneLoginOfTwoInits();
}

TEST(ApiReconnectIntegrationTest, ADisconnectInThePauseBeforeTheGatewayIsContactedEndsThatAttempt)
{
    if (playApplication<PauseDisconnectApplication>()) return;
    // The first attempt's init is refused.
    const AppRun run = runApplication(gatewayWithFirstInit(R"({"status": 404})"));

    ASSERT_EQ(run.status, 0) << run.all();
    ASSERT_EQ(run.count("retry accepted"), 1u) << run.all();
    ASSERT_EQ(run.count("disconnected in the pause"), 1u) << run.all();
    ASSERT_EQ(run.count("reconnect accepted"), 1u) << run.all();
    // The attempt disconnected in its pause sent no init, no connect notification, and
    // raised no form: the first attempt and the last one did.
    EXPECT_EQ(run.connectNotifications(), 2u) << run.all() << run.agentLog;
    run.expectOneLoginOfTwoInits();
}

}  // namespace apireconnecttest

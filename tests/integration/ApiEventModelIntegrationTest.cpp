// A login through the public API in both delivery models, end to end. An application of
// ClientIfc connects to vpn.test (the stand-in gateway's login form) and answers the form
// with UserSubmit. In the pumped model it overrides EventAvailable and delivers the
// callbacks itself with ProcessEvents; in the library's default model it keeps
// EventAvailable, so its callbacks run on the library's threads and the gateway dialogue
// and the tunnel hand-over run on the thread that submits. It answers inside UserPromptCB
// or, later, from a thread of its own (or from two at once: one answer reaches the
// gateway); a login that needs no form is there too. Every row reaches Connected, no
// failure notice comes first, and no error notice comes at all: the tunnel wait is cut short here,
// so a submit that held a lock the agent link's report needs ends in "Connection attempt
// has failed." long before the run's limit. An application that disconnects as soon as
// it hears Connected hears Disconnecting and Disconnected, never Connected again.
//
// Like ApiProxyPromptIntegrationTest, the test program runs itself again as the
// application through testbed/run-example (namespaces of its own, the stand-in agent on
// its fixed port, the stand-in gateway as vpn.test:443) and writes what it saw to a
// transcript that the test reads.
#include "api/ClientIfcInternal.h"
#include "api/ConnectMgrAdapter.h"
#include "cli/ExampleFixtures.h"
#include "cli/ProgramRun.h"
#include "common/TempDir.h"
#include "integration/StandInGateway.h"
#include "integration/TranscriptApplication.h"
#include "ipc/AgentIfc.h"
#include "net/NetnsTestSupport.h"

#include <vpnapi/ClientIfc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <limits.h>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace apieventtest {

using namespace std::chrono_literals;

using apitest::kRunner;
using apitest::kLogin;
const std::string kAgentScenario = std::string(VPN_SOURCE_DIR) + "/testbed/agent/scenarios/gateway-login.json";
constexpr const char* kChildVariable = "VPN_API_EVENT_APPLICATION";
constexpr const char* kCaseVariable = "VPN_API_EVENT_CASE";
constexpr const char* kDirVariable = "VPN_API_EVENT_DIR";

// The gateway completes the login at once, without a form.
const char* const kNoFormLogin = R"({"name": "login without a form", "rules": [
  {"name": "init", "method": "POST", "path": "/", "body_contains": "type=\"init\"",
   "responses": [{"doc": {"type": "complete", "session_token": "TOK-NOFORM@32768@F00D", "config": true,
                          "server_cert_hash": "0123456789ABCDEF0123456789ABCDEF01234567"},
                  "aggregate_auth_header": "1", "set_cookies": ["sarnelt=TOK-NOFORM@32768@F00D; path=/; secure"]}]},
  {"name": "logout", "method": "POST", "body_contains": "type=\"logout\"",
   "responses": [{"doc": {"type": "complete", "session_token": ""}, "aggregate_auth_header": "1"}]}],
  "default": {"status": 404}})";

// The agent of the disconnect cases answers its session-information request late, after
// the application's disconnect and before its own Disconnecting: the agent link then
// repeats the unchanged Connected (times at scale 1).
const char* const kLateSessionInfoAgent = R"({"name": "late session information",
  "connect_host": {"answers": [{"primary": "127.0.0.1"}]},
  "answer_session_info_requests": false,
  "pushes": [{"at": "after_first_session_info_request", "delay_ms": 300, "kind": "session_info"}],
  "on_disconnect": {"delay_ms": 1000}})";

// The tunnel wait of the application's connection manager: short, so that a submit that
// keeps the agent's Connected from being reported fails within the run's limit.
constexpr unsigned int kTunnelWaitMs = 4000;

enum class Delivery { Pumped, LibraryThreads };
enum class Answer { InCallback, FromAnotherThread, FromTwoThreadsAtOnce, NoForm };

struct Case
{
    const char* name;
    Delivery delivery;
    Answer answer;
    bool disconnectOnConnected = false;
};

const std::vector<Case> kLoginCases = {
    {"pumped, answered in the callback", Delivery::Pumped, Answer::InCallback},
    {"library threads, answered in the callback", Delivery::LibraryThreads, Answer::InCallback},
    {"library threads, answered later from another thread", Delivery::LibraryThreads, Answer::FromAnotherThread},
    {"library threads, two threads submitting at once", Delivery::LibraryThreads, Answer::FromTwoThreadsAtOnce},
    {"library threads, no form", Delivery::LibraryThreads, Answer::NoForm},
};

const std::vector<Case> kDisconnectCases = {
    {"pumped", Delivery::Pumped, Answer::InCallback, true},
    {"library threads", Delivery::LibraryThreads, Answer::InCallback, true},
};

// The real connection manager with the short tunnel wait.
IConnectMgr* createShortWaitConnectMgr(ClientIfcBase&, AgentIfc& agent)
{
    auto* core = dynamic_cast<ClientIfcInternal*>(agent.getClient());
    if (core == nullptr) return nullptr;
    ConnectMgr::Timings timings;
    timings.tunnelWaitMs = kTunnelWaitMs;
    return new ConnectMgrAdapter(*core, agent, timings);
}

// ---- The application (runs inside testbed/run-example) ----

class EventModelApplication : public ClientIfc
{
public:
    EventModelApplication(const Case& c, const std::string& transcript) : m_case(c), m_out(transcript) {}

    // Attaches, connects to vpn.test and waits until the attempt has ended (Connected, or
    // Disconnected after the disconnect the case asks for, or after a failure) or the
    // limit passed; then detaches.
    void run(std::chrono::seconds limit)
    {
        std::thread answerer([this] { answerLater(); });
        std::optional<std::thread> secondAnswerer;
        if (m_case.answer == Answer::FromTwoThreadsAtOnce) secondAnswerer.emplace([this] { answerLater(); });
        if (!attach(ClientType_CLI, true, true)) {
            write("attach failed");
        } else {
            write("connect");
            if (!ClientIfc::connect("vpn.test")) write("connect refused");
            const auto deadline = std::chrono::steady_clock::now() + limit;
            std::unique_lock<std::mutex> guard(m_lock);
            while (!m_done && std::chrono::steady_clock::now() < deadline) {
                m_wake.wait_until(guard, deadline, [this] { return m_done || m_eventAvailable; });
                if (m_eventAvailable) {
                    m_eventAvailable = false;
                    guard.unlock();
                    ProcessEvents();
                    guard.lock();
                }
            }
            const bool done = m_done;
            guard.unlock();
            // No callback runs once detach has returned.
            detach();
            write(done ? "end" : "end timed out");
        }
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stopAnswerer = true;
        }
        m_wake.notify_all();
        answerer.join();
        if (secondAnswerer) secondAnswerer->join();
    }

protected:
    void StatsCB(VPNStats&) override {}
    void StateCB(VPNState state, VPNSubState, std::string text) override
    {
        write("state " + std::to_string(static_cast<int>(state)) + " " + text);
        bool disconnectNow = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (state == CONNECTED && m_case.disconnectOnConnected && !m_disconnectAsked) {
                m_disconnectAsked = disconnectNow = true;
            } else if (m_case.disconnectOnConnected ? state == DISCONNECTED && m_disconnectAsked
                                                    : state == CONNECTED || (state == DISCONNECTED && m_failed)) {
                m_done = true;
            }
        }
        if (disconnectNow) {
            write("disconnect");
            disconnect();
        }
        m_wake.notify_all();
    }
    void BannerCB(const std::string&) override { setBannerResponse(true); }
    void NoticeCB(const std::string& notice, MessageType, bool) override
    {
        write("notice " + notice);
        if (notice == "Connection attempt has failed.") {
            std::lock_guard<std::mutex> lock(m_lock);
            m_failed = true;
        }
    }
    void ServiceReadyCB() override {}
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        write("form prompt");
        if (PromptEntry* user = prompt.getPromptEntry(PromptEntry::Username)) user->setValue("user");
        if (PromptEntry* password = prompt.getPromptEntry(PromptEntry::Password)) password->setValue("pass");
        if (m_case.answer == Answer::FromAnotherThread || m_case.answer == Answer::FromTwoThreadsAtOnce) {
            {
                std::lock_guard<std::mutex> lock(m_lock);
                ++m_formsDue;
            }
            m_wake.notify_all();
            return;
        }
        UserSubmit();
        write("submitted");
    }
    void CertBlockedCB(const std::string& text) override
    {
        write("certificate blocked " + text);
        setCertBlockedResponse(false);
    }
    void CertWarningCB(const std::string& text, const std::list<std::string>&, bool) override
    {
        write("certificate warning " + text);
        setCertWarningResponse(false, false);
    }
    // EventAvailable is kept: the library delivers at once, on its own threads.

    // The pumped application's EventAvailable: run() delivers.
    void wakeForEvents()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_eventAvailable = true;
        }
        m_wake.notify_all();
    }

private:
    // The answering thread: submits the prompt the callback filled, after the callback
    // has returned. With two of them, both submit each form at the same moment.
    void answerLater()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        unsigned int answered = 0;
        for (;;) {
            m_wake.wait(guard, [&] { return m_stopAnswerer || m_formsDue > answered; });
            if (m_stopAnswerer) return;
            answered = m_formsDue;
            guard.unlock();
            if (m_case.answer == Answer::FromTwoThreadsAtOnce) m_bothAnswering.arrive_and_wait();
            UserSubmit();
            write("submitted from another thread");
            guard.lock();
        }
    }
    void write(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_outLock);
        m_out << line << "\n";
        m_out.flush();
    }

    const Case m_case;
    std::mutex m_outLock;
    std::ofstream m_out;  // m_outLock
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_eventAvailable = false;   // m_lock
    bool m_done = false;             // m_lock
    bool m_failed = false;           // m_lock
    bool m_disconnectAsked = false;  // m_lock
    unsigned int m_formsDue = 0;     // m_lock
    std::barrier<> m_bothAnswering{2};
    bool m_stopAnswerer = false;     // m_lock
};

// The same application delivering its callbacks itself, with ProcessEvents on its thread.
class PumpedApplication final : public EventModelApplication
{
public:
    using EventModelApplication::EventModelApplication;

protected:
    void EventAvailable() override { wakeForEvents(); }
};

// In the application's run: plays the case's application and returns true. In the test's
// own run: false.
bool playApplication(const std::vector<Case>& cases)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    const char* child = std::getenv(kChildVariable);
    if (child == nullptr || name != child) return false;
    const Case& c = cases.at(std::strtoul(std::getenv(kCaseVariable), nullptr, 10));
    ClientIfcInternal::setConnectMgrCreateFunction(&createShortWaitConnectMgr);
    const std::string transcript = std::string(std::getenv(kDirVariable)) + "/transcript";
    if (c.delivery == Delivery::Pumped) {
        PumpedApplication(c, transcript).run(30s);
    } else {
        EventModelApplication(c, transcript).run(30s);
    }
    ClientIfcInternal::setConnectMgrCreateFunction(nullptr);
    return true;
}

// ---- The test's side ----

struct AppRun
{
    int status = -1;
    std::string output;
    std::vector<std::string> transcript;
    std::string gatewayLog;

    size_t count(const std::string& line) const
    {
        size_t n = 0;
        for (const std::string& l : transcript) n += l == line ? 1 : 0;
        return n;
    }
    // The states heard, in order ("state 1 Connected" -> 1).
    std::vector<int> states() const
    {
        std::vector<int> seen;
        for (const std::string& l : transcript) {
            if (l.rfind("state ", 0) == 0) seen.push_back(std::atoi(l.c_str() + 6));
        }
        return seen;
    }
    std::optional<size_t> first(const std::string& line) const
    {
        for (size_t i = 0; i < transcript.size(); ++i) {
            if (transcript[i] == line) return i;
        }
        return std::nullopt;
    }
    std::string all() const
    {
        std::string text;
        for (const std::string& l : transcript) text += l + "\n";
        return text + "---- run:\n" + output + "---- gateway:\n" + gatewayLog;
    }
};

AppRun runApplication(const Case& c, size_t index)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    TempDir dir;
    dir.Write("vpn-test.xml", clitest::kVpnTestProfile);
    dir.Write("policy.xml", clitest::kBypassDownloaderPolicy);
    dir.Write("no-form.json", kNoFormLogin);
    dir.Write("late-session-info.json", kLateSessionInfoAgent);
    const std::string self = apitest::ThisProgram();
    EXPECT_FALSE(self.empty());
    const std::vector<std::string> args{"/bin/bash",
                                        kRunner,
                                        "--agent",
                                        c.disconnectOnConnected ? dir.Path("late-session-info.json") : kAgentScenario,
                                        "--time-scale",
                                        "1",
                                        "--gateway",
                                        c.answer == Answer::NoForm ? dir.Path("no-form.json") : kLogin,
                                        "--gateway-log",
                                        dir.Path("gateway.log"),
                                        "--gateway-pki",
                                        gateway_test::testPki(),
                                        "--profile",
                                        dir.Path("vpn-test.xml"),
                                        "--local-policy",
                                        dir.Path("policy.xml"),
                                        "--",
                                        self,
                                        "--gtest_filter=" + name};
    const std::vector<std::string> env{std::string(kChildVariable) + "=" + name,
                                       std::string(kCaseVariable) + "=" + std::to_string(index),
                                       std::string(kDirVariable) + "=" + dir.Root()};
    AppRun run;
    run.status = nettest::RunCaptured(args, run.output, env, std::chrono::seconds(120));
    std::ifstream transcript(dir.Path("transcript"));
    for (std::string line; std::getline(transcript, line);) run.transcript.push_back(line);
    run.gatewayLog = TempDir::Read(dir.Path("gateway.log"));
    return run;
}

// ---- The cases ----

TEST(ApiEventModelIntegrationTest, ALoginAnsweredWithUserSubmitReachesConnectedInEitherDeliveryModel)
{
    if (playApplication(kLoginCases)) return;
    for (size_t i = 0; i < kLoginCases.size(); ++i) {
        const Case& c = kLoginCases[i];
        SCOPED_TRACE(c.name);
        const AppRun run = runApplication(c, i);
        ASSERT_EQ(run.status, 0) << run.all();
        EXPECT_EQ(run.count("form prompt"), c.answer == Answer::NoForm ? 0u : 1u) << run.all();
        if (c.answer == Answer::FromAnotherThread) {
            EXPECT_EQ(run.count("submitted from another thread"), 1u) << run.all();
        }
        if (c.answer == Answer::FromTwoThreadsAtOnce) {
            // Both submitted; one answer was taken and went to the gateway.
            EXPECT_EQ(run.count("submitted from another thread"), 2u) << run.all();
            const std::vector<std::string> rules = clitest::GatewayRules(run.gatewayLog);
            EXPECT_EQ(std::count(rules.begin(), rules.end(), "answer"), 1) << run.all();
        }
        // No error notice anywhere: an attach while the agent is disconnected cancels no
        // attempt, and a clean login fails nothing.
        EXPECT_EQ(run.count("notice The connection attempt was cancelled."), 0u) << run.all();
        // Connected, and no failure: the tunnel wait did not run out, and once the attempt
        // was under way (Connecting) no Disconnected came.
        EXPECT_EQ(run.count("notice Connection attempt has failed."), 0u) << run.all();
        const std::optional<size_t> connecting = run.first("state 0 Connecting");
        ASSERT_TRUE(connecting.has_value()) << run.all();
        ASSERT_TRUE(run.first("state 1 Connected").has_value()) << run.all();
        for (size_t i = *connecting; i < run.transcript.size(); ++i) {
            EXPECT_NE(run.transcript[i], "state 4 Disconnected") << run.all();
        }
        EXPECT_EQ(run.count("end"), 1u) << run.all();
    }
}

TEST(ApiEventModelIntegrationTest, ADisconnectRightAfterConnectedIsNeverFollowedByConnectedAgain)
{
    if (playApplication(kDisconnectCases)) return;
    for (size_t i = 0; i < kDisconnectCases.size(); ++i) {
        const Case& c = kDisconnectCases[i];
        SCOPED_TRACE(c.name);
        const AppRun run = runApplication(c, i);
        ASSERT_EQ(run.status, 0) << run.all();
        ASSERT_EQ(run.count("disconnect"), 1u) << run.all();
        // Connected (reports of it queued before the disconnect may follow), then from the
        // first Disconnecting on: Disconnecting (ours, then the agent's), then Disconnected,
        // never Connected again.
        std::vector<int> states = run.states();
        ASSERT_NE(std::find(states.begin(), states.end(), static_cast<int>(CONNECTED)), states.end()) << run.all();
        const auto disconnecting = std::find(states.begin(), states.end(), static_cast<int>(DISCONNECTING));
        ASSERT_NE(disconnecting, states.end()) << run.all();
        states.erase(states.begin(), disconnecting);
        const auto disconnected = std::find(states.begin(), states.end(), static_cast<int>(DISCONNECTED));
        ASSERT_NE(disconnected, states.end()) << run.all();
        EXPECT_TRUE(std::all_of(states.begin(), disconnected, [](int s) { return s == DISCONNECTING; })) << run.all();
        EXPECT_TRUE(std::all_of(disconnected, states.end(), [](int s) { return s == DISCONNECTED; })) << run.all();
        // Nor the Connected state's notice after the disconnect's.
        const std::optional<size_t> inProgress = run.first("notice Disconnect in progress, please wait...");
        ASSERT_TRUE(inProgress.has_value()) << run.all();
        for (size_t i = *inProgress; i < run.transcript.size(); ++i) {
            EXPECT_NE(run.transcript[i].rfind("notice Connected to", 0), 0u) << run.all();
        }
        // The disconnect ends a connected tunnel, not an attempt: no error notice.
        EXPECT_EQ(run.count("notice The connection attempt was cancelled."), 0u) << run.all();
        EXPECT_EQ(run.count("end"), 1u) << run.all();
    }
}

}  // namespace apieventtest

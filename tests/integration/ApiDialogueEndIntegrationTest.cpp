// The dialogues inside an attempt that wait on something outside the library, through the
// public API in both delivery models, end to end: the browser single sign-on, whose status
// poll waits for the user's browser, and a request the gateway holds while the link to the
// VPN service goes away.
//
// Single sign-on: the gateway's form asks for a browser login, the library opens the login
// page (BROWSER, through xdg-open) and polls the gateway until the browser has signed in. A
// browser that signs in (it fetches the page) brings the tunnel up; one that never does ends
// the attempt at the poll's deadline, with its warning and the session logged out; a cancel
// or a detach while the poll waits for its next round ends it at once. Without the event
// model there is no connect thread: the poll must still run (the library's request thread)
// and still end with the attempt.
//
// The agent lost while the gateway holds a request of the attempt: the new request of a
// tunnel-group change, or the posture module's version file. The application signals the
// stand-in agent once the gateway's log shows the held request; the agent goes away and
// listens again shortly after, and the library attaches to it again. The held request ends
// with the link, as the attempt does: the application is told Disconnected, no notice of the
// old attempt follows (the held request's own time-out, "Connection attempt has timed out",
// would come half a minute later), and a new connect reaches its own form at once without
// asking for the posture version again.
//
// Like ApiEventModelIntegrationTest, the test program runs itself again as the application
// through testbed/run-example (namespaces of its own, the stand-in agent on its fixed port,
// the stand-in gateway as vpn.test:443) and writes what it saw to a transcript that the test
// reads.
#include "api/ClientIfcInternal.h"
#include "api/ConnectMgrAdapter.h"
#include "cli/ExampleFixtures.h"
#include "common/TempDir.h"
#include "integration/DeliveryModelApplication.h"
#include "integration/StandInGateway.h"
#include "ipc/AgentIfc.h"
#include "ipc/ApiIpcTimings.h"

#include <vpnapi/ClientIfc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace apidialogueendtest {

using namespace std::chrono_literals;

constexpr const char* kChildVariable = "VPN_API_DIALOGUE_APPLICATION";
constexpr const char* kCaseVariable = "VPN_API_DIALOGUE_CASE";
constexpr const char* kDirVariable = "VPN_API_DIALOGUE_DIR";

const std::string kSsoLogin = std::string(VPN_SOURCE_DIR) + "/testbed/gateway/scenarios/sso-browser-login.json";
const std::string kAgentScenario = std::string(VPN_SOURCE_DIR) + "/testbed/agent/scenarios/gateway-login.json";

// The poll's pace and deadline in the application (the library's are 3 s and 2 minutes); the
// cases that end the attempt while the poll waits pace it slower than their run.
constexpr unsigned int kSsoPollMs = 100;
constexpr unsigned int kSsoSlowPollMs = 60000;
constexpr unsigned int kSsoDeadlineMs = 1500;
const char* const kPollNotice = "Checking status of browser based authentication...";
// A detach returns within this.
constexpr auto kDetachReturn = std::chrono::milliseconds(1000);
// A new connect after the agent came back reaches its form within this; the held request's
// own time-out is half a minute.
constexpr long long kAtOnceMs = 10000;
const char* const kDeadlineWarning =
    "notice Your browser authentication was not completed in the required time. Please try to connect again.";

// The tunnel-group change's request (an init naming the group) is held; a plain init gets
// the group form.
const char* const kGroupChangeHeld = R"({"name": "group change held", "rules": [
  {"name": "contractors-init", "method": "POST", "path": "/",
   "body_contains": ["type=\"init\"", "<group-select>Contractors</group-select>"], "responses": [{"stall": true}]},
  {"name": "init", "method": "POST", "path": "/", "body_contains": "type=\"init\"",
   "responses": [{"doc": {"type": "auth-request", "groups": ["Employees", "Contractors"],
                          "opaque": {"tunnel-group": "Employees"}, "message": "Employees log in here."},
                  "aggregate_auth_header": "1"}]},
  {"name": "logout", "method": "POST", "body_contains": "type=\"logout\"",
   "responses": [{"doc": {"type": "complete", "session_token": ""}, "aggregate_auth_header": "1"}]}],
  "default": {"status": 404}})";

// The first init's form asks for a posture check, whose version file is held; the next init
// gets a plain login form.
const char* const kPostureVersionHeld = R"({"name": "posture version held", "rules": [
  {"name": "init", "method": "POST", "path": "/", "body_contains": "type=\"init\"",
   "responses": [{"doc": {"type": "auth-request",
                          "posture": {"base_uri": "/CACHE", "token": "PTOKEN-1", "ticket": "PTICKET-1",
                                      "wait_uri": "/CACHE/vornstel/wait.html"}},
                  "aggregate_auth_header": "1"},
                 {"doc": {"type": "auth-request", "message": "Log in again."}, "aggregate_auth_header": "1"}]},
  {"name": "posture-version", "method": "GET", "path": "/CACHE/vornstel/install/binaries/update.txt",
   "responses": [{"stall": true}]},
  {"name": "logout", "method": "POST", "body_contains": "type=\"logout\"",
   "responses": [{"doc": {"type": "complete", "session_token": ""}, "aggregate_auth_header": "1"}]}],
  "default": {"status": 404}})";

// On SIGUSR1 the agent closes every connection and its listener, and listens again 300 ms
// later (times at scale 1).
const char* const kAgentGoingOnSignal = R"({"name": "going on a signal",
  "connect_host": {"answers": [{"primary": "127.0.0.1"}]},
  "pushes": [{"at": "signal", "kind": "stop_restart", "restart_after_ms": 300}]})";

using apitest::Delivery;

enum class Scenario {
    SsoSignedIn,         // the browser signs in
    SsoNotInTime,        // the browser never signs in
    SsoCancelled,        // the application cancels while the poll waits for its next round
    SsoDetached,         // the application detaches (from another thread) meanwhile
    GroupChangeHeld,     // the agent goes while the group change's request is held
    PostureVersionHeld,  // the agent goes while the posture version file is held
};

struct Case
{
    const char* name;
    Delivery delivery;
    Scenario scenario;
};

const std::vector<Case> kSsoSignedInCases = {
    {"pumped", Delivery::Pumped, Scenario::SsoSignedIn},
    {"library threads", Delivery::LibraryThreads, Scenario::SsoSignedIn},
};
const std::vector<Case> kSsoNotInTimeCases = {
    {"pumped", Delivery::Pumped, Scenario::SsoNotInTime},
    {"library threads", Delivery::LibraryThreads, Scenario::SsoNotInTime},
};
const std::vector<Case> kSsoEndedCases = {
    {"pumped, cancelled", Delivery::Pumped, Scenario::SsoCancelled},
    {"library threads, cancelled", Delivery::LibraryThreads, Scenario::SsoCancelled},
    {"pumped, detached", Delivery::Pumped, Scenario::SsoDetached},
    {"library threads, detached", Delivery::LibraryThreads, Scenario::SsoDetached},
};
const std::vector<Case> kGroupChangeCases = {
    {"pumped", Delivery::Pumped, Scenario::GroupChangeHeld},
    {"library threads", Delivery::LibraryThreads, Scenario::GroupChangeHeld},
};
const std::vector<Case> kPostureCases = {
    {"pumped", Delivery::Pumped, Scenario::PostureVersionHeld},
    {"library threads", Delivery::LibraryThreads, Scenario::PostureVersionHeld},
};

bool agentGoes(const Case& c)
{
    return c.scenario == Scenario::GroupChangeHeld || c.scenario == Scenario::PostureVersionHeld;
}

bool endsThePoll(const Case& c)
{
    return c.scenario == Scenario::SsoCancelled || c.scenario == Scenario::SsoDetached;
}

// The poll's pace of the case the application plays.
unsigned int g_ssoPollMs = kSsoPollMs;

// The real connection manager with the single sign-on poll's pace and short deadline.
IConnectMgr* createShortPollConnectMgr(ClientIfcBase&, AgentIfc& agent)
{
    auto* core = dynamic_cast<ClientIfcInternal*>(agent.getClient());
    if (core == nullptr) return nullptr;
    ConnectMgr::Timings timings;
    timings.ssoPollMs = g_ssoPollMs;
    timings.ssoPollDeadlineMs = kSsoDeadlineMs;
    // A host the library took for failed holds the next connect to it for the whole run.
    timings.failedHostDelayMs = 60000;
    return new ConnectMgrAdapter(*core, agent, timings);
}

// ---- The application (runs inside testbed/run-example) ----

class DialogueApplication : public apitest::DeliveryModelApplication
{
public:
    DialogueApplication(const Case& c, const std::string& dir)
        : DeliveryModelApplication(dir + "/transcript"), m_case(c), m_dir(dir)
    {
    }

    // Attaches, connects to vpn.test and delivers (pumped) until the case is done or the
    // limit passed; then detaches. Where the agent goes, a thread of the application's own
    // makes it go and connects again; where the poll is ended, a thread of its own cancels
    // or detaches.
    void run(std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::optional<std::thread> driver;
        if (!attach(ClientType_CLI, true, true)) {
            write("attach failed");
            return;
        }
        if (agentGoes(m_case)) {
            driver.emplace([this, deadline] { loseTheAgentThenConnectAgain(deadline); });
        }
        if (endsThePoll(m_case)) {
            driver.emplace([this, deadline] { endWhileThePollWaits(deadline); });
        }
        write("connect");
        if (!ClientIfc::connect("vpn.test")) write("connect refused");
        const bool done = deliverUntilDone(deadline);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (driver) driver->join();
        timedDetach("detach at the end");
        write(done ? "end" : "end timed out");
    }

protected:
    void StateCB(VPNState state, VPNSubState, std::string text) override
    {
        write("state " + std::to_string(static_cast<int>(state)) + " " + text);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (state == DISCONNECTED && m_agentGone) m_endedWithTheAgent = true;
            if (state == DISCONNECTED && m_cancelled) m_done = true;
            if (state == SSO_WAITING) m_ssoWaiting = true;
            if (state == DISCONNECTED && m_ssoWaiting) m_endedWhileSsoWaited = true;
            if (m_case.scenario == Scenario::SsoSignedIn && state == CONNECTED) m_done = true;
            if (m_case.scenario == Scenario::SsoNotInTime && m_endedWhileSsoWaited && m_warned) m_done = true;
        }
        m_wake.notify_all();
    }
    void BannerCB(const std::string&) override
    {
        write("banner");
        setBannerResponse(true);
    }
    void NoticeCB(const std::string& notice, MessageType type, bool) override
    {
        write("notice " + notice);
        if (type == MSG_ERROR) write("error " + notice);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if ("notice " + notice == kDeadlineWarning) m_warned = true;
            if (notice == kPollNotice) m_pollNoticed = true;
            if (m_case.scenario == Scenario::SsoNotInTime && m_endedWhileSsoWaited && m_warned) m_done = true;
        }
        m_wake.notify_all();
    }
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        bool again = false;
        bool firstForm = false;
        std::chrono::steady_clock::time_point asked;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            again = m_connectedAgain;
            asked = m_connectAgainAt;
            firstForm = !m_formShown;
            m_formShown = true;
        }
        if (again) {
            // The new attempt's form: how long after the connect that asked for it.
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  asked).count();
            write("new form after " + std::to_string(ms) + " ms");
            markDone();
            return;
        }
        write("form prompt");
        if (m_case.scenario == Scenario::GroupChangeHeld) {
            if (firstForm) {
                write("group change");
                if (!setNewTunnelGroup("Contractors")) write("group change refused");
            }
            return;
        }
        // A form to fill (the browser single sign-on's has nothing to fill, and the library
        // submits it itself).
        if (PromptEntry* user = prompt.getPromptEntry(PromptEntry::Username)) user->setValue("user");
        if (PromptEntry* password = prompt.getPromptEntry(PromptEntry::Password)) password->setValue("pass");
        UserSubmit();
        write("submitted");
    }

private:
    // Waits until the log file holds every needle on one line, count times, or the deadline
    // or the end of the run passed.
    bool waitForLog(const std::string& file, const std::vector<std::string>& needles, size_t count,
                    std::chrono::steady_clock::time_point deadline)
    {
        while (std::chrono::steady_clock::now() < deadline) {
            size_t found = 0;
            std::istringstream lines(TempDir::Read(file));
            for (std::string line; std::getline(lines, line);) {
                if (std::all_of(needles.begin(), needles.end(),
                                [&](const std::string& n) { return line.find(n) != std::string::npos; })) {
                    ++found;
                }
            }
            if (found >= count) return true;
            std::unique_lock<std::mutex> guard(m_lock);
            // Polls the log; no ordering rests on the pace.
            if (m_wake.wait_for(guard, 10ms, [this] { return m_stopping; })) return false;
        }
        return false;
    }

    // Detaches, and writes whether it returned within kDetachReturn.
    void timedDetach(const std::string& what)
    {
        const auto start = std::chrono::steady_clock::now();
        detach();
        write(what + (std::chrono::steady_clock::now() - start > kDetachReturn ? " returned late" : " returned"));
    }

    // The application's own thread: once the first status poll was answered "pending" and
    // its notice delivered (without the event model the poll's callbacks come as it returns,
    // when the next round is scheduled, a minute later), cancels or detaches.
    void endWhileThePollWaits(std::chrono::steady_clock::time_point deadline)
    {
        {
            std::unique_lock<std::mutex> guard(m_lock);
            if (!m_wake.wait_until(guard, deadline, [this] { return m_pollNoticed || m_stopping; }) || m_stopping) {
                return;
            }
        }
        if (!waitForLog(m_dir + "/gateway.log", {"\"rule\": \"pending\""}, 1, deadline)) return;
        if (m_case.scenario == Scenario::SsoCancelled) {
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_cancelled = true;
            }
            write("cancel");
            cancel();
            return;
        }
        timedDetach("detach");
        markDone();
    }

    // The application's own thread: once the gateway holds the attempt's request, the agent
    // goes (SIGUSR1; it listens again shortly after). Once the application was told
    // Disconnected and the library has attached to the agent again, it connects again.
    void loseTheAgentThenConnectAgain(std::chrono::steady_clock::time_point deadline)
    {
        if (!waitForLog(m_dir + "/gateway.log", {"\"event\": \"stall\""}, 1, deadline)) return;
        const char* ready = std::getenv("VPN_STANDIN_AGENT_READY");
        const std::string readyText = ready != nullptr ? TempDir::Read(ready) : std::string();
        const size_t pidAt = readyText.find("\"pid\": ");
        if (pidAt == std::string::npos) {
            write("no agent pid");
            return;
        }
        const pid_t agent = static_cast<pid_t>(std::atol(readyText.c_str() + pidAt + 7));
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_agentGone = true;
        }
        write("agent goes");
        ::kill(agent, SIGUSR1);
        {
            std::unique_lock<std::mutex> guard(m_lock);
            if (!m_wake.wait_until(guard, deadline, [this] { return m_endedWithTheAgent || m_stopping; })) return;
            if (m_stopping) return;
        }
        // The library's second link has its keys.
        if (!waitForLog(m_dir + "/agent.log", {"\"event\": \"key_exchange\"", "\"ok\": true"}, 2, deadline)) return;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_stopping) return;
                m_connectedAgain = true;
                m_connectAgainAt = std::chrono::steady_clock::now();
            }
            write("connect again");
            if (ClientIfc::connect("vpn.test")) {
                write("connect again accepted");
                return;
            }
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_connectedAgain = false;
            }
            write("connect again refused");
            // The library has not taken the new link's first state yet: asks again shortly;
            // no ordering rests on the pace.
            std::unique_lock<std::mutex> guard(m_lock);
            if (m_wake.wait_for(guard, 50ms, [this] { return m_stopping; })) return;
        }
    }

    const Case m_case;
    const std::string m_dir;
    bool m_stopping = false;            // m_lock
    bool m_formShown = false;           // m_lock
    bool m_ssoWaiting = false;          // m_lock
    bool m_endedWhileSsoWaited = false; // m_lock
    bool m_warned = false;              // m_lock
    bool m_pollNoticed = false;         // m_lock
    bool m_agentGone = false;           // m_lock
    bool m_endedWithTheAgent = false;   // m_lock
    bool m_connectedAgain = false;      // m_lock
    bool m_cancelled = false;           // m_lock
    std::chrono::steady_clock::time_point m_connectAgainAt;  // m_lock
};

// In the application's run: plays the case's application and returns true. In the test's
// own run: false.
bool playApplication(const std::vector<Case>& cases)
{
    const std::optional<size_t> index = apitest::CaseToPlay(kChildVariable, kCaseVariable);
    if (!index) return false;
    const Case& c = cases.at(*index);
    g_ssoPollMs = endsThePoll(c) ? kSsoSlowPollMs : kSsoPollMs;
    ClientIfcInternal::setConnectMgrCreateFunction(&createShortPollConnectMgr);
    // The library attaches to the agent again within a fifth of a second.
    const ApiIpcTimings timings = ApiIpcTimings::Scaled(10);
    ClientIfcInternal::setAgentTimingsOverride(&timings);
    const std::string dir = std::getenv(kDirVariable);
    if (c.delivery == Delivery::Pumped) {
        apitest::Pumped<DialogueApplication>(c, dir).run(30s);
    } else {
        DialogueApplication(c, dir).run(30s);
    }
    ClientIfcInternal::setAgentTimingsOverride(nullptr);
    ClientIfcInternal::setConnectMgrCreateFunction(nullptr);
    return true;
}

// ---- The test's side ----

struct AppRun : apitest::StandInRun
{
    size_t rules(const std::string& rule) const
    {
        const std::vector<std::string> all = clitest::GatewayRules(gatewayLog);
        return static_cast<size_t>(std::count(all.begin(), all.end(), rule));
    }
    // The transcript, the run's output, and the logs' events in short (the gateway's rules
    // and held requests, the agent's events and messages).
    std::string all() const
    {
        std::string text = apitest::ApplicationRun::all() + "---- gateway:\n";
        for (const std::string& rule : clitest::GatewayRules(gatewayLog)) text += rule + "\n";
        text += "stall_end " + std::to_string(occurrences(gatewayLog, "\"event\": \"stall_end\"")) + "\n---- agent:\n";
        std::istringstream lines(agentLog);
        for (std::string line; std::getline(lines, line);) {
            text += field(line, "\"t\": ") + " " + field(line, "\"event\": ") + " " + field(line, "\"name\": ") + "\n";
        }
        return text;
    }

private:
    static size_t occurrences(const std::string& text, const std::string& needle)
    {
        size_t n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }
    // The value after key on the line, up to the next comma (empty when absent).
    static std::string field(const std::string& line, const std::string& key)
    {
        const size_t at = line.find(key);
        if (at == std::string::npos) return std::string();
        const size_t begin = at + key.size();
        return line.substr(begin, line.find(',', begin) - begin);
    }
};

AppRun runApplication(const Case& c, size_t index)
{
    TempDir dir;
    dir.Write("vpn-test.xml", clitest::kVpnTestProfile);
    dir.Write("policy.xml", clitest::kBypassDownloaderPolicy);
    dir.Write("group-change-held.json", kGroupChangeHeld);
    dir.Write("posture-version-held.json", kPostureVersionHeld);
    dir.Write("agent-going.json", kAgentGoingOnSignal);
    // The user's browser: one that signs in by fetching the login page from the gateway, or
    // one that only opens.
    const std::string browser =
        c.scenario == Scenario::SsoSignedIn
            ? dir.Write("browser", "#!/bin/sh\nexec /usr/bin/curl --silent --fail --cacert '" +
                                       gateway_test::pki("ca.pem") +
                                       "' --resolve vpn.test:443:127.0.0.1 \"$1\" > /dev/null\n")
            : dir.Write("browser", "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(::chmod(browser.c_str(), 0755), 0);
    std::string gateway = kSsoLogin;
    if (c.scenario == Scenario::GroupChangeHeld) gateway = dir.Path("group-change-held.json");
    if (c.scenario == Scenario::PostureVersionHeld) gateway = dir.Path("posture-version-held.json");
    const std::vector<std::string> options{
        "--agent", agentGoes(c) ? dir.Path("agent-going.json") : kAgentScenario, "--agent-log", dir.Path("agent.log"),
        "--time-scale", "1", "--gateway", gateway, "--gateway-log", dir.Path("gateway.log"), "--gateway-pki",
        gateway_test::testPki(), "--profile", dir.Path("vpn-test.xml"), "--local-policy", dir.Path("policy.xml")};
    std::vector<std::string> env =
        apitest::CaseEnvironment(kChildVariable, kCaseVariable, kDirVariable, index, dir.Root());
    env.push_back("BROWSER=" + browser);
    AppRun run;
    static_cast<apitest::ApplicationRun&>(run) = apitest::RunApplication(options, env, dir.Path("transcript"));
    run.agentLog = TempDir::Read(dir.Path("agent.log"));
    run.gatewayLog = TempDir::Read(dir.Path("gateway.log"));
    return run;
}

// ---- The cases ----

// The browser signs in: the next status poll proves the session, the gateway completes and
// the tunnel comes up, in either model (without the event model the poll runs on the
// library's request thread).
TEST(ApiDialogueEndIntegrationTest, ASingleSignOnWhoseBrowserSignsInReachesTheSignedInPoll)
{
    if (playApplication(kSsoSignedInCases)) return;
    for (size_t i = 0; i < kSsoSignedInCases.size(); ++i) {
        const Case& c = kSsoSignedInCases[i];
        SCOPED_TRACE(c.name);
        const AppRun run = runApplication(c, i);
        ASSERT_EQ(run.status, 0) << run.all();
        EXPECT_EQ(run.count("end"), 1u) << run.all();
        EXPECT_FALSE(run.starting("state 8 ").empty()) << run.all();
        EXPECT_TRUE(run.first("state 1 Connected").has_value()) << run.all();
        EXPECT_EQ(run.rules("init"), 1u) << run.all();
        EXPECT_EQ(run.rules("signed-in"), 1u) << run.all();
        EXPECT_NE(run.gatewayLog.find("\"event\": \"sso_login\""), std::string::npos) << run.all();
        EXPECT_EQ(clitest::AgentEvents(run.agentLog, "start_parameters"), 1u) << run.all();
        EXPECT_EQ(run.starting("error "), std::vector<std::string>()) << run.all();
    }
}

// The browser never signs in: the polls stay pending until the poll's deadline, which ends
// the attempt with its warning and logs the session out, in either model.
TEST(ApiDialogueEndIntegrationTest, ASingleSignOnNotDoneInTimeEndsAtThePollsDeadline)
{
    if (playApplication(kSsoNotInTimeCases)) return;
    for (size_t i = 0; i < kSsoNotInTimeCases.size(); ++i) {
        const Case& c = kSsoNotInTimeCases[i];
        SCOPED_TRACE(c.name);
        const AppRun run = runApplication(c, i);
        ASSERT_EQ(run.status, 0) << run.all();
        EXPECT_EQ(run.count("end"), 1u) << run.all();
        EXPECT_EQ(run.count(kDeadlineWarning), 1u) << run.all();
        const std::vector<int> states = run.states();
        ASSERT_FALSE(states.empty()) << run.all();
        EXPECT_EQ(states.back(), static_cast<int>(DISCONNECTED)) << run.all();
        EXPECT_GE(run.rules("pending"), 1u) << run.all();
        EXPECT_EQ(run.rules("signed-in"), 0u) << run.all();
        EXPECT_EQ(run.rules("logout"), 1u) << run.all();
        EXPECT_EQ(clitest::AgentEvents(run.agentLog, "start_parameters"), 0u) << run.all();
    }
}

// A cancel or a detach while the poll waits for its next round (a minute away) ends it at
// once, in either model: a cancel ends the attempt (Disconnected) and logs the session out
// once, a detach returns within a second, and no poll follows the first.
TEST(ApiDialogueEndIntegrationTest, ACancelOrADetachWhileThePollWaitsEndsItAtOnce)
{
    if (playApplication(kSsoEndedCases)) return;
    for (size_t i = 0; i < kSsoEndedCases.size(); ++i) {
        const Case& c = kSsoEndedCases[i];
        SCOPED_TRACE(c.name);
        const AppRun run = runApplication(c, i);
        ASSERT_EQ(run.status, 0) << run.all();
        EXPECT_EQ(run.count("end"), 1u) << run.all();
        EXPECT_EQ(run.rules("pending"), 1u) << run.all();
        EXPECT_EQ(run.rules("signed-in"), 0u) << run.all();
        EXPECT_EQ(run.starting("detach returned late"), std::vector<std::string>()) << run.all();
        EXPECT_EQ(run.count("detach at the end returned late"), 0u) << run.all();
        if (c.scenario == Scenario::SsoCancelled) {
            const std::optional<size_t> cancelled = run.first("cancel");
            ASSERT_TRUE(cancelled.has_value()) << run.all();
            const std::vector<int> states = run.states();
            ASSERT_FALSE(states.empty()) << run.all();
            EXPECT_EQ(states.back(), static_cast<int>(DISCONNECTED)) << run.all();
            EXPECT_EQ(clitest::GatewayRules(run.gatewayLog).back(), "logout") << run.all();
            EXPECT_EQ(run.rules("logout"), 1u) << run.all();
        } else {
            EXPECT_EQ(run.count("detach returned"), 1u) << run.all();
        }
        EXPECT_EQ(clitest::AgentEvents(run.agentLog, "start_parameters"), 0u) << run.all();
    }
}

}  // namespace apidialogueendtest

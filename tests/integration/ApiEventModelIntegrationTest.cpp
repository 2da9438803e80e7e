// A login through the public API in both delivery models, end to end. An application of
// ClientIfc connects to vpn.test (the stand-in gateway's login form) and answers the form
// with UserSubmit. In the pumped model it overrides EventAvailable and delivers the
// callbacks itself with ProcessEvents; in the library's default model it keeps
// EventAvailable, so its callbacks run on the library's threads and the gateway dialogue
// and the tunnel hand-over run on the thread that submits. It answers inside UserPromptCB
// or, later, from a thread of its own (or from two at once: one answer reaches the
// gateway); a login that needs no form is there too. Every row reaches Connected, and no
// error notice comes at all: the tunnel wait is cut short here,
// so a submit that held a lock the agent link's report needs ends in "Connection attempt
// has failed." long before the run's limit. An application that disconnects as soon as
// it hears Connected hears Disconnecting and Disconnected, never Connected again.
//
// The default model's own rows: the gateway's banner after the login, accepted inside
// BannerCB or later from another thread (Connected), or declined (the attempt ends, the
// agent gets no start parameters); the form answered inside a callback that runs on the
// agent link's thread (NoticeCB: the agent sends notices all along); a connect made
// inside StateCB(Disconnected) on the agent link's thread (the agent reports a new network
// type after the attach, and the library Disconnected again). A call made on one of the library's threads returns within a
// second and the login goes on. And a cancel, a disconnect or a detach made while another
// thread of the application is inside UserSubmit and the gateway holds that answer: the
// request ends, the submit returns, the session is logged out once.
//
// In both models, an IKEv2 host entry with two backup hosts whose agent fails every start
// for want of a connection: the attempt moves on to each backup in turn (the agent's report
// comes on the agent link's thread; without the event model the fail-over, which waits for
// the agent's answer, is carried out by the library's request thread).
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
#include <functional>
#include <limits.h>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace apieventtest {

using namespace std::chrono_literals;

using apitest::kLogin;
const std::string kBanner = std::string(VPN_SOURCE_DIR) + "/testbed/gateway/scenarios/aggauth-banner.json";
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

// The agent sends a notice every 200 ms from the attach on: NoticeCB runs on the agent
// link's thread while the form waits (times at scale 1).
const char* const kAgentNotice = "Agent notice.";
const char* const kNoticesAgent = R"({"name": "notices all along",
  "connect_host": {"answers": [{"primary": "127.0.0.1"}]},
  "pushes": [{"at": "after_first_state_request", "delay_ms": 200, "every_ms": 200, "kind": "user_message",
              "message_type": 3, "text": "Agent notice."}]})";

// 300 ms after the attach the agent reports another network type: the library reports its
// Disconnected state again, StateCB runs on the agent link's thread (times at scale 1).
const char* const kRepeatedDisconnectedAgent = R"({"name": "Disconnected again",
  "connect_host": {"answers": [{"primary": "127.0.0.1"}]},
  "pushes": [{"at": "after_first_state_request", "delay_ms": 300, "kind": "state", "state": {"net_type": 2}}]})";

// The gateway holds the answer to its form until the client gives up, and answers the
// logout.
const char* const kAnswerHeld = R"({"name": "answer held", "rules": [
  {"name": "init", "method": "POST", "path": "/", "body_contains": "type=\"init\"",
   "responses": [{"doc": {"type": "auth-request", "groups": ["group1"]}, "aggregate_auth_header": "1"}]},
  {"name": "answer", "method": "POST", "body_contains": "type=\"auth-reply\"", "responses": [{"stall": true}]},
  {"name": "logout", "method": "POST", "body_contains": "type=\"logout\"",
   "responses": [{"doc": {"type": "complete", "session_token": ""}, "aggregate_auth_header": "1"}]}],
  "default": {"status": 404}})";

// vpn.test over IKEv2 with two backup hosts.
const char* const kIkeBackupsProfile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile>\n  <ServerList>\n"
    "    <HostEntry><HostName>vpn.test</HostName><HostAddress>vpn.test</HostAddress>"
    "<PrimaryProtocol>IPsec</PrimaryProtocol>"
    "<AuthMethodDuringIKENegotiation>EAP-MSCHAPv2</AuthMethodDuringIKENegotiation>"
    "<BackupServerList><HostAddress>backup1.test</HostAddress><HostAddress>backup2.test</HostAddress>"
    "</BackupServerList></HostEntry>\n  </ServerList>\n</Profile>\n";
// The agent reports every IKEv2 start as Connecting, then fails it with no connection.
const std::string kIkeNoConnection = std::string(VPN_SOURCE_DIR) + "/testbed/agent/scenarios/ikev2-no-connection.json";
const char* const kTryingBackup = "notice Failed contacting ";

// A call the application makes on one of the library's threads returns within this.
constexpr auto kPromptReturn = std::chrono::milliseconds(1000);
// A detach that cuts the login's wait returns within this. The cut of a request the gateway
// holds is seen at the transport's next progress check (once a second), and the session's
// logout follows, so a quiet machine takes about a second; a loaded sanitizer build more.
// The faults it guards against take the request's whole time-out (36 s) or never return.
constexpr auto kDetachReturn = std::chrono::milliseconds(5000);

// The tunnel wait of the application's connection manager: short, so that a submit that
// keeps the agent's Connected from being reported fails within the run's limit.
constexpr unsigned int kTunnelWaitMs = 4000;

enum class Delivery { Pumped, LibraryThreads };
// Where the form is answered: inside UserPromptCB, later from a thread of the application's
// (or from two at once), inside a callback on the agent link's thread (NoticeCB of the
// agent's notice), or no form.
enum class Answer { InCallback, FromAnotherThread, FromTwoThreadsAtOnce, OnAgentLinkThread, NoForm };
// What the application's main thread does while another of its threads is inside UserSubmit
// and the gateway holds that answer; or (DetachFromAnotherThread) what a third thread of the
// application does while the main thread runs the login inside a callback and waits there:
// for the banner's answer, or for the gateway's reply to the answer given inside UserPromptCB.
enum class EndWhileAnswering { None, Cancel, Disconnect, Detach, DetachFromAnotherThread };
// The gateway's banner after the login, and its answer. LeftOpen: BannerCB returns without
// an answer (a dialog shows it) and none comes. OpenDuringDetach: BannerCB is still running
// when the detach begins, and returns without an answer.
enum class Banner { None, AcceptInCallback, AcceptFromAnotherThread, Decline, LeftOpen, OpenDuringDetach };

struct Case
{
    const char* name;
    Delivery delivery;
    Answer answer;
    bool disconnectOnConnected = false;
    Banner banner = Banner::None;
    // The connect is made inside StateCB(Disconnected) on a library thread, not by run().
    bool connectInStateCallback = false;
    EndWhileAnswering end = EndWhileAnswering::None;
    // vpn.test is an IKEv2 host with two backups, and the agent fails every start.
    bool ikeBackups = false;
};

const std::vector<Case> kLoginCases = {
    {"pumped, answered in the callback", Delivery::Pumped, Answer::InCallback},
    {"pumped, banner accepted in the callback", Delivery::Pumped, Answer::InCallback, false, Banner::AcceptInCallback},
    {"library threads, answered in the callback", Delivery::LibraryThreads, Answer::InCallback},
    {"library threads, answered later from another thread", Delivery::LibraryThreads, Answer::FromAnotherThread},
    {"library threads, two threads submitting at once", Delivery::LibraryThreads, Answer::FromTwoThreadsAtOnce},
    {"library threads, no form", Delivery::LibraryThreads, Answer::NoForm},
    {"library threads, banner accepted in the callback", Delivery::LibraryThreads, Answer::InCallback, false,
     Banner::AcceptInCallback},
    {"library threads, banner accepted later from another thread", Delivery::LibraryThreads, Answer::InCallback,
     false, Banner::AcceptFromAnotherThread},
    {"library threads, answered in a callback on the agent link's thread", Delivery::LibraryThreads,
     Answer::OnAgentLinkThread},
    {"library threads, connect made inside StateCB(Disconnected)", Delivery::LibraryThreads, Answer::InCallback,
     false, Banner::None, true},
};

const std::vector<Case> kDeclinedBannerCases = {
    {"library threads, banner declined", Delivery::LibraryThreads, Answer::InCallback, false, Banner::Decline},
};

const std::vector<Case> kEndWhileAnsweringCases = {
    {"cancel", Delivery::LibraryThreads, Answer::FromAnotherThread, false, Banner::None, false,
     EndWhileAnswering::Cancel},
    {"disconnect", Delivery::LibraryThreads, Answer::FromAnotherThread, false, Banner::None, false,
     EndWhileAnswering::Disconnect},
    {"detach", Delivery::LibraryThreads, Answer::FromAnotherThread, false, Banner::None, false,
     EndWhileAnswering::Detach},
};

const std::vector<Case> kIkeBackupCases = {
    {"pumped", Delivery::Pumped, Answer::NoForm, false, Banner::None, false, EndWhileAnswering::None, true},
    {"library threads", Delivery::LibraryThreads, Answer::NoForm, false, Banner::None, false,
     EndWhileAnswering::None, true},
};

// The login runs inside UserPromptCB on the main thread (the answer given there); another
// thread detaches while it waits.
const std::vector<Case> kDetachWhileWaitingCases = {
    {"banner answer outstanding after BannerCB returned", Delivery::LibraryThreads, Answer::InCallback, false,
     Banner::LeftOpen, false, EndWhileAnswering::DetachFromAnotherThread},
    {"banner answer outstanding while BannerCB runs", Delivery::LibraryThreads, Answer::InCallback, false,
     Banner::OpenDuringDetach, false, EndWhileAnswering::DetachFromAnotherThread},
    {"answer given inside UserPromptCB held by the gateway", Delivery::LibraryThreads, Answer::InCallback, false,
     Banner::None, false, EndWhileAnswering::DetachFromAnotherThread},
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
    EventModelApplication(const Case& c, const std::string& dir)
        : m_case(c), m_dir(dir), m_out(dir + "/transcript"), m_mainThread(std::this_thread::get_id())
    {
    }

    // Attaches, connects to vpn.test (or lets StateCB connect) and waits until the attempt
    // has ended (Connected, or Disconnected after the disconnect the case asks for, or
    // after a failure or a declined banner) or the limit passed; then detaches.
    void run(std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::thread answerer([this] { answerLater(); });
        std::optional<std::thread> secondAnswerer;
        if (m_case.answer == Answer::FromTwoThreadsAtOnce) secondAnswerer.emplace([this] { answerLater(); });
        std::optional<std::thread> detacher;
        if (!attach(ClientType_CLI, true, true)) {
            write("attach failed");
        } else {
            if (m_case.end == EndWhileAnswering::DetachFromAnotherThread) {
                detacher.emplace([this, deadline] { detachWhileTheLoginWaits(deadline); });
            }
            if (!m_case.connectInStateCallback) {
                write("connect");
                if (!ClientIfc::connect("vpn.test")) write("connect refused");
            }
            if (m_case.end != EndWhileAnswering::None && m_case.end != EndWhileAnswering::DetachFromAnotherThread) {
                endWhileAnswering(deadline);
            }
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
        if (detacher) detacher->join();
    }

protected:
    void StatsCB(VPNStats&) override {}
    void StateCB(VPNState state, VPNSubState, std::string text) override
    {
        write("state " + std::to_string(static_cast<int>(state)) + " " + text);
        bool disconnectNow = false;
        bool connectNow = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (state == CONNECTED && m_case.disconnectOnConnected && !m_disconnectAsked) {
                m_disconnectAsked = disconnectNow = true;
            } else if (m_case.disconnectOnConnected
                           ? state == DISCONNECTED && m_disconnectAsked
                           : state == CONNECTED ||
                                 (state == DISCONNECTED && (m_failed || m_bannerDeclined || m_ended ||
                                                            (m_case.ikeBackups && m_backupsTried == 2)))) {
                m_done = true;
            }
            if (state == DISCONNECTED && m_case.connectInStateCallback && !m_connectAsked && !onMainThread()) {
                m_connectAsked = connectNow = true;
            }
        }
        if (disconnectNow) {
            write("disconnect");
            disconnect();
        }
        if (connectNow) {
            bool accepted = false;
            timedCall("connect made on a library thread", [&] { accepted = ClientIfc::connect("vpn.test"); });
            if (!accepted) write("connect refused");
        }
        m_wake.notify_all();
    }
    void BannerCB(const std::string&) override
    {
        write("banner");
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_bannerShown = true;
        }
        m_wake.notify_all();
        switch (m_case.banner) {
        case Banner::LeftOpen:
            return;
        case Banner::OpenDuringDetach: {
            // Returns once the other thread is about to detach (or the stop of the answering
            // thread), without an answer.
            std::unique_lock<std::mutex> lock(m_lock);
            m_wake.wait(lock, [this] { return m_detaching || m_stopAnswerer; });
            return;
        }
        case Banner::AcceptFromAnotherThread: {
            std::lock_guard<std::mutex> lock(m_lock);
            m_bannerDue = true;
            m_wake.notify_all();
            return;
        }
        case Banner::Decline: {
            std::lock_guard<std::mutex> lock(m_lock);
            m_bannerDeclined = true;
        }
            setBannerResponse(false);
            return;
        default:
            setBannerResponse(true);
            return;
        }
    }
    void NoticeCB(const std::string& notice, MessageType type, bool) override
    {
        if (notice == kAgentNotice) {
            submitOnAgentLinkThread();
            return;
        }
        write("notice " + notice);
        if (type == MSG_ERROR) write("error " + notice);
        if (("notice " + notice).rfind(kTryingBackup, 0) == 0) {
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_backupsTried;
        }
        if (notice == "Connection attempt has failed.") {
            std::lock_guard<std::mutex> lock(m_lock);
            m_failed = true;
        }
    }
    void ServiceReadyCB() override {}
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        write("form prompt");
        if (!onMainThread()) write("form prompt on a library thread");
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_formShown = true;
        }
        m_wake.notify_all();
        if (PromptEntry* user = prompt.getPromptEntry(PromptEntry::Username)) user->setValue("user");
        if (PromptEntry* password = prompt.getPromptEntry(PromptEntry::Password)) password->setValue("pass");
        if (m_case.answer == Answer::FromAnotherThread || m_case.answer == Answer::FromTwoThreadsAtOnce ||
            m_case.answer == Answer::OnAgentLinkThread) {
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_case.answer == Answer::OnAgentLinkThread) {
                    m_submitDue = true;
                } else {
                    ++m_formsDue;
                }
            }
            m_wake.notify_all();
            return;
        }
        timedCall("submitted", [this] { UserSubmit(); });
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
    bool onMainThread() const { return std::this_thread::get_id() == m_mainThread; }

    // Once the form is filled and its answer reached the gateway, which holds it: cancel,
    // disconnect or (by leaving the wait at once) detach, while the answering thread is
    // still inside UserSubmit.
    void endWhileAnswering(std::chrono::steady_clock::time_point deadline)
    {
        {
            std::unique_lock<std::mutex> guard(m_lock);
            if (!m_wake.wait_until(guard, deadline, [this] { return m_formsDue > 0; })) return;
        }
        waitForTheGatewayToHoldTheAnswer(deadline);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_ended = true;
            if (m_case.end == EndWhileAnswering::Detach) m_done = true;
        }
        switch (m_case.end) {
        case EndWhileAnswering::Cancel:
            write("cancel");
            cancel();
            break;
        case EndWhileAnswering::Disconnect:
            write("disconnect");
            disconnect();
            break;
        default:
            write("detach");
            break;
        }
    }

    // The gateway's log shows that it holds the answer.
    void waitForTheGatewayToHoldTheAnswer(std::chrono::steady_clock::time_point deadline)
    {
        const std::string gatewayLog = m_dir + "/gateway.log";
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(gatewayLog);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text.find("\"event\": \"stall\"") != std::string::npos) return;
            std::this_thread::sleep_for(5ms);  // polls the gateway's log; no ordering rests on it
        }
    }

    // A thread of its own: once the main thread, inside the callback that runs the login,
    // waits (for the banner's answer: BannerCB was called; for the gateway's reply: the
    // gateway holds the answer), detaches and writes whether it returned within
    // kDetachReturn. The main thread's callbacks then return and run() ends.
    void detachWhileTheLoginWaits(std::chrono::steady_clock::time_point deadline)
    {
        if (m_case.banner != Banner::None) {
            std::unique_lock<std::mutex> guard(m_lock);
            if (!m_wake.wait_until(guard, deadline, [this] { return m_bannerShown; })) return;
        } else {
            {
                std::unique_lock<std::mutex> guard(m_lock);
                if (!m_wake.wait_until(guard, deadline, [this] { return m_formShown; })) return;
            }
            waitForTheGatewayToHoldTheAnswer(deadline);
        }
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_detaching = true;
        }
        m_wake.notify_all();
        write("detach");
        const auto start = std::chrono::steady_clock::now();
        detach();
        write("detach returned");
        if (std::chrono::steady_clock::now() - start > kDetachReturn) write("detach returned late");
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_done = true;
        }
        m_wake.notify_all();
    }

    // The agent's notice comes on the agent link's thread: a form filled meanwhile is
    // answered there.
    void submitOnAgentLinkThread()
    {
        if (m_case.answer != Answer::OnAgentLinkThread || onMainThread()) return;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!std::exchange(m_submitDue, false)) return;
        }
        timedCall("submitted on a library thread", [this] { UserSubmit(); });
    }

    // Makes the call and writes what, and on one of the library's threads also when it
    // did not return within kPromptReturn (without the event model, the application's own
    // thread runs the login inside the call).
    void timedCall(const std::string& what, const std::function<void()>& call)
    {
        const auto start = std::chrono::steady_clock::now();
        call();
        write(what);
        if (!onMainThread() && std::chrono::steady_clock::now() - start > kPromptReturn) {
            write("returned late: " + what);
        }
    }

    // The answering thread: submits the prompt the callback filled, or accepts the banner,
    // after the callback has returned. With two of them, both submit each form at the same
    // moment.
    void answerLater()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        unsigned int answered = 0;
        for (;;) {
            m_wake.wait(guard, [&] { return m_stopAnswerer || m_formsDue > answered || m_bannerDue; });
            if (m_stopAnswerer) return;
            const bool answer = m_formsDue > answered;
            answered = m_formsDue;
            const bool banner = std::exchange(m_bannerDue, false);
            guard.unlock();
            if (answer) {
                if (m_case.answer == Answer::FromTwoThreadsAtOnce) m_bothAnswering.arrive_and_wait();
                UserSubmit();
                write("submitted from another thread");
            }
            if (banner) {
                setBannerResponse(true);
                write("banner accepted from another thread");
            }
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
    const std::string m_dir;
    std::mutex m_outLock;
    std::ofstream m_out;  // m_outLock
    const std::thread::id m_mainThread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_eventAvailable = false;   // m_lock
    bool m_done = false;             // m_lock
    bool m_failed = false;           // m_lock
    bool m_bannerDeclined = false;   // m_lock
    bool m_disconnectAsked = false;  // m_lock
    bool m_connectAsked = false;     // m_lock
    bool m_ended = false;            // m_lock
    unsigned int m_formsDue = 0;     // m_lock
    unsigned int m_backupsTried = 0; // m_lock
    std::barrier<> m_bothAnswering{2};
    bool m_submitDue = false;        // m_lock
    bool m_bannerDue = false;        // m_lock
    bool m_stopAnswerer = false;     // m_lock
    bool m_formShown = false;        // m_lock
    bool m_bannerShown = false;      // m_lock
    bool m_detaching = false;        // m_lock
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
    const std::string name = apitest::CurrentTestName();
    const char* child = std::getenv(kChildVariable);
    if (child == nullptr || name != child) return false;
    const Case& c = cases.at(std::strtoul(std::getenv(kCaseVariable), nullptr, 10));
    ClientIfcInternal::setConnectMgrCreateFunction(&createShortWaitConnectMgr);
    const std::string dir = std::getenv(kDirVariable);
    if (c.delivery == Delivery::Pumped) {
        PumpedApplication(c, dir).run(30s);
    } else {
        EventModelApplication(c, dir).run(30s);
    }
    ClientIfcInternal::setConnectMgrCreateFunction(nullptr);
    return true;
}

// ---- The test's side ----

// One run, with the agent's log, and the readings of its transcript these cases make.
struct AppRun : apitest::ApplicationRun
{
    std::string agentLog;
    std::string gatewayLog;

    // The lines that start with prefix.
    std::vector<std::string> starting(const std::string& prefix) const
    {
        std::vector<std::string> lines;
        for (const std::string& l : transcript) {
            if (l.rfind(prefix, 0) == 0) lines.push_back(l);
        }
        return lines;
    }
    // The states heard, in order ("state 1 Connected" -> 1).
    std::vector<int> states() const
    {
        std::vector<int> seen;
        for (const std::string& l : starting("state ")) seen.push_back(std::atoi(l.c_str() + 6));
        return seen;
    }
    std::optional<size_t> first(const std::string& line) const
    {
        for (size_t i = 0; i < transcript.size(); ++i) {
            if (transcript[i] == line) return i;
        }
        return std::nullopt;
    }
    std::string all() const { return apitest::ApplicationRun::all() + "---- gateway:\n" + gatewayLog; }
};

std::string agentScenario(const Case& c, const TempDir& dir)
{
    if (c.ikeBackups) return kIkeNoConnection;
    if (c.disconnectOnConnected) return dir.Path("late-session-info.json");
    if (c.answer == Answer::OnAgentLinkThread) return dir.Path("notices.json");
    if (c.connectInStateCallback) return dir.Path("disconnected-again.json");
    return kAgentScenario;
}

std::string gatewayScenario(const Case& c, const TempDir& dir)
{
    if (c.answer == Answer::NoForm) return dir.Path("no-form.json");
    if (c.end != EndWhileAnswering::None && c.end != EndWhileAnswering::DetachFromAnotherThread) {
        return dir.Path("answer-held.json");
    }
    if (c.end == EndWhileAnswering::DetachFromAnotherThread && c.banner == Banner::None) {
        return dir.Path("answer-held.json");
    }
    return c.banner == Banner::None ? kLogin : kBanner;
}

AppRun runApplication(const Case& c, size_t index)
{
    const std::string name = apitest::CurrentTestName();
    TempDir dir;
    dir.Write("vpn-test.xml", clitest::kVpnTestProfile);
    dir.Write("policy.xml", clitest::kBypassDownloaderPolicy);
    dir.Write("no-form.json", kNoFormLogin);
    dir.Write("answer-held.json", kAnswerHeld);
    dir.Write("late-session-info.json", kLateSessionInfoAgent);
    dir.Write("notices.json", kNoticesAgent);
    dir.Write("disconnected-again.json", kRepeatedDisconnectedAgent);
    dir.Write("vpn-ike.xml", kIkeBackupsProfile);
    const std::vector<std::string> options{"--agent",       agentScenario(c, dir),   "--agent-log",
                                           dir.Path("agent.log"), "--time-scale", "1",
                                           "--gateway",     gatewayScenario(c, dir), "--gateway-log", dir.Path("gateway.log"), "--gateway-pki",
                                           gateway_test::testPki(), "--profile",
                                           dir.Path(c.ikeBackups ? "vpn-ike.xml" : "vpn-test.xml"),
                                           "--local-policy", dir.Path("policy.xml")};
    const std::vector<std::string> env{std::string(kChildVariable) + "=" + name,
                                       std::string(kCaseVariable) + "=" + std::to_string(index),
                                       std::string(kDirVariable) + "=" + dir.Root()};
    AppRun run;
    static_cast<apitest::ApplicationRun&>(run) = apitest::RunApplication(options, env, dir.Path("transcript"));
    run.agentLog = TempDir::Read(dir.Path("agent.log"));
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
        if (c.answer == Answer::OnAgentLinkThread) {
            EXPECT_EQ(run.count("submitted on a library thread"), 1u) << run.all();
        }
        if (c.connectInStateCallback) {
            EXPECT_EQ(run.count("connect made on a library thread"), 1u) << run.all();
        }
        EXPECT_EQ(run.count("banner"), c.banner == Banner::None ? 0u : 1u) << run.all();
        if (c.banner == Banner::AcceptFromAnotherThread) {
            EXPECT_EQ(run.count("banner accepted from another thread"), 1u) << run.all();
        }
        // A call made on one of the library's threads returned at once.
        EXPECT_EQ(run.starting("returned late: "), std::vector<std::string>()) << run.all();
        // The whole transcript: no error notice at all on a clean login, nor a refusal.
        EXPECT_EQ(run.starting("error "), std::vector<std::string>()) << run.all();
        EXPECT_EQ(run.count("connect refused"), 0u) << run.all();
        // Connected, and once the attempt was under way (Connecting) no Disconnected came.
        const std::optional<size_t> connecting = run.first("state 0 Connecting");
        ASSERT_TRUE(connecting.has_value()) << run.all();
        ASSERT_TRUE(run.first("state 1 Connected").has_value()) << run.all();
        for (size_t i = *connecting; i < run.transcript.size(); ++i) {
            EXPECT_NE(run.transcript[i], "state 4 Disconnected") << run.all();
        }
        EXPECT_EQ(run.count("end"), 1u) << run.all();
    }
}

// A banner declined in the default model ends the attempt where it stands: no Connected, and
// the agent never gets the start parameters.
TEST(ApiEventModelIntegrationTest, ABannerDeclinedEndsTheAttemptWithoutAHandOver)
{
    if (playApplication(kDeclinedBannerCases)) return;
    for (size_t i = 0; i < kDeclinedBannerCases.size(); ++i) {
        const Case& c = kDeclinedBannerCases[i];
        SCOPED_TRACE(c.name);
        const AppRun run = runApplication(c, i);
        ASSERT_EQ(run.status, 0) << run.all();
        EXPECT_EQ(run.count("banner"), 1u) << run.all();
        const std::optional<size_t> banner = run.first("banner");
        ASSERT_TRUE(banner.has_value()) << run.all();
        // The banner reached the application while the attempt waited for it: nothing of
        // a question asked and left unanswered.
        EXPECT_EQ(run.count("notice Programming error: Banner response has not been set."), 0u) << run.all();
        EXPECT_FALSE(run.first("state 1 Connected").has_value()) << run.all();
        const std::vector<int> states = run.states();
        ASSERT_FALSE(states.empty()) << run.all();
        EXPECT_EQ(states.back(), static_cast<int>(DISCONNECTED)) << run.all();
        EXPECT_EQ(run.agentLog.find("\"event\": \"start_parameters\""), std::string::npos) << run.agentLog;
        EXPECT_EQ(run.count("end"), 1u) << run.all();
    }
}

// In the default model the submitting thread runs the dialogue: a cancel, a disconnect or a
// detach made on another thread while the gateway holds the answer ends that request, the
// submit returns, and the gateway session is logged out once, by one thread: the dialogue is
// never used by two threads at once (the sanitizer builds report it, a plain one may crash).
TEST(ApiEventModelIntegrationTest, AnEndWhileTheAnswerIsUnderWayEndsItOnTheSubmittingThread)
{
    if (playApplication(kEndWhileAnsweringCases)) return;
    for (size_t i = 0; i < kEndWhileAnsweringCases.size(); ++i) {
        const Case& c = kEndWhileAnsweringCases[i];
        SCOPED_TRACE(c.name);
        const AppRun run = runApplication(c, i);
        ASSERT_EQ(run.status, 0) << run.all();
        EXPECT_EQ(run.count("form prompt"), 1u) << run.all();
        EXPECT_EQ(run.count("submitted from another thread"), 1u) << run.all();
        const std::vector<std::string> rules = clitest::GatewayRules(run.gatewayLog);
        EXPECT_EQ(std::count(rules.begin(), rules.end(), "answer"), 1) << run.all();
        EXPECT_EQ(std::count(rules.begin(), rules.end(), "logout"), 1) << run.all();
        EXPECT_NE(run.gatewayLog.find("\"client_closed\": true"), std::string::npos) << run.all();
        EXPECT_FALSE(run.first("state 1 Connected").has_value()) << run.all();
        if (c.end != EndWhileAnswering::Detach) {
            const std::vector<int> states = run.states();
            ASSERT_FALSE(states.empty()) << run.all();
            EXPECT_EQ(states.back(), static_cast<int>(DISCONNECTED)) << run.all();
        }
        EXPECT_EQ(run.agentLog.find("\"event\": \"start_parameters\""), std::string::npos) << run.agentLog;
        EXPECT_EQ(run.count("end"), 1u) << run.all();
    }
}

// The agent fails the primary host and then each backup: each is notified and started in
// turn, the application reads one switch per backup and no "unable to contact" before the
// last one failed, and ends Disconnected.
TEST(ApiEventModelIntegrationTest, AnIkeAttemptTheAgentFailsMovesToEachBackupHostInTurn)
{
    if (playApplication(kIkeBackupCases)) return;
    for (size_t i = 0; i < kIkeBackupCases.size(); ++i) {
        const Case& c = kIkeBackupCases[i];
        SCOPED_TRACE(c.name);
        const AppRun run = runApplication(c, i);
        ASSERT_EQ(run.status, 0) << run.all();
        EXPECT_EQ(clitest::AgentNotifiedHosts(run.agentLog),
                  (std::vector<std::string>{"vpn.test", "backup1.test", "backup2.test"}))
            << run.agentLog;
        EXPECT_EQ(clitest::AgentEvents(run.agentLog, "start_parameters"), 3u) << run.agentLog;
        const std::vector<std::string> switches = run.starting(kTryingBackup);
        ASSERT_EQ(switches.size(), 2u) << run.all();
        EXPECT_NE(switches[0].find("backup1.test"), std::string::npos) << run.all();
        EXPECT_NE(switches[1].find("backup2.test"), std::string::npos) << run.all();
        EXPECT_EQ(run.starting("notice Unable to contact"), std::vector<std::string>()) << run.all();
        EXPECT_EQ(run.starting("returned late: "), std::vector<std::string>()) << run.all();
        const std::vector<int> states = run.states();
        ASSERT_FALSE(states.empty()) << run.all();
        EXPECT_EQ(states.back(), static_cast<int>(DISCONNECTED)) << run.all();
        EXPECT_EQ(run.count("end"), 1u) << run.all();
    }
}

// In the default model UserSubmit inside UserPromptCB runs the login in that callback; a
// detach from another thread while it waits there (for the banner's answer, inside BannerCB
// or after it, or for the gateway's reply to the answer) ends that wait before it waits for
// the callback: it returns at once (the held request is cut at the transport's next progress
// check), the session is logged out once, the agent gets no start parameters, and the
// application object is then destroyed cleanly (the sanitizer builds check it).
TEST(ApiEventModelIntegrationTest, ADetachWhileTheLoginWaitsInsideACallbackEndsThatWait)
{
    if (playApplication(kDetachWhileWaitingCases)) return;
    for (size_t i = 0; i < kDetachWhileWaitingCases.size(); ++i) {
        const Case& c = kDetachWhileWaitingCases[i];
        SCOPED_TRACE(c.name);
        // The case needs the form on the connecting thread; when a delivery run of the agent
        // link's thread was under way as connect returned, that thread took it (and the
        // login went to the request thread): such a run is made again.
        AppRun run;
        for (int tries = 0; tries < 5; ++tries) {
            run = runApplication(c, i);
            if (run.count("form prompt on a library thread") == 0) break;
        }
        ASSERT_EQ(run.status, 0) << run.all();
        EXPECT_EQ(run.count("form prompt"), 1u) << run.all();
        EXPECT_EQ(run.count("form prompt on a library thread"), 0u) << run.all();
        EXPECT_EQ(run.count("submitted"), 1u) << run.all();
        EXPECT_EQ(run.count("banner"), c.banner == Banner::None ? 0u : 1u) << run.all();
        EXPECT_EQ(run.count("detach returned"), 1u) << run.all();
        EXPECT_EQ(run.count("detach returned late"), 0u) << run.all();
        const std::vector<std::string> rules = clitest::GatewayRules(run.gatewayLog);
        EXPECT_EQ(std::count(rules.begin(), rules.end(), "answer"), 1) << run.all();
        EXPECT_EQ(std::count(rules.begin(), rules.end(), "logout"), 1) << run.all();
        EXPECT_FALSE(run.first("state 1 Connected").has_value()) << run.all();
        EXPECT_EQ(run.agentLog.find("\"event\": \"start_parameters\""), std::string::npos) << run.agentLog;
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

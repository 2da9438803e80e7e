// The API core against an in-test agent: construction, attach and detach, the refusals of
// requests with their notices, the prompt exchange with a recording application, and an
// agent that pushes states while the application answers prompts on its own thread.
#include "ClientIfcInternalFixture.h"
#include "ipc/CUserMessageTlv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using apitest::ClientIfcInternalTest;
using apitest::RecordingConnectMgr;
using apitest::s_lastCore;

TEST_F(ClientIfcInternalTest, AttachReachesTheAgentQueuesServiceReadyAndDetachShutsDown)
{
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    EXPECT_TRUE(logged("Client[2] successfully attached to Agent."));
    EXPECT_TRUE(s_lastCore->isVPNServiceReady());
    EXPECT_TRUE(s_lastCore->isOperatingMode(OM_CLI));
    EXPECT_TRUE(s_lastCore->isUsingEventModel());
    EXPECT_TRUE(app.hasFullCapabilities());
    EXPECT_TRUE(app.isConnectedToAgent());
    app.ProcessEvents();
    EXPECT_TRUE(has(app.delivered(), "Ready"));

    app.detach();
    EXPECT_FALSE(s_lastCore->isVPNServiceReady());
    // Detached, the application reaches no agent.
    EXPECT_FALSE(app.hasFullCapabilities());
    EXPECT_FALSE(app.isConnectedToAgent());
    EXPECT_TRUE(logged("Shutting down vpnapi"));
    EXPECT_TRUE(m_peer.waitForClose());
    // A detached core refuses to attach again.
    EXPECT_FALSE(s_lastCore->attach(ClientType_CLI, true, true, true));
    EXPECT_TRUE(logged("Improper use of API. Attach may not be called after detach."));
}

TEST_F(ClientIfcInternalTest, UnreachableAgentDoesNotFailAttach)
{
    m_peer.stopListening();
    RecordingClient& app = makeApp();
    EXPECT_TRUE(app.attach(ClientType_CLI, true, true));
    EXPECT_TRUE(logged("Client[2] failed to attach to Agent."));
    EXPECT_FALSE(app.isConnectedToAgent());
    app.ProcessEvents();
    EXPECT_TRUE(has(app.delivered(), "Ready"));
    // Requests then say that the service cannot be reached.
    EXPECT_FALSE(app.connect("vpn.example.com"));
    app.ProcessEvents();
    EXPECT_TRUE(logged("Connect button - no connect"));
    EXPECT_TRUE(RecordingConnectMgr::last->connectHosts().empty());
}

// Another application holds the connect capability: the agent grants a reduced link. The
// application is connected to the agent all the same, and its connect is refused with the
// notice that names the other application.
TEST_F(ClientIfcInternalTest, ReducedLinkIsConnectedToTheAgentWithoutConnectCapability)
{
    RecordingClient& app = makeApp();
    auto attached = std::async(std::launch::async, [&app] { return app.attach(ClientType_CLI, true, true); });
    const bool opened = m_peer.accept() && m_peer.answerNegotiation(0x519) && m_peer.answerStateRequest(STATE_CONNECTED);
    ASSERT_TRUE(attached.get() && opened);
    EXPECT_TRUE(logged("Diminished Application Agent Connection (UI only) started."));
    EXPECT_TRUE(app.isConnectedToAgent());
    EXPECT_FALSE(app.hasFullCapabilities());
    EXPECT_TRUE(app.isConnected(true));
    app.ProcessEvents();
    app.clearDelivered();

    EXPECT_FALSE(app.connect("vpn.example.com"));
    app.ProcessEvents();
    EXPECT_TRUE(has(app.delivered(), "Notice:Connect capability is unavailable. Another Vexlo Morrowline application "
                                     "acquired it. Terminating the other application and restarting this application "
                                     "may resolve this issue. Otherwise, contact your system administrator.:0"));
    EXPECT_TRUE(RecordingConnectMgr::last->connectHosts().empty());
}

TEST_F(ClientIfcInternalTest, AttachRefusesBadClientTypesAndCallsOutsideClientIfc)
{
    struct Case
    {
        ClientType type;
        bool full;
        const char* line;
    };
    const Case cases[] = {
        {static_cast<ClientType>(4), false, "Unsupported client type - 4"},
        {ClientType_MGMT, true, "Full capabilities not allowed for mananagement tunnel client"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RecordingClient& app = makeApp();
        EXPECT_FALSE(s_lastCore->attach(c.type, c.full, true, true));
        EXPECT_TRUE(logged(c.line));
        (void)app;
    }
    // A core whose owner was not built through ClientIfc keeps its interface marker.
    m_app.reset();
    {
        ClientIfcInternal bare(nullptr);
        bare.Init();
        EXPECT_FALSE(bare.attach(ClientType_CLI, true, true, true));
        EXPECT_TRUE(logged("Improper use of API. ClientIfc is the intended interface to the API."));
    }
    // An exit notice does not touch the marker: the two are separate fields.
    RecordingClient& app = makeApp();
    s_lastCore->ExitNotice("bye", 3);
    auto attached = std::async(std::launch::async, [&app] { return app.attach(ClientType_CLI, true, true); });
    EXPECT_TRUE(m_peer.open());
    EXPECT_TRUE(attached.get());
}

TEST_F(ClientIfcInternalTest, RequestsBeforeAttachOnlyLog)
{
    RecordingClient& app = makeApp();
    app.disconnect();
    app.cancel();
    EXPECT_FALSE(app.isConnected(false));
    EXPECT_FALSE(app.connect("vpn.example.com"));
    s_lastCore->UserSubmit();
    app.ProcessEvents();
    EXPECT_TRUE(logged("Called when API service not ready."));
    EXPECT_TRUE(RecordingConnectMgr::last->connectHosts().empty());
    EXPECT_EQ(RecordingConnectMgr::last->cancels.load(), 0);
}

TEST_F(ClientIfcInternalTest, ConnectRefusalsNoticeTheUserAndAcceptedHostIsTrimmed)
{
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    app.ProcessEvents();
    struct Case
    {
        const char* host;
        bool active;
        const char* notice;
    };
    const Case cases[] = {
        {"", false, "Notice:Please enter a secure gateway to connect to.:0"},
        // Blanks only: refused like an empty host rather than sent on as one.
        {"   \t ", false, "Notice:Please enter a secure gateway to connect to.:0"},
        {"vpn.example.com", true, "Notice:Connect already in progress. Please wait.:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        app.clearDelivered();
        RecordingConnectMgr::last->active = c.active;
        EXPECT_FALSE(app.connect(c.host));
        app.ProcessEvents();
        const auto lines = app.delivered();
        EXPECT_TRUE(has(lines, c.notice));
        if (c.active) {
            EXPECT_TRUE(has(lines, "Host:running.example.com"));
        }
    }
    RecordingConnectMgr::last->active = false;
    EXPECT_TRUE(RecordingConnectMgr::last->connectHosts().empty());

    // Accepted: the trimmed host reaches the connection manager.
    EXPECT_TRUE(app.connect("  vpn.example.com "));
    EXPECT_EQ(RecordingConnectMgr::last->connectHosts(), std::vector<std::string>{"vpn.example.com"});
    EXPECT_TRUE(logged("VPN connection to vpn.example.com has been requested by the user."));

    // Refused by the manager: logged.
    RecordingConnectMgr::last->acceptConnect = false;
    EXPECT_FALSE(app.connect("vpn.example.com"));
    EXPECT_TRUE(logged("ConnectMgr::connectRequest failed"));
}

TEST_F(ClientIfcInternalTest, AConnectRequestLeftByAnExceptionDoesNotRefuseTheNextConnect)
{
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    app.ProcessEvents();
    RecordingConnectMgr::last->throwOnConnect = true;
    EXPECT_THROW(app.connect("vpn.example.com"), std::runtime_error);
    RecordingConnectMgr::last->throwOnConnect = false;
    app.ProcessEvents();
    app.clearDelivered();

    EXPECT_TRUE(app.connect("vpn.example.com"));
    app.ProcessEvents();
    EXPECT_FALSE(has(app.delivered(), "Notice:Connect already in progress. Please wait.:0"));
    EXPECT_EQ(RecordingConnectMgr::last->connectHosts(),
              (std::vector<std::string>{"vpn.example.com", "vpn.example.com"}));
}

TEST_F(ClientIfcInternalTest, DisconnectAsksTheAgentAndReportsTheState)
{
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app, STATE_CONNECTED));
    app.ProcessEvents();
    app.clearDelivered();
    app.disconnect();
    EXPECT_TRUE(m_peer.readId(IPC_MESSAGE_ID_SESSION_DISCONNECT));
    app.ProcessEvents();
    EXPECT_TRUE(logged("Disconnect requested."));
    EXPECT_TRUE(has(app.delivered(), "State:3:0:Disconnecting"));
}

// The application disconnects as soon as it hears Connected; the agent link then repeats
// Connected (as it does after the answer to its session-information request) before the
// agent's own Disconnecting: that repeat is not delivered, nor its notice.
TEST_F(ClientIfcInternalTest, ConnectedRepeatedAfterTheDisconnectWasReportedIsNotDelivered)
{
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app, STATE_CONNECTED));
    app.ProcessEvents();
    app.clearDelivered();
    app.disconnect();
    EXPECT_TRUE(m_peer.readId(IPC_MESSAGE_ID_SESSION_DISCONNECT));
    // The agent link's repeat of the unchanged state, as after its session information.
    s_lastCore->setState(CONNECTED, CONNECTED, VPNSS_NORMAL, true, false);
    pushState(STATE_DISCONNECTING);
    pushState(STATE_DISCONNECTED);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!has(app.delivered(), "State:4:0:Disconnected") && std::chrono::steady_clock::now() < deadline) {
        app.waitForEventAvailable(app.eventAvailableCount() + 1, 50ms);
        app.ProcessEvents();
    }
    const auto lines = app.delivered();
    ASSERT_TRUE(has(lines, "State:4:0:Disconnected"));
    EXPECT_TRUE(has(lines, "State:3:0:Disconnecting"));
    for (const std::string& line : lines) {
        EXPECT_NE(line.rfind("State:1:", 0), 0u) << line;
        EXPECT_NE(line.rfind("Notice:Connected to", 0), 0u) << line;
    }
    EXPECT_TRUE(logged("State not repeated while a disconnect is under way."));
}

// Without an EventAvailable of its own the application's answer runs the gateway dialogue
// and the tunnel hand-over on the submitting thread, which waits for the agent link to
// report the tunnel. That report must get through while the submit waits, whether the
// prompt is answered inside UserPromptCB or later from another thread.
TEST_F(ClientIfcInternalTest, ASubmitWaitingForTheTunnelLetsTheAgentLinksReportThrough)
{
    for (const bool inCallback : {true, false}) {
        SCOPED_TRACE(inCallback ? "answered in the callback" : "answered from another thread");
        RecordingClient& app = makeApp(false);
        ASSERT_TRUE(attachOpen(app, STATE_DISCONNECTED));
        std::atomic<bool> tunnelReported{false};
        RecordingConnectMgr::last->onUserResponse = [&](bool eventModel) {
            EXPECT_FALSE(eventModel);
            const int reports = RecordingConnectMgr::last->tunnelCompletionCount();
            pushState(STATE_CONNECTED);
            // Short: on a lock held across this wait the report would wait for it to end.
            tunnelReported = RecordingConnectMgr::last->waitForTunnelCompletion(reports + 1, 5s);
        };
        app.onPrompt = [&](ConnectPromptInfo& prompt) {
            prompt.getPromptEntry("username")->setValue("user");
            if (inCallback) app.UserSubmit();
        };
        ConnectPromptInfo prompt = credentialPrompt("log in");
        s_lastCore->setUserPrompt(prompt);
        if (!inCallback) std::async(std::launch::async, [&app] { app.UserSubmit(); }).get();
        EXPECT_EQ(RecordingConnectMgr::last->responses.load(), 1);
        EXPECT_TRUE(tunnelReported.load());
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!has(app.delivered(), "State:1:0:Connected") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_TRUE(has(app.delivered(), "State:1:0:Connected"));
    }
}

// A refused connect ends nothing: not the tunnel the agent holds (or another client's
// attempt it serves), not this client's own attempt under way. Only while the agent is
// disconnected and no attempt runs is the application told Disconnected again; with the
// tunnel up it is told why nothing happens.
TEST_F(ClientIfcInternalTest, ARefusedConnectLeavesTheTunnelAndTheAttemptUnderWayAlone)
{
    struct Case
    {
        const char* name;
        STATE agent;
        bool attemptUnderWay;
        const char* host;
        const char* notice;    // expected, or null
        bool disconnectedAgain;
    };
    const Case cases[] = {
        {"tunnel up", STATE_CONNECTED, false, "vpn.example.com",
         "Notice:Current state: Connected. A new connection will not be initiated.:0", false},
        {"another client's attempt", STATE_CONNECTING, false, "vpn.example.com",
         "Notice:Current state: Connecting. A new connection will not be initiated.:0", false},
        {"empty host while the tunnel is up", STATE_CONNECTED, false, "",
         "Notice:Please enter a secure gateway to connect to.:0", false},
        {"empty host while this client's attempt runs", STATE_DISCONNECTED, true, "",
         "Notice:Please enter a secure gateway to connect to.:0", false},
        {"disconnected, nothing under way", STATE_DISCONNECTED, false, "vpn.example.com", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingClient& app = makeApp();
        ASSERT_TRUE(attachOpen(app, c.agent));
        app.ProcessEvents();
        app.clearDelivered();
        RecordingConnectMgr* mgr = RecordingConnectMgr::last;
        // The manager refuses what the agent's state or its own attempt does not allow.
        mgr->acceptConnect = false;
        mgr->active = c.attemptUnderWay;
        const int completions = mgr->completions.load();
        EXPECT_FALSE(app.connect(c.host));
        app.ProcessEvents();
        const auto lines = app.delivered();
        if (c.notice != nullptr) {
            EXPECT_TRUE(has(lines, c.notice));
        }
        EXPECT_EQ(has(lines, "State:4:0:Disconnected"), c.disconnectedAgain);
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find("VPN session ended."), std::string::npos) << line;
        }
        EXPECT_EQ(mgr->completions.load(), completions);
        EXPECT_EQ(mgr->cancels.load(), 0);
        app.detach();
    }
}

// Without the event model a request runs its work on the calling thread, where it may wait
// (here: the manager's step holds on until the test lets it go, as the tunnel wait holds on
// until the agent link reports). Made inside a callback on the agent link's thread, the
// request returns at once and its work runs on another thread; the agent link goes on.
TEST_F(ClientIfcInternalTest, RequestsMadeInsideACallbackOnTheAgentLinksThreadReturnAtOnce)
{
    enum class Request { Submit, Connect };
    for (const Request request : {Request::Submit, Request::Connect}) {
        SCOPED_TRACE(request == Request::Submit ? "UserSubmit" : "connect");
        RecordingClient& app = makeApp(false);
        ASSERT_TRUE(attachOpen(app, STATE_DISCONNECTED));
        RecordingConnectMgr* mgr = RecordingConnectMgr::last;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::promise<std::thread::id> workThread;
        auto work = [&] {
            workThread.set_value(std::this_thread::get_id());
            released.wait_for(20s);
        };
        mgr->onUserResponse = [&](bool) { work(); };
        mgr->onConnectRequest = work;
        app.onPrompt = [](ConnectPromptInfo& prompt) { prompt.getPromptEntry("username")->setValue("user"); };
        if (request == Request::Submit) {
            ConnectPromptInfo prompt = credentialPrompt("log in");
            s_lastCore->setUserPrompt(prompt);
        }
        std::promise<std::thread::id> callbackThread;
        std::atomic<bool> asked{false};
        app.onNotice = [&](const std::string& text) {
            if (text != "ask" || asked.exchange(true)) return;
            if (request == Request::Submit) {
                app.UserSubmit();
            } else {
                EXPECT_TRUE(app.connect("vpn.example.com"));
            }
            // Returned while the work still holds on.
            callbackThread.set_value(std::this_thread::get_id());
        };
        long rc = 0;
        CUserMessageTlv ask(rc, USER_MESSAGE_TYPE_STATUS);
        ASSERT_EQ(ask.setMessageText("ask"), 0);
        ASSERT_TRUE(m_peer.send(ask));
        std::future<std::thread::id> returned = callbackThread.get_future();
        const bool returnedFirst = returned.wait_for(10s) == std::future_status::ready;
        release.set_value();
        EXPECT_TRUE(returnedFirst);
        std::future<std::thread::id> worked = workThread.get_future();
        ASSERT_EQ(worked.wait_for(20s), std::future_status::ready);
        if (returnedFirst) {
            EXPECT_NE(worked.get(), returned.get());
        }
        EXPECT_EQ(request == Request::Submit ? mgr->responses.load() : static_cast<int>(mgr->connectHosts().size()), 1);
        EXPECT_TRUE(logged(std::string(request == Request::Submit ? "UserSubmit" : "connect") +
                           " made on a library thread: handed to the request thread."));
        app.detach();
        mgr->onUserResponse = nullptr;
        mgr->onConnectRequest = nullptr;
    }
}

TEST_F(ClientIfcInternalTest, StartAndStopStatsSwitchTheAgentLinksDelivery)
{
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app, STATE_CONNECTED));
    AgentIfc* agent = s_lastCore->getAgentIfc(true);
    ASSERT_NE(agent, nullptr);
    EXPECT_TRUE(agent->isStatsDelivery());
    app.stopStats();
    EXPECT_FALSE(agent->isStatsDelivery());
    app.startStats();
    EXPECT_TRUE(agent->isStatsDelivery());
}

TEST_F(ClientIfcInternalTest, NonEventModelCallbacksRunWithoutTheConnectLock)
{
    // Without an EventAvailable of its own the application is called back on the thread
    // that queued the event. A refused connect posts its notice while the core holds its
    // connect lock: the callback must still run after the lock is released, or another
    // thread's request (here: reading the prompt, which takes that lock) would wait for
    // the callback to end.
    RecordingClient& app = makeApp(false);
    ASSERT_TRUE(attachOpen(app, STATE_DISCONNECTED));
    std::atomic<bool> otherThreadGotThrough{false};
    std::atomic<int> notices{0};
    std::future<void> other;
    app.onNotice = [&](const std::string&) {
        ++notices;
        other = std::async(std::launch::async, [] { s_lastCore->getConnectPromptInfo(); });
        otherThreadGotThrough = other.wait_for(10s) == std::future_status::ready;
    };
    EXPECT_FALSE(app.connect("   "));
    if (other.valid()) other.wait();
    EXPECT_GE(notices.load(), 1);
    EXPECT_TRUE(otherThreadGotThrough.load());
    EXPECT_FALSE(s_lastCore->isUsingEventModel());
}

TEST_F(ClientIfcInternalTest, PromptRoundTripReachesTheConnectionManager)
{
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    app.ProcessEvents();
    app.onPrompt = [&app](ConnectPromptInfo& prompt) {
        prompt.getPromptEntry("username")->setValue("alice");
        app.UserSubmit();
    };
    RecordingConnectMgr::last->active = true;
    ConnectPromptInfo prompt = credentialPrompt("Please enter your username.");
    EXPECT_EQ(s_lastCore->setUserPrompt(prompt), 0);
    app.ProcessEvents();
    EXPECT_TRUE(has(app.delivered(), "Prompt:Please enter your username.:2"));
    EXPECT_TRUE(has(app.delivered(), "Hint:1:5"));
    EXPECT_EQ(RecordingConnectMgr::last->promptsRequested.load(), 1);
    EXPECT_EQ(RecordingConnectMgr::last->responses.load(), 1);
    EXPECT_EQ(s_lastCore->getConnectPromptInfo().getPromptEntry("username")->getValue(), "alice");

    // The answered set is gone from the queue: a second submit has nothing to send.
    app.UserSubmit();
    EXPECT_TRUE(logged("UserSubmit failed: NULL ConnectPromptInfo"));
    EXPECT_EQ(RecordingConnectMgr::last->responses.load(), 1);
}

// Without the event model a second thread's UserSubmit is refused while another thread sends
// an answer of the attempt; the set it took (the reply's next form, delivered meanwhile) goes
// back, with its idle time-out, and the application's own answer to it later reaches the
// manager. A set withdrawn meanwhile does not come back.
TEST_F(ClientIfcInternalTest, ARefusedSubmitLeavesTheSetItTookForTheNextAnswer)
{
    struct Case
    {
        const char* name;
        bool withdrawnMeanwhile;
    };
    const Case cases[] = {{"refused", false}, {"refused, the set withdrawn meanwhile", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingClient& app = makeApp(false);
        ASSERT_TRUE(attachOpen(app, STATE_DISCONNECTED));
        RecordingConnectMgr::last->active = true;
        ConnectPromptInfo prompt = credentialPrompt("next form");
        ASSERT_EQ(s_lastCore->setUserPrompt(prompt), 0);
        ASSERT_EQ(RecordingConnectMgr::last->promptsRequested.load(), 1);

        RecordingConnectMgr::last->refuseAnswers = true;
        RecordingConnectMgr::last->onUserResponse = [&](bool) {
            if (c.withdrawnMeanwhile) s_lastCore->withdrawConnectPrompt();
        };
        std::async(std::launch::async, [&app] { app.UserSubmit(); }).get();
        ASSERT_EQ(RecordingConnectMgr::last->responses.load(), 1);
        RecordingConnectMgr::last->refuseAnswers = false;
        RecordingConnectMgr::last->onUserResponse = nullptr;

        app.UserSubmit();
        EXPECT_EQ(RecordingConnectMgr::last->responses.load(), c.withdrawnMeanwhile ? 1 : 2);
        EXPECT_EQ(logged("UserSubmit failed: NULL ConnectPromptInfo"), c.withdrawnMeanwhile);
        EXPECT_EQ(RecordingConnectMgr::last->promptsRequested.load(), c.withdrawnMeanwhile ? 1 : 2);
    }
}

TEST_F(ClientIfcInternalTest, SubmittedPromptIsRoutedByItsKind)
{
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    app.ProcessEvents();
    struct Case
    {
        const char* name;
        ConnectPromptType type;
        bool canceled;
        bool externalSso;
        int responses;
        int cancels;
    };
    const Case cases[] = {
        {"answer", CREDENTIALS, false, false, 1, 0},
        {"canceled", CREDENTIALS, true, false, 0, 1},
        {"canceled certificate password is still an answer", CERT_IMPORT_PASSWORD, true, false, 1, 0},
        {"canceled single sign-on is not decoded", SSO, true, true, 0, 1},
        // A token that cannot be decoded is never passed on.
        {"undecodable single sign-on token", SSO, false, true, 0, 0},
        {"status panel of a command-line client", STATUS_PANEL, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingConnectMgr& mgr = *RecordingConnectMgr::last;
        mgr.responses = 0;
        mgr.cancels = 0;
        app.onPrompt = [&app, c](ConnectPromptInfo& prompt) {
            prompt.setCanceled(c.canceled);
            app.UserSubmit();
        };
        ConnectPromptInfo prompt = credentialPrompt("");
        prompt.setConnectPromptType(c.type);
        if (c.type == SSO) {
            auto* entry = new PromptEntry("sso_token", "", Prompt_SSO, "opaque-token", PromptEntryBase::EmptyLabelValues);
            PromptEntryBase::SingleAttributes attributes;
            attributes.externalBrowser = c.externalSso;
            entry->setSingleAttributes(attributes);
            prompt.addPromptEntry(entry);
        }
        s_lastCore->setUserPrompt(prompt);
        app.ProcessEvents();
        EXPECT_EQ(mgr.responses.load(), c.responses);
        EXPECT_EQ(mgr.cancels.load(), c.cancels);
    }
}

// The agent pushes states on the IPC thread while another thread raises prompts and the
// application drains and answers them on its own thread. Run under TSan.
TEST_F(ClientIfcInternalTest, AgentStatesAndPromptAnswersInterleave)
{
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    constexpr int PROMPTS = 50;
    constexpr int STATES = 40;
    std::atomic<int> answered{0};
    app.onPrompt = [&](ConnectPromptInfo& prompt) {
        prompt.getPromptEntry("username")->setValue("user" + std::to_string(answered.load()));
        app.UserSubmit();
        ++answered;
    };
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        while (!stop.load()) {
            app.waitForEventAvailable(app.eventAvailableCount() + 1, 50ms);
            app.ProcessEvents();
        }
        app.ProcessEvents();
    });
    std::thread producer([&] {
        for (int i = 0; i < PROMPTS; ++i) {
            ConnectPromptInfo prompt = credentialPrompt("prompt " + std::to_string(i));
            s_lastCore->setUserPrompt(prompt);
            // One prompt at a time, as the connection manager raises them.
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (answered.load() <= i && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
        }
    });
    for (int i = 0; i < STATES; ++i) {
        pushState(i % 2 == 0 ? STATE_CONNECTING : STATE_DISCONNECTED);
    }
    pushState(STATE_CONNECTED);
    producer.join();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto lines = app.delivered();
        if (std::any_of(lines.begin(), lines.end(),
                        [](const std::string& l) { return l.rfind("State:1:", 0) == 0; })) {
            break;
        }
        std::this_thread::yield();
    }
    stop = true;
    drain.join();
    EXPECT_EQ(answered.load(), PROMPTS);
    EXPECT_EQ(RecordingConnectMgr::last->responses.load(), PROMPTS);
    const auto lines = app.delivered();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("State:1:", 0) == 0; }));
}

}  // namespace

// The connect thread against an in-test agent: the order in which queued connect events are
// taken (a stop first, then a cancellation, then the rest in arrival order), stopping the
// thread while it is idle and while it waits for the user, the waits that a stop, a
// cancellation or the answer ends, the authentication idle timer firing on the connect
// thread, and the one-at-a-time rule of connect requests. Every id goes through its real
// handler; the test reads the order from the line the loop logs for each id and holds the
// thread, where it must, in a handler's call on the recording host.
#include "../common/LogTestSupport.h"
#include "../ipc/AgentLinkTestSupport.h"
#include "../ipc/FakeAgent.h"
#include "../ipc/RecordingAgentClient.h"
#include "RecordingConnectHost.h"
#include "common/CExecutionContext.h"
#include "connect/ConnectMgr.h"
#include "gateway/ConnectIfc.h"
#include "ipc/AgentIfc.h"
#include "ipc/CIpcMessage.h"
#include "ipc/ProxyIfc.h"
#include "vpnapi/PromptEntry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Id = ConnectMgr::ConnectEventId;

constexpr auto kDeadline = 20s;

// Polls a condition until it holds or the deadline passes.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds deadline = kDeadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class ConnectThreadTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
        ASSERT_TRUE(m_ipcContext.ok);
        ASSERT_EQ(CExecutionContext::CreateMultitonInstance(m_connectContext,
                                                           CExecutionContext::INSTANCE_ID_CONNECT_THREAD),
                  0);
        ASSERT_NE(m_peer.port, 0);
    }
    void TearDown() override
    {
        stopThread();
        m_mgr.reset();
        m_agent.reset();
        if (m_connectContext != nullptr) m_connectContext->releaseInstance();
        CapturedLogTest::TearDown();
    }

    // The agent link attached through the whole opening with the agent in state.
    void attach(STATE state = STATE_DISCONNECTED)
    {
        m_client.modes = OM_CLI;
        m_agent = std::make_unique<AgentIfc>(&m_client, agentlinktest::fastTimings(), m_peer.port);
        m_client.agent = m_agent.get();
        auto attached = std::async(std::launch::async, [this] { return m_agent->AgentAttach(true, false); });
        const bool opened = m_peer.open(state);
        ASSERT_TRUE(attached.get());
        ASSERT_TRUE(opened);
        ASSERT_TRUE(eventually([&] { return m_agent->getCurrentState() == state; }));
    }
    // The manager under test; its gateway dialogue is never made, so an answer's request
    // fails at once and nothing leaves the test.
    void makeManager(ConnectMgr::Timings timings = ConnectMgr::Timings())
    {
        m_mgr = std::make_unique<ConnectMgr>(m_host, *m_agent, timings);
        m_mgr->setConnectIfcFactory([](ConnectMgr&) { return std::unique_ptr<ConnectIfc>(); });
    }
    // The ids the connect thread handled, in order, from the line its loop logs for each.
    std::vector<Id> takenIds() const
    {
        static const std::string kMark = "Handling connect event ";
        std::vector<Id> out;
        for (const auto& entry : entries()) {
            const size_t at = entry.text.find(kMark);
            if (at != std::string::npos) {
                out.push_back(static_cast<Id>(std::stoul(entry.text.substr(at + kMark.size()))));
            }
        }
        return out;
    }
    bool waitForTaken(size_t n)
    {
        return eventually([&] { return takenIds().size() >= n; });
    }
    // The handlers ran where they must: their calls for the answered prompt set (the first
    // call of an answer's handler and of a cancellation's) came from the connect thread.
    // (Agent states reach the host from the IPC thread, by design.)
    void expectHandlersOnTheConnectThread() const
    {
        const std::vector<std::string> lines = m_host.lines();
        const std::vector<std::thread::id> threads = m_host.threads();
        size_t checked = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == "getConnectPromptInfo") {
                EXPECT_EQ(threads[i], m_connectThreadId);
                ++checked;
            }
        }
        EXPECT_GT(checked, 0u);
    }
    void startThread()
    {
        m_ended = m_endedPromise.get_future();
        m_thread = std::thread([this] {
            m_connectThreadId = std::this_thread::get_id();
            m_mgr->run();
            m_endedPromise.set_value();
        });
        ASSERT_TRUE(eventually([&] { return m_mgr->isConnectThreadServing(); }));
    }
    // Whether the connect thread ended (by itself or after a stop) before the deadline.
    bool threadEnds()
    {
        if (!m_thread.joinable()) return true;
        const bool ended = m_ended.wait_for(kDeadline) == std::future_status::ready;
        if (ended) m_thread.join();
        return ended;
    }
    void stopThread()
    {
        if (!m_thread.joinable()) return;
        m_mgr->stopEventLoop();
        if (!threadEnds()) {
            ADD_FAILURE() << "the connect thread did not end";
            m_agent->AgentDetach();  // ends the loop through the end of the IPC thread
            m_thread.join();
        }
    }

    // Holds the connect thread at the first host record that `where` picks until the test
    // sets `release`; `holding` is set once the thread is held there.
    struct ThreadHold
    {
        std::atomic<bool> first{true};
        std::promise<void> holding;
        std::promise<void> release;
    };
    std::shared_ptr<ThreadHold> holdConnectThreadAt(std::function<bool(const std::string&)> where)
    {
        auto hold = std::make_shared<ThreadHold>();
        std::shared_future<void> released = hold->release.get_future().share();
        m_host.onRecord = [hold, released, where = std::move(where)](const std::string& line) {
            if (where(line) && hold->first.exchange(false)) {
                hold->holding.set_value();
                released.wait();
            }
        };
        return hold;
    }

    agentlinktest::IpcContext m_ipcContext;
    CExecutionContext* m_connectContext = nullptr;
    FakeAgent m_peer;
    RecordingAgentClient m_client;
    RecordingConnectHost m_host;
    std::unique_ptr<AgentIfc> m_agent;
    std::unique_ptr<ConnectMgr> m_mgr;
    std::thread m_thread;
    std::thread::id m_connectThreadId;
    std::promise<void> m_endedPromise;
    std::future<void> m_ended;
};

TEST_F(ConnectThreadTest, StopThenCancellationOvertakeQueuedIdsAndEveryIdIsStillTaken)
{
    attach();
    makeManager();
    // The answer's handler holds the connect thread in its first call on the host until the
    // other ids are queued behind it.
    struct Hold
    {
        std::atomic<bool> first{true};
        std::promise<void> holding;
        std::promise<void> release;
    };
    auto hold = std::make_shared<Hold>();
    std::shared_future<void> released = hold->release.get_future().share();
    // The attempt is cancelled already: a handler's own cancellation queues nothing more.
    m_mgr->setAuthCancelled(true);
    m_host.onRecord = [hold, released](const std::string& line) {
        if (line == "getConnectPromptInfo" && hold->first.exchange(false)) {
            hold->holding.set_value();
            released.wait();
        }
    };
    startThread();

    m_mgr->activateConnectEvent(ConnectMgr::ConnectEventUserResponse);
    ASSERT_EQ(hold->holding.get_future().wait_for(kDeadline), std::future_status::ready);
    std::thread other([this] {
        m_mgr->activateConnectEvent(ConnectMgr::ConnectEventConnect);
        m_mgr->activateConnectEvent(ConnectMgr::ConnectEventTunnelGroupChanged);
    });
    other.join();
    m_mgr->activateConnectEvent(ConnectMgr::ConnectEventResendAuthPoll);
    m_mgr->activateConnectEvent(ConnectMgr::ConnectEventAuthCancelled);
    m_mgr->activateConnectEvent(ConnectMgr::ConnectEventCachedIpcMessage);
    m_mgr->activateConnectEvent(ConnectMgr::ConnectEventStop);
    hold->release.set_value();

    // The stop ends the thread, but only after the ids queued before it.
    ASSERT_TRUE(threadEnds());
    const std::vector<Id> expected = {
        ConnectMgr::ConnectEventUserResponse, ConnectMgr::ConnectEventStop,
        ConnectMgr::ConnectEventAuthCancelled, ConnectMgr::ConnectEventConnect,
        ConnectMgr::ConnectEventTunnelGroupChanged, ConnectMgr::ConnectEventResendAuthPoll,
        ConnectMgr::ConnectEventCachedIpcMessage,
    };
    EXPECT_EQ(takenIds(), expected);
    expectHandlersOnTheConnectThread();
}

TEST_F(ConnectThreadTest, ACancellationQueuedByAHandlerAfterTheStopTakesNoEarlierIdsPlace)
{
    attach();
    makeManager();
    // The first answer's handler holds the thread until the stop is queued behind it; the
    // second answer's handler (taken after the stop) queues a cancellation, which goes to
    // the front of what is left.
    struct Hold
    {
        std::atomic<int> calls{0};
        std::promise<void> holding;
        std::promise<void> release;
    };
    auto hold = std::make_shared<Hold>();
    std::shared_future<void> released = hold->release.get_future().share();
    m_mgr->setAuthCancelled(true);
    m_host.onRecord = [hold, released, mgr = m_mgr.get()](const std::string& line) {
        if (line != "getConnectPromptInfo") return;
        const int call = ++hold->calls;
        if (call == 1) {
            hold->holding.set_value();
            released.wait();
        } else if (call == 2) {
            mgr->activateConnectEvent(ConnectMgr::ConnectEventAuthCancelled);
        }
    };
    startThread();

    m_mgr->activateConnectEvent(ConnectMgr::ConnectEventUserResponse);
    ASSERT_EQ(hold->holding.get_future().wait_for(kDeadline), std::future_status::ready);
    m_mgr->activateConnectEvent(ConnectMgr::ConnectEventUserResponse);
    m_mgr->activateConnectEvent(ConnectMgr::ConnectEventResendAuthPoll);
    m_mgr->stopEventLoop();
    hold->release.set_value();

    // Both ids queued before the stop are handled; the late cancellation is not handled in
    // place of the poll.
    ASSERT_TRUE(threadEnds());
    const std::vector<Id> expected = {
        ConnectMgr::ConnectEventUserResponse, ConnectMgr::ConnectEventStop,
        ConnectMgr::ConnectEventUserResponse, ConnectMgr::ConnectEventResendAuthPoll,
    };
    EXPECT_EQ(takenIds(), expected);
}

TEST_F(ConnectThreadTest, StopWhileIdleEndsTheThreadWithoutWaitingForTheSlice)
{
    attach();
    ConnectMgr::Timings timings;
    timings.eventWaitSliceMs = 600000;  // only the stop's signal can end the wait in time
    makeManager(timings);
    startThread();

    m_mgr->stopEventLoop();
    EXPECT_TRUE(threadEnds());
    EXPECT_EQ(takenIds(), std::vector<Id>{ConnectMgr::ConnectEventStop});
}

TEST_F(ConnectThreadTest, StopEndsTheThreadEvenWhileAHandlerKeepsQueueingWork)
{
    attach();
    makeManager();
    // Each answer's handler makes another, as a dialogue that re-prompts without end would.
    m_host.onRecord = [mgr = m_mgr.get()](const std::string& line) {
        if (line == "getConnectPromptInfo") mgr->activateConnectEvent(ConnectMgr::ConnectEventUserResponse);
    };
    startThread();
    m_mgr->activateConnectEvent(ConnectMgr::ConnectEventUserResponse);
    ASSERT_TRUE(waitForTaken(3));
    m_mgr->stopEventLoop();
    EXPECT_TRUE(threadEnds());
}

TEST_F(ConnectThreadTest, IdsWaitWhileTheAgentLinkIsDownAndTheLoopEndsWithTheIpcThread)
{
    attach();
    ConnectMgr::Timings timings;
    timings.eventWaitSliceMs = 50;
    makeManager(timings);
    startThread();

    m_agent->AgentDetach();
    ASSERT_TRUE(eventually([&] { return !m_agent->isConnectedToAgent(); }));
    m_mgr->activateConnectEvent(ConnectMgr::ConnectEventUserResponse);
    EXPECT_TRUE(threadEnds());
    EXPECT_TRUE(takenIds().empty());
}

TEST_F(ConnectThreadTest, StopAfterTheLinkWasDetachedEndsTheThreadWithoutWaitingForTheSlice)
{
    attach();
    ConnectMgr::Timings timings;
    timings.eventWaitSliceMs = 600000;  // only the stop can end the wait in time
    makeManager(timings);
    startThread();

    // The order of the API core's shutdown: the link first, then the connect thread.
    m_agent->AgentDetach();
    m_mgr->stopEventLoop();
    EXPECT_TRUE(threadEnds());
    EXPECT_TRUE(takenIds().empty());
}

// How a wait for the user's yes/no answer ends, with the application's last answer being
// "yes" in every case.
struct WaitCase
{
    const char* name;
    bool answeredBefore;  // the application answered before the wait began
    enum End { ANSWER, STOP, CANCEL } end;
    long expected;
};

class UserWaitTest : public ConnectThreadTest, public ::testing::WithParamInterface<WaitCase>
{
};

TEST_P(UserWaitTest, EndsAsTheCaseSays)
{
    const WaitCase& c = GetParam();
    attach();
    makeManager();
    m_host.response = true;
    m_host.responseSet = c.answeredBefore;

    // The answer's handler, in its first call on the host, waits for the user's yes/no on
    // the connect thread.
    struct Wait
    {
        std::atomic<bool> first{true};
        std::atomic<bool> waiting{false};
        std::promise<long> result;
    };
    auto wait = std::make_shared<Wait>();
    m_host.onRecord = [wait, mgr = m_mgr.get()](const std::string& line) {
        if (line == "getConnectPromptInfo" && wait->first.exchange(false)) {
            wait->waiting = true;
            wait->result.set_value(mgr->waitForUserResponse());
        }
    };
    startThread();
    auto waited = wait->result.get_future();
    m_mgr->activateConnectEvent(ConnectMgr::ConnectEventUserResponse);
    ASSERT_TRUE(eventually([&] { return wait->waiting.load(); }));

    if (!c.answeredBefore) {
        switch (c.end) {
        case WaitCase::ANSWER:
            m_host.responseSet = true;
            m_mgr->activateUserResponseEvent();
            break;
        case WaitCase::STOP:
            m_mgr->stopEventLoop();
            break;
        case WaitCase::CANCEL:
            m_mgr->setConnectRequestActive(true);
            m_mgr->cancelUserAuth(true);
            break;
        }
    }
    ASSERT_EQ(waited.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(waited.get(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, UserWaitTest,
    ::testing::Values(WaitCase{"AnsweredBefore", true, WaitCase::ANSWER, 0},
                      WaitCase{"Answered", false, WaitCase::ANSWER, 0},
                      WaitCase{"StoppedIsDeclined", false, WaitCase::STOP, CONNECTMGR_ERROR_USER_REJECTED_BANNER},
                      WaitCase{"CancelledIsDeclined", false, WaitCase::CANCEL,
                               CONNECTMGR_ERROR_USER_REJECTED_BANNER}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

TEST_F(ConnectThreadTest, AWaitThatBeginsAfterTheStopEndsAtOnce)
{
    attach();
    makeManager();
    m_host.response = true;
    m_mgr->stopEventLoop();  // no thread yet: only the mark stays
    EXPECT_EQ(m_mgr->waitForUserResponse(), CONNECTMGR_ERROR_USER_REJECTED_BANNER);
}

// Without the event model the attempt waits on the thread that asked: the question reached
// the application there first. Answered inside its callback (before the wait), the wait ends
// at once; otherwise the answer comes later from another thread, or a cancellation made on
// another thread ends the wait as declined once it is done with the attempt.
TEST_F(ConnectThreadTest, NonEventModelWaitEndsWithAnAnswerFromAnyThreadOrACancellation)
{
    struct Case
    {
        const char* name;
        bool answeredBefore;
        bool cancel;  // instead of an answer
        long expected;
    };
    const Case cases[] = {
        {"answered inside the question's callback", true, false, 0},
        {"answered later from another thread", false, false, 0},
        {"cancelled from another thread", false, true, CONNECTMGR_ERROR_USER_REJECTED_BANNER},
    };
    attach();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeManager();
        m_host.eventModel = false;
        m_host.response = true;
        m_host.responseSet = c.answeredBefore;
        const int checks = m_host.responseChecks.load();
        std::future<long> waited = std::async(std::launch::async, [this] { return m_mgr->waitForUserResponse(); });
        if (!c.answeredBefore) {
            // Once the wait has found no answer (its event exists): the answer must wake it.
            ASSERT_TRUE(eventually([&] { return m_host.responseChecks.load() > checks; }));
            if (c.cancel) {
                m_mgr->setConnectRequestActive(true);
                m_mgr->cancelUserAuth(false);
            } else {
                m_host.responseSet = true;
                m_mgr->activateUserResponseEvent();
            }
        }
        ASSERT_EQ(waited.wait_for(kDeadline), std::future_status::ready);
        EXPECT_EQ(waited.get(), c.expected);
        EXPECT_EQ(m_host.count("notice 2 Programming error: Banner response has not been set."), 0u);
    }
}

// Attempt 1's thread waits for the user's yes/no (already, or it begins to once attempt 2 was
// accepted) when its request has ended and the application's next connect request begins
// attempt 2, in either model (without the event model the new request then waits for the
// dialogue's turn). The mark reset for attempt 2 never turns the wait into an answer: it
// ends at once, declined, since its attempt was replaced, and attempt 2 starts. The wait's
// own look at its attempt is set far off, so the wake-up and the attempt it belongs to are
// what end it.
struct ReplacedWaitCase
{
    const char* name;
    bool eventModel;
    bool waitBeginsAfterTheNewer;
};

class ReplacedWaitTest : public ConnectThreadTest, public ::testing::WithParamInterface<ReplacedWaitCase>
{
};

TEST_P(ReplacedWaitTest, AWaitOfAReplacedAttemptEndsDeclinedAndTheNewerAttemptStarts)
{
    const ReplacedWaitCase& c = GetParam();
    attach();
    {
        ConnectMgr::Timings timings;
        timings.answerCheckMs = 600000;
        makeManager(timings);
        m_host.eventModel = c.eventModel;
        m_host.response = true;  // the last answer given: a wait taken as answered returns 0
        m_host.responseSet = false;
        const size_t startsBefore = m_host.count("notice 0 Failed to load preferences.");

        // Attempt 1's thread waits at its first notice.
        struct Wait
        {
            std::atomic<bool> first{true};
            std::promise<void> go;
            std::promise<long> result;
        };
        auto wait = std::make_shared<Wait>();
        std::shared_future<void> go = wait->go.get_future().share();
        std::promise<std::thread::id> attemptThread;
        std::future<std::thread::id> attemptThreadKnown = attemptThread.get_future();
        m_host.onRecord = [wait, go, mgr = m_mgr.get(), &c, &attemptThread](const std::string& line) {
            if (line.rfind("notice ", 0) != 0 || !wait->first.exchange(false)) return;
            attemptThread.set_value(std::this_thread::get_id());
            if (c.waitBeginsAfterTheNewer) go.wait();
            wait->result.set_value(mgr->waitForUserResponse());
        };
        const int checks = m_host.responseChecks.load();
        std::future<bool> first;
        if (c.eventModel) {
            startThread();
            ASSERT_TRUE(m_mgr->connectRequest("gw1.example.com", true, true));
        } else {
            first = std::async(std::launch::async, [this] { return m_mgr->connectRequest("gw1.example.com", false, true); });
        }
        ASSERT_EQ(attemptThreadKnown.wait_for(kDeadline), std::future_status::ready);
        if (!c.waitBeginsAfterTheNewer) {
            ASSERT_TRUE(eventually([&] { return m_host.responseChecks.load() > checks; }));
        }
        // Request 1 has ended (as at a failure) while its thread goes on; attempt 2 begins.
        m_mgr->setConnectRequestActive(false);
        std::future<bool> second = std::async(std::launch::async, [this, &c] {
            return m_mgr->connectRequest("gw2.example.com", c.eventModel, true);
        });
        ASSERT_TRUE(eventually([&] { return m_mgr->currentAttempt() == 2; }));
        wait->go.set_value();

        std::future<long> waited = wait->result.get_future();
        const bool ended = waited.wait_for(kDeadline) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the replaced attempt's wait went on";
        if (!ended) {
            m_mgr->stopEventLoop();  // ends it, so that the threads of the test end
        }
        EXPECT_EQ(waited.get(), CONNECTMGR_ERROR_USER_REJECTED_BANNER);
        ASSERT_EQ(second.wait_for(kDeadline), std::future_status::ready);
        if (!c.eventModel) {
            ASSERT_EQ(first.wait_for(kDeadline), std::future_status::ready);
            first.get();
        }
        second.get();
        // Attempt 2 started (its start fails at once here).
        EXPECT_TRUE(eventually([&] { return m_host.count("notice 0 Failed to load preferences.") >= startsBefore + 2; }));
        stopThread();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, ReplacedWaitTest,
    ::testing::Values(ReplacedWaitCase{"ConnectThreadWaitingAlready", true, false},
                      ReplacedWaitCase{"ConnectThreadWaitsAfterTheNewerBegan", true, true},
                      ReplacedWaitCase{"CallersThreadWaitingAlready", false, false},
                      ReplacedWaitCase{"CallersThreadWaitsAfterTheNewerBegan", false, true}),
    [](const ::testing::TestParamInfo<ReplacedWaitCase>& info) { return std::string(info.param.name); });

TEST_F(ConnectThreadTest, AuthenticationIdleTimerAskedForElsewhereFiresOnTheConnectThread)
{
    attach();
    ConnectMgr::Timings timings;
    timings.authIdleMs = 20;
    timings.eventWaitSliceMs = 600000;  // the timer's own expiry must wake the loop
    makeManager(timings);
    startThread();

    m_mgr->setConnectRequestActive(true);
    ConnectPromptInfo prompt("");
    prompt.setConnectPromptType(CREDENTIALS);
    m_mgr->onUserPromptRequested(prompt);  // the test's thread: the start is posted

    // The expiry queues the cancellation, whose handler ends the attempt on the connect
    // thread.
    ASSERT_TRUE(waitForTaken(1));
    EXPECT_EQ(takenIds().front(), ConnectMgr::ConnectEventAuthCancelled);
    ASSERT_TRUE(m_host.waitFor("setState 4"));
    EXPECT_TRUE(eventually([&] { return !m_mgr->isConnectRequestActive(); }));
    EXPECT_TRUE(m_mgr->isAuthCancelled());
    expectHandlersOnTheConnectThread();
}

TEST_F(ConnectThreadTest, IdsQueuedBeforeTheThreadExistsAreDroppedAndOnlyTheDisconnectedIdSilently)
{
    attach();
    makeManager();
    m_mgr->activateConnectEvent(ConnectMgr::ConnectEventDisconnected);
    EXPECT_FALSE(logged("NULL object. Cannot establish a connection at this time."));
    m_mgr->activateConnectEvent(ConnectMgr::ConnectEventUserResponse);
    EXPECT_TRUE(logged("NULL object. Cannot establish a connection at this time."));
    EXPECT_FALSE(m_mgr->hasConnectEvent());
    EXPECT_EQ(m_mgr->getNextConnectEventId(), ConnectMgr::ConnectEventNone);
}

// ---- Connect requests ----

TEST_F(ConnectThreadTest, ARequestThatCannotBeQueuedFailsAndLeavesNoAttemptActive)
{
    attach();
    makeManager();
    EXPECT_FALSE(m_mgr->connectRequest("vpn.example.com", true, true));
    EXPECT_FALSE(m_mgr->isConnectRequestActive());
    // Nothing is left in the way of the next request.
    startThread();
    EXPECT_TRUE(m_mgr->connectRequest("vpn.example.com", true, true));
    ASSERT_TRUE(waitForTaken(1));
    EXPECT_EQ(takenIds().front(), ConnectMgr::ConnectEventConnect);
    EXPECT_EQ(m_mgr->getConnectHost(), "vpn.example.com");
    EXPECT_EQ(m_mgr->GetConnectHostCurrent(), "vpn.example.com");
}

TEST_F(ConnectThreadTest, OfConcurrentRequestsExactlyOneIsTaken)
{
    attach();
    makeManager();
    // The start's handler holds the connect thread in its first call on the host until every
    // requester has its answer: the attempt stays active meanwhile.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    m_host.onRecord = [this, released](const std::string&) {
        if (std::this_thread::get_id() == m_connectThreadId) released.wait();
    };
    startThread();

    constexpr int kRequesters = 8;
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<bool>> answers;
    for (int i = 0; i < kRequesters; ++i) {
        answers.push_back(std::async(std::launch::async, [this, start, i] {
            start.wait();
            return m_mgr->connectRequest("host" + std::to_string(i), true, i % 2 == 0);
        }));
    }
    go.set_value();
    int accepted = 0;
    for (auto& answer : answers) accepted += answer.get() ? 1 : 0;
    release->set_value();
    EXPECT_EQ(accepted, 1);
    ASSERT_TRUE(waitForTaken(1));
    stopThread();
    // One start (0 or, without agent notification, 9) and the stop.
    EXPECT_EQ(takenIds().size(), 2u);
    EXPECT_TRUE(logged("Connection already in progress"));
}

TEST_F(ConnectThreadTest, ARequestWhileTheAgentIsNotDisconnectedIsRefused)
{
    attach(STATE_CONNECTED);
    makeManager();
    startThread();
    EXPECT_FALSE(m_mgr->connectRequest("vpn.example.com", true, true));
    EXPECT_FALSE(m_mgr->isConnectRequestActive());
    EXPECT_TRUE(logged("A new connection will not be initiated"));
}

}  // namespace

TEST_F(ConnectThreadTest, StopBeforeTheThreadStartsEndsItAtOnce)
{
    attach();
    makeManager();
    // detach may stop the manager before its thread got to run.
    m_mgr->stopEventLoop();
    m_ended = m_endedPromise.get_future();
    m_thread = std::thread([this] {
        m_mgr->run();
        m_endedPromise.set_value();
    });
    EXPECT_TRUE(threadEnds());
    EXPECT_EQ(m_mgr->WaitForConnectThreadToStart(), 0);
}

// The application cancels while the connect thread handles Disconnected ids, which clean up
// the attempt record's single sign-on data: the record is touched on the connect thread
// only (under TSan a cancellation that cleaned up on the caller's thread is reported).
TEST_F(ConnectThreadTest, CancellationFromTheApplicationCleansUpOnTheConnectThread)
{
    attach();
    makeManager();
    m_mgr->getConnectIfcData().m_ssoLoginUrl = "https://idp.example.com/login";
    startThread();
    constexpr int kRounds = 40;
    for (int i = 0; i < kRounds; ++i) {
        m_mgr->setConnectRequestActive(true);  // a fresh attempt: cancellable again
        m_mgr->activateConnectEvent(ConnectMgr::ConnectEventDisconnected);
        ASSERT_EQ(m_mgr->cancelUserAuth(true), 0);
    }
    stopThread();  // the ids queued before the stop are still handled
    EXPECT_TRUE(logged("Authentication cancelled"));
    EXPECT_TRUE(m_mgr->getConnectIfcData().m_ssoLoginUrl.empty());
    EXPECT_TRUE(m_mgr->isAuthCancelled());
}

// Proxy credentials given while the connect thread answers a proxy prompt with the record's
// proxy: the record's proxy is replaced on the connect thread, between two ids.
TEST_F(ConnectThreadTest, ProxyCredentialsFromTheApplicationReachTheRecordOnTheConnectThread)
{
    attach();
    makeManager();
    m_mgr->setConnectIfcFactory([](ConnectMgr&) { return std::unique_ptr<ConnectIfc>(); });
    ConnectPromptInfo proxyPrompt("");
    proxyPrompt.setConnectPromptType(PROXY);
    m_host.setAnsweredPrompt(proxyPrompt);
    startThread();
    constexpr size_t kRounds = 40;
    for (size_t i = 0; i < kRounds; ++i) {
        ProxyIfc proxy(PROXY_TYPE_BASIC, false);
        proxy.m_host = "proxy" + std::to_string(i) + ".example.com";
        m_mgr->setProxyCredentials(proxy);
        m_mgr->activateConnectEvent(ConnectMgr::ConnectEventUserResponse);
    }
    // Each answer reaches the request step, which has no dialogue here.
    ASSERT_TRUE(m_host.waitFor("notice 0 Failed to initialize connection subsystem.", kRounds));
    stopThread();
    ASSERT_TRUE(m_mgr->getConnectIfcData().hasProxy());
    EXPECT_EQ(m_mgr->getConnectIfcData().getProxy()->m_host, "proxy" + std::to_string(kRounds - 1) + ".example.com");
}

// The real handler of the tunnel-group change (event 9): it restarts the attempt on the
// connect thread without notifying the agent, and only while the agent is disconnected or
// authenticating. Here the restart fails at once (no preferences), which ends the attempt.
TEST_F(ConnectThreadTest, TunnelGroupChangeRestartsTheAttemptOnTheConnectThread)
{
    attach();
    makeManager();
    startThread();
    ASSERT_TRUE(m_mgr->connectRequest("gw.example.com", true, false));
    ASSERT_TRUE(m_host.waitFor("setState 4"));
    EXPECT_TRUE(eventually([&] { return !m_mgr->isConnectRequestActive(); }));
    EXPECT_EQ(m_host.count("notice 0 Failed to load preferences."), 1u);
    EXPECT_FALSE(logged("Change tunnel group event encountered in unexpected state"));
}

TEST_F(ConnectThreadTest, TunnelGroupChangeWhileConnectedIsIgnored)
{
    attach(STATE_CONNECTED);
    makeManager();
    startThread();
    m_mgr->activateConnectEvent(ConnectMgr::ConnectEventTunnelGroupChanged);
    stopThread();  // the ids queued before the stop are still handled
    EXPECT_TRUE(logged("Change tunnel group event encountered in unexpected state"));
    EXPECT_EQ(m_host.count("setState"), 0u);
}

// ---- Agent messages for the manager ----

namespace {

// A message of the agent with an id and no attributes; the test keeps it.
CIpcMessagePtr agentMessage(unsigned int id)
{
    CIpcMessage* raw = nullptr;
    EXPECT_EQ(CIpcMessage::buildIpcMessage(raw, 0, static_cast<IPC_MESSAGE_ID>(id), IPC_MESSAGE_TYPE_NOTICE,
                                           CIpcResponseInfo(), false),
              0);
    return CIpcMessagePtr(raw);
}

}  // namespace

TEST_F(ConnectThreadTest, AgentMessagesQueuedBeforeTheThreadStartsAreTakenInArrivalOrderWhenItDoes)
{
    attach();
    makeManager();
    // The caller keeps its messages (the queue holds copies): both are destroyed here.
    CIpcMessagePtr first = agentMessage(40);
    CIpcMessagePtr second = agentMessage(41);
    EXPECT_EQ(m_mgr->SetInboundIpcMessage(first.get(), true), 0);
    EXPECT_EQ(m_mgr->SetInboundIpcMessage(second.get(), true), 0);
    EXPECT_TRUE(logged("adding IPC message to queue that already has 1 element(s)"));
    EXPECT_FALSE(m_mgr->isIpcMsgQueueEmpty());
    first.reset();
    second.reset();

    startThread();
    // The second message's line is the last thing its handling writes; the ids were taken
    // and the queue emptied before it.
    ASSERT_TRUE(eventually([&] { return logged("does not know about 0x00000029"); }));
    EXPECT_EQ(takenIds(), (std::vector<Id>{ConnectMgr::ConnectEventCachedIpcMessage,
                                            ConnectMgr::ConnectEventCachedIpcMessage}));
    size_t at40 = 0;
    size_t at41 = 0;
    const auto all = entries();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].text.find("does not know about 0x00000028") != std::string::npos) at40 = i + 1;
        if (all[i].text.find("does not know about 0x00000029") != std::string::npos) at41 = i + 1;
    }
    EXPECT_NE(at40, 0u);
    EXPECT_GT(at41, at40);
    EXPECT_TRUE(m_mgr->isIpcMsgQueueEmpty());
}

TEST_F(ConnectThreadTest, AgentMessagesOutsideTheQueueAreHandledAtOnceOnTheCallersThread)
{
    attach();
    makeManager();
    startThread();
    const struct
    {
        const char* name;
        unsigned int id;
        bool queue;
        long result;
        const char* logLine;
    } cases[] = {
        {"without the event model", 40, false, GLOBAL_ERROR_UNEXPECTED, "does not know about 0x00000028"},
        {"downloader arguments", 25, true, CONNECTMGR_ERROR_UNEXPECTED, "no downloader launch in progress"},
        {"downloader arguments (second id)", 38, true, CONNECTMGR_ERROR_UNEXPECTED, "no downloader launch in progress"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = countLogged(c.logLine);
        CIpcMessagePtr message = agentMessage(c.id);
        EXPECT_EQ(m_mgr->SetInboundIpcMessage(message.get(), c.queue), c.result);
        EXPECT_EQ(countLogged(c.logLine), before + 1);
        EXPECT_TRUE(m_mgr->isIpcMsgQueueEmpty());
    }
    EXPECT_TRUE(takenIds().empty());
    EXPECT_EQ(m_mgr->SetInboundIpcMessage(nullptr, true), GLOBAL_ERROR_NULL_POINTER);
    EXPECT_TRUE(logged("ConnectMgr SetInboundIpcMessage: pIpcMessage set to NULL"));
}

namespace {

// An IKEv2 group change asked for on the application's thread is made on the connect thread
// (event 9): the new init document goes to the agent from there, and no new attempt starts.
TEST_F(ConnectThreadTest, Ikev2GroupChangeIsMadeOnTheConnectThread)
{
    attach();
    makeManager();
    m_mgr->setAggAuthFlag("1");
    m_mgr->setConnectionType(ConnectMgr::CONNECTION_TYPE_IKEV2);
    startThread();

    EXPECT_EQ(m_mgr->setNewTunnelGroup("Contractors"), 0);
    ASSERT_TRUE(waitForTaken(1));
    EXPECT_EQ(takenIds().front(), ConnectMgr::ConnectEventTunnelGroupChanged);
    // This agent holds no pending request: the document cannot be answered to it.
    EXPECT_TRUE(eventually([&] { return logged("ConnectMgr::sendAggAuthResponseToAgent"); }));
    EXPECT_FALSE(logged("New tunnel group requested"));
    EXPECT_FALSE(m_mgr->isConnectRequestActive());
}

// The group-change races: the connect thread is held in an answer's handler while the
// application changes the group (and cancels); what it then does is read from its log and
// the host's notices. Here a restarted attempt fails at once (no preferences), so each start
// shows as one "Failed to load preferences." notice.
class GroupChangeRaceTest : public ConnectThreadTest
{
protected:
    void SetUp() override
    {
        ConnectThreadTest::SetUp();
        if (HasFatalFailure()) return;
        attach();
        makeManager();
        m_mgr->setAggAuthFlag("1");
        m_hold = holdConnectThreadAt([](const std::string& line) { return line == "getConnectPromptInfo"; });
        startThread();
    }
    // The connect thread busy with an answer until release().
    void holdTheThread()
    {
        m_mgr->activateConnectEvent(ConnectMgr::ConnectEventUserResponse);
        ASSERT_EQ(m_hold->holding.get_future().wait_for(kDeadline), std::future_status::ready);
    }
    void release() { m_hold->release.set_value(); }
    size_t restarts() const { return m_host.count("notice 0 Failed to load preferences."); }
    size_t groupEvents() const
    {
        size_t n = 0;
        for (Id id : takenIds()) n += id == ConnectMgr::ConnectEventTunnelGroupChanged ? 1 : 0;
        return n;
    }
    std::shared_ptr<ThreadHold> m_hold;
};

// A group list changed twice during an IKEv2 attempt before the connect thread took the
// first change: one document, with the last group, and no second attempt.
TEST_F(GroupChangeRaceTest, TwoIkev2ChangesBeforeTheThreadTakesTheFirstSendOneDocumentWithTheLastGroup)
{
    m_mgr->setConnectionType(ConnectMgr::CONNECTION_TYPE_IKEV2);
    holdTheThread();
    EXPECT_EQ(m_mgr->setNewTunnelGroup("Employees"), 0);
    EXPECT_EQ(m_mgr->setNewTunnelGroup("Contractors"), 0);
    release();
    ASSERT_TRUE(eventually([&] { return logged("ConnectMgr::sendAggAuthResponseToAgent"); }));
    stopThread();
    EXPECT_EQ(groupEvents(), 1u);
    EXPECT_EQ(restarts(), 0u);
    const std::string init = m_mgr->getAggAuth().CreateInitXMLusingCachedAggAuthVersion();
    EXPECT_NE(init.find("Contractors"), std::string::npos) << init;
    EXPECT_EQ(init.find("Employees"), std::string::npos) << init;
    EXPECT_EQ(m_mgr->getConnectionType(), ConnectMgr::CONNECTION_TYPE_IKEV2);
}

// Over SSL, two changes restart once, with the last group.
TEST_F(GroupChangeRaceTest, TwoSslChangesBeforeTheThreadTakesTheFirstRestartOnce)
{
    m_mgr->setConnectionType(ConnectMgr::CONNECTION_TYPE_SSL);
    m_mgr->setConnectRequestActive(true);
    holdTheThread();
    EXPECT_EQ(m_mgr->setNewTunnelGroup("Employees"), 0);
    EXPECT_EQ(m_mgr->setNewTunnelGroup("Contractors"), 0);
    EXPECT_EQ(m_mgr->getConnectGroup(), "Contractors");
    release();
    ASSERT_TRUE(eventually([&] { return restarts() >= 1; }));
    stopThread();
    EXPECT_EQ(groupEvents(), 1u);
    EXPECT_EQ(restarts(), 1u);
}

// An SSL change followed by a cancellation: the cancellation wins, no attempt is set up
// after it.
TEST_F(GroupChangeRaceTest, CancellationAfterAnSslChangeWins)
{
    m_mgr->setConnectionType(ConnectMgr::CONNECTION_TYPE_SSL);
    m_mgr->setConnectRequestActive(true);
    holdTheThread();
    EXPECT_EQ(m_mgr->setNewTunnelGroup("Contractors"), 0);
    EXPECT_TRUE(m_mgr->isConnectRequestActive());
    EXPECT_EQ(m_mgr->cancelUserAuth(true), 0);
    release();
    ASSERT_TRUE(eventually([&] { return groupEvents() == 1; }));
    stopThread();
    EXPECT_TRUE(logged("Authentication cancelled"));
    EXPECT_EQ(restarts(), 0u);
    EXPECT_FALSE(m_mgr->isConnectRequestActive());
}

}  // namespace

// ---- Attempts: what is queued for an attempt reaches that attempt only ----

namespace {

// The connect thread is held inside the start of attempt 1 (at its first report to the
// host, its request still active) while the test plays the application and the API core
// around it; what the thread then does is read from the host's lines and the log. A start
// fails at once here (no preferences), so each start shows as one "Failed to load
// preferences." notice; an answer that reaches the gateway step shows as "Failed to
// initialize connection subsystem." (this manager makes no dialogue).
class AttemptRaceTest : public ConnectThreadTest
{
protected:
    void SetUp() override
    {
        ConnectThreadTest::SetUp();
        if (HasFatalFailure()) return;
        attach();
        makeManager();
        m_hold = holdConnectThreadAt(
            [this](const std::string&) { return std::this_thread::get_id() == m_connectThreadId; });
        startThread();
        ASSERT_TRUE(m_mgr->connectRequest("gw1.example.com", true, true));
        ASSERT_EQ(m_hold->holding.get_future().wait_for(kDeadline), std::future_status::ready);
        ASSERT_TRUE(m_mgr->isConnectRequestActive());
    }
    void TearDown() override
    {
        if (m_hold != nullptr && !m_released) release();
        ConnectThreadTest::TearDown();
    }
    void release()
    {
        m_released = true;
        m_hold->release.set_value();
    }
    size_t starts() const { return m_host.count("notice 0 Failed to load preferences."); }
    size_t answersSent() const { return m_host.count("notice 0 Failed to initialize connection subsystem."); }
    size_t cancelNotices() const { return m_host.count("notice 0 The connection attempt was cancelled."); }
    // The user's answers to the form, as the API core holds them.
    void answer()
    {
        ConnectPromptInfo prompt("Please enter your username and password.");
        prompt.setConnectPromptType(CREDENTIALS);
        prompt.addPromptEntry(new PromptEntry(PromptEntry::Username, "Username:", Prompt_Input, "user",
                                              PromptEntryBase::EmptyLabelValues));
        prompt.addPromptEntry(new PromptEntry(PromptEntry::Password, "Password:", Prompt_Password, "pass",
                                              PromptEntryBase::EmptyLabelValues));
        m_host.setAnsweredPrompt(prompt);
        m_mgr->userResponse(true);
    }

    std::shared_ptr<ThreadHold> m_hold;
    bool m_released = false;
};

// The application disconnects while attempt 1 is under way and connects again at once: the
// core's Disconnected report ends request 1 and queues its clean-up, and request 2 is
// accepted before the connect thread takes that clean-up. The clean-up (and the rest of
// attempt 1's start) ends attempt 1 only: attempt 2 starts.
TEST_F(AttemptRaceTest, TheDisconnectsCleanUpNeverEndsTheConnectAcceptedRightAfterIt)
{
    EXPECT_EQ(m_mgr->Disconnect(), 0);
    m_mgr->setConnectRequestComplete(true);
    EXPECT_FALSE(m_mgr->isConnectRequestActive());
    ASSERT_TRUE(m_mgr->connectRequest("gw2.example.com", true, true));
    release();

    EXPECT_TRUE(eventually([&] { return starts() == 2; })) << "the second request was lost";
    stopThread();
    EXPECT_EQ(starts(), 2u);
    EXPECT_FALSE(logged("\"Connect request active\" flag is no longer set"));
    // The application ended attempt 1 itself: no cancellation notice.
    EXPECT_EQ(cancelNotices(), 0u);
}

// Attempt 1 ends while its answers are on their way (queued behind the end, or given after
// it): they are dropped, nothing more of the attempt goes out. When the VPN service's
// Disconnected report ended it (the agent went away and came back), the user is told the
// attempt was cancelled; a cancellation the user asked for needs no such notice.
struct EndCase
{
    const char* name;
    bool byTheUser;        // the application cancelled; else the agent reported Disconnected
    bool answerAfterEnd;   // the answers came after the end was handled, else queued behind it
};

class AttemptEndTest : public AttemptRaceTest, public ::testing::WithParamInterface<EndCase>
{
};

TEST_P(AttemptEndTest, AnswersOfTheEndedAttemptAreDropped)
{
    const EndCase& c = GetParam();
    if (c.byTheUser) {
        EXPECT_EQ(m_mgr->cancelUserAuth(true), 0);
    } else {
        m_mgr->setConnectRequestComplete(true);
    }
    if (!c.answerAfterEnd) answer();
    release();
    ASSERT_TRUE(eventually([&] { return logged("Authentication cancelled"); }));
    if (c.answerAfterEnd) {
        answer();
        // A second answer as well.
        answer();
    }
    stopThread();  // the ids queued before the stop are still handled
    EXPECT_EQ(answersSent(), 0u);
    EXPECT_EQ(countLogged("dropped: the attempt was cancelled"), c.answerAfterEnd ? 2u : 1u);
    EXPECT_EQ(cancelNotices(), c.byTheUser ? 0u : 1u);
    EXPECT_EQ(starts(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Ends, AttemptEndTest,
                         ::testing::Values(EndCase{"AgentReportQueuedAnswer", false, false},
                                           EndCase{"AgentReportLateAnswers", false, true},
                                           EndCase{"UserCancelQueuedAnswer", true, false},
                                           EndCase{"UserCancelLateAnswers", true, true}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// An IKEv2 group change waiting for the connect thread when the attempt is cancelled: the
// cancellation goes first, and the change's document never goes to the agent.
TEST_F(GroupChangeRaceTest, AnIkev2ChangeQueuedBeforeACancellationIsDropped)
{
    m_mgr->setConnectionType(ConnectMgr::CONNECTION_TYPE_IKEV2);
    holdTheThread();
    EXPECT_EQ(m_mgr->setNewTunnelGroup("Contractors"), 0);
    EXPECT_EQ(m_mgr->cancelUserAuth(true), 0);
    release();
    ASSERT_TRUE(eventually([&] { return groupEvents() == 1; }));
    stopThread();
    EXPECT_TRUE(logged("Authentication cancelled"));
    const std::string init = m_mgr->getAggAuth().CreateInitXMLusingCachedAggAuthVersion();
    EXPECT_EQ(init.find("Contractors"), std::string::npos) << init;
}

}  // namespace

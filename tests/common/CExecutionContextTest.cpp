/*
 * Checks how execution contexts are created, shared and destroyed through a static registry keyed
 * by id, and how a context waits on its event list and timer list together. Creation counts as the
 * first acquisition, other users acquire the same object by id, and the release that brings the
 * count to zero destroys it and frees the slot. The registry outlives a single test, so a test has
 * to release what it creates. In the wait tests, callbacks write into one shared record, which
 * shows that a pass dispatches events before due timers. One test repeats this with a real clock
 * and a worker thread.
 */
#include "common/CCEvent.h"
#include "common/CExecutionContext.h"
#include "common/CInstanceSmartPtr.h"
#include "common/CTimer.h"

#include "LogTestSupport.h"
#include "WaitTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using ID = CExecutionContext::INSTANCE_ID;
using waittest::ManualClock;

class ExecutionContextTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
    }
    // Compares whole message bodies and counts the matches, so a test can tell a message logged
    // once from one logged twice.
    size_t countBody(const std::string& body) const
    {
        size_t n = 0;
        for (auto& e : entries()) n += e.Body() == body ? 1 : 0;
        return n;
    }
};

TEST_F(ExecutionContextTest, CreatingContextTwoGrowsTheRegistryAndLeavesOneFree)
{
    CExecutionContext* context = nullptr;
    ASSERT_EQ(CExecutionContext::CreateMultitonInstance(context, ID::INSTANCE_ID_CONNECT_THREAD), 0);
    ASSERT_NE(context, nullptr);
    // A lower bound, because an earlier test in the same process may already have grown the
    // registry. Three slots cover ids 0 to 2.
    EXPECT_GE(CExecutionContext::GetInstanceSlotCount(), 3u);
    // Acquiring never creates: an id without a context gives null, and its count stays 0.
    EXPECT_EQ(CExecutionContext::acquireInstance(static_cast<ID>(1)), nullptr);
    EXPECT_EQ(CExecutionContext::GetAcquisitionCount(static_cast<ID>(1)), 0);
    EXPECT_EQ(CExecutionContext::GetAcquisitionCount(static_cast<ID>(40)), 0);
    EXPECT_EQ(CExecutionContext::GetAcquisitionCount(ID::INSTANCE_ID_CONNECT_THREAD), 1);
    EXPECT_EQ(context->GetInstanceId(), ID::INSTANCE_ID_CONNECT_THREAD);
    context->releaseInstance();
}

TEST_F(ExecutionContextTest, CreatingTheSameContextTwiceFailsAndLogsOnce)
{
    CExecutionContext* first = nullptr;
    ASSERT_EQ(CExecutionContext::CreateMultitonInstance(first, ID::INSTANCE_ID_IPC_THREAD), 0);
    // A non-null start value, never dereferenced, so that the null check below proves that a
    // failed creation clears the caller's pointer.
    CExecutionContext* second = reinterpret_cast<CExecutionContext*>(0x1);
    m_store->Clear();
    EXPECT_EQ(CExecutionContext::CreateMultitonInstance(second, ID::INSTANCE_ID_IPC_THREAD),
              EXECUTIONCONTEXT_ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(entries().size(), 1u);
    EXPECT_EQ(countBody("Attempting to create a multiton instance class that already exists"), 1u);
    first->releaseInstance();
}

TEST_F(ExecutionContextTest, AcquisitionsAreCountedAndTheLastReleaseDestroys)
{
    CExecutionContext* created = nullptr;
    const ID id = static_cast<ID>(5);
    ASSERT_EQ(CExecutionContext::CreateMultitonInstance(created, id), 0);
    // The creator holds the first acquisition and owes a release. The count then goes 1, 2 with
    // the acquire, 1, and 0 with the creator's own release, after which the pointer must not be
    // used.
    EXPECT_EQ(CExecutionContext::GetAcquisitionCount(id), 1);
    CExecutionContext* acquired = CExecutionContext::acquireInstance(id);
    EXPECT_EQ(acquired, created);
    EXPECT_EQ(CExecutionContext::GetAcquisitionCount(id), 2);
    acquired->releaseInstance();
    EXPECT_EQ(CExecutionContext::GetAcquisitionCount(id), 1);
    created->releaseInstance();
    EXPECT_EQ(CExecutionContext::GetAcquisitionCount(id), 0);
    EXPECT_EQ(CExecutionContext::acquireInstance(id), nullptr);

    // A freed slot can be created again.
    ASSERT_EQ(CExecutionContext::CreateMultitonInstance(created, id), 0);
    created->releaseInstance();
}

TEST_F(ExecutionContextTest, SharedByIdThroughHoldersFromManyThreads)
{
    CExecutionContext* created = nullptr;
    const ID id = static_cast<ID>(6);
    ASSERT_EQ(CExecutionContext::CreateMultitonInstance(created, id), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                // The holder acquires by id when constructed and releases when it leaves scope, so
                // six threads make 1800 balanced pairs in all.
                CInstanceSmartPtr<CExecutionContext> held(id);
                ASSERT_TRUE(held);
                EXPECT_EQ(held.get(), created);
                // The creator and this holder make two. The other five threads may add one each at
                // that moment, so an exact count cannot be expected here.
                EXPECT_GE(CExecutionContext::GetAcquisitionCount(id), 2);
            }
        });
    }
    for (auto& t : threads) t.join();
    // With the threads joined, only the creator's acquisition is left; a lost or doubled update
    // would show as another number.
    EXPECT_EQ(CExecutionContext::GetAcquisitionCount(id), 1);
    created->releaseInstance();
}

TEST_F(ExecutionContextTest, ReleasingAnUnregisteredContextDestroysItWithAWarning)
{
    long rc = -1;
    // Built directly, so the registry does not know it. The release itself deletes the object,
    // which is why no delete follows.
    auto* loose = new CExecutionContext(rc, static_cast<ID>(60));
    EXPECT_EQ(rc, 0);
    m_store->Clear();
    loose->releaseInstance();
    auto logged = entries();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].importance, 'W');

    CExecutionContext* registered = nullptr;
    ASSERT_EQ(CExecutionContext::CreateMultitonInstance(registered, static_cast<ID>(7)), 0);
    // It has the id of a registered context but is another object. Its release must go by the
    // object and not the id, or it would take away the registered context's only acquisition.
    auto* impostor = new CExecutionContext(rc, static_cast<ID>(7));
    impostor->releaseInstance();
    // The log still holds the entry from the loose context, so a count of one also shows that the
    // two releases did not both log this text.
    EXPECT_EQ(countBody("Releasing an execution context instance that does not match the "
                        "multiton vector"),
              1u);
    EXPECT_EQ(CExecutionContext::GetAcquisitionCount(static_cast<ID>(7)), 1);
    registered->releaseInstance();
}

TEST_F(ExecutionContextTest, IdsBeyondTheRegistryLimitAreRefused)
{
    CExecutionContext* context = reinterpret_cast<CExecutionContext*>(0x1);
    // The highest 32-bit id: a slot count of id + 1 would wrap to 0 in 32 bits, so the id has to
    // be refused before any growth.
    EXPECT_EQ(CExecutionContext::CreateMultitonInstance(context, static_cast<ID>(0xFFFFFFFF)),
              EXECUTIONCONTEXT_ERROR_BAD_PARAMETER);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(CExecutionContext::acquireInstance(static_cast<ID>(0xFFFFFFFF)), nullptr);
}

// A context of its own for the wait tests, with a hand-moved timer clock.
class ContextWaitTest : public ExecutionContextTest
{
protected:
    // The clock is replaced before any timer is started, so start and expiry are measured on the
    // same clock. Being a member of the fixture, it outlives the context, which TearDown releases.
    void SetUp() override
    {
        ExecutionContextTest::SetUp();
        ASSERT_EQ(CExecutionContext::CreateMultitonInstance(context, static_cast<ID>(9)), 0);
        context->GetTimerList().SetClock(&clock);
    }
    // Timers and events are bound to lists inside the context, so they go first. Releasing the
    // context before them would destroy lists that still have members and log that.
    void TearDown() override
    {
        timers.clear();
        events.clear();
        context->releaseInstance();
        ExecutionContextTest::TearDown();
    }
    // Callbacks are plain function pointers, so the fixture comes back through the void pointer.
    // Both kinds append to the same vector, which makes their relative order visible.
    static void onTimer(void* self, unsigned long id)
    {
        static_cast<ContextWaitTest*>(self)->order.push_back("timer" + std::to_string(id));
    }
    static void onEvent(void* self, int argument)
    {
        static_cast<ContextWaitTest*>(self)->order.push_back("event" + std::to_string(argument));
    }
    // The vector keeps ownership. The returned pointer stays valid when the vector grows, because
    // only the unique_ptr moves, and ends with TearDown or a clear. The timer does not run until
    // StartTimer.
    CTimer* timer(unsigned long id)
    {
        long rc = -1;
        timers.push_back(std::make_unique<CTimer>(rc, &context->GetTimerList(), &onTimer, this, id));
        EXPECT_EQ(rc, 0);
        return timers.back().get();
    }
    // Bound to no descriptor of its own (-1), so a test makes it fire through SetEvent. Ownership
    // is as for timer().
    CCEvent* event(int argument)
    {
        long rc = -1;
        events.push_back(std::make_unique<CCEvent>(rc, &context->GetEventList(),
                                                   CCEvent::EVENT_TYPE_LIST, &onEvent, this,
                                                   static_cast<unsigned long>(argument), -1,
                                                   CCEvent::EVENT_HANDLE_NONE, "test"));
        EXPECT_EQ(rc, 0);
        return events.back().get();
    }

    CExecutionContext* context = nullptr;
    ManualClock clock;
    std::vector<std::string> order;
    // Destroyed before the context is released.
    std::vector<std::unique_ptr<CTimer>> timers;
    std::vector<std::unique_ptr<CCEvent>> events;
};

TEST_F(ContextWaitTest, APassDispatchesEventsFirstThenTimers)
{
    event(1);
    // Started before the event is signalled, yet dispatched after it: the order follows the kind,
    // not the time. A delay of 0 is due at once, so the unbounded wait does not block.
    ASSERT_EQ(timer(2)->StartTimer(0), 0);
    ASSERT_EQ(events[0]->SetEvent(true), 0);
    EXPECT_EQ(context->WaitOnTimersAndEvents(CExecutionContext::INFINITE_WAIT, false), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"event1", "timer2"}));
}

TEST_F(ContextWaitTest, APollFiresDueTimersWithoutBlocking)
{
    // Never signalled: it only gives the pass an event to wait on, and that wait timing out must
    // not show in the result.
    event(1);
    ASSERT_EQ(timer(1)->StartTimer(0), 0);
    ASSERT_EQ(timer(2)->StartTimer(100), 0);
    EXPECT_EQ(context->WaitOnTimersAndEvents(true), 0);
    EXPECT_EQ(order, std::vector<std::string>{"timer1"});
    // Moves the clock to exactly the 100 ms of the second timer, so a timer is due when its time
    // is reached, not only once it has passed. The first timer does not fire again, since a start
    // is good for one call.
    clock.AdvanceMs(100);
    EXPECT_EQ(context->WaitOnTimersAndEvents(true), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"timer1", "timer2"}));
}

TEST_F(ContextWaitTest, AnEventWaitThatTimesOutGoesOnToTheTimers)
{
    event(1);
    ASSERT_EQ(timer(3)->StartTimer(250), 0);
    clock.AdvanceMs(250);  // due now: the event wait is bounded by 0 ms
    m_store->Clear();
    EXPECT_EQ(context->WaitOnTimersAndEvents(CExecutionContext::INFINITE_WAIT, false), 0);
    EXPECT_EQ(order, std::vector<std::string>{"timer3"});
    // Running out of time on the events is the normal way to reach the timers, so it leaves
    // nothing in the log.
    EXPECT_TRUE(entries().empty());
}

TEST_F(ContextWaitTest, AFailingEventDispatchReturnsTheFailureAndFiresNoTimer)
{
    CCEvent* broken = event(1);
    ASSERT_EQ(timer(4)->StartTimer(0), 0);
    int dir = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    // Puts a directory under the descriptor number of the event's pipe. It polls as readable but
    // cannot be read as data, so the wait finds the event due and then fails to reset it.
    ASSERT_EQ(dup2(dir, broken->GetReadDescriptor()), broken->GetReadDescriptor());
    close(dir);
    EXPECT_EQ(context->WaitOnTimersAndEvents(CExecutionContext::INFINITE_WAIT, false),
              EVENT_ERROR_RESET_FAILED);
    EXPECT_TRUE(order.empty());
    // The broken event would fail the next pass too. With it gone, timer 4 fires, so the failed
    // pass had left it pending rather than dropping it.
    events.clear();
    EXPECT_EQ(context->WaitOnTimersAndEvents(true), 0);
    EXPECT_EQ(order, std::vector<std::string>{"timer4"});
}

TEST_F(ContextWaitTest, AnEmptyContextRefusesAnUnboundedWait)
{
    // With neither events nor timers nothing could end the wait, so it is refused, while a poll of
    // the same empty context succeeds.
    EXPECT_EQ(context->WaitOnTimersAndEvents(false), EVENTLIST_ERROR_BAD_PARAMETER);
    EXPECT_EQ(context->WaitOnTimersAndEvents(true), 0);
}

TEST_F(ExecutionContextTest, LastReleaseUnbindsEventsAndTimersStillRegistered)
{
    CExecutionContext* context = nullptr;
    ASSERT_EQ(CExecutionContext::CreateMultitonInstance(context, static_cast<ID>(11)), 0);
    long rc = -1;
    auto noopEvent = [](void*, int) {};
    auto noopTimer = [](void*, unsigned long) {};
    auto event = std::make_unique<CCEvent>(rc, &context->GetEventList(), CCEvent::EVENT_TYPE_LIST,
                                           +noopEvent, nullptr, 0, -1,
                                           CCEvent::EVENT_HANDLE_NONE, "left");
    ASSERT_EQ(rc, 0);
    auto timer = std::make_unique<CTimer>(rc, &context->GetTimerList(), +noopTimer, nullptr, 0);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(timer->StartTimer(1000), 0);
    m_store->Clear();
    // Destroys the context together with its lists while an event and a running timer are still
    // bound to them.
    context->releaseInstance();
    EXPECT_EQ(countBody("Deletion of timer list containing 1 timers"), 1u);
    EXPECT_EQ(countBody("Deletion of event list containing '1' events"), 1u);
    // The owners destroy them afterwards without touching the freed lists.
    event.reset();
    timer.reset();
    // Still just the two deletion messages: destroying the unbound event and timer logs nothing
    // more.
    EXPECT_EQ(entries().size(), 2u);
}

// The worker thread waits with no bound; another thread signals its event and starts its
// timers. Real clock.
TEST_F(ExecutionContextTest, WorkerWaitsOnTimersAndEventsTogether)
{
    CExecutionContext* context = nullptr;
    const ID id = static_cast<ID>(10);
    ASSERT_EQ(CExecutionContext::CreateMultitonInstance(context, id), 0);
    {
        // The flag and counters are declared before the event and timer that point to them, so
        // they are destroyed after them. The enclosing block ends before the context is released,
        // while its lists still exist.
        std::atomic<bool> stop{false};
        std::atomic<int> eventCalls{0};
        std::atomic<int> timerCalls{0};
        long rc = -1;
        CCEvent wake(rc, &context->GetEventList(), CCEvent::EVENT_TYPE_LIST,
                     [](void* c, int) { static_cast<std::atomic<int>*>(c)->fetch_add(1); },
                     &eventCalls, 0, -1, CCEvent::EVENT_HANDLE_NONE, "wake");
        ASSERT_EQ(rc, 0);
        CTimer tick(rc, &context->GetTimerList(),
                    [](void* c, unsigned long) { static_cast<std::atomic<int>*>(c)->fetch_add(1); },
                    &timerCalls, 0);
        ASSERT_EQ(rc, 0);

        std::thread worker([&] {
            // The worker takes its own acquisition, so the context cannot go away while it waits.
            CInstanceSmartPtr<CExecutionContext> held(id);
            while (!stop) {
                // One call makes one pass, and the stop flag is looked at only between passes.
                EXPECT_EQ(held->WaitOnTimersAndEvents(CExecutionContext::INFINITE_WAIT, false), 0);
            }
        });

        // A timer started from this thread wakes the worker's unbounded wait only through
        // an event: start it, then signal.
        ASSERT_EQ(tick.StartTimer(20), 0);
        ASSERT_EQ(wake.SetEvent(true), 0);
        auto deadline = std::chrono::steady_clock::now() + waittest::WAIT_LIMIT;
        // Polls up to a deadline, so a callback that never comes fails the checks below instead of
        // hanging here.
        while ((timerCalls == 0 || eventCalls == 0) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_GE(eventCalls.load(), 1);
        EXPECT_EQ(timerCalls.load(), 1);

        // Set before the signal: the other way round, the worker could wake, still read false and
        // enter an unbounded wait that nothing ends, and the join would hang.
        stop = true;
        ASSERT_EQ(wake.SetEvent(true), 0);
        worker.join();
        // The worker's holder has released by the time the join returns, leaving the creator's
        // acquisition.
        EXPECT_EQ(CExecutionContext::GetAcquisitionCount(id), 1);
    }
    context->releaseInstance();
}

}  // namespace

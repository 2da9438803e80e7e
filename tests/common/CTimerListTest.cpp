/*
 * Drives a CTimerList and its CTimers through start, restart, stop, expiry and destruction. In the
 * fixture tests time moves only when the ManualClock is advanced: a test starts timers, advances
 * the clock, calls CheckExpired and compares the ids that the Recorder collected with the expected
 * firing order. The last two tests leave the fixture and use the real clock, one to show which
 * clock expiries come from, the other to run the list from several threads at once.
 */
#include "common/CTimer.h"
#include "common/CTimerList.h"
#include "common/ITimerCB.h"

#include "LogTestSupport.h"
#include "WaitTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace {

using waittest::ManualClock;

// Records the ids of the timers that fired, in order.
class Recorder : public ITimerCB
{
public:
    void OnTimerExpired(void* context, unsigned long id) override
    {
        // makeTimer passes the recorder both as callback and as context, so the two must match
        // here. A test that supplies another context cannot use this class.
        EXPECT_EQ(context, this);
        // The id is stored before the hook runs, because a hook may restart, stop or destroy
        // timers, including the one now firing.
        fired.push_back(id);
        if (onFire) onFire(id);
    }
    std::vector<unsigned long> fired;
    std::function<void(unsigned long)> onFire;
};

class TimerListTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
        list.SetClock(&clock);
    }

    std::unique_ptr<CTimer> makeTimer(unsigned long id)
    {
        // Starts at a value that is not success, so a constructor that left rc untouched would
        // fail the check below.
        long rc = -1;
        auto timer = std::make_unique<CTimer>(rc, &list, static_cast<ITimerCB*>(&recorder),
                                              &recorder, id);
        EXPECT_EQ(rc, 0);
        return timer;
    }

    size_t errorLogs() const
    {
        size_t n = 0;
        for (auto& e : entries()) n += e.importance == 'E' ? 1 : 0;
        return n;
    }

    // Declared before the list and therefore destroyed after it: the list is given the addresses
    // of the clock and, through its timers, of the recorder.
    ManualClock clock;
    Recorder recorder;
    CTimerList list;
};

TEST_F(TimerListTest, TimerStartedWithZeroFiresAtNextCheck)
{
    auto timer = makeTimer(7);
    ASSERT_EQ(timer->StartTimer(0), 0);
    // The clock has not moved, so the expiry equals the current time. An expiry equal to now
    // already counts as expired.
    EXPECT_EQ(list.CheckExpired(), 0);
    EXPECT_EQ(recorder.fired, std::vector<unsigned long>{7});
    EXPECT_FALSE(timer->IsRunning());
    EXPECT_EQ(list.GetRunningCount(), 0u);
}

TEST_F(TimerListTest, TimersFireInOrderOfExpiryAndTimeToExpiredNeedsNoSort)
{
    // Each id equals the timer's delay in milliseconds, so the fired list reads directly as the
    // order of expiry. They are started out of order on purpose.
    auto t300 = makeTimer(300);
    auto t100 = makeTimer(100);
    auto t200 = makeTimer(200);
    ASSERT_EQ(t300->StartTimer(300), 0);
    ASSERT_EQ(t100->StartTimer(100), 0);
    ASSERT_EQ(t200->StartTimer(200), 0);

    unsigned long ms = 0;
    ASSERT_EQ(list.TimeToExpired(ms), 0);
    EXPECT_EQ(ms, 100u);
    EXPECT_FALSE(list.IsSorted());  // a linear scan, no reordering

    // At 150 ms only the first timer is due, and the next one, at 200 ms, is 50 ms away.
    clock.AdvanceMs(150);
    ASSERT_EQ(list.CheckExpired(), 0);
    EXPECT_EQ(recorder.fired, std::vector<unsigned long>{100});
    ASSERT_EQ(list.TimeToExpired(ms), 0);
    EXPECT_EQ(ms, 50u);

    // The clock now stands at exactly 300 ms, so one pass must deliver both remaining timers,
    // earliest first.
    clock.AdvanceMs(150);
    ASSERT_EQ(list.CheckExpired(), 0);
    EXPECT_EQ(recorder.fired, (std::vector<unsigned long>{100, 200, 300}));
    ASSERT_EQ(list.TimeToExpired(ms), 0);
    EXPECT_EQ(ms, CTimerList::NO_TIMER_RUNNING);
}

TEST_F(TimerListTest, RestartKeepsOneRunningEntryAndLeavesListUnsorted)
{
    auto a = makeTimer(1);
    auto b = makeTimer(2);
    ASSERT_EQ(a->StartTimer(100), 0);
    EXPECT_TRUE(list.IsSorted());
    ASSERT_EQ(a->StartTimer(500), 0);  // restart alone: still one entry, still sorted
    EXPECT_EQ(list.GetRunningCount(), 1u);
    EXPECT_TRUE(list.IsSorted());

    // The running list now holds a at 500 ms and then b at 300 ms, so it is out of order until the
    // next pass.
    ASSERT_EQ(b->StartTimer(300), 0);
    ASSERT_EQ(list.CheckExpired(), 0);  // sorts: b before a
    EXPECT_TRUE(list.IsSorted());
    // After the sort b (300) stands before a (50 after the restart). The entry is not moved on
    // restart, so the sorted state has to be dropped or a later pass would trust a wrong order.
    ASSERT_EQ(a->StartTimer(50), 0);  // restart: a's expiry moves in place
    EXPECT_EQ(list.GetRunningCount(), 2u);
    EXPECT_FALSE(list.IsSorted());

    unsigned long ms = 0;
    ASSERT_EQ(list.TimeToExpired(ms), 0);
    EXPECT_EQ(ms, 50u);
    // Both are due at 300 ms. Timer 1, with its expiry at 50, must come first although it stood
    // behind timer 2.
    clock.AdvanceMs(300);
    ASSERT_EQ(list.CheckExpired(), 0);
    EXPECT_EQ(recorder.fired, (std::vector<unsigned long>{1, 2}));
}

TEST_F(TimerListTest, CallbackRestartingItsTimerWithZeroWaitsForNextPass)
{
    auto timer = makeTimer(9);
    recorder.onFire = [&](unsigned long) { EXPECT_EQ(timer->StartTimer(0), 0); };
    ASSERT_EQ(timer->StartTimer(10), 0);
    clock.AdvanceMs(10);

    // The clock stands still, so the restarted expiry equals the pass's time: it must
    // still not fire again in the same pass (the pass would never end).
    ASSERT_EQ(list.CheckExpired(), 0);
    EXPECT_EQ(recorder.fired.size(), 1u);
    EXPECT_TRUE(timer->IsRunning());

    // The restarted expiry is at 10 ms and the new pass runs at 11 ms, so it is now strictly in
    // the past and fires.
    clock.AdvanceMs(1);
    ASSERT_EQ(list.CheckExpired(), 0);
    EXPECT_EQ(recorder.fired.size(), 2u);
    // The second firing restarted the timer once more, so it is still running here and is stopped
    // explicitly.
    recorder.onFire = nullptr;
    EXPECT_EQ(timer->StopTimer(), 0);
}

TEST_F(TimerListTest, CallbackMayStopAnotherExpiredTimerOrDestroyItsOwn)
{
    auto first = makeTimer(1);
    auto second = makeTimer(2);
    auto third = makeTimer(3);
    // All three timers are due in the same pass. The callback changes the list while the pass is
    // under way, so the pass may neither work from a stale copy of the expired timers nor touch a
    // timer after its callback returns.
    recorder.onFire = [&](unsigned long id) {
        if (id == 1) {
            EXPECT_EQ(second->StopTimer(), 0);
            first.reset();  // destroying the timer that is firing
        }
    };
    ASSERT_EQ(first->StartTimer(10), 0);
    ASSERT_EQ(second->StartTimer(20), 0);
    ASSERT_EQ(third->StartTimer(30), 0);
    clock.AdvanceMs(30);
    ASSERT_EQ(list.CheckExpired(), 0);
    EXPECT_EQ(recorder.fired, (std::vector<unsigned long>{1, 3}));
    // Timer 1 left the list through its destructor. Timer 2 was merely stopped and timer 3 has
    // fired, and both stay registered: being registered and running are separate states.
    EXPECT_EQ(list.GetTimerCount(), 2u);
}

TEST_F(TimerListTest, TimeToExpiredWithoutTimersAndBelowOneMillisecond)
{
    // Set to a value other than the expected one, so the call has to write its result even when no
    // timer exists.
    unsigned long ms = 1;
    ASSERT_EQ(list.TimeToExpired(ms), 0);
    EXPECT_EQ(ms, 0xFFFFFFFFUL);

    auto timer = makeTimer(1);
    ASSERT_EQ(timer->StartTimer(1), 0);
    // Half a millisecond remains, which truncates to 0 ms. A result of 0 therefore does not prove
    // that a timer is due; the pass itself compares at full microsecond precision.
    clock.AdvanceMicro(500);
    ASSERT_EQ(list.TimeToExpired(ms), 0);
    EXPECT_EQ(ms, 0u);
    ASSERT_EQ(list.CheckExpired(), 0);
    EXPECT_TRUE(recorder.fired.empty());  // due in 0.5 ms: not yet
}

TEST_F(TimerListTest, StoppingInAnUnsortedListKeepsTheOthersInOrder)
{
    std::vector<std::unique_ptr<CTimer>> timers;
    // Started in this order the list is unsorted, and the timer to be stopped sits between others.
    // Removing it must not lose or duplicate a neighbour, and the next pass must still sort the
    // remaining four.
    const unsigned long delays[] = {50, 10, 40, 20, 30};
    for (unsigned long d : delays) {
        timers.push_back(makeTimer(d));
        ASSERT_EQ(timers.back()->StartTimer(d), 0);
    }
    ASSERT_FALSE(list.IsSorted());
    ASSERT_EQ(timers[1]->StopTimer(), 0);  // the 10 ms one
    EXPECT_EQ(timers[1]->StopTimer(), 0);  // stopping a stopped timer is no error
    EXPECT_EQ(list.GetRunningCount(), 4u);
    clock.AdvanceMs(60);
    ASSERT_EQ(list.CheckExpired(), 0);
    EXPECT_EQ(recorder.fired, (std::vector<unsigned long>{20, 30, 40, 50}));
}

TEST_F(TimerListTest, RemovingATimerThatIsNotOnTheListIsNotFoundWithoutLog)
{
    long rc = -1;
    // A timer may be built without a list; it is valid but registered nowhere.
    CTimer loose(rc, nullptr, static_cast<ITimerCB*>(&recorder), &recorder, 1);
    ASSERT_EQ(rc, 0);
    // Drops what was logged so far, so that the final check covers just the refused calls below.
    m_store->Clear();
    EXPECT_EQ(list.RemoveTimer(&loose), TIMERLIST_ERROR_TIMER_NOT_FOUND);
    EXPECT_EQ(list.RemoveTimer(nullptr), TIMERLIST_ERROR_BAD_PARAMETER);
    EXPECT_EQ(list.AddTimer(nullptr), TIMERLIST_ERROR_BAD_PARAMETER);
    // The running list takes only timers registered with this list, so one bound to no list is
    // refused as a bad parameter.
    EXPECT_EQ(list.addTimerToRunning(&loose), TIMERLIST_ERROR_BAD_PARAMETER);
    EXPECT_EQ(list.removeTimerFromRunning(&loose), TIMERLIST_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(entries().empty());
}

TEST_F(TimerListTest, RemovedRunningTimerLeavesTheRunningList)
{
    auto timer = makeTimer(1);
    ASSERT_EQ(timer->StartTimer(10), 0);
    // Removing a timer from the list also ends its running entry; otherwise the running list would
    // keep a pointer to a timer it no longer manages.
    ASSERT_EQ(list.RemoveTimer(timer.get()), 0);
    EXPECT_EQ(list.GetRunningCount(), 0u);
    EXPECT_EQ(list.GetTimerCount(), 0u);
    // Unbound, it can join a list again.
    EXPECT_EQ(list.AddTimer(timer.get()), 0);
    // Binding is refused while the timer has a list, even when the same list is given again.
    EXPECT_EQ(timer->setTimerList(&list), TIMER_ERROR_TIMER_IS_ALREADY_ON_A_LIST);
}

struct ConstructionCase
{
    // Becomes the suffix of the generated test name, so it must be unique and made of letters,
    // digits or underscores.
    const char* name;
    bool withList;
    bool withCallback;
    long expected;
    // Number of timers on the list after construction. A constructor that reports an error must
    // leave nothing registered, as in the case with a list but no function.
    size_t registered;
};

class TimerConstructionTest : public TimerListTest,
                              public ::testing::WithParamInterface<ConstructionCase>
{
};

void noop(void*, unsigned long) {}

TEST_P(TimerConstructionTest, ResultAndRegistration)
{
    const auto& c = GetParam();
    long rc = -1;
    CTimer timer(rc, c.withList ? &list : nullptr, c.withCallback ? &noop : nullptr, nullptr, 1);
    EXPECT_EQ(rc, c.expected);
    EXPECT_EQ(list.GetTimerCount(), c.registered);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerConstructionTest,
    ::testing::Values(ConstructionCase{"ListAndFunction", true, true, 0, 1},
                      ConstructionCase{"FunctionOnly", false, true, 0, 0},
                      ConstructionCase{"NoListNoFunction", false, false, TIMER_ERROR_BAD_PARAMETER, 0},
                      ConstructionCase{"ListNoFunction", true, false, TIMER_ERROR_NO_CALLBACK, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerListTest, TimerOnNoListFiresOnlyThroughItsOwnCheck)
{
    long rc = -1;
    CTimer timer(rc, nullptr, static_cast<ITimerCB*>(&recorder), &recorder, 4);
    ASSERT_EQ(rc, 0);
    unsigned long ms = 0;
    EXPECT_EQ(timer.TimeToExpired(ms), TIMER_ERROR_TIMER_NOT_RUNNING);
    EXPECT_EQ(timer.CheckExpired(), TIMER_ERROR_TIMER_NOT_RUNNING);
    // With no list the timer does not see the fixture's manual clock. A delay of 0 keeps the test
    // independent of real time, since the expiry is already reached at the next reading.
    ASSERT_EQ(timer.StartTimer(0), 0);
    EXPECT_EQ(list.CheckExpired(), 0);
    EXPECT_TRUE(recorder.fired.empty());
    EXPECT_EQ(timer.CheckExpired(), 0);
    EXPECT_EQ(recorder.fired, std::vector<unsigned long>{4});
    EXPECT_FALSE(timer.IsRunning());
}

TEST_F(TimerListTest, TimerOwnCheckLeavesTheRunningListWhenItFires)
{
    auto timer = makeTimer(5);
    ASSERT_EQ(timer->StartTimer(20), 0);
    // A running timer that is not yet due gives 0, unlike a stopped one, which gives
    // TIMER_ERROR_TIMER_NOT_RUNNING. Success therefore does not mean that the callback ran.
    EXPECT_EQ(timer->CheckExpired(), 0);  // not yet
    EXPECT_TRUE(recorder.fired.empty());
    clock.AdvanceMs(20);
    EXPECT_EQ(timer->CheckExpired(), 0);
    EXPECT_EQ(recorder.fired, std::vector<unsigned long>{5});
    EXPECT_EQ(list.GetRunningCount(), 0u);
}

TEST_F(TimerListTest, FunctionCallbackGetsContextAndId)
{
    // Static so that the lambda can reach them without a capture; a lambda with captures would not
    // convert to a plain function pointer. They are reset below because statics survive a repeated
    // run of the test.
    static void* seenContext;
    static unsigned long seenId;
    seenContext = nullptr;
    seenId = 0;
    int marker = 0;
    long rc = -1;
    CTimer timer(rc, &list, [](void* c, unsigned long id) { seenContext = c; seenId = id; },
                 &marker, 77);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(timer.StartTimer(0), 0);
    ASSERT_EQ(list.CheckExpired(), 0);
    EXPECT_EQ(seenContext, &marker);
    EXPECT_EQ(seenId, 77u);
}

TEST_F(TimerListTest, DestroyingAListWithTimersLogsTheirCountAndUnbindsThem)
{
    auto doomed = std::make_unique<CTimerList>();
    long rc = -1;
    auto a = std::make_unique<CTimer>(rc, doomed.get(), static_cast<ITimerCB*>(&recorder),
                                      &recorder, 1);
    auto b = std::make_unique<CTimer>(rc, doomed.get(), static_cast<ITimerCB*>(&recorder),
                                      &recorder, 2);
    // Only one of the two timers runs, yet the expected message counts both: it reports registered
    // timers, not running ones.
    ASSERT_EQ(a->StartTimer(1000), 0);
    m_store->Clear();
    doomed.reset();
    auto logged = entries();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].importance, 'E');
    EXPECT_EQ(logged[0].Body(), "Deletion of timer list containing 2 timers");
    // The timers no longer refer to the list: their destructors leave it alone.
    EXPECT_EQ(a->StopTimer(), 0);
    a.reset();
    b.reset();
    EXPECT_EQ(entries().size(), 1u);
}

TEST(TimerClockTest, ExpiryIsTakenFromTheMonotonicClock)
{
    // Without an installed clock, expiries are monotonic time: setting the wall clock
    // cannot move them. The two clocks are far apart, so the bounds tell which was read.
    CTimerList list;
    long rc = -1;
    CTimer bound(rc, &list, &noop, nullptr, 1);
    ASSERT_EQ(rc, 0);
    CTimer loose(rc, nullptr, &noop, nullptr, 2);
    ASSERT_EQ(rc, 0);
    // The same check covers a timer bound to a list and one without, which obtain the time by
    // different routes.
    for (CTimer* timer : {&bound, &loose}) {
        CTimeVal before;
        ASSERT_EQ(before.TimeStamp(), 0);
        ASSERT_EQ(timer->StartTimer(1000), 0);
        CTimeVal after;
        ASSERT_EQ(after.TimeStamp(), 0);
        timespec mono{};
        ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &mono), 0);
        EXPECT_LE(mono.tv_sec - after.tv_sec, 1);  // TimeStamp is CLOCK_MONOTONIC

        // StartTimer read the clock somewhere between the two samples, so after adding the delay
        // of 1000 ms to both, the expiry must lie between them, ends included.
        before += CTimeVal(1, 0);
        after += CTimeVal(1, 0);
        CTimeVal expiry = timer->GetExpiry();
        EXPECT_GE(expiry.CompareTime(before), 0);
        EXPECT_LE(expiry.CompareTime(after), 0);
        EXPECT_EQ(timer->StopTimer(), 0);
    }
}

// Other threads start and stop timers of the list while its owner checks it; every
// operation goes through the list's lock (run under ThreadSanitizer).
TEST(TimerListConcurrencyTest, OtherThreadsStartAndStopWhileOwnerChecks)
{
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 2000;
    constexpr unsigned long FINAL_ID = 999;
    // Written by the thread that runs the callbacks and read by the workers, hence the atomics.
    struct Seen
    {
        std::atomic<int> fired{0};
        std::atomic<bool> finalFired{false};
    };
    // Outlive the timers: a callback taken off the list may still be running when
    // a worker destroys its timer.
    Seen seen[THREADS];
    auto record = [](void* c, unsigned long id) {
        auto* s = static_cast<Seen*>(c);
        if (id == FINAL_ID) {
            s->finalFired = true;
        } else {
            s->fired.fetch_add(1);
        }
    };

    CTimerList list;
    std::atomic<bool> stop{false};
    // Plays the list's owner: it keeps polling until stop is set, so callbacks run on this thread
    // while the workers change the list.
    std::thread owner([&] {
        while (!stop) {
            unsigned long ms = 0;
            EXPECT_EQ(list.TimeToExpired(ms), 0);
            EXPECT_EQ(list.CheckExpired(), 0);
            std::this_thread::yield();
        }
    });

    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; ++t) {
        workers.emplace_back([&, t] {
            long rc = -1;
            CTimer a(rc, &list, +record, &seen[t], 1);
            EXPECT_EQ(rc, 0);
            CTimer b(rc, &list, +record, &seen[t], 2);
            EXPECT_EQ(rc, 0);
            for (int i = 0; i < ROUNDS; ++i) {
                // Delays of 0, 1 and 2 ms make expiries coincide with restarts and stops. Timer b,
                // at 1000 ms, mostly stays on the running list, and on odd rounds it is left
                // running so that the next start is a restart.
                EXPECT_EQ(a.StartTimer(static_cast<unsigned long>(i % 3)), 0);
                EXPECT_EQ(b.StartTimer(1000), 0);
                if (i % 2 == 0) {
                    EXPECT_EQ(b.StopTimer(), 0);
                }
                if (i % 5 == 0) {
                    EXPECT_EQ(a.StopTimer(), 0);
                }
            }
            EXPECT_EQ(b.StopTimer(), 0);
            // One last expiry that the owner must deliver.
            CTimer last(rc, &list, +record, &seen[t], FINAL_ID);
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(last.StartTimer(0), 0);
            // Bounds the wait, so a lost expiry shows up as a failed check and not as a hang. The
            // timer must stay alive during the wait, as its destructor would take it off the list.
            auto deadline = std::chrono::steady_clock::now() + waittest::WAIT_LIMIT;
            while (!seen[t].finalFired && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            EXPECT_TRUE(seen[t].finalFired);
        });
    }
    // Workers are joined before stop is set, because each one waits for the owner to deliver its
    // last timer.
    for (auto& w : workers) w.join();
    stop = true;
    owner.join();
    // The timers were locals of the workers, so their destructors have emptied both lists by now.
    EXPECT_EQ(list.GetTimerCount(), 0u);
    EXPECT_EQ(list.GetRunningCount(), 0u);
}

}  // namespace

#include "common/CCEvent.h"
#include "common/CEventList.h"

#include "LogTestSupport.h"
#include "WaitTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <map>
#include <poll.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

using waittest::SocketPair;

// Events whose callbacks record their argument and may run extra code.
class EventListTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
    }

    static void onSignal(void* self, int argument)
    {
        auto* test = static_cast<EventListTest*>(self);
        test->dispatched.push_back(argument);
        auto hook = test->hooks.find(argument);
        if (hook != test->hooks.end()) hook->second();
    }

    std::unique_ptr<CCEvent> add(int argument,
                                 CCEvent::EVENT_TYPE type = CCEvent::EVENT_TYPE_LIST,
                                 CEventList* target = nullptr)
    {
        long rc = -1;
        auto event = std::make_unique<CCEvent>(rc, target ? target : &list, type, &onSignal, this,
                                               static_cast<unsigned long>(argument), -1,
                                               CCEvent::EVENT_HANDLE_NONE, "test");
        EXPECT_EQ(rc, 0);
        return event;
    }

    CEventList list;
    std::vector<int> dispatched;
    std::map<int, std::function<void()>> hooks;
};

TEST_F(EventListTest, WakesOnAnyOfItsEventsFromAnotherThread)
{
    std::vector<std::unique_ptr<CCEvent>> events;
    for (int i = 0; i < 5; ++i) events.push_back(add(i));
    std::thread signaller([&] { EXPECT_EQ(events[3]->SetEvent(true), 0); });
    EXPECT_EQ(list.WaitOnEvents(CEventList::INFINITE_WAIT, false), 0);
    signaller.join();
    EXPECT_EQ(dispatched, std::vector<int>{3});
}

TEST_F(EventListTest, TimesOutWithTheWaitTimeoutCodeWithoutLogging)
{
    auto a = add(1);
    m_store->Clear();
    EXPECT_EQ(list.WaitOnEvents(0, false), EVENT_ERROR_WAIT_TIMEOUT);
    EXPECT_EQ(list.WaitOnEvents(20, false), EVENT_ERROR_WAIT_TIMEOUT);
    EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, static_cast<long>(0xFE01000C));
    EXPECT_TRUE(dispatched.empty());
    EXPECT_TRUE(entries().empty());
}

TEST_F(EventListTest, SeveralSignalledEventsAreDispatchedInListOrder)
{
    auto a = add(1);
    auto b = add(2);
    auto c = add(3);
    ASSERT_EQ(c->SetEvent(true), 0);
    ASSERT_EQ(a->SetEvent(true), 0);
    ASSERT_EQ(a->SetEvent(true), 0);
    EXPECT_EQ(list.WaitOnEvents(0, false), 0);
    EXPECT_EQ(dispatched, (std::vector<int>{1, 3}));
    EXPECT_EQ(list.WaitOnEvents(0, false), EVENT_ERROR_WAIT_TIMEOUT);
}

TEST_F(EventListTest, HoldsAtMost1024EventsAndWaitsOnAllOfThem)
{
    // 1024 events need over 2048 descriptors: pipe ends well above 1024.
    ASSERT_TRUE(waittest::EnsureDescriptorLimit(2300)) << "descriptor limit too low";
    std::vector<std::unique_ptr<CCEvent>> events;
    for (int i = 0; i < 1024; ++i) {
        events.push_back(add(i));
    }
    EXPECT_EQ(list.GetEventCount(), 1024u);
    EXPECT_GE(events.back()->GetReadDescriptor(), 1024);

    long rc = -1;
    CCEvent extra(rc, nullptr, CCEvent::EVENT_TYPE_LIST, &onSignal, this, 9999, -1,
                  CCEvent::EVENT_HANDLE_NONE, "extra");
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(list.AddEvent(&extra), EVENTLIST_ERROR_LIMIT_EXCEEDED);

    ASSERT_EQ(events[1023]->SetEvent(true), 0);
    ASSERT_EQ(events[0]->SetEvent(true), 0);
    EXPECT_EQ(list.WaitOnEvents(5000, false), 0);
    EXPECT_EQ(dispatched, (std::vector<int>{0, 1023}));
}

TEST_F(EventListTest, ListEventGoesBeforePendingEvents)
{
    auto a = add(1, CCEvent::EVENT_TYPE_LIST);
    auto b = add(2, CCEvent::EVENT_TYPE_LIST_PENDING);
    auto c = add(3, CCEvent::EVENT_TYPE_LIST_PENDING);
    auto n = add(4, CCEvent::EVENT_TYPE_LIST);
    ASSERT_EQ(list.GetEventCount(), 4u);
    EXPECT_EQ(list.GetEventAt(0), a.get());
    EXPECT_EQ(list.GetEventAt(1), n.get());
    EXPECT_EQ(list.GetEventAt(2), c.get());
    EXPECT_EQ(list.GetEventAt(3), b.get());
}

TEST_F(EventListTest, RemovingTheFirstEventInItsCallbackSkipsTheOneThatMovedUp)
{
    auto e0 = add(0);
    auto e1 = add(1);
    auto e2 = add(2);
    hooks[0] = [&] { EXPECT_EQ(list.RemoveEvent(e0.get()), 0); };
    for (auto* e : {e0.get(), e1.get(), e2.get()}) ASSERT_EQ(e->SetEvent(true), 0);

    EXPECT_EQ(list.WaitOnEvents(0, false), 0);
    EXPECT_EQ(dispatched, (std::vector<int>{0, 2}));  // e1 moved into index 0
    EXPECT_EQ(list.WaitOnEvents(0, false), 0);
    EXPECT_EQ(dispatched, (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(list.RemoveEvent(e0.get()), EVENTLIST_ERROR_EVENT_NOT_FOUND);
}

TEST_F(EventListTest, CallbackMayDestroyItsOwnEventAndAddAnother)
{
    auto e0 = add(0);
    auto e1 = add(1);
    std::unique_ptr<CCEvent> late;
    hooks[0] = [&] {
        e0.reset();
        late = add(7);
        EXPECT_EQ(late->SetEvent(true), 0);
    };
    ASSERT_EQ(e0->SetEvent(true), 0);
    ASSERT_EQ(e1->SetEvent(true), 0);
    EXPECT_EQ(list.WaitOnEvents(0, false), 0);
    // e1 moved up into the slot already passed, and the new event was not part of this
    // wait: both stay signalled for the next one.
    EXPECT_EQ(dispatched, (std::vector<int>{0}));
    EXPECT_EQ(list.WaitOnEvents(0, false), 0);
    EXPECT_EQ(dispatched, (std::vector<int>{0, 1, 7}));
}

TEST_F(EventListTest, EmptyListRefusesAnInfiniteWaitAndSleepsABoundedOne)
{
    m_store->Clear();
    EXPECT_EQ(list.WaitOnEvents(CEventList::INFINITE_WAIT, false), EVENTLIST_ERROR_BAD_PARAMETER);
    auto logged = entries();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].Body(), "Cannot do an infinite wait with no events on which to wait");
    EXPECT_EQ(list.WaitOnEvents(1, false), 0);
}

TEST_F(EventListTest, PendingEventIsWaitedOnOnlyWhileAnOperationIsPending)
{
    auto idle = add(5, CCEvent::EVENT_TYPE_LIST_PENDING);
    ASSERT_EQ(idle->SetEvent(true), 0);
    EXPECT_EQ(list.WaitOnEvents(0, false), EVENT_ERROR_WAIT_TIMEOUT);
    EXPECT_TRUE(dispatched.empty());

    idle->SetOperationPending();
    EXPECT_EQ(list.WaitOnEvents(0, false), 0);
    EXPECT_EQ(dispatched, std::vector<int>{5});
    EXPECT_FALSE(idle->IsOperationPending());  // one operation, one callback

    // This thread now waits on the list: its signal is a mark, which waits for the next
    // operation all the same.
    ASSERT_TRUE(list.IsWaitingThread());
    ASSERT_EQ(idle->SetEvent(true), 0);
    EXPECT_EQ(list.WaitOnEvents(0, false), EVENT_ERROR_WAIT_TIMEOUT);
    idle->SetOperationPending();
    EXPECT_EQ(list.WaitOnEvents(0, false), 0);
    EXPECT_EQ(dispatched, (std::vector<int>{5, 5}));
}

TEST_F(EventListTest, PendingSocketEventFiresWhenWritableWithoutSignal)
{
    SocketPair pair;
    ASSERT_TRUE(pair.ok);
    auto socketEvent = add(8, CCEvent::EVENT_TYPE_LIST_PENDING);
    ASSERT_EQ(socketEvent->SetDescriptor(pair.fd[0], CCEvent::EVENT_HANDLE_WRITE), 0);
    EXPECT_EQ(list.WaitOnEvents(0, false), EVENT_ERROR_WAIT_TIMEOUT);  // not pending yet
    socketEvent->SetOperationPending();
    EXPECT_EQ(list.WaitOnEvents(5000, false), 0);
    EXPECT_EQ(dispatched, std::vector<int>{8});
}

TEST_F(EventListTest, SocketOnDescriptorZeroAndAbove1024IsWaitedOn)
{
    ASSERT_TRUE(waittest::EnsureDescriptorLimit(2000)) << "descriptor limit too low";
    SocketPair pair;
    ASSERT_TRUE(pair.ok);
    int high = fcntl(pair.fd[0], F_DUPFD_CLOEXEC, 1800);
    ASSERT_GE(high, 1800);
    waittest::AtDescriptorZero zero(pair.fd[0]);
    ASSERT_TRUE(zero.ok);

    auto onZero = add(0);
    auto onHigh = add(1);
    ASSERT_EQ(onZero->SetDescriptor(0, CCEvent::EVENT_HANDLE_READ), 0);
    ASSERT_EQ(onHigh->SetDescriptor(high, CCEvent::EVENT_HANDLE_READ), 0);
    EXPECT_EQ(list.WaitOnEvents(0, false), EVENT_ERROR_WAIT_TIMEOUT);
    ASSERT_EQ(write(pair.fd[1], "z", 1), 1);
    EXPECT_EQ(list.WaitOnEvents(5000, false), 0);
    EXPECT_EQ(dispatched, (std::vector<int>{0, 1}));  // the same socket under both numbers

    onZero.reset();
    onHigh.reset();
    close(high);
}

TEST_F(EventListTest, HangUpOfTheSocketWakesItsEvent)
{
    SocketPair pair;
    ASSERT_TRUE(pair.ok);
    auto socketEvent = add(3);
    ASSERT_EQ(socketEvent->SetDescriptor(pair.fd[0], CCEvent::EVENT_HANDLE_READ), 0);
    close(pair.fd[1]);
    pair.fd[1] = -1;
    EXPECT_EQ(list.WaitOnEvents(5000, false), 0);
    EXPECT_EQ(dispatched, std::vector<int>{3});
}

TEST_F(EventListTest, ResetFailureStopsTheDispatchAndLeavesTheRestSignalled)
{
    auto broken = add(1);
    auto other = add(2);
    // A directory in place of the pipe's read end: always readable, never readable as data.
    int dir = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(dup2(dir, broken->GetReadDescriptor()), broken->GetReadDescriptor());
    close(dir);
    ASSERT_EQ(other->SetEvent(true), 0);
    EXPECT_EQ(list.WaitOnEvents(0, false), EVENT_ERROR_RESET_FAILED);
    EXPECT_TRUE(dispatched.empty());
    ASSERT_EQ(list.RemoveEvent(broken.get()), 0);
    EXPECT_EQ(list.WaitOnEvents(0, false), 0);
    EXPECT_EQ(dispatched, std::vector<int>{2});
}

TEST_F(EventListTest, DestroyingAListWithEventsLogsTheirCountAndUnbindsThem)
{
    auto doomed = std::make_unique<CEventList>();
    auto a = add(1, CCEvent::EVENT_TYPE_LIST, doomed.get());
    auto b = add(2, CCEvent::EVENT_TYPE_LIST_PENDING, doomed.get());
    m_store->Clear();
    doomed.reset();
    auto logged = entries();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].Body(), "Deletion of event list containing '2' events");
    a.reset();
    b.reset();
    EXPECT_EQ(entries().size(), 1u);
}

// Events join and leave the list from other threads while its owner waits on it.
TEST_F(EventListTest, MembershipChangesFromOtherThreadsWhileTheOwnerWaits)
{
    auto keeper = add(-1);
    std::atomic<bool> stop{false};
    std::atomic<int> wakeUps{0};
    std::thread owner([&] {
        while (!stop) {
            long rc = list.WaitOnEvents(5, false);
            EXPECT_TRUE(rc == 0 || rc == EVENT_ERROR_WAIT_TIMEOUT) << rc;
            ++wakeUps;
        }
    });
    auto noop = [](void*, int) {};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                long rc = -1;
                CCEvent event(rc, &list, CCEvent::EVENT_TYPE_LIST_PENDING, +noop, nullptr, 0, -1,
                              CCEvent::EVENT_HANDLE_NONE, "churn");
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(keeper->SetEvent(true), 0);
            }
        });
    }
    for (auto& w : workers) w.join();
    // Under load the owner may not have been scheduled yet: its waits end within 5 ms once it
    // runs, so wait (bounded) for its first wake-up before telling it to stop.
    auto deadline = std::chrono::steady_clock::now() + waittest::WAIT_LIMIT;
    while (wakeUps.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    stop = true;
    EXPECT_EQ(keeper->SetEvent(true), 0);
    owner.join();
    EXPECT_GT(wakeUps.load(), 0);
    EXPECT_EQ(list.GetEventCount(), 1u);
}


// Bytes waiting in an event's pipe.
bool pipeHoldsASignal(const CCEvent& event)
{
    pollfd p{event.GetReadDescriptor(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

TEST_F(EventListTest, EventSetByTheWaitingThreadIsMarkedInMemoryAndDispatchedByItsNextWait)
{
    auto a = add(1);
    auto b = add(2);
    auto c = add(3);
    EXPECT_EQ(list.WaitOnEvents(0, false), EVENT_ERROR_WAIT_TIMEOUT);  // this thread now waits on the list
    ASSERT_TRUE(list.IsWaitingThread());

    ASSERT_EQ(c->SetEvent(true), 0);
    EXPECT_FALSE(pipeHoldsASignal(*c));
    // Another thread's signal goes through the pipe; one wait takes both, in list order.
    std::thread other([&] { EXPECT_EQ(a->SetEvent(true), 0); });
    other.join();
    EXPECT_TRUE(pipeHoldsASignal(*a));
    EXPECT_EQ(list.WaitOnEvents(CEventList::INFINITE_WAIT, false), 0);
    EXPECT_EQ(dispatched, (std::vector<int>{1, 3}));
    EXPECT_EQ(list.WaitOnEvents(0, false), EVENT_ERROR_WAIT_TIMEOUT);  // nothing left over

    // A mark set by a callback is taken by the next wait.
    hooks[2] = [&] { EXPECT_EQ(b->SetEvent(true), 0); };
    dispatched.clear();
    std::thread starter([&] { EXPECT_EQ(b->SetEvent(true), 0); });
    starter.join();
    EXPECT_EQ(list.WaitOnEvents(CEventList::INFINITE_WAIT, false), 0);
    hooks.erase(2);
    EXPECT_EQ(list.WaitOnEvents(0, false), 0);
    EXPECT_EQ(dispatched, (std::vector<int>{2, 2}));
}

TEST_F(EventListTest, WaitingThreadIsWokenByOtherThreadsAfterItMarkedAnEvent)
{
    auto a = add(1);
    auto b = add(2);
    EXPECT_EQ(list.WaitOnEvents(0, false), EVENT_ERROR_WAIT_TIMEOUT);
    ASSERT_EQ(a->SetEvent(true), 0);
    EXPECT_EQ(list.WaitOnEvents(0, false), 0);
    std::thread other([&] { EXPECT_EQ(b->SetEvent(true), 0); });
    EXPECT_EQ(list.WaitOnEvents(CEventList::INFINITE_WAIT, false), 0);
    other.join();
    EXPECT_EQ(dispatched, (std::vector<int>{1, 2}));
}

TEST_F(EventListTest, SignalArrivingAfterTheWaitLookedAtAPipeFiresItsEventAgainNextWait)
{
    auto first = add(1);
    auto marked = add(2);
    EXPECT_EQ(list.WaitOnEvents(0, false), EVENT_ERROR_WAIT_TIMEOUT);
    // The first event's callback has another thread signal the second, whose pipe the wait
    // found empty (it is due through its mark): that signal is not swallowed by its
    // dispatch, it fires the event once more.
    hooks[1] = [&] {
        std::thread other([&] { EXPECT_EQ(marked->SetEvent(true), 0); });
        other.join();
    };
    std::thread starter([&] { EXPECT_EQ(first->SetEvent(true), 0); });
    starter.join();
    ASSERT_EQ(marked->SetEvent(true), 0);
    EXPECT_EQ(list.WaitOnEvents(CEventList::INFINITE_WAIT, false), 0);
    EXPECT_EQ(dispatched, (std::vector<int>{1, 2}));
    EXPECT_TRUE(pipeHoldsASignal(*marked));
    hooks.erase(1);
    EXPECT_EQ(list.WaitOnEvents(0, false), 0);
    EXPECT_EQ(dispatched, (std::vector<int>{1, 2, 2}));
    EXPECT_FALSE(pipeHoldsASignal(*marked));  // drained by the dispatch that saw it
    EXPECT_EQ(list.WaitOnEvents(0, false), EVENT_ERROR_WAIT_TIMEOUT);
}

TEST_F(EventListTest, ListHandedToAnotherThreadGetsPipeSignalsAndKeepsEarlierMarks)
{
    auto a = add(1);
    auto b = add(2);
    EXPECT_EQ(list.WaitOnEvents(0, false), EVENT_ERROR_WAIT_TIMEOUT);  // this thread waits on the list
    ASSERT_EQ(a->SetEvent(true), 0);  // marked before the hand-over
    EXPECT_FALSE(pipeHoldsASignal(*a));

    // Another thread releasing the list changes nothing: it is not the waiting one.
    std::thread stranger([&] { list.ReleaseWaiter(); });
    stranger.join();
    EXPECT_TRUE(list.IsWaitingThread());

    list.ReleaseWaiter();
    EXPECT_FALSE(list.IsWaitingThread());
    // Until the next waiter's first wait, this thread's signal goes through the pipe, so a
    // wait that has already begun on another thread sees it.
    ASSERT_EQ(b->SetEvent(true), 0);
    EXPECT_TRUE(pipeHoldsASignal(*b));
    std::thread next([&] {
        EXPECT_EQ(list.WaitOnEvents(CEventList::INFINITE_WAIT, false), 0);
        EXPECT_TRUE(list.IsWaitingThread());
    });
    next.join();
    EXPECT_EQ(dispatched, (std::vector<int>{1, 2}));  // the mark left before the hand-over too
    EXPECT_EQ(list.WaitOnEvents(0, false), EVENT_ERROR_WAIT_TIMEOUT);
}

TEST_F(EventListTest, WaitOnTheEventAloneTakesTheMark)
{
    auto a = add(1);
    EXPECT_EQ(list.WaitOnEvents(0, false), EVENT_ERROR_WAIT_TIMEOUT);
    ASSERT_EQ(a->SetEvent(true), 0);
    EXPECT_EQ(a->WaitEvent(0, false, true), 0);
    EXPECT_EQ(dispatched, std::vector<int>{1});
    EXPECT_EQ(a->WaitEvent(0, false, true), EVENT_ERROR_WAIT_TIMEOUT);
    EXPECT_EQ(list.WaitOnEvents(0, false), EVENT_ERROR_WAIT_TIMEOUT);
}

}  // namespace

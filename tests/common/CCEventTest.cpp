/*
 * Checks CCEvent, an event that threads signal through a pipe and that can also fire on a socket's
 * readiness or on changes to a watched file. Most tests create an event through the fixture's
 * listEvent, cause a signal, call WaitEvent and then look at its result and at how often the
 * fixture's counter was called back. A second wait of 0 ms often follows, to show that the first
 * one drained the signal. Other tests cover the arguments that construction and SetDescriptor
 * accept, and membership in a CEventList, which an event may join once and leaves when destroyed.
 */
#include "common/CCEvent.h"
#include "common/CEventList.h"
#include "common/IEventCB.h"

#include "LogTestSupport.h"
#include "WaitTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <vector>

namespace {

using waittest::SocketPair;

// Callback target that counts its calls. It expects its own address as user data, because
// listEvent registers the fixture's counter both as the callback and as the user data.
class Counter : public IEventCB
{
public:
    void OnEventSignaled(void* userData, unsigned long argument) override
    {
        EXPECT_EQ(userData, this);
        lastArgument = argument;
        ++calls;
    }
    std::atomic<int> calls{0};
    unsigned long lastArgument = 0;
};

class EventTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
    }
    // With the defaults the event has a callback but no descriptor, so only SetEvent can wake it.
    // A null list is allowed: the event is then waited on directly through WaitEvent.
    std::unique_ptr<CCEvent> listEvent(CEventList* list, unsigned long argument = 1,
                                       int descriptor = -1,
                                       CCEvent::EVENT_HANDLE_TYPE type = CCEvent::EVENT_HANDLE_NONE,
                                       CCEvent::EVENT_TYPE eventType = CCEvent::EVENT_TYPE_LIST)
    {
        long rc = -1;
        auto event = std::make_unique<CCEvent>(rc, list, eventType, static_cast<IEventCB*>(&counter),
                                               &counter, argument, descriptor, type, "test");
        EXPECT_EQ(rc, 0);
        return event;
    }
    Counter counter;
};

TEST(CreatePipeTest, BothEndsAreNonBlockingAndCloseOnExec)
{
    CScopedFd ends[2];
    ASSERT_EQ(createPipe(ends), 0);
    for (const CScopedFd& end : ends) {
        ASSERT_TRUE(end.valid());
        // Two separate flag sets: O_NONBLOCK is a file status flag read with F_GETFL, while
        // FD_CLOEXEC belongs to the descriptor and needs F_GETFD.
        EXPECT_NE(fcntl(end.get(), F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(fcntl(end.get(), F_GETFD) & FD_CLOEXEC, 0);
    }
}

TEST_F(EventTest, ManySignalsGiveOneWakeUp)
{
    auto event = listEvent(nullptr, 42);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(event->SetEvent(true), 0);
    // One wait takes all three pending signals at once. That is why the callback runs once and the
    // second wait below times out.
    EXPECT_EQ(event->WaitEvent(0, false, true), 0);  // a 0 ms wait still runs the callback
    EXPECT_EQ(counter.calls, 1);
    EXPECT_EQ(counter.lastArgument, 42u);
    EXPECT_EQ(event->WaitEvent(0, false, true), EVENT_ERROR_WAIT_TIMEOUT);
    EXPECT_EQ(counter.calls, 1);
}

TEST_F(EventTest, WaitWithoutInvokeDrainsWithoutCallback)
{
    auto event = listEvent(nullptr);
    ASSERT_EQ(event->SetEvent(true), 0);
    // The last argument decides whether the callback runs. The signal is consumed either way, as
    // the following timeout shows.
    EXPECT_EQ(event->WaitEvent(1000, false, false), 0);
    EXPECT_EQ(counter.calls, 0);
    EXPECT_EQ(event->WaitEvent(0, false, false), EVENT_ERROR_WAIT_TIMEOUT);
}

TEST_F(EventTest, StandaloneEventWithInvokeReportsNoCallbackAfterDraining)
{
    long rc = -1;
    CCEvent event(rc, -1, CCEvent::EVENT_HANDLE_NONE, "standalone");
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(event.SetEvent(true), 0);
    // Leaves just the line that the failing wait logs, so that exactly one entry can be expected.
    m_store->Clear();
    // The error concerns the missing callback, not the signal. By then the pipe has been emptied,
    // so the caller must not expect the same signal again from the next wait.
    EXPECT_EQ(event.WaitEvent(1000, false, true), EVENT_ERROR_NO_CALLBACK);
    auto logged = entries();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].Field("Invoked Function"), "CCEvent::processSignaledEvent");
    EXPECT_EQ(event.WaitEvent(0, false, false), EVENT_ERROR_WAIT_TIMEOUT);  // drained
}

TEST_F(EventTest, AFullPipeMeansAlreadySignalledAndNeverBlocks)
{
    auto event = listEvent(nullptr);
    // Far more than a pipe holds (64 KiB / 2 bytes): every signal succeeds at once.
    for (int i = 0; i < 50000; ++i) {
        ASSERT_EQ(event->SetEvent(true), 0) << i;
    }
    // Signal tells a full pipe apart with the result 2, while SetEvent reports success for it: the
    // unread bytes will wake the waiter anyway, so nothing is lost.
    EXPECT_EQ(event->Signal(), 2);
    EXPECT_EQ(event->WaitEvent(1000, false, true), 0);
    EXPECT_EQ(counter.calls, 1);
    EXPECT_EQ(event->WaitEvent(0, false, true), EVENT_ERROR_WAIT_TIMEOUT);
}

// handleType is a plain int so that the table can hold values SetDescriptor must refuse, such as
// -1 and 2.
struct DescriptorCase
{
    const char* name;
    int descriptor;
    int handleType;
    long expected;
};

class SetDescriptorTest : public EventTest, public ::testing::WithParamInterface<DescriptorCase>
{
};

TEST_P(SetDescriptorTest, AcceptsOnlyNonNegativeReadOrWriteDescriptors)
{
    const auto& c = GetParam();
    auto event = listEvent(nullptr);
    // Numbers such as 4000 need not be open descriptors. The call checks the sign and the handle
    // type and stores the number, and a refused call leaves the event without a descriptor.
    EXPECT_EQ(event->SetDescriptor(c.descriptor,
                                   static_cast<CCEvent::EVENT_HANDLE_TYPE>(c.handleType)),
              c.expected);
    if (c.expected == 0) {
        EXPECT_EQ(event->GetDescriptor(), c.descriptor);
    } else {
        EXPECT_EQ(event->GetDescriptor(), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetDescriptorTest,
    ::testing::Values(DescriptorCase{"Zero", 0, 0, 0}, DescriptorCase{"Write", 7, 1, 0},
                      DescriptorCase{"High", 4000, 0, 0},
                      DescriptorCase{"Negative", -1, 0, EVENT_ERROR_BAD_PARAMETER},
                      DescriptorCase{"FileType", 5, 2, EVENT_ERROR_BAD_PARAMETER},
                      DescriptorCase{"NoType", 5, -1, EVENT_ERROR_BAD_PARAMETER}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventTest, WritableSocketFiresWithoutSignal)
{
    SocketPair pair;
    ASSERT_TRUE(pair.ok);
    auto event = listEvent(nullptr, 1, pair.fd[0], CCEvent::EVENT_HANDLE_WRITE);
    // A fresh socket has room in its send buffer and so is writable at once. The wait returns
    // although nobody called SetEvent.
    EXPECT_EQ(event->WaitEvent(5000, false, true), 0);
    EXPECT_EQ(counter.calls, 1);
}

TEST_F(EventTest, ReadableSocketFiresWhenPeerWrites)
{
    SocketPair pair;
    ASSERT_TRUE(pair.ok);
    auto event = listEvent(nullptr, 1, pair.fd[0], CCEvent::EVENT_HANDLE_READ);
    EXPECT_EQ(event->WaitEvent(0, false, true), EVENT_ERROR_WAIT_TIMEOUT);
    ASSERT_EQ(write(pair.fd[1], "a", 1), 1);
    EXPECT_EQ(event->WaitEvent(5000, false, true), 0);
    EXPECT_EQ(counter.calls, 1);
}

// Descriptors are waited on with poll: numbers at 1024 and above work, and so does 0
// (a process started without standard input can get a socket there).
TEST_F(EventTest, DescriptorsAboveTheSelectLimitAndZeroWork)
{
    // Duplicating to 1500 fails if the process may not open that many descriptors, so the limit is
    // raised first.
    ASSERT_TRUE(waittest::EnsureDescriptorLimit(2000)) << "descriptor limit too low";
    SocketPair pair;
    ASSERT_TRUE(pair.ok);
    // F_DUPFD_CLOEXEC returns the lowest free number from 1500 up. The copy, like the one at
    // descriptor 0, refers to the same socket as pair.fd[0].
    int high = fcntl(pair.fd[0], F_DUPFD_CLOEXEC, 1500);
    ASSERT_GE(high, 1500);
    waittest::AtDescriptorZero zero(pair.fd[0]);
    ASSERT_TRUE(zero.ok);

    for (int descriptor : {high, 0}) {
        counter.calls = 0;
        auto event = listEvent(nullptr);
        ASSERT_EQ(event->SetDescriptor(descriptor, CCEvent::EVENT_HANDLE_READ), 0);
        EXPECT_EQ(event->WaitEvent(0, false, true), EVENT_ERROR_WAIT_TIMEOUT) << descriptor;
        ASSERT_EQ(write(pair.fd[1], "a", 1), 1);
        EXPECT_EQ(event->WaitEvent(5000, false, true), 0) << descriptor;
        EXPECT_EQ(counter.calls, 1) << descriptor;
        char c;
        // Takes the byte out again. Both numbers share one socket, so unread data would make the
        // first wait of the next round fire instead of timing out.
        ASSERT_EQ(read(pair.fd[0], &c, 1), 1);
    }
    close(high);
}

TEST_F(EventTest, NoHandleTypeMeansNoDescriptorEvenForZero)
{
    // Callers that have no socket yet pass handle type -1; the descriptor is then ignored.
    auto event = listEvent(nullptr, 1, 0, CCEvent::EVENT_HANDLE_NONE);
    EXPECT_EQ(event->GetDescriptor(), -1);
    EXPECT_EQ(event->WaitEvent(0, false, true), EVENT_ERROR_WAIT_TIMEOUT);
}

TEST_F(EventTest, SignalsFromManyThreadsAreNeverLost)
{
    // Each thread publishes a count, then signals; the waiter resets before it reads the
    // count, so a wait can end only when every publication has been seen.
    auto event = listEvent(nullptr);
    constexpr int THREADS = 8;
    constexpr int EACH = 500;
    std::atomic<int> published{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < EACH; ++i) {
                published.fetch_add(1);
                EXPECT_EQ(event->SetEvent(true), 0);
            }
        });
    }
    int seen = 0;
    int wakeUps = 0;
    // The loop goes by the published count, not by the number of wake-ups, since one wait may
    // cover many signals. A count raised after the load has its signal still to come or still in
    // the pipe, so the next wait returns.
    while (seen < THREADS * EACH) {
        ASSERT_EQ(event->WaitEvent(30000, false, true), 0) << "lost signal; seen " << seen;
        ++wakeUps;
        seen = published.load();
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter.calls, wakeUps);
    // Every wake-up uses up at least one signal, so there can be no more of them than the 8 * 500
    // = 4000 signals sent. Usually several merge into one.
    EXPECT_LE(wakeUps, THREADS * EACH);
}

// onList is the number of events expected on the list afterwards. eventType is an int so that the
// undefined value 3 can be tried.
struct ConstructionCase
{
    const char* name;
    bool withList;
    int eventType;
    bool withCallback;
    long expected;
    size_t onList;
};

class EventConstructionTest : public EventTest,
                              public ::testing::WithParamInterface<ConstructionCase>
{
};

TEST_P(EventConstructionTest, ResultAndMembership)
{
    const auto& c = GetParam();
    // Declared before the event, so the event is destroyed first and can still leave a list that
    // exists.
    CEventList list;
    long rc = -1;
    CCEvent event(rc, c.withList ? &list : nullptr, static_cast<CCEvent::EVENT_TYPE>(c.eventType),
                  c.withCallback ? static_cast<IEventCB*>(&counter) : nullptr, &counter, 0, -1,
                  CCEvent::EVENT_HANDLE_NONE, "case");
    // The constructor reports failure through rc, and the object exists either way. A refused
    // event must not have been added to the list.
    EXPECT_EQ(rc, c.expected);
    EXPECT_EQ(list.GetEventCount(), c.onList);
}

// Type 0 is an event without a list and is refused together with one. Types 1 and 2 join the given
// list. A missing callback is reported as such only when a list is given; without a list the
// result is the bad-parameter error.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventConstructionTest,
    ::testing::Values(
        ConstructionCase{"ListEvent", true, 1, true, 0, 1},
        ConstructionCase{"PendingEvent", true, 2, true, 0, 1},
        ConstructionCase{"StandaloneWithCallback", false, 0, true, 0, 0},
        ConstructionCase{"StandaloneOnList", true, 0, true, EVENT_ERROR_BAD_PARAMETER, 0},
        ConstructionCase{"UnknownType", false, 3, true, EVENT_ERROR_BAD_PARAMETER, 0},
        ConstructionCase{"NoCallbackOnList", true, 1, false, EVENT_ERROR_NO_CALLBACK, 0},
        ConstructionCase{"NoCallbackNoList", false, 1, false, EVENT_ERROR_BAD_PARAMETER, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventTest, EventJoinsOneListOnly)
{
    CEventList first;
    CEventList second;
    auto event = listEvent(&first);
    // Both ways of joining, from the event's side and from the list's, refuse an event that
    // already has a list, and it stays on the first one.
    EXPECT_EQ(event->setEventList(&second), EVENT_ERROR_EVENT_IS_ALREADY_ON_A_LIST);
    EXPECT_EQ(second.AddEvent(event.get()), EVENT_ERROR_EVENT_IS_ALREADY_ON_A_LIST);
    long rc = -1;
    CCEvent standalone(rc, -1, CCEvent::EVENT_HANDLE_NONE, "s");
    // A list event has to have something to call, so an event built without a callback cannot be
    // added later either.
    EXPECT_EQ(standalone.setEventList(&second), EVENT_ERROR_NO_CALLBACK);
    event.reset();  // leaves its list
    EXPECT_EQ(first.GetEventCount(), 0u);
}

// File watches: the event fires when the watched file is written or deleted.
class FileWatchTest : public EventTest
{
protected:
    void SetUp() override
    {
        EventTest::SetUp();
        path = m_dir.write("watched.txt", "start\n");
        // The watch is given an open descriptor, not a path. The fixture keeps it open until
        // TearDown, after the events in the test body are gone.
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        if (fd >= 0) close(fd);
        EventTest::TearDown();
    }
    std::string path;
    int fd = -1;
};

TEST_F(FileWatchTest, WriteAndDeleteSignalTheEvent)
{
    long rc = -1;
    CCEvent event(rc, fd, CCEvent::EVENT_HANDLE_FILE, "watch");
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(event.GetDescriptor(), -1);  // waits never poll the file itself
    EXPECT_EQ(event.WaitEvent(0, false, false), EVENT_ERROR_WAIT_TIMEOUT);

    {
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // it. The text has therefore reached the file before the wait starts.
        std::ofstream(path, std::ios::app) << "more\n";
    }
    EXPECT_EQ(event.WaitEvent(30000, false, false), 0);

    // The fixture still holds the file open, so this removes its name while the file itself lives
    // on. The event has to fire for that too.
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(event.WaitEvent(30000, false, false), 0);
}

TEST_F(FileWatchTest, WatchOnAListEventRunsTheCallback)
{
    CEventList list;
    auto event = listEvent(&list, 5, fd, CCEvent::EVENT_HANDLE_FILE);
    {
        std::ofstream(path, std::ios::app) << "more\n";
    }
    // Here the wait goes through the list, which must notice the watch's signal and call back with
    // the argument 5 given at construction.
    EXPECT_EQ(list.WaitOnEvents(30000, false), 0);
    EXPECT_EQ(counter.calls, 1);
    EXPECT_EQ(counter.lastArgument, 5u);
}

TEST_F(FileWatchTest, BadDescriptorFailsConstruction)
{
    long rc = -1;
    // A descriptor of -1 is fine for an event without a handle type, but a file watch has nothing
    // to watch then, so construction fails.
    CCEvent event(rc, -1, CCEvent::EVENT_HANDLE_FILE, "watch");
    EXPECT_EQ(rc, EVENT_ERROR_CREATE_FAILED);
}

}  // namespace

// The callback queue under concurrent producers: callbacks that call back into the API,
// every event delivered exactly once and in each producer's order, one delivery run at a
// time. Whether the locks can deadlock is not left to timing: CLockOrderChecker records
// every nesting of locks and every callback made under a lock, and the tests require none
// out of order (run under ThreadSanitizer as well).
#include "ApiTestDoubles.h"

#include "common/CLockOrderChecker.h"

#include <gtest/gtest.h>

#include <future>

namespace {

// Records the lock order for the length of one test and checks it at the end.
class LockOrderRecording
{
public:
    LockOrderRecording() { CLockOrderChecker::Start(); }
    ~LockOrderRecording()
    {
        if (CLockOrderChecker::IsEnabled()) {
            CLockOrderChecker::Stop();
        }
    }
    // The queue lock is never taken again by a thread that holds it.
    static void expectCleanOrder(const CLockOrderChecker::Findings& findings)
    {
        EXPECT_TRUE(findings.inversions.empty()) << findings.inversions.front();
        EXPECT_TRUE(findings.callsUnderLock.empty()) << findings.callsUnderLock.front();
        EXPECT_EQ(findings.reentriesOf("EventMgr queue"), 0u);
    }
};

std::vector<int> noticeNumbers(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<int> out;
    for (const auto& line : lines) {
        if (line.rfind("Notice:" + prefix, 0) == 0) {
            out.push_back(std::stoi(line.substr(7 + prefix.size())));
        }
    }
    return out;
}

std::vector<int> upTo(int n)
{
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(i);
    return v;
}

TEST(EventMgrConcurrencyTest, CallbacksCallingBackIntoTheApiKeepTheLockOrderWithAProducer)
{
    constexpr int kNotices = 300;
    FakeCoreInstaller installer;
    RecordingClient client;
    ASSERT_TRUE(client.attach(ClientType_GUI, true, false));
    EventMgr& queue = client.queue();
    FakeClientIfcInternal& core = client.core();
    LockOrderRecording recording;

    // Each callback answers through the API, which takes the core's lock.
    client.onNotice = [&](const std::string&) { client.setBannerResponse(true); };
    client.onBanner = [&](const std::string&) { client.setCertWarningResponse(true, false); };
    client.onPrompt = [&](ConnectPromptInfo&) { client.UserSubmit(); };

    std::atomic<bool> producerDone{false};
    std::thread producer([&] {
        for (int i = 0; i < kNotices; ++i) {
            // As the core's producers do: their own state under the core's lock, then
            // queue with the lock released.
            {
                CManualLockGuard guard(core.connectLock());
                core.record("produce " + std::to_string(i));
            }
            queue.addMessage("p" + std::to_string(i), MSG_INFO, false);
            if (i % 10 == 0) {
                queue.setBanner("banner");
                ConnectPromptInfo prompt("Connect");
                prompt.setMessage("prompt");
                queue.setConnectPromptInfo(prompt);
            }
        }
        producerDone = true;
    });

    int wakeups = 0;
    while (!(producerDone && !queue.isEventAvailable())) {
        client.waitForEventAvailable(wakeups + 1, std::chrono::milliseconds(50));
        wakeups = client.eventAvailableCount();
        client.ProcessEvents();
    }
    producer.join();
    client.ProcessEvents();

    EXPECT_EQ(noticeNumbers(client.delivered(), "p"), upTo(kNotices));
    std::vector<std::string> calls = core.calls();
    EXPECT_GE(std::count(calls.begin(), calls.end(), "setBannerResponse true"), kNotices);
    LockOrderRecording::expectCleanOrder(CLockOrderChecker::Stop());
}

// The check fails where it should: a producer that queues while it holds its lock makes
// the non-event model run the application's callback under that lock.
TEST(EventMgrConcurrencyTest, ProducerQueueingUnderItsLockIsReported)
{
    FakeCoreInstaller installer;
    RecordingClient client(false);
    ASSERT_TRUE(client.attach(ClientType_GUI, true, false));
    LockOrderRecording recording;
    {
        CManualLockGuard guard(client.core().connectLock());
        client.queue().addMessage("under the lock", MSG_INFO, false);
    }
    const CLockOrderChecker::Findings findings = CLockOrderChecker::Stop();
    ASSERT_EQ(findings.callsUnderLock.size(), 2u);
    EXPECT_EQ(findings.callsUnderLock[0], "EventAvailable (held: fake core connect)");
    EXPECT_EQ(findings.callsUnderLock[1], "application callback (held: fake core connect)");
    EXPECT_EQ(client.delivered().back(), "Notice:under the lock:" + std::to_string(MSG_INFO));
}

TEST(EventMgrConcurrencyTest, NonEventModelDeliversEverythingOnceOneRunAtATime)
{
    constexpr int kPerProducer = 200;
    FakeCoreInstaller installer;
    RecordingClient client(false);
    ASSERT_TRUE(client.attach(ClientType_GUI, true, false));
    client.clearDelivered();  // service ready, delivered on this thread by attach
    EventMgr& queue = client.queue();

    std::atomic<int> inCallback{0};
    std::atomic<bool> overlapped{false};
    client.onNotice = [&](const std::string&) {
        if (inCallback.fetch_add(1) != 0) overlapped = true;
        client.setBannerResponse(false);
        queue.getState();
        inCallback.fetch_sub(1);
    };

    LockOrderRecording recording;
    auto produce = [&](const std::string& prefix) {
        for (int i = 0; i < kPerProducer; ++i) {
            {
                CManualLockGuard guard(client.core().connectLock());
                client.core().record("produce " + prefix);
            }
            queue.addMessage(prefix + std::to_string(i), MSG_INFO, false);
        }
    };
    std::thread a(produce, "a");
    std::thread b(produce, "b");
    a.join();
    b.join();

    // Every run ends only when it finds the queue empty: nothing is left behind.
    EXPECT_FALSE(queue.isEventAvailable());
    std::vector<std::string> lines = client.delivered();
    EXPECT_EQ(noticeNumbers(lines, "a"), upTo(kPerProducer));
    EXPECT_EQ(noticeNumbers(lines, "b"), upTo(kPerProducer));
    EXPECT_FALSE(overlapped);
    for (const auto& id : client.callbackThreads) {
        EXPECT_NE(id, std::this_thread::get_id());
    }
    LockOrderRecording::expectCleanOrder(CLockOrderChecker::Stop());
}

// Shutting the queue down waits for a callback another thread is making: once detach has
// returned the application may go, so no callback may still run in it. A callback that
// shuts the queue down itself is not waited for, and nothing is delivered afterwards.
TEST(EventMgrConcurrencyTest, ShutdownWaitsForACallbackUnderWayOnAnotherThread)
{
    FakeCoreInstaller installer;
    RecordingClient client(false);
    ASSERT_TRUE(client.attach(ClientType_GUI, true, false));
    client.clearDelivered();
    EventMgr& queue = client.queue();

    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> callbackDone{false};
    client.onNotice = [&](const std::string& text) {
        if (text != "slow") return;
        entered.set_value();
        released.wait();
        callbackDone = true;
    };
    std::thread producer([&] { queue.addMessage("slow", MSG_INFO, false); });
    entered.get_future().wait();

    auto shutdown = std::async(std::launch::async, [&] {
        queue.setShutdown();
        return callbackDone.load();
    });
    EXPECT_EQ(shutdown.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    release.set_value();
    EXPECT_TRUE(shutdown.get());
    producer.join();

    queue.addMessage("after", MSG_INFO, false);
    queue.ProcessEvents();
    EXPECT_EQ(client.delivered(), std::vector<std::string>{"Notice:slow:" + std::to_string(MSG_INFO)});
}

TEST(EventMgrConcurrencyTest, CallbackThatShutsTheQueueDownIsNotWaitedFor)
{
    FakeCoreInstaller installer;
    RecordingClient client(false);
    ASSERT_TRUE(client.attach(ClientType_GUI, true, false));
    EventMgr& queue = client.queue();
    std::atomic<bool> returned{false};
    client.onNotice = [&](const std::string&) {
        queue.setShutdown();
        returned = true;
    };
    auto producer = std::async(std::launch::async, [&] { queue.addMessage("detach", MSG_INFO, false); });
    ASSERT_EQ(producer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(returned.load());
    EXPECT_TRUE(queue.isShutdown());
}

}  // namespace

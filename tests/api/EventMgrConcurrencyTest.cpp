// The callback queue under concurrent producers: no deadlock when a callback calls back
// into the API while a producer holds the API core's lock, every event delivered exactly
// once and in each producer's order, one delivery run at a time. Run under ThreadSanitizer.
#include "ApiTestDoubles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::chrono::seconds kDeadline{60};

// Aborts the test program when a scenario has not finished by the deadline: a deadlock
// cannot be recovered from, and a hung test would only time out without a word.
class DeadlockWatchdog
{
public:
    explicit DeadlockWatchdog(const char* scenario)
        : m_thread([this, scenario] {
              std::unique_lock<std::mutex> lock(m_lock);
              if (!m_done.wait_for(lock, kDeadline, [this] { return m_finished; })) {
                  std::fprintf(stderr, "Deadlock: %s did not finish\n", scenario);
                  std::abort();
              }
          })
    {
    }
    ~DeadlockWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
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

TEST(EventMgrConcurrencyTest, CallbackCallingBackIntoTheApiDoesNotDeadlockWithAProducer)
{
    constexpr int kNotices = 300;
    FakeCoreInstaller installer;
    RecordingClient client;
    ASSERT_TRUE(client.attach(ClientType_GUI, true, false));
    EventMgr& queue = client.queue();
    FakeClientIfcInternal& core = client.core();

    // Each callback answers through the API, which takes the core's lock.
    client.onNotice = [&](const std::string&) { client.setBannerResponse(true); };
    client.onBanner = [&](const std::string&) { client.setCertWarningResponse(true, false); };
    client.onPrompt = [&](ConnectPromptInfo&) { client.UserSubmit(); };

    DeadlockWatchdog watchdog("producer and callbacks sharing the core lock");
    std::atomic<bool> producerDone{false};
    std::thread producer([&] {
        for (int i = 0; i < kNotices; ++i) {
            // As the core's producers do: queue while holding the core's lock.
            CManualLockGuard guard(core.connectLock());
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

    DeadlockWatchdog watchdog("non-event model producers");
    auto produce = [&](const std::string& prefix) {
        for (int i = 0; i < kPerProducer; ++i) {
            CManualLockGuard guard(client.core().connectLock());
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
}

}  // namespace

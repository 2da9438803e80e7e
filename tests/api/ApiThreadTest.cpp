// ApiThread: start, join, the running flag, the thread-id registry, and the misuses that
// must neither hang nor touch freed memory.
#include "api/ApiThread.h"
#include "common/LogTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Only a test that is stuck waits this long; a passing one continues as soon as its condition
// holds.
constexpr auto WAIT_LIMIT = std::chrono::seconds(10);

// A flag one thread raises and another waits for, with a deadline.
class Gate
{
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        // Notifying with the mutex held keeps the waiter inside wait() until the call is over, so
        // it cannot destroy m_cv during it. The gate never closes again, so later waits return at
        // once.
        m_cv.notify_all();
    }
    // Returns false when the limit passes, so callers assert on the result instead of hanging.
    bool wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, WAIT_LIMIT, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// Lets each test give the thread's work as a lambda. ApiThread receives only a pointer to it, so
// the runnable has to outlive the run unless it deletes itself.
class FunctionRunnable : public ApiRunnable
{
public:
    explicit FunctionRunnable(std::function<void()> body) : m_body(std::move(body)) {}
    void run() override { m_body(); }

private:
    std::function<void()> m_body;
};

class ApiThreadTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
    }

    // Matches severity and full text, so rewording the library's message makes the join tests
    // fail.
    bool loggedJoinWarning() const
    {
        for (const auto& e : entries()) {
            if (e.importance == 'W' && e.Body() == "Join called on invalid thread id or thread handle.") {
                return true;
            }
        }
        return false;
    }
};

TEST_F(ApiThreadTest, IsApiThreadIsFalseOnThreadsTheLibraryDidNotStart)
{
    EXPECT_FALSE(ApiThread::IsApiThread());
    // Starts as true so that the final false can only come from the other thread's own answer.
    std::atomic<bool> onOtherThread{true};
    std::thread other([&] { onOtherThread = ApiThread::IsApiThread(); });
    other.join();
    EXPECT_FALSE(onOtherThread);
}

TEST_F(ApiThreadTest, RunSeesItselfAsApiThreadAndRunningUntilItReturns)
{
    Gate started;
    Gate release;
    std::atomic<bool> insideIsApiThread{false};
    FunctionRunnable body([&] {
        ASSERT_TRUE(started.wait());
        insideIsApiThread = ApiThread::IsApiThread();
        // Holds run() open while the test polls isRunning(); without it the body could finish
        // before the flag was ever seen raised.
        ASSERT_TRUE(release.wait());
    });
    ApiThread thread(&body);
    EXPECT_FALSE(thread.isRunning());
    ASSERT_TRUE(thread.StartThread());
    started.open();

    // The flag is raised by the thread itself; wait for it with a deadline.
    auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
    while (!thread.isRunning() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(thread.isRunning());
    release.open();
    thread.JoinThread();

    EXPECT_TRUE(insideIsApiThread);
    EXPECT_FALSE(thread.isRunning());
    EXPECT_FALSE(ApiThread::IsApiThread());
}

TEST_F(ApiThreadTest, JoinOfUnstartedThreadWarnsAndReturns)
{
    FunctionRunnable body([] {});
    ApiThread thread(&body);
    thread.JoinThread();
    EXPECT_TRUE(loggedJoinWarning());
}

TEST_F(ApiThreadTest, JoinFromInsideRunWarnsAndReturns)
{
    ApiThread* self = nullptr;
    Gate go;
    std::atomic<bool> returnedFromJoin{false};
    FunctionRunnable body([&] {
        // Keeps the body back until StartThread has returned, so the inner join meets a fully
        // started thread.
        ASSERT_TRUE(go.wait());
        self->JoinThread();
        returnedFromJoin = true;
    });
    ApiThread thread(&body);
    self = &thread;
    ASSERT_TRUE(thread.StartThread());
    go.open();
    // The refused inner join must leave the thread joinable. This join also makes it certain that
    // returnedFromJoin has been written before it is checked.
    thread.JoinThread();
    EXPECT_TRUE(returnedFromJoin);
    EXPECT_TRUE(loggedJoinWarning());
}

TEST_F(ApiThreadTest, SecondJoinAndSecondStartAreRefused)
{
    std::atomic<int> runs{0};
    FunctionRunnable body([&] { ++runs; });
    ApiThread thread(&body);
    ASSERT_TRUE(thread.StartThread());
    EXPECT_FALSE(thread.StartThread());
    thread.JoinThread();
    thread.JoinThread();  // must not join a handle twice
    EXPECT_TRUE(loggedJoinWarning());
    // One run shows that the refused second start launched nothing.
    EXPECT_EQ(runs, 1);
}

TEST_F(ApiThreadTest, RunnableThatDeletesItselfLeavesRunningFalse)
{
    std::atomic<bool> deleted{false};
    // Created empty because the lambda must capture the runnable's own address, which is known
    // only after construction. The real body is assigned before the thread starts.
    auto* body = new FunctionRunnable(nullptr);
    *body = FunctionRunnable([&deleted, body] {
        // The captures die with the runnable: take what is needed first.
        std::atomic<bool>* flag = &deleted;
        delete body;
        *flag = true;
    });
    ApiThread thread(body);
    ASSERT_TRUE(thread.StartThread());
    thread.JoinThread();
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(thread.isRunning());
}

TEST_F(ApiThreadTest, DeletingTheObjectFromItsOwnThreadUnregistersTheStillRunningThread)
{
    Gate go;
    Gate done;
    std::atomic<bool> beforeDelete{false};
    // Starts as true, so the expected false has to come from the query made after the delete.
    std::atomic<bool> afterDelete{true};
    ApiThread* thread = nullptr;
    FunctionRunnable body([&] {
        ASSERT_TRUE(go.wait());
        beforeDelete = ApiThread::IsApiThread();
        delete thread;
        afterDelete = ApiThread::IsApiThread();
        done.open();
    });
    thread = new ApiThread(&body);
    ASSERT_TRUE(thread->StartThread());
    go.open();
    // The object is gone by now and cannot be joined, so the gate is the only sign that the body
    // has stored both results.
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(beforeDelete);
    EXPECT_FALSE(afterDelete);
}

TEST_F(ApiThreadTest, DeletingAStartedThreadJoinsItBeforeReturning)
{
    Gate release;
    std::atomic<bool> finished{false};
    FunctionRunnable body([&] {
        ASSERT_TRUE(release.wait());
        finished = true;
    });
    auto thread = std::make_unique<ApiThread>(&body);
    ASSERT_TRUE(thread->StartThread());
    // Must come before the reset: the destructor waits for the body, and the body waits for this
    // gate.
    release.open();
    thread.reset();  // the runnable on the stack is still alive here, as it must be
    EXPECT_TRUE(finished);
}

TEST_F(ApiThreadTest, ManyThreadsSeeTheRegistryConsistently)
{
    constexpr int COUNT = 8;
    std::atomic<int> sawItself{0};
    std::vector<std::unique_ptr<FunctionRunnable>> bodies;
    // Declared after bodies and so destroyed first: if an assertion leaves the test early, started
    // threads are joined while their runnables still exist.
    std::vector<std::unique_ptr<ApiThread>> threads;
    for (int i = 0; i < COUNT; ++i) {
        bodies.push_back(std::make_unique<FunctionRunnable>([&] {
            if (ApiThread::IsApiThread()) {
                ++sawItself;
            }
        }));
        threads.push_back(std::make_unique<ApiThread>(bodies.back().get()));
    }
    // Starting begins only after all objects are built, so the eight threads overlap as far as
    // possible when they register and ask.
    for (auto& t : threads) {
        ASSERT_TRUE(t->StartThread());
    }
    // Meanwhile the application's thread asks too.
    EXPECT_FALSE(ApiThread::IsApiThread());
    for (auto& t : threads) {
        t->JoinThread();
    }
    EXPECT_EQ(sawItself, COUNT);
}

TEST_F(ApiThreadTest, NullRunnableIsRefused)
{
    // The destructor is covered too: it must return for a thread that never started.
    ApiThread thread(nullptr);
    EXPECT_FALSE(thread.StartThread());
}

}  // namespace

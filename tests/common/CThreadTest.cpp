/*
 * Takes CThread through starting, waiting, self-termination, copying, fire-and-forget and
 * destruction, using small runnables that record what happened to them. The value returned by Run
 * travels to the exit code that WaitForCompletion fills in, while the return value of the wait
 * tells only whether the wait itself worked. Latches put the threads into a known state before a
 * check, and atomics carry the records across threads.
 */
#include "common/CThread.h"

#include "common/StatusCodes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace {

// Bounds a latch wait, so a thread that never signals makes a test fail instead of hang.
constexpr auto WAIT_LIMIT = std::chrono::seconds(30);

// A flag one thread raises and another waits for, with a deadline.
class Latch
{
public:
    // The flag is never lowered again. A Set that comes before the Wait is therefore not lost, and
    // tests use this to release a runnable before it starts.
    void Set()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_set = true;
        m_cv.notify_all();
    }
    // The predicate handles spurious wakeups and a flag that is already up. Returns false when the
    // deadline passes, so callers assert on the result.
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, WAIT_LIMIT, [this] { return m_set; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

class ResultThread : public CThread
{
public:
    explicit ResultThread(long result) : m_result(result) {}
    // Copies the result but not the records, so a copy starts with runs at 0 and can be told apart
    // from its original.
    ResultThread(ResultThread& other) : CThread(other), m_result(other.m_result) {}
    long Run() override
    {
        ++runs;
        ranOnSelf = IsCurrentThread();
        return m_result;
    }
    std::atomic<int> runs{0};
    std::atomic<bool> ranOnSelf{false};

private:
    long m_result;
};

// The tests keep this object on their stack, so Destroy must not delete it.
class Work : public IRunnable
{
public:
    long Run() override
    {
        ran = true;
        return 0;
    }
    CThread* Clone() override { return nullptr; }
    void Destroy() override {}
    std::atomic<bool> ran{false};
};

// Blocks in Run until released; tells whether Run got to its end.
class BlockingWork : public IRunnable
{
public:
    long Run() override
    {
        started.Set();
        release.Wait();
        // Set before done is raised, so a thread that has waited for done can rely on seeing
        // completed as true.
        completed = true;
        done.Set();
        return 0;
    }
    CThread* Clone() override { return nullptr; }
    void Destroy() override {}
    Latch started, release, done;
    std::atomic<bool> completed{false};
};

}  // namespace

// Run returns what looks like an error code, yet the wait itself returns 0; the code appears only
// in exitCode.
TEST(CThread, RunResultBecomesExitCodeOfASuccessfulWait)
{
    ResultThread thread(0xFE01000D);
    ASSERT_EQ(thread.Start(), 0);
    unsigned int exitCode = 0;
    ASSERT_EQ(thread.WaitForCompletion(exitCode, CThread::INFINITE_WAIT), 0);
    EXPECT_EQ(exitCode, 0xFE01000Du);
    EXPECT_EQ(thread.runs, 1);
    EXPECT_TRUE(thread.ranOnSelf);
    EXPECT_FALSE(thread.IsCurrentThread());
}

// A thread counts as started until it is joined, even if Run has already returned, so the second
// Start is refused whatever the timing. After the join the same object can run again.
TEST(CThread, StartTwiceIsRefusedUntilJoinedThenRestarts)
{
    ResultThread thread(0);
    ASSERT_EQ(thread.Start(), 0);
    EXPECT_EQ(thread.Start(), THREAD_ERROR_INVALID_STATE);
    EXPECT_EQ(thread.FireAndForget(), THREAD_ERROR_INVALID_STATE);
    unsigned int exitCode = 1;
    ASSERT_EQ(thread.WaitForCompletion(exitCode, CThread::INFINITE_WAIT), 0);
    EXPECT_EQ(exitCode, 0u);
    ASSERT_EQ(thread.Start(), 0);
    ASSERT_EQ(thread.WaitForCompletion(exitCode, CThread::INFINITE_WAIT), 0);
    EXPECT_EQ(thread.runs, 2);
}

TEST(CThread, WaitAnswersWithoutJoiningWhenNotStartedOrBounded)
{
    BlockingWork work;
    CThread thread(work, 0);
    unsigned int exitCode = 77;
    EXPECT_EQ(thread.WaitForCompletion(exitCode, CThread::INFINITE_WAIT), THREAD_ERROR_INVALID_STATE);
    ASSERT_EQ(thread.Start(), 0);
    // Makes sure that Run has begun and is blocked, so the bounded wait below meets a thread that
    // is truly running.
    ASSERT_TRUE(work.started.Wait());
    // Returns at once although the thread still runs: bounded waits are not offered.
    EXPECT_EQ(thread.WaitForCompletion(exitCode, 5000), THREAD_ERROR_BAD_PARAMETER);
    // Still the initial 77: neither refused wait has written to the exit code.
    EXPECT_EQ(exitCode, 77u);
    EXPECT_TRUE(thread.IsStarted());
    // Must precede the unlimited wait, since Run is blocked on this latch.
    work.release.Set();
    EXPECT_EQ(thread.WaitForCompletion(exitCode, CThread::INFINITE_WAIT), 0);
    EXPECT_TRUE(work.completed);
}

// Waiting for itself would block forever, so the call is refused. Run returns that refusal, and
// the test reads it from the exit code of the outer wait.
TEST(CThread, ThreadCannotWaitForItself)
{
    struct SelfWaiter : CThread
    {
        long Run() override
        {
            unsigned int code = 0;
            return WaitForCompletion(code, INFINITE_WAIT);
        }
    } thread;
    ASSERT_EQ(thread.Start(), 0);
    unsigned int exitCode = 0;
    ASSERT_EQ(thread.WaitForCompletion(exitCode, CThread::INFINITE_WAIT), 0);
    EXPECT_EQ(exitCode, static_cast<unsigned int>(THREAD_ERROR_INVALID_CALLER));
}

// Called from another thread, TerminateSelf is refused. Called inside Run it does not return:
// reachedEnd stays false and its argument, 4242, becomes the exit code. The destructor of Mark
// proves that local objects are still cleaned up on the way out.
TEST(CThread, TerminateSelfEndsOnlyItsOwnThreadAndUnwinds)
{
    struct Terminator : CThread
    {
        struct Mark
        {
            std::atomic<bool>& flag;
            ~Mark() { flag = true; }
        };
        long Run() override
        {
            Mark mark{unwound};
            TerminateSelf(4242);
            reachedEnd = true;
            return 0;
        }
        std::atomic<bool> unwound{false}, reachedEnd{false};
    } thread;
    EXPECT_EQ(thread.TerminateSelf(1), THREAD_ERROR_INVALID_CALLER);
    ASSERT_EQ(thread.Start(), 0);
    unsigned int exitCode = 0;
    ASSERT_EQ(thread.WaitForCompletion(exitCode, CThread::INFINITE_WAIT), 0);
    EXPECT_EQ(exitCode, 4242u);
    EXPECT_TRUE(thread.unwound);
    EXPECT_FALSE(thread.reachedEnd);
}

// A null runnable is reported through rc, a given runnable is run in place of the thread's own
// Run, and a plain CThread runs its own.
TEST(CThread, ConstructorsChooseWhatRuns)
{
    long rc = 1;
    CThread nullRunnable(rc, nullptr, 0);
    EXPECT_EQ(rc, THREAD_ERROR_BAD_PARAMETER);

    Work work;
    CThread given(rc, &work, 0);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(given.Start(), 0);
    unsigned int exitCode = 1;
    ASSERT_EQ(given.WaitForCompletion(exitCode, CThread::INFINITE_WAIT), 0);
    EXPECT_TRUE(work.ran);

    CThread plain;  // runs its own Run(), which returns 0
    ASSERT_EQ(plain.Start(), 0);
    ASSERT_EQ(plain.WaitForCompletion(exitCode, CThread::INFINITE_WAIT), 0);
    EXPECT_EQ(exitCode, 0u);
}

// A thread that runs itself must not pass its own address on to the copy, or starting the copy
// would run the original. A thread with a separate runnable does share it, so here the copy runs
// the same Work object.
TEST(CThread, CopyOfASelfRunningThreadRunsItself)
{
    ResultThread original(3);
    ResultThread copy(original);  // copies the CThread part: runnable and stack size
    ASSERT_EQ(copy.Start(), 0);
    unsigned int exitCode = 0;
    ASSERT_EQ(copy.WaitForCompletion(exitCode, CThread::INFINITE_WAIT), 0);
    EXPECT_EQ(copy.runs, 1);
    EXPECT_EQ(original.runs, 0);
    EXPECT_FALSE(copy.IsStarted());

    Work work;
    CThread runsWork(work, 0);
    CThread copyOfRunsWork(runsWork);
    ASSERT_EQ(copyOfRunsWork.Start(), 0);
    ASSERT_EQ(copyOfRunsWork.WaitForCompletion(exitCode, CThread::INFINITE_WAIT), 0);
    EXPECT_TRUE(work.ran);
}

// One byte is too small a stack and one mebibyte is enough. The size is judged at Start, and after
// a refusal there is nothing to wait for.
TEST(CThread, RefusedStackSizeLeavesThreadNotStarted)
{
    struct Sized : CThread
    {
        explicit Sized(unsigned int size) : CThread(size) {}
    };
    Sized tiny(1);
    EXPECT_EQ(tiny.Start(), THREAD_ERROR_INVALID_STACK_SIZE);
    EXPECT_FALSE(tiny.IsStarted());
    unsigned int exitCode = 0;
    EXPECT_EQ(tiny.WaitForCompletion(exitCode, CThread::INFINITE_WAIT), THREAD_ERROR_INVALID_STATE);

    Sized roomy(1024 * 1024);
    ASSERT_EQ(roomy.Start(), 0);
    EXPECT_EQ(roomy.WaitForCompletion(exitCode, CThread::INFINITE_WAIT), 0);
}

// ResultThread does not override Clone, so there is no copy to run. The call fails and leaves the
// original not started.
TEST(CThread, FireAndForgetNeedsAClone)
{
    ResultThread thread(0);
    EXPECT_EQ(thread.FireAndForget(), THREAD_ERROR_NOT_IMPLEMENTED);
    EXPECT_FALSE(thread.IsStarted());
}

namespace {

// A clone deletes itself, so its results are kept here. The object must outlive the clone, hence
// the tests wait for destroyed before they return.
struct ForgetShared
{
    std::atomic<int> originalRuns{0}, cloneRuns{0}, clonesDestroyed{0};
    std::atomic<bool> ranOnSelf{false};
    Latch destroyed;
};

class Forgettable : public CThread
{
public:
    Forgettable(ForgetShared& shared, bool isClone, unsigned int stackSize = 0)
        : CThread(stackSize), m_shared(shared), m_isClone(isClone)
    {
    }
    // Marks the new object as a clone, whatever the source was; the stack size comes along with
    // the CThread part.
    Forgettable(Forgettable& other) : CThread(other), m_shared(other.m_shared), m_isClone(true) {}
    ~Forgettable() override
    {
        // Destroying the original on the test's stack must not be counted. The count goes up
        // before the latch is set, so whoever waits for the latch sees it.
        if (m_isClone) {
            ++m_shared.clonesDestroyed;
            m_shared.destroyed.Set();
        }
    }
    long Run() override
    {
        (m_isClone ? m_shared.cloneRuns : m_shared.originalRuns)++;
        m_shared.ranOnSelf = IsCurrentThread();
        return 0xFE340001;  // a failure is only logged
    }
    // Allocated with new because Destroy ends the object with delete; the two must stay a pair.
    CThread* Clone() override { return new Forgettable(*this); }
    void Destroy() override { delete this; }

private:
    ForgetShared& m_shared;
    bool m_isClone;
};

}  // namespace

TEST(CThread, FireAndForgetRunsACloneThatDisposesOfItself)
{
    ForgetShared shared;
    Forgettable original(shared, false);
    ASSERT_EQ(original.FireAndForget(), 0);
    EXPECT_FALSE(original.IsStarted());
    // Nothing joins the clone, so the records may be read only after this latch reports its
    // destruction.
    ASSERT_TRUE(shared.destroyed.Wait());
    EXPECT_EQ(shared.cloneRuns, 1);
    EXPECT_EQ(shared.originalRuns, 0);
    EXPECT_TRUE(shared.ranOnSelf);
    // The original may be used again, as often as wanted.
    ASSERT_EQ(original.Start(), 0);
    unsigned int exitCode = 0;
    ASSERT_EQ(original.WaitForCompletion(exitCode, CThread::INFINITE_WAIT), 0);
    EXPECT_EQ(shared.originalRuns, 1);
}

// The failed start is reported to the caller and the clone is destroyed before FireAndForget
// returns, which is why the count is read without waiting.
TEST(CThread, CloneThatCannotStartIsDisposedOf)
{
    // A stack size that the system refuses: the clone, which inherits it, never runs.
    ForgetShared shared;
    Forgettable original(shared, false, 1);
    EXPECT_EQ(original.FireAndForget(), THREAD_ERROR_INVALID_STACK_SIZE);
    EXPECT_EQ(shared.clonesDestroyed, 1);
    EXPECT_EQ(shared.cloneRuns, 0);
    EXPECT_FALSE(original.IsStarted());
}

TEST(CThread, DestroyingARunningUnjoinedThreadDoesNotCancelIt)
{
    // Declared outside the block because the thread goes on using it after the CThread object is
    // deleted.
    BlockingWork work;
    {
        auto* thread = new CThread(work, 0);
        ASSERT_EQ(thread->Start(), 0);
        ASSERT_TRUE(work.started.Wait());
        delete thread;  // misuse: logged, the thread is left to finish on its own
    }
    work.release.Set();  // a cancelled thread would never get past its wait
    ASSERT_TRUE(work.done.Wait());
    EXPECT_TRUE(work.completed);
}

TEST(CThread, DestroyingAFinishedUnjoinedThreadReleasesIt)
{
    // Whether the thread is joined (finished) or detached (still ending) when the object
    // goes, nothing may leak or block; the sanitizers report a leaked thread.
    for (int i = 0; i < 20; ++i) {
        BlockingWork work;
        work.release.Set();
        {
            CThread thread(work, 0);
            ASSERT_EQ(thread.Start(), 0);
            // The latch is set inside Run, so the thread may be finished or still on its way out
            // when the block ends. Repeating the test 20 times gives both cases a chance.
            ASSERT_TRUE(work.done.Wait());
        }
        EXPECT_TRUE(work.completed);
    }
}

// StaticKill drops the started state without a join. Waiting for done first means that Run has
// completed its work by then. The release latch stays up, so the second run does not block either.
TEST(CThread, StaticKillForgetsAFinishedThreadSoItCanStartAgain)
{
    BlockingWork work;
    work.release.Set();
    CThread thread(work, 0);
    ASSERT_EQ(thread.Start(), 0);
    ASSERT_TRUE(work.done.Wait());
    thread.StaticKill();
    EXPECT_FALSE(thread.IsStarted());
    EXPECT_FALSE(thread.IsCurrentThread());
    ASSERT_EQ(thread.Start(), 0);
    unsigned int exitCode = 1;
    EXPECT_EQ(thread.WaitForCompletion(exitCode, CThread::INFINITE_WAIT), 0);
}

// invokeRun runs the object on the calling thread and turns an exception into
// GLOBAL_ERROR_UNEXPECTED. On a started thread the same happens and the value arrives as the exit
// code; an exception escaping a thread would end the whole process.
TEST(CThread, InvokeRunReturnsTheResultAndContainsExceptions)
{
    ResultThread failing(0xFE010002);
    EXPECT_EQ(CThread::invokeRun(&failing), 0xFE010002);
    EXPECT_EQ(CThread::invokeRun(nullptr), THREAD_ERROR_BAD_PARAMETER);

    struct Thrower : CThread
    {
        long Run() override { throw std::runtime_error("boom"); }
    } thrower;
    EXPECT_EQ(CThread::invokeRun(&thrower), GLOBAL_ERROR_UNEXPECTED);
    ASSERT_EQ(thrower.Start(), 0);
    unsigned int exitCode = 0;
    ASSERT_EQ(thrower.WaitForCompletion(exitCode, CThread::INFINITE_WAIT), 0);
    EXPECT_EQ(exitCode, static_cast<unsigned int>(GLOBAL_ERROR_UNEXPECTED));
}

TEST(CThread, CachedThreadIdMakesTheCallerCurrent)
{
    CThread thread;
    EXPECT_FALSE(thread.IsCurrentThread());
    // Records the caller's id in an object that was never started, which is enough for
    // IsCurrentThread to answer true.
    thread.CacheCurrentThreadID();
    EXPECT_TRUE(thread.IsCurrentThread());
    EXPECT_TRUE(pthread_equal(CThread::GetCurrentThreadID(), pthread_self()));
}

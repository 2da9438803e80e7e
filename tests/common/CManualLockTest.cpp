/*
 * Exercises a lock its holder can take again, where Lock and Unlock return the nesting depth left
 * after the call. The tests follow that depth on one thread, from a second thread that does not
 * hold the lock, through destruction while held, and under contention between four threads. The
 * destruction test reads its result from the lock-order checker, which has to be started before
 * the lock is taken.
 */
#include "common/CManualLock.h"

#include "common/CLockOrderChecker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(CManualLock, DepthCountsNestedLocksAndExtraUnlockIsHarmless)
{
    CManualLock lock(500);
    EXPECT_EQ(lock.Lock(), 1);
    EXPECT_EQ(lock.Lock(), 2);
    EXPECT_EQ(lock.Lock(), 3);
    EXPECT_EQ(lock.Unlock(), 2);
    EXPECT_EQ(lock.Unlock(), 1);
    EXPECT_EQ(lock.Unlock(), 0);
    EXPECT_EQ(lock.Unlock(), 0);
    // Shows the surplus Unlock left the lock usable and the depth at 0 rather than below it.
    EXPECT_TRUE(lock.TryLock());
    EXPECT_EQ(lock.Unlock(), 0);
}

TEST(CManualLock, OtherThreadCannotTakeOrReleaseAHeldLock)
{
    CManualLock lock(0);
    lock.Lock();
    lock.Lock();
    // The starting values are the opposite of what is expected, so a pass proves the thread wrote
    // them.
    std::atomic<bool> tried{false}, got{true};
    std::atomic<int64_t> released{-1};
    std::thread t([&] {
        got = lock.TryLock();
        released = lock.Unlock();
        tried = true;
    });
    t.join();
    EXPECT_TRUE(tried);
    EXPECT_FALSE(got);
    // A thread that does not hold the lock gets 0, and the depth of 2 checked next shows the
    // holder's levels were untouched.
    EXPECT_EQ(released, 0);
    EXPECT_EQ(lock.GetLockDepth(), 2);
    EXPECT_EQ(lock.Unlock(), 1);
    EXPECT_EQ(lock.Unlock(), 0);
}

// The destructor gives back every level its holder still holds (the checker sees each
// release; ThreadSanitizer would also report a mutex destroyed while locked).
TEST(CManualLock, DestroyingAHeldLockReleasesEveryLevel)
{
    CLockOrderChecker::Start();
    auto* lock = new CManualLock(500, "doomed");
    EXPECT_EQ(lock->Lock(), 1);
    EXPECT_EQ(lock->Lock(), 2);
    // Two levels of one lock count as one lock held.
    EXPECT_EQ(CLockOrderChecker::LocksHeldByThisThread(), 1u);
    delete lock;
    EXPECT_EQ(CLockOrderChecker::LocksHeldByThisThread(), 0u);
    const CLockOrderChecker::Findings findings = CLockOrderChecker::Stop();
    // Of the two Lock calls, only the second is a re-entry.
    EXPECT_EQ(findings.reentriesOf("doomed"), 1u);
    EXPECT_TRUE(findings.noInversionsOrCallsUnderLock());
}

TEST(CManualLock, NestedHoldersExcludeEachOther)
{
    CManualLock lock(500);
    long counter = 0;  // plain: ThreadSanitizer reports any unguarded access
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                // A depth of 1 on entry shows that no level from another thread or an earlier pass
                // remains.
                EXPECT_EQ(lock.Lock(), 1);
                EXPECT_EQ(lock.Lock(), 2);
                ++counter;
                EXPECT_EQ(lock.Unlock(), 1);
                {
                    CManualLockGuard guard(lock);
                    ++counter;
                }
                EXPECT_EQ(lock.Unlock(), 0);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // 4 threads x 1000 passes x 2 increments; a lost update would make it smaller.
    EXPECT_EQ(counter, 8000);
    EXPECT_EQ(lock.GetLockDepth(), 0);
}

// The lock-order checker finds what could deadlock without the threads ever meeting: two
// locks (or a chain of them) nested in opposite orders, recursive acquisitions, and calls
// out of the library made while a lock is held. Nothing is recorded while it is off.
// Orders that would deadlock are fed to the checker through its hooks rather than taken
// for real: ThreadSanitizer would rightly report real ones itself.
#include "common/CLockOrderChecker.h"
#include "common/CManualLock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class LockOrderCheckerTest : public ::testing::Test
{
protected:
    void SetUp() override { CLockOrderChecker::Start(); }
    void TearDown() override { CLockOrderChecker::Stop(); }

    CManualLock a{500, "A"};
    CManualLock b{500, "B"};
    CManualLock c{500, "C"};
};

void nest(CManualLock& outer, CManualLock& inner)
{
    CManualLockGuard first(outer);
    CManualLockGuard second(inner);
}

// What CManualLock reports for nest(outer, inner), without taking the locks.
void reportNest(const CManualLock& outer, const CManualLock& inner, bool innerBlocking = true)
{
    CLockOrderChecker::Acquired(outer, 1, true);
    CLockOrderChecker::Acquired(inner, 1, innerBlocking);
    CLockOrderChecker::Released(inner, 0);
    CLockOrderChecker::Released(outer, 0);
}

TEST_F(LockOrderCheckerTest, OneOrderKeptIsClean)
{
    nest(a, b);
    nest(b, c);
    nest(a, c);
    std::thread other([&] { nest(a, b); });
    other.join();
    const CLockOrderChecker::Findings findings = CLockOrderChecker::Stop();
    EXPECT_TRUE(findings.noInversionsOrCallsUnderLock());
    EXPECT_TRUE(findings.reentries.empty());
}

// Each thread runs alone (joined before the next starts): they never meet, yet the
// inversion is found.
TEST_F(LockOrderCheckerTest, OppositeOrdersOnTwoThreadsAreAnInversion)
{
    std::thread first([&] { nest(a, b); });
    first.join();
    std::thread second([&] { reportNest(b, a); });
    second.join();
    const CLockOrderChecker::Findings findings = CLockOrderChecker::Stop();
    ASSERT_EQ(findings.inversions.size(), 1u);
    EXPECT_EQ(findings.inversions[0], "B -> A, but A -> B was taken before");
}

TEST_F(LockOrderCheckerTest, AnInversionThroughAChainIsFound)
{
    nest(a, b);
    nest(b, c);
    reportNest(c, a);  // closes A -> B -> C -> A
    const CLockOrderChecker::Findings findings = CLockOrderChecker::Stop();
    ASSERT_EQ(findings.inversions.size(), 1u);
    EXPECT_EQ(findings.inversions[0], "C -> A, but A -> C was taken before");
}

// A lock taken by TryLock cannot wait, so nothing held orders it; what is taken under it is
// ordered after it as usual.
TEST_F(LockOrderCheckerTest, TryLockAddsNoOrder)
{
    nest(a, b);  // A -> B
    {
        CManualLockGuard outer(b);
        ASSERT_TRUE(a.TryLock());
        a.Unlock();
    }
    reportNest(b, c, false);  // C by TryLock under B: no B -> C
    reportNest(c, a);         // C -> A closes no cycle
    EXPECT_TRUE(CLockOrderChecker::Current().inversions.empty());
    reportNest(b, c);         // B -> C waited for: A -> B -> C -> A
    const CLockOrderChecker::Findings findings = CLockOrderChecker::Stop();
    ASSERT_EQ(findings.inversions.size(), 1u);
    EXPECT_EQ(findings.inversions[0], "B -> C, but C -> B was taken before");
}

TEST_F(LockOrderCheckerTest, RecursiveAcquisitionsAreCountedPerLock)
{
    {
        CManualLockGuard outer(a);
        CManualLockGuard again(a);
        CManualLockGuard third(a);
        CManualLockGuard other(b);
    }
    const CLockOrderChecker::Findings findings = CLockOrderChecker::Stop();
    EXPECT_EQ(findings.reentriesOf("A"), 2u);
    EXPECT_EQ(findings.reentriesOf("B"), 0u);
    EXPECT_TRUE(findings.inversions.empty());
}

TEST_F(LockOrderCheckerTest, CallsOutUnderALockAreRecordedWithTheLocksHeld)
{
    CLockOrderChecker::CallingOut("free callback");
    {
        CManualLockGuard outer(a);
        CManualLockGuard inner(b);
        CLockOrderChecker::CallingOut("callback under locks");
    }
    CLockOrderChecker::CallingOut("another free callback");
    const CLockOrderChecker::Findings findings = CLockOrderChecker::Stop();
    ASSERT_EQ(findings.callsUnderLock.size(), 1u);
    EXPECT_EQ(findings.callsUnderLock[0], "callback under locks (held: A B)");
}

TEST_F(LockOrderCheckerTest, NothingIsRecordedWhileOff)
{
    CLockOrderChecker::Stop();
    nest(a, b);
    {
        CManualLockGuard outer(a);
        CManualLockGuard again(a);
        CLockOrderChecker::CallingOut("callback");
    }
    CLockOrderChecker::Start();
    reportNest(b, a);  // no inversion: A -> B was taken while the checker was off
    const CLockOrderChecker::Findings findings = CLockOrderChecker::Stop();
    EXPECT_TRUE(findings.noInversionsOrCallsUnderLock());
    EXPECT_TRUE(findings.reentries.empty());
}

}  // namespace

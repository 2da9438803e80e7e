// The reference-counted singleton pattern: a failed construction is neither handed out nor
// registered, releasing an object that is not the registered instance is refused and
// logged, the last release destroys, and concurrent creators, holders and releasers keep
// the count exact with at most one live instance (run under ThreadSanitizer as well).
#include "common/CInstanceSmartPtr.h"
#include "common/CRefCountedSingleton.h"

#include "LogTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

namespace {

constexpr unsigned int kTestComponent = 0xF3;
constexpr long kConstructionFailed = VPN_STATUS(kTestComponent, 20);

class TestService : public CRefCountedSingleton<TestService, kTestComponent>
{
public:
    // Builds an instance whose construction reports `constructionResult`.
    static long create(TestService*& out, long constructionResult, bool join)
    {
        return createInstance(out, join ? IfRegistered::JOIN : IfRegistered::REFUSE, "TestService",
                              [constructionResult](long& result) {
                                  return new (std::nothrow) TestService(result, constructionResult);
                              });
    }

    // Not registered: the pattern must refuse to release it.
    TestService() { noteBuilt(); }
    ~TestService() override
    {
        m_dying = true;
        sm_live.fetch_sub(1);
        sm_destroyed.fetch_add(1);
    }

    static void resetCounts()
    {
        sm_live = 0;
        sm_maxLive = 0;
        sm_destroyed = 0;
    }

    bool dying() const { return m_dying.load(); }

    static std::atomic<int> sm_live;
    static std::atomic<int> sm_maxLive;
    static std::atomic<int> sm_destroyed;

private:
    std::atomic<bool> m_dying{false};

    TestService(long& result, long constructionResult)
    {
        noteBuilt();
        result = constructionResult;
    }
    static void noteBuilt()
    {
        const int live = sm_live.fetch_add(1) + 1;
        int seen = sm_maxLive.load();
        while (live > seen && !sm_maxLive.compare_exchange_weak(seen, live)) {
        }
    }
};

std::atomic<int> TestService::sm_live{0};
std::atomic<int> TestService::sm_maxLive{0};
std::atomic<int> TestService::sm_destroyed{0};

class RefCountedSingletonTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
        TestService::resetCounts();
        ASSERT_EQ(TestService::GetAcquisitionCount(), 0U);
    }
    void TearDown() override
    {
        EXPECT_EQ(TestService::GetAcquisitionCount(), 0U);
        EXPECT_EQ(TestService::acquireInstance(), nullptr);
        CapturedLogTest::TearDown();
    }
};

TEST_F(RefCountedSingletonTest, FailedConstructionIsNeitherHandedOutNorRegistered)
{
    for (bool join : {false, true}) {
        TestService* out = reinterpret_cast<TestService*>(0x1);
        EXPECT_EQ(TestService::create(out, kConstructionFailed, join), kConstructionFailed);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(TestService::acquireInstance(), nullptr);
        EXPECT_EQ(TestService::GetAcquisitionCount(), 0U);
    }
    EXPECT_EQ(TestService::sm_destroyed.load(), 2);
    EXPECT_EQ(TestService::sm_live.load(), 0);
    EXPECT_EQ(countLogged("TestService"), 2U);

    // A later creation that succeeds is the first registered instance.
    TestService* good = nullptr;
    ASSERT_EQ(TestService::create(good, 0, false), 0);
    EXPECT_EQ(TestService::acquireInstance(), good);
    EXPECT_EQ(TestService::GetAcquisitionCount(), 2U);
    good->releaseInstance();
    good->releaseInstance();
}

TEST_F(RefCountedSingletonTest, SecondCreationIsRefusedOrJoinsTheRegisteredInstance)
{
    TestService* first = nullptr;
    ASSERT_EQ(TestService::create(first, 0, false), 0);
    ASSERT_NE(first, nullptr);

    TestService* refused = reinterpret_cast<TestService*>(0x1);
    EXPECT_EQ(TestService::create(refused, 0, false), TestService::SINGLETON_ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(TestService::GetAcquisitionCount(), 1U);

    TestService* joined = nullptr;
    EXPECT_EQ(TestService::create(joined, 0, true), 0);
    EXPECT_EQ(joined, first);
    EXPECT_EQ(TestService::GetAcquisitionCount(), 2U);
    EXPECT_EQ(TestService::sm_maxLive.load(), 1);  // neither built a second instance

    joined->releaseInstance();
    first->releaseInstance();
}

TEST_F(RefCountedSingletonTest, ReleasingAnObjectThatIsNotRegisteredIsAnError)
{
    TestService plain;  // never registered
    EXPECT_EQ(plain.releaseInstance(), TestService::SINGLETON_ERROR_BAD_HANDLE);
    EXPECT_EQ(TestService::sm_destroyed.load(), 0);
    EXPECT_TRUE(logged("is not the registered instance"));

    // Also while another instance is registered: neither is touched.
    TestService* registered = nullptr;
    ASSERT_EQ(TestService::create(registered, 0, false), 0);
    EXPECT_EQ(plain.releaseInstance(), TestService::SINGLETON_ERROR_BAD_HANDLE);
    EXPECT_EQ(TestService::GetAcquisitionCount(), 1U);
    EXPECT_EQ(TestService::acquireInstance(), registered);
    EXPECT_EQ(TestService::sm_destroyed.load(), 0);
    EXPECT_EQ(registered->releaseInstance(), 0);
    EXPECT_EQ(registered->releaseInstance(), 0);
    EXPECT_EQ(TestService::sm_destroyed.load(), 1);
}

TEST_F(RefCountedSingletonTest, LastReleaseDestroysAndALaterCreationBuildsAnew)
{
    TestService* creator = nullptr;
    ASSERT_EQ(TestService::create(creator, 0, false), 0);
    {
        CInstanceSmartPtr<TestService> a;
        CInstanceSmartPtr<TestService> b;
        EXPECT_EQ(a.get(), creator);
        EXPECT_EQ(TestService::GetAcquisitionCount(), 3U);
        EXPECT_EQ(creator->releaseInstance(), 0);  // the creator leaves first
        EXPECT_EQ(TestService::sm_destroyed.load(), 0);
        b.Release();
        EXPECT_EQ(TestService::sm_destroyed.load(), 0);
        EXPECT_EQ(TestService::GetAcquisitionCount(), 1U);
    }
    // The holder's release was the last.
    EXPECT_EQ(TestService::sm_destroyed.load(), 1);
    EXPECT_EQ(TestService::acquireInstance(), nullptr);

    TestService* again = nullptr;
    ASSERT_EQ(TestService::create(again, 0, false), 0);
    EXPECT_EQ(TestService::GetAcquisitionCount(), 1U);
    EXPECT_EQ(again->releaseInstance(), 0);
    EXPECT_EQ(TestService::sm_destroyed.load(), 2);
}

// Threads that create (joining), hold, acquire and release in a loop, so the instance is
// destroyed and built again many times while others acquire: every acquisition answers an
// instance that is not being destroyed, and the count ends at zero with nothing alive. (A
// released instance is destroyed outside the instance lock, so its successor may already
// be built meanwhile.)
TEST_F(RefCountedSingletonTest, ConcurrentCreateAcquireAndReleaseKeepOneInstanceAndAnExactCount)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                if ((i + t) % 3 == 0) {
                    TestService* created = nullptr;
                    if (TestService::create(created, 0, true) != 0 || created == nullptr) {
                        ++failures;
                        continue;
                    }
                    CInstanceSmartPtr<TestService> extra;
                    if (extra.get() != created) ++failures;
                    if (created->releaseInstance() != 0) ++failures;
                } else {
                    CInstanceSmartPtr<TestService> holder;
                    if (holder && holder->dying()) ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(TestService::sm_live.load(), 0);
    EXPECT_FALSE(logged("is not the registered instance"));
}

}  // namespace

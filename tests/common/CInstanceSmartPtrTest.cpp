// The instance holder: one acquisition per holder, given back exactly once, narrowing of
// services whose acquire answers a base type, and multiton acquisition by id.
#include "common/CInstanceSmartPtr.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// A counted service family: acquireInstance is declared on the base and answers it.
struct CountedBase
{
    // The virtual destructor makes the family polymorphic, so a CountedBase* can be tested at run
    // time for being a WantedService.
    virtual ~CountedBase() = default;
    static CountedBase* sm_instance;
    // Static, so the derived services share one tally of outstanding acquisitions.
    static int sm_count;
    static int sm_releases;

    static CountedBase* acquireInstance()
    {
        // A null answer is not counted, so a caller that gets null owes no release.
        if (sm_instance != nullptr) {
            ++sm_count;
        }
        return sm_instance;
    }
    void releaseInstance()
    {
        // Counted apart from sm_count, because an acquisition taken and given back leaves sm_count
        // as it was and only this counter shows that it happened.
        ++sm_releases;
        --sm_count;
    }
};
CountedBase* CountedBase::sm_instance = nullptr;
int CountedBase::sm_count = 0;
int CountedBase::sm_releases = 0;

struct WantedService : CountedBase
{
    int value = 42;
};
struct OtherService : CountedBase
{
};

// A multiton: one instance per id.
struct Context
{
    static std::map<int, Context*> sm_contexts;
    int id = 0;
    int count = 0;

    static Context* acquireInstance(int wanted)
    {
        // find() rather than operator[], which would insert a null entry for an unknown id.
        auto it = sm_contexts.find(wanted);
        if (it == sm_contexts.end()) {
            return nullptr;
        }
        ++it->second->count;
        return it->second;
    }
    void releaseInstance() { --count; }
};
std::map<int, Context*> Context::sm_contexts;

class InstanceHolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tests point this static at a service on their own stack, so it must be cleared
        // before the next test could acquire a dead object.
        CountedBase::sm_instance = nullptr;
        CountedBase::sm_count = 1;  // the creator's acquisition
        CountedBase::sm_releases = 0;
    }
};

}  // namespace

TEST_F(InstanceHolder, EmptyWhenNoInstanceAndReleasesNothing)
{
    {
        CInstanceSmartPtr<WantedService> holder;
        EXPECT_FALSE(holder);
        EXPECT_EQ(holder.get(), nullptr);
    }
    EXPECT_EQ(CountedBase::sm_releases, 0);
}

TEST_F(InstanceHolder, NarrowsToTheWantedTypeAndReleasesOnce)
{
    WantedService service;
    CountedBase::sm_instance = &service;
    {
        CInstanceSmartPtr<WantedService> holder;
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder->value, 42);
        // The creator's 1 plus the holder's 1.
        EXPECT_EQ(CountedBase::sm_count, 2);
    }
    EXPECT_EQ(CountedBase::sm_count, 1);
    EXPECT_EQ(CountedBase::sm_releases, 1);
}

TEST_F(InstanceHolder, InstanceOfAnotherTypeIsGivenBackAtOnce)
{
    OtherService service;
    CountedBase::sm_instance = &service;
    {
        // acquireInstance answers a non-null base pointer here and raises the count to 2; the
        // failed narrowing must bring it back to 1 while the holder stays empty.
        CInstanceSmartPtr<WantedService> holder;
        EXPECT_FALSE(holder);
        // The acquisition taken for the check is not kept.
        EXPECT_EQ(CountedBase::sm_count, 1);
    }
    EXPECT_EQ(CountedBase::sm_releases, 1);
    EXPECT_EQ(CountedBase::sm_count, 1);
}

TEST_F(InstanceHolder, MoveTransfersTheAcquisition)
{
    WantedService service;
    CountedBase::sm_instance = &service;
    {
        CInstanceSmartPtr<WantedService> first;
        CInstanceSmartPtr<WantedService> second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_TRUE(second);
        CInstanceSmartPtr<WantedService> third;  // a second acquisition
        // The creator, second and third hold one each; first was emptied by the move and counts
        // for nothing.
        EXPECT_EQ(CountedBase::sm_count, 3);
        third = std::move(second);  // third gives its own back, takes second's
        EXPECT_EQ(CountedBase::sm_count, 2);
        EXPECT_EQ(CountedBase::sm_releases, 1);
    }
    // Only third still owns an acquisition at the end of the scope, so the count goes from 2 to 1
    // and the releases from 1 to 2.
    EXPECT_EQ(CountedBase::sm_count, 1);
    EXPECT_EQ(CountedBase::sm_releases, 2);
}

TEST_F(InstanceHolder, AttachKeepsExactlyOneAcquisition)
{
    WantedService service;
    CountedBase::sm_instance = &service;
    {
        // The Empty tag skips the acquisition; a default-constructed holder would find the
        // instance set above and raise the count to 2.
        CInstanceSmartPtr<WantedService> holder{CInstanceSmartPtr<WantedService>::Empty{}};
        EXPECT_FALSE(holder);
        EXPECT_EQ(CountedBase::sm_count, 1);
        // Attach takes over an acquisition the caller already made and adds none itself. The cast
        // is valid because the instance really is a WantedService.
        holder.Attach(static_cast<WantedService*>(CountedBase::acquireInstance()));
        EXPECT_EQ(CountedBase::sm_count, 2);
        // Attaching another acquisition of the same instance gives the older one back.
        holder.Attach(static_cast<WantedService*>(CountedBase::acquireInstance()));
        // The second acquireInstance raised the count to 3, and giving the older one back lowers
        // it to 2.
        EXPECT_EQ(CountedBase::sm_count, 2);
        holder.Release();
        EXPECT_FALSE(holder);
        EXPECT_EQ(CountedBase::sm_count, 1);
    }
    // Release left the holder empty, so its destructor must not give back again, which would take
    // the count to 0.
    EXPECT_EQ(CountedBase::sm_count, 1);
}

TEST_F(InstanceHolder, MultitonAcquiresByIdentifier)
{
    Context zero;
    Context two;
    two.id = 2;
    Context::sm_contexts = {{0, &zero}, {2, &two}};
    {
        CInstanceSmartPtr<Context> holder(2);
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder->id, 2);
        EXPECT_EQ(two.count, 1);
        CInstanceSmartPtr<Context> missing(1);
        EXPECT_FALSE(missing);
    }
    EXPECT_EQ(two.count, 0);
    EXPECT_EQ(zero.count, 0);
    // The static map would otherwise keep pointers to the two local contexts after they are gone.
    Context::sm_contexts.clear();
}

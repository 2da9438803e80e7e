// The pause of a thread working on an attempt: it lasts its whole time when nothing ends it,
// ends at once when its end condition already holds, finds a condition that comes to hold
// within its look interval, and a wake ends every pause under way at once, however many
// threads pause (a pause that were not ended would hold its test for a minute).
#include "connect/AttemptPause.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr unsigned int kMinute = 60000;

TEST(AttemptPauseTest, APauseNothingEndsLastsItsWholeTime)
{
    AttemptPause pause;
    unsigned int looks = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(pause.pause(30, 5, [&] {
        ++looks;
        return false;
    }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    EXPECT_GE(looks, 2u) << "the end condition is looked at while the pause lasts";
    EXPECT_TRUE(pause.pause(0, 0, nullptr)) << "no end condition: only a wake ends it";
}

TEST(AttemptPauseTest, AnEndThatHoldsAlreadyOrComesToHoldEndsThePause)
{
    AttemptPause pause;
    EXPECT_FALSE(pause.pause(kMinute, kMinute, [] { return true; }));

    std::atomic<bool> ended{false};
    std::latch looked(1);
    std::atomic<bool> first{true};
    auto paused = std::async(std::launch::async, [&] {
        return pause.pause(kMinute, 10, [&] {
            if (first.exchange(false)) looked.count_down();
            return ended.load();
        });
    });
    looked.wait();
    ended = true;
    EXPECT_FALSE(paused.get());
}

TEST(AttemptPauseTest, AWakeEndsEveryPauseUnderWayAndNoLaterOne)
{
    AttemptPause pause;
    constexpr int kThreads = 3;
    std::latch begun(kThreads);
    std::vector<std::future<bool>> paused;
    for (int i = 0; i < kThreads; ++i) {
        paused.push_back(std::async(std::launch::async, [&] {
            std::atomic<bool> once{true};
            return pause.pause(kMinute, kMinute, [&] {
                // The pause has begun: a wake from now on ends it.
                if (once.exchange(false)) begun.count_down();
                return false;
            });
        }));
    }
    begun.wait();
    pause.wake();
    for (std::future<bool>& p : paused) EXPECT_FALSE(p.get());
    // The wake is not kept for a pause that begins after it.
    EXPECT_TRUE(pause.pause(10, 10, [] { return false; }));
}

}  // namespace

// One thread at a time with the attempt's dialogue: the holder may enter again; a thread that
// runs the attempt waits for the turn; an ending that finds the turn held elsewhere returns at
// once and its clean-up runs on the holder, in order, before the holder lets go and before a
// waiting thread gets the turn.
#include "connect/DialogueTurn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(DialogueTurnTest, TheHolderEntersAgainAndAFreeTurnIsTakenByTheEnder)
{
    DialogueTurn turn;
    EXPECT_FALSE(turn.isHeldHere());
    {
        const DialogueTurn::Scope outer(turn, 1);
        const DialogueTurn::Scope inner(turn, 1);
        EXPECT_TRUE(turn.isHeldHere());
        EXPECT_TRUE(turn.enterOrLeave([] { FAIL() << "the holder does its own work"; }));
        turn.leave();
    }
    EXPECT_FALSE(turn.isHeldHere());
    bool ran = false;
    ASSERT_TRUE(turn.enterOrLeave([&] { ran = true; }));
    EXPECT_TRUE(turn.isHeldHere());
    turn.leave();
    EXPECT_FALSE(ran) << "work done by the caller is not run again";
    bool heldWhileRunning = false;
    EXPECT_TRUE(turn.runOrLeave([&] { heldWhileRunning = turn.isHeldHere(); }));
    EXPECT_TRUE(heldWhileRunning);
    EXPECT_FALSE(turn.isHeldHere());
}

TEST(DialogueTurnTest, AnEndingLeavesItsWorkToTheHolderWhichRunsItBeforeAnotherThreadGetsTheTurn)
{
    DialogueTurn turn;
    std::mutex lock;
    std::vector<std::string> order;
    const auto note = [&](const std::string& what) {
        std::lock_guard<std::mutex> guard(lock);
        order.push_back(what);
    };
    const std::thread::id holder = std::this_thread::get_id();
    std::atomic<bool> ranOnHolder{true};

    turn.enter();
    turn.enter();  // nested: the left work waits for the outermost let-go
    // Two endings on another thread return at once, their work left.
    std::async(std::launch::async, [&] {
        EXPECT_FALSE(turn.enterOrLeave([&] {
            ranOnHolder = ranOnHolder && std::this_thread::get_id() == holder;
            note("first clean-up");
        }));
        EXPECT_FALSE(turn.enterOrLeave([&] {
            note("second clean-up");
            // Clean-up may end the attempt again on the same thread: done there, at once.
            EXPECT_TRUE(turn.enterOrLeave([] {}));
            turn.leave();
        }));
    }).get();
    // A thread that runs the attempt waits for the turn.
    std::promise<void> waiting;
    std::future<void> entered = std::async(std::launch::async, [&] {
        waiting.set_value();
        const DialogueTurn::Scope scope(turn, 2);
        note("next holder");
    });
    waiting.get_future().wait();
    turn.leave();
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_TRUE(order.empty()) << "nothing runs before the outermost let-go";
    }
    turn.leave();
    entered.get();
    EXPECT_TRUE(ranOnHolder);
    EXPECT_EQ(order, (std::vector<std::string>{"first clean-up", "second clean-up", "next holder"}));
    EXPECT_FALSE(turn.isHeldHere());
}

// The holder works on the attempt it took the turn for, the innermost scope's, whatever
// attempt began meanwhile; a thread that does not hold the turn names none.
TEST(DialogueTurnTest, TheHolderNamesTheAttemptOfItsInnermostScope)
{
    DialogueTurn turn;
    EXPECT_EQ(turn.attemptHeldHere(), 0u);
    {
        const DialogueTurn::Scope outer(turn, 1);
        EXPECT_EQ(turn.attemptHeldHere(), 1u);
        {
            const DialogueTurn::Scope inner(turn, 2);
            EXPECT_EQ(turn.attemptHeldHere(), 2u);
        }
        EXPECT_EQ(turn.attemptHeldHere(), 1u);
        EXPECT_EQ(std::async(std::launch::async, [&] { return turn.attemptHeldHere(); }).get(), 0u);
    }
    EXPECT_EQ(turn.attemptHeldHere(), 0u);
}

// Clean-up that throws, whatever it throws, run at once or left to the holder: the turn is
// let go all the same (another thread gets it), and left work after it still runs.
TEST(DialogueTurnTest, WorkThatThrowsAnythingStillLetsTheTurnGo)
{
    struct Case
    {
        const char* name;
        std::function<void()> fail;
    };
    const Case cases[] = {
        {"a standard exception", [] { throw std::runtime_error("clean-up failed"); }},
        {"a value of another type", [] { throw 42; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogueTurn turn;
        // Run at once, on a free turn.
        EXPECT_TRUE(turn.runOrLeave(c.fail));
        EXPECT_FALSE(turn.isHeldHere());
        EXPECT_TRUE(std::async(std::launch::async, [&] {
                        const bool free = turn.enterOrLeave([] {});
                        if (free) turn.leave();
                        return free;
                    }).get())
            << "the turn is free for another thread";

        // Left to the holder, with more work after it.
        bool laterRan = false;
        turn.enter();
        std::async(std::launch::async, [&] {
            EXPECT_FALSE(turn.runOrLeave(c.fail));
            EXPECT_FALSE(turn.runOrLeave([&] { laterRan = true; }));
        }).get();
        turn.leave();
        EXPECT_TRUE(laterRan);
        EXPECT_FALSE(turn.isHeldHere());
        EXPECT_TRUE(std::async(std::launch::async, [&] {
                        const bool free = turn.enterOrLeave([] {});
                        if (free) turn.leave();
                        return free;
                    }).get())
            << "the turn is free for another thread";
    }
}

}  // namespace

// The life of connection attempts: an attempt ends once, in the first way reported; a
// replaced one is over; once over, only its logout may still go out, and that only until its
// session is released; the hand-over and a cut short exclude each other; no Disconnected
// report can cut short an attempt that was never made; one thread at a time sends answers.
#include "connect/ConnectAttempt.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using End = ConnectAttempt::End;
using Send = ConnectAttempt::Send;

TEST(ConnectAttemptTest, AnAttemptEndsOnceAndThenOnlyItsLogoutMayGoOut)
{
    ConnectAttempt attempts;
    const uint64_t first = attempts.begin(true);
    ASSERT_EQ(first, 1u);
    attempts.holdInRecord(first);
    EXPECT_EQ(attempts.begin(true), 0u) << "a second request while one is active";
    EXPECT_TRUE(attempts.mayGoOut(first, Send::STEP));

    EXPECT_TRUE(attempts.end(first, End::CUT_SHORT));
    EXPECT_FALSE(attempts.end(first, End::DISCONNECTED)) << "the first end is the end";
    EXPECT_TRUE(attempts.cancel()) << "its clean-up still cancels it, once";
    EXPECT_EQ(attempts.endOf(first), End::CUT_SHORT);
    EXPECT_FALSE(attempts.mayGoOut(first, Send::STEP));
    EXPECT_TRUE(attempts.mayGoOut(first, Send::LOGOUT));
    EXPECT_FALSE(attempts.isRecordSettled());
    attempts.markReleased(first);
    EXPECT_FALSE(attempts.mayGoOut(first, Send::LOGOUT)) << "its session is gone";
    EXPECT_TRUE(attempts.isRecordSettled());

    attempts.endRequest(first);
    const uint64_t second = attempts.begin(true);
    ASSERT_EQ(second, 2u);
    EXPECT_TRUE(attempts.isRecordSettled()) << "until the record holds the new attempt";
    attempts.holdInRecord(second);
    EXPECT_FALSE(attempts.isRecordSettled());
    EXPECT_EQ(attempts.endOf(first), End::REPLACED);
    EXPECT_TRUE(attempts.mayGoOut(second, Send::STEP));
    EXPECT_FALSE(attempts.end(first, End::DISCONNECTED)) << "a replaced attempt ends nothing";
    EXPECT_TRUE(attempts.mayGoOut(second, Send::STEP));
}

// Before any connect, the VPN service's first Disconnected (every attach) finds no attempt
// under way: nothing is cut short, so no error notice is owed.
TEST(ConnectAttemptTest, NoAttemptMadeIsNeverCutShort)
{
    ConnectAttempt attempts;
    EXPECT_FALSE(attempts.end(attempts.latest(), End::CUT_SHORT));
    EXPECT_FALSE(attempts.end(attempts.latest(), End::AGENT_LOST));
    EXPECT_EQ(attempts.endOf(attempts.latest()), End::NONE);
}

// Only the latest attempt, made and with its request active, can be cut short or lose the
// agent. None made (attempt 0) has not reached the hand-over either, so nothing but that rule
// refuses it, also while a request is marked active without one.
TEST(ConnectAttemptTest, OnlyAnAttemptUnderWayIsCutShortOrLosesTheAgent)
{
    struct Case
    {
        const char* name;
        uint64_t (*prepare)(ConnectAttempt&);  // the attempt to end
    };
    const Case cases[] = {
        {"none made", [](ConnectAttempt& a) { return a.latest(); }},
        {"none made, a request marked active",
         [](ConnectAttempt& a) {
             a.rearmRequest();
             return a.latest();
         }},
        {"made, its request ended",
         [](ConnectAttempt& a) {
             const uint64_t made = a.begin(true);
             a.endRequest(made);
             return made;
         }},
        {"made, its request dropped",
         [](ConnectAttempt& a) {
             const uint64_t made = a.begin(true);
             a.dropRequest();
             return made;
         }},
        {"the next after three made, the third under way",
         [](ConnectAttempt& a) {
             for (int i = 0; i < 2; ++i) a.endRequest(a.begin(true));
             return a.begin(true) + 1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectAttempt attempts;
        const uint64_t attempt = c.prepare(attempts);
        EXPECT_FALSE(attempts.isHandedOver(attempt));
        EXPECT_FALSE(attempts.end(attempt, End::CUT_SHORT));
        EXPECT_FALSE(attempts.end(attempt, End::AGENT_LOST));
        EXPECT_NE(attempts.endOf(attempts.latest()), End::CUT_SHORT);
        EXPECT_NE(attempts.endOf(attempts.latest()), End::AGENT_LOST);
    }
}

TEST(ConnectAttemptTest, TheHandOverAndACutShortExcludeEachOther)
{
    struct Case
    {
        const char* name;
        bool handOverFirst;
    };
    for (const Case& c : {Case{"hand-over first", true}, Case{"cut short first", false}}) {
        SCOPED_TRACE(c.name);
        ConnectAttempt attempts;
        const uint64_t attempt = attempts.begin(true);
        if (c.handOverFirst) {
            ASSERT_TRUE(attempts.startHandOver(attempt));
            EXPECT_FALSE(attempts.end(attempt, End::CUT_SHORT)) << "the hand-over reports its own end";
            EXPECT_TRUE(attempts.isHandedOver(attempt));
        } else {
            ASSERT_TRUE(attempts.end(attempt, End::CUT_SHORT));
            EXPECT_FALSE(attempts.startHandOver(attempt)) << "nothing of it is handed over";
            EXPECT_FALSE(attempts.isHandedOver(attempt));
        }
    }
}

TEST(ConnectAttemptTest, OnlyAnAttemptThatBeganWithTheAgentLinkLosesIt)
{
    ConnectAttempt attempts;
    const uint64_t withoutLink = attempts.begin(false);
    EXPECT_FALSE(attempts.reliesOnAgentLink(withoutLink));
    attempts.endRequest(withoutLink);
    const uint64_t withLink = attempts.begin(true);
    EXPECT_TRUE(attempts.reliesOnAgentLink(withLink));
    ASSERT_TRUE(attempts.end(withLink, End::AGENT_LOST));
    EXPECT_FALSE(attempts.reliesOnAgentLink(withLink));
}

TEST(ConnectAttemptTest, OneThreadAtATimeSendsAnswersAndMayAnswerAgainInside)
{
    ConnectAttempt attempts;
    {
        const ConnectAttempt::AnswerSlot outer(attempts);
        ASSERT_TRUE(outer);
        {
            const ConnectAttempt::AnswerSlot nested(attempts);
            EXPECT_TRUE(nested) << "the next form's answer, given on the answering thread";
        }
        const bool other = std::async(std::launch::async, [&] { return bool(ConnectAttempt::AnswerSlot(attempts)); }).get();
        EXPECT_FALSE(other) << "a second thread while the first sends";
    }
    const bool afterwards =
        std::async(std::launch::async, [&] { return bool(ConnectAttempt::AnswerSlot(attempts)); }).get();
    EXPECT_TRUE(afterwards);
}

}  // namespace

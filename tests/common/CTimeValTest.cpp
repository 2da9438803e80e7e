/*
 * Table-driven checks of CTimeVal arithmetic, comparison and conversion, followed by one test
 * against the real clock. The tables share ArithmeticCase and expectEqual, which passes the case
 * name into each failure message. Results are expected to be normalised, with microseconds below
 * 1000000, and to clamp at INT64_MAX or zero instead of wrapping.
 */
#include "common/CTimeVal.h"

#include <gtest/gtest.h>

namespace {

struct ArithmeticCase
{
    const char* name;
    CTimeVal a;
    CTimeVal b;
    CTimeVal expected;
};

void expectEqual(const CTimeVal& actual, const CTimeVal& expected, const char* name)
{
    EXPECT_EQ(actual.tv_sec, expected.tv_sec) << name;
    EXPECT_EQ(actual.tv_usec, expected.tv_usec) << name;
}

}  // namespace

TEST(CTimeVal, AdditionCarriesMicrosecondsAndSaturatesSeconds)
{
    // Saturation applies to the seconds alone. In the last case 999999 + 999999 = 1999998 carries
    // one second and leaves 999998, while the seconds stop at INT64_MAX.
    const ArithmeticCase cases[] = {
        {"carry from one microsecond", {5, 999999}, {0, 1}, {6, 0}},
        {"carry from milliseconds", {5, 400000}, {0, 600000}, {6, 0}},
        {"no carry", {1, 2}, {3, 4}, {4, 6}},
        {"saturates near the top", {INT64_MAX - 10, 0}, {20, 0}, {INT64_MAX, 0}},
        {"saturates at exactly the top", {INT64_MAX - 1, 500000}, {0, 500000}, {INT64_MAX, 0}},
        {"huge plus huge", {INT64_MAX, 999999}, {INT64_MAX, 999999}, {INT64_MAX, 999998}},
    };
    for (const auto& c : cases) {
        CTimeVal value = c.a;
        CTimeVal& result = (value += c.b);
        EXPECT_EQ(&result, &value) << c.name;
        expectEqual(value, c.expected, c.name);
    }
}

TEST(CTimeVal, SubtractionBorrowsAndClampsAtZero)
{
    // In the borrow case 6.000100 - 5.000200 takes one second into the microseconds: 1000100 - 200
    // = 999900.
    const ArithmeticCase cases[] = {
        {"earlier gives zero", {5, 100}, {5, 200}, {0, 0}},
        {"equal gives zero", {7, 5}, {7, 5}, {0, 0}},
        {"much earlier gives zero", {1, 0}, {INT64_MAX, 0}, {0, 0}},
        {"borrow", {6, 100}, {5, 200}, {0, 999900}},
        {"plain", {10, 500}, {3, 200}, {7, 300}},
    };
    for (const auto& c : cases) {
        CTimeVal value = c.a;
        CTimeVal& result = (value -= c.b);
        EXPECT_EQ(&result, &value) << c.name;
        expectEqual(value, c.expected, c.name);
    }
}

TEST(CTimeVal, CompareTimeOrdersBySecondsThenMicroseconds)
{
    struct { CTimeVal a, b; int expected; } cases[] = {
        {{5, 0}, {4, 999999}, 1},
        {{4, 999999}, {5, 0}, -1},
        {{5, 10}, {5, 9}, 1},
        {{5, 9}, {5, 10}, -1},
        {{5, 9}, {5, 9}, 0},
        {{0, 0}, {0, 0}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.CompareTime(c.b), c.expected) << c.a.tv_sec << "." << c.a.tv_usec;
    }
}

TEST(CTimeVal, MillisecondConversionsFollowTheCallerFormula)
{
    CTimeVal d = CTimeVal::FromMilliseconds(1500);
    EXPECT_EQ(d.tv_sec, 1);
    EXPECT_EQ(d.tv_usec, 500000);
    // 4294967295 ms splits into 4294967 s and a remainder of 295 ms, which is 295000 microseconds.
    d = CTimeVal::FromMilliseconds(0xFFFFFFFF);
    EXPECT_EQ(d.tv_sec, 4294967);
    EXPECT_EQ(d.tv_usec, 295000);
    EXPECT_EQ(CTimeVal(2, 999999).ToMilliseconds(), 2999u);  // truncates
    // INT64_MAX seconds times 1000 does not fit in 64 bits, so the result is pinned at the
    // maximum.
    EXPECT_EQ(CTimeVal(INT64_MAX, 0).ToMilliseconds(), UINT64_MAX);
}

TEST(CTimeVal, TimeStampIsMonotonic)
{
    CTimeVal first;
    ASSERT_EQ(first.TimeStamp(), 0);
    EXPECT_FALSE(first.IsZero());
    EXPECT_GE(first.tv_usec, 0);
    EXPECT_LT(first.tv_usec, 1000000);
    CTimeVal second;
    ASSERT_EQ(second.TimeStamp(), 0);
    // Two readings may fall in the same microsecond, so equality is allowed.
    EXPECT_GE(second.CompareTime(first), 0);
}

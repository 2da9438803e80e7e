/*
 * Checks versions as lists of integers: the constructor splits a text at any character of the
 * separator set, and the comparisons and ToString then work on the numbers. Parsing does not fail
 * on odd input but falls back to 0, to the leading digits or to the nearest int limit.
 */
#include "common/Version.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

TEST(Version, ParsingTable)
{
    struct Case {
        const char* text;
        const char* separators;
        const char* components;  // ToString(0, ".")
    };
    // An empty piece counts as 0, also after a trailing separator. Without separators only the
    // leading number is read, so "1.2" gives "1".
    const Case cases[] = {
        {"5.1.0.136", ".,", "5.1.0.136"},
        {"4,10", ".,", "4.10"},
        {"", ".,", "0"},
        {"1..2", ".,", "1.0.2"},
        {"1.2.", ".,", "1.2.0"},
        {"2.3beta", ".,", "2.3"},
        {"1.2", "", "1"},
        {" 7.-3.+4", ".,", "7.-3.4"},
        {"v1.2", ".,", "0.2"},
        {"99999999999999999999.1", ".,", "2147483647.1"},  // clamped, not undefined
        {"-99999999999999999999", ".,", "-2147483648"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Version(c.text, c.separators).ToString(0, "."), c.components) << c.text;
    }
}

TEST(Version, CompareTreatsMissingComponentsAsZero)
{
    struct Case {
        const char* a;
        const char* b;
        int result;
    };
    // Components compare as numbers, so 10 is above 9. "1.-1" is below "1" because -1 is less than
    // the missing component's 0.
    const Case cases[] = {
        {"1.10", "1.9", 1},  {"1.9", "1.10", -1}, {"1.2", "1.2.0", 0}, {"1.2.0", "1.2", 0},
        {"1.2", "1.2.1", -1}, {"2", "1.99.99", 1}, {"1.-1", "1", -1},  {"4,10", "4.10", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Version(c.a, ".,").compare(Version(c.b, ".,")), c.result) << c.a << " vs " << c.b;
    }
}

TEST(Version, CommonPrefixComparesTheSharedComponents)
{
    EXPECT_TRUE(Version("4.10", ".,").HaveCommonPrefix(Version("4.10.2", ".,")));
    EXPECT_TRUE(Version("4.10.2", ".,").HaveCommonPrefix(Version("4.10", ".,")));
    EXPECT_FALSE(Version("4.10", ".,").HaveCommonPrefix(Version("4.9.2", ".,")));
    EXPECT_TRUE(Version("4", ".,").HaveCommonPrefix(Version("4.1", ".,")));
}

TEST(Version, ToStringFromAnIndex)
{
    Version v("5.1.0.136", ".,");
    EXPECT_EQ(v.ToString(1, "."), "1.0.136");
    EXPECT_EQ(v.ToString(3, "."), "136");
    EXPECT_EQ(v.ToString(4, "."), "");
    // The largest index must not wrap round in a bounds check.
    EXPECT_EQ(v.ToString(ULONG_MAX, "."), "");
    EXPECT_EQ(v.ToString(0, ", "), "5, 1, 0, 136");
}

/*
 * Runs bounded C string helpers (length, copy, append, search, format) on small inputs and
 * compares the results and the bytes left behind. The guarded tests put a 4-byte destination
 * between two runs of '#', call the helper, then check both the text and the runs, so a write just
 * outside the buffer is noticed even when the result is right. The tables also fix what null,
 * empty, zero-size and unterminated inputs give.
 */
#include "common/safe_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A 4-byte destination inside a larger guard area: nothing may be written past it.
struct Guarded {
    char bytes[12];
    // Bytes 0-3 and 8-11 are the guards, 4-7 the destination. The destination is filled too, so a
    // '#' at dst()[0] shows that a call wrote nothing there.
    Guarded() { std::memset(bytes, '#', sizeof(bytes)); }
    char* dst() { return bytes + 4; }
    bool guardsIntact() const
    {
        for (int i = 0; i < 4; ++i) {
            if (bytes[i] != '#' || bytes[8 + i] != '#') {
                return false;
            }
        }
        return true;
    }
};

}  // namespace

TEST(SafeString, StrnlenTable)
{
    struct Case {
        const char* s;
        size_t max;
        size_t expected;
    };
    // Its row passes a limit of 3, so the helper must stop at the limit; looking for a terminator
    // would read past the array.
    const char unterminated[3] = {'x', 'y', 'z'};
    const Case cases[] = {
        {nullptr, 10, 0}, {"", 10, 0}, {"abc", 10, 3}, {"abc", 2, 2}, {"abc", 0, 0}, {unterminated, 3, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_strnlenA(c.s, c.max), c.expected);
    }
}

TEST(SafeString, StrlcpyTerminatesAndReportsTruncation)
{
    struct Case {
        const char* src;
        size_t size;
        size_t expectedResult;
        const char* expectedText;  // null: the destination is untouched
    };
    // The source is counted no further than size: "abcdef" with size 4 gives 4, not 6, while 3
    // characters and the terminator are stored.
    const Case cases[] = {
        {"abcdef", 4, 4, "abc"},  // result == size: did not fit
        {"abcd", 4, 4, "abc"},
        {"abc", 4, 3, "abc"},
        {"ab", 4, 2, "ab"},
        {"", 4, 0, ""},
        {nullptr, 4, 0, nullptr},
        {"abc", 0, 0, nullptr},
        {"abc", 1, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src ? c.src : "(null)");
        Guarded g;
        // Copies the terminator too, so rows that leave the destination alone can still be
        // compared as a string.
        std::memcpy(g.dst(), "ZZZ", 4);
        EXPECT_EQ(safe_strlcpyA(g.dst(), c.src, c.size), c.expectedResult);
        EXPECT_STREQ(g.dst(), c.expectedText ? c.expectedText : "ZZZ");
        EXPECT_TRUE(g.guardsIntact());
    }
    // A null destination only measures.
    EXPECT_EQ(safe_strlcpyA(nullptr, "abcdef", 4), 4u);
    EXPECT_EQ(safe_strlcpyA(nullptr, "ab", 4), 2u);
}

TEST(SafeString, StrlcpyReadsNoMoreThanSizeOfAnUnterminatedSource)
{
    char src[4] = {'w', 'x', 'y', 'z'};  // no terminator
    char dst[4];
    EXPECT_EQ(safe_strlcpyA(dst, src, sizeof(dst)), 4u);
    EXPECT_STREQ(dst, "wxy");
}

TEST(SafeString, StrlcatTable)
{
    struct Case {
        const char* initial;  // 4 bytes copied as they are
        const char* src;
        size_t size;
        size_t expectedResult;
        const char* expectedBytes;  // the 4 bytes afterwards
    };
    const Case cases[] = {
        {"ab\0\0", "cd", 4, 4, "abc\0"},
        {"ab\0\0", "c", 4, 3, "abc\0"},
        {"\0\0\0\0", "abcdef", 4, 4, "abc\0"},  // source measured at most size: >= size means cut
        {"abcd", "x", 4, 4, "abcd"},  // no NUL inside the buffer: untouched
        {"ab\0\0", nullptr, 4, 4, "ab\0\0"},
        {"ab\0\0", "cd", 0, 0, "ab\0\0"},
        {"abc\0", "", 4, 3, "abc\0"},
    };
    for (const auto& c : cases) {
        Guarded g;
        // memcpy, since "abcd" has no terminator in its 4 bytes. "ab" plus "cd" needs 2 + 2 = 4,
        // which is not below size 4, so only 'c' is added.
        std::memcpy(g.dst(), c.initial, 4);
        EXPECT_EQ(safe_strlcatA(g.dst(), c.src, c.size), c.expectedResult) << c.initial;
        EXPECT_EQ(std::memcmp(g.dst(), c.expectedBytes, 4), 0) << c.initial;
        EXPECT_TRUE(g.guardsIntact());
    }
    // Unlike the copy, a null destination gives the size back here, not the length 2 of "cd".
    EXPECT_EQ(safe_strlcatA(nullptr, "cd", 4), 4u);
}

TEST(SafeString, StrlcspnFindsFirstCharacterOfTheSetWithinTheLimit)
{
    const char* s = "key=value;rest";
    EXPECT_EQ(safe_strlcspnA(s, "=;", 20), s + 3);
    EXPECT_EQ(safe_strlcspnA(s, ";", 20), s + 9);
    EXPECT_EQ(safe_strlcspnA(s, ";", 9), nullptr);  // beyond the limit
    EXPECT_EQ(safe_strlcspnA(s, "#", 100), nullptr);
    EXPECT_EQ(safe_strlcspnA(s, "", 100), nullptr);  // the terminator is not a member
    EXPECT_EQ(safe_strlcspnA(nullptr, ";", 10), nullptr);
    EXPECT_EQ(safe_strlcspnA(s, nullptr, 10), nullptr);
}

TEST(SafeString, SnprintfAlwaysTerminatesAndReturnsTheFullLength)
{
    Guarded g;
    EXPECT_EQ(safe_snprintfA(g.dst(), 4, "%s", "0123456789"), 10);
    EXPECT_STREQ(g.dst(), "012");
    EXPECT_TRUE(g.guardsIntact());

    Guarded fits;
    EXPECT_EQ(safe_snprintfA(fits.dst(), 4, "%d", 12), 2);
    EXPECT_STREQ(fits.dst(), "12");

    Guarded untouched;
    EXPECT_EQ(safe_snprintfA(untouched.dst(), 0, "%d", 12), 0);
    EXPECT_EQ(untouched.dst()[0], '#');
    // A null buffer gives back the size, 8, not the length 2 of the formatted text.
    EXPECT_EQ(safe_snprintfA(nullptr, 8, "%d", 12), 8);
}

TEST(SafeString, VsnprintfRejectsNullFormatWithoutWriting)
{
    Guarded g;
    // A va_list can only be started inside a variadic function, so this lambda wraps the call.
    auto call = [](char* buf, size_t size, const char* fmt, ...) {
        va_list args;
        va_start(args, fmt);
        int n = safe_vsnprintfA(buf, size, fmt, args);
        va_end(args);
        return n;
    };
    EXPECT_EQ(call(g.dst(), 4, nullptr), 4);
    EXPECT_EQ(g.dst()[0], '#');
}

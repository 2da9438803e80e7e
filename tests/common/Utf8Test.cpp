// UTF-8 encoding and decoding of single code points at each length boundary, and the
// byte sequences the decoder refuses.
#include "common/Utf8.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

// The bytes end at the first NUL, so code point 0 cannot be a row here and has a test of its own.
struct Utf8Case {
    uint32_t cp;
    const char* bytes;
};

TEST(Utf8Test, EncodesEachLengthAtItsBoundaries)
{
    // For example, 0x20AC splits into the bits 0010, 000010 and 101100, which under the prefixes
    // E0, 80 and 80 become E2 82 AC.
    const Utf8Case cases[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Utf8Case& c : cases) {
        // The "x" shows that the encoder appends and keeps what the string already holds.
        std::string out = "x";
        appendUtf8(out, c.cp);
        EXPECT_EQ(out, std::string("x") + c.bytes) << std::hex << c.cp;
    }
}

TEST(Utf8Test, DecodesWhatItEncodesAtEachBoundary)
{
    // 0xD7FF and 0xE000 are the neighbours of the surrogate range, which has no valid encoding.
    const uint32_t points[] = {0x0, 0x41, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD,
                               0xFFFF, 0x10000, 0x10FFFF};
    for (uint32_t point : points) {
        std::string text = "a";
        appendUtf8(text, point);
        text += 'z';
        uint32_t cp = 0xDEAD;
        // Decoding starts after the "a" and must stop before the "z". The result is the number of
        // bytes used: for 0x800 the text has 5 bytes, so 3.
        EXPECT_EQ(decodeUtf8(text, 1, cp), text.size() - 2) << std::hex << point;
        EXPECT_EQ(cp, point) << std::hex << point;
    }
}

TEST(Utf8Test, RefusesWhatIsNotTheShortestEncodingOfAScalarValue)
{
    // The overlong and out-of-range rows sit right at the limits: E0 9F BF would give 0x7FF, which
    // fits two bytes, and F4 90 80 80 would give 0x110000.
    const struct {
        std::string_view bytes;
        const char* why;
    } cases[] = {
        {"\x80", "stray continuation byte"},
        {"\xBF", "stray continuation byte"},
        {"\xC3", "cut short at the end"},
        {"\xE2\x82", "cut short at the end"},
        {"\xF0\x9F\x98", "cut short at the end"},
        {"\xC3\x41", "continuation missing"},
        {"\xE2\x28\xA1", "continuation missing"},
        {"\xC0\xAF", "overlong two bytes"},
        {"\xC1\xBF", "overlong two bytes"},
        {"\xE0\x9F\xBF", "overlong three bytes"},
        {"\xF0\x8F\xBF\xBF", "overlong four bytes"},
        {"\xED\xA0\x80", "high surrogate"},
        {"\xED\xBF\xBF", "low surrogate"},
        {"\xF4\x90\x80\x80", "above U+10FFFF"},
        {"\xF7\xBF\xBF\xBF", "above U+10FFFF"},
        {"\xF8\x88\x80\x80\x80", "five-byte lead"},
        {"\xFF", "no lead byte"},
    };
    for (const auto& c : cases) {
        // A result of 0 means refusal, and the caller's code point must then keep its earlier
        // value.
        uint32_t cp = 0x41;
        EXPECT_EQ(decodeUtf8(c.bytes, 0, cp), 0u) << c.why;
        EXPECT_EQ(cp, 0x41u) << c.why;
    }
}

TEST(Utf8Test, EncodesNulAsOneByte)
{
    std::string out;
    appendUtf8(out, 0);
    // The length is given because a plain "\0" literal would make an empty string.
    EXPECT_EQ(out, std::string(1, '\0'));
}

}  // namespace

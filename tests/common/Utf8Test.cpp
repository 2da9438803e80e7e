// UTF-8 encoding of single code points at each length boundary.
#include "common/Utf8.h"

#include <gtest/gtest.h>

namespace {

struct Utf8Case {
    uint32_t cp;
    const char* bytes;
};

TEST(Utf8Test, EncodesEachLengthAtItsBoundaries)
{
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
        std::string out = "x";
        appendUtf8(out, c.cp);
        EXPECT_EQ(out, std::string("x") + c.bytes) << std::hex << c.cp;
    }
}

TEST(Utf8Test, EncodesNulAsOneByte)
{
    std::string out;
    appendUtf8(out, 0);
    EXPECT_EQ(out, std::string(1, '\0'));
}

}  // namespace

// Hexadecimal encoding over caller buffers and its size queries.
#include <gtest/gtest.h>

#include "common/CBinHex.h"
#include "common/StatusCodes.h"

namespace {

TEST(CBinHex, Bin2HexSizeQueryAndUpperCase)
{
    const unsigned char data[] = {0x00, 0xAB, 0x0F, 0xF0};
    unsigned int size = 0;
    ASSERT_EQ(0, CBinHex::bin2hex(data, 4, nullptr, size));
    EXPECT_EQ(9u, size);
    char out[9];
    size = 8;
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CBinHex::bin2hex(data, 4, out, size));
    size = 9;
    ASSERT_EQ(0, CBinHex::bin2hex(data, 4, out, size));
    EXPECT_STREQ("00AB0FF0", out);
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CBinHex::bin2hex(nullptr, 4, out, size));
}

TEST(CBinHex, Hex2BinChecksEveryDigit)
{
    unsigned char out[4] = {};
    unsigned int size = 4;
    ASSERT_EQ(0, CBinHex::hex2bin("00aB0fF0", 8, out, size));
    EXPECT_EQ(0x00, out[0]);
    EXPECT_EQ(0xAB, out[1]);
    EXPECT_EQ(0x0F, out[2]);
    EXPECT_EQ(0xF0, out[3]);

    struct Case
    {
        const char* hex;
        unsigned int length, size;
    } bad[] = {{"abc", 3, 4}, {"abcdef", 6, 2}, {"zz", 2, 4}, {"1g", 2, 4}};
    for (const Case& c : bad) {
        unsigned int s = c.size;
        EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CBinHex::hex2bin(c.hex, c.length, out, s)) << c.hex;
    }
    size = 4;
    ASSERT_EQ(0, CBinHex::hex2bin("abcd", 4, nullptr, size));
    EXPECT_EQ(2u, size);
}

}  // namespace

/*
 * Checks percent encoding and decoding, hex digit conversion and host name validation against
 * tables of inputs and expected results. Encoder and decoder are first tested apart, then against
 * each other.
 */
#include "common/StatusCodes.h"
#include "net/CURIUtility.h"

#include <gtest/gtest.h>

TEST(CURIUtility, EncodeKeepsUnreservedAndEscapesTheRest)
{
    // The explicit length of 2 keeps the NUL byte in the string, where a plain literal would stop.
    const std::pair<std::string, std::string> cases[] = {
        {"a b&c~", "a%20b%26c~"},
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"+/=?%", "%2B%2F%3D%3F%25"},
        {std::string("\0\xff", 2), "%00%FF"},
        {"ü", "%C3%BC"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(CURIUtility::URIEncoder(in), out);
        // Filled beforehand to show that URIEncode replaces the content and does not append to it.
        std::string buffer = "stale";
        CURIUtility::URIEncode(in, buffer);
        EXPECT_EQ(buffer, out);
    }
    EXPECT_EQ(CURIUtility::percentEncode(0x0a), "%0A");
}

TEST(CURIUtility, DecodeTable)
{
    struct Case {
        std::string in;
        long rc;
        std::string out;
    };
    const Case cases[] = {
        {"%41%42", 0, "AB"},
        {"a%2fb%2F", 0, "a/b/"},
        {"a+b", 0, "a+b"},
        {"", 0, ""},
        {"plain", 0, "plain"},
        {"%", GLOBAL_ERROR_UNEXPECTED, ""},
        {"%4", GLOBAL_ERROR_UNEXPECTED, ""},
        {"ab%4", GLOBAL_ERROR_UNEXPECTED, ""},
        {"%00", GLOBAL_ERROR_UNEXPECTED, ""},
        {"%4G", GLOBAL_ERROR_UNEXPECTED, ""},
        {"%G4", GLOBAL_ERROR_UNEXPECTED, ""},
        {"ok%zz", GLOBAL_ERROR_UNEXPECTED, ""},
    };
    for (const auto& c : cases) {
        // On an error the output must end up empty: "ok%zz" gives neither "ok" nor the old
        // content.
        std::string out = "stale";
        EXPECT_EQ(CURIUtility::URIDecode(c.in, out), c.rc) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(CURIUtility, EncodeDecodeRoundTripOfAllBytesButNul)
{
    std::string all;
    // Starts at 1 because the decoder refuses %00.
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    std::string decoded;
    ASSERT_EQ(CURIUtility::URIDecode(CURIUtility::URIEncoder(all), decoded), 0);
    EXPECT_EQ(decoded, all);
}

TEST(CURIUtility, HexDigits)
{
    EXPECT_EQ(CURIUtility::hex2Dec('0'), 0);
    EXPECT_EQ(CURIUtility::hex2Dec('9'), 9);
    EXPECT_EQ(CURIUtility::hex2Dec('a'), 10);
    EXPECT_EQ(CURIUtility::hex2Dec('F'), 15);
    // A character that is no hex digit gives 0, just like '0', so callers have to check the digit
    // themselves.
    EXPECT_EQ(CURIUtility::hex2Dec('g'), 0);
}

TEST(CURIUtility, ValidateFQDN)
{
    for (const char* ok : {"gw.example.com", "a.bc", "x-y.example.org", "1.example.com",
                           "a1.b2.example.museum"}) {
        EXPECT_TRUE(CURIUtility::ValidateFQDN(ok)) << ok;
    }
    // One character more than the 63 that DNS allows in a label.
    const std::string longLabel(64, 'a');
    // 254 characters in all, one above the usual limit of 253; its first label is too long as
    // well.
    const std::string tooLong = std::string(250, 'a') + ".com";
    for (const std::string& bad :
         {std::string("localhost"), std::string("gw.example.c0m"), std::string("-gw.example.com"),
          std::string("gw-.example.com"), std::string("gw.example.com."), std::string("a.b"),
          std::string(""), std::string("gw..com"), longLabel + ".com", tooLong,
          std::string("10.1.2.3"), std::string("gw example.com"), std::string("gw.example.c")}) {
        EXPECT_FALSE(CURIUtility::ValidateFQDN(bad)) << bad;
    }
}

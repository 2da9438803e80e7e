#include "net/CIPAddrUtil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include "NetTestSupport.h"

using nettest::parse;

TEST(CIPAddrUtilRandom, IPv4HostPartsStayInRange)
{
    CIPAddr network = parse("10.20.0.0");
    for (int i = 0; i < 50; ++i) {
        CIPAddr out;
        ASSERT_EQ(0, CIPAddrUtil::GenerateRandomAddress(network, 16, out));
        unsigned int a, b, x, y;
        // A return of 4 means that all four octets were read; otherwise the variables below would
        // be unset.
        ASSERT_EQ(4, std::sscanf(out.getIPAddrStr(), "%u.%u.%u.%u", &a, &b, &x, &y));
        EXPECT_EQ(10u, a);
        EXPECT_EQ(20u, b);
        // Host octets stay within 31 to 223, so they are never 0 or 255 and the result cannot be
        // the network's own or its broadcast address.
        EXPECT_GE(x, 31u);
        EXPECT_LE(x, 223u);
        EXPECT_GE(y, 31u);
        EXPECT_LE(y, 223u);
    }
}

TEST(CIPAddrUtilRandom, IPv6GroupsStayInRangeWithFourDigitText)
{
    CIPAddr out;
    ASSERT_EQ(0, CIPAddrUtil::GenerateRandomAddress(parse("fd00:1:2:3::"), 64, out));
    std::string text = out.getIPAddrStr();
    // Eight groups of four digits and seven colons make 39 characters. This text pads its groups
    // with zeros, unlike the text the address type builds itself.
    ASSERT_EQ(39u, text.size()) << text;
    EXPECT_EQ("FD00:0001:0002:0003:", text.substr(0, 20));
    for (int g = 4; g < 8; ++g) {
        // Four digits and a colon make a stride of 5, so group 4 starts at offset 20, right after
        // the 20-character network part. The fixed offsets work only because the groups are
        // padded.
        unsigned int value = std::stoul(text.substr(static_cast<size_t>(g) * 5, 4), nullptr, 16);
        EXPECT_GE(value, 0x1FFFu);
        EXPECT_LE(value, 0xDFFFu);
    }
}

// A prefix must end on a group boundary: 12 is not a multiple of 8 for IPv4, nor 56 of 16 for
// IPv6, and both are bad parameters. 40 and 144 are on a boundary but longer than the address,
// which gives the other code.
TEST(CIPAddrUtilRandom, BadPrefixesAndFullWidth)
{
    struct Case
    {
        const char* network;
        unsigned int prefix;
        long rc;
    } cases[] = {
        {"10.20.0.0", 12, IPADDR_ERROR_BAD_PARAMETER},
        {"fd00::", 56, IPADDR_ERROR_BAD_PARAMETER},
        {"10.20.0.0", 40, IPADDR_ERROR_INVALID_IP_ADDRESS},
        {"fd00::", 144, IPADDR_ERROR_INVALID_IP_ADDRESS},
    };
    for (const auto& c : cases) {
        CIPAddr out = parse("1.1.1.1");
        EXPECT_EQ(c.rc, CIPAddrUtil::GenerateRandomAddress(parse(c.network), c.prefix, out));
        EXPECT_STREQ("0.0.0.0", out.getIPAddrStr());
        EXPECT_FALSE(out.isIPv6());
    }
    // With a full-length prefix no bits are left to draw, so the network address itself comes
    // back.
    CIPAddr out;
    ASSERT_EQ(0, CIPAddrUtil::GenerateRandomAddress(parse("10.20.30.40"), 32, out));
    EXPECT_TRUE(out == parse("10.20.30.40"));
    ASSERT_EQ(0, CIPAddrUtil::GenerateRandomAddress(parse("2001:db8::9"), 128, out));
    EXPECT_TRUE(out == parse("2001:db8::9"));
    // Prefix 0 leaves the whole address random, so only the family can be checked.
    ASSERT_EQ(0, CIPAddrUtil::GenerateRandomAddress(parse("10.20.30.40"), 0, out));
    EXPECT_FALSE(out.isIPv6());
}

TEST(CIPAddrUtilRandom, Generate)
{
    unsigned short out = 7;
    // The upper bound is exclusive, so 5 to 5 is an empty range; it is refused and the old 7 is
    // overwritten with 0. By the same rule 0 to 1 can only give 0.
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, CIPAddrUtil::randGenerate(5, 5, out));
    EXPECT_EQ(0, out);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(0, CIPAddrUtil::randGenerate(0, 1, out));
        EXPECT_EQ(0, out);
        ASSERT_EQ(0, CIPAddrUtil::randGenerate(100, 110, out));
        EXPECT_GE(out, 100);
        EXPECT_LT(out, 110);
    }
}

TEST(CIPAddrUtilNetwork, FromText)
{
    struct Case
    {
        const char* text;
        long rc;
        const char* address;
        const char* mask;
    } cases[] = {
        {"192.168.1.0/24", 0, "192.168.1.0", "255.255.255.0"},
        {"192.168.1.0", 0, "192.168.1.0", "255.255.255.255"},
        {"10.1.2.3/8", 0, "10.1.2.3", "255.0.0.0"},
        {"10.1.2.3/0", 0, "10.1.2.3", "0.0.0.0"},
        {"fe80::/10", 0, "FE80::", "FFC0:0:0:0:0:0:0:0"},
        {"2001:db8::1", 0, "2001:DB8::1", "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF"},
        {"192.168.1.0/33", IPADDR_ERROR_BAD_PARAMETER, nullptr, nullptr},
        {"fe80::/129", IPADDR_ERROR_BAD_PARAMETER, nullptr, nullptr},
        {"192.168.1.0/24/1", IPADDR_ERROR_BAD_PARAMETER, nullptr, nullptr},
        {"192.168.1.0/x", IPADDR_ERROR_BAD_PARAMETER, nullptr, nullptr},
        {"192.168.1.0/", IPADDR_ERROR_BAD_PARAMETER, nullptr, nullptr},
        {"192.168.1.0/-8", IPADDR_ERROR_BAD_PARAMETER, nullptr, nullptr},
        {"", IPADDR_ERROR_BAD_PARAMETER, nullptr, nullptr},
        {"/24", IPADDR_ERROR_BAD_PARAMETER, nullptr, nullptr},
        {"host.example/24", IPADDR_ERROR_INVALID_IP_ADDRESS, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        NETWORK net;
        net.address = parse("9.9.9.9");
        long rc = CIPAddrUtil::ConvertAddressToNetwork(c.text, net);
        EXPECT_EQ(c.rc, rc) << c.text;
        if (c.rc == 0) {
            EXPECT_STREQ(c.address, net.address.getIPAddrStr()) << c.text;
            EXPECT_STREQ(c.mask, net.mask.getIPAddrStr()) << c.text;
        } else {
            EXPECT_STREQ("9.9.9.9", net.address.getIPAddrStr()) << c.text;
        }
    }
    NETWORK net;
    // The function is also overloaded for address values, so the cast names the text form.
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, CIPAddrUtil::ConvertAddressToNetwork(static_cast<const char*>(nullptr), net));
}

TEST(CIPAddrUtilNetwork, FromAddress)
{
    NETWORK net;
    ASSERT_EQ(0, CIPAddrUtil::ConvertAddressToNetwork(parse("2001:db8::1/48"), net));
    EXPECT_STREQ("FFFF:FFFF:FFFF:0:0:0:0:0", net.mask.getIPAddrStr());
    // Raw bytes are compared because == on IPv6 values would also compare the prefix lengths,
    // which this check leaves open.
    EXPECT_EQ(0, std::memcmp(&net.address.getAddressBytes(), &parse("2001:db8::1").getAddressBytes(), 16));
    EXPECT_TRUE(net.address.isIPv6());

    ASSERT_EQ(0, CIPAddrUtil::ConvertAddressToNetwork(parse("10.1.2.3"), net));
    EXPECT_STREQ("10.1.2.3", net.address.getIPAddrStr());
    // The IPv4 value carries the prefix length 128, yet the mask comes out as the full 32 bits.
    EXPECT_STREQ("255.255.255.255", net.mask.getIPAddrStr());
}

TEST(CIPAddrUtilNetwork, ToAddress)
{
    NETWORK net{parse("10.1.2.3"), parse("255.0.0.0")};
    CIPAddr out;
    ASSERT_EQ(0, CIPAddrUtil::ConvertNetworkToAddress(net, out));
    EXPECT_STREQ("10.0.0.0", out.getIPAddrStr());

    unsigned char fe80one[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    NETWORK v6;
    v6.address.setIPAddress(fe80one, 16);
    v6.mask = parse("ffff:ffff:ffff:ffff::");
    ASSERT_EQ(0, CIPAddrUtil::ConvertNetworkToAddress(v6, out));
    EXPECT_EQ(64u, out.getIPv6PrefixLength());
    EXPECT_STREQ("FE80:0:0:0:0:0:0:1/64", out.getIPAddrStr());

    // An address that carries its own suffix still converts.
    NETWORK suffixed{parse("fe80::1/64"), parse("ffff:ffff:ffff:ffff::")};
    // The suffix must appear once in the result, not be appended to the one already in the text.
    ASSERT_EQ(0, CIPAddrUtil::ConvertNetworkToAddress(suffixed, out));
    EXPECT_EQ(64u, out.getIPv6PrefixLength());
    EXPECT_STREQ("FE80:0:0:0:0:0:0:1/64", out.getIPAddrStr());

    NETWORK mixed{parse("10.0.0.1"), parse("ffff::")};
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, CIPAddrUtil::ConvertNetworkToAddress(mixed, out));
    EXPECT_STREQ("0.0.0.0", out.getIPAddrStr());
}

TEST(CIPAddrUtilMask, PrefixToMaskByFamily)
{
    CIPAddr out;
    EXPECT_EQ(0, CIPAddrUtil::ConvertPrefixLengthToMask(ADDR_FAMILY_IPV6, 48, out));
    EXPECT_STREQ("FFFF:FFFF:FFFF:0:0:0:0:0", out.getIPAddrStr());
    // Any family other than IPv6 in these cases gives an IPv4 mask, ANY and NONE alike.
    EXPECT_EQ(0, CIPAddrUtil::ConvertPrefixLengthToMask(ADDR_FAMILY_ANY, 20, out));
    EXPECT_STREQ("255.255.240.0", out.getIPAddrStr());
    EXPECT_EQ(0, CIPAddrUtil::ConvertPrefixLengthToMask(ADDR_FAMILY_NONE, 0, out));
    EXPECT_STREQ("0.0.0.0", out.getIPAddrStr());
}

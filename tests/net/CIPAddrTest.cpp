/*
 * Checks an IP address value type from text and raw bytes through to comparison, hashing, mask
 * arithmetic, classification, scope ids embedded in link-local addresses and MAC extraction.
 * Values come in by two routes, text through parse and bytes through fromBytes, and comparing the
 * two shows what a value keeps from its text and what it builds from its bytes. Many tests walk a
 * table and stream the row's text into the failure message. Refusals are checked together with the
 * state they leave behind, because some setters reset the value and others keep it. The tests
 * share no state, so they can run in any order.
 */
#include "net/CIPAddr.h"

#include "net/CSocketSupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "NetTestSupport.h"

using nettest::parse;

namespace {

// inet_pton does the conversion here, so the value receives bytes only and has to build its own
// text from them. A colon selects IPv6. The checks are EXPECT and not ASSERT because gtest's fatal
// assertions need a function returning void; a bad literal therefore records a failure and the
// function still returns a value.
CIPAddr fromBytes(const char* text)
{
    // Sixteen bytes hold either family; an IPv4 address fills the first four.
    unsigned char bytes[16] = {};
    if (std::strchr(text, ':') != nullptr) {
        EXPECT_EQ(1, inet_pton(AF_INET6, text, bytes)) << text;
        CIPAddr a;
        a.setIPAddress(bytes, 16);
        return a;
    }
    EXPECT_EQ(1, inet_pton(AF_INET, text, bytes)) << text;
    CIPAddr a;
    a.setIPAddress(bytes, 4);
    return a;
}

// The state a refused parse must leave. isZero alone would not do, since it also holds for "::",
// so family, prefix length and text are checked too. The prefix length is 128 here even though the
// family is IPv4.
bool isDefault(const CIPAddr& a)
{
    return !a.isIPv6() && a.getIPv6PrefixLength() == 128 && a.isZero() &&
           std::string(a.getIPAddrStr()) == "0.0.0.0";
}

}  // namespace

// The scan judges shape, not meaning: "FFFF::/FFFF" passes here, yet setIPAddress refuses the same
// text further down. A true result therefore does not promise that the text will parse.
TEST(CIPAddrSyntax, IPv6Table)
{
    struct Case
    {
        const char* text;
        bool accepted;
    } cases[] = {
        {"1:2:3:4:5:6:7:8", true},
        {"::", true},
        {"1::", true},
        {"::1/128", true},
        {"FFFF::/FFFF", true},
        {"fe80::1", true},
        {"1:2:3:4:5:6:7:8:9", false},
        {"1:::2", false},
        {"1::2::3", false},
        {"1:2:3:4:5:6:7:", false},
        {"[::1]", false},
        {"fe80::1%en0", false},
        {"::ffff:1.2.3.4", false},
        {"1:2:3:4:5:6:7::", false},  // eight colons
        {"12345::1", false},
        {"1:2:3:4:5:6:7", false},  // too few groups without '::'
        {"::1/12/1", false},
        {"g::1", false},
        {"", false},
        {nullptr, false},
        {"1111:2222:3333:4444:5555:6666:7777:8888/128", true},   // 43 characters
        {"1111:2222:3333:4444:5555:6666:7777:88889", false},
    };
    for (const auto& c : cases) {
        // The null row has no text to show, so a literal stands in for it in the message.
        EXPECT_EQ(c.accepted, CIPAddr::IsIPv6Address(c.text)) << (c.text ? c.text : "(null)");
    }
}

TEST(CIPAddrSyntax, IPv4Table)
{
    struct Case
    {
        const char* text;
        bool accepted;
    } cases[] = {
        {"255.255.255.255", true},
        {"0.0.0.0", true},
        {"1.2.3.4:443", true},  // host text with a port: the port is the caller's
        {"256.1.1.1", false},
        {"1.2.3", false},
        {"1..2.3", false},
        {"001.002.003.0004", false},
        {" 1.2.3.4", false},
        {"1.2.3.4 ", false},
        {"1.2.3.", false},
        {"1.2.3.4.5", false},
        {"10.0.0.0/8", false},
        {"1.2.3.x:80", false},
        {"-1.2.3.4", false},
        {"+1.2.3.4", false},
        {"010.1.1.1", false},  // leading zero would be octal elsewhere
        {"1.2.3.4x", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.accepted, CIPAddr::IsIPv4Address(c.text)) << (c.text ? c.text : "(null)");
    }
}

TEST(CIPAddrParse, NonAddressTextIsRefusedAndLeavesDefault)
{
    const char* refused[] = {"1.2.3.", "1.2.3.4.5", "256.1.1.1", "x1.2.3.4", "1.2.3.4junk",
                             "1.2.3.4:443", "host.example", "::1/129", "FFFF::/FFFF", "::1/",
                             "::1/-1", "fe80::1/064x"};
    for (const char* text : refused) {
        CIPAddr a;
        // Starting from an IPv6 value with prefix length 64 makes family, address, prefix length
        // and text all differ from the default, so anything left over after the refusal would
        // show.
        ASSERT_EQ(0, a.setIPAddress("fe80::5/64"));
        long rc = a.setIPAddress(text);
        // "::1/129" is one past the longest IPv6 prefix, and "fe80::1/064x" has digits followed by
        // junk; both count as an invalid address, not as a bad parameter.
        EXPECT_EQ(IPADDR_ERROR_INVALID_IP_ADDRESS, rc) << text;
        EXPECT_TRUE(isDefault(a)) << text;
        EXPECT_TRUE(a == CIPAddr()) << text;
    }
}

TEST(CIPAddrParse, NullOrEmptyIsBadParameter)
{
    CIPAddr a;
    // The cast picks the text overload. Null and empty text have their own code, distinct from the
    // one for text that is present but is no address.
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, a.setIPAddress(static_cast<const char*>(nullptr)));
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, a.setIPAddress(""));
    long rc = 0;
    // A constructor cannot return a code, so this form reports through its first argument and
    // still leaves a usable default object.
    CIPAddr b(rc, static_cast<const char*>(nullptr));
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, rc);
    EXPECT_TRUE(isDefault(b));
}

TEST(CIPAddrParse, IPv6ConversionFailureReturnsSocketSupportCode)
{
    // Passes the syntax scan, refused by the converter.
    CIPAddr a;
    // Seven colons are what a full eight-group address has, but the first group is empty without a
    // "::" to stand for it.
    long rc = a.setIPAddress(":1:2:3:4:5:6:7");
    // The expected code depends on the host: where ipv6Installed() does not return 0, the failure
    // is reported as missing IPv6 support instead of a conversion error.
    long expected = CSocketSupport::ipv6Installed() == 0 ? SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS
                                                         : SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED;
    EXPECT_EQ(expected, rc);
    EXPECT_TRUE(isDefault(a));
}

// The suffix stays part of the text, and the prefix length outlives a later parse that names none.
// Reusing an object can therefore give a value unequal to a fresh one.
TEST(CIPAddrParse, PrefixSuffixKeptInTextAndLength)
{
    CIPAddr a = parse("fe80::1/64");
    EXPECT_TRUE(a.isIPv6());
    EXPECT_EQ(64u, a.getIPv6PrefixLength());
    EXPECT_STREQ("FE80::1/64", a.getIPAddrStr());

    // Re-parsing without a suffix keeps the old prefix length.
    ASSERT_EQ(0, a.setIPAddress("fe80::1"));
    EXPECT_EQ(64u, a.getIPv6PrefixLength());
    // Same address, but 64 is left from the first parse while the fresh value has 128, and IPv6
    // equality compares the two.
    EXPECT_FALSE(a == parse("fe80::1"));
}

// Text from a parse keeps its "::" and is only put in upper case; text built from bytes writes out
// eight groups, without leading zeros and without shortening. The two forms differ although the
// values are equal, so compare values and not strings.
TEST(CIPAddrText, CanonicalAndParsedForms)
{
    CIPAddr fromBytesV6 = fromBytes("fe80::1");
    EXPECT_STREQ("FE80:0:0:0:0:0:0:1", fromBytesV6.getIPAddrStr());
    EXPECT_TRUE(fromBytesV6 == parse("FE80::1"));

    CIPAddr zero = fromBytes("0.0.0.0");
    EXPECT_STREQ("0.0.0.0", zero.getIPAddrStr());
    EXPECT_STREQ("0.0.0.0", parse("0.0.0.0").getIPAddrStr());
    EXPECT_STREQ("10.1.2.3", fromBytes("10.1.2.3").getIPAddrStr());
    EXPECT_STREQ("2001:DB8:0:0:0:0:0:AB", fromBytes("2001:db8::ab").getIPAddrStr());
}

TEST(CIPAddrConstruct, BytesAndSockaddr)
{
    unsigned char four[4] = {192, 168, 1, 2};
    // Starting at 1 shows that the constructor itself writes the 0.
    long rc = 1;
    CIPAddr a(rc, four, 4);
    EXPECT_EQ(0, rc);
    EXPECT_STREQ("192.168.1.2", a.getIPAddrStr());

    // Only lengths 4 and 16 are used for valid addresses in these tests; 5 matches neither family
    // and is refused even though the pointer is good.
    unsigned char five[5] = {};
    CIPAddr b(rc, five, 5);
    EXPECT_EQ(IPADDR_ERROR_INVALID_IP_ADDRESS, rc);
    EXPECT_TRUE(isDefault(b));

    CIPAddr c(rc, nullptr, 4);
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, rc);

    // Port and scope id are set to non-zero values on purpose: the result must still equal the
    // same address made from plain bytes, so neither becomes part of the value.
    sockaddr_in6 sin6{};
    sin6.sin6_family = AF_INET6;
    sin6.sin6_port = htons(443);
    sin6.sin6_scope_id = 3;
    inet_pton(AF_INET6, "2001:db8::7", &sin6.sin6_addr);
    CIPAddr d(rc, reinterpret_cast<const sockaddr&>(sin6));
    EXPECT_EQ(0, rc);
    EXPECT_TRUE(d == fromBytes("2001:db8::7"));

    sockaddr other{};
    other.sa_family = AF_UNIX;
    CIPAddr e(rc, other);
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, rc);

    // The socket form with a foreign family leaves the value as it was.
    CIPAddr f = parse("10.0.0.9");
    // This differs from the text form, where a refusal resets the object to the default.
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, f.setIPAddress(other));
    EXPECT_STREQ("10.0.0.9", f.getIPAddrStr());
}

TEST(CIPAddrCopy, DeepCopyOfOwnedText)
{
    CIPAddr a = parse("fe80::1/64");
    CIPAddr b(a);
    CIPAddr c;
    c = a;
    // EXPECT_NE on two char pointers compares the pointers, so this asks for separate buffers; the
    // STREQ checks below compare the characters.
    EXPECT_NE(a.getIPAddrStr(), b.getIPAddrStr());
    EXPECT_STREQ(a.getIPAddrStr(), b.getIPAddrStr());
    EXPECT_STREQ(a.getIPAddrStr(), c.getIPAddrStr());
    // Changing the source after the copies were made would show through in b if it still shared
    // the source's text.
    ASSERT_EQ(0, a.setIPAddress("10.0.0.1"));
    EXPECT_STREQ("FE80::1/64", b.getIPAddrStr());
    // Self-assignment must not release the text before copying it, or c would lose its own value.
    c = c;
    EXPECT_STREQ("FE80::1/64", c.getIPAddrStr());
}

TEST(CIPAddrCompare, EqualityAndOrdering)
{
    // IPv4 equality ignores the prefix length, IPv6 equality does not.
    CIPAddr v4a = parse("10.0.0.1");
    CIPAddr v4b = fromBytes("10.0.0.1");
    EXPECT_TRUE(v4a == v4b);
    CIPAddr v6a = parse("2001:db8::1/64");
    CIPAddr v6b = parse("2001:db8::1");
    EXPECT_FALSE(v6a == v6b);

    // The family decides before the bytes do: the highest IPv4 address still sorts below the
    // lowest IPv6 one.
    EXPECT_TRUE(parse("255.255.255.255") < parse("::"));
    EXPECT_TRUE(parse("::") > parse("255.255.255.255"));
    // The order is numeric from the first byte on, not textual; as strings, "9" would sort after
    // "10".
    EXPECT_TRUE(parse("9.0.0.0") < parse("10.0.0.0"));
    EXPECT_TRUE(parse("10.0.0.2") > parse("10.0.0.1"));
    EXPECT_TRUE(parse("::2") < parse("1::"));
    EXPECT_FALSE(parse("10.0.0.1") == parse("::a00:1"));

    uint32_t word;
    // inet_pton writes the word in network byte order, which is the order the comparison with an
    // integer expects.
    inet_pton(AF_INET, "10.0.0.1", &word);
    EXPECT_TRUE(v4a == word);
    EXPECT_FALSE(parse("::a00:1") == word);
    // Zero is a special case: it matches the zero address of both families, while the non-zero
    // word above does not match an IPv6 address with the same low bytes.
    EXPECT_TRUE(parse("::") == 0u);
    EXPECT_TRUE(parse("0.0.0.0") == 0u);
    EXPECT_FALSE(v4a == 0u);

    std::map<CIPAddr, int> ordered;
    // Inserted in descending order, so the ascending walk below comes from operator< and not from
    // insertion.
    ordered[parse("::1")] = 3;
    ordered[parse("10.0.0.2")] = 2;
    ordered[parse("10.0.0.1")] = 1;
    int expected = 1;
    for (const auto& [addr, value] : ordered) {
        EXPECT_EQ(expected++, value);
    }
}

TEST(CIPAddrCompare, OrderingAgreesWithEquality)
{
    // Exactly one of <, == and > holds for every pair, so a set keeps every value that
    // equality tells apart: IPv6 values that differ only in prefix length, but not IPv4.
    // 10.0.0.1 carrying the prefix length 24 left from an earlier IPv6 value.
    CIPAddr v4prefixed = parse("::/24");
    const unsigned char v4bytes[4] = {10, 0, 0, 1};
    ASSERT_EQ(v4prefixed.setIPAddress(v4bytes, 4), 0);
    ASSERT_EQ(v4prefixed.getIPv6PrefixLength(), 24u);

    const std::vector<CIPAddr> values = {
        parse("10.0.0.1"),        v4prefixed,              parse("10.0.0.2"),
        parse("::1"),             parse("2001:db8::1/64"), parse("2001:db8::1"),
        parse("2001:db8::1/48"),  parse("2001:db8::2/32"), parse("::a00:1"),
    };
    // Nine values give 81 ordered pairs, each value paired with itself included.
    for (const CIPAddr& a : values) {
        for (const CIPAddr& b : values) {
            // A sum of 0 would mean two unequal values that neither precede nor follow each other,
            // which a set would merge; 2 or more would mean the operators contradict one another.
            const int holds = (a < b ? 1 : 0) + (a == b ? 1 : 0) + (a > b ? 1 : 0);
            EXPECT_EQ(holds, 1) << a.getIPAddrStr() << " / " << b.getIPAddrStr();
            EXPECT_EQ(a < b, b > a) << a.getIPAddrStr() << " / " << b.getIPAddrStr();
        }
    }

    std::set<CIPAddr> set(values.begin(), values.end());
    EXPECT_EQ(set.size(), values.size() - 1);  // only the two 10.0.0.1 values are equal
    EXPECT_EQ(set.count(parse("2001:db8::1/64")), 1u);
    EXPECT_EQ(set.count(parse("2001:db8::1")), 1u);
    // /96 is not among the values. Finding it would mean the lookup ignores the prefix length.
    EXPECT_EQ(set.count(parse("2001:db8::1/96")), 0u);

    // Addresses first, the prefix length only between equal IPv6 addresses.
    EXPECT_TRUE(parse("2001:db8::1/48") < parse("2001:db8::1/64"));
    // A value parsed without a suffix has length 128, so it sorts after /64. In the next check 128
    // against 32 does not matter, because the addresses already differ.
    EXPECT_TRUE(parse("2001:db8::1/64") < parse("2001:db8::1"));
    EXPECT_TRUE(parse("2001:db8::1") < parse("2001:db8::2/32"));
}

TEST(CIPAddrHash, KnownValueAndPrefixDependence)
{
    // A pinned number catches a change in the hash algorithm or its input that the relative checks
    // below would let through.
    EXPECT_EQ(0xC47353997238C0EEULL, parse("10.0.0.1").GetHashCode());
    EXPECT_EQ(parse("10.0.0.1").GetHashCode(), fromBytes("10.0.0.1").GetHashCode());
    // The hash must follow equality: IPv6 values that differ in prefix length are unequal, and
    // here they hash differently as well.
    EXPECT_NE(parse("fe80::1/64").GetHashCode(), parse("fe80::1").GetHashCode());
    EXPECT_NE(parse("10.0.0.1").GetHashCode(), parse("10.0.0.2").GetHashCode());
}

TEST(CIPAddrMask, AndInPlace)
{
    CIPAddr a = parse("10.1.2.3");
    a &= parse("255.255.0.0");
    EXPECT_STREQ("10.1.0.0", a.getIPAddrStr());

    CIPAddr b = parse("2001:db8:1:2::5/64");
    // Despite its look, the plain & also changes its left operand, which is why the result is not
    // assigned.
    b & parse("ffff:ffff::");
    EXPECT_STREQ("2001:DB8:0:0:0:0:0:0", b.getIPAddrStr());  // built text has no suffix
    // The length survives the AND although the rebuilt text no longer shows it.
    EXPECT_EQ(64u, b.getIPv6PrefixLength());

    // Other family or itself: no change.
    CIPAddr c = parse("10.1.2.3");
    c &= parse("ffff::");
    c &= c;
    EXPECT_STREQ("10.1.2.3", c.getIPAddrStr());
}

TEST(CIPAddrMask, PrefixLengthConversions)
{
    struct V4
    {
        const char* mask;
        unsigned int length;
    } v4[] = {{"255.255.240.0", 20}, {"255.0.255.0", 8}, {"255.255.255.255", 32}, {"0.0.0.0", 0},
              {"255.255.255.254", 31}, {"128.0.0.0", 1}};
    for (const auto& c : v4) {
        EXPECT_EQ(c.length, parse(c.mask).getPrefixLength()) << c.mask;
    }
    struct V6
    {
        const char* mask;
        unsigned int length;
    } v6[] = {{"FFFF:FFFF:FFFF:FFFF::", 64}, {"FFFF:0:FFFF::", 32}, {"::", 0},
              {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 128}, {"ffc0::", 10}};
    for (const auto& c : v6) {
        EXPECT_EQ(c.length, parse(c.mask).getPrefixLength()) << c.mask;
    }

    // Both boundaries are included: 0 gives an empty mask and 32 a full one, and each length must
    // survive the round trip.
    for (unsigned int n = 0; n <= 32; ++n) {
        uint32_t mask = CIPAddr::ConvertPrefixLengthToIPv4Mask(n);
        EXPECT_EQ(n, CIPAddr::ConvertIPv4MaskToPrefixLength(mask)) << n;
    }
    // A length above 32 is capped to the full mask and not refused.
    EXPECT_EQ(0xFFFFFFFFu, CIPAddr::ConvertPrefixLengthToIPv4Mask(40));
    // The mask is in network byte order, hence the htonl around the host-order constant.
    EXPECT_EQ(htonl(0xFFFFF000u), CIPAddr::ConvertPrefixLengthToIPv4Mask(20));
    for (unsigned int n = 0; n <= 128; ++n) {
        EXPECT_EQ(n, CIPAddr::ConvertIPv6MaskToPrefixLength(CIPAddr::ConvertPrefixLengthToIPv6Mask(n)));
    }
    // Ten bits are one full byte, 0xFF, plus the top two bits of the next, 0xC0; the remaining
    // bytes stay zero.
    in6_addr m = CIPAddr::ConvertPrefixLengthToIPv6Mask(10);
    EXPECT_EQ(0xFF, m.s6_addr[0]);
    EXPECT_EQ(0xC0, m.s6_addr[1]);
    EXPECT_EQ(0x00, m.s6_addr[2]);

    CIPAddr out;
    // An IPv4 value also yields an IPv6 mask, made from the prefix length 128 that it carries by
    // default.
    ASSERT_EQ(0, parse("10.0.0.1").getIPv6PrefixMask(out));
    EXPECT_TRUE(out.isIPv6());
    EXPECT_EQ(128u, out.getPrefixLength());
    ASSERT_EQ(0, parse("2001:db8::/48").getIPv6PrefixMask(out));
    EXPECT_STREQ("FFFF:FFFF:FFFF:0:0:0:0:0", out.getIPAddrStr());
}

TEST(CIPAddrMask, SanitizeInterfaceAddress)
{
    struct Case
    {
        const char* address;
        const char* mask;
        const char* result;
    } cases[] = {
        {"192.168.1.0", "255.255.255.0", "192.168.1.1"},
        {"192.168.1.255", "255.255.255.0", "192.168.1.1"},
        {"192.168.1.7", "255.255.255.0", "192.168.1.7"},
        {"192.168.1.0", "255.255.255.255", "192.168.1.0"},
        {"10.0.0.0", "255.255.255.254", "10.0.0.1"},
        {"10.0.0.1", "255.255.255.254", "10.0.0.1"},
        {"2001:db8::", "ffff:ffff:ffff:ffff::", "2001:DB8:0:0:0:0:0:1"},
        {"2001:db8::5", "ffff:ffff:ffff:ffff::", "2001:DB8::5"},
    };
    for (const auto& c : cases) {
        CIPAddr a = parse(c.address);
        EXPECT_EQ(0, a.SanitizeInterfaceAddress(parse(c.mask))) << c.address;
        EXPECT_STREQ(c.result, a.getIPAddrStr()) << c.address;
    }
    CIPAddr a = parse("10.0.0.0");
    // An IPv6 mask cannot be applied to an IPv4 address, so the families must match.
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, a.SanitizeInterfaceAddress(parse("ffff::")));
}

TEST(CIPAddrClassify, Table)
{
    struct Case
    {
        const char* text;
        // The rows fill these flags by position, so a flag added here needs a value at the same
        // place in the rows.
        bool multicast, linkLocal, siteLocal, uniqueLocal, global, loopback, zero, tunnel;
    } cases[] = {
        {"224.0.0.1", true, false, false, false, false, false, false, false},
        {"239.255.255.255", true, false, false, false, false, false, false, false},
        {"240.0.0.1", false, false, false, false, false, false, false, false},
        {"169.254.3.4", false, true, false, false, false, false, false, false},
        {"127.0.0.1", false, false, false, false, false, true, false, false},
        {"0.0.0.0", false, false, false, false, false, false, true, false},
        {"10.0.0.1", false, false, false, false, false, false, false, false},
        {"ff02::1", true, false, false, false, false, false, false, false},
        {"fe80::1234", false, true, false, false, false, false, false, false},
        {"febf::1", false, true, false, false, false, false, false, false},
        {"fec0::1", false, false, true, false, false, false, false, false},
        {"fd00::1", false, false, false, true, false, false, false, false},
        {"fc00::1", false, false, false, true, false, false, false, false},
        {"2001:db8::1", false, false, false, false, true, false, false, false},
        {"::1", false, false, false, false, false, true, false, false},
        {"fe80::1", false, true, false, false, false, true, false, false},
        {"::", false, false, false, false, false, false, true, false},
        {"2002:0102:0304::0102:0304", false, false, false, false, true, false, false, true},
        {"2002:0102:0304::1", false, false, false, false, true, false, false, false},
        {"2001:0:4136:e378::1", false, false, false, false, true, false, false, true},
        {"fe80::5efe:a00:1", false, true, false, false, false, false, false, true},
    };
    for (const auto& c : cases) {
        CIPAddr a = parse(c.text);
        EXPECT_EQ(c.multicast, a.IsMulticastAddress()) << c.text;
        EXPECT_EQ(c.linkLocal, a.IsLinkLocalAddress()) << c.text;
        EXPECT_EQ(c.siteLocal, a.IsIPv6SiteLocalAddress()) << c.text;
        EXPECT_EQ(c.uniqueLocal, a.IsIPv6UniqueLocalAddress()) << c.text;
        EXPECT_EQ(c.global, a.IsIPv6GlobalAddress()) << c.text;
        EXPECT_EQ(c.loopback, a.IsLoopbackAddress()) << c.text;
        EXPECT_EQ(c.zero, a.isZero()) << c.text;
        EXPECT_EQ(c.tunnel, a.Is6in4TunnelingAddress()) << c.text;
    }
    // Loopback needs the host prefix length.
    EXPECT_FALSE(parse("::1/64").IsLoopbackAddress());
}

TEST(CIPAddrClassify, IsatapAndScope)
{
    CIPAddr v4;
    // The IPv4 address sits in the low 32 bits after 5efe: 0a00:0001 reads as 10.0.0.1.
    EXPECT_TRUE(parse("fe80::5efe:a00:1").Is6in4IsatapAddress(v4));
    EXPECT_STREQ("10.0.0.1", v4.getIPAddrStr());
    EXPECT_FALSE(parse("10.0.0.1").Is6in4IsatapAddress(v4));
    EXPECT_TRUE(isDefault(v4));

    // fe80::3 and fe80::2 are used because fe80::1 would count as loopback too.
    EXPECT_TRUE(parse("fe80::3").HasSameScope(parse("fe80::2")));
    EXPECT_FALSE(parse("fe80::2").HasSameScope(parse("2001:db8::2")));
    EXPECT_TRUE(parse("2001:db8::1").HasSameScope(parse("2a00::1")));
    EXPECT_FALSE(parse("10.0.0.1").HasSameScope(parse("2001:db8::1")));
    EXPECT_TRUE(parse("10.0.0.1").HasSameScope(parse("192.168.0.1")));
    // Loopback is a scope of its own, also for IPv4.
    EXPECT_FALSE(parse("10.0.0.1").HasSameScope(parse("127.0.0.1")));
}

TEST(CIPAddrKame, MakeAndFix)
{
    CIPAddr a = parse("fe80::1");
    EXPECT_FALSE(a.IsKameMangledAddress());
    // The interface index goes into the second 16-bit group, so 4 turns FE80:0: into FE80:4:, and
    // fixing sets that group back to zero. The bytes are restored but the text is not: it stays in
    // the eight-group form.
    ASSERT_EQ(0, a.MakeKameMangledAddress(4));
    EXPECT_STREQ("FE80:4:0:0:0:0:0:1", a.getIPAddrStr());
    EXPECT_TRUE(a.IsKameMangledAddress());
    ASSERT_EQ(0, a.FixKameMangledAddress());
    EXPECT_STREQ("FE80:0:0:0:0:0:0:1", a.getIPAddrStr());
    EXPECT_FALSE(a.IsKameMangledAddress());

    CIPAddr withPrefix = parse("fe80::1/64");
    ASSERT_EQ(0, withPrefix.MakeKameMangledAddress(7));
    // Unlike the AND with a mask, this rewrite keeps the suffix in the text.
    EXPECT_STREQ("FE80:7:0:0:0:0:0:1/64", withPrefix.getIPAddrStr());
    EXPECT_EQ(64u, withPrefix.getIPv6PrefixLength());

    CIPAddr global = parse("2001:db8::1");
    // Embedding applies to link-local addresses. For a global one both calls succeed without doing
    // anything, as the unchanged "::" form shows.
    EXPECT_EQ(0, global.MakeKameMangledAddress(4));
    EXPECT_EQ(0, global.FixKameMangledAddress());
    EXPECT_STREQ("2001:DB8::1", global.getIPAddrStr());

    CIPAddr v4 = parse("10.0.0.1");
    in6_addr any{};
    // An IPv4 value cannot take IPv6 bytes through this call; it does not switch family.
    EXPECT_EQ(IPADDR_ERROR_UNEXPECTED, v4.updateIPv6Address(any));
}

TEST(CIPAddrMac, FromEui64)
{
    std::string mac = "stale";
    // The low eight bytes are 02 11 22 ff fe 33 44 55. The ff fe filler in the middle is dropped
    // and the 0x02 bit of the first byte is flipped, so 02 becomes 00.
    EXPECT_EQ(0, parse("fe80::0211:22ff:fe33:4455").ExtractMacAddress(mac));
    EXPECT_EQ("00:11:22:33:44:55", mac);
    // Without ff fe in the middle there is no MAC to recover, and the result of the earlier call
    // must be cleared.
    EXPECT_EQ(IPADDR_ERROR_UNEXPECTED, parse("fe80::1").ExtractMacAddress(mac));
    EXPECT_TRUE(mac.empty());
    EXPECT_EQ(IPADDR_ERROR_UNEXPECTED, parse("10.0.0.1").ExtractMacAddress(mac));
}

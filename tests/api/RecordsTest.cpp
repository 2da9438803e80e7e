// Route, protocol and firewall records: their printed lines, hashes and protocol facts.
#include "common/AgentStateTypes.h"
#include "vpnapi/FirewallInfo.h"
#include "vpnapi/ProtocolInfo.h"
#include "vpnapi/RouteInfo.h"

#include <boost/container_hash/hash.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

namespace {

// Records are built from literal values and compared with literal results. Routes and firewall
// rules are streamed through the two print overloads, so padding, trailing blanks and an empty
// result all count in the comparison. Each of the two parameterized suites runs one test body over
// a table of rows. The hash tests rebuild the expected numbers with a local mixing step, and the
// protocol test reads the labelled values back. No state is shared, so the tests can run in any
// order.
std::string print(const RouteInfo& route)
{
    std::ostringstream os;
    os << route;
    return os.str();
}

std::string print(const FirewallInfo& rule)
{
    std::ostringstream os;
    os << rule;
    return os.str();
}

// One row holds the three constructor arguments and the exact text expected. An empty line means
// that the route prints nothing at all, not a blank line.
struct RouteLineCase {
    const char* network;
    const char* subnet;
    const char* hosts;
    const char* line;
};

class RouteLine : public ::testing::TestWithParam<RouteLineCase>
{
};

TEST_P(RouteLine, PrintsTheColumnsOrNothing)
{
    const RouteLineCase& c = GetParam();
    EXPECT_EQ(print(RouteInfo(c.network, c.subnet, c.hosts)), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, RouteLine,
    ::testing::Values(
        RouteLineCase{"10.1.0.0", "16", "", "10.1.0.0                                16"},
        RouteLineCase{"10.1.0.0", "16", "a.example,b.example",
                      "10.1.0.0                                16  (a.example,b.example)"},
        RouteLineCase{"2001:db8::", "128", "", "2001:db8::                              128"},
        RouteLineCase{"10.1.0.0", "255.255.0.0", "", ""},                                // a dotted mask
        RouteLineCase{"2001:0db8:0000:0000:0000:0000:0000:0001", "64", "",  // 39 characters fit...
                      "2001:0db8:0000:0000:0000:0000:0000:0001 64"},
        RouteLineCase{"2001:0db8:0000:0000:0000:0000:0000:00011", "64", "", ""}));  // ...40 do not

TEST(RouteInfoTest, CopiesAndHashes)
{
    RouteInfo a("10.0.0.0", "8", "intranet.example");
    // The pointer constructor copies the fields, and a null pointer gives a record with empty
    // fields instead of failing.
    RouteInfo b(&a);
    RouteInfo empty(nullptr);
    RouteInfo c("10.0.0.0", "8");
    EXPECT_EQ(b.getHostNames(), "intranet.example");
    EXPECT_EQ(empty.getNetwork(), "");
    EXPECT_EQ(a.getHashCode(), b.getHashCode());
    EXPECT_NE(a.getHashCode(), c.getHashCode());

    // An empty list gives the starting seed 0. Null entries are skipped without a mixing step, and
    // the order of the routes counts.
    EXPECT_EQ(RouteInfo::HashCombine({}), 0u);
    EXPECT_EQ(RouteInfo::HashCombine({&a, nullptr, &c}), RouteInfo::HashCombine({&b, &c}));
    EXPECT_NE(RouteInfo::HashCombine({&a, &c}), RouteInfo::HashCombine({&c, &a}));
}

namespace {

// Boost's 64-bit hash_combine step: seed := mix(seed + 0x9e3779b9 + value).
uint64_t combineStep(uint64_t seed, uint64_t value)
{
    // The sum and the products wrap modulo 2^64, so all of this must stay in unsigned 64-bit
    // arithmetic.
    uint64_t x = seed + 0x9e3779b9ULL + value;
    x ^= x >> 32;
    x *= 0xe9846af9b1a615dULL;
    x ^= x >> 32;
    x *= 0xe9846af9b1a615dULL;
    x ^= x >> 28;
    return x;
}

}  // namespace

TEST(RouteInfoTest, HashesCombineWithBoostsMixStep)
{
    // The step gives the known address hash of 10.0.0.1 (one word, 0x0100000A).
    ASSERT_EQ(combineStep(0, 0x0100000AULL), 0xC47353997238C0EEULL);

    const boost::hash<std::string> text;
    RouteInfo a("10.0.0.0", "8", "intranet.example");
    RouteInfo c("2001:db8::", "64");
    EXPECT_EQ(a.getHashCode(),
              combineStep(combineStep(combineStep(0, text("10.0.0.0")), text("8")), text("intranet.example")));
    // This route has no host names, yet the empty text still takes its own third step. Leaving it
    // out would give a different hash.
    EXPECT_EQ(c.getHashCode(), combineStep(combineStep(combineStep(0, text("2001:db8::")), text("64")), text("")));
    EXPECT_EQ(RouteInfo::HashCombine({&a, nullptr, &c}),
              combineStep(combineStep(0, a.getHashCode()), c.getHashCode()));
}

struct FirewallCase {
    // The enum values are kept as plain integers so that rows can hold values without a name, such
    // as interface 3 or protocol 5; the test body casts them.
    uint32_t interface;
    uint32_t permission;
    uint32_t protocol;
    unsigned short srcStart, srcEnd, dstStart, dstEnd;
    const char* address;
    unsigned int prefix;
    const char* line;
};

class FirewallLine : public ::testing::TestWithParam<FirewallCase>
{
};

TEST_P(FirewallLine, PrintsEachFieldFollowedByOneBlank)
{
    const FirewallCase& c = GetParam();
    FirewallInfo rule(static_cast<FW_Interface>(c.interface), static_cast<FW_Permission>(c.permission),
                      static_cast<FW_Protocol>(c.protocol), c.srcStart, c.srcEnd, c.dstStart, c.dstEnd, c.address,
                      c.prefix);
    EXPECT_EQ(print(rule), c.line);
    // Printing a copy as well shows that copying keeps each printed field.
    EXPECT_EQ(print(FirewallInfo(rule)), c.line);
}

// Source ports come before the address and destination ports after it. A range with equal ends
// prints one number, so 1024 to 1024 gives 1024 but 443 to 8443 gives 443-8443. The prefix is
// printed as an unsigned number without a range check.
INSTANTIATE_TEST_SUITE_P(
    Rules, FirewallLine,
    ::testing::Values(FirewallCase{2, 1, 2, 0, 65535, 53, 53, "10.0.0.0", 8, "Private Allow UDP 0-65535 10.0.0.0/8 53 "},
                      FirewallCase{1, 2, 1, 1024, 1024, 443, 8443, "192.0.2.1", 32,
                                   "Public Deny TCP 1024 192.0.2.1/32 443-8443 "},
                      FirewallCase{1, 1, 3, 0, 0, 0, 0, "2001:db8::", 32, "Public Allow ICMP 0 2001:db8::/32 0 "},
                      FirewallCase{0, 0, 4, 1, 2, 3, 4, "0.0.0.0", 0, "Uknown Uknown ANY 1-2 0.0.0.0/0 3-4 "},
                      FirewallCase{3, 3, 5, 65535, 65535, 65535, 65535, "h", 4294967295u,
                                   "Uknown Uknown UKNOWN 65535 h/4294967295 65535 "}));

TEST(ProtocolInfoTest, FillsTheFourFacts)
{
    ProtocolInfo active(STATE_CONNECTED, PROTOCOL_VERSION_TLS1_3, PROTOCOL_CIPHER_UNKNOWN, COMPR_NONE, true);
    EXPECT_TRUE(active.isActive());
    EXPECT_EQ(active.getProtocolMap(), (std::map<std::string, std::string>{{"Protocol State: ", "Connected"},
                                                                           {"Protocol: ", "TLSv1.3"},
                                                                           {"Protocol Cipher: ", "Unknown"},
                                                                           {"Protocol Compression: ", "None"}}));
    EXPECT_EQ(active.getProtocolValue(ProtocolInfo::Protocol), "TLSv1.3");
    // Values are keyed by the full label, with its colon and blank. A shortened label finds
    // nothing and gives an empty text.
    EXPECT_EQ(active.getProtocolValue("Protocol"), "");

    ProtocolInfo other(STATE_AUTHENTICATING, PROTOCOL_VERSION_DTLS1_2, PROTOCOL_CIPHER_AES256_GCM_SHA384,
                       COMPR_LZS, false);
    ProtocolInfo copy(&other);
    EXPECT_FALSE(copy.isActive());
    // A state that is known but not connected, here authenticating, reads as Disconnected; the
    // undefined state below reads as Unknown.
    EXPECT_EQ(copy.getProtocolValue(ProtocolInfo::State), "Disconnected");
    EXPECT_EQ(copy.getProtocolValue(ProtocolInfo::Cipher), "AES256_GCM_SHA384");
    EXPECT_EQ(copy.getProtocolValue(ProtocolInfo::Compression), "LZS");

    ProtocolInfo unknownState(STATE_UNDEFINED, PROTOCOL_VERSION_UNKNOWN, PROTOCOL_CIPHER_UNKNOWN, COMPR_DEFLATE,
                              false);
    EXPECT_EQ(unknownState.getProtocolValue(ProtocolInfo::State), "Unknown");

    const char* const* table = ProtocolInfo::getProtocolInfoStringTable();
    EXPECT_STREQ(table[0], "Protocol State: ");
    EXPECT_STREQ(table[3], "Protocol Compression: ");
    // The table ends with a null pointer after its four labels, so a caller can walk it without a
    // count.
    EXPECT_EQ(table[4], nullptr);
}

}  // namespace

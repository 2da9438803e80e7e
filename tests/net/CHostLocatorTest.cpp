// The host locator without a resolver: address literals of both families against the
// family filters, the default port, known addresses for a host name, the URL form taken as
// https, the two SetLocation forms and their failures, clearing, ports, and equality.
#include "net/CHostLocator.h"

#include "net/CIPAddrList.h"
#include "net/IHostLocatorCB.h"

#include "NetTestSupport.h"
#include "common/LogTestSupport.h"

#include <gtest/gtest.h>

using nettest::parse;

namespace {

// Starts a captured log for each test, so that a refusal can be checked by its message as well as
// by its status code.
class HostLocatorTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
    }
};

// One literal, the family filter it is built with, and the state expected afterwards, which is
// checked for refused literals too.
struct LiteralCase
{
    const char* text;
    ADDR_FAMILY family;
    long result;
    const char* ipv4;  // expected addresses ("" for zero)
    const char* ipv6;
    const char* port;
    // Null in the accepted rows; the test reads it only when result is not 0.
    const char* error;  // logged on refusal
};

// Refused rows still expect port 443: the text has been parsed and given its default port before
// the family check turns the address down. With ADDR_FAMILY_NONE the message names IPv4 because
// the literal is IPv4.
const LiteralCase kLiteralCases[] = {
    {"10.1.2.3:8443", ADDR_FAMILY_ANY, 0, "10.1.2.3", "", "8443", nullptr},
    {"https://10.1.2.3/path", ADDR_FAMILY_IPV4, 0, "10.1.2.3", "", "443", nullptr},
    {"[2001:db8::7]:444", ADDR_FAMILY_ANY, 0, "", "2001:db8::7", "444", nullptr},
    {"https://[2001:db8::7]/", ADDR_FAMILY_IPV6, 0, "", "2001:db8::7", "443", nullptr},
    {"[2001:db8::7]", ADDR_FAMILY_IPV4, HOSTLOCATOR_ERROR_BAD_PARAMETER, "", "", "443",
     "CHostLocator not configured to support IPv6 addresses"},
    {"10.1.2.3", ADDR_FAMILY_IPV6, HOSTLOCATOR_ERROR_BAD_PARAMETER, "", "", "443",
     "CHostLocator not configured to support IPv4 addresses"},
    {"10.1.2.3", ADDR_FAMILY_NONE, HOSTLOCATOR_ERROR_BAD_PARAMETER, "", "", "443",
     "CHostLocator not configured to support IPv4 addresses"},
};

// Checks addresses and port in each row, then splits: an accepted literal must show the same URL
// in its three forms, a refused one must have logged the reason and the step that failed.
TEST_F(HostLocatorTest, AddressLiteralsAndFamilies)
{
    for (const LiteralCase& c : kLiteralCases) {
        m_store->Clear();
        long rc = -1;
        // The arguments after the text are the known IPv4 address, the known IPv6 address, whether
        // to resolve, the callback, the family filter and the time limit in milliseconds.
        // Resolution is off here, so no row depends on a name server.
        const CHostLocator locator(rc, c.text, nullptr, nullptr, false, nullptr, c.family, 5000);
        EXPECT_EQ(rc, c.result) << c.text;
        EXPECT_EQ(locator.getIPv4Addr(), *c.ipv4 != '\0' ? parse(c.ipv4) : CIPAddr()) << c.text;
        EXPECT_EQ(locator.getIPv6Addr().isZero(), *c.ipv6 == '\0') << c.text;
        if (*c.ipv6 != '\0') {
            EXPECT_EQ(locator.getIPv6Addr(), parse(c.ipv6)) << c.text;
        }
        EXPECT_EQ(locator.getURL().m_port, c.port) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(locator.getHostKind(), CHostLocator::HOST_KIND_ADDRESS) << c.text;
            EXPECT_TRUE(locator.getInitialURL() == locator.getURL()) << c.text;
            EXPECT_TRUE(locator.getLocationURL() == locator.getURL()) << c.text;
        } else {
            EXPECT_TRUE(logged(c.error)) << c.text;
            EXPECT_TRUE(logged("CHostLocator::buildHostLocator")) << c.text;
        }
    }
}

// Bad input comes back through rc, since a constructor has no return value; the object exists
// either way.
TEST_F(HostLocatorTest, BadArguments)
{
    long rc = 0;
    // The cast picks the text constructor; a bare nullptr would not say which kind of argument is
    // meant.
    const CHostLocator none(rc, static_cast<const char*>(nullptr), nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY,
                            5000);
    EXPECT_EQ(rc, HOSTLOCATOR_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(logged("Invalid URL."));
    const CHostLocator empty(rc, "", nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY, 5000);
    EXPECT_EQ(rc, HOSTLOCATOR_ERROR_BAD_PARAMETER);

    const CIPAddr v6 = parse("2001:db8::1");
    // An IPv6 address in the IPv4 position is refused although the filter allows both families:
    // the position decides which family is expected.
    const CHostLocator swapped(rc, "gw.example", &v6, nullptr, false, nullptr, ADDR_FAMILY_ANY, 5000);
    EXPECT_EQ(rc, HOSTLOCATOR_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(logged("Invalid IP address family."));

    // The URL parser's own code reaches the caller here and is not turned into
    // HOSTLOCATOR_ERROR_BAD_PARAMETER.
    const CHostLocator unparsable(rc, "ftp://gw.example/", nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY, 5000);
    EXPECT_EQ(rc, URL_ERROR_BAD_PROTOCOL);
    EXPECT_TRUE(logged("Failed to parse URL ftp://gw.example/"));
}

// With resolution off, the addresses passed in are the only source, so what the getters return
// must be exactly these, less any the filter refuses.
TEST_F(HostLocatorTest, KnownAddressesOfAHostName)
{
    const CIPAddr v4 = parse("10.1.2.3");
    const CIPAddr v6 = parse("2001:db8::3");
    long rc = -1;
    const CHostLocator both(rc, "https://gw.example:8443/x", &v4, &v6, false, nullptr, ADDR_FAMILY_ANY, 5000);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(both.getHostKind(), CHostLocator::HOST_KIND_NAME);
    EXPECT_EQ(both.getIPv4Addr(), v4);
    EXPECT_EQ(both.getIPv6Addr(), v6);
    EXPECT_EQ(both.getPort(), 8443);

    // An address the family refuses is ignored with a warning; the build succeeds.
    const CHostLocator ipv6Only(rc, "gw.example", &v4, &v6, false, nullptr, ADDR_FAMILY_IPV6, 5000);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(ipv6Only.getIPv4Addr().isZero());
    EXPECT_EQ(ipv6Only.getIPv6Addr(), v6);
    EXPECT_TRUE(logged("CHostLocator not configured to support IPv4 addresses"));
    EXPECT_EQ(ipv6Only.getPort(), 443);
}

// Only the protocol is replaced: http with port 8080 becomes https still on 8080, and the path
// keeps its query.
TEST_F(HostLocatorTest, TheUrlFormIsTakenAsHttps)
{
    long rc = -1;
    const URL http(rc, "http://gw.example:8080/login?x=1");
    ASSERT_EQ(rc, 0);
    const CHostLocator locator(rc, http, nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY, 5000);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(locator.getURL().m_protocol, URL::PROTOCOL_HTTPS);
    EXPECT_EQ(locator.getURL().m_host, "gw.example");
    EXPECT_EQ(locator.getURL().m_port, "8080");
    EXPECT_EQ(locator.getURL().m_location, "/login?x=1");
}

// A default locator has the family NONE, which makes resolving a successful no-op but setting an
// address an error. After that refusal the host is still empty and the kind is still the initial
// one.
TEST_F(HostLocatorTest, DefaultLocatorAcceptsNoAddress)
{
    CHostLocator locator;
    EXPECT_EQ(locator.getAddrFamily(), ADDR_FAMILY_NONE);
    EXPECT_EQ(locator.getTimeLimit(), 5000u);
    EXPECT_EQ(locator.getHostKind(), CHostLocator::HOST_KIND_NAME);
    EXPECT_EQ(locator.ResolveHostname(nullptr), 0) << "no family: nothing to look up";
    EXPECT_EQ(locator.SetLocation(parse("10.0.0.5"), 443), HOSTLOCATOR_ERROR_BAD_PARAMETER);
    EXPECT_EQ(locator.getHostKind(), CHostLocator::HOST_KIND_NAME);
    EXPECT_TRUE(locator.getURL().m_host.empty());
    CIPAddr out;
    EXPECT_EQ(locator.resolveHostNameAlt("gw.example", false, 100, out), HOSTLOCATOR_ERROR_NOT_IMPLEMENTED);
}

// The steps share one locator and their order matters: each starts from the state the one before
// left, which shows that old addresses and ports do not linger.
TEST_F(HostLocatorTest, SetLocation)
{
    long rc = -1;
    CHostLocator locator(rc, "gw.example", nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY, 5000);
    ASSERT_EQ(rc, 0);

    // An address literal in the text takes the port argument, whatever the text says.
    EXPECT_EQ(locator.SetLocation("10.0.0.5:8080", 443), 0);
    EXPECT_EQ(locator.getHostKind(), CHostLocator::HOST_KIND_ADDRESS);
    EXPECT_EQ(locator.getIPv4Addr(), parse("10.0.0.5"));
    EXPECT_EQ(locator.getPort(), 443);
    EXPECT_TRUE(locator.getLocationURL() == locator.getURL());
    EXPECT_EQ(locator.getInitialURL().m_host, "gw.example") << "the initial URL never changes";

    // So does an IPv6 literal.
    EXPECT_EQ(locator.SetLocation(std::string("https://[2001:db8::5:1]:8443/"), 443), 0);
    EXPECT_EQ(locator.getIPv6Addr(), parse("2001:db8::5:1"));
    // The IPv4 address set by the previous step must be gone; a new location replaces both
    // families, not just its own.
    EXPECT_TRUE(locator.getIPv4Addr().isZero());
    EXPECT_EQ(locator.getPort(), 443);

    // The address form, IPv6: the URL holds the address.
    EXPECT_EQ(locator.SetLocation(parse("2001:db8::5:1"), 9443), 0);
    // Compared with the address's own text form, not the literal typed here, because formatting
    // may change the letters' case.
    EXPECT_EQ(locator.getURL().m_host, parse("2001:db8::5:1").getIPAddrStr());
    EXPECT_EQ(locator.getPort(), 9443);

    // Failures leave the locator cleared.
    EXPECT_EQ(locator.SetLocation(std::string("ftp://x/"), 443), URL_ERROR_BAD_PROTOCOL);
    EXPECT_TRUE(locator.getURL().m_host.empty());
    EXPECT_TRUE(locator.getIPv6Addr().isZero());
    EXPECT_EQ(locator.getHostKind(), CHostLocator::HOST_KIND_NAME);

    // This text parses well and fails later, at the family filter; the locator must end up cleared
    // on that path as well.
    CHostLocator v4only(rc, "gw.example", nullptr, nullptr, false, nullptr, ADDR_FAMILY_IPV4, 5000);
    EXPECT_EQ(v4only.SetLocation(std::string("[2001:db8::9]"), 443), HOSTLOCATOR_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(logged("CHostLocator::SetLocation"));
    EXPECT_TRUE(v4only.getURL().m_host.empty());
    EXPECT_EQ(v4only.getHostKind(), CHostLocator::HOST_KIND_NAME);
}

// A URL refused by either way in is logged up to its query, which may carry a token.
TEST_F(HostLocatorTest, RefusedUrlsAreLoggedWithoutTheirQuery)
{
    long rc = 0;
    const CHostLocator built(rc, "ftp://gw.example/p?token=Q-SECRET-1", nullptr, nullptr, false, nullptr,
                             ADDR_FAMILY_ANY, 5000);
    EXPECT_EQ(rc, URL_ERROR_BAD_PROTOCOL);
    EXPECT_TRUE(logged("Failed to parse URL ftp://gw.example/p"));
    CHostLocator located(rc, "gw.example", nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY, 5000);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(located.SetLocation(std::string("ftp://x/q?token=Q-SECRET-2#f"), 443), URL_ERROR_BAD_PROTOCOL);
    EXPECT_TRUE(logged("Failed to parse URL ftp://x/q"));
    // The presence checks above would not notice extra text after the path, so each captured entry
    // is searched. Both tokens share the prefix Q-SECRET, which lets one search cover the two ways
    // in.
    for (const auto& entry : entries()) EXPECT_EQ(entry.text.find("Q-SECRET"), std::string::npos) << entry.text;
}

TEST_F(HostLocatorTest, ClearingAndPorts)
{
    const CIPAddr v4 = parse("10.1.2.3");
    const CIPAddr v6 = parse("2001:db8::3");
    long rc = -1;
    CHostLocator locator(rc, "gw.example:7", &v4, &v6, false, nullptr, ADDR_FAMILY_ANY, 5000);
    EXPECT_EQ(locator.getPort(), 7);
    // The family names what is cleared, not what is kept: IPV4 leaves only the IPv6 address, ANY
    // leaves neither, and NONE leaves both.
    struct
    {
        ADDR_FAMILY family;
        bool v4Kept, v6Kept;
    } cases[] = {
        {ADDR_FAMILY_NONE, true, true},
        {ADDR_FAMILY_IPV4, false, true},
        {ADDR_FAMILY_IPV6, true, false},
        {ADDR_FAMILY_ANY, false, false},
    };
    for (const auto& c : cases) {
        // Clearing a copy gives each row both addresses to start from and leaves the original
        // whole for ClearLocation below.
        CHostLocator copy(locator);
        copy.ClearAddr(c.family);
        EXPECT_EQ(!copy.getIPv4Addr().isZero(), c.v4Kept) << c.family;
        EXPECT_EQ(!copy.getIPv6Addr().isZero(), c.v6Kept) << c.family;
    }
    locator.ClearLocation();
    EXPECT_TRUE(locator.getURL().m_host.empty());
    // A cleared location reports port 0, not the default 443. The initial URL and the family
    // filter survive the clearing.
    EXPECT_EQ(locator.getPort(), 0);
    EXPECT_TRUE(locator.getIPv4Addr().isZero());
    EXPECT_EQ(locator.getInitialURL().m_host, "gw.example");
    EXPECT_EQ(locator.getAddrFamily(), ADDR_FAMILY_ANY);

    // The answer depends on the text passed in: an address literal of either family needs no
    // look-up, a name does.
    EXPECT_FALSE(locator.needToResolve("10.1.2.3"));
    EXPECT_FALSE(locator.needToResolve("2001:db8::3"));
    EXPECT_TRUE(locator.needToResolve("gw.example"));
}

// Locators a and b differ in callback and in the case of the host, and must be equal. The next
// three each change one thing that counts: the time limit, the family filter or the path.
TEST_F(HostLocatorTest, EqualityIgnoresTheCallbackOnly)
{
    struct Callback : IHostLocatorCB
    {
        long GetDnsServersForNameResolution(CIPAddrList&) override { return 0; }
    } one, two;
    const CIPAddr v4 = parse("10.1.2.3");
    long rc = -1;
    const CHostLocator a(rc, "https://GW.example/x", &v4, nullptr, false, &one, ADDR_FAMILY_ANY, 5000);
    const CHostLocator b(rc, "https://gw.example/x", &v4, nullptr, false, &two, ADDR_FAMILY_ANY, 5000);
    const CHostLocator slower(rc, "https://gw.example/x", &v4, nullptr, false, &one, ADDR_FAMILY_ANY, 6000);
    const CHostLocator v4only(rc, "https://gw.example/x", &v4, nullptr, false, &one, ADDR_FAMILY_IPV4, 5000);
    const CHostLocator otherPath(rc, "https://gw.example/y", &v4, nullptr, false, &one, ADDR_FAMILY_ANY, 5000);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == slower);
    EXPECT_FALSE(a == v4only);
    EXPECT_FALSE(a == otherPath);

    CHostLocator assigned;
    assigned = a;
    EXPECT_TRUE(assigned == a);
    // Equality ignores the callback, so a lost pointer would go unnoticed above; it needs its own
    // check.
    EXPECT_EQ(assigned.getCallback(), static_cast<IHostLocatorCB*>(&one));
    // Self-assignment must not clear the members before copying them.
    assigned = assigned;
    EXPECT_TRUE(assigned == a);
}

TEST(URLSetPortTest, DecimalWithoutLeadingZeros)
{
    URL url;
    for (const auto& [port, text] : std::vector<std::pair<uint16_t, const char*>>{
             {443, "443"}, {0, "0"}, {65535, "65535"}, {8, "8"}}) {
        // The old text is longer than most of the results, so a partial overwrite would show: port
        // 8 must give 8, not 80999. The values 0 and 65535 are the ends of the uint16_t range.
        url.m_port = "00999";
        url.setPort(port);
        EXPECT_EQ(url.m_port, text);
    }
}

}  // namespace

/*
 * Checks the socket helpers against the running system: text to address and back, name lookups,
 * source address choice, closing descriptors and IPv6 detection. Expected values come from the
 * system's own calls or from fixed literals. Where the outcome depends on whether the host has
 * IPv6, the test first asks ipv6Installed and adapts. Several tests preset an output with a marker
 * value to see whether a call overwrites it or leaves it alone. The last test covers the bitwise
 * helpers for raw IPv6 addresses.
 */
#include "net/CIPv6Util.h"
#include "net/CSocketSupport.h"
#include "net/CIPAddr.h"

#include "common/TempDir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A bad literal only records a failure and yields the zero address, because a function that
// returns a value can't use the ASSERT macros.
in6_addr v6(const char* text)
{
    in6_addr a{};
    EXPECT_EQ(1, inet_pton(AF_INET6, text, &a)) << text;
    return a;
}

// Gives the compressed lower-case form of inet_ntop, unlike CIPAddr, whose text is upper case.
std::string v6Text(const in6_addr& a)
{
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &a, text, sizeof(text));
    return text;
}

// Lets tests pick the code to expect on hosts without IPv6 instead of failing there.
bool ipv6Works()
{
    return CSocketSupport::ipv6Installed() == 0;
}


}  // namespace

TEST(CSocketSupportText, IPv4StringToAddressIsStrict)
{
    in_addr out{};
    EXPECT_EQ(0, CSocketSupportBase::stringToAddress("10.1.2.3", out));
    EXPECT_EQ(inet_addr("10.1.2.3"), out.s_addr);
    // The broadcast address has the same bits that inet_addr returns for an error, so only a
    // separate status code can tell the two apart.
    EXPECT_EQ(0, CSocketSupportBase::stringToAddress("255.255.255.255", out));
    EXPECT_EQ(0xFFFFFFFFu, out.s_addr);

    // Exactly four decimal parts are accepted. Short forms such as 1.2.3 and hexadecimal parts,
    // which inet_addr would take, must be refused.
    const char* refused[] = {"not an address", "1.2.3.", "1.2.3", "0x7f.0.0.1", "1.2.3.4:80",
                             "256.0.0.1", ""};
    for (const char* text : refused) {
        in_addr untouched{};
        // A marker value: a refused text must leave the output unchanged.
        untouched.s_addr = 0x01020304;
        EXPECT_EQ(SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS, CSocketSupportBase::stringToAddress(text, untouched)) << text;
        EXPECT_EQ(0x01020304u, untouched.s_addr) << text;
    }
    EXPECT_EQ(SOCKETSUPPORT_ERROR_BAD_PARAMETER, CSocketSupportBase::stringToAddress(nullptr, out));
}

TEST(CSocketSupportText, IPv6StringToAddress)
{
    in6_addr out{};
    EXPECT_EQ(0, CSocketSupport::stringToAddress("2001:db8::1", out));
    EXPECT_TRUE(CIPv6Util::IPv6SameAddress(v6("2001:db8::1"), out));
    // Null is reported as a bad parameter whether or not the host has IPv6.
    EXPECT_EQ(SOCKETSUPPORT_ERROR_BAD_PARAMETER, CSocketSupport::stringToAddress(static_cast<const char*>(nullptr), out));
    // For text that is not IPv6, the code depends on the host: a conversion error with IPv6
    // present, otherwise "not supported".
    long expected = ipv6Works() ? SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS : SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED;
    EXPECT_EQ(expected, CSocketSupport::stringToAddress("10.0.0.1", out));
}

TEST(CSocketSupportText, StringFromAddress)
{
    sockaddr_storage s{};
    auto* sin = reinterpret_cast<sockaddr_in*>(&s);
    sin->sin_family = AF_INET;
    // The port is set to show that it does not appear in the resulting text.
    sin->sin_port = htons(443);
    inet_pton(AF_INET, "192.0.2.7", &sin->sin_addr);
    std::string text;
    ASSERT_EQ(0, CSocketSupportBase::stringFromAddress(s, text));
    EXPECT_EQ("192.0.2.7", text);

    // An unset family reads as IPv4.
    sin->sin_family = 0;
    ASSERT_EQ(0, CSocketSupportBase::stringFromAddress(s, text));
    EXPECT_EQ("192.0.2.7", text);

    sockaddr_storage s6{};
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&s6);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_addr = v6("2001:db8::a:1");
    ASSERT_EQ(0, CSocketSupportBase::stringFromAddress(s6, text));
    EXPECT_EQ("2001:db8::a:1", text);
}

TEST(CSocketSupportResolve, LiteralAndLocalhostLookups)
{
    // The last argument selects the family: false asks for IPv4, true for IPv6.
    CIPAddr out;
    ASSERT_EQ(0, CSocketSupportBase::getHostIPAddrByName("10.1.2.3", out, false));
    EXPECT_STREQ("10.1.2.3", out.getIPAddrStr());
    ASSERT_EQ(0, CSocketSupportBase::getHostIPAddrByName("localhost", out, false));
    EXPECT_TRUE(out.IsLoopbackAddress());
    ASSERT_EQ(0, CSocketSupportBase::getHostIPAddrByName("2001:db8::5", out, true));
    EXPECT_STREQ("2001:DB8:0:0:0:0:0:5", out.getIPAddrStr());

    // The IPv4-mapped form is refused for IPv6 and leaves out as it was.
    CIPAddr kept;
    // Holds a known address so that the failed lookup below can be seen to leave it in place.
    kept.setIPAddress("10.9.9.9");
    EXPECT_EQ(SOCKETSUPPORT_ERROR_GETADDRINFO,
              CSocketSupportBase::getHostIPAddrByName("::ffff:10.1.2.3", kept, true));
    EXPECT_STREQ("10.9.9.9", kept.getIPAddrStr());

    EXPECT_EQ(SOCKETSUPPORT_ERROR_BAD_PARAMETER, CSocketSupportBase::getHostIPAddrByName("", out, false));
    EXPECT_EQ(SOCKETSUPPORT_ERROR_BAD_PARAMETER, CSocketSupportBase::getHostIPAddrByName(nullptr, out, false));
    // An IPv6 literal asked for as IPv4 cannot resolve.
    EXPECT_EQ(SOCKETSUPPORT_ERROR_GETADDRINFO, CSocketSupportBase::getHostIPAddrByName("2001:db8::5", out, false));

    // The overload that fills a vector answers "not implemented" even for a name that resolves,
    // and adds nothing.
    std::vector<CIPAddr> all;
    EXPECT_EQ(SOCKETSUPPORT_ERROR_NOT_IMPLEMENTED, CSocketSupportBase::getHostIPAddrByName("localhost", all, false));
    EXPECT_TRUE(all.empty());
}

TEST(CSocketSupportResolve, ResolveAddressSetsPort)
{
    sockaddr_storage out{};
    // Family 0 leaves the choice to the resolver, which picks AF_INET for this literal.
    ASSERT_EQ(0, CSocketSupportBase::resolveAddress("127.0.0.1", 29754, out, 0, SOCK_STREAM, IPPROTO_TCP));
    const auto* bytes = reinterpret_cast<const unsigned char*>(&out);
    // The port must be in network byte order: 29754 is 0x743A, so after the two-byte family field
    // come 0x74 and then 0x3A. Checking single bytes keeps the test independent of the host's byte
    // order.
    EXPECT_EQ(0x74, bytes[2]);
    EXPECT_EQ(0x3A, bytes[3]);
    EXPECT_EQ(AF_INET, out.ss_family);

    ASSERT_EQ(0, CSocketSupportBase::resolveAddress("::1", 443, out, AF_INET6, SOCK_STREAM, 0));
    EXPECT_EQ(AF_INET6, out.ss_family);
    EXPECT_EQ(htons(443), reinterpret_cast<const sockaddr_in6*>(&out)->sin6_port);

    EXPECT_EQ(SOCKETSUPPORT_ERROR_BAD_PARAMETER, CSocketSupportBase::resolveAddress("", 1, out, 0, 0, 0));
    // An IPv6 literal can't satisfy a request limited to AF_INET.
    EXPECT_EQ(SOCKETSUPPORT_ERROR_GETADDRINFO, CSocketSupportBase::resolveAddress("::1", 1, out, AF_INET, 0, 0));
}

TEST(CSocketSupportResolve, HostNames)
{
    std::string name;
    ASSERT_EQ(0, CSocketSupportBase::getHostName(name));
    EXPECT_FALSE(name.empty());

    // Reverse lookup of the loopback address through the hosts file only.
    std::ifstream hosts("/etc/hosts");
    std::string content((std::istreambuf_iterator<char>(hosts)), std::istreambuf_iterator<char>());
    // Without a hosts entry the reverse lookup could depend on a name server, so the rest is
    // skipped. The check of the local host name has already run by then.
    if (content.find("127.0.0.1") == std::string::npos) {
        GTEST_SKIP() << "no loopback entry in /etc/hosts";
    }
    CIPAddr loopback;
    loopback.setIPAddress("127.0.0.1");
    std::string reverse;
    ASSERT_EQ(0, CSocketSupportBase::getHostName(loopback, 0, reverse));
    EXPECT_FALSE(reverse.empty());
}

TEST(CSocketSupportSource, LoopbackDestination)
{
    CIPAddr destination;
    destination.setIPAddress("127.0.0.1");
    CIPAddr source;
    // An unrelated address, so that the loopback result can only come from the call.
    source.setIPAddress("10.9.9.9");
    ASSERT_EQ(0, CSocketSupportBase::DetermineSourceAddress(destination, source));
    EXPECT_TRUE(source.IsLoopbackAddress());

    if (ipv6Works()) {
        CIPAddr v6dest;
        v6dest.setIPAddress("::1");
        // Both outcomes are allowed, since IPv6 may be installed without a loopback address. On
        // failure the output is reset, not kept, so the earlier IPv4 loopback result must be gone.
        long rc = CSocketSupportBase::DetermineSourceAddress(v6dest, source);
        if (rc == 0) {
            EXPECT_TRUE(source.isIPv6());
        } else {
            // No IPv6 loopback configured: the output is the IPv4 any-address.
            EXPECT_EQ(SOCKETSUPPORT_ERROR_CONNECT, rc);
            EXPECT_STREQ("0.0.0.0", source.getIPAddrStr());
        }
    }
}

TEST(CSocketSupportClose, Descriptors)
{
    // A negative descriptor gets its own code, while a number that merely isn't open, such as 1 <<
    // 20, gives the close failure.
    EXPECT_EQ(SOCKETSUPPORT_ERROR_BAD_HANDLE, CSocketSupport::CloseSocket(-1));
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, CSocketSupport::CloseSocket(fd));
    // A number far above any open descriptor.
    EXPECT_EQ(SOCKETSUPPORT_ERROR_CLOSE_FAILURE, CSocketSupport::CloseSocket(1 << 20));
}

TEST(CSocketSupportIPv6, EnabledFollowsSettingFiles)
{
    TempDir dir;
    std::string disabled = dir.Write("all", "1\n");
    std::string enabled = dir.Write("default", "0\n");
    std::string empty = dir.Write("empty", "");
    // The baseline for the cases below: when no setting file disables IPv6, ipv6Enabled returns
    // whatever this probe returned.
    long installed = CSocketSupport::ipv6Installed();

    // One file holding 1 is enough to disable IPv6, whatever its position in the list. A 0, an
    // empty file and a missing file do not disable it.
    EXPECT_EQ(SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED, CSocketSupport::ipv6Enabled({disabled, enabled}));
    EXPECT_EQ(SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED, CSocketSupport::ipv6Enabled({enabled, disabled}));
    EXPECT_EQ(installed, CSocketSupport::ipv6Enabled({enabled, empty}));
    EXPECT_EQ(installed, CSocketSupport::ipv6Enabled({"/nonexistent/disable_ipv6"}));

    // The capability answers agree with the system's own probe.
    bool supported = CSocketSupport::ipv6Enabled() == 0;
    EXPECT_EQ(supported, CIPv6Util::IsIPv6VpnConnectionSupported());
    EXPECT_EQ(supported, CIPv6Util::IsIPv6FullCapabilitySupported());
    EXPECT_EQ(supported, CIPv6Util::IsIPv6SplitTunnelingSupported());
    EXPECT_EQ(supported, CIPv6Util::IsIPv6ClientDnsServerSupported());
}

TEST(CSocketSupportSockets, ProbeSocketsAreClosed)
{
    // DetermineSourceAddress and the IPv6 probe close their sockets; the descriptor they
    // would have taken is the next free one again afterwards.
    // /dev/null rather than dup(0): standard input may be closed (CI runs without one).
    int before = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(before, 0);
    // Frees the number again. POSIX hands out the lowest free descriptor, so the next open gets
    // the same one unless something in between stayed open. If before is 5 and a probe kept its
    // socket, after would be 6.
    close(before);
    CIPAddr destination;
    destination.setIPAddress("127.0.0.1");
    CIPAddr source;
    CSocketSupportBase::DetermineSourceAddress(destination, source);
    CSocketSupport::ipv6Installed();
    int after = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(before, after);
    close(after);
}

TEST(CIPv6Util, RawHelpers)
{
    // Two spellings of one address must compare equal, as the comparison works on the binary form.
    EXPECT_TRUE(CIPv6Util::IPv6SameAddress(v6("2001:db8::1"), v6("2001:db8:0::1")));
    EXPECT_FALSE(CIPv6Util::IPv6SameAddress(v6("2001:db8::1"), v6("2001:db8::2")));
    EXPECT_EQ("2001:db8::", v6Text(CIPv6Util::IPv6AndAddress(v6("2001:db8::1"), v6("ffff:ffff::"))));
    EXPECT_TRUE(CIPv6Util::IPv6IsDefaultAddress(v6("::")));
    EXPECT_FALSE(CIPv6Util::IPv6IsDefaultAddress(v6("::1")));
    // A solicited-node address is the prefix ff02::1:ff00:0 with the low 24 bits of the unicast
    // address. Here those bits are 56:789a, so the 34 of the group 3456 is dropped.
    EXPECT_EQ("ff02::1:ff56:789a",
              v6Text(CIPv6Util::IPv6DeriveSolicitedNodeAddress(v6("2001:db8::1:2:3456:789a"))));
}

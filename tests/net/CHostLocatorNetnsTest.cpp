// The host locator against the system resolver, in network and mount namespaces of its
// own: names come from a hosts file laid over /etc/hosts, and the only DNS server is a UDP
// socket on 127.0.0.1:53 that takes queries and never answers (the resolver gives up after
// one second). Names resolve per family filter; a name the resolver cannot answer fails
// with the time-limit code long before the resolver gives up, or when the caller cancels,
// and the abandoned look-ups end on their own later; reverse resolution replaces a literal
// or a dotless name.
#include "net/CHostLocator.h"

#include "common/CCEvent.h"
#include "net/CTimedNameLookup.h"

#include "NetTestSupport.h"
#include "NetnsTestSupport.h"
#include "common/LogTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

using nettest::parse;

namespace {

class HostLocatorNetnsTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
    }

    // Inside the namespaces: the hosts file, the silent server and the resolver's options.
    void Prepare()
    {
        m_root = std::make_unique<nettest::NamespaceRoot>();
        m_root->Overlay("/etc/hosts", "127.0.0.1 localhost\n"
                                      "10.20.30.40 gw.test\n"
                                      "2001:db8::40 gw.test\n"
                                      "10.20.30.41 v4only.test\n"
                                      "2001:db8::41 v6only.test\n"
                                      "10.20.30.42 gw.lab.test gw\n");
        m_root->Overlay("/etc/nsswitch.conf", "hosts: files dns\n");
        m_root->Overlay("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
        m_silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(m_silent, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(m_silent, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0)
            << std::strerror(errno);
    }

    void TearDown() override
    {
        if (m_silent >= 0) ::close(m_silent);
        CapturedLogTest::TearDown();
    }

    std::unique_ptr<nettest::NamespaceRoot> m_root;
    int m_silent = -1;
};

TEST_F(HostLocatorNetnsTest, NamesResolveThroughTheHostsFilePerFamily)
{
    if (!nettest::RunInOwnNamespaces()) return;
    Prepare();
    struct
    {
        const char* text;
        ADDR_FAMILY family;
        const char* ipv4;  // "" for none
        const char* ipv6;
        const char* logged;
    } cases[] = {
        {"https://gw.test/", ADDR_FAMILY_ANY, "10.20.30.40", "2001:db8::40",
         "Host gw.test has been resolved to IP addresses 10.20.30.40, "},
        {"gw.test", ADDR_FAMILY_IPV4, "10.20.30.40", "", "Host gw.test has been resolved to IP address 10.20.30.40"},
        {"gw.test", ADDR_FAMILY_IPV6, "", "2001:db8::40", "Host gw.test has been resolved to IP address "},
        {"v6only.test:8443", ADDR_FAMILY_IPV6, "", "2001:db8::41", "Host v6only.test has been resolved"},
    };
    for (const auto& c : cases) {
        m_store->Clear();
        long rc = -1;
        const CHostLocator locator(rc, c.text, nullptr, nullptr, true, nullptr, c.family, 5000);
        EXPECT_EQ(rc, 0) << c.text;
        EXPECT_EQ(locator.getHostKind(), CHostLocator::HOST_KIND_NAME) << c.text;
        EXPECT_EQ(locator.getIPv4Addr(), *c.ipv4 != '\0' ? parse(c.ipv4) : CIPAddr()) << c.text;
        EXPECT_EQ(locator.getIPv6Addr().isZero(), *c.ipv6 == '\0') << c.text;
        if (*c.ipv6 != '\0') {
            EXPECT_EQ(locator.getIPv6Addr(), parse(c.ipv6)) << c.text;
        }
        EXPECT_TRUE(logged(c.logged)) << c.text;
    }

    // A name pointed at later keeps the port of its text and is resolved there and then.
    long rc = -1;
    CHostLocator locator(rc, "10.0.0.1", nullptr, nullptr, false, nullptr, ADDR_FAMILY_IPV4, 5000);
    EXPECT_EQ(locator.SetLocation(std::string("gw.test:8080"), 443), 0);
    EXPECT_EQ(locator.getPort(), 8080);
    EXPECT_EQ(locator.getIPv4Addr(), parse("10.20.30.40"));
}

TEST_F(HostLocatorNetnsTest, AResolverThatNeverAnswersIsCutAtTheTimeLimit)
{
    if (!nettest::RunInOwnNamespaces()) return;
    Prepare();
    // Long enough for a hosts-file answer on a loaded machine under a sanitizer; the
    // resolver itself would wait a whole second (timeout:1) before it gives up.
    constexpr unsigned long LIMIT_MS = 400;
    constexpr auto RESOLVER_WAIT = std::chrono::milliseconds(1000);

    struct
    {
        const char* text;
        ADDR_FAMILY family;
        long result;
        const char* ipv4;
    } cases[] = {
        {"never.test", ADDR_FAMILY_IPV4, HOSTLOCATOR_ERROR_DNS_TIME_LIMIT_EXCEEDED, ""},
        {"never.test", ADDR_FAMILY_ANY, HOSTLOCATOR_ERROR_DNS_TIME_LIMIT_EXCEEDED, ""},
        // IPv4 from the hosts file; the IPv6 look-up goes to the silent server and is cut.
        {"v4only.test", ADDR_FAMILY_ANY, 0, "10.20.30.41"},
    };
    for (const auto& c : cases) {
        m_store->Clear();
        long rc = -1;
        CHostLocator locator(rc, c.text, nullptr, nullptr, false, nullptr, c.family, LIMIT_MS);
        ASSERT_EQ(rc, 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(locator.ResolveHostname(nullptr), c.result) << c.text;
        EXPECT_LT(std::chrono::steady_clock::now() - start, RESOLVER_WAIT) << c.text << ": the caller was kept";
        EXPECT_EQ(locator.getIPv4Addr(), *c.ipv4 != '\0' ? parse(c.ipv4) : CIPAddr()) << c.text;
        EXPECT_TRUE(locator.getIPv6Addr().isZero()) << c.text;
        if (c.result != 0) {
            EXPECT_TRUE(logged("Failed to resolve host never.test after more than 400 ms")) << c.text;
        }
    }

    // A build that resolves still succeeds, with no address.
    long rc = -1;
    const CHostLocator built(rc, "https://never.test/", nullptr, nullptr, true, nullptr, ADDR_FAMILY_ANY, LIMIT_MS);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(built.getIPv4Addr().isZero());
    EXPECT_TRUE(logged("CHostLocator::ResolveHostname"));

    // The abandoned look-ups finish when the resolver gives up; their answers go nowhere.
    EXPECT_GT(CTimedNameLookup::RunningLookups(), 0u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (CTimedNameLookup::RunningLookups() != 0 && std::chrono::steady_clock::now() < deadline) {
        ::poll(nullptr, 0, 20);
    }
    EXPECT_EQ(CTimedNameLookup::RunningLookups(), 0u);
}

TEST_F(HostLocatorNetnsTest, AbandonedLookupsAreCappedAndTheNextFailsAtOnce)
{
    if (!nettest::RunInOwnNamespaces()) return;
    Prepare();
    constexpr long TIMED_OUT = HOSTLOCATOR_ERROR_DNS_TIME_LIMIT_EXCEEDED;
    CTimedNameLookup::SetMaxRunningLookups(2);
    CIPAddr out;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(CTimedNameLookup::LookupAddress("never.test", false, std::chrono::milliseconds(50), TIMED_OUT, out),
                  TIMED_OUT);
    }
    EXPECT_EQ(CTimedNameLookup::RunningLookups(), 2u);
    // Both threads still wait for the silent server: a third look-up starts none.
    EXPECT_EQ(CTimedNameLookup::LookupAddress("never.test", false, std::chrono::seconds(5), TIMED_OUT, out),
              GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE);
    EXPECT_EQ(CTimedNameLookup::RunningLookups(), 2u);
    EXPECT_TRUE(logged("2 name look-ups are still waiting for the resolver"));

    // Once the resolver has given up on them, look-ups start again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (CTimedNameLookup::RunningLookups() != 0 && std::chrono::steady_clock::now() < deadline) {
        ::poll(nullptr, 0, 20);
    }
    ASSERT_EQ(CTimedNameLookup::RunningLookups(), 0u);
    EXPECT_EQ(CTimedNameLookup::LookupAddress("gw.test", false, std::chrono::seconds(5), TIMED_OUT, out), 0);
    EXPECT_EQ(out, parse("10.20.30.40"));
    CTimedNameLookup::SetMaxRunningLookups(CTimedNameLookup::DEFAULT_MAX_RUNNING_LOOKUPS);
}

// A look-up with a cancel descriptor answers, or times out, as one without; a cancel ends
// the wait for a name the resolver does not answer, and the abandoned look-up ends on its own.
TEST_F(HostLocatorNetnsTest, ACancelEndsTheWaitForALookUp)
{
    if (!nettest::RunInOwnNamespaces()) return;
    Prepare();
    constexpr long TIMED_OUT = HOSTLOCATOR_ERROR_DNS_TIME_LIMIT_EXCEEDED;
    constexpr long CANCELLED = GLOBAL_ERROR_UNKNOWN;  // any status the caller picks
    CScopedFd cancel[2];
    ASSERT_EQ(createPipe(cancel), 0);
    const auto limit = std::chrono::seconds(30);

    CSocketSupportBase::HostAddressAnswer answer;
    EXPECT_EQ(CTimedNameLookup::LookupAddressAnswer("gw.test", false, limit, TIMED_OUT, cancel[0].get(), CANCELLED,
                                                    answer),
              0);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.address, parse("10.20.30.40"));
    EXPECT_EQ(CTimedNameLookup::LookupAddressAnswer("never.test", false, std::chrono::milliseconds(50), TIMED_OUT,
                                                    cancel[0].get(), CANCELLED, answer),
              TIMED_OUT);

    ASSERT_EQ(::write(cancel[1].get(), "x", 1), 1);
    EXPECT_EQ(CTimedNameLookup::LookupAddressAnswer("never.test", false, limit, TIMED_OUT, cancel[0].get(), CANCELLED,
                                                    answer),
              CANCELLED);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (CTimedNameLookup::RunningLookups() != 0 && std::chrono::steady_clock::now() < deadline) {
        ::poll(nullptr, 0, 20);
    }
    EXPECT_EQ(CTimedNameLookup::RunningLookups(), 0u);
}

TEST_F(HostLocatorNetnsTest, ReverseResolutionNamesALiteralOrADotlessName)
{
    if (!nettest::RunInOwnNamespaces()) return;
    Prepare();
    long rc = -1;
    const CHostLocator literal(rc, "10.20.30.40:8443", nullptr, nullptr, true, nullptr, ADDR_FAMILY_ANY, 5000);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(literal.getHostKind(), CHostLocator::HOST_KIND_FQDN);
    EXPECT_EQ(literal.getURL().m_host, "gw.test");
    EXPECT_EQ(literal.getURL().m_port, "8443");
    EXPECT_EQ(literal.getInitialURL().m_host, "10.20.30.40");
    EXPECT_EQ(literal.getIPv4Addr(), parse("10.20.30.40"));
    EXPECT_TRUE(logged("FQDN: gw.test"));

    const CHostLocator dotless(rc, "gw", nullptr, nullptr, true, nullptr, ADDR_FAMILY_IPV4, 5000);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(dotless.getIPv4Addr(), parse("10.20.30.42"));
    EXPECT_EQ(dotless.getHostKind(), CHostLocator::HOST_KIND_FQDN);
    EXPECT_EQ(dotless.getURL().m_host, "gw.lab.test");

    // Without resolution, or for a dotted name, the host text stays.
    const CHostLocator kept(rc, "10.20.30.40", nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY, 5000);
    EXPECT_EQ(kept.getHostKind(), CHostLocator::HOST_KIND_ADDRESS);
    const CHostLocator dotted(rc, "v4only.test", nullptr, nullptr, true, nullptr, ADDR_FAMILY_IPV4, 5000);
    EXPECT_EQ(dotted.getHostKind(), CHostLocator::HOST_KIND_NAME);

    // An address without a name: the literal stays, with a warning.
    const CHostLocator nameless(rc, "10.99.0.1", nullptr, nullptr, true, nullptr, ADDR_FAMILY_ANY, 100);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(nameless.getHostKind(), CHostLocator::HOST_KIND_ADDRESS);
    EXPECT_TRUE(logged("failed to resolve IP address 10.99.0.1"));
}

}  // namespace

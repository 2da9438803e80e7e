// The interface enumerator over injected sources: which getifaddrs entries become records
// (running, with a mask, loopback on request), link-layer addresses of any length, IPv4
// labels named by their device, kinds from a sysfs fixture, IPv6 masks as prefix lengths,
// the kept list walked once until cleared, DNS data from the configured resolv.conf, and the
// primary gateway picked from injected routes (lowest metric of the main table's unicast
// defaults), with the codes for a missing gateway, a missing default route and a failed read.
#include "net/CNetInterface.h"

#include "platform/CInterfaceAddressReader.h"
#include "platform/CRouteNetlinkReader.h"

#include "NetTestSupport.h"
#include "common/LogTestSupport.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <filesystem>
#include <linux/rtnetlink.h>
#include <net/if.h>

using nettest::parse;

namespace {

std::vector<uint8_t> bytesOf(const char* text)
{
    const CIPAddr address = parse(text);
    const auto* p = address.getAddressBytes().s6_addr;
    return {p, p + address.getAddressLength()};
}

// getifaddrs answers from the test, counting the walks.
class ListedAddresses : public CInterfaceAddressReader
{
public:
    int Read(std::vector<PlatformInterfaceAddress>& out) const override
    {
        // Counted before the outcome is known, so failing walks count too. The entries are handed
        // over even when a failure is set, so a caller that ignored the code would see data.
        ++reads;
        out = entries;
        return failure;
    }
    void Add(const char* name, unsigned int flags, const char* address, const char* mask, const char* peer = nullptr)
    {
        PlatformInterfaceAddress entry;
        entry.name = name;
        entry.flags = flags;
        entry.address = bytesOf(address);
        // The family follows from the number of bytes, so a test never states it and cannot
        // contradict the address.
        entry.family = entry.address.size() == 4 ? AF_INET : AF_INET6;
        // A null mask leaves the field empty, which is how the case of an interface without a
        // netmask is made.
        if (mask != nullptr) entry.netmask = bytesOf(mask);
        if (peer != nullptr) entry.peer = bytesOf(peer);
        entries.push_back(entry);
    }
    // Link-layer addresses arrive as entries of their own with the AF_PACKET family, so the
    // enumerator has to match them to the IP entries by device name.
    void AddLink(const char* name, std::vector<uint8_t> bytes)
    {
        PlatformInterfaceAddress entry;
        entry.name = name;
        entry.family = AF_PACKET;
        entry.address = std::move(bytes);
        entries.push_back(entry);
    }

    std::vector<PlatformInterfaceAddress> entries;
    int failure = 0;
    // Mutable because Read() is const in the interface it overrides.
    mutable int reads = 0;
};

// Routes from the test.
class ListedRoutes : public CRouteNetlinkReader
{
public:
    // Hands out the routes of the requested family only and leaves table, type and metric
    // unfiltered, so choosing among them is up to the enumerator.
    int DumpRoutes(int family, std::vector<PlatformRoute>& out) const override
    {
        out.clear();
        for (const PlatformRoute& route : routes) {
            if (route.family == family) out.push_back(route);
        }
        return failure;
    }
    int GetRoute(const uint8_t*, size_t, PlatformRoute& out) const override
    {
        // The destination is ignored: each query gets the one prepared answer. Unless a test sets
        // the failure to 0, that answer is "unreachable".
        out = toDestination;
        return toDestinationFailure;
    }
    // No destination is set on the route. A null gateway stands for a default route by device
    // alone and is filed under IPv4, so an IPv6 route of that kind cannot be made here.
    void AddDefault(const char* gateway, uint32_t metric, uint32_t index, uint8_t table = RT_TABLE_MAIN,
                    uint8_t type = RTN_UNICAST)
    {
        PlatformRoute route;
        const std::vector<uint8_t> bytes = gateway != nullptr ? bytesOf(gateway) : std::vector<uint8_t>();
        route.family = gateway == nullptr || bytes.size() == 4 ? AF_INET : AF_INET6;
        route.gateway = bytes;
        route.gatewayFamily = route.family;
        route.priority = metric;
        route.outputIndex = index;
        route.table = table;
        route.type = type;
        routes.push_back(route);
    }

    std::vector<PlatformRoute> routes;
    int failure = 0;
    PlatformRoute toDestination;
    int toDestinationFailure = ENETUNREACH;
};

// Both flags are needed for an entry to be listed; "down0" below has IFF_UP alone and is left out.
constexpr unsigned int kUpAndRunning = IFF_UP | IFF_RUNNING;

// Wires an enumerator to test data alone: listed addresses, listed routes, a sysfs tree in a
// temporary directory and a resolv.conf. The sources hold pointers to the fixture's members, which
// outlive the enumerators because those are locals of the test bodies.
class NetInterfaceTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
        namespace fs = std::filesystem;
        fs::create_directories(m_files.Path("sys/eth0"));
        fs::create_directories(m_files.Path("devices/eth0"));
        // In sysfs "device" is a link to the backing device, so the fixture needs a real link with
        // an existing target and not a plain directory.
        fs::create_directory_symlink(m_files.Path("devices/eth0"), m_files.Path("sys/eth0/device"));
        m_files.Write("sys/eth0/type", "1\n");
        // br0 has a "bridge" directory as well as a device link and is expected to be both bridge
        // and physical. ppp0 has a device link too, yet is expected not to be physical. ib0 has no
        // directory at all.
        fs::create_directories(m_files.Path("sys/br0/bridge"));
        fs::create_directories(m_files.Path("devices/br0"));
        fs::create_directory_symlink(m_files.Path("devices/br0"), m_files.Path("sys/br0/device"));
        fs::create_directories(m_files.Path("sys/ppp0"));
        fs::create_directory_symlink(m_files.Path("devices/eth0"), m_files.Path("sys/ppp0/device"));

        m_sources.addresses = &m_addresses;
        m_sources.routes = &m_routes;
        m_sources.sysfsNetRoot = m_files.Path("sys");
        m_sources.resolvConfPath = m_files.Write("resolv.conf", "domain corp.example\nnameserver 10.0.0.53\n");
    }

    // Expects success, so the case of a failing walk calls EnumerateInterfaces itself.
    std::vector<CNetInterfaceBase::CInterfaceInfo> Enumerate(CNetInterface& interfaces, bool withDns = false,
                                                             bool excludeLoopback = true)
    {
        std::vector<CNetInterfaceBase::CInterfaceInfo> list;
        EXPECT_EQ(interfaces.EnumerateInterfaces(list, withDns, excludeLoopback, true), 0);
        return list;
    }

    TempDir m_files;
    ListedAddresses m_addresses;
    ListedRoutes m_routes;
    NetInterfaceSources m_sources;
};

TEST_F(NetInterfaceTest, EntriesFromTheAddressList)
{
    // Twenty bytes, far more than the six of Ethernet. Values 0 to 19 make a truncated or shifted
    // address visible, the last byte being printed as 13 in hexadecimal.
    std::vector<uint8_t> infiniband(20);
    for (size_t i = 0; i < infiniband.size(); ++i) infiniband[i] = static_cast<uint8_t>(i);
    m_addresses.AddLink("eth0", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e});
    m_addresses.AddLink("ib0", infiniband);
    m_addresses.AddLink("ppp0", {});
    m_addresses.Add("lo", kUpAndRunning | IFF_LOOPBACK, "127.0.0.1", "255.0.0.0");
    m_addresses.Add("eth0", kUpAndRunning | IFF_BROADCAST, "10.1.0.1", "255.255.255.0");
    // Arrives under the label, but has to be reported as eth0 and with eth0's link-layer address,
    // which is filed under the device name.
    m_addresses.Add("eth0:1", kUpAndRunning | IFF_BROADCAST, "10.1.0.9", "255.255.255.0");
    // Three full groups give 48 bits and fff0 gives 12 more, so the prefix is 60. It ends inside a
    // group and inside a byte, where counting whole units would go wrong.
    m_addresses.Add("eth0", kUpAndRunning, "2001:db8:1::1", "ffff:ffff:ffff:fff0::");
    m_addresses.Add("ib0", kUpAndRunning, "10.7.0.1", "255.255.0.0");
    m_addresses.Add("br0", kUpAndRunning, "10.3.0.1", "255.255.240.0");
    m_addresses.Add("ppp0", kUpAndRunning | IFF_POINTOPOINT, "10.9.0.1", "255.255.255.255", "10.9.0.2");
    m_addresses.Add("down0", IFF_UP, "10.4.0.1", "255.255.255.0");       // up, not running
    m_addresses.Add("nomask0", kUpAndRunning, "10.6.0.1", nullptr);            // no netmask
    long rc = -1;
    CNetInterface interfaces(rc, m_sources);
    ASSERT_EQ(rc, 0);

    const auto list = Enumerate(interfaces);
    struct Expected
    {
        const char* name;
        const char* address;
        unsigned int prefix;
        std::string mac;
        bool physical, bridge, p2p;
    };
    // In the order in which the addresses were added. Of the nine, three are missing: lo by
    // request, down0 because it is not running and nomask0 because it has no mask.
    const Expected expected[] = {
        {"eth0", "10.1.0.1", 24, "00-1a-2b-3c-4d-5e", true, false, false},
        {"eth0", "10.1.0.9", 24, "00-1a-2b-3c-4d-5e", true, false, false},
        {"eth0", "2001:db8:1::1", 60, "00-1a-2b-3c-4d-5e", true, false, false},
        {"ib0", "10.7.0.1", 16, "00-01-02-03-04-05-06-07-08-09-0a-0b-0c-0d-0e-0f-10-11-12-13", false, false, false},
        {"br0", "10.3.0.1", 20, "", true, true, false},
        {"ppp0", "10.9.0.1", 32, "", false, false, true},
    };
    // Fatal, because the loop indexes both sequences by the same counter.
    ASSERT_EQ(list.size(), std::size(expected));
    for (size_t i = 0; i < list.size(); ++i) {
        const Expected& e = expected[i];
        EXPECT_STREQ(list[i].m_szName, e.name) << i;
        EXPECT_EQ(list[i].m_ipAddress, parse(e.address)) << i;
        EXPECT_EQ(list[i].m_prefixLength, e.prefix) << i;
        EXPECT_EQ(list[i].m_macAddress, e.mac) << i;
        EXPECT_EQ(list[i].m_bPhysical, e.physical) << i;
        EXPECT_EQ(list[i].m_bBridge, e.bridge) << i;
        EXPECT_EQ(list[i].m_bPointToPoint, e.p2p) << i;
        EXPECT_FALSE(list[i].m_bInternalCoprocessor) << i;
        EXPECT_TRUE(list[i].m_dnsServers.empty()) << i;
    }
    EXPECT_EQ(Enumerate(interfaces, false, false).size(), list.size() + 1) << "loopback on request";

    CIPAddr mask;
    EXPECT_EQ(interfaces.GetAssociatedIPMask(parse("2001:db8:1::1"), mask), 0);
    // The way back: from the stored length of 60 the same mask has to be rebuilt.
    EXPECT_EQ(mask, parse("ffff:ffff:ffff:fff0::"));
    std::vector<CNetInterface::PPP_INTERFACE_INFO> links;
    EXPECT_EQ(interfaces.enumeratePPPInterfaces(links), 0);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].destinationAddress, parse("10.9.0.2"));

    // The earlier enumeration did not ask for DNS data and its entries had no servers; this one
    // asks, and each entry carries the contents of the resolv.conf written above.
    for (const auto& entry : Enumerate(interfaces, true)) {
        EXPECT_EQ(entry.m_dnsDomain, "corp.example") << entry.m_szName;
        EXPECT_EQ(entry.m_dnsServers, std::vector<CIPAddr>{parse("10.0.0.53")}) << entry.m_szName;
    }
    std::string domain;
    std::vector<CIPAddr> servers;
    // The family filters the servers but not the domain: the only server is IPv4, so the list is
    // empty while the domain is still given.
    EXPECT_EQ(interfaces.getDnsConfiguration("Global", ADDR_FAMILY_IPV6, domain, servers), 0);
    EXPECT_EQ(domain, "corp.example");
    EXPECT_TRUE(servers.empty());
    // A named interface has the resolver's data when it is there, none when it is not.
    EXPECT_EQ(interfaces.getDnsConfiguration("eth0", ADDR_FAMILY_ANY, domain, servers), 0);
    EXPECT_EQ(domain, "corp.example");
    EXPECT_EQ(servers, std::vector<CIPAddr>{parse("10.0.0.53")});
    // Names are compared exactly, so "ETH0" is as absent as an unknown or an empty name. The
    // outputs start with stale values to show that the call clears them although it returns 0.
    for (const char* absent : {"nosuch0", "ETH0", ""}) {
        domain = "stale";
        servers.assign(1, parse("10.0.0.1"));
        EXPECT_EQ(interfaces.getDnsConfiguration(absent, ADDR_FAMILY_ANY, domain, servers), 0) << absent;
        EXPECT_EQ(domain, "") << absent;
        EXPECT_TRUE(servers.empty()) << absent;
    }
    // Index 0 names no interface, although entries hold 0 for a family they have no index of.
    std::string indexName = "kept";
    EXPECT_EQ(interfaces.GetAssociatedInterfaceName(0ul, indexName), NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE);
    EXPECT_EQ(indexName, "kept");

    // What Linux has no source for.
    CIPAddr server = parse("10.0.0.67");
    EXPECT_EQ(interfaces.GetDhcpServerAddress(parse("10.1.0.1"), server), NETINTERFACE_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(server, CIPAddr());
    EXPECT_FALSE(CNetInterface::IsBackToMyMacEnabled());
}

TEST_F(NetInterfaceTest, KeptListIsWalkedOnceUntilCleared)
{
    m_addresses.Add("lo", kUpAndRunning | IFF_LOOPBACK, "127.0.0.1", "255.0.0.0");
    m_addresses.Add("eth0", kUpAndRunning, "10.1.0.1", "255.255.255.0");
    long rc = -1;
    CNetInterface interfaces(rc, m_sources);

    Enumerate(interfaces);
    Enumerate(interfaces);
    EXPECT_EQ(m_addresses.reads, 2) << "no caching until asked";

    interfaces.UseCachedAdapterAddresses();
    // Reset so that the count below covers just the calls made with caching on.
    m_addresses.reads = 0;
    EXPECT_EQ(Enumerate(interfaces).size(), 1u);
    EXPECT_EQ(Enumerate(interfaces, false, false).size(), 2u);
    unsigned int index = 0;
    std::string name;
    EXPECT_EQ(interfaces.GetLoopbackInfo(index, name), 0);
    // Three calls and one walk: the list without loopback, the list with it and the loopback
    // lookup are all served from the same kept entries.
    EXPECT_EQ(m_addresses.reads, 1);

    m_addresses.Add("eth0", kUpAndRunning, "10.1.0.2", "255.255.255.0");
    EXPECT_FALSE(interfaces.IsValidInterface(parse("10.1.0.2")));
    interfaces.ClearCachedAdapterAddresses();
    // Clearing drops the list but does not switch caching off; this call walks again and makes the
    // second read.
    EXPECT_TRUE(interfaces.IsValidInterface(parse("10.1.0.2")));
    EXPECT_EQ(m_addresses.reads, 2);

    // A walk that fails leaves nothing kept: the next call walks again.
    interfaces.ClearCachedAdapterAddresses();
    // The reader still supplies both interfaces' entries along with the error, so the code
    // returned and the following successful call show that they were not kept.
    m_addresses.failure = EACCES;
    std::vector<CNetInterfaceBase::CInterfaceInfo> list;
    EXPECT_EQ(interfaces.EnumerateInterfaces(list, false, true, true), NETINTERFACE_ERROR_UNEXPECTED);
    EXPECT_TRUE(logged("getifaddrs"));
    m_addresses.failure = 0;
    EXPECT_EQ(Enumerate(interfaces).size(), 2u);
}

// Two of the routes have lower metrics than the expected winner and must lose for another reason:
// metric 1 is in table 200 and metric 0 is an unreachable route. Among the main table's unicast
// routes, 10 beats 50, and the first of the two with metric 10 is taken.
TEST_F(NetInterfaceTest, PrimaryGatewayIsTheLowestMetricDefaultRoute)
{
    m_routes.AddDefault("10.1.0.254", 50, 2);
    m_routes.AddDefault("10.2.0.254", 10, 3);
    m_routes.AddDefault("10.3.0.254", 1, 4, 200);                  // another table
    m_routes.AddDefault("10.4.0.254", 0, 5, RT_TABLE_MAIN, RTN_UNREACHABLE);
    m_routes.AddDefault("10.5.0.254", 10, 6);                      // equal metric, later: not chosen
    m_routes.AddDefault("2001:db8::fe", 1024, 2);
    long rc = -1;
    CNetInterface interfaces(rc, m_sources);

    CIPAddr gateway;
    EXPECT_EQ(interfaces.GetPrimaryGatewayAddress(ADDR_FAMILY_IPV4, gateway), 0);
    EXPECT_EQ(gateway, parse("10.2.0.254"));
    EXPECT_EQ(interfaces.GetPrimaryGatewayAddress(ADDR_FAMILY_IPV6, gateway), 0);
    EXPECT_EQ(gateway, parse("2001:db8::fe"));

    m_routes.routes.clear();
    // An IPv4 default by device alone. The two families now fail differently: IPv4 has a route but
    // no gateway, IPv6 has no route.
    m_routes.AddDefault(nullptr, 0, 2);
    EXPECT_EQ(interfaces.GetPrimaryGatewayAddress(ADDR_FAMILY_IPV4, gateway), NETINTERFACE_ERROR_GATEWAY_NOT_FOUND);
    EXPECT_EQ(interfaces.GetPrimaryGatewayAddress(ADDR_FAMILY_IPV6, gateway),
              NETINTERFACE_ERROR_GLOBAL_IP_CONFIG_NOT_FOUND);
    EXPECT_TRUE(logged("Unable to get global IPv6 information"));
    // The list still contains the IPv4 route, so the changed code shows that a failed dump takes
    // precedence over whatever was read.
    m_routes.failure = EPERM;
    EXPECT_EQ(interfaces.GetPrimaryGatewayAddress(ADDR_FAMILY_IPV4, gateway), NETINTERFACE_ERROR_UNEXPECTED);
    EXPECT_TRUE(logged("RTM_GETROUTE"));
    // After a failure the caller gets an empty address and not the one from an earlier call.
    EXPECT_EQ(gateway, CIPAddr());
}

TEST_F(NetInterfaceTest, PathMtuTakesOnlyARouteThroughTheLocalInterface)
{
    // "lo" without the loopback flag stands for an interface the kernel knows by index.
    m_addresses.Add("lo", kUpAndRunning, "10.1.0.1", "255.255.255.0");
    // The index has to be one the kernel really assigned to "lo"; a made-up number would not match
    // the interface asked about.
    const unsigned int index = ::if_nametoindex("lo");
    ASSERT_NE(index, 0u);
    long rc = -1;
    CNetInterface interfaces(rc, m_sources);
    unsigned int mtu = 0;

    m_routes.toDestinationFailure = 0;
    m_routes.toDestination.outputIndex = index;
    m_routes.toDestination.mtu = 1300;
    EXPECT_EQ(interfaces.getPathMtuFromRouteTable("lo", parse("10.1.0.77"), mtu), 0);
    EXPECT_EQ(mtu, 1300u);
    // The same MTU, but through a different interface: the route is then treated as no match and
    // its 1300 is not used.
    m_routes.toDestination.outputIndex = index + 1000;
    EXPECT_EQ(interfaces.getPathMtuFromRouteTable("lo", parse("10.1.0.77"), mtu),
              NETINTERFACE_ERROR_MATCHING_ROUTE_NOT_FOUND);
    m_routes.toDestination.outputIndex = index;
    // The interface matches again, but 0 means that the route carries no MTU, which counts as no
    // match too.
    m_routes.toDestination.mtu = 0;
    EXPECT_EQ(interfaces.getPathMtuFromRouteTable("lo", parse("10.1.0.77"), mtu),
              NETINTERFACE_ERROR_MATCHING_ROUTE_NOT_FOUND);
    // No route to the destination is an ordinary outcome and shares the code of the cases above;
    // EBADMSG below is a failed query and gets the code for unexpected errors.
    m_routes.toDestinationFailure = ENETUNREACH;
    EXPECT_EQ(interfaces.getPathMtuFromRouteTable("lo", parse("10.1.0.77"), mtu),
              NETINTERFACE_ERROR_MATCHING_ROUTE_NOT_FOUND);
    m_routes.toDestinationFailure = EBADMSG;
    EXPECT_EQ(interfaces.getPathMtuFromRouteTable("lo", parse("10.1.0.77"), mtu), NETINTERFACE_ERROR_UNEXPECTED);
    // The successful call had set 1300, so 0 here shows that a failing call does not leave the old
    // value behind.
    EXPECT_EQ(mtu, 0u);
}

}  // namespace

// The interface enumerator against the kernel, each case in network and mount namespaces
// of its own holding veth pairs and a bridge with IPv4 and IPv6 addresses (one an IPv4
// label, one IPv6 link-local), an interface that is up but has no carrier, default routes
// of both families with metrics and host routes with a route MTU ("mtu lock 1300"). What
// the enumerator answers (addresses, masks, indexes, link-layer addresses, kinds, the
// primary gateway and interface, gateways per address, path MTUs) is compared with what
// `ip -j` reports in the same namespace; then the up/down switch, point-to-point links,
// the DNS data of every entry and the kept list.
#include "net/CNetInterface.h"

#include "net/CIPAddrList.h"

#include "NetTestSupport.h"
#include "NetnsTestSupport.h"
#include "common/LogTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <linux/if_tun.h>
#include <net/if.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <tuple>

using boost::property_tree::ptree;
using nettest::Ip;
using nettest::IpJson;
using nettest::JsonListHas;
using nettest::parse;

namespace {

// The namespace's interfaces and routes.
class NetnsTestbed
{
public:
    // Lays out the whole topology before any enumerator exists. The checks here are EXPECT, not
    // ASSERT, because a fatal assertion returns from the function and a constructor cannot use
    // one; a set-up failure is therefore recorded and the test body still runs.
    NetnsTestbed()
    {
        nettest::IpBatch({
            {"link", "add", "veth-a", "type", "veth", "peer", "name", "veth-b"},
            {"link", "add", "veth-c", "type", "veth", "peer", "name", "veth-d"},
            {"link", "add", "br-t", "type", "bridge"},
            // Only the addresses the test gives: no link-local address appears on its own.
            {"link", "set", "veth-a", "addrgenmode", "none"},
            {"link", "set", "veth-b", "addrgenmode", "none"},
            {"link", "set", "veth-c", "addrgenmode", "none"},
            {"link", "set", "veth-d", "addrgenmode", "none"},
            {"link", "set", "br-t", "addrgenmode", "none"},
            {"link", "set", "veth-a", "mtu", "1480"},
            // veth-d stays down: veth-c is up without a carrier, so not running.
            {"link", "set", "veth-a", "up"},
            {"link", "set", "veth-b", "up"},
            {"link", "set", "veth-c", "up"},
            {"link", "set", "br-t", "up"},
            {"addr", "add", "10.1.0.1/24", "dev", "veth-a"},
            {"addr", "add", "10.1.0.9/24", "dev", "veth-a", "label", "veth-a:1"},
            {"addr", "add", "2001:db8:1::1/64", "dev", "veth-a", "nodad"},
            {"addr", "add", "fe80::a/64", "dev", "veth-a", "nodad"},
            {"addr", "add", "10.2.0.1/16", "dev", "veth-b"},
            {"addr", "add", "2001:db8:2::1/48", "dev", "veth-b", "nodad"},
            {"addr", "add", "10.5.0.1/24", "dev", "veth-c"},
            {"addr", "add", "10.3.0.1/20", "dev", "br-t"},
            {"route", "add", "default", "via", "10.1.0.254", "dev", "veth-a", "metric", "50"},
            {"route", "add", "default", "via", "10.2.0.254", "dev", "veth-b", "metric", "10"},
            {"route", "add", "::/0", "via", "2001:db8:1::fe", "dev", "veth-a", "metric", "100"},
            {"route", "add", "::/0", "via", "2001:db8:2::fe", "dev", "veth-b", "metric", "300"},
            {"route", "add", "10.1.0.77/32", "via", "10.1.0.254", "dev", "veth-a", "mtu", "lock", "1300"},
            {"route", "add", "2001:db8:1::77/128", "via", "2001:db8:1::fe", "dev", "veth-a", "mtu", "1400"},
        });
        // Link state settles some time after "up" returns, so comparing at once could miss
        // interfaces. veth-c is left out of the wait because it never gets a carrier while its
        // peer is down.
        EXPECT_TRUE(nettest::WaitUntilRunning({"lo", "veth-a", "veth-b", "br-t"}));
        for (const auto& item : IpJson({"link"})) {
            const ptree& link = item.second;
            // A snapshot taken once: a link added or an MTU changed later in a test does not
            // appear here.
            m_links[link.get<std::string>("ifname")] = {link.get<unsigned int>("ifindex"), link.get<unsigned int>("mtu")};
        }
    }

    // Throws std::out_of_range for a name that was not there at construction, so a misspelt
    // interface ends the test instead of comparing with 0.
    unsigned int Index(const std::string& name) const { return m_links.at(name).first; }
    unsigned int LinkMtu(const std::string& name) const { return m_links.at(name).second; }
    // Lets a test replace files in its mount namespace, as the DNS case does with
    // /etc/resolv.conf.
    nettest::NamespaceRoot& Root() { return m_root; }

private:
    // Member initialisation comes before the constructor body, so this is in place when the first
    // ip command runs.
    nettest::NamespaceRoot m_root;
    std::map<std::string, std::pair<unsigned int, unsigned int>> m_links;  // index and MTU by name
};

// The text of an address made from its bytes, whichever way the value was made (a parsed
// value keeps the shape of the text it was parsed from).
std::string canonicalText(const CIPAddr& address)
{
    // Both sides of a comparison pass through here, so two spellings of one IPv6 address give
    // equal keys. The length given along with the bytes tells an IPv4 address from an IPv6 one.
    CIPAddr copy;
    copy.setIPAddress(&address.getAddressBytes(), address.getAddressLength());
    return copy.getIPAddrStr();
}

// One enumeration entry in the terms both sides can give.
using EntryKey = std::tuple<std::string /*name*/, std::string /*address*/, unsigned int /*prefix*/,
                            uint64_t /*index*/, std::string /*link-layer*/, bool /*point-to-point*/,
                            bool /*bridge*/, bool /*physical*/>;

// Turns one enumeration into a set that can be compared with fromIp(). Order does not count, and
// two identical entries would fold into one. DNS data is not requested, as the key has no place
// for it. A failing call is recorded and the entries returned so far are still converted.
std::set<EntryKey> enumerated(CNetInterface& interfaces, bool excludeLoopback)
{
    std::vector<CNetInterfaceBase::CInterfaceInfo> list;
    EXPECT_EQ(interfaces.EnumerateInterfaces(list, false, excludeLoopback, true), 0);
    std::set<EntryKey> keys;
    for (const auto& entry : list) {
        EXPECT_TRUE(entry.m_bOperational);
        // An entry describes one address and so has an index for that address's family; the index
        // of the other family has to stay 0.
        EXPECT_EQ(entry.m_ipAddress.isIPv6() ? entry.m_ipv4Index : entry.m_ipv6Index, 0u) << entry.m_szName;
        keys.emplace(entry.m_szName, canonicalText(entry.m_ipAddress), entry.m_prefixLength, entry.InterfaceIndex(),
                     entry.m_macAddress, entry.m_bPointToPoint, entry.m_bBridge, entry.m_bPhysical);
    }
    return keys;
}

// What `ip -d -j addr` shows for interfaces that are running.
std::set<EntryKey> fromIp(bool excludeLoopback)
{
    // Applies the enumerator's rules to the kernel's view: interfaces that are not running are
    // skipped, loopback is skipped on request, and each address makes one key. An interface
    // without addresses adds nothing.
    std::set<EntryKey> keys;
    for (const auto& item : IpJson({"-d", "addr"})) {
        const ptree& link = item.second;
        const ptree& flags = link.get_child("flags");
        if (!nettest::IsRunning(link)) continue;
        if (excludeLoopback && JsonListHas(flags, "LOOPBACK")) continue;
        // Colons become dashes because the enumerator writes 00-1a-2b-3c-4d-5e where ip writes
        // 00:1a:2b:3c:4d:5e. A link without an address gives an empty string, which is also what
        // the enumerator is expected to report.
        std::string mac = link.get<std::string>("address", "");
        std::replace(mac.begin(), mac.end(), ':', '-');
        // The link kind is part of the detailed output, which is why the query passes "-d";
        // without it no link would look like a bridge.
        const bool bridge = link.get<std::string>("linkinfo.info_kind", "") == "bridge";
        // ip names a parent bus only for a link backed by a device, so having the field at all is
        // the test and its value is not used.
        const bool physical = link.get_optional<std::string>("parentbus").has_value();
        for (const auto& address : link.get_child("addr_info")) {
            // In our own text form, so both sides write an address alike.
            const CIPAddr local = parse(address.second.get<std::string>("local").c_str());
            keys.emplace(link.get<std::string>("ifname"), canonicalText(local),
                         address.second.get<unsigned int>("prefixlen"), link.get<uint64_t>("ifindex"), mac,
                         JsonListHas(flags, "POINTOPOINT"), bridge, physical);
        }
    }
    return keys;
}

// The default route of a family with the lowest metric, as `ip -j route` lists them.
std::pair<std::string, std::string> primaryFromIp(const char* family)
{
    std::string gateway, device;
    // Starts at the largest value so that the first route is taken whatever its metric. The
    // comparison below is strict, so of two routes with equal metrics the one listed first stays.
    unsigned long best = ~0ul;
    for (const auto& item : IpJson({family, "route", "show", "default"})) {
        // ip leaves out a metric of 0, and 0 is the most preferred, so a missing field must not
        // count as a high value.
        const unsigned long metric = item.second.get<unsigned long>("metric", 0);
        if (metric < best) {
            best = metric;
            gateway = item.second.get<std::string>("gateway", "");
            device = item.second.get<std::string>("dev");
        }
    }
    return {gateway, device};
}

// The route MTU `ip -j route get` reports towards destination (0: none).
unsigned int routeMtuFromIp(const std::string& destination)
{
    // The query answers with the one route the kernel would use. The destination has to be
    // routable, because front() needs an element to return.
    const ptree routes = IpJson({"route", "get", destination});
    const ptree& route = routes.front().second;
    // The default must outlive the loop: get_child hands back a reference to it.
    const ptree none;
    for (const auto& metric : route.get_child("metrics", none)) {
        if (auto mtu = metric.second.get_optional<unsigned int>("mtu")) return *mtu;
    }
    return 0;
}

// Captures the log for each case, because the path MTU case can tell a fallback to the interface
// from an answer out of the route only by the warning that was logged.
class NetInterfaceNetnsTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
    }
};

TEST_F(NetInterfaceNetnsTest, EnumerationMatchesIp)
{
    // Nothing below may run when this returns false: the testbed adds links, addresses and default
    // routes to whatever namespace it finds itself in.
    if (!nettest::RunInOwnNamespaces()) return;
    NetnsTestbed testbed;
    // Starts at a failure value, so the check for 0 proves that the constructor reported success
    // and did not merely leave the variable alone.
    long rc = -1;
    CNetInterface interfaces(rc);
    ASSERT_EQ(rc, 0);

    const std::set<EntryKey> all = enumerated(interfaces, false);
    EXPECT_EQ(all, fromIp(false));
    EXPECT_EQ(enumerated(interfaces, true), fromIp(true));
    // The label names its device; the interface without a carrier is not listed.
    size_t labelled = 0;
    for (const EntryKey& key : all) {
        EXPECT_NE(std::get<1>(key), "10.5.0.1");
        if (std::get<1>(key) == "10.1.0.9") {
            ++labelled;
            EXPECT_EQ(std::get<0>(key), "veth-a");
        }
    }
    EXPECT_EQ(labelled, 1u);
    EXPECT_FALSE(nettest::IsRunning(IpJson({"link", "show", "veth-c"}).front().second));
    // Without at least one bridge in the list, the set comparison would agree even if neither side
    // ever recognised one.
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const EntryKey& k) { return std::get<6>(k); }))
        << "the bridge is listed as one";
}

TEST_F(NetInterfaceNetnsTest, LookupsByAddressAndIndex)
{
    if (!nettest::RunInOwnNamespaces()) return;
    NetnsTestbed testbed;
    long rc = -1;
    CNetInterface interfaces(rc);

    // Every lookup is driven by the kernel's entries, so the expected values do not come from the
    // enumerator being tested. The set includes the labelled address and the link-local one.
    for (const EntryKey& key : fromIp(true)) {
        const auto& [name, text, prefix, index, mac, p2p, bridge, physical] = key;
        const CIPAddr address = parse(text.c_str());
        unsigned int foundIndex = 0;
        EXPECT_EQ(interfaces.GetIndex(address, foundIndex), 0) << text;
        EXPECT_EQ(foundIndex, index) << text;
        std::string foundName;
        EXPECT_EQ(interfaces.GetAssociatedInterfaceName(address, foundName), 0) << text;
        EXPECT_EQ(foundName, name) << text;
        // Emptied so that the lookup by index cannot pass on the name left by the lookup by
        // address.
        foundName.clear();
        // The cast selects the overload that takes an index; the key holds it as uint64_t.
        EXPECT_EQ(interfaces.GetAssociatedInterfaceName(static_cast<unsigned long>(index), foundName), 0) << text;
        EXPECT_EQ(foundName, name) << text;
        CIPAddr mask;
        EXPECT_EQ(interfaces.GetAssociatedIPMask(address, mask), 0) << text;
        EXPECT_EQ(mask.isIPv6(), address.isIPv6()) << text;
        EXPECT_EQ(mask.getPrefixLength(), prefix) << text;
        EXPECT_TRUE(interfaces.IsValidInterface(address)) << text;
    }
    CIPAddr mask;
    EXPECT_EQ(interfaces.GetAssociatedIPMask(parse("10.2.0.1"), mask), 0);
    EXPECT_STREQ(mask.getIPAddrStr(), "255.255.0.0");

    // Loopback is not one of the machine's interface addresses, but it is found as loopback.
    EXPECT_FALSE(interfaces.IsValidInterface(parse("127.0.0.1")));
    // The address exists in the namespace, but its interface has no carrier, so it does not count
    // as valid.
    EXPECT_FALSE(interfaces.IsValidInterface(parse("10.5.0.1")));
    unsigned int index = 0;
    std::string name;
    EXPECT_EQ(interfaces.GetLoopbackInfo(index, name), 0);
    EXPECT_EQ(name, "lo");
    EXPECT_EQ(index, testbed.Index("lo"));
    // No interface holds 192.0.2.1. The lookups report this with different codes: a missing
    // interface for the index, a missing address for the mask.
    EXPECT_EQ(interfaces.GetIndex(parse("192.0.2.1"), index), NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE);
    EXPECT_EQ(interfaces.GetAssociatedIPMask(parse("192.0.2.1"), mask), NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND);
    EXPECT_EQ(interfaces.GetAssociatedInterfaceName(9999ul, name), NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE);

    // Physical: backed by a device, as ip shows a parent bus; none of these is.
    std::set<unsigned int> physical;
    EXPECT_EQ(interfaces.EnumeratePhysicalInterfaceIndexes(physical), 0);
    std::set<unsigned int> expected;
    for (const EntryKey& key : fromIp(true)) {
        if (std::get<7>(key)) expected.insert(static_cast<unsigned int>(std::get<3>(key)));
    }
    EXPECT_EQ(physical, expected);

    CIPAddrList addresses;
    EXPECT_EQ(interfaces.GetAdapterAddresses(testbed.Index("veth-a"), ADDR_FAMILY_IPV4, addresses), 0);
    EXPECT_EQ(addresses.GetAddrListString(), "10.1.0.1, 10.1.0.9");
    // The same list object is used for both families. A size of 2 (2001:db8:1::1 and fe80::a)
    // rather than 4 shows that the call replaces the earlier contents.
    EXPECT_EQ(interfaces.GetAdapterAddresses(testbed.Index("veth-a"), ADDR_FAMILY_IPV6, addresses), 0);
    EXPECT_EQ(addresses.size(), 2u);

    std::vector<CNetInterfaceBase::CInterfaceInfo> active;
    EXPECT_EQ(interfaces.EnumerateActiveInterfaces(active), 0);
    for (const auto& entry : active) EXPECT_NE(entry.m_ipAddress, parse("fe80::a"));
    // The testbed has seven running addresses outside loopback: four on veth-a, two on veth-b and
    // one on br-t. Six of them are expected as active.
    EXPECT_EQ(active.size() + 1, fromIp(true).size()) << "only the IPv6 link-local address is left out";
}

TEST_F(NetInterfaceNetnsTest, GatewaysAndPrimaryInterfaceMatchTheRoutingTable)
{
    if (!nettest::RunInOwnNamespaces()) return;
    NetnsTestbed testbed;
    long rc = -1;
    CNetInterface interfaces(rc);

    struct
    {
        ADDR_FAMILY family;
        const char* ipFamily;
    } families[] = {{ADDR_FAMILY_IPV4, "-4"}, {ADDR_FAMILY_IPV6, "-6"}};
    for (const auto& f : families) {
        // The kernel's choice for this family; gateway, interface index and service ID must all
        // come from this same route.
        const auto [gatewayText, device] = primaryFromIp(f.ipFamily);
        CIPAddr gateway;
        EXPECT_EQ(interfaces.GetPrimaryGatewayAddress(f.family, gateway), 0) << f.ipFamily;
        EXPECT_EQ(gateway, parse(gatewayText.c_str())) << f.ipFamily;
        unsigned int index = 0;
        EXPECT_EQ(interfaces.GetPrimaryInterfaceIndex(f.family, index), 0) << f.ipFamily;
        EXPECT_EQ(index, testbed.Index(device)) << f.ipFamily;
        std::string service;
        EXPECT_EQ(interfaces.GetPrimaryServiceID(f.family, service), 0) << f.ipFamily;
        // The service ID is the device name here, so it can be compared with ip's "dev" directly.
        EXPECT_EQ(service, device) << f.ipFamily;
    }
    // Pins the winners by name. If both sides misread the metrics in the same way, the comparisons
    // above would still agree, but these would not.
    EXPECT_EQ(primaryFromIp("-4").second, "veth-b");
    EXPECT_EQ(primaryFromIp("-6").second, "veth-a");
    std::string service;
    EXPECT_EQ(interfaces.GetPrimaryServiceID(ADDR_FAMILY_ANY, service), 0);
    EXPECT_EQ(service, "veth-a") << "any family reads the IPv6 entry";
    EXPECT_EQ(interfaces.GetServiceIdForInterface(parse("10.2.0.1"), service), 0);
    EXPECT_EQ(service, "veth-b");

    // The gateway of the default route on the interface that carries each address.
    struct
    {
        const char* address;
        const char* gateway;
        long result;
    } perAddress[] = {
        {"10.1.0.1", "10.1.0.254", 0},
        {"2001:db8:2::1", "2001:db8:2::fe", 0},
        {"10.3.0.1", "0.0.0.0", 0},  // no default route on the bridge
        {"fe80::a", "0.0.0.0", 0},   // link-local: never a gateway
        {"192.0.2.1", "0.0.0.0", NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND},
    };
    for (const auto& c : perAddress) {
        CIPAddr gateway = parse("10.9.9.9");
        EXPECT_EQ(interfaces.GetGatewayAddress(parse(c.address), gateway), c.result) << c.address;
        EXPECT_EQ(gateway, parse(c.gateway)) << c.address;
    }

    CIPAddr gateway;
    // Unlike the service ID lookup, the gateway lookup does not settle on a family by itself and
    // refuses "any".
    EXPECT_EQ(interfaces.GetPrimaryGatewayAddress(ADDR_FAMILY_ANY, gateway), NETINTERFACE_ERROR_BAD_PARAMETER);
    unsigned int index = 7;
    EXPECT_EQ(interfaces.GetPrimaryInterfaceIndex(ADDR_FAMILY_NONE, index), NETINTERFACE_ERROR_BAD_PARAMETER);
    // The index is reset on failure too, so a caller that ignores the code does not go on with the
    // old 7.
    EXPECT_EQ(index, 0u);

    // A default route without a gateway; then none at all.
    Ip({"route", "del", "default", "via", "10.1.0.254"});
    Ip({"route", "del", "default", "via", "10.2.0.254"});
    // This route names an interface but no next hop, so the two lookups part: the gateway is
    // reported missing while the index of br-t is still found. The enumerator is the same object
    // as before, so the change is seen only if the routes are read again.
    Ip({"route", "add", "default", "dev", "br-t"});
    EXPECT_EQ(interfaces.GetPrimaryGatewayAddress(ADDR_FAMILY_IPV4, gateway), NETINTERFACE_ERROR_GATEWAY_NOT_FOUND);
    EXPECT_EQ(interfaces.GetPrimaryInterfaceIndex(ADDR_FAMILY_IPV4, index), 0);
    EXPECT_EQ(index, testbed.Index("br-t"));
    Ip({"route", "del", "default", "dev", "br-t"});
    // With no IPv4 default left, the gateway and index lookups share one code, distinct from the
    // one for a route that lacks a gateway. The service ID lookup reports the same state as an
    // unexpected error.
    EXPECT_EQ(interfaces.GetPrimaryGatewayAddress(ADDR_FAMILY_IPV4, gateway),
              NETINTERFACE_ERROR_GLOBAL_IP_CONFIG_NOT_FOUND);
    EXPECT_EQ(interfaces.GetPrimaryInterfaceIndex(ADDR_FAMILY_IPV4, index),
              NETINTERFACE_ERROR_GLOBAL_IP_CONFIG_NOT_FOUND);
    EXPECT_EQ(interfaces.GetPrimaryServiceID(ADDR_FAMILY_IPV4, service), NETINTERFACE_ERROR_UNEXPECTED);
}

TEST_F(NetInterfaceNetnsTest, PathMtuFromTheRouteElseTheInterface)
{
    if (!nettest::RunInOwnNamespaces()) return;
    NetnsTestbed testbed;
    long rc = -1;
    CNetInterface interfaces(rc);
    // Handed to GetPathMTU for its fallback to the interface's own MTU; the last check below
    // passes -1 to show that the fallback fails without a usable descriptor.
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(socket, 0);

    // Pins the helper first. Were it to misread the JSON and return 0, the expected values in the
    // table would be wrong too.
    ASSERT_EQ(routeMtuFromIp("10.1.0.77"), 1300u);
    struct
    {
        const char* what;
        const char* local;
        const char* remote;
        unsigned int expected;
        bool warned;  // fell back to the interface MTU
    } cases[] = {
        {"host route with a locked MTU", "10.1.0.1", "10.1.0.77", routeMtuFromIp("10.1.0.77"), false},
        {"IPv6 host route MTU", "2001:db8:1::1", "2001:db8:1::77", routeMtuFromIp("2001:db8:1::77"), false},
        {"route without an MTU: the interface's", "10.1.0.1", "10.1.0.50", testbed.LinkMtu("veth-a"), true},
        {"route through another interface: the local one's", "10.2.0.1", "10.1.0.77",
         testbed.LinkMtu("veth-b"), true},
    };
    for (const auto& c : cases) {
        // Drops what earlier cases logged; otherwise one fallback would make every later case look
        // like a fallback.
        m_store->Clear();
        unsigned int mtu = 0;
        EXPECT_EQ(interfaces.GetPathMTU(parse(c.local), parse(c.remote), socket, mtu), 0) << c.what;
        EXPECT_EQ(mtu, c.expected) << c.what;
        bool warned = false;
        for (const auto& e : entries()) {
            warned = warned || e.Body().find("Failed to get path MTU from route table") != std::string::npos;
        }
        EXPECT_EQ(warned, c.warned) << c.what;
    }
    // 1480 differs from the route's 1300 and from the usual Ethernet 1500, so the fallback value
    // can only have come from veth-a itself.
    EXPECT_EQ(testbed.LinkMtu("veth-a"), 1480u);

    unsigned int mtu = 7;
    EXPECT_EQ(interfaces.GetPathMTU(parse("192.0.2.1"), parse("10.1.0.77"), socket, mtu),
              NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND);
    EXPECT_EQ(mtu, 0u);
    mtu = 7;
    EXPECT_EQ(interfaces.GetPathMTU(parse("10.1.0.1"), parse("10.1.0.50"), -1, mtu),
              NETINTERFACE_ERROR_GETADAPTERINFO_FAILED);
    EXPECT_EQ(mtu, 0u);
    ::close(socket);
}

TEST_F(NetInterfaceNetnsTest, DisableThenEnableChangesOnlyTheUpFlag)
{
    if (!nettest::RunInOwnNamespaces()) return;
    NetnsTestbed testbed;
    long rc = -1;
    CNetInterface interfaces(rc);
    // Asks the kernel anew at each call, so the three readings show the state before, while down
    // and after enabling again.
    const auto flags = [] {
        std::set<std::string> names;
        const ptree links = IpJson({"link", "show", "br-t"});
        for (const auto& f : links.front().second.get_child("flags")) {
            if (f.second.data() != "LOWER_UP") names.insert(f.second.data());  // follows UP by itself
        }
        return names;
    };
    std::set<std::string> before = flags();
    ASSERT_TRUE(before.count("UP"));
    EXPECT_EQ(interfaces.DisableInterface("br-t"), 0);
    std::set<std::string> down = flags();
    EXPECT_FALSE(down.count("UP"));
    // Putting UP back must restore the earlier set exactly, which shows that switching the
    // interface off cleared no other flag.
    down.insert("UP");
    EXPECT_EQ(down, before);
    EXPECT_FALSE(interfaces.IsValidInterface(parse("10.3.0.1")));
    EXPECT_EQ(interfaces.EnableInterface("br-t"), 0);
    EXPECT_EQ(flags(), before);
    // Being valid requires a running interface, and that state may come slightly later than the UP
    // flag.
    EXPECT_TRUE(nettest::WaitUntilRunning({"br-t"}));
    EXPECT_TRUE(interfaces.IsValidInterface(parse("10.3.0.1")));

    EXPECT_EQ(interfaces.DisableInterface("no-such-if"), NETINTERFACE_ERROR_UNEXPECTED);
}

TEST_F(NetInterfaceNetnsTest, PointToPointLinksWithAPeer)
{
    if (!nettest::RunInOwnNamespaces()) return;
    nettest::NamespaceRoot root;
    // A tun device has a carrier while a descriptor holds it.
    const int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (tun < 0) GTEST_SKIP() << "no /dev/net/tun";
    // Zeroed first, so the name copied below, limited to one byte less than the field, keeps its
    // terminator.
    ifreq request{};
    // A tun device carries IP packets rather than Ethernet frames, which is why no link-layer
    // address is expected further down.
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, "tun-t", sizeof(request.ifr_name) - 1);
    ASSERT_EQ(::ioctl(tun, TUNSETIFF, &request), 0) << std::strerror(errno);
    Ip({"addr", "add", "10.9.0.1", "peer", "10.9.0.2/32", "dev", "tun-t"});
    // An address without a peer on the same link. It has to show up in the enumeration but not in
    // the list of point-to-point links, hence the single entry there.
    Ip({"addr", "add", "10.9.1.1/32", "dev", "tun-t"});
    Ip({"link", "set", "tun-t", "addrgenmode", "none"});
    Ip({"link", "set", "tun-t", "up"});
    ASSERT_TRUE(nettest::WaitUntilRunning({"tun-t"}));

    long rc = -1;
    CNetInterface interfaces(rc);
    std::vector<CNetInterface::PPP_INTERFACE_INFO> links;
    EXPECT_EQ(interfaces.enumeratePPPInterfaces(links), 0);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_STREQ(links[0].localAddress.getIPAddrStr(), "10.9.0.1");
    EXPECT_STREQ(links[0].destinationAddress.getIPAddrStr(), "10.9.0.2");
    EXPECT_EQ(enumerated(interfaces, true), fromIp(true));
    std::vector<CNetInterfaceBase::CInterfaceInfo> list;
    EXPECT_EQ(interfaces.EnumerateInterfaces(list, false, true, true), 0);
    // With loopback excluded, tun-t is the only running interface, so the checks can be made on
    // every entry without looking at its name.
    for (const auto& entry : list) {
        EXPECT_TRUE(entry.m_bPointToPoint);
        EXPECT_FALSE(entry.m_bPhysical);
        EXPECT_EQ(entry.m_macAddress, "") << "a tun device has no link-layer address";
    }
    ::close(tun);
}

TEST_F(NetInterfaceNetnsTest, EveryEntryCarriesTheSystemDnsConfiguration)
{
    if (!nettest::RunInOwnNamespaces()) return;
    NetnsTestbed testbed;
    // Put in place before the enumerator is constructed. The file has two search names and servers
    // of both families, one of them with a zone.
    testbed.Root().Overlay("/etc/resolv.conf", "search corp.example lab.example\nnameserver 10.1.0.53\n"
                                      "nameserver fe80::53%veth-a\nnameserver 2001:db8:1::53\n");
    long rc = -1;
    CNetInterface interfaces(rc);
    std::vector<CNetInterfaceBase::CInterfaceInfo> list;
    EXPECT_EQ(interfaces.EnumerateInterfaces(list, true, true, true), 0);
    ASSERT_FALSE(list.empty());
    for (const auto& entry : list) {
        // Of the search list, the first name alone becomes the domain.
        EXPECT_EQ(entry.m_dnsDomain, "corp.example") << entry.m_szName;
        ASSERT_EQ(entry.m_dnsServers.size(), 3u) << entry.m_szName;
        EXPECT_EQ(entry.m_dnsServers[1], parse("fe80::53")) << "the zone is dropped";
    }
    std::vector<CIPAddr> servers;
    EXPECT_EQ(interfaces.GetDnsServers(parse("10.1.0.1"), servers), 0);
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_STREQ(servers[0].getIPAddrStr(), "10.1.0.53");
    EXPECT_EQ(interfaces.GetDnsServers(parse("2001:db8:2::1"), servers), 0);
    EXPECT_EQ(servers.size(), 2u);
    // An address no interface holds is not an error here, unlike in the mask lookup; the call
    // succeeds and empties the list.
    EXPECT_EQ(interfaces.GetDnsServers(parse("192.0.2.1"), servers), 0);
    EXPECT_TRUE(servers.empty());
}

TEST_F(NetInterfaceNetnsTest, KeptListIsUsedUntilCleared)
{
    if (!nettest::RunInOwnNamespaces()) return;
    NetnsTestbed testbed;
    long rc = -1;
    CNetInterface interfaces(rc);
    // Switched on before the first enumeration, so that call fills the kept list.
    interfaces.UseCachedAdapterAddresses();
    const std::set<EntryKey> first = enumerated(interfaces, true);
    // The first call left loopback out, yet this one finds it: the exclusion is applied when the
    // list is read, not when it is stored.
    EXPECT_EQ(enumerated(interfaces, false).size(), fromIp(false).size()) << "the kept list holds loopback too";
    Ip({"addr", "add", "10.2.0.2/16", "dev", "veth-b"});
    EXPECT_EQ(enumerated(interfaces, true), first);
    EXPECT_FALSE(interfaces.IsValidInterface(parse("10.2.0.2")));
    interfaces.ClearCachedAdapterAddresses();
    EXPECT_TRUE(interfaces.IsValidInterface(parse("10.2.0.2")));
    EXPECT_EQ(enumerated(interfaces, true), fromIp(true));
}

}  // namespace

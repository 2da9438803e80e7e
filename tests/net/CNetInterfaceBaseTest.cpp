// The derived interface queries over a list the test gives: matches by address, families of
// DNS servers, index and family filters, loopback left out or found, IPv6 link-local
// addresses dropped from the active list, the answers when the enumeration fails, the
// well-known DNS server addresses and the link-layer text.
#include "net/CNetInterfaceBase.h"

#include "net/CIPAddrList.h"

#include "NetTestSupport.h"
#include "common/LogTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using nettest::parse;

namespace {

// An enumerator that answers with the test's list (loopback entries named "lo"), or fails.
class ListedInterfaces : public CNetInterfaceBase
{
public:
    // These fixed error answers never touch the list, so the data the tests expect back can only
    // have come through EnumerateInterfaces.
    long GetGatewayAddress(const CIPAddr&, CIPAddr&) override { return NETINTERFACE_ERROR_NOT_IMPLEMENTED; }
    long GetAssociatedIPMask(const CIPAddr&, CIPAddr&) override { return NETINTERFACE_ERROR_NOT_IMPLEMENTED; }
    long GetAssociatedInterfaceName(const CIPAddr&, std::string&) override
    {
        return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
    }
    // Honours the flags as a real enumeration would: DNS data is handed out only if asked for, so
    // a query that forgets to request it gets empty server lists and its test fails. The unnamed
    // last flag has no effect.
    long EnumerateInterfaces(std::vector<CInterfaceInfo>& interfaces, bool withDns, bool excludeLoopback,
                             bool) override
    {
        // Recorded before the failure check, so a failed call is also on record.
        asked.push_back({withDns, excludeLoopback});
        interfaces.clear();
        // The output is already cleared at this point, so a failing enumeration hands back an
        // empty vector along with its code.
        if (failure != 0) return failure;
        for (const CInterfaceInfo& entry : list) {
            if (excludeLoopback && std::strcmp(entry.m_szName, "lo") == 0) continue;
            interfaces.push_back(entry);
            // Only the copy just added is stripped; the test's own list keeps its servers for
            // later calls.
            if (!withDns) {
                interfaces.back().m_dnsServers.clear();
                interfaces.back().m_dnsDomain.clear();
            }
        }
        return 0;
    }
    long EnableInterface(const std::string&) const override { return 0; }
    long DisableInterface(const std::string&) const override { return 0; }

    // One entry stands for one address, so an interface with several addresses is added several
    // times under the same name and index. The index goes into the field of the address's own
    // family, and the field of the other family is not set.
    void Add(const char* name, const char* address, uint64_t index, bool physical = false,
             std::vector<const char*> dns = {})
    {
        CInterfaceInfo entry;
        entry.m_ipAddress = parse(address);
        // strncpy fills the rest of the range with zeros, so the short names used here end
        // properly; the last byte of the buffer is not written.
        std::strncpy(entry.m_szName, name, CInterfaceInfo::NAME_SIZE - 1);
        (entry.m_ipAddress.isIPv6() ? entry.m_ipv6Index : entry.m_ipv4Index) = index;
        entry.m_bPhysical = physical;
        entry.m_bOperational = true;
        for (const char* server : dns) entry.m_dnsServers.push_back(parse(server));
        list.push_back(entry);
    }

    std::vector<CInterfaceInfo> list;
    // Any value other than 0 makes the enumeration return that code instead of the list.
    long failure = 0;
    std::vector<std::pair<bool, bool>> asked;  // withDns, excludeLoopback of each enumeration
};

class NetInterfaceBaseTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        // This override hides the base class version, so it has to be called explicitly.
        CapturedLogTest::SetUp();
        startLog();
        // The order of these entries is part of the expected results: the first match decides an
        // index, and servers and active interfaces are reported in this order. Adding or moving an
        // entry changes the counts and sequences checked below.
        m_if.Add("lo", "127.0.0.1", 1);
        m_if.Add("lo", "::1", 1);
        m_if.Add("eth0", "10.1.0.1", 2, true, {"10.0.0.53", "2001:db8::53"});
        m_if.Add("eth0", "2001:db8:1::1", 2, true, {"10.0.0.53", "2001:db8::53"});
        m_if.Add("eth0", "fe80::1", 2, true, {"10.0.0.53", "2001:db8::53"});
        // Added without DNS servers, as is eth1, so these entries contribute none to the DNS
        // queries.
        m_if.Add("eth0", "169.254.7.7", 2, true);
        m_if.Add("tun0", "10.9.0.1", 5, false, {"10.9.0.53"});
        m_if.Add("eth1", "10.1.0.1", 3, true);  // the same address on a second interface
    }

    ListedInterfaces m_if;
};

TEST_F(NetInterfaceBaseTest, AddressesOfThisMachineLeaveLoopbackOut)
{
    EXPECT_TRUE(m_if.IsValidInterface(parse("10.9.0.1")));
    EXPECT_TRUE(m_if.IsValidInterface(parse("2001:db8:1::1")));
    EXPECT_FALSE(m_if.IsValidInterface(parse("127.0.0.1")));
    EXPECT_FALSE(m_if.IsValidInterface(parse("192.0.2.1")));
    // The pair reads withDns, excludeLoopback. Loopback addresses count as invalid because the
    // query asks for an enumeration without them.
    EXPECT_EQ(m_if.asked.back(), std::make_pair(false, true));

    // Both flags start as the opposite of the right answer, so the checks below show that the call
    // overwrites them in both directions.
    std::map<CIPAddr, bool> some{{parse("10.9.0.1"), false}, {parse("192.0.2.1"), true}};
    EXPECT_FALSE(m_if.AreValidInterfaces(some));
    EXPECT_TRUE(some[parse("10.9.0.1")]);
    EXPECT_FALSE(some[parse("192.0.2.1")]);
    std::map<CIPAddr, bool> own{{parse("10.9.0.1"), false}, {parse("fe80::1"), false}};
    EXPECT_TRUE(m_if.AreValidInterfaces(own));
    // With no addresses to look for, none is missing, so the answer is true.
    std::map<CIPAddr, bool> none;
    EXPECT_TRUE(m_if.AreValidInterfaces(none));

    CIPAddrList addresses;
    EXPECT_EQ(m_if.EnumerateInterfaceAddr(addresses), 0);
    EXPECT_EQ(addresses.size(), 5u) << "loopback left out, the repeated address once";
}

TEST_F(NetInterfaceBaseTest, IndexesAndLoopback)
{
    unsigned int index = 0;
    EXPECT_EQ(m_if.GetIndex(parse("2001:db8:1::1"), index), 0);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(m_if.GetIndex(parse("10.1.0.1"), index), 0);
    EXPECT_EQ(index, 2u) << "the first entry wins";
    // The marker value shows that a failed lookup does not write to the index.
    index = 77;
    EXPECT_EQ(m_if.GetIndex(parse("192.0.2.1"), index), NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE);
    EXPECT_EQ(index, 77u);

    std::string name;
    EXPECT_EQ(m_if.GetLoopbackInfo(index, name), 0);
    EXPECT_EQ(name, "lo");
    EXPECT_EQ(index, 1u);
    // This query has to ask for loopback entries, since the enumerator would otherwise drop the
    // one it is looking for.
    EXPECT_EQ(m_if.asked.back(), std::make_pair(false, false));

    std::set<unsigned int> physical;
    EXPECT_EQ(m_if.EnumeratePhysicalInterfaceIndexes(physical), 0);
    // The four eth0 entries collapse into index 2, and eth1 adds 3. tun0 with index 5 is not
    // marked physical, and neither is lo.
    EXPECT_EQ(physical, (std::set<unsigned int>{2, 3}));

    struct
    {
        ADDR_FAMILY family;
        const char* expected;
    } families[] = {
        {ADDR_FAMILY_ANY, "10.1.0.1, 2001:db8:1::1, fe80::1, 169.254.7.7"},
        {ADDR_FAMILY_IPV4, "10.1.0.1, 169.254.7.7"},
        {ADDR_FAMILY_IPV6, "2001:db8:1::1, fe80::1"},
        {ADDR_FAMILY_NONE, ""},
    };
    for (const auto& f : families) {
        CIPAddrList addresses;
        // Index 2 selects the eth0 entries only. ADDR_FAMILY_NONE matches nothing, which still
        // counts as success with an empty list.
        EXPECT_EQ(m_if.GetAdapterAddresses(2, f.family, addresses), 0) << f.family;
        CIPAddrList expected;
        for (const char* text : {"10.1.0.1", "2001:db8:1::1", "fe80::1", "169.254.7.7"}) {
            if (std::string(f.expected).find(text) != std::string::npos) expected.AddAddress(parse(text));
        }
        EXPECT_TRUE(addresses == expected) << f.family;
    }
}

TEST_F(NetInterfaceBaseTest, DnsServersOfTheAddressesOwnFamily)
{
    std::vector<CIPAddr> servers;
    // The matching entry lists one IPv4 and one IPv6 server; only the one of the address's own
    // family is returned.
    EXPECT_EQ(m_if.GetDnsServers(parse("10.1.0.1"), servers), 0);
    EXPECT_EQ(servers, std::vector<CIPAddr>{parse("10.0.0.53")});
    EXPECT_EQ(m_if.asked.back(), std::make_pair(true, true));
    EXPECT_EQ(m_if.GetDnsServers(parse("2001:db8:1::1"), servers), 0);
    EXPECT_EQ(servers, std::vector<CIPAddr>{parse("2001:db8::53")});
    // An unknown address is a success with an empty list, unlike GetIndex, which reports an error.
    // The servers from the previous call must be gone.
    EXPECT_EQ(m_if.GetDnsServers(parse("192.0.2.1"), servers), 0);
    EXPECT_TRUE(servers.empty());

    CIPAddrList addresses;
    addresses.AddAddress(parse("10.1.0.1"));
    addresses.AddAddress(parse("10.9.0.1"));
    addresses.AddAddress(parse("2001:db8:1::1"));
    EXPECT_EQ(m_if.GetDnsServers(addresses, servers), 0);
    // Every listed entry in list order, duplicates kept (10.1.0.1 is on two interfaces).
    EXPECT_EQ(servers, (std::vector<CIPAddr>{parse("10.0.0.53"), parse("2001:db8::53"), parse("10.9.0.53")}));

    std::vector<CNetInterfaceBase::CInterfaceInfo> active;
    EXPECT_EQ(m_if.EnumerateActiveInterfaces(active), 0);
    std::vector<std::string> kept;
    for (const auto& entry : active) kept.push_back(entry.m_ipAddress.getIPAddrStr());
    // IPv6 link-local dropped, IPv4 link-local kept, DNS data included.
    EXPECT_EQ(kept, (std::vector<std::string>{"10.1.0.1", parse("2001:db8:1::1").getIPAddrStr(), "169.254.7.7",
                                              "10.9.0.1", "10.1.0.1"}));
    // Both servers are present, so the family filter of the DNS queries does not apply here.
    EXPECT_EQ(active.front().m_dnsServers.size(), 2u);
}

TEST_F(NetInterfaceBaseTest, AFailedEnumeration)
{
    // The outputs below start with content, so the checks can tell the ones that are emptied from
    // the ones left alone. The codes differ too: the DNS query for a single address turns the
    // failure into its own code, while the one for a list of addresses passes the enumerator's
    // code on.
    m_if.failure = NETINTERFACE_ERROR_UNEXPECTED;
    unsigned int index = 5;
    std::string name = "kept";
    std::vector<CIPAddr> servers{parse("10.0.0.1")};
    CIPAddrList addresses;
    addresses.AddAddress(parse("10.0.0.1"));
    std::set<unsigned int> indexes{9};
    std::vector<CNetInterfaceBase::CInterfaceInfo> active(1);
    std::map<CIPAddr, bool> map{{parse("10.9.0.1"), true}};

    EXPECT_FALSE(m_if.IsValidInterface(parse("10.9.0.1")));
    EXPECT_FALSE(m_if.AreValidInterfaces(map));
    // The flag started as true; a failure must not leave an old positive answer in the map.
    EXPECT_FALSE(map.begin()->second);
    EXPECT_EQ(m_if.GetIndex(parse("10.9.0.1"), index), NETINTERFACE_ERROR_UNEXPECTED);
    EXPECT_EQ(m_if.GetLoopbackInfo(index, name), NETINTERFACE_ERROR_UNEXPECTED);
    EXPECT_EQ(index, 5u);
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(m_if.GetDnsServers(parse("10.9.0.1"), servers), NETINTERFACE_ERROR_IF_ENUM_FAILED);
    EXPECT_TRUE(servers.empty());
    // addresses is the input here and the output of the next call, which empties it, so the two
    // calls cannot be swapped.
    EXPECT_EQ(m_if.GetDnsServers(addresses, servers), NETINTERFACE_ERROR_UNEXPECTED);
    EXPECT_EQ(m_if.EnumerateInterfaceAddr(addresses), NETINTERFACE_ERROR_UNEXPECTED);
    EXPECT_TRUE(addresses.empty());
    EXPECT_EQ(m_if.EnumeratePhysicalInterfaceIndexes(indexes), NETINTERFACE_ERROR_UNEXPECTED);
    EXPECT_TRUE(indexes.empty());
    EXPECT_EQ(m_if.EnumerateActiveInterfaces(active), NETINTERFACE_ERROR_UNEXPECTED);
    EXPECT_EQ(active.size(), 1u) << "left as it was";
    EXPECT_TRUE(logged("NETINTERFACE_ERROR_UNEXPECTED"));

    m_if.failure = 0;
    m_if.list.clear();
    // The enumeration now works but finds nothing, which gives a different code from a failed one.
    EXPECT_EQ(m_if.GetLoopbackInfo(index, name), NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND);
    CIPAddr server;
    std::vector<std::string> names{"kept"};
    // The test class does not override these two, so the answers come from the base class, and the
    // names passed in stay as they were.
    EXPECT_EQ(m_if.GetDhcpServerAddress(parse("10.9.0.1"), server), NETINTERFACE_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(m_if.GetPhysicalOrDhcpEnabledAdapterNames(names), NETINTERFACE_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(names.size(), 1u);
}

TEST(NetInterfaceBaseStaticTest, WellKnownDnsServersAndLinkLayerText)
{
    // Only the endings 1 to 3 under fec0:0:0:ffff match. In the last row ffff stands in the third
    // group instead of the fourth, so a match on part of the address would show.
    struct
    {
        const char* address;
        bool wellKnown;
    } servers[] = {
        {"fec0:0:0:ffff::1", true}, {"fec0:0:0:ffff::2", true}, {"fec0:0:0:ffff::3", true},
        {"fec0:0:0:ffff::4", false}, {"10.0.0.1", false},       {"fec0:0:ffff::1", false},
    };
    for (const auto& s : servers) {
        EXPECT_EQ(CNetInterfaceBase::IsOSGeneratedDnsServer(parse(s.address)), s.wellKnown) << s.address;
    }

    // Bytes become two lower-case hex digits joined by hyphens, with no fixed length: 2 bytes give
    // 5 characters and 20 bytes give 59, which is 40 digits and 19 hyphens.
    struct
    {
        std::vector<unsigned char> bytes;
        const char* text;
    } links[] = {
        {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "00-1a-2b-3c-4d-5e"},
        {{0x0A, 0x0B}, "0a-0b"},
        {{}, ""},
        {std::vector<unsigned char>(20, 0xff),
         "ff-ff-ff-ff-ff-ff-ff-ff-ff-ff-ff-ff-ff-ff-ff-ff-ff-ff-ff-ff"},
    };
    // The conversion is called on an object, so this local class fills in the virtual methods with
    // plain answers to make one.
    class Concrete : public CNetInterfaceBase
    {
        long GetGatewayAddress(const CIPAddr&, CIPAddr&) override { return 0; }
        long GetAssociatedIPMask(const CIPAddr&, CIPAddr&) override { return 0; }
        long GetAssociatedInterfaceName(const CIPAddr&, std::string&) override { return 0; }
        long EnumerateInterfaces(std::vector<CInterfaceInfo>&, bool, bool, bool) override { return 0; }
        long EnableInterface(const std::string&) const override { return 0; }
        long DisableInterface(const std::string&) const override { return 0; }
    } base;
    for (const auto& l : links) {
        // Old content must be replaced, which matters most for the row without bytes, where the
        // result has to be empty. The data pointer of that empty vector may be null, and the
        // length of 0 goes with it.
        std::string text = "stale";
        base.convertMacCharArrayToTstring(l.bytes.data(), static_cast<unsigned int>(l.bytes.size()), text);
        EXPECT_EQ(text, l.text);
    }
}

}  // namespace

/*
 * Exercises CNetworkList through its public calls, mostly by comparing status codes, sizes and the
 * text of ToString, which lists entries in insertion order. Networks go in as parsed addresses or
 * as plain text, and each test builds its own lists, so no state passes between tests. Merging,
 * removal, subnet relations, family filters, replacement and copying are covered for IPv4, and in
 * most cases for IPv6 too. A status of 0 means success; other codes tell a duplicate, a family
 * mismatch and unreadable text apart.
 */
#include "net/CNetworkList.h"

#include <gtest/gtest.h>
#include "NetTestSupport.h"

using nettest::parse;

namespace {

NETWORK net(const char* address, const char* mask)
{
    return NETWORK{parse(address), parse(mask)};
}

}  // namespace

TEST(CNetworkList, SameAddressWidensToTheWiderMask)
{
    CNetworkList list;
    EXPECT_EQ(0, list.AddNetwork(parse("10.0.0.0"), parse("255.255.0.0")));
    EXPECT_EQ(NETWORKLIST_ERROR_ALREADY_IN_LIST, list.AddNetwork(parse("10.0.0.0"), parse("255.0.0.0")));
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ("10.0.0.0/8", list.ToString());

    CNetworkList reverse;
    EXPECT_EQ(0, reverse.AddNetwork(parse("10.0.0.0"), parse("255.0.0.0")));
    EXPECT_EQ(NETWORKLIST_ERROR_ALREADY_IN_LIST, reverse.AddNetwork(parse("10.0.0.0"), parse("255.255.0.0")));
    EXPECT_EQ("10.0.0.0/8", reverse.ToString());

    CNetworkList v6;
    EXPECT_EQ(0, v6.AddNetwork("2001:db8::", "ffff:ffff:ffff:ffff::"));
    EXPECT_EQ(NETWORKLIST_ERROR_ALREADY_IN_LIST, v6.AddNetwork("2001:db8::", "ffff:ffff::"));
    EXPECT_EQ("2001:DB8::/32", v6.ToString());
}

TEST(CNetworkList, DifferentAddressesAreNeverMerged)
{
    CNetworkList list;
    EXPECT_EQ(0, list.AddNetwork(parse("10.0.0.0"), parse("255.0.0.0")));
    EXPECT_EQ(0, list.AddNetwork(parse("10.1.0.0"), parse("255.255.0.0")));
    EXPECT_EQ(2u, list.size());
}

TEST(CNetworkList, LocalLanEntries)
{
    CNetworkList list;
    EXPECT_FALSE(list.ContainsLocalLanSplitExcludeNetwork());
    // The zero address with a full mask marks the local LAN. It is exempt from the duplicate rule,
    // so the second add returns 0 and the size becomes 2.
    EXPECT_EQ(0, list.AddNetwork(parse("0.0.0.0"), parse("255.255.255.255")));
    EXPECT_EQ(0, list.AddNetwork(parse("0.0.0.0"), parse("255.255.255.255")));
    EXPECT_EQ(2u, list.size());
    EXPECT_TRUE(list.ContainsLocalLanSplitExcludeNetwork());

    CNetworkList any;
    // The zero address with a zero mask covers every IPv4 address and must not be mistaken for the
    // local LAN entry; the mask decides.
    any.AddNetwork(parse("0.0.0.0"), parse("0.0.0.0"));
    EXPECT_FALSE(any.ContainsLocalLanSplitExcludeNetwork());

    CNetworkList v6;
    v6.AddNetwork(parse("::"), parse("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"));
    EXPECT_TRUE(v6.ContainsLocalLanSplitExcludeNetwork());
}

TEST(CNetworkList, FamilyMismatchAndBadText)
{
    CNetworkList list;
    // The parsed form refuses an IPv4 address with an IPv6 mask both when adding and when
    // removing.
    EXPECT_EQ(NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES, list.AddNetwork(parse("10.0.0.0"), parse("ffff::")));
    EXPECT_EQ(NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES, list.RemoveNetwork(parse("10.0.0.0"), parse("ffff::")));
    // The text form reports parse errors of either argument with the address codes, and null with
    // its own code. Two texts that parse but differ in family still reach the mismatch check.
    EXPECT_EQ(IPADDR_ERROR_INVALID_IP_ADDRESS, list.AddNetwork("10.0.0.", "255.0.0.0"));
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, list.AddNetwork(nullptr, "255.0.0.0"));
    EXPECT_EQ(IPADDR_ERROR_INVALID_IP_ADDRESS, list.AddNetwork("10.0.0.0", "mask"));
    EXPECT_EQ(NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES, list.AddNetwork("10.0.0.0", "ffff::"));
    // None of the refused calls may leave a partial entry behind.
    EXPECT_EQ(0u, list.size());
}

TEST(CNetworkList, RemoveBySameNetwork)
{
    CNetworkList list;
    list.AddNetwork(parse("10.0.0.0"), parse("255.0.0.0"));
    list.AddNetwork(parse("10.0.0.1"), parse("255.255.0.0"));
    list.AddNetwork(parse("192.168.0.0"), parse("255.255.0.0"));
    EXPECT_EQ(0, list.RemoveNetwork("10.1.2.3", "255.0.0.0"));
    EXPECT_EQ("10.0.0.1/16, 192.168.0.0/16", list.ToString());
    // Removing a network that is not listed counts as success and changes nothing.
    EXPECT_EQ(0, list.RemoveNetwork(parse("172.16.0.0"), parse("255.240.0.0")));
    EXPECT_EQ(2u, list.size());
    EXPECT_EQ(IPADDR_ERROR_INVALID_IP_ADDRESS, list.RemoveNetwork("junk", "255.0.0.0"));
}

TEST(CNetworkList, SubnetAndSupernet)
{
    struct Case
    {
        NETWORK a, b;
        bool subnet;
    } cases[] = {
        {net("10.1.0.0", "255.255.0.0"), net("10.0.0.0", "255.0.0.0"), true},
        {net("10.0.0.0", "255.0.0.0"), net("10.1.0.0", "255.255.0.0"), false},
        {net("10.1.0.0", "255.255.0.0"), net("10.0.0.0", "255.255.0.0"), false},
        {net("10.1.0.0", "255.255.0.0"), net("0.0.0.0", "0.0.0.0"), true},
        {net("10.1.0.0", "255.255.0.0"), net("1.0.0.0", "0.0.0.0"), false},
        {net("11.1.0.0", "255.255.0.0"), net("10.0.0.0", "255.0.0.0"), false},
        {net("2001:db8:1::", "ffff:ffff:ffff::"), net("2001:db8::", "ffff:ffff::"), true},
        {net("2001:db9:1::", "ffff:ffff:ffff::"), net("2001:db8::", "ffff:ffff::"), false},
        {net("10.1.0.0", "255.255.0.0"), net("::", "::"), false},
        {net("10.1.0.0", "ffff::"), net("10.0.0.0", "255.0.0.0"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.subnet, CNetworkList::IsSubnet(c.a, c.b)) << c.a.address.getIPAddrStr();
        // IsSupernet must give the same answer with its arguments swapped.
        EXPECT_EQ(c.subnet, CNetworkList::IsSupernet(c.b, c.a)) << c.a.address.getIPAddrStr();
    }
}

TEST(CNetworkList, SameNet)
{
    EXPECT_TRUE(CNetworkList::IsSameNet(net("10.1.2.3", "255.0.0.0"), net("10.0.0.0", "255.0.0.0")));
    EXPECT_FALSE(CNetworkList::IsSameNet(net("10.1.2.3", "255.0.0.0"), net("10.0.0.0", "255.255.0.0")));
    // Under a 32-bit mask both addresses reduce to 2001:db8::, so the differing third group does
    // not matter.
    EXPECT_TRUE(CNetworkList::IsSameNet(net("2001:db8::1", "ffff:ffff::"), net("2001:db8:5::", "ffff:ffff::")));
    EXPECT_FALSE(CNetworkList::IsSameNet(net("2001:db8::1", "ffff:ffff::"), net("10.0.0.0", "255.0.0.0")));
    // Two identical records still don't match when address and mask belong to different families.
    EXPECT_FALSE(CNetworkList::IsSameNet(net("10.0.0.0", "ffff::"), net("10.0.0.0", "ffff::")));
}

TEST(CNetworkList, CountClearAndPosition)
{
    CNetworkList list;
    EXPECT_EQ(nullptr, list.GetNetworkFromList(0));
    list.AddNetwork("10.0.0.0", "255.0.0.0");
    list.AddNetwork("2001:db8::", "ffff:ffff::");
    list.AddNetwork("192.168.0.0", "255.255.0.0");
    EXPECT_EQ(3u, list.CountMatching(ADDR_FAMILY_ANY));
    EXPECT_EQ(1u, list.CountMatching(ADDR_FAMILY_IPV6));
    EXPECT_EQ(2u, list.CountMatching(ADDR_FAMILY_IPV4));
    // As a filter for counting, NONE gives the same result as IPv4 here, whereas ClearMatching
    // below removes nothing for NONE.
    EXPECT_EQ(2u, list.CountMatching(ADDR_FAMILY_NONE));
    ASSERT_NE(nullptr, list.GetNetworkFromList(1));
    EXPECT_STREQ("2001:DB8::", list.GetNetworkFromList(1)->address.getIPAddrStr());
    // Positions start at 0, so an index equal to the size is already out of range and yields null.
    EXPECT_EQ(nullptr, list.GetNetworkFromList(3));

    list.ClearMatching(ADDR_FAMILY_NONE);
    EXPECT_EQ(3u, list.size());
    list.ClearMatching(ADDR_FAMILY_IPV4);
    EXPECT_EQ("2001:DB8::/32", list.ToString());
    list.ClearMatching(ADDR_FAMILY_ANY);
    EXPECT_EQ(0u, list.size());
    EXPECT_EQ("", list.ToString());
}

TEST(CNetworkList, ReplaceWithReportsRemoved)
{
    CNetworkList current;
    current.AddNetwork("10.0.0.0", "255.0.0.0");      // A
    current.AddNetwork("192.168.0.0", "255.255.0.0"); // B
    CNetworkList next;
    next.AddNetwork("192.168.0.0", "255.255.0.0");    // B
    next.AddNetwork("172.16.0.0", "255.240.0.0");     // C
    const NETWORK* nextFirst = next.GetNetworkFromList(0);
    CNetworkList removed;
    // This entry is put in beforehand to show that ReplaceWith discards the old content of the
    // removed list.
    removed.AddNetwork("1.1.1.1", "255.255.255.255");

    // Afterwards current holds B and C in next's order, next is empty, and removed holds A, the
    // one network that next lacked.
    current.ReplaceWith(next, removed);
    EXPECT_EQ("192.168.0.0/16, 172.16.0.0/12", current.ToString());
    EXPECT_EQ(nextFirst, current.GetNetworkFromList(0));  // records are moved, not copied
    EXPECT_EQ(0u, next.size());
    EXPECT_EQ("10.0.0.0/8", removed.ToString());

    // Replacing a list with itself must keep its entries; nothing was removed, so the output list
    // ends up empty.
    current.ReplaceWith(current, removed);
    EXPECT_EQ(2u, current.size());
    EXPECT_EQ(0u, removed.size());
}

TEST(CNetworkList, EqualityContainmentAndCopy)
{
    CNetworkList a;
    a.AddNetwork("10.0.0.0", "255.0.0.0");
    a.AddNetwork("192.168.1.1", "255.255.255.255");
    CNetworkList b;
    b.AddNetwork("192.168.1.1", "255.255.255.255");
    b.AddNetwork("10.0.0.0", "255.0.0.0");
    // Equality ignores order, while the text follows insertion order, so equal lists can print
    // differently. A full mask prints without a prefix length.
    EXPECT_TRUE(a == b);
    EXPECT_EQ("10.0.0.0/8, 192.168.1.1", a.ToString());
    EXPECT_NE(a.ToString(), b.ToString());

    CNetworkList empty;
    EXPECT_TRUE(a.ContainsNetworkList(empty));
    EXPECT_FALSE(empty.ContainsNetworkList(a));
    EXPECT_TRUE(a.ContainsNetwork(net("10.0.0.0", "255.0.0.0")));
    EXPECT_FALSE(a.ContainsNetwork(net("10.0.0.0", "255.255.0.0")));

    CNetworkList copy(a);
    // The copy must own its entries, since emptying the source may not affect it.
    a.ResetNetworkList();
    EXPECT_TRUE(copy == b);
    // Self-assignment must not clear the entries before they are read.
    copy = copy;
    EXPECT_EQ(2u, copy.size());
}

TEST(CNetworkList, AddAddressList)
{
    CIPAddrList addresses;
    addresses.AddAddress(parse("10.0.0.1"));
    addresses.AddAddress(parse("2001:db8::1/64"));
    CNetworkList list;
    // This host entry equals the first address in the list to be added. AddAddressList still
    // returns 0 and goes on to the second address, so one duplicate does not end the run; the size
    // becomes 2, not 3.
    list.AddNetwork("10.0.0.1", "255.255.255.255");
    EXPECT_EQ(0, list.AddAddressList(addresses));
    EXPECT_EQ(2u, list.size());
    EXPECT_EQ("10.0.0.1, 2001:DB8:0:0:0:0:0:1/64", list.ToString());
}

/*
 * Checks the address list as an ordered container with set-like rules: adding refuses duplicates,
 * removal keeps the order of the rest, and comparison looks at membership. Lists are built from
 * texts by two helpers, one going through AddAddress and one around it, so that duplicates can
 * also be tested. Many results are compared through GetAddrListString, which checks contents and
 * order at once but ties those tests to its text format.
 */
#include "net/CIPAddrList.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include "NetTestSupport.h"

using nettest::parse;

namespace {

// The status of AddAddress is ignored, so a repeated text would silently give a shorter list; use
// rawListOf when duplicates are wanted.
CIPAddrList listOf(std::initializer_list<const char*> texts)
{
    CIPAddrList list;
    for (const char* t : texts) {
        list.AddAddress(parse(t));
    }
    return list;
}

// A list holding duplicates, which AddAddress never makes: reached through the element
// vector so the comparison rules can be checked on such lists.
CIPAddrList rawListOf(std::initializer_list<const char*> texts)
{
    CIPAddrList list;
    // Casting const away is allowed because list itself is not const. It works only while
    // GetAddresses returns a reference to the stored vector.
    auto& elements = const_cast<std::vector<CIPAddr>&>(list.GetAddresses());
    for (const char* t : texts) {
        elements.push_back(parse(t));
    }
    return list;
}

}  // namespace

TEST(CIPAddrList, AddRefusesDuplicates)
{
    CIPAddrList list;
    EXPECT_EQ(0, list.AddAddress(parse("10.0.0.1")));
    EXPECT_EQ(IPADDRLIST_ERROR_ALREADY_IN_LIST, list.AddAddress(parse("10.0.0.1")));
    EXPECT_EQ(1u, list.size());

    unsigned char fe80one[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    CIPAddr fromBytes;
    fromBytes.setIPAddress(fe80one, 16);
    EXPECT_EQ(0, list.AddAddress(parse("fe80::1/64")));
    EXPECT_EQ(0, list.AddAddress(fromBytes));
    EXPECT_EQ(3u, list.size());
}

TEST(CIPAddrList, TextForm)
{
    unsigned char ten[4] = {10, 0, 0, 1};
    CIPAddr a;
    a.setIPAddress(ten, 4);
    CIPAddrList list;
    EXPECT_EQ("", list.GetAddrListString());
    list.AddAddress(a);
    list.AddAddress(parse("fe80::1"));
    // IPv6 digits come out in upper case although the input was lower case; entries are joined by
    // a comma and a space, with none at the end.
    EXPECT_EQ("10.0.0.1, FE80::1", list.GetAddrListString());
}

TEST(CIPAddrList, CountAndClearByFamily)
{
    CIPAddrList list = listOf({"10.0.0.1", "::1"});
    EXPECT_EQ(2u, list.CountMatching(ADDR_FAMILY_ANY));
    EXPECT_EQ(1u, list.CountMatching(ADDR_FAMILY_IPV6));
    EXPECT_EQ(1u, list.CountMatching(ADDR_FAMILY_IPV4));
    // ADDR_FAMILY_NONE is treated differently by the two methods: for this list the count is 1,
    // yet clearing with it removes nothing.
    EXPECT_EQ(1u, list.CountMatching(ADDR_FAMILY_NONE));
    list.ClearMatching(ADDR_FAMILY_NONE);
    EXPECT_EQ(2u, list.size());
    list.ClearMatching(ADDR_FAMILY_IPV6);
    EXPECT_EQ("10.0.0.1", list.GetAddrListString());
    // The IPv6 address sits between two IPv4 ones, so clearing must go on past the first match.
    list = listOf({"10.0.0.1", "::1", "10.0.0.2"});
    list.ClearMatching(ADDR_FAMILY_IPV4);
    EXPECT_EQ("::1", list.GetAddrListString());
    list.ClearMatching(ADDR_FAMILY_ANY);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(0u, list.CountMatching(ADDR_FAMILY_IPV4));
}

TEST(CIPAddrList, EqualityIsOrderInsensitiveMembership)
{
    EXPECT_TRUE(listOf({"10.0.0.1", "10.0.0.2"}) == listOf({"10.0.0.2", "10.0.0.1"}));
    EXPECT_FALSE(rawListOf({"10.0.0.1", "10.0.0.1"}) == listOf({"10.0.0.1", "10.0.0.2"}));
    // How often an address occurs does not matter, only that it occurs. Each pair in this test has
    // equal sizes, so lists of different lengths are not covered.
    EXPECT_TRUE(rawListOf({"10.0.0.1", "10.0.0.1", "10.0.0.2"}) ==
                rawListOf({"10.0.0.1", "10.0.0.2", "10.0.0.2"}));
    EXPECT_TRUE(CIPAddrList() == CIPAddrList());
}

TEST(CIPAddrList, ContainsList)
{
    CIPAddrList empty;
    CIPAddrList ab = listOf({"10.0.0.1", "10.0.0.2"});
    // The empty list is contained in any list, itself included, as with sets.
    EXPECT_TRUE(ab.Contains(empty));
    EXPECT_TRUE(empty.Contains(empty));
    EXPECT_FALSE(empty.Contains(ab));
    EXPECT_TRUE(ab.Contains(listOf({"10.0.0.2"})));
    EXPECT_FALSE(ab.Contains(listOf({"10.0.0.2", "10.0.0.3"})));
}

TEST(CIPAddrList, RemoveKeepsOrder)
{
    // The two equal entries are adjacent on purpose: a loop that erases one and then steps forward
    // would skip the second.
    CIPAddrList list = rawListOf({"10.0.0.1", "10.0.0.2", "10.0.0.2", "10.0.0.3", "10.0.0.4"});
    list.RemoveAddress(parse("10.0.0.2"));
    EXPECT_EQ("10.0.0.1, 10.0.0.3, 10.0.0.4", list.GetAddrListString());
    list.RemoveAddress(parse("10.9.9.9"));
    EXPECT_EQ(3u, list.size());
    list.RemoveAddressList(listOf({"10.0.0.4", "10.0.0.1"}));
    EXPECT_EQ("10.0.0.3", list.GetAddrListString());
}

TEST(CIPAddrList, Differences)
{
    CIPAddrList oldList = listOf({"10.0.0.1", "10.0.0.2", "10.0.0.3"});
    CIPAddrList newList = rawListOf({"10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.4"});
    CIPAddrList added = listOf({"1.1.1.1"});
    CIPAddrList removed = listOf({"1.1.1.1"});
    oldList.GetDifferences(newList, added, removed);
    EXPECT_EQ("10.0.0.4", added.GetAddrListString());
    EXPECT_EQ("10.0.0.1", removed.GetAddrListString());
}

TEST(CIPAddrList, CopyIsDeep)
{
    CIPAddrList a = listOf({"fe80::1/64"});
    CIPAddrList b = a;
    // Emptying the source after the copy shows that b owns its entries; the prefix is copied along
    // with the address.
    a.ClearMatching(ADDR_FAMILY_ANY);
    EXPECT_EQ("FE80::1/64", b.GetAddrListString());
    b = b;
    EXPECT_EQ(1u, b.size());
}

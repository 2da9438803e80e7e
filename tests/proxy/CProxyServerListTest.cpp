// The proxy list and its walk: reset, advance, running off the end, removal of local or
// remote entries, and entry equality.
#include "common/LogTestSupport.h"
#include "proxy/CProxyServerList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds short proxy lists and checks walking them, removing entries and comparing entries. A walk
// starts when the caller passes a true flag to NextProxyServer, which lowers it; later calls move
// on one entry at a time, and GetCurProxyServer reads the entry reached. The helper here leaves
// the address empty, so its entries differ by host name, port and locality.
CProxyServer server(const std::string& name, uint16_t port, bool local = false)
{
    return CProxyServer(name, port, CIPAddr(), local);
}

TEST(CProxyServerListTest, WalkYieldsEachEntryThenStaysOffTheEndUntilReset)
{
    CProxyServerList empty;
    bool reset = false;
    EXPECT_FALSE(empty.NextProxyServer(reset)) << "no reset on a new list";
    reset = true;
    EXPECT_FALSE(empty.NextProxyServer(reset));
    EXPECT_FALSE(reset) << "the flag is cleared";
    EXPECT_EQ(empty.GetCurProxyServer().GetHostName(), "");
    EXPECT_EQ(empty.GetCurProxyServer().GetPort(), 0);

    CProxyServerList list;
    for (const char* name : {"a", "b", "c"}) list.AddProxyServerToList(server(name, 1));
    // The first call has to lower the flag: if it stayed true, every call would restart at "a" and
    // the loop below would not end.
    reset = true;
    std::vector<std::string> walked;
    while (list.NextProxyServer(reset)) walked.push_back(list.GetCurProxyServer().GetHostName());
    EXPECT_EQ(walked, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(list.NextProxyServer(reset));
    EXPECT_FALSE(list.NextProxyServer(reset));
    EXPECT_EQ(list.GetCurProxyServer().GetHostName(), "") << "the empty entry once past the end";
    reset = true;
    ASSERT_TRUE(list.NextProxyServer(reset));
    EXPECT_EQ(list.GetCurProxyServer().GetHostName(), "a");

    // The walk stands on "a" here, so clearing must drop that position along with the entries.
    list.ClearProxyServerList();
    EXPECT_FALSE(list.NextProxyServer(reset));
    EXPECT_EQ(list.GetCurProxyServer().GetHostName(), "");
}

class ClearLocalOrRemoteTest : public CapturedLogTest
{
};

TEST_F(ClearLocalOrRemoteTest, RemovesTheMatchingEntriesAndRestartsTheWalk)
{
    startLog();
    CProxyServerList list;
    list.AddProxyServerToList(server("A", 1, true));
    list.AddProxyServerToList(server("B", 2, false));
    list.AddProxyServerToList(server("C", 3, true));
    // True removes the local entries A and C, false the remote ones. C comes after the kept B, so
    // removal has to carry on past an entry that stays.
    list.ClearLocalOrRemoteProxyServers(true);
    ASSERT_EQ(list.GetProxyServerCount(), 1U);
    EXPECT_EQ(list.GetCurProxyServer().GetHostName(), "B") << "the walk is valid at the first remaining entry";
    EXPECT_EQ(countLogged("Delete local proxy server"), 2U);
    EXPECT_TRUE(logged("Delete local proxy server A:1"));

    list.ClearLocalOrRemoteProxyServers(false);
    EXPECT_EQ(list.GetProxyServerCount(), 0U);
    bool reset = false;
    EXPECT_FALSE(list.NextProxyServer(reset));
}

TEST(CProxyServerTest, EqualityTakesNameCasePortAddressAndLocality)
{
    long rc = 0;
    const CIPAddr address(rc, "10.0.0.1");
    // An address left empty by a failed parse would make the CIPAddr() case below compare equal.
    ASSERT_EQ(rc, 0);
    const CProxyServer base("proxy", 80, address, false);
    EXPECT_EQ(base, CProxyServer(base));
    // Each case changes one field of base, so a comparison that skips a field fails on that
    // field's line.
    EXPECT_NE(base, CProxyServer("Proxy", 80, address, false));
    EXPECT_NE(base, CProxyServer("proxy", 81, address, false));
    EXPECT_NE(base, CProxyServer("proxy", 80, CIPAddr(), false));
    EXPECT_NE(base, CProxyServer("proxy", 80, address, true));
    CProxyServer cleared(base);
    cleared.Clear();
    EXPECT_EQ(cleared, CProxyServer());
    // A known address replaces the host name and is bracketed even for IPv4; without one, the bare
    // name is used.
    EXPECT_EQ(base.ToString(), "[10.0.0.1]:80");
    EXPECT_EQ(CProxyServer("proxy", 80, CIPAddr(), false).ToString(), "proxy:80");
}

}  // namespace

// Proxy discovery and bypass: the proxy-list grammar, list building with the family filter,
// the exception-list normalisation and the gateway bypass, local-proxy detection, the proxy
// state through its transitions, the credential cache and the list text.
#include "ProxySupport.h"

#include "common/LogTestSupport.h"
#include "net/URL.h"
#include "proxy/CMacProxyUtility.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace {

using proxy_test::gatewayLocator;
using proxy_test::TestProxyInfo;

class ProxyCommonInfoTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
    }
};

struct GrammarCase
{
    const char* entry;
    long rc;
    const char* name;
    unsigned short port;
};

TEST_F(ProxyCommonInfoTest, ProxyListEntryGrammar)
{
    const GrammarCase cases[] = {
        {"https=10.1.1.1:3128", 0, "10.1.1.1", 3128},
        {"10.1.1.1", 0, "10.1.1.1", 80},
        {"proxyhost:8080", 0, "proxyhost", 8080},
        {"ftp://proxyhost:8080/path", 0, "proxyhost", 8080},
        {"https=http://proxy.corp:3128/", 0, "proxy.corp", 3128},
        {"http=10.1.1.1:80 https=10.1.1.2:443", 0, "10.1.1.2", 443},
        {"[2001:db8::1]:3128", 0, "2001:db8::1", 3128},
        {"https=http://[2001:db8::2]", 0, "2001:db8::2", 80},
        {"https=http://user:pw@proxy.corp:8080", 0, "proxy.corp", 8080},
        {"http=10.1.1.1:80", PROXYCOMMON_ERROR_PROXY_NO_HTTPS_PROTOCOL, "", 0},
        {"socks=10.1.1.1:1080", PROXYCOMMON_ERROR_PROXY_NO_HTTPS_PROTOCOL, "", 0},
        {"", PROXYCOMMON_ERROR_BAD_PARAMETER, "", 0},
        {":8080", PROXYCOMMON_ERROR_NO_PROXY_SERVER_NAME, "", 0},
        {"https=", PROXYCOMMON_ERROR_NO_PROXY_SERVER_NAME, "", 0},
        // A proxy spoken to over TLS is refused, not downgraded to plain HTTP.
        {"https=https://proxy.corp:3128", PROXYCOMMON_ERROR_PROXY_SETTINGS_IGNORED, "", 0},
        {"HTTPS://proxy.corp", PROXYCOMMON_ERROR_PROXY_SETTINGS_IGNORED, "", 0},
        // Two proxies run together with a blank are no host.
        {"10.0.0.1:3128 10.0.0.2:8080", URL_ERROR_BAD_URL, "", 0},
        {"proxy one:3128", URL_ERROR_BAD_URL, "", 0},
        {"a:1:2", URL_ERROR_BAD_URL, "", 0},
    };
    for (const GrammarCase& c : cases) {
        SCOPED_TRACE(c.entry);
        std::string entry = c.entry;
        std::string name = "stale";
        unsigned short port = 1;
        EXPECT_EQ(CProxyCommonInfo::getProxyNamePort(entry, name, port), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(name, c.name);
            EXPECT_EQ(port, c.port);
        }
    }
    EXPECT_FALSE(logged("pw@")) << "credentials of an entry are never logged";
    EXPECT_TRUE(logged("names an HTTPS proxy (https://)"));
}

TEST_F(ProxyCommonInfoTest, MalformedEntriesAreRefusedWithoutCrash)
{
    for (const char* entry : {"[2001:db8::1", "host:99999", "%%%", "https=://", "a b c", "@", "[]:1"}) {
        SCOPED_TRACE(entry);
        std::string text = entry;
        std::string name;
        unsigned short port = 0;
        const long rc = CProxyCommonInfo::getProxyNamePort(text, name, port);
        if (rc == 0) {
            EXPECT_FALSE(name.empty());
            EXPECT_NE(port, 0);
        }
    }
}

struct ListCase
{
    const char* list;
    ADDR_FAMILY primary;
    ADDR_FAMILY secondary;
    std::vector<std::string> names;  // in list order
    uint32_t state;
};

TEST_F(ProxyCommonInfoTest, ListBuildingKeepsUsableEntriesInOrder)
{
    const ListCase cases[] = {
        {"https=10.1.1.1:3128", ADDR_FAMILY_IPV4, ADDR_FAMILY_IPV6, {"10.1.1.1"}, PROXY_STATE_LISTED},
        {"http=10.1.1.1:80;https=10.1.1.2:443;", ADDR_FAMILY_ANY, ADDR_FAMILY_ANY, {"10.1.1.2"}, PROXY_STATE_LISTED},
        {";;10.0.0.1:1;", ADDR_FAMILY_ANY, ADDR_FAMILY_ANY, {"10.0.0.1"}, PROXY_STATE_LISTED},
        {"10.0.0.1:1;[2001:db8::1]:2", ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE, {"10.0.0.1"}, PROXY_STATE_LISTED},
        {"10.0.0.1:1;[2001:db8::1]:2", ADDR_FAMILY_IPV6, ADDR_FAMILY_NONE, {"2001:db8::1"}, PROXY_STATE_LISTED},
        {"10.0.0.1:1;[2001:db8::1]:2", ADDR_FAMILY_NONE, ADDR_FAMILY_NONE, {}, PROXY_STATE_NOT_DETERMINED},
        {"proxyhost:80;10.0.0.9:81", ADDR_FAMILY_IPV4, ADDR_FAMILY_IPV6, {"proxyhost", "10.0.0.9"},
         PROXY_STATE_LISTED},
        {"garbage=1;:5", ADDR_FAMILY_ANY, ADDR_FAMILY_ANY, {}, PROXY_STATE_NOT_DETERMINED},
        {"10.0.0.1:3128 10.0.0.2:8080", ADDR_FAMILY_ANY, ADDR_FAMILY_ANY, {}, PROXY_STATE_NOT_DETERMINED},
        {"10.0.0.1:3128 10.0.0.2:8080;10.0.0.3:1", ADDR_FAMILY_ANY, ADDR_FAMILY_ANY, {"10.0.0.3"},
         PROXY_STATE_LISTED},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.list);
        TestProxyInfo info;
        info.m_primary = c.primary;
        info.m_secondary = c.secondary;
        EXPECT_EQ(info.AddProxyServersToList(c.list, false), 0);
        std::vector<std::string> names;
        for (const CProxyServer& s : info.GetProxyServers()) names.push_back(s.GetHostName());
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(info.GetProxyState(), c.state);
    }
    TestProxyInfo unresolved;
    ASSERT_EQ(unresolved.AddProxyServersToList("ftp://proxyhost:8080/path", false), 0);
    ASSERT_EQ(unresolved.GetProxyServerCount(), 1U);
    EXPECT_TRUE(unresolved.GetProxyServers()[0].GetAddress().isZero());
    EXPECT_EQ(unresolved.GetProxyServers()[0].GetPort(), 8080);
    EXPECT_TRUE(unresolved.HasRemoteProxy());
    EXPECT_FALSE(unresolved.HasLocalProxy());
}

TEST_F(ProxyCommonInfoTest, LocalhostByNameIsLocalAfterResolution)
{
    TestProxyInfo info;
    info.m_primary = ADDR_FAMILY_IPV4;
    info.m_secondary = ADDR_FAMILY_NONE;
    ASSERT_EQ(info.AddProxyServersToList("localhost:3128", true), 0);
    ASSERT_GE(info.GetProxyServerCount(), 1U);
    EXPECT_EQ(info.GetProxyServers()[0].GetHostName(), "localhost");
    EXPECT_EQ(info.GetProxyServers()[0].GetPort(), 3128);
    EXPECT_TRUE(info.GetProxyServers()[0].IsLocal());
    EXPECT_TRUE(info.HasLocalProxy());
}

TEST(ProxyFamilyFilterTest, SupportedProtocolsGiveTheFilter)
{
    struct Case { ADDR_FAMILY primary, secondary, filter; };
    const Case cases[] = {
        {ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE, ADDR_FAMILY_IPV4}, {ADDR_FAMILY_IPV6, ADDR_FAMILY_NONE, ADDR_FAMILY_IPV6},
        {ADDR_FAMILY_IPV6, ADDR_FAMILY_IPV6, ADDR_FAMILY_IPV6}, {ADDR_FAMILY_IPV4, ADDR_FAMILY_IPV4, ADDR_FAMILY_IPV4},
        {ADDR_FAMILY_NONE, ADDR_FAMILY_NONE, ADDR_FAMILY_NONE}, {ADDR_FAMILY_IPV4, ADDR_FAMILY_IPV6, ADDR_FAMILY_ANY},
        {ADDR_FAMILY_IPV6, ADDR_FAMILY_IPV4, ADDR_FAMILY_ANY},  {ADDR_FAMILY_ANY, ADDR_FAMILY_NONE, ADDR_FAMILY_ANY},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CProxyCommonInfo::FamilyFilter(c.primary, c.secondary), c.filter) << c.primary << "," << c.secondary;
    }
}

TEST(ProxyExceptionFormatTest, CommasSeparateAndLeadingDotsBecomeWildcards)
{
    const std::pair<const char*, const char*> cases[] = {
        {",.corp.example", ";*.corp.example"},
        {".corp.example", "*.corp.example"},
        {"a.example;.b.example,c.example", "a.example;*.b.example;c.example"},
        {"host.with.dots", "host.with.dots"},
        {"", ""},
        {"*.x", "*.x"},
    };
    for (const auto& [in, out] : cases) {
        std::string text = in;
        EXPECT_EQ(CProxyCommonInfo::convertNoProxyStringFormat(text), 0);
        EXPECT_EQ(text, out) << in;
    }
}

struct BypassCase
{
    const char* exceptions;  // as the discovery hands them over (normalised)
    const char* gateway;
    const char* gatewayIPv4;
    bool bypass;
};

TEST_F(ProxyCommonInfoTest, ExceptionListDecidesTheGatewayBypass)
{
    const BypassCase cases[] = {
        {"vpn.corp.example", "vpn.corp.example", "", true},
        {"other.example;vpn.corp.example", "vpn.corp.example", "", true},
        {"vpn.corp.example", "vpn2.corp.example", "", false},
        {"*.corp.example", "vpn.corp.example", "", true},
        // A leading dot (made "*." by the normalisation) covers the domain itself, as in libcurl.
        {"*.corp.example", "corp.example", "", true},
        {"*.corp.example", "notcorp.example", "", false},
        // A bare domain covers the names below it, as in libcurl.
        {"corp.example", "vpn.corp.example", "", true},
        {"corp.example", "vpn.notcorp.example", "", false},
        {"VPN.Corp.Example.", "vpn.corp.example", "", true},
        {"10.0.0.0/8", "10.2.3.4", "", true},
        {"10.0.0.0/8", "11.2.3.4", "", false},
        {"2001:db8::/32", "[2001:db8::7]", "", true},
        {"*", "anything.example", "", true},
        {"*.corp.example", "vpn.corp.example.evil", "", false},
        {"10.2.3.4", "vpn.test", "10.2.3.4", true},
        {"10.2.3.4", "vpn.test", "10.2.3.5", false},
        {"10.2.3.4", "10.2.3.4", "", true},
        {"vpn.corp.example:443", "vpn.corp.example", "", true},
        {"vpn.corp.example:443", "vpn.corp.example:8443", "", false},
        {"https://vpn.corp.example", "vpn.corp.example", "", true},
        {"<local>", "vpnhost", "", true},
        {"a.example;<local>", "vpnhost", "", true},
        {"<local>", "vpn.corp.example", "", false},
        {"<local>", "10.2.3.4", "", false},
        {"a.example;<local>;b.example", "vpnhost", "", false},
        {";;", "vpn.corp.example", "", false},
    };
    for (const BypassCase& c : cases) {
        SCOPED_TRACE(std::string(c.exceptions) + " / " + c.gateway);
        TestProxyInfo info;
        ASSERT_EQ(info.AddProxyServersToList("10.0.0.1:3128", false), 0);
        std::string exceptions = c.exceptions;
        EXPECT_EQ(info.determineSGProxyBypass(gatewayLocator(c.gateway, c.gatewayIPv4), exceptions), 0);
        EXPECT_EQ(info.GetProxyState(), c.bypass ? PROXY_STATE_BYPASS : PROXY_STATE_LISTED);
    }
    TestProxyInfo info;
    std::string none;
    EXPECT_EQ(info.determineSGProxyBypass(gatewayLocator("vpn.test"), none), PROXYCOMMON_ERROR_BAD_PARAMETER);
}

TEST(NoProxyEntryTest, EntriesMatchAsLibcurlReadsThem)
{
    const struct
    {
        const char* entry;
        const char* host;
        bool match;
    } rows[] = {
        {"example.com", "example.com", true},
        {"example.com", "www.example.com", true},
        {"example.com", "a.b.example.com", true},
        {"example.com", "notexample.com", false},
        {"example.com", "example.com.org", false},
        {".example.com", "example.com", true},
        {".example.com", "www.example.com", true},
        {"*.example.com", "www.example.com", true},
        {"EXAMPLE.com", "www.Example.COM", true},
        {"example.com.", "www.example.com", true},
        {"example.com", "www.example.com.", true},
        {"*", "anything", true},
        {"*", "10.0.0.1", true},
        {".", "example.com", false},
        {"", "example.com", false},
        {"192.168.0.0/16", "192.168.44.3", true},
        {"192.168.0.0/16", "192.169.0.1", false},
        {"192.168.1.1", "192.168.1.1", true},
        {"192.168.1.1", "192.168.1.2", false},
        {"192.168.1.0/33", "192.168.1.0", true},
        {"192.168.1.0/x", "192.168.1.0", false},
        {"192.168.1.1", "host.example", false},
        {"example.com", "192.168.1.1", false},
        {"::1", "::1", true},
        {"[::1]", "::1", true},
        {"::1", "[::1]", true},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/33", "2001:db8:ffff::1", false},
        {"2001:db8::1", "192.168.1.1", false},
        {"192.168.1.1", "::ffff:192.168.1.1", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CProxyCommonInfo::NoProxyEntryMatches(row.entry, row.host), row.match)
            << row.entry << " / " << row.host;
    }
}

// An IPv4 address of one of this machine's interfaces other than loopback, if it has one.
std::string ownAddress()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return "";
    std::string found;
    for (ifaddrs* a = list; a != nullptr && found.empty(); a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        long rc = 0;
        const CIPAddr address(rc, *a->ifa_addr);
        if (rc == 0 && !address.IsLoopbackAddress()) found = address.getIPAddrStr();
    }
    ::freeifaddrs(list);
    return found;
}

TEST_F(ProxyCommonInfoTest, LocalProxyDetection)
{
    struct Case { std::string host; bool resolve; bool local; };
    std::vector<Case> cases = {
        {"localhost", false, true}, {"LocalHost", false, true}, {"127.0.0.1", false, true},
        {"127.9.9.9", false, true}, {"::1", false, true},       {"192.0.2.77", false, false},
        {"proxy.invalid", false, false}, {"proxy.invalid", true, false},
    };
    const std::string own = ownAddress();
    if (!own.empty()) cases.push_back({own, false, true});
    for (const Case& c : cases) {
        EXPECT_EQ(CProxyCommonInfo::IsLocalProxy(c.host, c.resolve), c.local) << c.host << " resolve " << c.resolve;
    }
}

TEST_F(ProxyCommonInfoTest, StateTransitionsThroughDiscoveryBypassAndWalk)
{
    TestProxyInfo info;
    std::string exceptions = "vpn.corp.example";
    struct Step { const char* what; std::function<void()> run; uint32_t state; };
    const std::vector<Step> steps = {
        {"constructed", [] {}, PROXY_STATE_NOT_DETERMINED},
        {"settings ignore proxies", [&] { EXPECT_EQ(info.ObtainProxySettings("", PROXY_PREFERENCE_IGNORE, false), 0); },
         PROXY_STATE_NO_PROXY},
        {"a proxy listed", [&] { EXPECT_EQ(info.AddProxyServersToList("10.0.0.1:1;10.0.0.2:2", false), 0); },
         PROXY_STATE_LISTED},
        {"walk starts", [&] { bool r = true; EXPECT_TRUE(info.NextProxyServer(r)); }, PROXY_STATE_WALKING},
        {"walk advances", [&] { bool r = false; EXPECT_TRUE(info.NextProxyServer(r)); }, PROXY_STATE_WALKING},
        {"walk exhausted", [&] { bool r = false; EXPECT_FALSE(info.NextProxyServer(r)); }, PROXY_STATE_EXHAUSTED},
        {"asked again", [&] { bool r = false; EXPECT_FALSE(info.NextProxyServer(r)); }, PROXY_STATE_EXHAUSTED},
        {"gateway exempt",
         [&] { EXPECT_EQ(info.determineSGProxyBypass(gatewayLocator("vpn.corp.example"), exceptions), 0); },
         PROXY_STATE_BYPASS},
        {"reset", [&] { info.ResetProxyState(); }, PROXY_STATE_NO_PROXY},
    };
    for (const Step& step : steps) {
        step.run();
        EXPECT_EQ(info.GetProxyState(), step.state) << step.what;
    }
    EXPECT_EQ(info.GetProxyServerCount(), 0U);
    EXPECT_EQ(info.ObtainProxySettings("", static_cast<PROXY_PREFERENCE>(3), false), PROXYCOMMON_ERROR_BAD_PARAMETER);
    EXPECT_EQ(info.GetProxyState(), PROXY_STATE_NO_PROXY);
    EXPECT_EQ(info.ObtainProxySettings("10.0.0.1:1", PROXY_PREFERENCE_OVERRIDE, false), 0);
    EXPECT_EQ(info.GetSettingsType(), PROXY_SETTINGS_FIXED_PROXY);
    EXPECT_EQ(info.DetermineProxyServers(nullptr, false), 0);
    EXPECT_EQ(info.GetProxyState(), PROXY_STATE_LISTED);
    EXPECT_EQ(info.ObtainProxySettings("", PROXY_PREFERENCE_IGNORE, false), 0);
    EXPECT_EQ(info.DetermineProxyServers(nullptr, false), 0);
    EXPECT_EQ(info.GetProxyState(), PROXY_STATE_NO_PROXY);
}

TEST_F(ProxyCommonInfoTest, CachedCredentialsBelongToTheProxyTheyWereCachedFor)
{
    TestProxyInfo info;
    ASSERT_EQ(info.AddProxyServersToList("10.0.0.1:1;10.0.0.2:2", false), 0);
    bool reset = true;
    ASSERT_TRUE(info.NextProxyServer(reset));
    unsigned char bytes[] = {1, 2, 3};
    const _ENCRYPTEDDATA user{3, bytes};
    const _ENCRYPTEDDATA empty{0, bytes};
    EXPECT_EQ(info.CacheProxyCredentials(&user, &empty, nullptr), 0);
    EXPECT_TRUE(info.AreCachedCredsForCurProxy());
    ASSERT_NE(info.GetCachedCredential(0), nullptr);
    EXPECT_NE(info.GetCachedCredential(0)->data, bytes) << "a copy, not the caller's bytes";
    EXPECT_EQ(info.GetCachedCredential(1), nullptr);
    bytes[0] = 9;
    EXPECT_EQ(info.GetCachedCredential(0)->data[0], 1);
    ASSERT_TRUE(info.NextProxyServer(reset));
    EXPECT_FALSE(info.AreCachedCredsForCurProxy()) << "another proxy";
    EXPECT_FALSE(info.NextProxyServer(reset));
    EXPECT_FALSE(info.AreCachedCredsForCurProxy()) << "the walk ended";
    reset = true;
    ASSERT_TRUE(info.NextProxyServer(reset));
    EXPECT_EQ(info.CacheProxyCredentials(&empty, nullptr, nullptr), 0);
    EXPECT_FALSE(info.AreCachedCredsForCurProxy()) << "nothing cached";
}

TEST_F(ProxyCommonInfoTest, ListTextPutsAddressesInHostForm)
{
    TestProxyInfo info;
    info.m_primary = ADDR_FAMILY_ANY;
    EXPECT_EQ(info.GetProxyServerList(), "");
    ASSERT_EQ(info.AddProxyServersToList("10.0.0.1:8080;proxyhost;[2001:db8::1]:3", false), 0);
    EXPECT_EQ(info.GetProxyServerList(), "10.0.0.1:8080;proxyhost:80;[2001:DB8::1]:3;");
    const std::string before = info.GetProxyServerList();
    EXPECT_EQ(info.GetProxyServerList(), before) << "reading does not change the list";
}

// The system's settings: the environment's HTTPS proxy and its exceptions, credentials
// stripped before anything is logged.
class SystemProxyDiscoveryTest : public ProxyCommonInfoTest
{
protected:
    void TearDown() override
    {
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            ::unsetenv(name);
        }
        ProxyCommonInfoTest::TearDown();
    }
};

TEST_F(SystemProxyDiscoveryTest, EnvironmentProxyIsListedUnlessTheGatewayIsExempt)
{
    ::setenv("https_proxy", "http://puser:Pr0xy-Secret@10.9.8.7:3128/", 1);
    ::setenv("no_proxy", ".corp.example, 10.2.3.4", 1);
    struct Case { const char* gateway; const char* ipv4; uint32_t state; };
    const Case cases[] = {
        {"vpn.corp.example", "", PROXY_STATE_BYPASS},
        {"vpn.test", "10.2.3.4", PROXY_STATE_BYPASS},
        {"vpn.test", "10.2.3.5", PROXY_STATE_LISTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gateway);
        TestProxyInfo info;
        ASSERT_EQ(info.ObtainProxySettings("", PROXY_PREFERENCE_NATIVE, false), 0);
        EXPECT_EQ(info.GetSettingsType(), PROXY_SETTINGS_FIXED_PROXY);
        const CHostLocator gateway = gatewayLocator(c.gateway, c.ipv4);
        EXPECT_EQ(info.DetermineProxyServers(&gateway, false), 0);
        EXPECT_EQ(info.GetProxyState(), c.state);
        EXPECT_EQ(info.GetProxyServerList(), "10.9.8.7:3128;");
    }
    EXPECT_TRUE(logged("10.9.8.7:3128"));
    EXPECT_FALSE(logged("Pr0xy-Secret"));
    EXPECT_FALSE(logged("puser"));

    // A bare domain in no_proxy covers the gateway's name below it, as libcurl reads it.
    ::setenv("no_proxy", "corp.example", 1);
    {
        TestProxyInfo info;
        ASSERT_EQ(info.ObtainProxySettings("", PROXY_PREFERENCE_NATIVE, false), 0);
        const CHostLocator gateway = gatewayLocator("vpn.corp.example");
        EXPECT_EQ(info.DetermineProxyServers(&gateway, false), 0);
        EXPECT_EQ(info.GetProxyState(), PROXY_STATE_BYPASS);
    }

    // all_proxy stands in for an unset https_proxy.
    ::unsetenv("https_proxy");
    ::setenv("all_proxy", "http://10.9.8.6:8080", 1);
    {
        TestProxyInfo info;
        ASSERT_EQ(info.ObtainProxySettings("", PROXY_PREFERENCE_NATIVE, false), 0);
        const CHostLocator gateway = gatewayLocator("vpn.test");
        EXPECT_EQ(info.DetermineProxyServers(&gateway, false), 0);
        EXPECT_EQ(info.GetProxyState(), PROXY_STATE_LISTED);
        EXPECT_EQ(info.GetProxyServerList(), "10.9.8.6:8080;");
    }
    ::unsetenv("all_proxy");
    TestProxyInfo none;
    ASSERT_EQ(none.ObtainProxySettings("", PROXY_PREFERENCE_NATIVE, false), 0);
    EXPECT_EQ(none.GetSettingsType(), PROXY_SETTINGS_NO_FIXED_PROXY);
    EXPECT_EQ(none.DetermineProxyServers(nullptr, false), PROXYCOMMON_ERROR_NO_PROXY_SERVER);
    EXPECT_EQ(none.GetProxyState(), PROXY_STATE_NO_PROXY);
}

}  // namespace

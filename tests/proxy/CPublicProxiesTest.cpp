// The public-proxy singleton: its accounting, creation while another holder keeps it, the
// answers with and without an application callback, and the connection manager's step
// after the agent's answer to the connect notification, and the profile's proxy setting.
#include "common/LogTestSupport.h"
#include "net/CIPAddrList.h"
#include "prefs/PreferenceMgr.h"
#include "prefs/PreferenceMgrTestSupport.h"
#include "proxy/CPublicProxies.h"
#include "proxy/IPublicProxiesCB.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Follows the shared proxy object from creation through counted holders and list replacement to
// its deletion, then checks which proxies it lists for a connect answer or a profile setting. A
// plainly built CInstanceSmartPtr acquires the existing instance, while one built with Empty holds
// nothing until Attach takes over the reference that CreateSingletonInstance handed out. The
// instance is process-wide, so a test must give back its references before the next one starts.
// The callback here gives fixed answers that can be told apart from the defaults used without a
// callback.
class AnsweringCB : public IPublicProxiesCB
{
public:
    long GetDnsServersForNameResolution(CIPAddrList& servers) override
    {
        long rc = 0;
        servers.AddAddress(CIPAddr(rc, "10.0.0.53"));
        // A recognisable non-zero result: getting 7 back shows that the callback's own return
        // value is passed through.
        return 7;
    }
    bool IsProxyConnectionFeasible(const CIPAddr& addr) override
    {
        // Refuses a single address, so a list holding it and others shows that only the refused
        // entry is dropped.
        return std::string(addr.getIPAddrStr()) != "10.0.0.66";
    }
    long GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary) override
    {
        primary = ADDR_FAMILY_IPV4;
        secondary = ADDR_FAMILY_IPV6;
        return 0;
    }
};

class PublicProxiesTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
        // Acquiring does not create an instance, so nullptr here proves that none is left over.
        ASSERT_EQ(CPublicProxies::acquireInstance(), nullptr) << "a singleton outlived its test";
    }
    // Runs even when a test stops at a failed ASSERT, so no proxy variable carries over into a
    // later test of the same process.
    void TearDown() override
    {
        ::unsetenv("https_proxy");
        ::unsetenv("no_proxy");
        CapturedLogTest::TearDown();
    }
};

TEST_F(PublicProxiesTest, LastReleaseDeletesTheSingleton)
{
    EXPECT_EQ(CPublicProxies::GetAcquisitionCount(), 0U);
    CPublicProxies* created = nullptr;
    ASSERT_EQ(CPublicProxies::CreateSingletonInstance(created, nullptr), 0);
    ASSERT_NE(created, nullptr);
    {
        // Acquires the existing instance, taking the count from 1 to 2; the end of the scope gives
        // back this reference only.
        CInstanceSmartPtr<CPublicProxies> held;
        ASSERT_TRUE(held);
        EXPECT_EQ(held.get(), created);
        EXPECT_EQ(CPublicProxies::GetAcquisitionCount(), 2U);
    }
    EXPECT_EQ(CPublicProxies::GetAcquisitionCount(), 1U);
    // The raw pointer carries the reference from creation, so it is released by hand. It is the
    // last one: the object is deleted, and created must not be used after this.
    EXPECT_EQ(created->releaseInstance(), 0);
    EXPECT_EQ(CPublicProxies::acquireInstance(), nullptr);
}

TEST_F(PublicProxiesTest, CreatingWhileHeldElsewhereReplacesTheList)
{
    CInstanceSmartPtr<CPublicProxies> first{CInstanceSmartPtr<CPublicProxies>::Empty{}};
    CPublicProxies* created = nullptr;
    AnsweringCB cb;
    ASSERT_EQ(CPublicProxies::CreateSingletonInstance(created, &cb), 0);
    first.Attach(created);
    ASSERT_EQ(first->AddProxyServersToList("10.0.0.1:1", false), 0);
    ASSERT_EQ(first->GetProxyServerCount(), 1U);

    CInstanceSmartPtr<CPublicProxies> old;  // another holder keeps the object
    CPublicProxies* again = nullptr;
    // This creation returns the same object with one more reference and an emptied list, so first,
    // old and second all share it from here on.
    ASSERT_EQ(CPublicProxies::CreateSingletonInstance(again, &cb), 0);
    CInstanceSmartPtr<CPublicProxies> second{CInstanceSmartPtr<CPublicProxies>::Empty{}};
    second.Attach(again);
    EXPECT_EQ(again, created);
    EXPECT_EQ(old->GetProxyServerCount(), 0U) << "the old list is gone";
    EXPECT_EQ(old->GetProxyState(), PROXY_STATE_NO_PROXY);
    ASSERT_EQ(second->AddProxyServersToList("10.0.0.2:2", false), 0);
    EXPECT_EQ(old->GetProxyServerList(), "10.0.0.2:2;") << "every holder sees the new list";
}

TEST_F(PublicProxiesTest, AnswersComeFromTheCallbackOrTheDefaults)
{
    CInstanceSmartPtr<CPublicProxies> holder{CInstanceSmartPtr<CPublicProxies>::Empty{}};
    CPublicProxies* created = nullptr;
    ASSERT_EQ(CPublicProxies::CreateSingletonInstance(created, nullptr), 0);
    holder.Attach(created);
    long rc = 0;
    CIPAddrList servers;
    // The list starts with an entry so that the check below can show it is emptied even though the
    // call reports an error.
    servers.AddAddress(CIPAddr(rc, "10.1.1.1"));
    EXPECT_EQ(holder->GetDnsServersForNameResolution(servers), GLOBAL_ERROR_NOT_IMPLEMENTED);
    EXPECT_TRUE(servers.empty());
    EXPECT_TRUE(holder->IsProxyConnectionFeasible(CIPAddr(rc, "10.0.0.66")));
    // Both start as ADDR_FAMILY_ANY to show that the failing call still writes its fallback: IPv4
    // as primary, none as secondary.
    ADDR_FAMILY primary = ADDR_FAMILY_ANY;
    ADDR_FAMILY secondary = ADDR_FAMILY_ANY;
    EXPECT_EQ(holder->GetProxySupportedIPProtocols(primary, secondary), PREFERENCEMGR_ERROR_NO_INSTANCE)
        << "no preference manager in this test";
    EXPECT_EQ(primary, ADDR_FAMILY_IPV4);
    EXPECT_EQ(secondary, ADDR_FAMILY_NONE);
    // Drops the only reference, so the object made without a callback is deleted and the next
    // creation builds a new one with cb.
    holder.Release();

    AnsweringCB cb;
    ASSERT_EQ(CPublicProxies::CreateSingletonInstance(created, &cb), 0);
    holder.Attach(created);
    EXPECT_EQ(holder->GetDnsServersForNameResolution(servers), 7);
    EXPECT_EQ(servers.size(), 1U);
    EXPECT_FALSE(holder->IsProxyConnectionFeasible(CIPAddr(rc, "10.0.0.66")));
    ASSERT_EQ(holder->AddProxyServersToList("10.0.0.66:1;10.0.0.67:2;[2001:db8::5]:3", false), 0);
    EXPECT_EQ(holder->GetProxyServerList(), "10.0.0.67:2;[2001:DB8::5]:3;") << "the callback's verdicts apply";
}

TEST_F(PublicProxiesTest, ConnectAnswerListsTheAgentsProxiesOrTheSystems)
{
    CInstanceSmartPtr<CPublicProxies> holder{CInstanceSmartPtr<CPublicProxies>::Empty{}};
    std::string proxyText;
    // Without determine-proxy (IKEv2) nothing is created.
    EXPECT_EQ(CPublicProxies::TakeConnectAnswer(holder, false, "10.0.0.1:1", "vpn.test", "10.2.3.4", proxyText), 0);
    EXPECT_FALSE(holder);

    // The agent's list: held, listed. Its protocols come from the preferences, which this
    // test lacks: nothing is listed, and the failure is the answer.
    EXPECT_EQ(CPublicProxies::TakeConnectAnswer(holder, true, "10.0.0.1:1", "vpn.test", "10.2.3.4", proxyText),
              PREFERENCEMGR_ERROR_NO_INSTANCE);
    ASSERT_TRUE(holder);
    // This is the agent's text as given, without the closing semicolon that GetProxyServerList
    // puts after each entry.
    EXPECT_EQ(proxyText, "10.0.0.1:1");

    // No agent list and no preferences: the old holding is given back, nothing listed.
    EXPECT_EQ(CPublicProxies::TakeConnectAnswer(holder, true, "", "vpn.test", "10.2.3.4", proxyText), 0);
    // The holder came into this call still attached. Giving that up drops the last reference, as
    // the nullptr below confirms, and finding no proxy still counts as success.
    EXPECT_FALSE(holder);
    EXPECT_EQ(proxyText, "");
    EXPECT_EQ(CPublicProxies::acquireInstance(), nullptr);
}

// The profile's ProxySettings, read from a loaded profile: IgnoreProxy lists nothing whatever
// the environment names; Override lists its PublicProxyServerAddress instead of the
// environment's proxy, and without an address falls back to the environment, with a warning.
class PublicProxiesSettingTest : public prefmgr_test::PreferenceMgrTest
{
protected:
    void TearDown() override
    {
        ::unsetenv("https_proxy");
        PreferenceMgrTest::TearDown();
    }
};

TEST_F(PublicProxiesSettingTest, ProfileSettingChoosesTheProxies)
{
    ::setenv("https_proxy", "http://10.9.8.7:3128/", 1);
    // The log is searched for this text, so it has to stay in step with the message that the proxy
    // code writes.
    const char* const kNoAddress = "Proxy Override selected without a valid proxy address";
    const struct
    {
        const char* name;
        const char* setting;
        const char* list;  // "": none listed
        bool warned;
    } rows[] = {
        {"override without an address", "<ProxySettings>Override</ProxySettings>", "10.9.8.7:3128;", true},
        {"override with an address",
         "<ProxySettings>Override<PublicProxyServerAddress>10.1.2.3:8080</PublicProxyServerAddress>"
         "</ProxySettings>",
         "10.1.2.3:8080;", false},
        {"ignore", "<ProxySettings>IgnoreProxy</ProxySettings>", "", false},
    };
    PreferenceMgr* prefs = create();
    ASSERT_NE(prefs, nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The log keeps growing over the rows, so only an increase counts; otherwise the first
        // row's warning would be charged to the rows after it.
        const size_t warnings = countLogged(kNoAddress);
        writeProfile("a.xml", prefmgr_test::profileXml(row.setting, prefmgr_test::hostEntry("gw", "gw.example")));
        ASSERT_EQ(prefs->loadPreferences("", "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
        CPublicProxies* created = nullptr;
        ASSERT_EQ(CPublicProxies::CreateSingletonInstance(created, nullptr), 0);
        // Lives for one pass of the loop, so the instance is released at its end and the next row
        // starts without this row's list.
        CInstanceSmartPtr<CPublicProxies> proxies{CInstanceSmartPtr<CPublicProxies>::Empty{}};
        proxies.Attach(created);
        ASSERT_EQ(proxies->ObtainProxySettings(false), 0);
        EXPECT_EQ(proxies->DetermineProxyServers(nullptr, false), 0);
        EXPECT_EQ(proxies->GetProxyServerList(), row.list);
        // Comparing with row.warned makes a missing warning fail as well as an unexpected one.
        EXPECT_EQ(countLogged(kNoAddress) > warnings, row.warned);
    }
}

}  // namespace

// The first request's route through the public proxies: each listed proxy is tried in turn,
// a proxy that cannot be reached gives way to the next, a proxy asking for credentials ends
// the attempt with the prompt's status, and when none is left the request goes direct.
#include "ScriptedTransport.h"
#include "AnyFamilyPublicProxies.h"

#include "common/LogTestSupport.h"
#include "crypt/CSingletonObfuscationMgr.h"
#include "gateway/ConnectIfc.h"
#include "gateway/ErrorTableConnectIfc.h"
#include "ipc/ProxyIfc.h"
#include "proxy/CPublicProxies.h"
#include "proxy/IPublicProxiesCB.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using dialogue_test::RecordingConnectIfcCB;
using dialogue_test::ScriptedTransport;
using dialogue_test::TestConnectIfc;
using Reply = ScriptedTransport::Reply;

const Reply GATEWAY_OK = ScriptedTransport::gatewayReply("200 OK", "X-Aggregate-Auth: 1\r\n");
const Reply UNREACHABLE{CTRANSPORT_ERROR_CONNECT_FAILED, "", ""};
const Reply PROXY_AUTH = ScriptedTransport::refusedConnect(CTRANSPORT_ERROR_HTTP_RETURNED_ERROR,
                                                          "407 Proxy Authentication Required",
                                                          "Proxy-Authenticate: Basic realm=\"corp\"\r\n");
const Reply PROXY_FORBIDS = ScriptedTransport::refusedConnect(CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, "403 Forbidden");
const Reply PROXY_UNAUTHORIZED =
    ScriptedTransport::refusedConnect(CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, "401 Unauthorized");
const Reply PROXY_BAD_GATEWAY = ScriptedTransport::refusedConnect(CTRANSPORT_ERROR_BAD_GATEWAY, "502 Bad Gateway");
const Reply TLS_FAILED{CTRANSPORT_ERROR_SSL_HANDSHAKE, "", ""};

class ConnectIfcProxyWalkTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
        ASSERT_EQ(CSingletonObfuscationMgr::createSingletonInstance(m_protection, nullptr, 0, false), 0);
        unsigned int keyRef = 0;
        ASSERT_EQ(m_protection->GenerateSymmetricKey(keyRef), 0);
        auto transport = std::make_unique<ScriptedTransport>();
        m_transport = transport.get();
        long rc = -1;
        m_dialogue = std::make_unique<TestConnectIfc>(rc, std::move(transport), &m_callback);
        ASSERT_EQ(rc, 0);
        m_record = std::make_unique<ConnectIfcData>();
        m_record->setURL("https://vpn.test/");
        ASSERT_EQ(m_record->updateHostAddresses("10.0.0.9", ""), 0);
        m_record->m_aggAuthFlag = "1";
        m_record->setAggAuthRequest("<config-auth type=\"init\"/>");
    }
    void TearDown() override
    {
        m_proxies.Release();
        ::unsetenv("https_proxy");
        // The record's and the transport's proxies hold the protection; they go first.
        m_record.reset();
        m_dialogue.reset();
        if (m_protection != nullptr) m_protection->releaseInstance();
        m_protection = nullptr;
        CapturedLogTest::TearDown();
    }

    void listProxies(const std::string& list)
    {
        CPublicProxies* created = nullptr;
        ASSERT_EQ(CPublicProxies::CreateSingletonInstance(created, &m_family), 0);
        m_proxies.Attach(created);
        ASSERT_EQ(m_proxies->AddProxyServersToList(list, false), 0);
    }

    std::vector<std::string> routes() const
    {
        std::vector<std::string> out;
        for (const auto& sent : m_transport->m_sent) out.push_back(sent.proxy);
        return out;
    }

    CSingletonObfuscationMgr* m_protection = nullptr;
    proxy_test::AnyFamilyPublicProxies m_family;
    CInstanceSmartPtr<CPublicProxies> m_proxies{CInstanceSmartPtr<CPublicProxies>::Empty{}};
    RecordingConnectIfcCB m_callback;
    ScriptedTransport* m_transport = nullptr;
    std::unique_ptr<TestConnectIfc> m_dialogue;
    std::unique_ptr<ConnectIfcData> m_record;
};

struct WalkCase
{
    const char* what;
    std::vector<Reply> replies;
    long result;
    std::vector<std::string> routes;
    ProxyType recordProxy;
    bool fellBack;
};

TEST_F(ConnectIfcProxyWalkTest, EachProxyIsTriedThenTheRequestGoesDirect)
{
    const std::vector<WalkCase> cases = {
        {"first proxy passes", {GATEWAY_OK}, 0, {"10.0.0.1:3128"}, PROXY_TYPE_BASIC, false},
        {"second proxy passes", {UNREACHABLE, GATEWAY_OK}, 0, {"10.0.0.1:3128", "2001:DB8::2:8080"},
         PROXY_TYPE_BASIC, false},
        {"a proxy refusing with 403 gives way", {PROXY_FORBIDS, GATEWAY_OK}, 0,
         {"10.0.0.1:3128", "2001:DB8::2:8080"}, PROXY_TYPE_BASIC, false},
        {"a proxy refusing with 401 gives way", {PROXY_UNAUTHORIZED, GATEWAY_OK}, 0,
         {"10.0.0.1:3128", "2001:DB8::2:8080"}, PROXY_TYPE_BASIC, false},
        {"a proxy refusing with 502 gives way", {PROXY_BAD_GATEWAY, GATEWAY_OK}, 0,
         {"10.0.0.1:3128", "2001:DB8::2:8080"}, PROXY_TYPE_BASIC, false},
        {"every proxy refuses: direct", {PROXY_FORBIDS, PROXY_BAD_GATEWAY, GATEWAY_OK}, 0,
         {"10.0.0.1:3128", "2001:DB8::2:8080", ""}, PROXY_TYPE_DIRECT, true},
        {"none passes: direct", {UNREACHABLE, UNREACHABLE, GATEWAY_OK}, 0,
         {"10.0.0.1:3128", "2001:DB8::2:8080", ""}, PROXY_TYPE_DIRECT, true},
        {"credentials asked", {PROXY_AUTH}, CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED, {"10.0.0.1:3128"},
         PROXY_TYPE_BASIC, false},
        {"a TLS failure ends it", {TLS_FAILED}, CTRANSPORT_ERROR_SSL_HANDSHAKE, {"10.0.0.1:3128"}, PROXY_TYPE_BASIC,
         false},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        listProxies("10.0.0.1:3128;https=[2001:db8::2]:8080");
        for (const Reply& reply : c.replies) m_transport->m_replies.push_back(reply);
        const size_t fallbacksBefore = countLogged("Falling back to direct connect to vpn.test at IP address 10.0.0.9");
        EXPECT_EQ(m_dialogue->connect(*m_record), c.result);
        EXPECT_EQ(routes(), c.routes);
        ASSERT_TRUE(m_record->hasProxy());
        EXPECT_EQ(m_record->getProxy()->m_proxyType, c.recordProxy);
        EXPECT_EQ(m_proxies->GetProxyState(), PROXY_STATE_LISTED) << "ready for the next attempt";
        EXPECT_EQ(countLogged("Falling back to direct connect to vpn.test at IP address 10.0.0.9") - fallbacksBefore,
                  c.fellBack ? 1U : 0U);
        if (c.result == CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED) {
            EXPECT_EQ(m_record->getResponseType(), RESPONSE_REQUEST_PROXY_AUTH);
            EXPECT_EQ(m_record->getProxy()->m_host, "10.0.0.1");
            EXPECT_EQ(m_record->getProxy()->m_port, "3128");
            EXPECT_NE(m_record->getProxy()->m_realm.find("corp"), std::string::npos);
        }
    }
}

TEST_F(ConnectIfcProxyWalkTest, WithoutListedProxiesTheRequestGoesDirect)
{
    m_transport->m_replies.push_back(GATEWAY_OK);
    EXPECT_EQ(m_dialogue->connect(*m_record), 0) << "no public-proxy service at all";
    EXPECT_EQ(routes(), (std::vector<std::string>{""}));

    TearDown();
    SetUp();
    listProxies("10.0.0.1:3128");
    m_proxies->SetProxyState(PROXY_STATE_BYPASS);
    m_transport->m_replies.push_back(GATEWAY_OK);
    EXPECT_EQ(m_dialogue->connect(*m_record), 0);
    EXPECT_EQ(routes(), (std::vector<std::string>{""})) << "the gateway bypasses the proxies";
    EXPECT_EQ(m_proxies->GetProxyState(), PROXY_STATE_BYPASS);
}

TEST_F(ConnectIfcProxyWalkTest, SystemCredentialsForAListedProxyGoEncryptedIntoTheRecord)
{
    ::setenv("https_proxy", "http://walker:Walk-Secret-7@10.0.0.1:3128", 1);
    listProxies("10.0.0.1:3128");
    m_transport->m_replies.push_back(GATEWAY_OK);
    ASSERT_EQ(m_dialogue->connect(*m_record), 0);
    ASSERT_NE(m_transport->GetProxy(), nullptr);
    EXPECT_EQ(std::string(m_transport->GetProxy()->getProxyUser().c_str()), "walker");
    EXPECT_EQ(std::string(m_record->getProxy()->getProxyPswd().c_str()), "Walk-Secret-7");
    EXPECT_FALSE(logged("Walk-Secret-7"));
}

TEST_F(ConnectIfcProxyWalkTest, CredentialsGivenForOneListedProxyNeverReachTheNext)
{
    // The system's settings give credentials for the first proxy only; it refuses, and the
    // second asks for credentials: it gets none, and the prompt is for it alone.
    ::setenv("https_proxy", "http://walker:Walk-Secret-7@10.0.0.1:3128", 1);
    listProxies("10.0.0.1:3128;10.0.0.2:8080");
    m_transport->m_replies = {PROXY_FORBIDS, PROXY_AUTH};
    EXPECT_EQ(m_dialogue->connect(*m_record), CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED);
    ASSERT_EQ(routes(), (std::vector<std::string>{"10.0.0.1:3128", "10.0.0.2:8080"}));
    EXPECT_EQ(m_transport->m_sent[0].proxyUser, "walker");
    EXPECT_EQ(m_transport->m_sent[0].proxyPassword, "Walk-Secret-7");
    EXPECT_EQ(m_transport->m_sent[1].proxyUser, "");
    EXPECT_EQ(m_transport->m_sent[1].proxyPassword, "");
    EXPECT_EQ(m_record->getProxy()->m_host, "10.0.0.2");
    EXPECT_EQ(std::string(m_record->getProxy()->getProxyPswd().c_str()), "");
}

}  // namespace

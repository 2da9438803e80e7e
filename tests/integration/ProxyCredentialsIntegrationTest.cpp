// Proxy credentials on real proxies: the first request's walk through the listed public
// proxies over the libcurl transport (a proxy refusing CONNECT gives way to the next; the
// credentials the system's settings give for one proxy never reach the next, whatever
// scheme it asks for), and the headend-selection probe, which sends no credentials before
// the proxy's challenge. tinyproxy passes requests; testbed/proxy/proxy.py refuses or
// challenges where tinyproxy cannot, and logs what each request carried. Each case runs in
// a network namespace of its own; every peer listens on a free port of 127.0.0.1.
#include "common/CInstanceSmartPtr.h"
#include "gateway/AnyFamilyPublicProxies.h"
#include "crypt/CSingletonObfuscationMgr.h"
#include "gateway/ConnectIfc.h"
#include "gateway/ErrorTableConnectIfc.h"
#include "gateway/HttpProbe.h"
#include "gateway/IConnectIfcCB.h"
#include "integration/GatewayDialogueTest.h"
#include "integration/ScriptedProxy.h"
#include "integration/StandInGateway.h"
#include "ipc/ProxyIfc.h"
#include "proxy/CPublicProxies.h"
#include "proxy/IPublicProxiesCB.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using gateway_test::ChildProcess;
using gateway_test::ScriptedProxy;
using gateway_test::StandInGateway;

namespace {

const char* const kSystemProxyPassword = "Sys-Proxy-Secret-3";

class WalkCB : public IConnectIfcCB
{
public:
    long OnPeerCertVerificationError(const std::string&, uint32_t, const std::vector<uint8_t>&) override { return -1; }
    long NotifyAgentOfConnectHostCB(const std::string&, bool) override { return 0; }
    long NotifyAgentOfAcceptableServerCert(const CIPAddr&) override { return 0; }
    std::string GetCaptivePortalDetectedMsg() override { return "portal"; }
};

class ProxyCredentialsIntegrationTest : public gateway_test::GatewayDialogueTest
{
protected:
    void SetUp() override
    {
        GatewayDialogueTest::SetUp();
        // Proxy credentials are held in cipher form, with the keys of the process's protection.
        ASSERT_EQ(CSingletonObfuscationMgr::createSingletonInstance(m_protection, nullptr, 0, false), 0);
        unsigned int keyRef = 0;
        ASSERT_EQ(m_protection->GenerateSymmetricKey(keyRef), 0);
    }
    void TearDown() override
    {
        m_proxies.Release();
        ::unsetenv("https_proxy");
        if (m_protection != nullptr) m_protection->releaseInstance();
        GatewayDialogueTest::TearDown();
    }

    void listProxies(const std::string& list)
    {
        CPublicProxies* created = nullptr;
        ASSERT_EQ(CPublicProxies::CreateSingletonInstance(created, &m_family), 0);
        m_proxies.Attach(created);
        ASSERT_EQ(m_proxies->AddProxyServersToList(list, false), 0);
    }

    // tinyproxy passing CONNECT to the gateway's port; with credentials it asks for them (Basic).
    int startTinyproxy(ChildProcess& proxy, int gatewayPort, const std::string& name,
                       const std::string& basicAuth = "")
    {
        const int port = gateway_test::startTinyproxy(proxy, m_dir, name, gatewayPort, basicAuth);
        EXPECT_NE(port, 0);
        return port;
    }

    // The gateway behind the proxies: 127.0.0.1 by address (a proxy cannot resolve vpn.test).
    std::unique_ptr<StandInGateway> startProxiedGateway()
    {
        return startGateway(R"({"default": {"doc": {"type": "auth-request"}, "aggregate_auth_header": "1"}})",
                            "proxied");
    }

    static void aim(ConnectIfcData& record, const StandInGateway& gateway)
    {
        record.setURL("https://127.0.0.1:" + std::to_string(gateway.port()) + "/");
        ASSERT_EQ(record.updateHostAddresses("127.0.0.1", ""), 0);
        record.m_aggAuthFlag = "1";
        record.setAggAuthRequest("<config-auth client=\"vpn\" type=\"init\"></config-auth>");
    }

    CSingletonObfuscationMgr* m_protection = nullptr;
    proxy_test::AnyFamilyPublicProxies m_family;
    CInstanceSmartPtr<CPublicProxies> m_proxies{CInstanceSmartPtr<CPublicProxies>::Empty{}};
};

TEST_F(ProxyCredentialsIntegrationTest, AListedProxyRefusingConnectGivesWayAndTheAttemptEndsConnected)
{
    auto gateway = startProxiedGateway();
    ChildProcess passing;
    const int passingPort = startTinyproxy(passing, gateway->port(), "tinyproxy");
    for (const char* status : {"403", "401", "502"}) {
        SCOPED_TRACE(status);
        ScriptedProxy refusing(m_dir, std::string("refusing-") + status);
        ASSERT_TRUE(refusing.start({"--refuse", status}));
        m_proxies.Release();
        listProxies("127.0.0.1:" + std::to_string(refusing.port()) + ";127.0.0.1:" + std::to_string(passingPort));
        const size_t before = gateway->requests().size();

        WalkCB callback;
        auto dialogue = gateway_test::dialogueTrustingTestCa(&callback);
        ASSERT_NE(dialogue, nullptr);
        ConnectIfcData record;
        aim(record, *gateway);
        EXPECT_EQ(dialogue->connect(record), 0);
        EXPECT_EQ(record.getResponseType(), RESPONSE_CONNECTED);
        EXPECT_EQ(dialogue->getState(), 1);
        EXPECT_EQ(refusing.requests().size(), 1u);
        EXPECT_EQ(gateway->requests().size() - before, 1u) << "the init document, through the second proxy";
        ASSERT_TRUE(record.hasProxy());
        EXPECT_EQ(record.getProxy()->m_port, std::to_string(passingPort));
    }
}

TEST_F(ProxyCredentialsIntegrationTest, CredentialsForOneListedProxyNeverReachTheNextWhateverItAsksFor)
{
    auto gateway = startProxiedGateway();
    for (const char* scheme : {"Basic", "Digest", "NTLM"}) {
        SCOPED_TRACE(scheme);
        ScriptedProxy first(m_dir, std::string("first-") + scheme);
        ASSERT_TRUE(first.start({"--refuse", "403"}));
        ScriptedProxy second(m_dir, std::string("second-") + scheme);
        ASSERT_TRUE(second.start({"--challenge", scheme}));
        // The system's settings give credentials for the first proxy only.
        ::setenv("https_proxy",
                 ("http://walker:" + std::string(kSystemProxyPassword) + "@127.0.0.1:" + std::to_string(first.port()))
                     .c_str(),
                 1);
        m_proxies.Release();
        listProxies("127.0.0.1:" + std::to_string(first.port()) + ";127.0.0.1:" + std::to_string(second.port()));

        WalkCB callback;
        auto dialogue = gateway_test::dialogueTrustingTestCa(&callback);
        ASSERT_NE(dialogue, nullptr);
        ConnectIfcData record;
        aim(record, *gateway);
        EXPECT_EQ(dialogue->connect(record), CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED);
        EXPECT_EQ(record.getResponseType(), RESPONSE_REQUEST_PROXY_AUTH);
        ASSERT_TRUE(record.hasProxy());
        EXPECT_EQ(record.getProxy()->m_port, std::to_string(second.port())) << "the prompt is for the second proxy";
        EXPECT_EQ(record.getProxy()->getProxyPswd().length(), 0u);
        EXPECT_EQ(first.requests().size(), 1u);
        EXPECT_EQ(first.authorizedRequests(), 0u) << "nothing before a challenge";
        EXPECT_GE(second.requests().size(), 1u);
        EXPECT_EQ(second.authorizedRequests(), 0u) << second.requests().front();
        EXPECT_FALSE(logged(kSystemProxyPassword));
    }
    EXPECT_TRUE(gateway->requests().empty());
}

TEST_F(ProxyCredentialsIntegrationTest, TheProbeSendsNoCredentialsBeforeTheChallengeThenTheSafestScheme)
{
    auto gateway = startGateway(R"({"default": {"body": "ok"}})", "server");
    struct Case
    {
        std::vector<std::string> offered;
        const char* answeredWith;
        bool warned;  // the password went out in clear
    };
    const std::vector<Case> cases = {
        {{"Basic"}, "Basic", true},
        {{"Basic", "Digest"}, "Digest", false},
        {{"NTLM", "Basic"}, "NTLM", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answeredWith);
        std::vector<std::string> options = {"--user", "probeuser", "--password", "probe-secret-1"};
        for (const std::string& scheme : c.offered) {
            options.push_back("--challenge");
            options.push_back(scheme);
        }
        ScriptedProxy proxy(m_dir, "challenging-" + std::to_string(++n));
        ASSERT_TRUE(proxy.start(options));
        PROXY_DATA through;
        through.proxy = "http://127.0.0.1:" + std::to_string(proxy.port());
        through.user = "probeuser";
        through.password = SecureString<std::string>("probe-secret-1");
        const size_t warningsBefore = countLogged("offered only Basic authentication");
        HttpProbe::HTTP_PROBE_RESULTS results;
        // The proxy never lets the CONNECT through: what the probe reports does not matter here.
        (void)HttpProbe::SendHttpProbe("127.0.0.1", true, false, static_cast<uint16_t>(gateway->port()), "", 2000,
                                       through, 0x0F, results);
        const auto requests = proxy.requests();
        // The first CONNECT goes without credentials, whatever follows it.
        ASSERT_GE(requests.size(), 1u);
        EXPECT_EQ(requests[0].find("Proxy-Authorization"), std::string::npos) << requests[0];
        ASSERT_GE(requests.size(), 2u);
        EXPECT_NE(requests[1].find(std::string("\"proxy_authorization\": \"") + c.answeredWith + "\""),
                  std::string::npos)
            << requests[1];
        if (std::string(c.answeredWith) == "Basic") {
            EXPECT_NE(requests[1].find("\"basic_matches\": true"), std::string::npos) << requests[1];
        }
        EXPECT_EQ(countLogged("offered only Basic authentication") - warningsBefore, c.warned ? 1u : 0u);
    }
    EXPECT_FALSE(logged("probe-secret-1"));
    EXPECT_TRUE(gateway->requests().empty());
}

}  // namespace

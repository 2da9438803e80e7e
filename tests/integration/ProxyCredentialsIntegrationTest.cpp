// Proxy credentials on real proxies: the first request's walk through the listed public
// proxies over the libcurl transport (a proxy refusing CONNECT gives way to the next; the
// credentials the system's settings give for one proxy never reach the next, whatever
// scheme it asks for), the status a refused CONNECT is reported with, the
// headend-selection probe, which sends no credentials before the proxy's challenge and
// warns whenever it answers in Basic, and libcurl's verbose texts without the proxy user.
// tinyproxy passes requests; testbed/proxy/proxy.py refuses or challenges where tinyproxy
// cannot, and logs what each request carried. Each case runs in a network namespace of its
// own; every peer listens on a free port of 127.0.0.1.
#include "common/CInstanceSmartPtr.h"
#include "gateway/AnyFamilyPublicProxies.h"
#include "crypt/CSingletonObfuscationMgr.h"
#include "gateway/COpenSSLServerCertVerifier.h"
#include "gateway/CTransportCurlStatic.h"
#include "gateway/ConnectIfc.h"
#include "gateway/ErrorTableConnectIfc.h"
#include "gateway/HttpProbe.h"
#include "gateway/IConnectIfcCB.h"
#include "integration/GatewayDialogueTest.h"
#include "integration/ScriptedProxy.h"
#include "integration/StandInGateway.h"
#include "ipc/ProxyIfc.h"
#include "net/CIPAddr.h"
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
const char* const kClearWarning = "was answered in Basic authentication: the proxy credentials went to it unencrypted";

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

    // A libcurl transport to the gateway at 127.0.0.1, through `proxy` when it is given.
    static std::unique_ptr<CTransportCurlStatic> transportTo(const StandInGateway& gateway, ProxyIfc* proxy)
    {
        long rc = -1;
        auto transport = std::make_unique<CTransportCurlStatic>(rc);
        EXPECT_EQ(rc, 0);
        transport->SetServerCertVerifier(std::make_shared<COpenSSLServerCertVerifier>(gateway_test::pki("ca.pem")));
        EXPECT_EQ(transport->SetPeerURL("https://127.0.0.1:" + std::to_string(gateway.port()) + "/", true), 0);
        CIPAddr loopback(rc, "127.0.0.1");
        EXPECT_EQ(rc, 0);
        transport->SetPeerAddress(loopback);
        if (proxy != nullptr) {
            EXPECT_EQ(transport->SetProxy(proxy), 0);
        }
        return transport;
    }
    static ProxyIfc proxyAt(int port, ProxyType type)
    {
        ProxyIfc proxy(type, false);
        proxy.m_host = "127.0.0.1";
        proxy.m_port = std::to_string(port);
        return proxy;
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

// What the libcurl transport reports when a proxy refuses CONNECT: the status the dialogue's
// walk reads (tests/gateway's scripted rows write the same statuses out) and the proxy's head.
TEST_F(ProxyCredentialsIntegrationTest, ARefusedConnectIsReportedWithTheProxysStatus)
{
    auto gateway = startProxiedGateway();
    const struct
    {
        std::vector<std::string> options;
        long status;
        const char* code;
    } cases[] = {
        {{"--refuse", "403"}, CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, "403"},
        {{"--refuse", "401"}, CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, "401"},
        {{"--refuse", "502"}, CTRANSPORT_ERROR_BAD_GATEWAY, "502"},
        {{"--challenge", "Basic"}, CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, "407"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        ScriptedProxy proxy(m_dir, std::string("status-") + c.code);
        ASSERT_TRUE(proxy.start(c.options));
        ProxyIfc listed = proxyAt(proxy.port(), PROXY_TYPE_BASIC);
        auto transport = transportTo(*gateway, &listed);
        EXPECT_EQ(transport->SendRequest(), c.status);
        EXPECT_EQ(transport->GetResponseHeader().getResponseCode(), c.code);
        EXPECT_EQ(transport->GetResponseHeader().isProxyAuthRequest(), std::string(c.code) == "407");
    }
    EXPECT_TRUE(gateway->requests().empty());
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
        // Schemes the probe does not answer in, beside Basic: the answer is Basic, in clear.
        {{"Bearer", "Basic"}, "Basic", true},
        {{"Negotiate", "Basic"}, "Basic", true},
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
        const size_t warningsBefore = countLogged(kClearWarning);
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
        EXPECT_EQ(countLogged(kClearWarning) - warningsBefore, c.warned ? 1u : 0u);
    }
    EXPECT_FALSE(logged("probe-secret-1"));
    EXPECT_TRUE(gateway->requests().empty());
}

// libcurl's own texts at its most verbose level: it names the user it answers a proxy's
// challenge for ("Proxy auth using NTLM with user 'CORP\jdoe'"); the log keeps the line
// without the name, and neither the name nor the password reaches the log.
class VerboseProxyCredentialsIntegrationTest : public ProxyCredentialsIntegrationTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::m_dir.write("debuglogconfig.json", R"({"vpn_curl": 3, "vpn_proxy": 3})");
        ProxyCredentialsIntegrationTest::SetUp();
    }
};

TEST_F(VerboseProxyCredentialsIntegrationTest, NoProxyUserNameOrPasswordReachesTheLog)
{
    auto gateway = startGateway(R"({"default": {"body": "through"}})", "proxied");
    const char* const user = "jdoe-px-71";
    const char* const password = "Px-Verbose-Secret-5";

    // tinyproxy asks in Basic and lets the right pair through.
    ChildProcess tinyproxy;
    const int tinyproxyPort =
        startTinyproxy(tinyproxy, gateway->port(), "tinyproxy", std::string(user) + " " + password);
    ProxyIfc basic = proxyAt(tinyproxyPort, PROXY_TYPE_BASIC);
    ASSERT_EQ(basic.setProxyUser(user), 0);
    ASSERT_EQ(basic.setProxyPswd(password), 0);
    auto transport = transportTo(*gateway, &basic);
    EXPECT_EQ(transport->SendRequest(), 0);
    EXPECT_TRUE(logged("Proxy auth using Basic with user '****'"));

    // NTLM names the domain with the user.
    ScriptedProxy ntlm(m_dir, "ntlm");
    ASSERT_TRUE(ntlm.start({"--challenge", "NTLM"}));
    ProxyIfc qualified = proxyAt(ntlm.port(), PROXY_TYPE_NTLM);
    ASSERT_EQ(qualified.setProxyUser(user), 0);
    ASSERT_EQ(qualified.setProxyPswd(password), 0);
    ASSERT_EQ(qualified.setProxyAuthority("CORP"), 0);
    transport = transportTo(*gateway, &qualified);
    EXPECT_NE(transport->SendRequest(), 0) << "the scripted proxy never lets a request through";
    EXPECT_GE(ntlm.authorizedRequests(), 1u);
    EXPECT_TRUE(logged("Proxy auth using NTLM with user '****'"));

    // The probe session logs through the same trace.
    PROXY_DATA through;
    through.proxy = "http://127.0.0.1:" + std::to_string(tinyproxyPort);
    through.user = user;
    through.password = SecureString<std::string>(password);
    const size_t before = countLogged("Proxy auth using Basic with user '****'");
    HttpProbe::HTTP_PROBE_RESULTS results;
    (void)HttpProbe::SendHttpProbe("127.0.0.1", true, false, static_cast<uint16_t>(gateway->port()), "", 2000,
                                   through, 0x0F, results);
    EXPECT_GT(countLogged("Proxy auth using Basic with user '****'"), before);

    EXPECT_FALSE(logged(user));
    EXPECT_FALSE(logged(password));
}

}  // namespace

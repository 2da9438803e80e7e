// Connect-interface requests against the stand-in agent (testbed/agent) on the well-known
// port, each case in a network namespace of its own: the attempt record goes out with
// every value protected under the exchanged key, the agent decrypts each value to what was
// set (one of them is also decrypted by the openssl command line with the agent's key),
// and its answer, encrypted under the newest key, comes back into the held record. Answers
// that do not belong to the outstanding request are dropped.
#include "StandInAgent.h"
#include "common/HexText.h"
#include "common/LogTestSupport.h"
#include "common/TempDir.h"
#include "common/ToolRunnerSupport.h"
#include "ipc/AgentLinkTestSupport.h"
#include "ipc/RecordingAgentClient.h"

#include "gateway/ConnectIfcData.h"
#include "ipc/AgentIfc.h"
#include "ipc/CConnectIfcDataTLV.h"
#include "ipc/ProxyIfc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

using agentlinktest::IpcContext;

namespace {

std::string connectIfcUnhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Value encodings as the agent sees them after decryption.
std::string ciText(const std::string& s) { return s + std::string(1, '\0'); }
template <typename T>
std::string ciNumber(T value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// (type, plain hex) of every value the agent logged for the request, in order.
std::vector<std::pair<int, std::string>> ciLoggedValues(const std::string& record)
{
    std::vector<std::pair<int, std::string>> out;
    static const std::regex value(R"re("type": (\d+), "plain_hex": "([0-9a-f]*)")re");
    for (auto it = std::sregex_iterator(record.begin(), record.end(), value); it != std::sregex_iterator(); ++it) {
        out.emplace_back(std::stoi((*it)[1]), (*it)[2]);
    }
    return out;
}

class ConnectIfcIntegrationTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        ASSERT_TRUE(m_context.ok);
        startLog();
    }
    void TearDown() override
    {
        m_agentIfc.reset();
        CapturedLogTest::TearDown();
    }

    // Starts the agent, attaches a full client and waits for the key exchange.
    bool attach(StandInAgent& agent, unsigned long answerTimeoutMs = 20000)
    {
        if (!agent.start()) return false;
        ApiIpcTimings timings = agentlinktest::fastTimings();
        timings.connectIfcResponseTimeoutMs = answerTimeoutMs;
        m_client.modes = OM_CLI;
        m_agentIfc = std::make_unique<AgentIfc>(&m_client, timings);
        m_client.agent = m_agentIfc.get();
        return m_agentIfc->AgentAttach(true, false) &&
               agent.waitFor({"\"event\": \"key_exchange\"", "\"ok\": true"});
    }
    // Waits (with the agent helper's deadline) until the log holds count entries with text.
    bool waitLogged(const std::string& text, size_t count = 1)
    {
        return StandInAgent::waitUntil([&] {
            size_t found = 0;
            for (const auto& e : m_store->Entries()) found += e.text.find(text) != std::string::npos ? 1 : 0;
            return found >= count;
        });
    }

    // A record with a value in every field that travels.
    static std::unique_ptr<ConnectIfcData> record()
    {
        auto rec = std::make_unique<ConnectIfcData>();
        rec->m_pid = 4242;
        rec->setLastError("last error", 7);
        rec->setConfigCookie("config=1");
        rec->setAuthCookie("webvpn=SECRET");
        rec->setResponseType(RESPONSE_CONNECTED);
        rec->setResponseString("<config-auth/>");
        rec->setCertMatchPattern("CN=*");
        rec->setEnrollmentCAHref("https://ca.example.com");
        rec->setOpcode(OPERATION_POST);
        rec->setServerCertThumbprint("SERVERTHUMB");
        rec->m_clientCertThumbprint = "CLIENTTHUMB";
        rec->m_clientAuthCertNeeded = true;
        rec->setHost("vpn.example.com");
        rec->setOrigURL("https://orig.example.com/start");
        EXPECT_EQ(rec->updateHostAddresses("192.0.2.10", ""), 0);
        rec->m_vpnTunnelScope = VPN_TUNNEL_SCOPE_MANAGEMENT;
        rec->setCachedProxyString("DIRECT");
        rec->setGroupURLCookie("groupurl");
        rec->addCredential("password", SecureString<std::string>("p@ss"));
        rec->addCredential("username", SecureString<std::string>("alice"));
        rec->m_contentType = CONTENT_TYPE_XML;
        const unsigned char blob[] = {0xDE, 0xAD, 0x00, 0xBE, 0xEF};
        rec->setResponseBlob(blob, sizeof blob);
        rec->setDestFilePath("/tmp/f");
        rec->m_pvhToken = "tok";
        rec->setPVHTokenVerified();
        auto proxy = std::make_unique<ProxyIfc>(PROXY_TYPE_BASIC, false);
        proxy->m_host = "proxy.example.com";
        proxy->m_port = "3128";
        EXPECT_EQ(proxy->setProxyUser("puser"), 0);
        rec->setProxy(proxy.release());
        rec->m_protocolType = PROTOCOL_TYPE_IPSEC;
        rec->m_protocolVersion = PROTOCOL_VERSION_TLS1_2;
        rec->m_ikeIdentity = "ike";
        rec->setAggAuthRequest("<auth/>");
        rec->m_aggAuthFlag = "true";
        rec->m_isSBL = true;
        rec->m_strapPubKey = "spk";
        rec->m_strapDHPubKey = "sdh";
        rec->m_sgFriendlyHostName = "Gateway";
        return rec;
    }

    // What the agent must read for record(): (type, plain bytes); attribute 21 (the proxy's
    // own protected form of the user) is checked by type only.
    static std::vector<std::pair<int, std::string>> expectedPlain(const ConnectIfcData& rec)
    {
        const std::string proxyUserForm = "*";
        return {
            {2, ciNumber<int64_t>(0)}, {3, ciNumber<int32_t>(4242)}, {4, ciText("last error")}, {5, ciText("config=1")},
            {6, ciText("webvpn=SECRET")}, {7, ciText("<config-auth/>")}, {8, ciText("CN=*")},
            {9, ciText("https://ca.example.com")}, {10, ciNumber<uint16_t>(1)}, {11, ciNumber<uint16_t>(2)},
            {12, ciText("SERVERTHUMB")}, {15, ciText("CLIENTTHUMB")}, {52, std::string(1, '\1')},
            {24, ciText(rec.getURL())}, {25, ciText(rec.getOrigURL())}, {50, ciText("192.0.2.10")}, {51, ciText("")},
            {53, std::string(1, '\1')}, {55, ciNumber<uint16_t>(1)}, {48, ciText("DIRECT")}, {42, ciText("groupurl")},
            {26, ciText("password")}, {27, ciText("p@ss")}, {26, ciText("username")}, {27, ciText("alice")},
            {28, ciNumber<uint16_t>(2)}, {29, ciNumber<uint16_t>(0)}, {30, std::string("\xDE\xAD\x00\xBE\xEF", 5)},
            {31, ciText("/tmp/f")}, {32, ciText("tok")}, {33, ciText("")}, {34, ciText("")}, {35, ciText("")},
            {36, ciNumber<int32_t>(1)}, {37, ciNumber<int32_t>(0)}, {38, ciNumber<int32_t>(0)}, {39, ciNumber<int32_t>(0)},
            {16, ciText("proxy.example.com")}, {17, ciText("3128")}, {18, ciText("")},
            {19, ciText(ProxyIfc::DefaultMessage)}, {20, ciNumber<uint16_t>(0)}, {21, proxyUserForm},
            {43, ciNumber<uint16_t>(2)}, {54, ciNumber<uint16_t>(7)}, {44, ciNumber<uint16_t>(0)}, {45, ciText("ike")},
            {46, ciText("<auth/>")}, {47, ciText("true")}, {49, std::string(1, '\1')}, {57, ciText("spk")},
            {58, ciText("sdh")}, {59, ciText("Gateway")}, {1, ciNumber<uint16_t>(AgentConnectRequestConnect)},
        };
    }

    IpcContext m_context;
    TempDir m_dir;
    RecordingAgentClient m_client;
    std::unique_ptr<AgentIfc> m_agentIfc;
};

TEST_F(ConnectIfcIntegrationTest, FullRecordIsDecryptedByTheAgentAndItsAnswerComesBack)
{
    StandInAgent agent(m_dir, R"({"connect_ifc": {"result": -7, "set": {"7": {"str": "<agent-reply/>"}}}})");
    ASSERT_TRUE(attach(agent));
    auto rec = record();
    const auto expected = expectedPlain(*rec);
    m_agentIfc->setConnectIfcData(std::move(rec));

    ASSERT_EQ(m_agentIfc->sendAgentConnectIfcRequest(AgentConnectRequestConnect), 0);

    // Every value as the agent decrypted it, in the order sent.
    const auto logged = agent.find({"\"event\": \"connect_ifc\"", "\"ok\": true"});
    ASSERT_EQ(logged.size(), 1u);
    const auto values = ciLoggedValues(logged[0]);
    ASSERT_EQ(values.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(values[i].first, expected[i].first);
        if (expected[i].second != "*") {
            EXPECT_EQ(values[i].second, HexText(expected[i].second));
        }
    }

    // One protected value decrypted by openssl with the key the agent names: the record's
    // 28-byte head, then the AES-256-ECB ciphertext with PKCS#7 padding.
    const std::string keyHex = StandInAgent::field(logged[0], "key_hex");
    ASSERT_EQ(keyHex.size(), 64u);
    const auto recv = agent.find({"\"event\": \"recv\"", "\"id\": 19,"});
    ASSERT_EQ(recv.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(recv[0], m, std::regex(R"re("type": 6, "inline": false, "len": \d+, "hex": "([0-9a-f]+)")re")));
    const std::string protectedValue = connectIfcUnhex(m[1]);
    ASSERT_GT(protectedValue.size(), 28u);
    uint32_t cipherLength = 0;
    std::memcpy(&cipherLength, protectedValue.data() + 8, sizeof cipherLength);
    ASSERT_LE(28u + cipherLength, protectedValue.size());
    const std::string cipherFile = m_dir.Write("cookie.bin", protectedValue.substr(28, cipherLength));
    std::string decrypted;
    ASSERT_TRUE(tool_test::runTool({"/usr/bin/openssl", "enc", "-d", "-aes-256-ecb", "-nosalt", "-K", keyHex, "-in",
                                    cipherFile},
                                   decrypted));
    EXPECT_EQ(decrypted, ciText("webvpn=SECRET"));

    // The answer, encrypted under the newest key, read back into the held record.
    bool visited = m_agentIfc->withConnectIfcData([&](IConnectIfcRecord& held) {
        auto& back = dynamic_cast<ConnectIfcData&>(held);
        EXPECT_TRUE(back.getAgentResponseReceived());
        EXPECT_EQ(back.m_connectMessageResult, -7);
        EXPECT_EQ(back.getResponseString(), "<agent-reply/>");
        EXPECT_EQ(back.getAuthCookie(), "webvpn=SECRET");
        EXPECT_EQ(back.getHost(), "vpn.example.com");
        EXPECT_EQ(back.m_vpnTunnelScope, VPN_TUNNEL_SCOPE_MANAGEMENT);
        EXPECT_STREQ(back.getCredentialValue("username").c_str(), "alice");
        EXPECT_STREQ(back.getCredentialValue("password").c_str(), "p@ss");
        EXPECT_EQ(back.getResponseBlobLen(), 5u);
        ASSERT_TRUE(back.hasProxy());
        const auto user = back.getProxy()->getProxyUser();
        EXPECT_EQ(std::string(user.c_str(), user.length()), "puser");
        EXPECT_EQ(back.m_strapDHPubKey, "sdh");
    });
    EXPECT_TRUE(visited);
}

// Answers that are not the outstanding request's own never release it or fill the record.
TEST_F(ConnectIfcIntegrationTest, AnswersOfNoOutstandingRequestAreDropped)
{
    const struct {
        const char* name;
        const char* scenario;
        unsigned long timeoutMs;
        bool answered;
        const char* dropLog;  // logged twice: once per request
    } cases[] = {
        // A request id never used: the transport drops it; the request times out.
        {"wrong request id", R"({"connect_ifc": {"request_id": 99999}})", 300, false, "request id 99999 dropped"},
        // A second copy of each answer: its request id is no longer awaited.
        {"duplicate", R"({"connect_ifc": {"times": 2}})", 20000, true, "response id 19, request id"},
        // Later than the time-out (60000 ms scaled by the agent's 0.01): dropped, also
        // when it arrives while the next request is outstanding.
        {"late", R"({"connect_ifc": {"delay_ms": 60000}})", 300, false, "Dropping connect-interface answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        StandInAgent agent(dir, c.scenario);
        ASSERT_TRUE(attach(agent, c.timeoutMs));
        m_store->Clear();
        m_agentIfc->setConnectIfcData(record());
        const long first = m_agentIfc->sendAgentConnectIfcRequest(AgentConnectRequestConnect);
        const long second = m_agentIfc->sendAgentConnectIfcRequest(AgentConnectRequestSend);
        EXPECT_EQ(first == 0, c.answered);
        EXPECT_EQ(second == 0, c.answered);
        ASSERT_TRUE(waitLogged(c.dropLog, 2));
        m_agentIfc->withConnectIfcData([&](IConnectIfcRecord& held) {
            EXPECT_EQ(held.getAgentResponseReceived(), c.answered);
        });
        if (!c.answered) {
            EXPECT_TRUE(waitLogged("Waiting for Agent timed out!", 2));
        }
        m_agentIfc.reset();
    }
}

TEST_F(ConnectIfcIntegrationTest, WithoutHeldDataNothingIsSentAndTheRequestTimesOut)
{
    StandInAgent agent(m_dir, "{}");
    ASSERT_TRUE(attach(agent, 200));
    EXPECT_NE(m_agentIfc->sendAgentConnectIfcRequest(AgentConnectRequestCleanup), 0);
    EXPECT_TRUE(waitLogged("No connect data held"));
    EXPECT_TRUE(agent.find({"\"event\": \"recv\"", "\"id\": 19,"}).empty());
}

}  // namespace

// The agent's requests during an attempt, end to end: the stand-in agent (testbed/agent) sends
// redirects, certificate-expiry warnings and the user-authentication requests of an IKEv2
// exchange over the real agent link; the API core's routing hands them to the connection
// manager, which queues them for its connect thread; each handler's effect is checked, and
// every answer is read back decrypted from the agent's log, attribute by attribute. A
// signature is verified with the openssl command line against the certificate's public key.
// Certificates, keys and chains are made at test time by the openssl command line. Each case
// runs in a network namespace of its own (testbed/run-in-netns): the agent's port is fixed.
#include "../connect/ClientCertTestSupport.h"
#include "../connect/RecordingConnectHost.h"
#include "common/HexText.h"
#include "common/RecordingBrowser.h"
#include "common/TempDir.h"
#include "common/ToolRunnerSupport.h"
#include "connect/ConnectMgr.h"
#include "connect/Ikev2AuthRelay.h"
#include "integration/StandInAgent.h"
#include "integration/StandInGateway.h"
#include "ipc/AgentIfc.h"
#include "ipc/AgentLinkTestSupport.h"
#include "ipc/CCertificateInfoTlv.h"
#include "ipc/RecordingAgentClient.h"
#include "prefs/ProfileMgr.h"
#include "vpnapi/PromptEntry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace agentreqtest {

using namespace std::chrono_literals;

constexpr auto kDeadline = 30s;
const char* const kPassword = "Eap-Pa55-w0rd";

// The IKEv2 host of the attempts.
const std::string kIkeHost = prefmgr_test::hostEntry(
    "Ike", "ike.test",
    "<PrimaryProtocol>IPsec</PrimaryProtocol>"
    "<AuthMethodDuringIKENegotiation>EAP-Gateway</AuthMethodDuringIKENegotiation>");

// The API core's routing as the agent link sees it: the connection manager's messages go to
// SetInboundIpcMessage with the connect thread's queue, the message staying the caller's.
class RoutingAgentClient : public RecordingAgentClient
{
public:
    std::atomic<ConnectMgr*> mgr{nullptr};
    bool handleIpcMessage(CIpcMessage* message) override
    {
        ConnectMgr* target = mgr.load();
        if (target == nullptr || message == nullptr) return RecordingAgentClient::handleIpcMessage(message);
        const unsigned int id = message->getId();
        const long rc = target->SetInboundIpcMessage(message, true);
        record("routed " + std::to_string(id) + " " + std::to_string(rc));
        return rc == 0;
    }
};

// The application: each prompt set is answered by answer() (nothing when it is not set),
// each banner by acceptBanner.
class ScriptedApplication : public RecordingConnectHost
{
public:
    std::atomic<ConnectMgr*> mgr{nullptr};
    std::function<bool(ConnectPromptInfo&)> answer;
    std::function<bool(const std::string&)> acceptBanner = [](const std::string&) { return true; };

    ScriptedApplication()
    {
        preferencesFrom = Preferences::SERVICE;
        onQuestion = [this](const std::string& line) {
            response = line.rfind("banner ", 0) == 0 ? acceptBanner(line.substr(7)) : false;
            responseSet = true;
        };
    }
    long setUserPrompt(ConnectPromptInfo& prompt) override
    {
        RecordingConnectHost::setUserPrompt(prompt);
        ConnectPromptInfo answered(prompt);
        if (answer && answer(answered)) {
            setAnsweredPrompt(answered);
            mgr.load()->userResponse(true);
        }
        return 0;
    }
};

// (type, decrypted value as hex) of each attribute of a logged answer, in order.
std::vector<std::pair<int, std::string>> Values(const std::string& record)
{
    // A plain scan: std::regex recurses per character and overflows the stack on the long
    // hex values of a certificate chain.
    static const std::string kType = "{\"type\": ";
    static const std::string kHex = ", \"plain_hex\": \"";
    std::vector<std::pair<int, std::string>> out;
    for (size_t at = record.find(kType); at != std::string::npos; at = record.find(kType, at + 1)) {
        size_t digits = at + kType.size();
        size_t end = digits;
        while (end < record.size() && std::isdigit(static_cast<unsigned char>(record[end]))) ++end;
        if (end == digits || record.compare(end, kHex.size(), kHex) != 0) continue;
        const size_t hex = end + kHex.size();
        const size_t close = record.find('"', hex);
        if (close == std::string::npos) break;
        out.emplace_back(std::stoi(record.substr(digits, end - digits)), record.substr(hex, close - hex));
    }
    return out;
}

std::vector<int> Types(const std::vector<std::pair<int, std::string>>& values)
{
    std::vector<int> out;
    for (const auto& v : values) out.push_back(v.first);
    return out;
}

std::string Value(const std::vector<std::pair<int, std::string>>& values, int type)
{
    for (const auto& v : values) {
        if (v.first == type) return v.second;
    }
    return "(absent)";
}

std::string Bytes(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Little-endian hex of a status code (the attributes' host order).
std::string Le64(uint64_t value)
{
    std::string bytes;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return HexText(bytes);
}

std::string Le16(uint16_t value)
{
    return HexText(std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)});
}

// The certificate-description record a request carries, as hex.
std::string RecordHex(const std::string& thumbprint, const std::vector<unsigned char>& pkcs7 = {})
{
    CCertificateInfoTlv info;
    EXPECT_EQ(info.SetThumbprint(thumbprint), 0);
    if (!pkcs7.empty()) {
        EXPECT_EQ(info.SetCertPKCS7(pkcs7), 0);
    }
    std::vector<unsigned char> body;
    EXPECT_EQ(info.Serialize(body), 0);
    return HexText(body);
}

std::string UserAuthPush(const std::string& at, int kind, const std::string& fields, int nth = 0)
{
    return std::string(R"({"at": ")") + at + "\"" + (nth > 0 ? ", \"nth\": " + std::to_string(nth) : "") +
           R"(, "kind": "user_auth", "auth_kind": )" + std::to_string(kind) + R"(, "fields": [)" + fields + "]}";
}

// An agent that acknowledges the start parameters and then reports no state of its own.
std::string IkeScenario(const std::string& pushes)
{
    return std::string(R"({"name": "ikev2 relay", "start_parameters": {"states": []}, "pushes": [)") + pushes +
           "]}";
}

// The gateway of multiple-certificate authentication over IKEv2: it asks for several
// certificates, takes the first (sent through the protocol), asks for the second and checks
// its signature over the request with the strongest hash it offered before completing. The
// certificate-failure document is answered with a refusal.
const char* const kTwoCertificateIkeGateway = R"({"name": "two certificates over IKEv2", "rules": [
        {"name": "signed", "method": "POST", "multi_cert_signed": true,
         "responses": [{"doc": {"type": "complete", "session_token": "A1B2C3D4@32768@F00D", "config": true}}]},
        {"name": "cert-fail", "method": "POST", "body_contains": "<client-cert-fail",
         "responses": [{"doc": {"type": "auth-request", "error": {"id": "13", "text": "Certificate refused."}}}]},
        {"name": "first-certificate", "method": "POST", "body_contains": "<client-cert-sent-via-protocol>",
         "responses": [{"doc": {"type": "auth-request", "username": false, "password": false,
                                "multi_cert": {"cert_authenticated": true, "hash_algorithms": ["sha256", "sha512"]}}}]},
        {"name": "init", "method": "POST", "body_contains": "type=\"init\"",
         "responses": [{"doc": {"type": "auth-request", "username": false, "password": false,
                                "multi_cert": {"hash_algorithms": ["sha256", "sha512"]}}}]}],
        "default": {"status": 403}})";

// An agent that relays the documents between the library and that gateway, asking for the
// certificate thumbprint before it relays the second one.
std::string relayTo(const gateway_test::StandInGateway& gateway)
{
    return std::string(R"({"name": "ikev2 relay", "start_parameters": {"states": []}, "gateway_relay": {"port": )") +
           std::to_string(gateway.port()) + R"(, "ca_file": ")" + gateway_test::pki("ca.pem") +
           R"(", "thumbprint_before": [2]}})";
}

// The thumbprint of the certificate an answer describes (its certificate record, type 22);
// empty when the record cannot be read.
std::string describedThumbprint(const std::vector<std::pair<int, std::string>>& answer)
{
    CCertificateInfoTlv info;
    const std::string body = Bytes(Value(answer, 22));
    std::string thumbprint;
    if (info.Deserialize(std::vector<unsigned char>(body.begin(), body.end())) != 0 ||
        info.GetThumbprint(thumbprint) != 0) {
        return {};
    }
    return thumbprint;
}

class AgentRequestIntegrationTest : public clientcerttest::ConnectMgrClientCertTest
{
protected:
    void SetUp() override
    {
        ConnectMgrClientCertTest::SetUp();
        // The updates of the authentication-complete notice are the local profile check.
        writePolicy("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuellaportLocalPolicy>\n"
                    "<BypassDownloader>true</BypassDownloader>\n</QuellaportLocalPolicy>\n");
    }
    void TearDown() override
    {
        stopThread();
        if (m_agent) m_agent->AgentDetach();
        m_router.mgr = nullptr;
        m_app.mgr = nullptr;
        ConnectMgrClientCertTest::TearDown();
    }

    // Profiles (the certificate match and the IKEv2 host), the stand-in agent, the agent link
    // and the manager; the connect thread runs when startThread is true.
    void start(const std::string& scenario, bool startThread = true, const std::string& clientInit = "",
               const std::string& hosts = kIkeHost)
    {
        m_prefs = loadProfiles(clientcerttest::kCcMatch + clientInit, hosts);
        ASSERT_NE(m_prefs, nullptr);
        m_agentProcess = std::make_unique<StandInAgent>(m_files, scenario);
        ASSERT_TRUE(m_agentProcess->start());
        m_router.modes = OM_CLI;
        m_host.modes = OM_CLI;
        m_agent = std::make_unique<AgentIfc>(&m_router, agentlinktest::fastTimings());
        m_router.agent = m_agent.get();
        m_app.modes = OM_CLI;
        m_mgr = std::make_unique<ConnectMgr>(m_app, *m_agent, m_timings);
        m_app.mgr = m_mgr.get();
        m_router.mgr = m_mgr.get();
        ASSERT_TRUE(m_agent->AgentAttach(true, false));
        ASSERT_TRUE(m_router.waitFor("initState 4"));
        if (startThread) runThread();
    }
    void runThread()
    {
        m_ended = m_endedPromise.get_future();
        m_thread = std::thread([this] {
            m_mgr->run();
            m_endedPromise.set_value();
        });
        ASSERT_TRUE(StandInAgent::waitUntil([&] { return m_mgr->isConnectThreadServing(); }));
    }
    void stopThread()
    {
        if (!m_thread.joinable()) return;
        m_mgr->stopEventLoop();
        if (m_ended.wait_for(kDeadline) != std::future_status::ready) {
            ADD_FAILURE() << "the connect thread did not end";
            m_agent->AgentDetach();
        }
        m_thread.join();
    }
    // The n-th answer to a user-authentication request (0 the first), once it arrived.
    std::vector<std::pair<int, std::string>> answer(size_t n)
    {
        const std::vector<std::string> texts = {"\"event\": \"user_auth_answer\"", "\"ok\": true"};
        if (!m_agentProcess->waitFor({texts[0], texts[1]}, n + 1)) return {};
        return Values(m_agentProcess->find({texts[0], texts[1]})[n]);
    }
    size_t answers() const { return m_agentProcess->find({"\"event\": \"user_auth_answer\""}).size(); }
    bool waitLogged(const std::string& text)
    {
        return m_store->WaitFor(
            [&](const CCaptureLogger::Entry& e) { return e.text.find(text) != std::string::npos; }, kDeadline);
    }
    std::string thumbprintOf(const std::string& fixtureName)
    {
        std::string out;
        EXPECT_EQ(certtest::CertFactory::RunOpenssl(
                      {"x509", "-in", fixture(fixtureName)->certPath, "-noout", "-fingerprint", "-sha1"}, &out),
                  0);
        std::string hex;
        for (char c : out.substr(out.find('=') + 1)) {
            if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(static_cast<char>(std::toupper(c)));
        }
        return hex;
    }

    // The openssl command line's verdict (0: verified) on a SHA-256 RSA signature of data by
    // the fixture's key, checked against the public key of its certificate.
    int verifySignature(const std::string& fixtureName, const std::string& data, const std::string& signature)
    {
        const std::string publicKey = m_files.Path(fixtureName + "-public.pem");
        EXPECT_EQ(certtest::CertFactory::RunOpenssl(
                      {"x509", "-in", fixture(fixtureName)->certPath, "-noout", "-pubkey", "-out", publicKey}),
                  0);
        const std::string dataFile = m_files.Write("signed-data.bin", data);
        const std::string signatureFile = m_files.Write("signature.bin", signature);
        return certtest::CertFactory::RunOpenssl({"pkeyutl", "-verify", "-pubin", "-inkey", publicKey, "-rawin",
                                                  "-digest", "sha256", "-in", dataFile, "-sigfile", signatureFile});
    }

    // The certificate-description record of a gateway's chain, as hex: the fixture's
    // certificate, then its issuer, in a DER PKCS#7 bag made by the openssl command line.
    std::string chainRecord(const std::string& gateway)
    {
        const certtest::CertFixture* issued = fixture(gateway);
        if (issued == nullptr) return {};
        const std::string issuer = gateway == "ar_user_gateway" ? "ar_user_root" : "intermediate";
        const std::string chainFile = m_files.Path(gateway + "-chain.p7b");
        EXPECT_EQ(certtest::CertFactory::RunOpenssl({"crl2pkcs7", "-nocrl", "-certfile", issued->certPath, "-certfile",
                                                     fixture(issuer)->certPath, "-outform", "DER", "-out", chainFile}),
                  0);
        const std::string bytes = TempDir::Read(chainFile);
        return RecordHex("", std::vector<unsigned char>(bytes.begin(), bytes.end()));
    }

    ScriptedApplication m_app;
    RoutingAgentClient m_router;
    std::unique_ptr<StandInAgent> m_agentProcess;
    TempDir m_files;
    std::thread m_thread;
    std::promise<void> m_endedPromise;
    std::future<void> m_ended;
};

// ---- The queue of agent messages ----

TEST_F(AgentRequestIntegrationTest, RedirectAndExpiryWarningReachTheirHandlersOnTheConnectThread)
{
    putClient(CERT_STORE_PEM_USER, "cc_expiring_30");
    const std::string thumbprint = thumbprintOf("cc_expiring_30");
    start(std::string(R"({"name": "redirect and expiry", "pushes": [
        {"at": "after_first_state_request", "kind": "redirect", "address": "2001:db8::7",
         "primary_ip": "192.0.2.7", "secondary_ip": "2001:db8::8"},
        {"at": "after_first_state_request", "kind": "cert_expiry", "thumbprint": ")") +
              thumbprint + R"("},
        {"at": "after_first_state_request", "kind": "cert_expiry", "thumbprint": "00112233445566778899AABBCCDDEEFF00112233"}]})",
          false, "<CertificateEnrollment><CertificateExpirationThreshold>30</CertificateExpirationThreshold>"
                 "</CertificateEnrollment>");
    m_app.defaultHost = "Ike";
    record().setServerCertThumbprint("0123456789ABCDEF0123456789ABCDEF01234567");
    runThread();

    ASSERT_TRUE(m_app.waitFor("notice 0 Your VPN client certificate will expire in 30 days."));
    ASSERT_TRUE(waitLogged("failed to retrieve client certificate with thumbprint 00112233445566778899AABBCCDDEEFF00112233"));
    EXPECT_EQ(m_router.count("routed 28 0"), 1u);
    EXPECT_EQ(m_router.count("routed 34 0"), 2u);
    // Handled on the connect thread, one queued event each.
    EXPECT_EQ(countLogged("Handling connect event 4"), 3u);
    const auto lines = m_app.lines();
    const auto threads = m_app.threads();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("will expire") != std::string::npos) {
            EXPECT_EQ(threads[i], m_thread.get_id());
        }
    }
    stopThread();
    // The gateway is the redirect's address (in brackets, nothing else), at the agent's
    // addresses, its certificate to be judged afresh.
    EXPECT_EQ(record().getURL(), "https://[2001:db8::7]");
    EXPECT_STREQ(record().m_primaryHostAddr.getIPAddrStr(), "192.0.2.7");
    EXPECT_EQ(record().getServerCertThumbprint(), "");
}

TEST_F(AgentRequestIntegrationTest, MessageSentBeforeTheConnectThreadExistsIsHandledWhenItStarts)
{
    putClient(CERT_STORE_PEM_USER, "cc_expiring_30");
    start(std::string(R"({"name": "early", "pushes": [
        {"at": "after_key_exchange", "kind": "cert_expiry", "thumbprint": ")") +
              thumbprintOf("cc_expiring_30") + R"("}]})",
          false, "<CertificateEnrollment><CertificateExpirationThreshold>30</CertificateExpirationThreshold>"
                 "</CertificateEnrollment>");
    m_app.defaultHost = "Ike";
    // Routed into the queue while no thread serves it: nothing handles it yet.
    ASSERT_TRUE(m_router.waitFor("routed 34 0"));
    EXPECT_FALSE(m_app.has("notice"));
    runThread();
    ASSERT_TRUE(m_app.waitFor("notice 0 Your VPN client certificate will expire in 30 days."));
    EXPECT_EQ(countLogged("Handling connect event 4"), 1u);
}

// ---- Client certificate: description and signature ----

TEST_F(AgentRequestIntegrationTest, ChosenCertificateIsDescribedAndSignsTheAgentsData)
{
    putClient(CERT_STORE_PEM_USER, "cc_user_rsa");
    const std::string thumbprint = thumbprintOf("cc_user_rsa");
    const std::string data = "IKE_AUTH octets to sign 0123456789";
    start(IkeScenario(UserAuthPush("on_message:1", 3, "") + ", " +
                      UserAuthPush("on_message:24", 4,
                                   R"({"type": 22, "hex": ")" + RecordHex(thumbprint) + R"("}, {"type": 7, "u32": 1024},)"
                                   R"( {"type": 9, "hex": ")" + HexText(data) + R"("}, {"type": 8, "u32": 4})",
                                   1)));
    ASSERT_TRUE(m_mgr->connectRequest("Ike", true, true));

    // Kind 3: the chosen certificate, described with its chain.
    const auto described = answer(0);
    ASSERT_EQ(Types(described), (std::vector<int>{0, 22})) << m_agentProcess->records().back();
    EXPECT_EQ(Value(described, 0), Le16(3));
    CCertificateInfoTlv info;
    const std::string body = Bytes(Value(described, 22));
    ASSERT_EQ(info.Deserialize(std::vector<unsigned char>(body.begin(), body.end())), 0);
    std::string sent;
    ASSERT_EQ(info.GetThumbprint(sent), 0);
    EXPECT_EQ(sent, thumbprint);
    std::vector<unsigned char> chain;
    ASSERT_EQ(info.GetCertPKCS7(chain), 0);
    EXPECT_FALSE(chain.empty());

    // Kind 4: the signature and the description again.
    const auto signed_ = answer(1);
    ASSERT_EQ(Types(signed_), (std::vector<int>{0, 9, 22}));
    EXPECT_EQ(Value(signed_, 0), Le16(4));
    const std::string signature = Bytes(Value(signed_, 9));
    EXPECT_EQ(verifySignature("cc_user_rsa", data, signature), 0);
    // The same signature does not verify other data.
    EXPECT_NE(verifySignature("cc_user_rsa", data + "!", signature), 0);
}

// The key needs its password: nothing is answered until the user gave it, then the data is
// signed with the unlocked key.
TEST_F(AgentRequestIntegrationTest, SigningWaitsForTheCertificatePasswordThenSigns)
{
    putClient(CERT_STORE_PEM_USER, "cc_locked", clientcerttest::kCcLockedPin);
    const std::string data = "IKE_AUTH octets of a locked key";
    std::atomic<long> answersWhenAsked{-1};
    m_app.answer = [&](ConnectPromptInfo& prompt) {
        PromptEntry* password = prompt.getPromptEntry(ConnectMgr::CertStorePswdTag);
        if (password == nullptr) return false;
        answersWhenAsked = static_cast<long>(answers());
        password->setValue(clientcerttest::kCcLockedPin);
        return true;
    };
    start(IkeScenario(UserAuthPush("on_message:1", 3, "") + ", " +
                      UserAuthPush("on_message:24", 4,
                                   R"({"type": 22, "hex": ")" + RecordHex(thumbprintOf("cc_locked")) +
                                       R"("}, {"type": 7, "u32": 1024}, {"type": 9, "hex": ")" + HexText(data) +
                                       R"("}, {"type": 8, "u32": 4})",
                                   1)));
    ASSERT_TRUE(m_mgr->connectRequest("Ike", true, true));
    const auto signed_ = answer(1);
    ASSERT_EQ(Types(signed_), (std::vector<int>{0, 9, 22}));
    EXPECT_EQ(answersWhenAsked.load(), 1) << "only the certificate's description went out before the password";
    EXPECT_TRUE(m_app.has("prompt Please enter your Certificate store password."));
    EXPECT_EQ(verifySignature("cc_locked", data, Bytes(Value(signed_, 9))), 0);
    EXPECT_FALSE(logged(clientcerttest::kCcLockedPin));
}

TEST_F(AgentRequestIntegrationTest, SigningIsRefusedOutsideAnAttemptAndForAnotherCertificate)
{
    putClient(CERT_STORE_PEM_USER, "cc_user_rsa");
    putClient(CERT_STORE_PEM_USER, "cc_user_other");
    const std::string mine = thumbprintOf("cc_user_rsa");
    const std::string other = thumbprintOf("cc_user_other");
    const std::string signFields = R"({"type": 7, "u32": 1024}, {"type": 9, "hex": "00112233"}, {"type": 8, "u32": 4})";
    start(IkeScenario(
        UserAuthPush("after_first_state_request", 4, R"({"type": 22, "hex": ")" + RecordHex(mine) + R"("}, )" + signFields) +
        ", " + UserAuthPush("on_message:1", 3, "") + ", " +
        UserAuthPush("on_message:24", 4, R"({"type": 22, "hex": ")" + RecordHex(other) + R"("}, )" + signFields, 1)));
    // No attempt yet: the key is not used.
    ASSERT_TRUE(waitLogged("Certificate signing request outside an IKEv2 attempt refused"));
    EXPECT_EQ(answers(), 0u);

    ASSERT_TRUE(m_mgr->connectRequest("Ike", true, true));
    ASSERT_EQ(Types(answer(0)), (std::vector<int>{0, 22}));
    EXPECT_TRUE(logged("Unexpected User Auth while User Auth is in progress"));
    // The attempt chose another certificate than the one the request names: refused, no answer.
    ASSERT_TRUE(waitLogged("Certificate thumbprint does not match expected value"));
    stopThread();
    EXPECT_EQ(answers(), 1u);
}

TEST_F(AgentRequestIntegrationTest, WithoutACertificateBothThumbprintRequestsAnswerTheFailure)
{
    start(IkeScenario(UserAuthPush("on_message:1", 3, "") + ", " + UserAuthPush("on_message:24", 7, "", 1)));
    ASSERT_TRUE(m_mgr->connectRequest("Ike", true, true));
    const auto first = answer(0);
    EXPECT_EQ(first, (std::vector<std::pair<int, std::string>>{{0, Le16(3)}, {17, Le64(0xFE3D001A)}}));
    const auto second = answer(1);
    EXPECT_EQ(second, (std::vector<std::pair<int, std::string>>{{0, Le16(7)}, {17, Le64(0xFE3D001A)}}));
    EXPECT_TRUE(logged("getNextClientCert return no certs"));
    EXPECT_TRUE(logged("Agg auth client cert is null"));
    EXPECT_EQ(record().getClientAuthCert(), nullptr);
}

// Multiple-certificate authentication over IKEv2: the stand-in agent relays the documents
// between the library and the stand-in gateway. The gateway asks for several certificates; the
// library answers with its first certificate (which the agent's exchange takes, asking for its
// thumbprint), the gateway then asks for the second, and checks the second certificate's
// signature over its request with the strongest hash it offered before completing.
TEST_F(AgentRequestIntegrationTest, SecondCertificateSignsTheGatewaysRequestThroughTheAgent)
{
    putClient(CERT_STORE_PEM_USER, "cc_user_rsa");
    putClient(CERT_STORE_PEM_USER, "cc_user_ec");
    gateway_test::StandInGateway gateway(m_files, kTwoCertificateIkeGateway);
    ASSERT_TRUE(gateway.start());
    start(relayTo(gateway));
    ASSERT_TRUE(m_mgr->connectRequest("Ike", true, true));

    // Answers: the first certificate's reply, the thumbprint, the second certificate's reply,
    // the acknowledgement of the complete document.
    const auto first = answer(0);
    ASSERT_EQ(Value(first, 0), Le16(1)) << m_agentProcess->records().back();
    EXPECT_NE(Bytes(Value(first, 1)).find("<client-cert-sent-via-protocol>"), std::string::npos);
    const auto thumbprint = answer(1);
    ASSERT_EQ(Value(thumbprint, 0), Le16(3));
    const std::string firstThumbprint = describedThumbprint(thumbprint);
    const bool firstIsRsa = firstThumbprint == thumbprintOf("cc_user_rsa");
    EXPECT_TRUE(firstIsRsa || firstThumbprint == thumbprintOf("cc_user_ec")) << firstThumbprint;
    const auto second = answer(2);
    ASSERT_EQ(Value(second, 0), Le16(1));
    EXPECT_NE(Bytes(Value(second, 1)).find("client-cert-auth-signature"), std::string::npos);
    const auto ack = answer(3);
    EXPECT_NE(Bytes(Value(ack, 1)).find("type=\"ack\""), std::string::npos) << Bytes(Value(ack, 1));

    // The gateway's verdict on the second certificate: the other one, signed with SHA-512.
    const std::vector<std::string> checks = gateway.records("multi_cert");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_NE(checks[0].find("\"ok\": true"), std::string::npos) << checks[0];
    EXPECT_NE(checks[0].find("\"hash\": \"sha512\""), std::string::npos) << checks[0];
    EXPECT_NE(checks[0].find(firstIsRsa ? "bob.match.example.com" : "alice.match.example.com"), std::string::npos)
        << checks[0];
    EXPECT_EQ(m_agentProcess->find({"\"event\": \"relay_post\"", "\"type\": \"complete\""}).size(), 1u);
}

// The same with the second certificate's key file encrypted: the agent's request for the
// second certificate waits while the user is asked for the password (once); the typed
// password opens that certificate, which signs, and the login completes. A wrong one is not
// asked for again: no other certificate is left, the agent relays the certificate-failure
// document to the gateway and the user is warned.
struct LockedSecondCase
{
    const char* name;
    const char* typed;
    bool completes;
};

class LockedSecondCertificateIkev2Test : public AgentRequestIntegrationTest,
                                    public ::testing::WithParamInterface<LockedSecondCase>
{
};

TEST_P(LockedSecondCertificateIkev2Test, TypedPasswordOpensTheSecondCertificateThroughTheAgent)
{
    const LockedSecondCase& c = GetParam();
    putClient(CERT_STORE_PEM_USER, "cc_user_rsa");
    putClient(CERT_STORE_PEM_USER, "cc_locked", clientcerttest::kCcLockedPin);
    std::atomic<int> asked{0};
    m_app.answer = [&](ConnectPromptInfo& prompt) {
        PromptEntry* password = prompt.getPromptEntry(ConnectMgr::CertStorePswdTag);
        if (password == nullptr) return false;
        ++asked;
        password->setValue(c.typed);
        return true;
    };
    gateway_test::StandInGateway gateway(m_files, kTwoCertificateIkeGateway);
    ASSERT_TRUE(gateway.start());
    start(relayTo(gateway));
    // The unlocked certificate is the remembered one: the first, which the agent's exchange takes.
    std::shared_ptr<UserPreferences> user = m_app.getUserPreferences();
    ASSERT_NE(user, nullptr);
    user->setClientCertThumbprint(thumbprintOf("cc_user_rsa"));
    ASSERT_TRUE(m_mgr->connectRequest("Ike", true, true));

    ASSERT_EQ(Value(answer(0), 0), Le16(1)) << m_agentProcess->records().back();
    const auto thumbprint = answer(1);
    ASSERT_EQ(Value(thumbprint, 0), Le16(3));
    EXPECT_EQ(describedThumbprint(thumbprint), thumbprintOf("cc_user_rsa"));

    // The reply to the request for the second certificate comes after the password.
    const auto second = answer(2);
    ASSERT_EQ(Value(second, 0), Le16(1));
    EXPECT_EQ(asked.load(), 1);
    const std::string reply = Bytes(Value(second, 1));
    if (c.completes) {
        EXPECT_NE(reply.find("client-cert-auth-signature"), std::string::npos) << reply;
        EXPECT_NE(Bytes(Value(answer(3), 1)).find("type=\"ack\""), std::string::npos);
        const std::vector<std::string> checks = gateway.records("multi_cert");
        ASSERT_EQ(checks.size(), 1u);
        EXPECT_NE(checks[0].find("\"ok\": true"), std::string::npos) << checks[0];
        EXPECT_NE(checks[0].find("frank.match.example.com"), std::string::npos) << checks[0];
    } else {
        EXPECT_NE(reply.find("<client-cert-fail"), std::string::npos) << reply;
        ASSERT_TRUE(m_app.waitFor("notice 2 No valid certificates available for authentication."));
        ASSERT_TRUE(StandInAgent::waitUntil([&] {
            for (const std::string& record : gateway.records("request")) {
                if (record.find("\"rule\": \"cert-fail\"") != std::string::npos) return true;
            }
            return false;
        }));
        EXPECT_TRUE(gateway.records("multi_cert").empty());
    }
    EXPECT_EQ(asked.load(), 1) << "the password is asked for once";
    EXPECT_FALSE(logged(clientcerttest::kCcLockedPin));
}

INSTANTIATE_TEST_SUITE_P(, LockedSecondCertificateIkev2Test,
                         ::testing::Values(LockedSecondCase{"RightPassword", clientcerttest::kCcLockedPin, true},
                                           LockedSecondCase{"WrongPassword", "0000", false}),
                         [](const ::testing::TestParamInfo<LockedSecondCase>& info) { return info.param.name; });

}  // namespace agentreqtest

namespace agentreqtest {

// ---- Aggregate authentication relayed through the agent ----

const char* const kLoginForm =
    "<?xml version='1.0' encoding='UTF-8'?><config-auth client='vpn' type='auth-request' aggregate-auth-version='2'>"
    "<opaque is-for='sg'><tunnel-group>ikev2</tunnel-group></opaque><auth id='main'>"
    "<message>Please enter your username and password.</message><form>"
    "<input type='text' name='username' label='Username:'></input>"
    "<input type='password' name='password' label='Password:'></input></form></auth></config-auth>";

const char* const kCompleteWithBanner =
    "<?xml version='1.0' encoding='UTF-8'?><config-auth client='vpn' type='complete' aggregate-auth-version='2'>"
    "<session-id>32768</session-id><session-token>A1B2C3D4@32768@F00D</session-token>"
    "<auth id='success'><message id='0' param1='' param2=''></message><banner>Authorised use only</banner></auth>"
    "<config client='vpn' type='private'><vpn-base-config><server-cert-hash>00</server-cert-hash>"
    "</vpn-base-config></config></config-auth>";

std::string StrField(int type, const std::string& text)
{
    return "{\"type\": " + std::to_string(type) + ", \"str\": \"" + text + "\"}";
}

class AggAuthRelayTest : public AgentRequestIntegrationTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(AggAuthRelayTest, FormBecomesAPromptAndTheAnswersAndTheBannerVerdictGoBack)
{
    const bool acceptBanner = GetParam();
    m_app.answer = [](ConnectPromptInfo& prompt) {
        prompt.getPromptEntry("username")->setValue("alice");
        prompt.getPromptEntry("password")->setValue(kPassword);
        return true;
    };
    m_app.acceptBanner = [acceptBanner](const std::string&) { return acceptBanner; };
    start(IkeScenario(UserAuthPush("on_message:1", 1, StrField(1, kLoginForm)) + ", " +
                      UserAuthPush("on_message:24", 1, StrField(1, kCompleteWithBanner), 1)));
    ASSERT_TRUE(m_mgr->connectRequest("Ike", true, true));

    // The form: a prompt set with the gateway's entries, answered by the application; the
    // answer is the auth-reply document with the answers, nothing else.
    const auto reply = answer(0);
    ASSERT_EQ(Types(reply), (std::vector<int>{0, 1}));
    EXPECT_EQ(Value(reply, 0), Le16(1));
    const std::string document = Bytes(Value(reply, 1));
    EXPECT_NE(document.find("type=\"auth-reply\""), std::string::npos) << document;
    EXPECT_NE(document.find("<username>alice</username>"), std::string::npos) << document;
    EXPECT_NE(document.find(std::string("<password>") + kPassword + "</password>"), std::string::npos);
    EXPECT_NE(document.find("<tunnel-group>ikev2</tunnel-group>"), std::string::npos) << document;
    const auto prompts = m_app.prompts();
    ASSERT_FALSE(prompts.empty());
    EXPECT_EQ(prompts.front().getMessage(), "Please enter your username and password.");
    EXPECT_NE(prompts.front().getPromptEntry("username"), nullptr);
    EXPECT_NE(prompts.front().getPromptEntry("password"), nullptr);

    // The complete document: the banner is shown; accepted, the acknowledgement goes back;
    // refused, a logout document with the reason and the refusal mark.
    const auto verdict = answer(1);
    ASSERT_TRUE(m_app.has("banner Authorised use only"));
    EXPECT_TRUE(m_app.has("notice 3 Please respond to banner."));
    const std::string second = Bytes(Value(verdict, 1));
    if (acceptBanner) {
        EXPECT_EQ(Types(verdict), (std::vector<int>{0, 1}));
        EXPECT_NE(second.find("type=\"ack\""), std::string::npos) << second;
    } else {
        EXPECT_EQ(Types(verdict), (std::vector<int>{0, 1, 18}));
        EXPECT_EQ(Value(verdict, 18), "00");
        EXPECT_NE(second.find("type=\"logout\""), std::string::npos) << second;
        EXPECT_NE(second.find("User rejected the post-authentication banner."), std::string::npos) << second;
    }
    EXPECT_EQ(Value(verdict, 0), Le16(1));
    EXPECT_FALSE(logged(kPassword));
    // The sent answer does not stay in the attempt record.
    stopThread();
    EXPECT_EQ(m_mgr->getConnectIfcData().getAggAuthRequest().find(kPassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Banner, AggAuthRelayTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Accepted" : "Rejected";
                         });

// Single sign-on needs a browser, which neither the command-line client nor start before
// logon may open: the prompt set carries the refusal and, without a choice of group, the
// authentication is cancelled, which answers the agent's request with a logout document.
struct SsoRefusal
{
    uint32_t modes;
    const char* text;
    int code;
};

class SsoRefusalTest : public AgentRequestIntegrationTest, public ::testing::WithParamInterface<SsoRefusal>
{
};

TEST_P(SsoRefusalTest, SingleSignOnFormIsRefusedWhereNoBrowserCanBeUsed)
{
    const std::string ssoForm =
        "<?xml version='1.0' encoding='UTF-8'?><config-auth client='vpn' type='auth-request' "
        "aggregate-auth-version='2'><auth id='main'><sso-v2-login>https://idp.test/v2</sso-v2-login>"
        "<sso-v2-login-final>https://vpn.test/final</sso-v2-login-final>"
        "<sso-v2-token-cookie-name>tok</sso-v2-token-cookie-name>"
        "<form><input type='sso' name='sso-token'></input></form></auth></config-auth>";
    start(IkeScenario(UserAuthPush("on_message:1", 1, StrField(1, ssoForm))));
    m_app.modes = GetParam().modes;
    ASSERT_TRUE(m_mgr->connectRequest("Ike", true, true));
    ASSERT_TRUE(m_app.waitFor("prompt"));
    const ConnectPromptInfo prompt = m_app.prompts().back();
    EXPECT_EQ(prompt.getAuthenticationError(), GetParam().code);
    EXPECT_EQ(prompt.getAuthenticationErrorMessage(), GetParam().text);
    EXPECT_EQ(prompt.getConnectPromptType(), STATUS_PANEL);
    EXPECT_EQ(prompt.getPromptEntry("sso-token"), nullptr);
    EXPECT_TRUE(m_app.waitFor(std::string("notice 0 ") + GetParam().text));
    const auto logout = answer(0);
    ASSERT_EQ(Types(logout), (std::vector<int>{0, 1}));
    EXPECT_NE(Bytes(Value(logout, 1)).find("type=\"logout\""), std::string::npos) << Bytes(Value(logout, 1));
    stopThread();
    EXPECT_EQ(answers(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SsoRefusalTest,
    ::testing::Values(SsoRefusal{OM_CLI, "The requested authentication type is not supported in Quellaport CLI.", 1003},
                      SsoRefusal{OM_START_BEFORE_LOGON,
                                 "The requested authentication type is not supported during Start Before Logon.",
                                 1002}),
    [](const ::testing::TestParamInfo<SsoRefusal>& info) { return "Error" + std::to_string(info.param.code); });

// ---- Browser single sign-on relayed through the agent ----

// The gateway's form asks for a browser login; the relayed status polls stay pending until
// the scenario sends the complete document.
const char* const kBrowserSignOnForm =
    "<?xml version='1.0' encoding='UTF-8'?><config-auth client='vpn' type='auth-request' aggregate-auth-version='2'>"
    "<opaque is-for='sg'><tunnel-group>ikev2</tunnel-group></opaque><auth id='main'>"
    "<message>Sign in with your browser.</message>"
    "<sso-login>https://idp.test/sso/login?session={session}</sso-login>"
    "<sso-hash-algorithm>sha256</sso-hash-algorithm><sso-hash-algorithm>sha384</sso-hash-algorithm>"
    "<form></form></auth></config-auth>";

const char* const kAuthPending =
    "<?xml version='1.0' encoding='UTF-8'?><config-auth client='vpn' type='auth-pending' "
    "aggregate-auth-version='2'></config-auth>";

const char* const kComplete =
    "<?xml version='1.0' encoding='UTF-8'?><config-auth client='vpn' type='complete' aggregate-auth-version='2'>"
    "<session-id>32768</session-id><session-token>A1B2C3D4@32768@F00D</session-token>"
    "<auth id='success'><message id='0' param1='' param2=''></message></auth>"
    "<config client='vpn' type='private'><vpn-base-config><server-cert-hash>00</server-cert-hash>"
    "</vpn-base-config></config></config-auth>";

// Every answer of the client is followed by the pending document (a gateway whose browser
// login never finishes).
std::string PendingAfterEveryAnswer()
{
    return std::string(R"({"at": "on_message:24", "repeat": true, "kind": "user_auth", "auth_kind": 1, "fields": [)") +
           StrField(1, kAuthPending) + "]}";
}

// The text of the first element of that name in a document; "(absent)" without one.
std::string ElementText(const std::string& document, const std::string& name)
{
    const std::string open = "<" + name + ">";
    const size_t begin = document.find(open);
    const size_t end = document.find("</" + name + ">");
    if (begin == std::string::npos || end == std::string::npos || end < begin) return "(absent)";
    return document.substr(begin + open.size(), end - begin - open.size());
}

class SsoRelayTest : public AgentRequestIntegrationTest
{
protected:
    void SetUp() override
    {
        AgentRequestIntegrationTest::SetUp();
        m_timings.ssoPollMs = 20;
    }
    void startSso(const std::string& pushes)
    {
        start(IkeScenario(UserAuthPush("on_message:1", 1, StrField(1, kBrowserSignOnForm)) + ", " + pushes));
        m_mgr->setBrowserOpener(m_browser.path());
        ASSERT_TRUE(m_mgr->connectRequest("Ike", true, true));
    }
    // The relayed document of the n-th answer (attributes: the kind, then the document).
    std::string answerDocument(size_t n)
    {
        const auto values = answer(n);
        EXPECT_EQ(Types(values), (std::vector<int>{0, 1})) << "answer " << n;
        EXPECT_EQ(Value(values, 0), Le16(1));
        return Bytes(Value(values, 1));
    }
    // Whether a poll went out after the n-th answer (0 the first).
    bool pollAfter(size_t n)
    {
        for (size_t i = n + 1; i < answers(); ++i) {
            if (Bytes(Value(answer(i), 1)).find("type=\"auth-poll\"") != std::string::npos) return true;
        }
        return false;
    }
    RecordingBrowser m_browser{m_files};
};

TEST_F(SsoRelayTest, StatusPollGoesToTheAgentUntilTheRelayedAnswerCompletes)
{
    startSso(UserAuthPush("on_message:24", 1, StrField(1, kAuthPending), 1) + ", " +
             UserAuthPush("on_message:24", 1, StrField(1, kComplete), 2));

    // The first poll answers the form's request, the second the relayed pending answer; the
    // complete document is acknowledged.
    const std::string first = answerDocument(0);
    const std::string second = answerDocument(1);
    const std::string ack = answerDocument(2);
    EXPECT_NE(first.find("type=\"auth-poll\""), std::string::npos) << first;
    EXPECT_EQ(first, second);
    EXPECT_NE(ack.find("type=\"ack\""), std::string::npos) << ack;
    ASSERT_TRUE(m_app.waitFor("setState 8"));
    EXPECT_TRUE(m_app.has("notice 3 Sign in with your browser."));

    // The browser got the login page with the poll's session hash in place of "{session}":
    // the Base64 of the SHA-384 (the strongest offered) of the session id the poll carries.
    const std::vector<std::string> opened = m_browser.opened();
    ASSERT_EQ(opened.size(), 1u);
    const std::string proof = ElementText(first, "sso-session-hash");
    EXPECT_EQ(opened.front(), "1\nhttps://idp.test/sso/login?session=" + proof + "\n");
    EXPECT_EQ(ElementText(first, "sso-hash-method"), "sha384");
    std::string session;
    ASSERT_TRUE(tool_test::runTool(
        {"/usr/bin/base64", "-d", m_files.Write("session.b64", ElementText(first, "sso-session"))}, session));
    ASSERT_EQ(session.size(), 64u);
    EXPECT_EQ(session.find_first_not_of("0123456789ABCDEF"), std::string::npos) << session;
    std::string digest;
    ASSERT_EQ(certtest::CertFactory::RunOpenssl({"dgst", "-sha384", "-r", m_files.Write("session.txt", session)},
                                                &digest),
              0);
    std::string hashHex;
    for (char c : digest.substr(0, 96)) hashHex.push_back(static_cast<char>(std::toupper(c)));
    std::string expected;
    ASSERT_TRUE(tool_test::runTool({"/usr/bin/base64", "-w0", m_files.Write("hash.txt", hashHex)}, expected));
    EXPECT_EQ(proof, expected);
    stopThread();
    EXPECT_EQ(answers(), 3u);
}

TEST_F(SsoRelayTest, BrowserLoginNotDoneInTimeEndsThePollWithALogout)
{
    m_timings.ssoPollDeadlineMs = 200;
    startSso(PendingAfterEveryAnswer());
    ASSERT_TRUE(m_app.waitFor("setState 8"));
    ASSERT_TRUE(m_app.waitFor(
        "notice 2 Your browser authentication was not completed in the required time. Please try to connect again."));
    ASSERT_TRUE(m_app.waitFor("setState 4"));
    // The cancellation logs the session out through the agent; the pending answer that
    // follows the logout brings no further poll.
    ASSERT_TRUE(m_agentProcess->waitFor({"\"event\": \"user_auth_answer\"", HexText("type=\"logout\"")}));
    ASSERT_TRUE(waitLogged("Single sign-on status poll dropped"));
    stopThread();
    // Polls until the deadline (how many depends on the machine's pace), then the logout.
    size_t logouts = 0;
    for (size_t i = 0; i < answers(); ++i) {
        const std::string document = Bytes(Value(answer(i), 1));
        if (document.find("type=\"logout\"") != std::string::npos) {
            ++logouts;
            EXPECT_FALSE(pollAfter(i));
        } else {
            EXPECT_NE(document.find("type=\"auth-poll\""), std::string::npos) << document;
        }
    }
    EXPECT_EQ(logouts, 1u);
}

TEST_F(SsoRelayTest, CancelWhilePollingEndsThePollAndLogsOutThroughTheAgent)
{
    // The next poll waits: the cancellation comes while the relayed pending answer is the
    // request the logout can answer.
    m_timings.ssoPollMs = 600000;
    startSso(PendingAfterEveryAnswer());
    ASSERT_TRUE(m_agentProcess->waitFor({"\"event\": \"user_auth_answer\"", HexText("type=\"auth-poll\"")}));
    // The form and the pending answer reached the connect thread, which handles the
    // cancellation after them.
    ASSERT_TRUE(StandInAgent::waitUntil([&] {
        size_t handled = 0;
        for (const CCaptureLogger::Entry& e : m_store->Entries()) {
            handled += e.text.find("Handling connect event 4") != std::string::npos ? 1 : 0;
        }
        return handled >= 2;
    }));
    ASSERT_EQ(m_mgr->cancelUserAuth(true), 0);
    ASSERT_TRUE(m_app.waitFor("setState 4"));
    ASSERT_TRUE(m_agentProcess->waitFor({"\"event\": \"user_auth_answer\"", HexText("type=\"logout\"")}));
    // A poll still queued after the cancellation sends nothing.
    m_mgr->activateConnectEvent(ConnectMgr::ConnectEventResendAuthPoll);
    ASSERT_TRUE(waitLogged("Single sign-on status poll dropped"));
    stopThread();
    size_t logout = 0;
    for (size_t i = 0; i < answers(); ++i) {
        if (Bytes(Value(answer(i), 1)).find("type=\"logout\"") != std::string::npos) logout = i;
    }
    EXPECT_EQ(logout, 1u);
    EXPECT_FALSE(pollAfter(logout));
    EXPECT_FALSE(m_app.has("notice 2 Your browser authentication was not completed"));
}

// ---- EAP credentials ----

TEST_F(AgentRequestIntegrationTest, EapCredentialsAreAskedAgainUntilBothPasswordsMatch)
{
    std::atomic<int> round{0};
    m_app.answer = [&round](ConnectPromptInfo& prompt) {
        const bool first = round++ == 0;
        prompt.getPromptEntry("username")->setValue("alice");
        prompt.getPromptEntry("password")->setValue(kPassword);
        // Passwords that differ only in letter case do not match.
        prompt.getPromptEntry("verify_password")->setValue(first ? "eap-pa55-w0rd" : kPassword);
        return true;
    };
    start(IkeScenario(UserAuthPush("on_message:1", 2,
                                   StrField(2, "Enter your EAP credentials") + ", " + StrField(3, "username") + ", " +
                                       StrField(4, "EAP password:") + ", " + StrField(5, "Confirm:"))));
    ASSERT_TRUE(m_mgr->connectRequest("Ike", true, true));

    const auto credentials = answer(0);
    EXPECT_EQ(credentials, (std::vector<std::pair<int, std::string>>{
                               {0, Le16(2)},
                               {3, HexText(std::string("alice", 6))},
                               {4, HexText(std::string(kPassword, std::strlen(kPassword) + 1))}}));
    EXPECT_EQ(m_app.count("notice 0 Passwords do not match."), 1u);
    const auto prompts = m_app.prompts();
    ASSERT_EQ(prompts.size(), 2u);
    // The prompt set: the gateway's message, a known entry name gets the table's label, the
    // others keep the agent's; shown again with both passwords emptied.
    EXPECT_EQ(prompts[0].getMessage(), "Enter your EAP credentials");
    EXPECT_EQ(prompts[0].getConnectPromptType(), CREDENTIALS);
    EXPECT_EQ(prompts[0].getPromptEntry("username")->getPromptLabel(), "Username:");
    EXPECT_EQ(prompts[0].getPromptEntry("password")->getPromptLabel(), "EAP password:");
    EXPECT_EQ(prompts[0].getPromptEntry("verify_password")->getPromptLabel(), "Confirm:");
    EXPECT_EQ(prompts[1].getPromptEntry("password")->getValue(), "");
    EXPECT_EQ(prompts[1].getPromptEntry("verify_password")->getValue(), "");
    EXPECT_FALSE(logged(kPassword));
}

// ---- The gateway's certificate ----

// gw.ike.test's certificates: one from the machine's CA chain, one from a CA that only the
// user's store holds.
bool DefineGatewayFixtures()
{
    static const bool defined = [] {
        const std::vector<std::string> server{"basicConstraints = CA:FALSE",
                                              "keyUsage = digitalSignature, keyEncipherment",
                                              "extendedKeyUsage = serverAuth", "subjectAltName = DNS:gw.ike.test"};
        certtest::CertFactory& f = certtest::StandardCerts();
        f.Define({"ar_gateway", "rsa:2048", "", "/CN=gw.ike.test", "intermediate", server});
        f.Define({"ar_user_root", "rsa:2048", "", "/CN=User Root CA", "",
                  {"basicConstraints = critical, CA:TRUE", "keyUsage = critical, keyCertSign, cRLSign"}});
        f.Define({"ar_user_gateway", "rsa:2048", "", "/CN=gw.ike.test", "ar_user_root", server});
        return true;
    }();
    return defined;
}

std::string ServerCertRequest(const std::string& at, const std::string& host, const std::string& record, int nth)
{
    return UserAuthPush(at, 6, StrField(21, host) + R"(, {"type": 22, "hex": ")" + record + "\"}", nth);
}

TEST_F(AgentRequestIntegrationTest, ServerCertificateVerdictAcceptsATrustedChainAndRejectsWhatTheUserRefuses)
{
    ASSERT_TRUE(DefineGatewayFixtures());
    const std::string record = chainRecord("ar_gateway");
    start(IkeScenario(ServerCertRequest("on_message:1", "gw.ike.test", record, 0) + ", " +
                      ServerCertRequest("on_message:24", "elsewhere.example.com", record, 1)));
    ASSERT_TRUE(m_mgr->connectRequest("Ike", true, true));

    EXPECT_EQ(answer(0), (std::vector<std::pair<int, std::string>>{{0, Le16(6)}, {17, Le64(0)}}));
    const auto refused = answer(1);
    ASSERT_EQ(Types(refused), (std::vector<int>{0, 17}));
    EXPECT_NE(Value(refused, 17), Le64(0));
    // The name mismatch went to the user, who refused.
    EXPECT_TRUE(m_app.has("certWarning elsewhere.example.com") || m_app.has("certBlocked elsewhere.example.com"));
}

TEST_F(AgentRequestIntegrationTest, UnreadablePolicyVerifiesWithTheMachineStoresAsTlsDoesAndAsksNobody)
{
    ASSERT_TRUE(DefineGatewayFixtures());
    // The user's store trusts the second CA; a readable policy would let it vouch.
    putFile(CERT_STORE_PEM_USER, "ca/", "user-root.pem", clientcerttest::ccReadFile(fixture("ar_user_root")->certPath));
    // A local policy that does not parse: the machine's stores alone vouch for a gateway,
    // and strict trust leaves the user no question.
    writePolicy("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuellaportLocalPolicy>\n<BypassDownloader>true</Bypass");
    m_app.onQuestion = [this](const std::string&) {
        m_app.response = true;  // a user who would accept, were the question put
        m_app.responseSet = true;
    };
    const std::string machineChain = chainRecord("ar_gateway");
    start(IkeScenario(ServerCertRequest("on_message:1", "gw.ike.test", machineChain, 0) + ", " +
                      ServerCertRequest("on_message:24", "gw.ike.test", chainRecord("ar_user_gateway"), 1) + ", " +
                      ServerCertRequest("on_message:24", "elsewhere.example.com", machineChain, 2)));
    ASSERT_TRUE(m_mgr->connectRequest("Ike", true, true));

    EXPECT_EQ(answer(0), (std::vector<std::pair<int, std::string>>{{0, Le16(6)}, {17, Le64(0)}}));
    for (size_t n : {1u, 2u}) {
        SCOPED_TRACE(n);
        const auto refused = answer(n);
        ASSERT_EQ(Types(refused), (std::vector<int>{0, 17}));
        EXPECT_EQ(Value(refused, 17), Le64(CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED));
    }
    EXPECT_TRUE(logged("An Untrusted Certificate was received while in strict certificate trust mode"));
    EXPECT_FALSE(m_app.has("certWarning"));
    EXPECT_FALSE(m_app.has("certBlocked"));
}

// ---- Authentication complete ----

TEST_F(AgentRequestIntegrationTest, AuthenticationCompleteChecksTheProfileReloadsPreferencesAndHonoursTheBanner)
{
    const std::string reloaded = prefmgr_test::profileXml("", prefmgr_test::hostEntry("Reloaded", "reloaded.test"));
    std::string hash;
    {
        const std::string file = m_files.Write("ike2.xml", reloaded);
        std::string out;
        ASSERT_EQ(certtest::CertFactory::RunOpenssl({"dgst", "-sha1", "-r", file}, &out), 0);
        for (char c : out.substr(0, 40)) hash.push_back(static_cast<char>(std::toupper(c)));
    }
    const auto notice = [](const std::string& at, int nth, const std::string& hashText, const std::string& banner) {
        return UserAuthPush(at, 5,
                            StrField(10, "T0KEN") + ", " + StrField(11, "ID-1") + ", " + StrField(13, "ike2.xml") +
                                ", " + StrField(14, hashText) + ", " + StrField(19, "192.0.2.9") + ", " +
                                StrField(20, "") + ", " + StrField(23, banner),
                            nth);
    };
    m_app.acceptBanner = [](const std::string& banner) { return banner != "Refuse me"; };
    start(IkeScenario(notice("on_message:1", 0, hash, "") + ", " +
                      notice("on_message:24", 1, "0000000000000000000000000000000000000000", "") + ", " +
                      notice("on_message:24", 2, hash, "Refuse me")));
    writeProfile("ike2.xml", reloaded);
    ASSERT_TRUE(m_mgr->connectRequest("Ike", true, true));

    EXPECT_EQ(answer(0), (std::vector<std::pair<int, std::string>>{{0, Le16(5)}, {17, Le64(0)}}));
    EXPECT_EQ(answer(1), (std::vector<std::pair<int, std::string>>{{0, Le16(5)}, {17, Le64(0xFE3D000A)}}));
    EXPECT_EQ(answer(2), (std::vector<std::pair<int, std::string>>{{0, Le16(5)}, {17, Le64(0xFE3D0013)}}));
    // The first two went on to the session (the preferences reloaded from the gateway's
    // profile, whose host is now known); the refused banner stopped the third.
    EXPECT_EQ(m_app.count("notice 3 Establishing VPN session..."), 2u);
    EXPECT_TRUE(m_app.has("banner Refuse me"));
    std::shared_ptr<ProfileMgr> profiles = m_app.getProfileMgr();
    ASSERT_NE(profiles, nullptr);
    const std::list<std::string> hosts = profiles->getHosts();
    EXPECT_NE(std::find(hosts.begin(), hosts.end(), "Reloaded"), hosts.end());
    EXPECT_FALSE(m_mgr->isConnectRequestActive());
}

}  // namespace agentreqtest

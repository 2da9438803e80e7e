// The SCEP dialogue with the stand-in agent (testbed/agent): the agent's messages 27
// (progress notice, enrollment-data request answered through the prompt, import of a
// PKCS#12 under the agreed password with or without the agent's cookie (attribute 10), one
// under another password refused, days to expiry, delete) reach the library's
// SCEP handler over the real agent link, protected under the exchanged key, and the replies
// carry exactly the attributes expected (read back decrypted from the agent's log); a
// cancelled prompt sends the declined reply; message 31 names the SCEP host.
#include "PemUserStore.h"
#include "StandInAgent.h"
#include "common/HexText.h"
#include "common/TempDir.h"
#include "ipc/AgentLinkTestSupport.h"
#include "ipc/RecordingAgentClient.h"
#include "prefs/PreferenceMgrTestSupport.h"

#include "api/ISCEPIfcHost.h"
#include "api/SCEPIfc.h"
#include "certs/CertFixtures.h"
#include "certs/CertObj.h"
#include "certs/CertStatusCodes.h"
#include "certs/CertificateTypes.h"
#include "ipc/AgentIfc.h"
#include "ipc/CIpcMessage.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/PromptEntry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

// The library's side: the agent link's client hands messages 27 to the SCEP handler.
class ScepAgentClient : public RecordingAgentClient
{
public:
    SCEPIfc* scep = nullptr;
    bool handleIpcMessage(CIpcMessage* message) override
    {
        if (scep != nullptr && message != nullptr && message->getId() == IPC_MESSAGE_ID_SCEP) {
            record("scep " + std::to_string(scep->ProcessIpcMessage(message)));
            return true;
        }
        return RecordingAgentClient::handleIpcMessage(message);
    }
};

// The API core as the SCEP handler sees it: notices and prompts recorded, messages sent on
// the real agent link.
class ScepTestHost : public ISCEPIfcHost
{
public:
    ScepTestHost(ScepAgentClient& client, std::unique_ptr<AgentIfc>& agent) : m_client(client), m_agent(agent) {}
    void notice(const std::string& text, MessageType type) override
    {
        m_client.record("notice " + std::to_string(type) + " " + text);
    }
    long setUserPrompt(ConnectPromptInfo& prompt) override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_prompt = std::make_unique<ConnectPromptInfo>(prompt);
        }
        std::list<std::string> names;
        prompt.getListPromptNames(names);
        std::string line = "prompt";
        for (const std::string& n : names) line += " " + n;
        m_client.record(line);
        return 0;
    }
    void disconnect() override { m_client.record("disconnect"); }
    void setOperatingMode(OperatingMode mode) override { m_client.setOperatingMode(mode); }
    void unsetOperatingMode(OperatingMode mode) override { m_client.unsetOperatingMode(mode); }
    void setEnrollClientCert(std::unique_ptr<CertObj> cert) override
    {
        m_client.record("enrolled " + (cert ? cert->getCertThumbprint() : std::string("none")));
    }
    long SendIpcMessageToAgent(const CIpcMessage& message) override { return m_agent->SendIpcMessageToAgent(message); }

    std::unique_ptr<ConnectPromptInfo> takePrompt()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::move(m_prompt);
    }

private:
    ScepAgentClient& m_client;
    std::unique_ptr<AgentIfc>& m_agent;
    std::mutex m_lock;
    std::unique_ptr<ConnectPromptInfo> m_prompt;
};

// (type, decrypted value) of each attribute of a logged frame.
std::vector<std::pair<int, std::string>> Attributes(const std::string& record)
{
    static const std::regex attribute(
        "\\{\"type\": (\\d+), \"inline\": false, \"len\": \\d+, \"hex\": \"[0-9a-f]*\", \"plain_hex\": \"([0-9a-f]*)\"\\}");
    std::vector<std::pair<int, std::string>> out;
    for (std::sregex_iterator it(record.begin(), record.end(), attribute), end; it != end; ++it)
        out.emplace_back(std::stoi((*it)[1]), (*it)[2]);
    return out;
}

// Little-endian hex of a 64-bit value (the attributes' host order).
std::string Le64(uint64_t value)
{
    std::string bytes;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return HexText(bytes);
}

const char kEnrollProfile[] =
    "<CertificateEnrollment><CertificateSCEP><Name_CN>%USER%</Name_CN><Company_O>Vexlo</Company_O>"
    "</CertificateSCEP><CAURL PromptForChallengePW=\"true\">http://ca.example/scep</CAURL></CertificateEnrollment>";

class ScepAgentIntegrationTest : public prefmgr_test::PreferenceMgrTest
{
protected:
    void SetUp() override
    {
        PreferenceMgrTest::SetUp();
        ASSERT_TRUE(m_context.ok);
        writeProfile("enroll.xml", prefmgr_test::profileXml(kEnrollProfile, prefmgr_test::hostEntry("vpn.example",
                                                                                                     "vpn.example")));
        m_prefs = create();
        ASSERT_NE(m_prefs, nullptr);
        ASSERT_EQ(m_prefs->loadPreferences("", "enroll.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
        ::chmod(m_dir.Root().c_str(), 0755);
        m_store = std::make_unique<PemUserStore>(m_dir.Path("pem-home"), m_dir.Path("machine"));
    }
    void TearDown() override
    {
        m_scep.reset();
        m_agentIfc.reset();
        m_store.reset();
        PreferenceMgrTest::TearDown();
    }

    bool attach(StandInAgent& agent)
    {
        if (!agent.start()) return false;
        m_client.modes = OM_CLI;
        m_agentIfc = std::make_unique<AgentIfc>(&m_client, agentlinktest::fastTimings());
        m_client.agent = m_agentIfc.get();
        m_scep = std::make_unique<SCEPIfc>(m_host);
        m_client.scep = m_scep.get();
        return m_agentIfc->AgentAttach(true, false);
    }

    // The decrypted attributes of the n-th message 27 the library sent.
    std::vector<std::pair<int, std::string>> Reply(const StandInAgent& agent, size_t n)
    {
        const auto records = agent.find({"\"event\": \"recv\"", "\"id\": 27,"});
        return n < records.size() ? Attributes(records[n]) : std::vector<std::pair<int, std::string>>{};
    }

    agentlinktest::IpcContext m_context;
    TempDir m_dir;
    PreferenceMgr* m_prefs = nullptr;
    ScepAgentClient m_client;
    std::unique_ptr<AgentIfc> m_agentIfc;
    ScepTestHost m_host{m_client, m_agentIfc};
    std::unique_ptr<SCEPIfc> m_scep;
    std::unique_ptr<PemUserStore> m_store;
};

TEST_F(ScepAgentIntegrationTest, EnrollmentDataIsAskedForAndAnsweredWithTheProfilesSubject)
{
    StandInAgent agent(m_dir, TempDir::Read(std::string(VPN_SOURCE_DIR) + "/testbed/agent/scenarios/scep-enrollment.json"));
    ASSERT_TRUE(attach(agent));
    ASSERT_TRUE(m_client.waitFor("notice 3 Certificate Enrollment - Initiating, Please Wait."));
    // No remembered user and a challenge password to ask for: one prompt with both.
    ASSERT_TRUE(m_client.waitFor("prompt username challengepw"));
    EXPECT_TRUE(m_client.waitFor("setMode 1024"));
    std::unique_ptr<ConnectPromptInfo> prompt = m_host.takePrompt();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->getConnectPromptType(), CREDENTIALS);
    prompt->getPromptEntry("username")->setValue("J\xC3\xBCrgen");
    prompt->getPromptEntry("challengepw")->setValue("ca-secret");
    ASSERT_EQ(m_scep->ProcessSCEPInfoFromPrompt(*prompt), 0);
    ASSERT_TRUE(agent.waitFor({"\"event\": \"recv\"", "\"id\": 27,"}));

    // The reply: type 2, the CA password (from the answer), status 0, the subject, the CA
    // password again (as the reply is completed).
    const auto reply = Reply(agent, 0);
    ASSERT_EQ(reply.size(), 5u);
    const std::string caPass = HexText(std::string("ca-secret", 10));
    // CN=Jürgen, O=Vexlo as DER, both UTF8String.
    const std::string subject = "3022"
                                "3110300e06035504030c074ac3bc7267656e"
                                "310e300c060355040a0c055665786c6f";
    EXPECT_EQ(reply[0], std::make_pair(1, std::string("0200")));
    EXPECT_EQ(reply[1], std::make_pair(8, caPass));
    EXPECT_EQ(reply[2], std::make_pair(2, Le64(0)));
    EXPECT_EQ(reply[3], std::make_pair(7, subject));
    EXPECT_EQ(reply[4], std::make_pair(8, caPass));
    // The reply is the response to the agent's request.
    EXPECT_FALSE(agent.find({"\"event\": \"response_matched\""}).empty());

    // The SCEP host notice (message 31): the URL with its NUL, not protected.
    ASSERT_EQ(m_scep->InformAgentLegacyRequest("vpn.example"), 0);
    ASSERT_TRUE(agent.waitFor({"\"event\": \"recv\"", "\"id\": 31,"}));
    const std::string notice = agent.find({"\"event\": \"recv\"", "\"id\": 31,"})[0];
    EXPECT_NE(notice.find("{\"type\": 2, \"inline\": false, \"len\": 12, \"hex\": \"" + HexText(std::string("vpn.example", 12)) + "\""),
              std::string::npos)
        << notice;
    EXPECT_EQ(StandInAgent::field(notice, "type"), "7");
}

TEST_F(ScepAgentIntegrationTest, CancelledPromptClearsTheModeAndSendsTheDeclinedReply)
{
    StandInAgent agent(m_dir, TempDir::Read(std::string(VPN_SOURCE_DIR) + "/testbed/agent/scenarios/scep-enrollment.json"));
    ASSERT_TRUE(attach(agent));
    ASSERT_TRUE(m_client.waitFor("prompt username challengepw"));
    ASSERT_EQ(m_scep->ProcessCancelledPrompt(), 0);
    EXPECT_TRUE(m_client.waitFor("unsetMode 1024"));
    ASSERT_TRUE(agent.waitFor({"\"event\": \"recv\"", "\"id\": 27,"}));
    const auto reply = Reply(agent, 0);
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0], std::make_pair(1, std::string("0200")));
    EXPECT_EQ(reply[1], std::make_pair(2, Le64(static_cast<uint64_t>(SCEPIFC_ERROR_INSUFFICIENT_ENROLLMENT_DATA))));
}

// One message 27 the agent pushes after the key exchange (its delay, scaled to
// milliseconds, only orders the pushes), and its protected attributes.
std::string Push(int delay, const std::string& as, const std::string& attrs)
{
    return "{\"at\": \"after_key_exchange\", \"delay_ms\": " + std::to_string(delay) +
           ", \"kind\": \"raw\", \"msg_id\": 27, \"as\": \"" + as + "\", \"attrs\": [" + attrs + "]}";
}
std::string U16(int type, int value)
{
    return "{\"type\": " + std::to_string(type) + ", \"inline\": " + std::to_string(value) + ", \"protected\": true}";
}
std::string Str(int type, const std::string& value)
{
    return "{\"type\": " + std::to_string(type) + ", \"str\": \"" + value + "\", \"protected\": true}";
}
// An import request: the PKCS#12, the access control and, when given, attribute 10.
std::string ImportPush(int delay, const std::string& p12, const std::string& attribute10 = "")
{
    return Push(delay, "request",
                U16(1, 3) + ", {\"type\": 9, \"hex\": \"" + HexText(p12) + "\", \"protected\": true}, " +
                    (attribute10.empty() ? std::string() : Str(10, attribute10) + ", ") +
                    "{\"type\": 13, \"i32\": 0, \"protected\": true}");
}

// The enrolled certificate as the agent hands it over: a PKCS#12 made by openssl under the
// password given, and the certificate's SHA-1 thumbprint.
struct EnrolledP12
{
    std::string p12;
    std::string thumbprint;
};
EnrolledP12 MakeEnrolledP12(const TempDir& dir, const std::string& password)
{
    EnrolledP12 made;
    certtest::CertFactory certs;
    const certtest::CertFixture* enrolled =
        certs.Make({"enrolled", "rsa:2048", "", "/CN=enrolled.example", "",
                    {"basicConstraints = CA:FALSE", "keyUsage = digitalSignature", "extendedKeyUsage = clientAuth"},
                    -60, 30 * 86400 + 3600});
    if (enrolled == nullptr) return made;
    const std::string p12Path = dir.Path("enrolled.p12");
    if (certtest::CertFactory::RunOpenssl({"pkcs12", "-export", "-in", enrolled->certPath, "-inkey",
                                           enrolled->keyPath, "-out", p12Path, "-passout", "pass:" + password}) != 0)
        return made;
    std::string thumbprint;
    if (certtest::CertFactory::RunOpenssl({"x509", "-in", enrolled->certPath, "-noout", "-fingerprint", "-sha1"},
                                          &thumbprint) != 0)
        return made;
    thumbprint = thumbprint.substr(thumbprint.find('=') + 1);
    thumbprint.erase(std::remove(thumbprint.begin(), thumbprint.end(), ':'), thumbprint.end());
    thumbprint.erase(std::remove(thumbprint.begin(), thumbprint.end(), '\n'), thumbprint.end());
    made.p12 = TempDir::Read(p12Path);
    made.thumbprint = thumbprint;
    return made;
}

TEST_F(ScepAgentIntegrationTest, ImportExpiryAndDelete)
{
    // The agent's PKCS#12 under the agreed password; attribute 10 carries a cookie of the
    // agent's, which is no password.
    const EnrolledP12 enrolled = MakeEnrolledP12(m_dir, SCEPIfc::DEFAULT_PKCS12_PASSWORD);
    ASSERT_FALSE(enrolled.p12.empty());
    const std::string& thumbprint = enrolled.thumbprint;

    // Pushed in this order.
    const std::string expiry = Push(100, "request", U16(1, 2) + ", " + U16(3, 2) + ", " + Str(11, thumbprint));
    const std::string scenario =
        "{\"name\": \"scep-import\", \"protected_ids\": [19, 24, 27], \"pushes\": [" +
        ImportPush(0, enrolled.p12, "cookie-" + std::to_string(::getpid())) + ", " + expiry + ", " +
        Push(200, "notice", U16(1, 5) + ", " + Str(11, thumbprint)) + ", " +
        Push(300, "request", U16(1, 2) + ", " + U16(3, 2) + ", " + Str(11, thumbprint)) + ", " +
        Push(400, "notice", U16(1, 1) + ", " + U16(6, 4)) + "]}";
    StandInAgent agent(m_dir, scenario, "import");
    ASSERT_TRUE(attach(agent));
    ASSERT_TRUE(agent.waitFor({"\"event\": \"recv\"", "\"id\": 27,"}, 3)) << [&] { std::string all; for (auto& l : m_client.lines()) all += l + "\n"; return all; }();
    ASSERT_TRUE(m_client.waitFor("unsetMode 1024"));

    // Import: a notice before and after, the reply with status 0, the certificate handed on.
    EXPECT_TRUE(m_client.waitFor("notice 3 Certificate Enrollment - Storing Certificate."));
    EXPECT_TRUE(m_client.waitFor("notice 3 Certificate Enrollment - Certificate successfully imported."));
    EXPECT_TRUE(m_client.waitFor("enrolled " + thumbprint));
    EXPECT_EQ(Reply(agent, 0), (std::vector<std::pair<int, std::string>>{{1, "0300"}, {2, Le64(0)}}));
    // Days to expiry of the imported certificate.
    EXPECT_EQ(Reply(agent, 1), (std::vector<std::pair<int, std::string>>{{1, "0200"}, {12, Le64(30)}, {2, Le64(0)}}));
    // After the delete (which gets no reply) the certificate is gone.
    EXPECT_EQ(Reply(agent, 2), (std::vector<std::pair<int, std::string>>{
                                   {1, "0200"}, {2, Le64(static_cast<uint64_t>(SCEPIFC_ERROR_BAD_IPC_MESSAGE))}}));
    EXPECT_EQ(agent.find({"\"event\": \"recv\"", "\"id\": 27,"}).size(), 3u);
}

// An agent that sends no attribute 10 (it has no cookie to send): the certificate is
// imported under the agreed password, with both notices. A PKCS#12 under another password
// is refused with the failure notice and a reply that says why; nothing is handed on.
TEST_F(ScepAgentIntegrationTest, ImportWithoutAttribute10UsesTheAgreedPasswordAndAnotherIsRefused)
{
    const EnrolledP12 agreed = MakeEnrolledP12(m_dir, SCEPIfc::DEFAULT_PKCS12_PASSWORD);
    ASSERT_FALSE(agreed.p12.empty());
    const EnrolledP12 other = MakeEnrolledP12(m_dir, "not-the-agreed-one");
    ASSERT_FALSE(other.p12.empty());
    const std::string scenario = "{\"name\": \"scep-import-plain\", \"protected_ids\": [19, 24, 27], \"pushes\": [" +
                                 ImportPush(0, agreed.p12) + ", " + ImportPush(100, other.p12) + "]}";
    StandInAgent agent(m_dir, scenario, "import-plain");
    ASSERT_TRUE(attach(agent));
    ASSERT_TRUE(agent.waitFor({"\"event\": \"recv\"", "\"id\": 27,"}, 2));

    EXPECT_EQ(Reply(agent, 0), (std::vector<std::pair<int, std::string>>{{1, "0300"}, {2, Le64(0)}}));
    EXPECT_EQ(Reply(agent, 1),
              (std::vector<std::pair<int, std::string>>{
                  {1, "0300"}, {2, Le64(static_cast<uint64_t>(CERTSTORE_ERROR_BAD_PKCS12_PASSWORD))}}));
    std::vector<std::string> notices;
    for (const std::string& line : m_client.lines()) {
        if (line.rfind("notice ", 0) == 0 || line.rfind("enrolled ", 0) == 0 || line.rfind("prompt", 0) == 0)
            notices.push_back(line);
    }
    EXPECT_EQ(notices, (std::vector<std::string>{
                           "notice 3 Certificate Enrollment - Storing Certificate.",
                           "enrolled " + agreed.thumbprint,
                           "notice 3 Certificate Enrollment - Certificate successfully imported.",
                           "notice 3 Certificate Enrollment - Storing Certificate.",
                           "notice 3 Certificate Enrollment - Certificate import has failed.",
                       }));
}

}  // namespace

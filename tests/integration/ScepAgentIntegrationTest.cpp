// The SCEP dialogue with the stand-in agent (testbed/agent): the agent's messages 27
// (progress notice, enrollment-data request answered through the prompt, import of a
// PKCS#12 with the password the agent chose, days to expiry, delete) reach the library's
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

TEST_F(ScepAgentIntegrationTest, ImportExpiryAndDelete)
{
    // The agent's PKCS#12, protected with a password it chose for this import.
    certtest::CertFactory certs;
    const certtest::CertFixture* enrolled =
        certs.Make({"enrolled", "rsa:2048", "", "/CN=enrolled.example", "",
                    {"basicConstraints = CA:FALSE", "keyUsage = digitalSignature", "extendedKeyUsage = clientAuth"},
                    -60, 30 * 86400 + 3600});
    ASSERT_NE(enrolled, nullptr);
    const std::string p12Path = m_dir.Path("enrolled.p12");
    const std::string password = "p12-" + std::to_string(::getpid());
    ASSERT_EQ(certtest::CertFactory::RunOpenssl({"pkcs12", "-export", "-in", enrolled->certPath, "-inkey",
                                                 enrolled->keyPath, "-out", p12Path, "-passout", "pass:" + password}),
              0);
    const std::string p12 = TempDir::Read(p12Path);
    std::string thumbprint;
    ASSERT_EQ(certtest::CertFactory::RunOpenssl({"x509", "-in", enrolled->certPath, "-noout", "-fingerprint", "-sha1"},
                                                &thumbprint),
              0);
    thumbprint = thumbprint.substr(thumbprint.find('=') + 1);
    thumbprint.erase(std::remove(thumbprint.begin(), thumbprint.end(), ':'), thumbprint.end());
    thumbprint.erase(std::remove(thumbprint.begin(), thumbprint.end(), '\n'), thumbprint.end());

    // Pushed in this order (the agent's delays, scaled to milliseconds, only order them).
    auto push = [](int delay, const std::string& as, const std::string& attrs) {
        return "{\"at\": \"after_key_exchange\", \"delay_ms\": " + std::to_string(delay) +
               ", \"kind\": \"raw\", \"msg_id\": 27, \"as\": \"" + as + "\", \"attrs\": [" + attrs + "]}";
    };
    auto u16 = [](int type, int value) {
        return "{\"type\": " + std::to_string(type) + ", \"inline\": " + std::to_string(value) + ", \"protected\": true}";
    };
    auto str = [](int type, const std::string& value) {
        return "{\"type\": " + std::to_string(type) + ", \"str\": \"" + value + "\", \"protected\": true}";
    };
    const std::string expiry = push(100, "request", u16(1, 2) + ", " + u16(3, 2) + ", " + str(11, thumbprint));
    const std::string scenario =
        "{\"name\": \"scep-import\", \"protected_ids\": [19, 24, 27], \"pushes\": [" +
        push(0, "request",
             u16(1, 3) + ", {\"type\": 9, \"hex\": \"" + HexText(p12) + "\", \"protected\": true}, " + str(10, password) +
                 ", {\"type\": 13, \"i32\": 0, \"protected\": true}") +
        ", " + expiry + ", " + push(200, "notice", u16(1, 5) + ", " + str(11, thumbprint)) + ", " +
        push(300, "request", u16(1, 2) + ", " + u16(3, 2) + ", " + str(11, thumbprint)) + ", " +
        push(400, "notice", u16(1, 1) + ", " + u16(6, 4)) + "]}";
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

}  // namespace

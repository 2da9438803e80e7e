// The API core's wiring of certificate enrollment, against the in-test agent: the agent's
// enrollment-data request puts a prompt up, the answer submitted through UserSubmit reaches
// the enrollment handler and its reply the agent, a cancelled enrollment prompt sends the
// declined reply; once the reply is out, a later prompt belongs to the gateway dialogue
// again; the enrollment-CA choice asks the agent to enroll; automatic enrollment is asked
// for once per tunnel, when the tunnel comes up or when the preferences finish loading while
// it is up; enrollment may end while the agent's requests arrive.
#include "ClientIfcInternalFixture.h"

#include "../ipc/IpcTestUtil.h"
#include "api/SCEPIfcStatusCodes.h"
#include "common/StorageTestSupport.h"
#include "ipc/NotifyAgentTlv.h"
#include "ipc/SCEPTlv.h"
#include "platform/OpenSSLPtr.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using apitest::ClientIfcInternalTest;
using apitest::RecordingConnectMgr;
using apitest::s_lastCore;

// The connection manager with the automatic-enrollment answer under the test's control.
class EnrollingConnectMgr : public RecordingConnectMgr
{
public:
    bool ShouldAutoSCEPEnroll(bool resetGroup) override
    {
        ++autoAsked;
        resetGroupAsked = resetGroup;
        return autoDue.load();
    }

    // A host too long for the agent's message, so that asking the agent fails.
    std::string getConnectHost() override
    {
        return unsendableHost ? std::string(70000, 'h') : RecordingConnectMgr::getConnectHost();
    }

    std::atomic<bool> autoDue{false};
    std::atomic<int> autoAsked{0};
    std::atomic<bool> resetGroupAsked{false};
    std::atomic<bool> unsendableHost{false};

    inline static EnrollingConnectMgr* current = nullptr;
    static IConnectMgr* create(ClientIfcBase&, AgentIfc&)
    {
        current = new EnrollingConnectMgr;
        last = current;
        return current;
    }
};

// The connect host of the recording manager has SCEP data and a subject of the user's name.
const char kEnrollmentProfile[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile>\n<ClientInitialization>\n"
    "<CertificateEnrollment><CertificateSCEP><Name_CN>%USER%</Name_CN></CertificateSCEP></CertificateEnrollment>\n"
    "</ClientInitialization>\n<ServerList>\n"
    "<HostEntry><HostName>running</HostName><HostAddress>running.example.com</HostAddress></HostEntry>\n"
    "</ServerList>\n</Profile>\n";

// The same host, and the CA's challenge password is asked for too.
const char kChallengeProfile[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile>\n<ClientInitialization>\n"
    "<CertificateEnrollment><CAURL PromptForChallengePW=\"true\">http://ca.example</CAURL>"
    "<CertificateSCEP><Name_CN>%USER%</Name_CN></CertificateSCEP></CertificateEnrollment>\n"
    "</ClientInitialization>\n<ServerList>\n"
    "<HostEntry><HostName>running</HostName><HostAddress>running.example.com</HostAddress></HostEntry>\n"
    "</ServerList>\n</Profile>\n";

class ClientIfcInternalEnrollmentTest : public ClientIfcInternalTest
{
protected:
    void SetUp() override
    {
        ClientIfcInternalTest::SetUp();
        ClientIfcInternal::setConnectMgrCreateFunction(&EnrollingConnectMgr::create);
        storage_test::writeText(m_storage->GetVpnProfilesPath(VPN_TUNNEL_SCOPE_USER) + "/enroll.xml",
                                kEnrollmentProfile);
        storage_test::writeText(m_storage->GetVpnProfilesPath(VPN_TUNNEL_SCOPE_USER) + "/challenge.xml",
                                kChallengeProfile);
    }

    EnrollingConnectMgr& mgr() { return *EnrollingConnectMgr::current; }

    // Loaded afresh every time, so the load always ends with the update callbacks.
    void loadProfile() { ASSERT_EQ(m_prefs->loadPreferences("", "enroll.xml", true, VPN_TUNNEL_SCOPE_USER), 0); }

    // The agent's enrollment-data request as the agent link hands it to the core.
    bool deliverEnrollmentDataRequest(const std::string& profile = "enroll.xml")
    {
        return deliverScepRequest([&profile](SCEPTlv& request) {
            EXPECT_EQ(request.SetInfoRequestType(SCEPTlv::SCEP_INFO_REQUEST_ENROLLMENT_DATA), 0);
            EXPECT_EQ(request.SetSGHost("running.example.com"), 0);
            EXPECT_EQ(request.SetProfileName(profile), 0);
        });
    }
    // The agent's request for the days until a certificate expires.
    bool deliverExpiryRequest()
    {
        return deliverScepRequest([](SCEPTlv& request) {
            EXPECT_EQ(request.SetInfoRequestType(SCEPTlv::SCEP_INFO_REQUEST_CERT_EXPIRY), 0);
            EXPECT_EQ(request.SetCertThumbprint("0000000000000000000000000000000000000000"), 0);
        });
    }
    // The same request sent by the agent, for the agent-link thread to hand over.
    bool sendExpiryRequest()
    {
        long rc = 0;
        SCEPTlv expiry(rc, IPC_MESSAGE_ID_SCEP, CIpcResponseInfo::GeneralCallbackCookie());
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(expiry.SetMessageType(SCEPTlv::SCEP_TLV_TYPE_CERT_INFO), 0);
        EXPECT_EQ(expiry.SetInfoRequestType(SCEPTlv::SCEP_INFO_REQUEST_CERT_EXPIRY), 0);
        EXPECT_EQ(expiry.SetCertThumbprint("0000000000000000000000000000000000000000"), 0);
        return m_peer.send(expiry);
    }
    bool deliverScepRequest(const std::function<void(SCEPTlv&)>& fill)
    {
        long rc = 0;
        SCEPTlv request(rc, IPC_MESSAGE_ID_SCEP, CIpcResponseInfo::GeneralCallbackCookie());
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(request.SetMessageType(SCEPTlv::SCEP_TLV_TYPE_CERT_INFO), 0);
        fill(request);
        CIpcMessage* built = nullptr;
        EXPECT_EQ(request.getIpcMessage(built), 0);
        CIpcMessagePtr message(built);
        return message != nullptr && s_lastCore->handleIpcMessage(message.get());
    }

    // The agent's reading of the next SCEP reply.
    std::unique_ptr<SCEPTlv> readReply()
    {
        CIpcMessagePtr message = m_peer.readId(IPC_MESSAGE_ID_SCEP);
        if (!message) return nullptr;
        long rc = 0;
        auto reply = std::make_unique<SCEPTlv>(rc, *message, IPC_MESSAGE_ID_SCEP);
        EXPECT_EQ(rc, 0);
        return rc == 0 ? std::move(reply) : nullptr;
    }

    // The SCEP messages (27 and 31) the agent receives before a marker sent after everything
    // the test did so far: the core's messages to the agent keep their order.
    std::vector<int> enrollmentMessagesSoFar()
    {
        CIpcMessagePtr marker = ipctest::agentMessage(IPC_MESSAGE_ID_USER_MESSAGE, 0x01, {});
        EXPECT_EQ(s_lastCore->getAgentIfc(true)->SendIpcMessageToAgent(*marker), 0);
        std::vector<int> ids;
        for (;;) {
            CIpcMessagePtr message = m_peer.read();
            if (!message) {
                ids.push_back(-1);
                return ids;
            }
            const int id = static_cast<int>(message->getId());
            if (id == IPC_MESSAGE_ID_USER_MESSAGE) return ids;
            if (id == IPC_MESSAGE_ID_SCEP || id == IPC_MESSAGE_ID_NOTIFY_SCEP_HOST) ids.push_back(id);
        }
    }

    std::string readHostNotice()
    {
        CIpcMessagePtr message = m_peer.readId(IPC_MESSAGE_ID_NOTIFY_SCEP_HOST);
        if (!message) return "(none)";
        long rc = 0;
        NotifyAgentTlv notice(rc, *message, IPC_MESSAGE_ID_NOTIFY_SCEP_HOST);
        std::string host;
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(notice.GetSCEPHostUrl(host), 0);
        return host;
    }

    static long statusOf(const SCEPTlv& reply)
    {
        long status = -1;
        EXPECT_EQ(reply.GetMessageStatus(status), 0);
        EXPECT_EQ(reply.GetTypeCount(SCEPTlv::ATTR_MESSAGE_STATUS), 1u);
        return status;
    }

    static std::string subjectCommonName(const SCEPTlv& reply)
    {
        std::vector<unsigned char> der;
        EXPECT_EQ(reply.GetDistName(der), 0);
        const unsigned char* p = der.data();
        X509NamePtr name(d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size())));
        char text[64] = {};
        if (name) X509_NAME_get_text_by_NID(name.get(), NID_commonName, text, sizeof text);
        return text;
    }

    bool enrollmentPromptShown() { return s_lastCore->isOperatingMode(OM_ENROLLMENT_PROMPT_SHOWN); }

    // The application fills each prompt it is shown, the challenge profile's enrollment
    // prompt, with a user name and the CA password, and counts them; it submits nothing.
    static void fillChallengePrompts(RecordingClient& app, int& prompts)
    {
        app.onPrompt = [&prompts](ConnectPromptInfo& prompt) {
            ++prompts;
            ASSERT_NE(prompt.getPromptEntry("challengepw"), nullptr);
            prompt.getPromptEntry("username")->setValue("ann");
            prompt.getPromptEntry("challengepw")->setValue("Ca-Challenge-7");
        };
    }
};

TEST_F(ClientIfcInternalEnrollmentTest, EnrollmentPromptIsAnsweredThroughUserSubmitThenPromptsAreTheGatewaysAgain)
{
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    app.ProcessEvents();
    loadProfile();
    std::vector<std::string> buttons;
    app.onPrompt = [&](ConnectPromptInfo& prompt) {
        buttons.push_back(prompt.getSubmitButtonName());
        prompt.getPromptEntry("username")->setValue("ann");
        app.UserSubmit();
    };
    ASSERT_TRUE(deliverEnrollmentDataRequest());
    EXPECT_TRUE(enrollmentPromptShown());
    app.ProcessEvents();
    EXPECT_EQ(buttons, (std::vector<std::string>{"Enroll"}));

    std::unique_ptr<SCEPTlv> reply = readReply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(statusOf(*reply), 0);
    EXPECT_EQ(subjectCommonName(*reply), "ann");
    // The answer went to enrollment, not to the gateway dialogue.
    EXPECT_TRUE(logged("Shunting SCEP info handling!"));
    EXPECT_EQ(mgr().responses.load(), 0);
    EXPECT_EQ(mgr().cancels.load(), 0);
    EXPECT_FALSE(enrollmentPromptShown());

    // A gateway prompt now is the gateway's: answered, it reaches the connection manager;
    // cancelled, it cancels the authentication. The agent hears nothing more.
    app.onPrompt = [&app](ConnectPromptInfo&) { app.UserSubmit(); };
    ConnectPromptInfo answered = credentialPrompt("Please enter your username.");
    s_lastCore->setUserPrompt(answered);
    app.ProcessEvents();
    EXPECT_EQ(mgr().responses.load(), 1);
    app.onPrompt = [&app](ConnectPromptInfo& prompt) {
        prompt.setCanceled(true);
        app.UserSubmit();
    };
    ConnectPromptInfo cancelled = credentialPrompt("Please enter your username.");
    s_lastCore->setUserPrompt(cancelled);
    app.ProcessEvents();
    EXPECT_EQ(mgr().cancels.load(), 1);
    EXPECT_EQ(enrollmentMessagesSoFar(), std::vector<int>{});
}

// The agent's expiry request while the enrollment prompt waits answers the agent and ends
// the prompt's request: the prompt is withdrawn (a queued one never reaches the
// application), and submitting the one the application holds sends its answers, the CA
// password included, neither to the gateway dialogue nor to the agent.
class EnrollmentPromptWithdrawalTest : public ClientIfcInternalEnrollmentTest,
                                       public ::testing::WithParamInterface<bool>
{
};

TEST_P(EnrollmentPromptWithdrawalTest, PromptWithdrawnByTheAgentsNextRequestSendsItsAnswersNowhere)
{
    const bool deliveredFirst = GetParam();
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    app.ProcessEvents();
    loadProfile();
    int prompts = 0;
    fillChallengePrompts(app, prompts);
    ASSERT_TRUE(deliverEnrollmentDataRequest("challenge.xml"));
    EXPECT_TRUE(enrollmentPromptShown());
    if (deliveredFirst) {
        app.ProcessEvents();
        EXPECT_EQ(prompts, 1);
    }
    ASSERT_TRUE(deliverExpiryRequest());
    std::unique_ptr<SCEPTlv> expiry = readReply();
    ASSERT_NE(expiry, nullptr);
    EXPECT_FALSE(expiry->HasAttribute(SCEPTlv::ATTR_CA_PASS));
    EXPECT_FALSE(enrollmentPromptShown());

    app.ProcessEvents();
    EXPECT_EQ(prompts, deliveredFirst ? 1 : 0);
    app.UserSubmit();
    EXPECT_EQ(mgr().responses.load(), 0);
    EXPECT_EQ(mgr().cancels.load(), 0);
    EXPECT_EQ(enrollmentMessagesSoFar(), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(DeliveredOrQueued, EnrollmentPromptWithdrawalTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "DeliveredBeforeTheRequest" : "StillQueued";
                         });

// An enrollment prompt submitted once the enrollment handler has ended (teardown) belongs
// to nobody: its answers reach neither the gateway dialogue nor the agent.
TEST_F(ClientIfcInternalEnrollmentTest, EnrollmentPromptSubmittedAfterEnrollmentEndedGoesNowhere)
{
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    app.ProcessEvents();
    loadProfile();
    int prompts = 0;
    fillChallengePrompts(app, prompts);
    ASSERT_TRUE(deliverEnrollmentDataRequest("challenge.xml"));
    app.ProcessEvents();
    ASSERT_EQ(prompts, 1);

    s_lastCore->endEnrollment();
    app.UserSubmit();
    EXPECT_TRUE(logged("UserSubmit ignored: enrollment has ended"));
    EXPECT_FALSE(logged("Ca-Challenge-7"));
    EXPECT_EQ(mgr().responses.load(), 0);
    EXPECT_EQ(mgr().cancels.load(), 0);
    EXPECT_EQ(enrollmentMessagesSoFar(), std::vector<int>{});
}

// Enrollment may end at any time, while the agent's requests reach the handler on the
// agent-link thread: each request handled before the end is answered, one after it is
// refused unanswered, and the link carries on.
TEST_F(ClientIfcInternalEnrollmentTest, EnrollmentEndedWhileTheAgentsRequestsArrive)
{
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    app.ProcessEvents();
    constexpr size_t kRequests = 8;
    for (size_t i = 0; i < kRequests; ++i) ASSERT_TRUE(sendExpiryRequest());
    // Ended once the first answer is in, while the agent-link thread goes on with the rest.
    ASSERT_NE(readReply(), nullptr);
    s_lastCore->endEnrollment();
    ASSERT_TRUE(sendExpiryRequest());
    // The agent-link thread takes the requests in order: once the last one is refused, every
    // answer has gone out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!logged("SCEPIfc::processIpcMessage") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(logged("SCEPIfc::processIpcMessage"));
    const std::vector<int> answers = enrollmentMessagesSoFar();
    EXPECT_EQ(std::count(answers.begin(), answers.end(), IPC_MESSAGE_ID_SCEP),
              static_cast<std::ptrdiff_t>(answers.size()));
    // Every request has one outcome: answered (the answer read above and the rest) or
    // refused; the one sent after the end is refused, so at least one is.
    const size_t answered = 1 + answers.size();
    const auto refusals = [this] {
        const auto all = entries();
        return static_cast<size_t>(std::count_if(all.begin(), all.end(), [](const auto& entry) {
            return entry.text.find("SCEPIfc::processIpcMessage") != std::string::npos;
        }));
    };
    while (answered + refusals() < kRequests + 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(answered + refusals(), kRequests + 1);
    EXPECT_LE(answered, kRequests);
}

TEST_F(ClientIfcInternalEnrollmentTest, CancelledEnrollmentPromptSendsTheDeclinedReplyOnly)
{
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    app.ProcessEvents();
    loadProfile();
    app.onPrompt = [&app](ConnectPromptInfo& prompt) {
        prompt.setCanceled(true);
        app.UserSubmit();
    };
    ASSERT_TRUE(deliverEnrollmentDataRequest());
    app.ProcessEvents();
    std::unique_ptr<SCEPTlv> reply = readReply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(statusOf(*reply), SCEPIFC_ERROR_INSUFFICIENT_ENROLLMENT_DATA);
    EXPECT_FALSE(reply->HasAttribute(SCEPTlv::ATTR_DIST_NAME));
    EXPECT_FALSE(enrollmentPromptShown());
    // Not a cancelled authentication.
    EXPECT_EQ(mgr().cancels.load(), 0);
    EXPECT_EQ(enrollmentMessagesSoFar(), std::vector<int>{});
}

TEST_F(ClientIfcInternalEnrollmentTest, EnrollmentCaChoiceAsksTheAgentToEnrollAgainstTheConnectHost)
{
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    app.ProcessEvents();
    loadProfile();
    app.onPrompt = [&app](ConnectPromptInfo& prompt) {
        prompt.setUseEnrollmentCA(true);
        app.UserSubmit();
    };
    ConnectPromptInfo prompt = credentialPrompt("Please enter your username.");
    prompt.setHasEnrollmentCA(true);
    s_lastCore->setUserPrompt(prompt);
    app.ProcessEvents();
    EXPECT_EQ(readHostNotice(), "running.example.com");
    // The profile holds SCEP data for the host: the agent enrolls, the answer goes no further.
    EXPECT_TRUE(logged("Shunting SCEP info handling!"));
    EXPECT_EQ(mgr().responses.load(), 0);
}

TEST_F(ClientIfcInternalEnrollmentTest, AutomaticEnrollmentIsAskedForOncePerTunnel)
{
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    app.ProcessEvents();
    loadProfile();
    mgr().autoDue = true;

    pushState(STATE_CONNECTED);
    EXPECT_EQ(readHostNotice(), "running.example.com");
    EXPECT_TRUE(mgr().resetGroupAsked.load());
    EXPECT_TRUE(logged("Informing Agent legacy auto SCEP should be performed"));
    // Reloading the preferences on the same tunnel asks no more.
    loadProfile();
    EXPECT_EQ(enrollmentMessagesSoFar(), std::vector<int>{});

    // The next tunnel asks again, once.
    pushState(STATE_DISCONNECTED);
    pushState(STATE_CONNECTED);
    EXPECT_EQ(readHostNotice(), "running.example.com");
    loadProfile();
    EXPECT_EQ(enrollmentMessagesSoFar(), std::vector<int>{});
}

// Asking the agent failed when the tunnel came up: the tunnel still counts as not asked, so
// the next preferences load asks again.
TEST_F(ClientIfcInternalEnrollmentTest, FailedAutomaticEnrollmentRequestIsAskedForAgain)
{
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    app.ProcessEvents();
    loadProfile();
    mgr().autoDue = true;
    mgr().unsendableHost = true;
    pushState(STATE_CONNECTED);
    // The agent link hands the state over before the agent's next message: once that is
    // answered, the state's request has been tried.
    ASSERT_TRUE(sendExpiryRequest());
    ASSERT_NE(readReply(), nullptr);
    EXPECT_TRUE(logged("SCEPIfc::InformatAgentManualRequest"));
    EXPECT_EQ(enrollmentMessagesSoFar(), std::vector<int>{});

    mgr().unsendableHost = false;
    loadProfile();
    EXPECT_EQ(readHostNotice(), "running.example.com");
}

TEST_F(ClientIfcInternalEnrollmentTest, PreferencesLoadedWhileConnectedAskForADueAutomaticEnrollment)
{
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app, STATE_CONNECTED));
    app.ProcessEvents();
    // Not due when the tunnel came up; due once the new preferences are in.
    loadProfile();
    EXPECT_EQ(enrollmentMessagesSoFar(), std::vector<int>{});
    mgr().autoDue = true;
    loadProfile();
    EXPECT_EQ(enrollmentMessagesSoFar(), std::vector<int>{IPC_MESSAGE_ID_NOTIFY_SCEP_HOST});
    loadProfile();
    EXPECT_EQ(enrollmentMessagesSoFar(), std::vector<int>{});
}

TEST_F(ClientIfcInternalEnrollmentTest, PreferencesLoadedWhileDisconnectedAskForNothing)
{
    RecordingClient& app = makeApp();
    ASSERT_TRUE(attachOpen(app));
    app.ProcessEvents();
    mgr().autoDue = true;
    loadProfile();
    EXPECT_EQ(enrollmentMessagesSoFar(), std::vector<int>{});
    EXPECT_EQ(mgr().autoAsked.load(), 0);
}

}  // namespace

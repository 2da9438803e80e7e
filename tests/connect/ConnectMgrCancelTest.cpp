// Answers, cancellation and logout: one cancellation per attempt that always leaves no
// gateway session behind, the answer paths that end before anything is sent (answer
// errors, single sign-on where it cannot run), logout without connectivity, the single
// sign-on logout, and the posture token the answers wait for (accepted, refused, and a
// cancel or stop during its poll).
#include "ResponsesTestSupport.h"

#include "common/ProcessTestSupport.h"
#include "gateway/ErrorTableConnectIfc.h"
#include "gateway/ScriptedTransport.h"
#include "gateway/XmlAggAuthMgr.h"
#include "platform/PostureModuleApi.h"

#include <chrono>
#include <future>

using resp_test::completeDocument;
using resp_test::loginForm;

namespace {

class CancelTest : public ConnectMgrResponsesFixture
{
protected:
    // A gateway session: the aggregate-auth state holds the token and the record the cookie.
    void authenticated()
    {
        XmlAggAuthMgr reply;
        ASSERT_EQ(m_mgr->getAggAuth().processXML(
                      completeDocument("<config client=\"vpn\" type=\"private\"></config>"), reply, true),
                  0);
        ASSERT_EQ(m_mgr->getAggAuth().getSessionToken(), "TOK@32768");
        attempt().setAuthCookie("TOK@32768");
    }

    size_t disconnectedStates() const
    {
        size_t n = 0;
        for (const auto& s : m_host.states()) {
            if (s.state == DISCONNECTED) ++n;
        }
        return n;
    }
};

TEST_F(CancelTest, CancelIsOneShotPerAttempt)
{
    m_mgr->cancelUserAuth(false);
    EXPECT_EQ(disconnectedStates(), 1u);
    EXPECT_TRUE(m_mgr->isAuthCancelled());
    EXPECT_EQ(m_mgr->cancelUserAuth(false), 0);
    EXPECT_EQ(m_mgr->cancelUserAuth(true), 0);
    EXPECT_EQ(disconnectedStates(), 1u);
}

// The VPN service's first Disconnected after an attach, before any connect: no attempt was
// cut short, so the user is told nothing went wrong.
TEST_F(CancelTest, ADisconnectedReportBeforeAnyConnectGivesNoErrorNotice)
{
    m_mgr->setConnectRequestComplete(false);
    EXPECT_EQ(m_host.count("notice 0 The connection attempt was cancelled."), 0u);
}

TEST_F(CancelTest, CancelClearsTheSessionAndCookieEvenWhenTheAgentCannotBeTold)
{
    authenticated();
    // The agent link is down: the abandoned-attempt notice cannot be sent.
    EXPECT_NE(m_mgr->cancelUserAuth(false), 0);
    EXPECT_TRUE(logged("AgentIfc::sendPreTunnelNotification"));
    EXPECT_FALSE(attempt().hasAuthCookie());
    EXPECT_TRUE(m_mgr->getAggAuth().getSessionToken().empty());
    EXPECT_FALSE(m_mgr->isConnectRequestActive());
}

TEST_F(CancelTest, CancelWithoutASessionEmptiesTheSingleSignOnData)
{
    attempt().m_ssoLoginUrl = "https://idp.test/login";
    attempt().m_ssoLogoutUrl = "https://idp.test/logout";
    m_mgr->cancelUserAuth(false);
    EXPECT_TRUE(attempt().m_ssoLoginUrl.empty());
    EXPECT_TRUE(attempt().m_ssoLogoutUrl.empty());
}

TEST_F(CancelTest, QueuedCancelOnlyMarksTheAttempt)
{
    EXPECT_EQ(m_mgr->cancelUserAuth(true), 0);
    EXPECT_TRUE(m_mgr->isAuthCancelled());
    EXPECT_TRUE(m_host.states().empty());
}

TEST_F(CancelTest, LogoutWithoutConnectivitySendsNothing)
{
    for (NETENV_STATE state : {NETENV_NO_CONNECTIVITY, NETENV_NO_USABLE_INTERFACE}) {
        m_host.netEnv = state;
        m_mgr->setAggAuthFlag("1");
        EXPECT_EQ(m_mgr->requestLogout("User canceled authentication."), 0);
        EXPECT_FALSE(attempt().hasAggAuthRequest());
    }
    EXPECT_TRUE(logged("No network connectivity, skipping logout request."));
}

TEST_F(CancelTest, SingleSignOnLogoutPromptsOnlyAfterASingleSignOnLogin)
{
    for (ConnectPromptType last : {CREDENTIALS, SSO}) {
        attempt().m_ssoLogoutUrl = "https://idp.test/logout";
        attempt().m_ssoLogoutFinalUrl = "https://idp.test/done";
        m_mgr->setLastConnectType(last);
        const size_t before = m_host.count("ssoLogoutPrompt");
        m_mgr->handleSsoLogout();
        EXPECT_EQ(m_host.count("ssoLogoutPrompt") - before, last == SSO ? 1u : 0u) << last;
        EXPECT_TRUE(attempt().m_ssoLogoutFinalUrl.empty());
        EXPECT_TRUE(attempt().m_ssoLogoutUrl.empty());
    }
}

// An answered form whose answer cannot go to the gateway.
class AnswerTest : public CancelTest
{
protected:
    void SetUp() override
    {
        CancelTest::SetUp();
        m_mgr->setAggAuthFlag("1");
        attempt().m_aggAuthFlag = "1";
        m_mgr->setConnectionType(ConnectMgr::CONNECTION_TYPE_SSL);
    }
    // The prompt the application answered: user name and password, with one or two groups.
    ConnectPromptInfo answeredForm(bool twoGroups)
    {
        gatewayReplied(twoGroups ? loginForm()
                                 : resp_test::document(
                                       "auth-request",
                                       "<auth id=\"main\"><form><input type=\"text\" name=\"username\" "
                                       "label=\"Username:\"></input><input type=\"password\" name=\"password\" "
                                       "label=\"Password:\"></input></form></auth>"));
        EXPECT_TRUE(m_mgr->processIfcData());
        EXPECT_EQ(m_host.prompts().size(), 1u);
        ConnectPromptInfo prompt = m_host.prompts().back();
        m_host.clearRecords();
        prompt.getPromptEntry(PromptEntry::Username)->setValue("user");
        prompt.getPromptEntry(PromptEntry::Password)->setValue("pass");
        m_host.setAnsweredPrompt(prompt);
        return prompt;
    }
};

TEST_F(AnswerTest, AnswerErrorWithOneGroupCancelsTheAttempt)
{
    ConnectPromptInfo prompt = answeredForm(false);
    prompt.setResponseError(UserResponseError_Unexpected);
    m_mgr->sendResponse(prompt, false);
    EXPECT_EQ(noticeTexts(MSG_ERROR), std::vector<std::string>{"Authentication failed due to unexpected error."});
    EXPECT_TRUE(m_host.prompts().empty());
    EXPECT_EQ(disconnectedStates(), 1u);
    EXPECT_FALSE(attempt().hasAggAuthRequest());
}

TEST_F(AnswerTest, AnswerErrorWithAGroupChoiceShowsTheFormAgain)
{
    ConnectPromptInfo prompt = answeredForm(true);
    prompt.setResponseError(UserResponseError_Unexpected);
    m_mgr->sendResponse(prompt, false);
    ASSERT_EQ(m_host.prompts().size(), 1u);
    EXPECT_EQ(m_host.prompts()[0].getAuthenticationError(), 1001);
    EXPECT_EQ(m_host.prompts()[0].getAuthenticationErrorMessage(), "Authentication failed due to unexpected error.");
    EXPECT_EQ(m_host.prompts()[0].getResponseError(), UserResponseError_None);
    EXPECT_EQ(disconnectedStates(), 0u);
}

TEST_F(AnswerTest, AnAnswerNoDocumentCanCarryEndsTheAttemptAndTellsTheUser)
{
    ConnectPromptInfo prompt = answeredForm(false);
    // The posture token the host text brought goes with the answers; a control character in
    // it cannot be written into the reply document.
    attempt().m_pvhToken = std::string("tok\x01" "en");
    attempt().setPVHTokenVerified();
    attempt().setProcessedPVHData();
    m_mgr->sendResponse(prompt, false);
    EXPECT_EQ(noticeTexts(MSG_ERROR),
              std::vector<std::string>{"The answer holds characters that cannot be sent to the secure gateway. "
                                       "Please attempt to connect again."});
    EXPECT_TRUE(logged("AggAuth::CreateAuthReplyXML"));
    EXPECT_FALSE(attempt().hasAggAuthRequest());
    EXPECT_TRUE(m_host.prompts().empty());
    EXPECT_EQ(disconnectedStates(), 1u);
}

TEST_F(AnswerTest, SingleSignOnCannotRunInTheCommandLineClientOrBeforeLogon)
{
    struct Case
    {
        uint32_t mode;
        int code;
        const char* text;
    };
    for (const Case& c :
         {Case{OM_CLI, 1003, "The requested authentication type is not supported in Quellaport CLI."},
          Case{OM_START_BEFORE_LOGON, 1002, "The requested authentication type is not supported during Start Before Logon."}}) {
        m_host.clearRecords();
        m_host.modes = c.mode;
        ConnectPromptInfo prompt = answeredForm(true);
        prompt.setConnectPromptType(SSO);
        m_mgr->sendResponse(prompt, false);
        EXPECT_EQ(noticeTexts(MSG_ERROR), std::vector<std::string>{c.text});
        ASSERT_EQ(m_host.prompts().size(), 1u) << c.code;
        EXPECT_EQ(m_host.prompts()[0].getAuthenticationError(), c.code);
        m_host.clearRecords();
    }
}

// An answered form of an attempt whose gateway asked for a posture check: the answers wait
// until the gateway's wait page accepts the posture token. The dialogue runs over a scripted
// transport; the poll's pauses take a millisecond unless a test makes them long.
class PostureTokenAnswerTest : public AnswerTest
{
protected:
    void SetUp() override
    {
        AnswerTest::SetUp();
        makeMgr(1);
    }
    void makeMgr(unsigned int pauseMs)
    {
        ConnectMgr::Timings timings;
        timings.posturePollStepMs = pauseMs;
        timings.posturePollFailurePauseMs = pauseMs;
        m_mgr = std::make_unique<ConnectMgr>(m_host, *m_agent, timings);
        m_mgr->setAggAuthFlag("1");
        m_mgr->setConnectionType(ConnectMgr::CONNECTION_TYPE_SSL);
        attempt().m_aggAuthFlag = "1";
        attempt().setURL("https://vpn.test/");
        ASSERT_EQ(attempt().updateHostAddresses("10.0.0.1", ""), 0);
        m_mgr->setConnectIfcFactory([this](ConnectMgr& mgr) -> std::unique_ptr<ConnectIfc> {
            auto transport = std::make_unique<dialogue_test::ScriptedTransport>();
            m_transport = transport.get();
            if (transport->SetPeerURL("https://vpn.test/", true) != 0) return nullptr;
            long rc = 0;
            auto dialogue = std::make_unique<dialogue_test::TestConnectIfc>(rc, std::move(transport), &mgr);
            if (rc != 0) return nullptr;
            dialogue->setState(1);  // the form came over this dialogue
            return dialogue;
        });
    }
    // The form answered, the posture module started for this attempt.
    ConnectPromptInfo answeredWithPosture()
    {
        ConnectPromptInfo prompt = answeredForm(false);
        attempt().m_pvhToken = "TOKEN";
        attempt().setProcessedPVHData();
        m_transport = nullptr;
        EXPECT_NE(m_mgr->getConnectIfc(), nullptr);
        return prompt;
    }
    // What the gateway answers next, in order.
    void script(std::deque<dialogue_test::ScriptedTransport::Reply> replies)
    {
        ASSERT_NE(m_transport, nullptr);
        m_transport->m_replies = std::move(replies);
    }
    static dialogue_test::ScriptedTransport::Reply waitPage()
    {
        return dialogue_test::ScriptedTransport::gatewayReply("200 OK", "Content-Type: text/html\r\n", "<p/>");
    }
    static bool isPoll(const dialogue_test::ScriptedTransport::Sent& request)
    {
        return request.url == "https://vpn.test/+ZRNOE+/vornstel/wait.html";
    }

    dialogue_test::ScriptedTransport* m_transport = nullptr;
};

TEST_F(PostureTokenAnswerTest, TheAnswersGoWithTheTokenOnceTheGatewayAcceptsIt)
{
    ConnectPromptInfo prompt = answeredWithPosture();
    script({waitPage(), waitPage(), dialogue_test::ScriptedTransport::gatewayReply("302 Found", "Location: /\r\n"),
            dialogue_test::ScriptedTransport::gatewayReply("200 OK", "X-Aggregate-Auth: 1\r\nContent-Type: text/xml\r\n",
                                                           resp_test::loginForm())});
    EXPECT_FALSE(m_mgr->isPVHTokenVerified());
    m_mgr->sendResponse(prompt, false);

    ASSERT_NE(m_transport, nullptr);
    const auto& sent = m_transport->m_sent;
    ASSERT_EQ(sent.size(), 4u);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(isPoll(sent[i])) << i;
    EXPECT_TRUE(sent[0].hasHeader("Cookie: vornstel=TOKEN"));
    const std::string& answer = sent[3].body;
    EXPECT_NE(answer.find("type=\"auth-reply\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("<vantlook-token>TOKEN</vantlook-token>"), std::string::npos) << answer;
    EXPECT_TRUE(m_mgr->isPVHTokenVerified());
    EXPECT_FALSE(m_mgr->isPollingPVHToken());
    EXPECT_TRUE(logged("PVH Token validated successfully"));
    EXPECT_TRUE(noticeTexts(MSG_ERROR).empty());
    EXPECT_EQ(disconnectedStates(), 0u);
}

TEST_F(PostureTokenAnswerTest, ATokenTheGatewayNeverAcceptsEndsTheAttemptWithoutTheAnswers)
{
    // The poll's last step fails: the budget of the stub's state runs out.
    ConnectPromptInfo prompt = answeredWithPosture();
    script(std::deque<dialogue_test::ScriptedTransport::Reply>(ConnectIfc::sm_PVHApiStateTimeoutValues[3] / 1000,
                                                               waitPage()));
    m_mgr->sendResponse(prompt, false);

    ASSERT_NE(m_transport, nullptr);
    for (const auto& request : m_transport->m_sent) EXPECT_TRUE(isPoll(request));
    EXPECT_EQ(noticeTexts(MSG_ERROR),
              std::vector<std::string>{"An error has occurred while running Vantlook. Please attempt to connect again."});
    EXPECT_TRUE(logged("PVH Token Validation failed."));
    EXPECT_EQ(attempt().getResponseType(), RESPONSE_PVH_FAILED);
    EXPECT_FALSE(attempt().hasPVHToken());
    EXPECT_FALSE(attempt().hasCredentials());
    EXPECT_FALSE(m_mgr->isPVHTokenVerified());
    EXPECT_EQ(disconnectedStates(), 1u);
}

TEST_F(PostureTokenAnswerTest, ACancelOrStopDuringThePollEndsItAndTheModulesStatusShowsOnlyWhileItRuns)
{
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "cancel");
        m_host.clearRecords();
        makeMgr(600000);  // a pause no test waits out
        ConnectPromptInfo prompt = answeredWithPosture();
        script(std::deque<dialogue_test::ScriptedTransport::Reply>(10, waitPage()));

        // The module's status text before the poll: kept, not shown.
        const pvh_state before{0, PostureModuleApi::PVH_KIND_USER_STATUS, "Scanning your system"};
        m_mgr->getPosture().onPvhState(before);
        EXPECT_TRUE(noticeTexts(MSG_INFO).empty());

        auto answered = std::async(std::launch::async, [&] { m_mgr->sendResponse(prompt, false); });
        ASSERT_TRUE(proctest::Eventually([&] { return m_mgr->isPollingPVHToken(); }));
        // The answer step showed the kept text of the scan still running; while the poll runs
        // (this is the library's thread), a new status text is shown at once.
        const pvh_state during{0, PostureModuleApi::PVH_KIND_USER_STATUS, "Checking the firewall"};
        m_mgr->getPosture().onPvhState(during);
        EXPECT_EQ(noticeTexts(MSG_INFO), (std::vector<std::string>{"Scanning your system", "Checking the firewall"}));
        EXPECT_TRUE(logged("Vantlook still in progress after authentication"));

        if (stop) {
            m_mgr->stopEventLoop();
        } else {
            EXPECT_EQ(m_mgr->cancelUserAuth(true), 0);
        }
        ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        answered.get();
        EXPECT_FALSE(m_mgr->isPollingPVHToken());
        ASSERT_NE(m_transport, nullptr);
        EXPECT_EQ(m_transport->m_sent.size(), 1u);  // the one poll before the long pause
        EXPECT_EQ(attempt().getResponseType(), RESPONSE_PVH_FAILED);
        EXPECT_FALSE(m_mgr->isPVHTokenVerified());
    }
}

TEST_F(PostureTokenAnswerTest, TheBypassPostsTheFailureAnswersToTheScanPageAndTellsWhetherTheGatewayAccepted)
{
    attempt().m_protocolType = PROTOCOL_TYPE_SSL;
    attempt().m_pvhToken = "TOKEN";
    attempt().addCredential("username", SecureString<std::string>("user"));
    ASSERT_NE(m_mgr->getConnectIfc(), nullptr);
    script({dialogue_test::ScriptedTransport::gatewayReply("200 OK"),
            dialogue_test::ScriptedTransport::errorReply("403 Forbidden")});

    EXPECT_TRUE(m_mgr->getPosture().bypassPVHVerification());
    ASSERT_EQ(m_transport->m_sent.size(), 1u);
    const auto& sent = m_transport->m_sent[0];
    EXPECT_EQ(sent.url, "https://vpn.test/+ZRNOE+/vornstel/scan.xml");
    EXPECT_FALSE(sent.get);
    // Only the two answers of the bypass, one a line, encoded.
    EXPECT_EQ(sent.body, "endpoint.feature=%22failure%22%3B\nendpoint.os.version=%22MacOS%22%3B");
    EXPECT_TRUE(sent.hasHeader("Cookie: vornstel=TOKEN"));
    EXPECT_FALSE(attempt().hasCredentials());
    EXPECT_TRUE(logged("PVH Bypass - adding OS version = \"MacOS\";"));

    // Refused by the gateway: not accepted.
    EXPECT_FALSE(m_mgr->getPosture().bypassPVHVerification());
    EXPECT_EQ(m_transport->m_sent.size(), 2u);
    EXPECT_FALSE(attempt().hasCredentials());
}

}  // namespace

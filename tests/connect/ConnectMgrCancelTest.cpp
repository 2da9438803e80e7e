// Answers, cancellation and logout: one cancellation per attempt that always leaves no
// gateway session behind, the answer paths that end before anything is sent (answer
// errors, single sign-on where it cannot run), logout without connectivity, and the
// single sign-on logout.
#include "ResponsesTestSupport.h"

#include "gateway/XmlAggAuthMgr.h"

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

}  // namespace

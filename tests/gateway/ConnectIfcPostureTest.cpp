// The posture token poll over a scripted transport with instant, recorded pauses: the
// budget of each posture state counted in steps (a changed state restarts it, a failed
// request counts five), the gateway's redirect or the posture event ending it, the checks
// that refuse it, a cancel during a pause ending it at once, the poll's headers gone
// afterwards; and the bypass, whose answers are posted one a line and encoded.
#include "ScriptedTransport.h"

#include "common/CCEvent.h"
#include "common/LogTestSupport.h"
#include "gateway/CTransport.h"
#include "gateway/ConnectIfc.h"
#include "gateway/ErrorTableConnectIfc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using dialogue_test::RecordingConnectIfcCB;
using dialogue_test::ScriptedTransport;
using Reply = ScriptedTransport::Reply;

// Runs the posture poll and the bypass without waiting: pauses go to a recording function, so the
// budget can be checked by counting requests and pauses. The poll takes turns between a request
// and a pause until the gateway redirects, the posture event is signalled, the pause reports a
// cancel or the budget is used up. SetUp gives a dialogue in state 1 with a token and no posture
// library; tests add library flags, an event or failing replies. After a poll the transport's
// headers and the record's opcode must be as they were before.
class ConnectIfcPostureTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
        dialogue_test::ScriptedDialogue made = dialogue_test::MakeScriptedDialogue(&m_callback);
        ASSERT_NE(made.dialogue, nullptr);
        m_transport = made.transport;
        m_dialogue = std::move(made.dialogue);
        // Returning true lets the poll go on and false cancels it. The length is stored before
        // m_onPause is asked, so that function sees 1 for the first pause.
        m_dialogue->setPosturePause([this](unsigned int ms) {
            m_pauses.push_back(ms);
            return m_onPause ? m_onPause(m_pauses.size()) : true;
        });
        m_record.setURL("https://vpn.test/");
        ASSERT_EQ(m_record.updateHostAddresses("10.0.0.1", ""), 0);
        m_record.m_pvhToken = "TOKEN";
        // The poll itself sends GET requests, so a POST set here shows whether the opcode is given
        // back afterwards.
        m_record.setOpcode(OPERATION_POST);
        m_dialogue->setState(1);
        ASSERT_EQ(m_transport->SetPeerURL("https://vpn.test/", true), 0);
    }

    void answerAll(size_t count, const Reply& reply)
    {
        for (size_t i = 0; i < count; ++i) m_transport->m_replies.push_back(reply);
    }
    // A plain page without a redirect means that the posture result is still open and keeps the
    // poll going.
    static Reply waitPage() { return ScriptedTransport::gatewayReply("200 OK", "Content-Type: text/html\r\n", "<p/>"); }
    size_t pausesOf(unsigned int ms) const
    {
        return static_cast<size_t>(std::count(m_pauses.begin(), m_pauses.end(), ms));
    }
    // No header the poll or the bypass added is left behind.
    void expectOnlyTheDialoguesHeaders() const
    {
        for (const auto& header : m_transport->GetRequestHeaders()) {
            EXPECT_TRUE(header.persistent || header.text.rfind("Cookie:", 0) == std::string::npos) << header.text;
            EXPECT_TRUE(header.persistent || header.text.rfind("X-Lumivance-Version:", 0) == std::string::npos)
                << header.text;
            EXPECT_TRUE(header.text.rfind("X-Aggregate-Auth:", 0) == std::string::npos) << header.text;
        }
    }

    RecordingConnectIfcCB m_callback;
    ScriptedTransport* m_transport = nullptr;
    std::unique_ptr<dialogue_test::TestConnectIfc> m_dialogue;
    ConnectIfcData m_record;
    std::vector<unsigned int> m_pauses;
    // Empty by default, in which case a pause lets the poll continue. It receives the number of
    // pauses so far, the current one included.
    std::function<bool(size_t)> m_onPause;
};

// The 600 replies exceed the budget, so it is the budget and not an empty queue that ends the
// poll. Each round is one request and one pause of a single step, which makes 540 of both.
TEST_F(ConnectIfcPostureTest, WithoutTheLibraryTheBudgetIsFiveHundredFortyStepsOfOneRequestEach)
{
    m_record.m_aggAuthFlag = "1";
    answerAll(600, waitPage());
    EXPECT_EQ(m_dialogue->checkPVHTokenValidity(m_record), CONNECTIFC_ERROR_PVH_TOKEN_INVALID);
    EXPECT_EQ(m_transport->m_sent.size(), 540u);
    EXPECT_EQ(pausesOf(ConnectIfc::PVH_POLL_STEP_MS), 540u);
    const auto& first = m_transport->m_sent.front();
    EXPECT_EQ(first.url, "https://vpn.test/+ZRNOE+/vornstel/wait.html");
    EXPECT_TRUE(first.get);
    EXPECT_TRUE(first.hasHeader("Cookie: vornstel=TOKEN"));
    EXPECT_TRUE(first.hasHeader("X-Aggregate-Auth: 1"));
    // The dialogue's standing version header and the one added for the poll are both on the
    // request; only the standing one may remain afterwards.
    EXPECT_EQ(first.countHeader("X-Lumivance-Version"), 2);
    EXPECT_EQ(first.receiveTimeout, 30);
    EXPECT_EQ(m_record.getOpcode(), OPERATION_POST);  // given back
    EXPECT_EQ(m_record.getLastError(), "Posture Assessment: Failed");
    EXPECT_FALSE(m_dialogue->isPollingPVHToken());
    expectOnlyTheDialoguesHeaders();
}

// The two successful endings differ in the response type and in the flag they set, so a caller can
// tell the gateway's decision from the local event.
TEST_F(ConnectIfcPostureTest, TheGatewaysRedirectOrThePostureEventEndsThePoll)
{
    answerAll(2, waitPage());
    m_transport->m_replies.push_back(
        ScriptedTransport::gatewayReply("302 Found", "Location: /+ZRNOE+/portal.html\r\n"));
    ASSERT_EQ(m_dialogue->checkPVHTokenValidity(m_record), 0);
    EXPECT_EQ(m_transport->m_sent.size(), 3u);
    EXPECT_EQ(m_record.getResponseType(), RESPONSE_PVH_TOKEN_VALID);
    EXPECT_NE(m_record.isPVHTokenVerified(), 0);
    // The redirect gave only a path, which is completed with the gateway's host. Record and
    // transport both move to the new URL, so the next request continues from there.
    EXPECT_EQ(m_record.getURL(), "https://vpn.test/+ZRNOE+/portal.html");
    EXPECT_EQ(m_transport->GetPeerURL(), m_record.getURL());
    expectOnlyTheDialoguesHeaders();

    // A posture event that is already signalled: one request, then done.
    m_transport->m_sent.clear();
    // Takes back the result of the first poll, so that the second one starts with the token
    // unverified.
    m_record.clearPVHTokenVerified();
    ASSERT_TRUE(m_record.createPVHEvent());
    ASSERT_NE(m_record.getPVHEvent(), nullptr);
    ASSERT_EQ(m_record.getPVHEvent()->SetEvent(true), 0);
    answerAll(5, waitPage());
    ASSERT_EQ(m_dialogue->checkPVHTokenValidity(m_record), 0);
    // The event is looked at after a request, so even a signalled event costs one. The other four
    // pages stay unused.
    EXPECT_EQ(m_transport->m_sent.size(), 1u);
    EXPECT_EQ(m_record.getResponseType(), RESPONSE_PVH_EVENT_FIRED);
    EXPECT_NE(m_record.hasPVHEventFired(), 0);
}

// All three flags are needed to get as far as the loop; without the prompt or the initialised
// library the poll ends before its first pause.
TEST_F(ConnectIfcPostureTest, WithTheLibraryNoRequestGoesOutUntilTheScanFinishedWhichRestartsTheBudget)
{
    m_record.setUsePvhApi();
    m_record.setPvhApiInitialized();
    m_record.setUserPromptDisplayed();
    m_record.setPVHApiState(static_cast<PVHApiStateType>(1));
    m_onPause = [this](size_t count) {
        // State 1 stands for the running scan and state 2 for the finished one. The change happens
        // inside the third pause, so three steps pass without a request.
        if (count == 3) m_record.setPVHApiState(static_cast<PVHApiStateType>(2));
        return true;
    };
    answerAll(1300, waitPage());
    EXPECT_EQ(m_dialogue->checkPVHTokenValidity(m_record), CONNECTIFC_ERROR_PVH_TOKEN_INVALID);
    EXPECT_EQ(m_transport->m_sent.size(), 1200u);
    // The three waiting steps are not taken from the budget of state 2: all 1200 requests follow
    // them, which gives 1203 pauses. With one shared budget there would be fewer.
    EXPECT_EQ(m_pauses.size(), 3u + 1200u);
}

// The order of the checks matters: each step removes the condition that ended the previous call,
// so the next check is the one that answers.
TEST_F(ConnectIfcPostureTest, ChecksThatEndThePollBeforeAnyRequest)
{
    // The library's scan runs and no prompt was shown yet: the prompts come first.
    m_record.setUsePvhApi();
    // Returns success although the library is not initialised either, so the prompt check comes
    // before the library check.
    EXPECT_EQ(m_dialogue->checkPVHTokenValidity(m_record), 0);
    EXPECT_TRUE(logged("Displaying user credential prompts while the PVH scan is running."));
    // The library was never loaded.
    m_record.setUserPromptDisplayed();
    EXPECT_EQ(m_dialogue->checkPVHTokenValidity(m_record), CONNECTIFC_ERROR_PVH_TOKEN_INVALID);
    m_record.clearUsePvhApi();
    // An authenticated dialogue, or no token.
    m_dialogue->setState(2);
    EXPECT_EQ(m_dialogue->checkPVHTokenValidity(m_record), CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED);
    // The opcode is unchanged on an early refusal as well, not only after a full poll.
    EXPECT_EQ(m_record.getOpcode(), OPERATION_POST);
    m_dialogue->setState(1);
    m_record.m_pvhToken.clear();
    EXPECT_EQ(m_dialogue->checkPVHTokenValidity(m_record), CONNECTIFC_ERROR_NEED_PVH_DATA);
    EXPECT_TRUE(m_transport->m_sent.empty());
    // A record nobody has filled in already knows the wait page, so the location does not depend
    // on data from the gateway.
    EXPECT_EQ(ConnectIfcData().getPVHWaitUrl(), "/+ZRNOE+/vornstel/wait.html");
}

// A cancel has its own error code, so a caller does not mistake it for a token the gateway
// rejected.
TEST_F(ConnectIfcPostureTest, ACancelDuringAPauseEndsThePollAtOnce)
{
    // Allows the first pause and cancels the second, each of which follows one request, hence two
    // requests.
    m_onPause = [](size_t count) { return count < 2; };
    answerAll(10, waitPage());
    EXPECT_EQ(m_dialogue->checkPVHTokenValidity(m_record), CTRANSPORT_ERROR_REQUEST_ABORTED);
    EXPECT_EQ(m_transport->m_sent.size(), 2u);
    EXPECT_FALSE(m_dialogue->isPollingPVHToken());
    expectOnlyTheDialoguesHeaders();

    // The default pause ends on the owner's abort check as well.
    m_transport->m_sent.clear();
    // An empty function brings back the built-in pause, which asks the transport's abort check
    // instead of the recorder.
    m_dialogue->setPosturePause({});
    m_transport->SetAbortCheck([] { return true; });
    EXPECT_EQ(m_dialogue->checkPVHTokenValidity(m_record), CTRANSPORT_ERROR_REQUEST_ABORTED);
    EXPECT_EQ(m_transport->m_sent.size(), 1u);
}

// A failed request is followed by one longer pause and uses up five steps, so 540 / 5 gives 108
// requests. The poll tolerates lost connections but gives up after fewer attempts.
TEST_F(ConnectIfcPostureTest, AFailedRequestCountsFiveStepsAfterALongerPause)
{
    answerAll(200, Reply{CTRANSPORT_ERROR_CONNECT_FAILED, "", ""});
    EXPECT_EQ(m_dialogue->checkPVHTokenValidity(m_record), CONNECTIFC_ERROR_PVH_TOKEN_INVALID);
    EXPECT_EQ(m_transport->m_sent.size(), 540u / 5);
    EXPECT_EQ(pausesOf(ConnectIfc::PVH_FAILURE_PAUSE_MS), 540u / 5);
    // The longer pause replaces the normal step and is not added to it.
    EXPECT_EQ(pausesOf(ConnectIfc::PVH_POLL_STEP_MS), 0u);
}

// Each credential becomes one name=value line. Names and separators are written as they are and
// the values are encoded, so the line structure comes from the dialogue alone.
TEST_F(ConnectIfcPostureTest, TheBypassPostsTheAnswersOneALineAndEncoded)
{
    m_record.addCredential("group_list", SecureString<std::string>("g"));
    m_record.addCredential("username", SecureString<std::string>("u"));
    m_transport->m_replies.push_back(ScriptedTransport::gatewayReply("200 OK"));
    ASSERT_EQ(m_dialogue->doPVHBypass(m_record), 0);
    EXPECT_EQ(m_record.getResponseType(), RESPONSE_PVH_BYPASS_SUCCESS);
    const auto& sent = m_transport->m_sent.back();
    EXPECT_FALSE(sent.get);
    EXPECT_EQ(sent.url, "https://vpn.test/+ZRNOE+/vornstel/scan.xml");
    EXPECT_EQ(sent.body, "group_list=g\nusername=u");
    EXPECT_TRUE(sent.hasHeader("Cookie: vornstel=TOKEN"));
    // The body is removed from the transport after sending, so the answers cannot go out again
    // with a later request.
    EXPECT_TRUE(m_transport->GetRequestString().empty());
    expectOnlyTheDialoguesHeaders();

    // An answer cannot add a line of its own; a refusal is response type 13.
    m_record.clearCredentialsMap();
    m_record.addCredential("username", SecureString<std::string>("u\r\nendpoint.feature=ok"));
    m_transport->m_replies.push_back(ScriptedTransport::errorReply("403 Forbidden"));
    EXPECT_EQ(m_dialogue->doPVHBypass(m_record), 0);  // the outcome is the response type
    // Carriage return and line feed become %0D%0A and the equals sign %3D, which keeps the whole
    // value on the username line.
    EXPECT_EQ(m_transport->m_sent.back().body, "username=u%0D%0Aendpoint.feature%3Dok");
    EXPECT_EQ(static_cast<int>(m_record.getResponseType()), 13);
    // An idle SSL dialogue sends nothing.
    m_transport->m_sent.clear();
    m_dialogue->setState(0);
    // Returns 0 here as well, so the return value does not show whether anything was sent.
    EXPECT_EQ(m_dialogue->doPVHBypass(m_record), 0);
    EXPECT_TRUE(m_transport->m_sent.empty());
}

}  // namespace

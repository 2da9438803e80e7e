// What an attempt does with each kind of gateway reply (processIfcData): the prompt set,
// the retries (secondary address, fresh connection), the error texts the user sees and the
// failure kind the agent is told, table-driven; then the post-authentication banner.
#include "ResponsesTestSupport.h"

#include "gateway/CTransport.h"
#include "gateway/ErrorTableConnectIfc.h"

#include <functional>

using resp_test::completeDocument;
using resp_test::document;
using resp_test::loginForm;

namespace {

// One gateway reply and everything the attempt should do with it. The reply is a function because
// a row may have to change both the attempt and the host, for instance the network environment or
// popup suppression.
struct ResponseCase
{
    const char* name;
    std::function<void(ConnectIfcData&, RecordingConnectHost&)> reply;
    // What processIfcData returns: true as long as the attempt goes on, be it by a prompt, by
    // waiting or by a retry, and false once it has ended.
    bool result;
    // In this table it is set only together with a true result: the next request then goes out on
    // a fresh connection.
    bool reconnect;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    size_t prompts;
    // Compared as a plain number. Each row whose attempt goes on expects 0, but some ended
    // attempts do too, such as a complete document without a configuration, so 0 does not by
    // itself mean success.
    int failureKind;
};

// The text the user gets when no better one is at hand, either because the failing step left none
// or because its text is not meant to be shown.
const char* const kFailed = "Connection attempt has failed.";

// Puts the attempt in the state a web page leaves behind. The error code is zeroed, so the content
// type and the response type alone decide the outcome.
void html(ConnectIfcData& a, ResponseType type)
{
    a.m_contentType = CONTENT_TYPE_HTML;
    a.setResponseType(type);
    a.setResponseString("<html>portal</html>");
    a.m_lastErrorCode = 0;
}

// Puts the attempt in the state of a failed transfer. A null text stands for a step that recorded
// no message; the rows that pass null expect a default text in its place.
void failure(ConnectIfcData& a, ResponseType type, long code, const char* text)
{
    a.m_contentType = CONTENT_TYPE_UNKNOWN;
    a.setResponseType(type);
    a.m_lastErrorCode = code;
    a.setLastError(text, code);
}

// Puts an aggregate-authentication document on the attempt. The flag is part of it: the rows using
// this helper are about documents read under that protocol, including one that cannot be parsed.
void xml(ConnectIfcData& a, const std::string& doc, ResponseType type = RESPONSE_CONNECTED)
{
    a.m_aggAuthFlag = "1";
    a.m_contentType = CONTENT_TYPE_XML;
    a.setResponseType(type);
    a.setResponseString(doc);
}

// The table is built on the first call and not during static initialization, so it is ready
// whenever the suite below asks for its values, whatever the order of the other globals.
const std::vector<ResponseCase>& responseCases()
{
    static const std::vector<ResponseCase> cases = {
        {"AuthRequestFormIsShown", [](ConnectIfcData& a, RecordingConnectHost&) { xml(a, loginForm()); }, true, false, {}, {},
         1, 0},
        {"HelloIsAnsweredWithTheInitDocumentOnAFreshConnection",
         [](ConnectIfcData& a, RecordingConnectHost&) { xml(a, document("hello", "")); }, true, true, {}, {}, 0, 0},
        {"AuthPendingWaitsWithoutAPrompt",
         [](ConnectIfcData& a, RecordingConnectHost&) { xml(a, document("auth-pending", "")); }, true, false, {}, {}, 0, 0},
        {"CompleteWithoutConfigFails",
         [](ConnectIfcData& a, RecordingConnectHost&) {
             // A session token and a success id are not enough: without a configuration element
             // the attempt ends, with the default text as both warning and error.
             xml(a, document("complete", "<session-token>T</session-token><auth id=\"success\"></auth>"));
         },
         false, false, {kFailed}, {kFailed}, 0, 0},
        {"UnparsableDocumentInAPortalShowsThePortalText",
         [](ConnectIfcData& a, RecordingConnectHost& h) {
             // The document breaks off inside its first tag. The network environment set next
             // changes only the error text to the portal's; the warning keeps the default.
             xml(a, "<config-auth");
             h.netEnv = NETENV_WEB_AUTH_REQUIRED;
         },
         false, false, {kFailed}, {"captive portal text"}, 0, 0},
        {"HtmlInsteadOfADocumentFails", [](ConnectIfcData& a, RecordingConnectHost&) { html(a, RESPONSE_CONNECTED); }, false,
         false, {kFailed}, {}, 0, 0},
        {"HtmlWithACertificatePinRequestAsksForTheStorePassword",
         [](ConnectIfcData& a, RecordingConnectHost&) { html(a, RESPONSE_REQUEST_CLIENT_CERT_PIN); }, true, false, {}, {}, 1,
         0},
        {"HostUnreachableTriesTheSecondaryAddress",
         [](ConnectIfcData& a, RecordingConnectHost&) {
             a.setHost("vpn.test");
             // A failed ASSERT here returns from the lambda alone, which is possible because it
             // returns nothing; the test body would still call processIfcData.
             ASSERT_EQ(a.updateHostAddresses("192.0.2.1", "192.0.2.2"), 0);
             // One below the empty-reply code, so the retry this row expects must come from the
             // second address and not from the rule that repeats a request after an empty reply.
             failure(a, RESPONSE_HOST_UNREACHABLE, CTRANSPORT_ERROR_EMPTY_REPLY - 1, "unreachable");
         },
         true, true, {}, {}, 0, 0},
        {"HostUnreachableWithoutBackupEnds",
         [](ConnectIfcData& a, RecordingConnectHost&) {
             a.setHost("vpn.test");
             // The empty second argument means there is no backup address, so the same response
             // type ends the attempt at once.
             ASSERT_EQ(a.updateHostAddresses("192.0.2.1", ""), 0);
             failure(a, RESPONSE_HOST_UNREACHABLE, 1, "The host could not be reached.");
         },
         false, false, {"Unable to contact vpn.test."}, {"The host could not be reached."}, 0, 1},
        {"NoNetworkConnectivityEnds",
         [](ConnectIfcData& a, RecordingConnectHost&) {
             a.setHost("vpn.test");
             // A second address is available here and is still not tried: without a network the
             // other address would not help either.
             ASSERT_EQ(a.updateHostAddresses("192.0.2.1", "192.0.2.2"), 0);
             failure(a, RESPONSE_NO_NETWORK_CONNECTIVITY, 1, "No network.");
         },
         false, false, {"Unable to contact vpn.test."}, {"No network."}, 0, 1},
        // The failing step left no text (a host name nothing resolves): the error still comes.
        {"HostUnreachableWithoutTextEndsWithTheDefault",
         [](ConnectIfcData& a, RecordingConnectHost&) {
             a.setHost("vpn.test");
             failure(a, RESPONSE_HOST_UNREACHABLE, 1, nullptr);
         },
         false, false, {"Unable to contact vpn.test."}, {kFailed}, 0, 1},
        {"EmptyReplyRetriesOnAFreshConnection",
         [](ConnectIfcData& a, RecordingConnectHost&) { failure(a, RESPONSE_FAILED, CTRANSPORT_ERROR_EMPTY_REPLY, ""); },
         true, true, {}, {}, 0, 0},
        {"GenericFailureShowsTheTransportText",
         [](ConnectIfcData& a, RecordingConnectHost&) { failure(a, RESPONSE_FAILED, 5, "TLS handshake failed."); }, false,
         false, {}, {"TLS handshake failed."}, 0, 1},
        {"GenericFailureWithoutTextShowsTheDefault",
         [](ConnectIfcData& a, RecordingConnectHost&) { failure(a, RESPONSE_FAILED, 5, nullptr); }, false, false, {},
         {kFailed}, 0, 1},
        {"CaptivePortalRedirectInAPortalShowsThePortalText",
         [](ConnectIfcData& a, RecordingConnectHost& h) {
             // The transport's own text, "redirected", is shown in neither of the two redirect
             // rows. The environment picks between the portal text and the default.
             failure(a, RESPONSE_FAILED, CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT, "redirected");
             h.netEnv = NETENV_WEB_AUTH_REQUIRED;
         },
         false, false, {}, {"captive portal text"}, 0, 1},
        {"CaptivePortalRedirectElsewhereShowsTheDefault",
         [](ConnectIfcData& a, RecordingConnectHost&) {
             failure(a, RESPONSE_FAILED, CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT, "redirected");
         },
         false, false, {}, {kFailed}, 0, 1},
        {"ServerCertificateErrorShowsTheTransportText",
         [](ConnectIfcData& a, RecordingConnectHost&) {
             failure(a, RESPONSE_SERVER_CERT_ERROR, 7, "The server certificate was refused.");
         },
         false, false, {}, {"The server certificate was refused."}, 0, 1},
        {"ServerCertificateErrorIsAWarningWhenPopupsAreSuppressed",
         [](ConnectIfcData& a, RecordingConnectHost& h) {
             // Same failure as in the row before. Suppression moves the text from error to warning
             // but leaves the failure kind at 1.
             failure(a, RESPONSE_SERVER_CERT_ERROR, 7, "The server certificate was refused.");
             h.suppressPopups = true;
         },
         false, false, {"The server certificate was refused."}, {}, 0, 1},
        {"PeerCertificateRejectedEndsSilently",
         [](ConnectIfcData& a, RecordingConnectHost&) { failure(a, RESPONSE_PEER_CERT_REJECTED, 7, ""); }, false, false, {},
         {}, 0, 2},
        {"PostureFailureShowsThePostureText",
         [](ConnectIfcData& a, RecordingConnectHost&) { failure(a, RESPONSE_PVH_FAILED, 0, ""); }, false, false, {},
         {"Posture Assessment Failed: Contact your IT administrator for more assistance."}, 0, 1},
        {"UnusableGatewayDataIsReported",
         [](ConnectIfcData& a, RecordingConnectHost&) {
             a.m_contentType = CONTENT_TYPE_XML;
             a.setResponseType(static_cast<ResponseType>(15));
         },
         false, false, {}, {"Error processing data received from secure gateway."}, 0, 0},
        {"UnexpectedCertificateFileIsRefused",
         [](ConnectIfcData& a, RecordingConnectHost&) {
             // The attempt ends without any notice to the user, and the failure kind stays 0.
             a.m_contentType = CONTENT_TYPE_PKCS12;
             a.setResponseType(RESPONSE_CONNECTED);
         },
         false, false, {}, {}, 0, 0},
    };
    return cases;
}

class ProcessIfcDataTest : public ConnectMgrResponsesFixture, public ::testing::WithParamInterface<ResponseCase>
{
};

TEST_P(ProcessIfcDataTest, ResponseKindDecidesTheNextStep)
{
    const ResponseCase& c = GetParam();
    // Has to run first: processIfcData takes no arguments and judges whatever state the attempt
    // and the host are in.
    c.reply(attempt(), m_host);
    EXPECT_EQ(m_mgr->processIfcData(), c.result);
    EXPECT_EQ(attempt().m_reconnect, c.reconnect);
    // The whole list is compared, so an extra or repeated warning fails the row just as a missing
    // one does.
    EXPECT_EQ(noticeTexts(MSG_WARNING), c.warnings);
    EXPECT_EQ(noticeTexts(MSG_ERROR), c.errors);
    EXPECT_EQ(m_host.prompts().size(), c.prompts);
    EXPECT_EQ(m_mgr->getConnectFailureKind(), c.failureKind);
}

INSTANTIATE_TEST_SUITE_P(Replies, ProcessIfcDataTest, ::testing::ValuesIn(responseCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectMgrResponsesFixture, FormBecomesThePromptWithTheGroupList)
{
    gatewayReplied(loginForm());
    ASSERT_TRUE(m_mgr->processIfcData());
    ASSERT_EQ(m_host.prompts().size(), 1u);
    // A named copy, so the entry pointers taken from it below stay valid to the end of the test
    // whatever prompts() returns.
    const ConnectPromptInfo prompt = m_host.prompts()[0];
    EXPECT_NE(prompt.getPromptEntry(PromptEntry::Username), nullptr);
    EXPECT_NE(prompt.getPromptEntry(PromptEntry::Password), nullptr);
    const PromptEntry* groups = prompt.getPromptEntry(PromptEntry::GroupList);
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(groups->GetGroupAttributesCount(), 2u);
    EXPECT_TRUE(attempt().getUserPromptDisplayed());
}

TEST_F(ConnectMgrResponsesFixture, HelloMakesTheInitDocumentOfItsVersionTheNextRequest)
{
    gatewayReplied(document("hello", ""));
    ASSERT_TRUE(m_mgr->processIfcData());
    EXPECT_TRUE(attempt().m_reconnect);
    // The next request is already prepared when processIfcData returns: the init document lies on
    // the attempt for the fresh connection to send.
    EXPECT_NE(attempt().getAggAuthRequest().find("type=\"init\""), std::string::npos);
    EXPECT_NE(attempt().getAggAuthRequest().find("aggregate-auth-version=\"2\""), std::string::npos);
}

TEST_F(ConnectMgrResponsesFixture, SecondaryAddressIsTriedOnceThenTheAttemptEnds)
{
    attempt().setHost("vpn.test");
    ASSERT_EQ(attempt().updateHostAddresses("192.0.2.1", "192.0.2.2"), 0);
    failure(attempt(), RESPONSE_HOST_UNREACHABLE, 1, "unreachable");
    ASSERT_TRUE(m_mgr->processIfcData());
    // The switch away from the primary address is remembered on the attempt. This is what keeps
    // the retry from happening a second time.
    EXPECT_FALSE(attempt().m_usePeerPrimaryIPAddress);
    EXPECT_TRUE(logged("will try the secondary address 192.0.2.2"));

    // No new reply is put in, so the second call judges the same failure again, now with the
    // secondary address used up.
    EXPECT_FALSE(m_mgr->processIfcData());
    // Exactly one warning in total, which also shows that the first call switched addresses
    // without telling the user.
    EXPECT_EQ(noticeTexts(MSG_WARNING), std::vector<std::string>{"Unable to contact vpn.test."});
}

TEST_F(ConnectMgrResponsesFixture, AuthenticationError98InVersion2RetriesWithVersion1)
{
    m_mgr->getAggAuth().SetAggAuthVersion(AGGAUTH_VERSION_2);
    // The reply holds both the error and a usable form. In version 2 the error wins: the form is
    // not shown, the version drops to 1 and a new init document is prepared.
    gatewayReplied(document("auth-request",
                            "<auth id=\"main\"><error id=\"98\" param1=\"\" param2=\"\">Unable to process the "
                            "request.</error><form><input type=\"text\" name=\"username\" label=\"Username:\">"
                            "</input></form></auth>"));
    ASSERT_TRUE(m_mgr->processIfcData());
    EXPECT_TRUE(m_host.prompts().empty());
    EXPECT_TRUE(attempt().m_reconnect);
    EXPECT_EQ(m_mgr->getAggAuth().GetAggAuthVersion(), AGGAUTH_VERSION_1);
    EXPECT_NE(attempt().getAggAuthRequest().find("type=\"init\""), std::string::npos);
}

TEST_F(ConnectMgrResponsesFixture, AuthenticationError98InVersion1IsShown)
{
    // The same document as in the test before, with only the version changed. There is no lower
    // version to go to, so the form is shown, and the fallback cannot repeat itself endlessly.
    m_mgr->getAggAuth().SetAggAuthVersion(AGGAUTH_VERSION_1);
    gatewayReplied(document("auth-request",
                            "<auth id=\"main\"><error id=\"98\" param1=\"\" param2=\"\">Unable to process the "
                            "request.</error><form><input type=\"text\" name=\"username\" label=\"Username:\">"
                            "</input></form></auth>"));
    m_mgr->processIfcData();
    EXPECT_FALSE(attempt().m_reconnect);
    EXPECT_EQ(m_host.prompts().size(), 1u);
}

// After authentication: the banner the gateway sent with its complete document.
class PostAuthBannerTest : public ConnectMgrResponsesFixture
{
protected:
    // Authentication has succeeded and a configuration is present, so the banner is the one thing
    // left that can stop the attempt.
    void completeWithBanner()
    {
        gatewayReplied(completeDocument("<config client=\"vpn\" type=\"private\"></config>",
                                        "<auth id=\"success\"><message id=\"0\" param1=\"\" param2=\"\"></message>"
                                        "<banner>Authorised use only.</banner></auth>"),
                       RESPONSE_USER_AUTHENTICATED);
    }
};

TEST_F(PostAuthBannerTest, BannerNotAcceptedEndsTheAttemptBeforeTheHandOver)
{
    // Declined, or the answer could not be had: either way no tunnel.
    m_host.response = false;
    completeWithBanner();
    // The refusal has to show up in the result as well as in the notices, since a caller goes by
    // the return value.
    EXPECT_FALSE(m_mgr->processIfcData());
    ASSERT_EQ(m_host.banners().size(), 1u);
    EXPECT_EQ(m_host.banners()[0], "Authorised use only.");
    // Kept in a variable because std::find needs both iterators from one and the same vector.
    // Searching, unlike comparing the whole list, leaves room for other information notices.
    const auto info = noticeTexts(MSG_INFO);
    EXPECT_NE(std::find(info.begin(), info.end(), "Please respond to banner."), info.end());
    EXPECT_NE(std::find(info.begin(), info.end(), "Connection attempt terminated."), info.end());
    EXPECT_TRUE(m_host.states().empty());  // never Connecting
    EXPECT_TRUE(m_host.prompts().empty());
    // The gateway had already accepted the user, so a declined banner must also leave no
    // authentication cookie on the attempt.
    EXPECT_FALSE(attempt().hasAuthCookie());
}

}  // namespace

// Reading the gateway's config-auth documents (processResponseStringFromSG): what each
// document type leaves in the out text, the attempt record and the result.
#include "ResponsesTestSupport.h"

#include "../certs/CertFixtures.h"
#include "certs/COpenSSLCertificate.h"
#include "certs/CertObj.h"
#include "prefs/UserPreferences.h"

using resp_test::completeDocument;
using resp_test::document;
using resp_test::loginForm;

namespace {

// Runs each reply through a manager with aggregate authentication switched on. The out arguments
// live in the fixture, so a test can read several replies in a row and see what the later one
// changed or left alone.
class DocumentsTest : public ConnectMgrResponsesFixture
{
protected:
    // The base set-up has to run first, because the flag is set on m_mgr right after it.
    void SetUp() override
    {
        ConnectMgrResponsesFixture::SetUp();
        m_mgr->setAggAuthFlag("1");
    }
    // Hands the four members over as out arguments and returns the manager's verdict. Nothing is
    // reset here: a second call in the same test starts with the values the first one left.
    bool read(const std::string& reply)
    {
        return m_mgr->processResponseStringFromSG(reply, m_prompt, m_next, m_send, m_ready);
    }

    ConnectPromptInfo m_prompt{""};
    // The out arguments start with values the tests do not expect back. An empty m_next, or a
    // false m_send, can then only come from the call, not from a member that was never written.
    std::string m_next = "stale";
    bool m_send = true;
    bool m_ready = true;
};

TEST_F(DocumentsTest, HelloGivesTheInitDocumentOfTheAnnouncedVersion)
{
    struct Case
    {
        const char* rootAttributes;
        bool version2;  // a version-1 document has no version attribute
    };
    // Both passes share m_next. After the first it holds a version-2 init document, so the
    // version-1 pass succeeds only if the text is written anew without the version attribute.
    for (const Case& c : {Case{" aggregate-auth-version=\"2\"", true}, Case{"", false}}) {
        ASSERT_TRUE(read(document("hello", "", c.rootAttributes)));
        EXPECT_NE(m_next.find("type=\"init\""), std::string::npos) << c.rootAttributes;
        EXPECT_EQ(m_next.find("aggregate-auth-version=\"2\"") != std::string::npos, c.version2) << m_next;
        EXPECT_FALSE(m_send);
        EXPECT_FALSE(m_ready);
    }
}

TEST_F(DocumentsTest, AuthPendingWaitsWithAnEmptyPrompt)
{
    ASSERT_TRUE(read(document("auth-pending", "")));
    EXPECT_EQ(attempt().getResponseType(), RESPONSE_WAITING_FOR_AUTHENTICATION);
    EXPECT_EQ(m_prompt.countPromptEntry(), 0u);
    // The text started as "stale", so the call must have emptied it: while the login is pending
    // there is nothing to answer.
    EXPECT_TRUE(m_next.empty());
}

TEST_F(DocumentsTest, CompleteStoresTheSessionTokenAndAnswersWithAnAck)
{
    ASSERT_TRUE(read(completeDocument("<config client=\"vpn\" type=\"private\"><base-package-uri>/CACHE/pkgs"
                                      "</base-package-uri></config>")));
    EXPECT_EQ(attempt().getAuthCookie(), "TOK@32768");
    EXPECT_EQ(attempt().m_aggAuthBasePackageUri, "/CACHE/pkgs");
    EXPECT_NE(m_next.find("type=\"ack\""), std::string::npos) << m_next;
}

// Each document lacks one of the two required elements and carries the token NEW. That the cookie
// is still OLD afterwards shows that a refused document leaves no token behind.
TEST_F(DocumentsTest, CompleteWithoutAuthOrConfigIsRefusedAndKeepsTheCookie)
{
    attempt().setAuthCookie("OLD");
    EXPECT_FALSE(read(document("complete", "<session-token>NEW</session-token><auth id=\"success\"></auth>")));
    EXPECT_FALSE(read(document("complete", "<session-token>NEW</session-token><config></config>")));
    EXPECT_EQ(attempt().getAuthCookie(), "OLD");
    EXPECT_TRUE(logged("Received xml COMPLETE with no <config> element"));
    EXPECT_TRUE(logged("Received xml COMPLETE with no <auth> element"));
}

// This document has neither an auth nor a config element and yet is accepted, unlike the two
// refused above; what differs is its error element. Its session token is empty, so the attempt
// ends up with no cookie.
TEST_F(DocumentsTest, CompleteWithACriticalErrorStoresTheTokenAndShowsTheError)
{
    ASSERT_TRUE(read(document("complete", "<session-token></session-token><error id=\"3\">Session limit "
                                          "reached.</error>")));
    EXPECT_FALSE(attempt().hasAuthCookie());
}

TEST_F(DocumentsTest, AuthIdleTimeoutIsReadAsADecimalNumber)
{
    struct Case
    {
        const char* element;
        int expected;
    };
    for (const Case& c : {Case{"<auth-idle-timeout>600</auth-idle-timeout>", 600},
                          Case{"<auth-idle-timeout>abc</auth-idle-timeout>", 0}, Case{"", 0}}) {
        // Where the element is present the field starts at 42, so the 0 expected for "abc" must
        // have been written by the read. Without the element it starts at 0, and the case only
        // asks that no other number appears.
        attempt().m_authIdleTimeout = c.element[0] == '\0' ? 0 : 42;
        ASSERT_TRUE(read(loginForm(c.element))) << c.element;
        EXPECT_EQ(attempt().m_authIdleTimeout, c.expected) << c.element;
    }
}

TEST_F(DocumentsTest, FormFillsThePromptSet)
{
    ASSERT_TRUE(read(loginForm()));
    EXPECT_NE(m_prompt.getPromptEntry(PromptEntry::Username), nullptr);
    EXPECT_NE(m_prompt.getPromptEntry(PromptEntry::GroupList), nullptr);
}

// The form the manager read stays with the dialogue after the reply is gone: the answers
// to a password-change form are checked against it, until the next form replaces it.
TEST_F(DocumentsTest, AnswersAreCheckedAgainstTheFormLastRead)
{
    ASSERT_TRUE(read(document("auth-request",
                              "<auth id=\"password_new\"><message>Choose a new password</message><form>"
                              "<input type=\"password\" name=\"new_password\" label=\"New Password:\"></input>"
                              "<input type=\"password\" name=\"verify_password\" label=\"Verify Password:\"></input>"
                              "</form></auth>")));
    EXPECT_NE(m_prompt.getPromptEntry("new_password"), nullptr);
    EXPECT_EQ(m_mgr->getAggAuth().getSavedAuthPart().getAttribute("id"), "password_new");
    // A reply without a form comes in between. The saved password_new part must survive it, or the
    // differing answers, abcdef and abcdeg, would no longer be caught below.
    ASSERT_TRUE(read(document("auth-pending", "")));
    EXPECT_FALSE(m_mgr->userInputValid({{"new_password", "abcdef"}, {"verify_password", "abcdeg"}}));
    EXPECT_EQ(noticeTexts(MSG_ERROR), (std::vector<std::string>{"Passwords do not match."}));

    // The login form replaces the saved part. The same two differing answers now pass, since the
    // part with id "main" does not ask for them to be equal.
    ASSERT_TRUE(read(loginForm()));
    EXPECT_EQ(m_mgr->getAggAuth().getSavedAuthPart().getAttribute("id"), "main");
    EXPECT_TRUE(m_mgr->userInputValid({{"new_password", "abcdef"}, {"verify_password", "abcdeg"}}));
}

// The ids 860 and 8 guard against comparing only a prefix: 860 begins with 86, and 8 is the
// beginning of 86. Only 86 itself sets the timed-out flag and makes the read return false.
TEST_F(DocumentsTest, CertificateTimeoutErrorEndsOnlyForTheExactId)
{
    struct Case
    {
        const char* id;
        bool timedOut;
    };
    for (const Case& c : {Case{"86", true}, Case{"860", false}, Case{"8", false}}) {
        // All cases share one attempt, so the flag and the response type are put back before each
        // read; otherwise the flag set by 86 would still stand for 860.
        attempt().setCertAuthTimedOut(false);
        attempt().setResponseType(RESPONSE_CONNECTED);
        const bool result = read(loginForm(std::string("<error id=\"") + c.id + "\">timed out</error>"));
        EXPECT_EQ(result, !c.timedOut) << c.id;
        EXPECT_EQ(attempt().isCertAuthTimedOut(), c.timedOut) << c.id;
    }
}

// The same request is read twice and only m_clientAuthCertNeeded differs. While it is false, the
// attempt is marked to reconnect and gets an init document as its next request; once it is true,
// the caller is told to ask for a client certificate.
TEST_F(DocumentsTest, TlsCertificateRequestReconnectsOrAsksForACertificate)
{
    const std::string request = document("auth-request", "<client-cert-request/>");
    attempt().m_protocolType = PROTOCOL_TYPE_SSL;
    attempt().m_clientAuthCertNeeded = false;
    ASSERT_TRUE(read(request));
    EXPECT_TRUE(attempt().m_reconnect);
    EXPECT_NE(attempt().getAggAuthRequest().find("type=\"init\""), std::string::npos);

    // Cleared by hand, so that the false expected below tells about the second read and not the
    // first.
    attempt().m_reconnect = false;
    attempt().m_clientAuthCertNeeded = true;
    ASSERT_TRUE(read(request));
    EXPECT_FALSE(attempt().m_reconnect);
    EXPECT_EQ(attempt().getResponseType(), RESPONSE_REQUEST_CLIENT_CERT);
}

// No certificate is installed in this test. Over IPsec the refusal then goes into the out text as
// a client-cert-fail document, and the attempt records that certificate authentication failed.
TEST_F(DocumentsTest, IpsecCertificateRequestWithoutCertificatesAnswersWithTheFailureDocument)
{
    attempt().m_protocolType = PROTOCOL_TYPE_IPSEC;
    ASSERT_TRUE(read(document("auth-request", "<client-cert-request/>")));
    EXPECT_NE(m_next.find("<client-cert-fail"), std::string::npos) << m_next;
    EXPECT_TRUE(attempt().m_certAuthFailed);
    EXPECT_FALSE(m_send);
}

TEST_F(DocumentsTest, PostureRequestThatCannotStartFails)
{
    EXPECT_FALSE(read(loginForm("<vantlook-token>PT</vantlook-token><vantlook-base-uri>https://vpn.test/b"
                                "</vantlook-base-uri>")));
    EXPECT_EQ(attempt().m_pvhToken, "PT");
    EXPECT_EQ(attempt().m_pvhStubUrl, "https://vpn.test/b/vornstel/install/binaries/");
    EXPECT_TRUE(logged("Vantlook Processing Failed"));

    // Already processed in this attempt: the form is shown instead.
    attempt().setProcessedPVHData();
    EXPECT_TRUE(read(loginForm("<vantlook-token>PT</vantlook-token>")));
}

// Two well-formed documents of types that are not accepted here, and a text that is no XML at all,
// all end in a plain false.
TEST_F(DocumentsTest, OtherDocumentTypesAreRefused)
{
    for (const char* type : {"logout", "init"}) {
        EXPECT_FALSE(read(document(type, ""))) << type;
    }
    EXPECT_FALSE(read("not xml"));
}

TEST_F(DocumentsTest, PostureErrorTextTakesTheErrorTextWhenTheScanTextIsUnchanged)
{
    EXPECT_EQ(m_mgr->logAndRetreivePVHOrVantlookErrorText(),
              "Posture Assessment Failed: Contact your IT administrator for more assistance.");
    const std::string slow =
        "Posture Assessment: Connection attempt has failed due to a slow network connection or network related "
        "issue. Please retry the connection.";
    // With a scan text set, the same call returns that text instead of the general one. The two
    // calls together leave two entries with id 3005.
    attempt().setVantlookText(slow);
    EXPECT_EQ(m_mgr->logAndRetreivePVHOrVantlookErrorText(), slow);
    EXPECT_EQ(entriesWithId(3005).size(), 2u);
}

}  // namespace

namespace {

// The gateway took the second certificate of a multiple-certificate login: its thumbprint
// is remembered for the next attempt, and nothing is remembered without one.
TEST_F(DocumentsTest, MultipleCertificateLoginRemembersTheSecondCertificate)
{
    const certtest::CertFixture* fixture = certtest::StandardCerts().Get("eku_client");
    ASSERT_NE(fixture, nullptr);
    long rc = 0;
    // The constructor reports failure through rc, so it is checked before the certificate is
    // opened from the fixture's DER bytes.
    auto certificate = std::make_shared<COpenSSLCertificate>(rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(certificate->Open(static_cast<unsigned int>(fixture->der.size()), fixture->der.data()), 0);
    CertObj second(certificate, CERT_OBJ_TYPE_CLIENT, false);
    const std::string thumbprint = second.getCertThumbprint();
    ASSERT_FALSE(thumbprint.empty());

    const std::string form =
        "<auth id=\"main\"><multi-cert-authenticated></multi-cert-authenticated>"
        "<form><input type=\"password\" name=\"password\" label=\"Password:\"></input></form></auth>";
    // Emptied first, so that the empty list after the first read is the read's own result. The
    // same document is then read again with a second certificate set on the attempt, and only then
    // is a thumbprint stored.
    m_host.preferences->setMultiClientCertThumbprints({});
    ASSERT_TRUE(read(document("auth-request", form)));
    EXPECT_FALSE(attempt().m_aggAuthCertOffered);
    EXPECT_TRUE(m_host.preferences->getMultiClientCertThumbprints().empty());

    attempt().setAggAuthClientCert(&second);
    ASSERT_TRUE(read(document("auth-request", form)));
    EXPECT_TRUE(attempt().m_aggAuthCertOffered);
    EXPECT_EQ(m_host.preferences->getMultiClientCertThumbprints(), std::list<std::string>{thumbprint});
    // The attempt was given the address of a local object, so it is cleared before that object
    // goes out of scope.
    attempt().clearAggAuthClientCert();
}

}  // namespace

// Server-certificate decisions of the gateway dialogue's callback: which confirm-reason sets
// and policies refuse, accept or put the question to the user; the refusals before any
// question; the timers' callback and the connect thread's start hand-shake.
#include "SetupTestSupport.h"

#include "certs/CCertStore.h"
#include "certs/CertStatusCodes.h"
#include "crypt/COpenSSLHash.h"
#include "gateway/IServerCertVerifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using setuptest::SetupTest;
using Decision = ConnectMgr::ServerCertDecision;
using Policy = ConnectMgr::ServerCertPolicy;

namespace R = CertConfirmReason;

// Gives the SHA-1 of the whole DER buffer as hex, in whatever letter case GetHash writes, so that
// the acceptance test can compare it with the thumbprint the manager keeps. The checks are EXPECT
// ones because gtest's ASSERT macros only work in functions returning void.
std::string sha1Hex(const std::vector<uint8_t>& der)
{
    long rc = 0;
    COpenSSLHash hash(rc, "sha1");
    const unsigned int length = static_cast<unsigned int>(der.size());
    EXPECT_EQ(hash.Update(der.data(), length), 0);
    std::string hex;
    EXPECT_EQ(hash.GetHash(hex), 0);
    return hex;
}

// Sets each policy field by a substring search, so the words may come in any order, the space
// between them is only for the reader, and an empty string leaves every field false. A new flag
// word must not contain an existing one: "unblock", say, would also set blockUntrusted.
Policy policyWith(const std::string& flags)
{
    Policy p;
    p.startBeforeLogon = flags.find("sbl") != std::string::npos;
    p.strictTrust = flags.find("strict") != std::string::npos;
    p.alwaysOn = flags.find("aon") != std::string::npos;
    p.blockUntrusted = flags.find("block") != std::string::npos;
    p.restrictServerCertStore = flags.find("nostore") != std::string::npos;
    p.alreadyAccepted = flags.find("accepted") != std::string::npos;
    p.alreadyImported = flags.find("imported") != std::string::npos;
    p.acceptedForHost = flags.find("host") != std::string::npos;
    return p;
}

// The rows also fix which rule wins when several apply. A reason that cannot be asked about beats
// an earlier acceptance and the host exception; always-on beats both as well; the block beats
// "accepted" but gives way to "host". Reordering the checks in decideServerCert should make one of
// the combined rows fail.
TEST(ConnectMgrCertDecision, ReasonsAndPolicyGiveAskAcceptOrRefuse)
{
    const struct
    {
        // A bit mask, so one row can combine several reasons with OR.
        uint32_t reasons;
        // Words for policyWith; empty means no policy set.
        const char* policy;
        Decision decision;
    } cases[] = {
        // Each askable reason alone, and several together, go to the user.
        {R::UNTRUSTED_SOURCE, "", ConnectMgr::SERVER_CERT_ASK},
        {R::NAME_MISMATCH, "", ConnectMgr::SERVER_CERT_ASK},
        {R::EXPIRED | R::NOT_YET_VALID | R::WRONG_PURPOSE, "", ConnectMgr::SERVER_CERT_ASK},
        {R::NO_REVOCATION_INFO | R::OCSP_CANNOT_VALIDATE, "", ConnectMgr::SERVER_CERT_ASK},
        {R::UNSPECIFIED, "", ConnectMgr::SERVER_CERT_ASK},
        // No reason, an unrecoverable one, or one outside the askable set: refused, even
        // with every policy permissive or the certificate accepted before.
        {0, "", ConnectMgr::SERVER_CERT_UNRECOVERABLE},
        {0, "accepted", ConnectMgr::SERVER_CERT_UNRECOVERABLE},
        {R::REVOKED, "", ConnectMgr::SERVER_CERT_UNRECOVERABLE},
        {R::UNTRUSTED_SOURCE | R::REVOKED, "accepted", ConnectMgr::SERVER_CERT_UNRECOVERABLE},
        {R::PIN_FAILED, "", ConnectMgr::SERVER_CERT_UNRECOVERABLE},
        {R::MALFORMED | R::EXPIRED, "", ConnectMgr::SERVER_CERT_UNRECOVERABLE},
        {R::DISTRUSTED, "", ConnectMgr::SERVER_CERT_UNRECOVERABLE},
        {R::INVALID_DATE, "", ConnectMgr::SERVER_CERT_UNRECOVERABLE},  // neither askable nor listed
        {R::NAME_MISMATCH | 0x1000000, "", ConnectMgr::SERVER_CERT_UNRECOVERABLE},
        // Policies that allow no user decision.
        {R::UNTRUSTED_SOURCE, "sbl", ConnectMgr::SERVER_CERT_DISALLOWED},
        {R::UNTRUSTED_SOURCE, "strict", ConnectMgr::SERVER_CERT_DISALLOWED},
        {R::NAME_MISMATCH, "aon accepted", ConnectMgr::SERVER_CERT_DISALLOWED},
        {R::UNTRUSTED_SOURCE, "block", ConnectMgr::SERVER_CERT_BLOCKED},
        {R::UNTRUSTED_SOURCE, "block accepted", ConnectMgr::SERVER_CERT_BLOCKED},
        // The user let this certificate of this host through the block.
        {R::UNTRUSTED_SOURCE, "block host", ConnectMgr::SERVER_CERT_ACCEPT},
        {R::UNTRUSTED_SOURCE | R::REVOKED, "block host", ConnectMgr::SERVER_CERT_UNRECOVERABLE},
        {R::UNTRUSTED_SOURCE, "aon block host", ConnectMgr::SERVER_CERT_DISALLOWED},
        // Accepted earlier in this attempt, or imported: no question.
        {R::EXPIRED, "accepted", ConnectMgr::SERVER_CERT_ACCEPT},
        {R::UNTRUSTED_SOURCE, "imported", ConnectMgr::SERVER_CERT_ACCEPT},
        // An imported certificate counts only where import applies.
        {R::UNTRUSTED_SOURCE | R::NAME_MISMATCH, "imported", ConnectMgr::SERVER_CERT_ASK},
        {R::UNTRUSTED_SOURCE, "imported nostore", ConnectMgr::SERVER_CERT_ASK},
    };
    for (const auto& c : cases) {
        // The rows have no names, so the message prints the mask in hex and the policy words to
        // identify the failing one. Being an EXPECT, it lets the remaining rows run.
        EXPECT_EQ(ConnectMgr::decideServerCert(c.reasons, policyWith(c.policy)), c.decision)
            << std::hex << "reasons 0x" << c.reasons << " policy '" << c.policy << "'";
    }
}

// A single further reason bit withdraws the offer, and so does the policy that restricts the
// certificate store, even when the untrusted source is the only reason.
TEST(ConnectMgrCertDecision, ImportIsOfferedForAnUntrustedSourceAlone)
{
    EXPECT_TRUE(ConnectMgr::importAllowed(R::UNTRUSTED_SOURCE, policyWith("")));
    EXPECT_FALSE(ConnectMgr::importAllowed(R::UNTRUSTED_SOURCE | R::NAME_MISMATCH, policyWith("")));
    EXPECT_FALSE(ConnectMgr::importAllowed(R::NAME_MISMATCH, policyWith("")));
    EXPECT_FALSE(ConnectMgr::importAllowed(R::UNTRUSTED_SOURCE, policyWith("nostore")));
}

class ConnectMgrCertCallbackTest : public SetupTest
{
protected:
    // Calls that pass these same bytes count as the same certificate; a vector that differs in one
    // byte counts as another.
    const std::vector<uint8_t> m_der{0x30, 0x03, 0x02, 0x01, 0x01};
};

// The order of the steps matters: no profiles are loaded until late in the test, so the first
// refusals show that they are decided without the preference manager.
TEST_F(ConnectMgrCertCallbackTest, RefusalsBeforeAnyQuestion)
{
    makeMgr();
    // Unrecoverable or empty reasons: refused whatever the modes.
    for (uint32_t reasons : {0u, static_cast<uint32_t>(R::REVOKED), static_cast<uint32_t>(R::UNTRUSTED_SOURCE | R::PIN_FAILED)}) {
        // The last value adds PIN_FAILED to an askable reason: one unrecoverable bit is enough to
        // refuse.
        EXPECT_EQ(m_mgr->OnPeerCertVerificationError("gw", reasons, m_der), CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED);
    }
    EXPECT_TRUE(logged("An unrecoverable error has been encountered with the received server certificate"));

    // Set after the manager was made, so the mode has to be read at the time of the call.
    m_host.modes = OM_START_BEFORE_LOGON;
    EXPECT_EQ(m_mgr->OnPeerCertVerificationError("gw", R::UNTRUSTED_SOURCE, m_der),
              CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED);
    // The return code is the same as for the unrecoverable reasons above; only the log line shows
    // which rule refused.
    EXPECT_TRUE(logged("The user may not accept server certificate when in start before logon"));

    // Past the fixed rules the preference manager is needed.
    m_host.modes = 0;
    // With no modes set, an untrusted source alone passes the earlier rules, and the missing
    // instance comes back as an error of its own instead of a refusal.
    EXPECT_EQ(m_mgr->OnPeerCertVerificationError("gw", R::UNTRUSTED_SOURCE, m_der), PREFERENCEMGR_ERROR_NO_INSTANCE);
    EXPECT_TRUE(logged("Failed to get PreferenceMgr instance"));

    // The manager made earlier has to find the instance that exists from here on; otherwise the
    // next call would still return the no-instance error.
    ASSERT_NE(loadProfiles("", ""), nullptr);
    m_host.modes = OM_ALWAYS_ON;
    EXPECT_EQ(m_mgr->OnPeerCertVerificationError("gw", R::NAME_MISMATCH, m_der),
              CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED);
    EXPECT_TRUE(logged("An untrusted certificate was received while in always-on mode."));
    // Holds for all the calls above: none of them reached either kind of question.
    EXPECT_FALSE(m_host.has("certWarning"));
    EXPECT_FALSE(m_host.has("certBlocked"));
}

TEST_F(ConnectMgrCertCallbackTest, StrictTrustPolicyRefuses)
{
    // Written before the profiles load and the manager is made, so the strict setting is in place
    // for both.
    writePolicy("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuellaportLocalPolicy>"
                "<StrictCertificateTrust>true</StrictCertificateTrust></QuellaportLocalPolicy>\n");
    ASSERT_NE(loadProfiles("", ""), nullptr);
    makeMgr();
    EXPECT_EQ(m_mgr->OnPeerCertVerificationError("gw", R::UNTRUSTED_SOURCE, m_der),
              CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED);
    EXPECT_TRUE(logged("An Untrusted Certificate was received while in strict certificate trust mode"));
}

TEST_F(ConnectMgrCertCallbackTest, UnreadablePolicyIsStrictTrustAndNobodyIsAsked)
{
    // A policy file that does not parse: its restrictive reading holds, strict trust included.
    writePolicy("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuellaportLocalPolicy><StrictCertificateTrust>"
                "false</Strict");
    // The profile turns the block off, so the refusals below cannot come from it.
    ASSERT_NE(loadProfiles("<BlockUntrustedServers>false</BlockUntrustedServers>", ""), nullptr);
    makeMgr();
    m_host.answerQuestions = true;
    m_host.response = true;  // a user who would accept, were the question put
    for (uint32_t reasons : {static_cast<uint32_t>(R::UNTRUSTED_SOURCE), static_cast<uint32_t>(R::NAME_MISMATCH)}) {
        // If the "false" in the broken file were honoured, the question would be put, the user
        // would say yes and the call would return 0.
        EXPECT_EQ(m_mgr->OnPeerCertVerificationError("gw", reasons, m_der), CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED);
    }
    EXPECT_TRUE(logged("An Untrusted Certificate was received while in strict certificate trust mode"));
    EXPECT_FALSE(m_host.has("certWarning"));
    EXPECT_FALSE(m_host.has("certBlocked"));
}

TEST_F(ConnectMgrCertCallbackTest, BlockedServersAskTheUserAndTheBlockStaysOn)
{
    // The pointer is kept to read the preference again after the user has said yes.
    PreferenceMgr* prefs = loadProfiles("<BlockUntrustedServers>true</BlockUntrustedServers>", "");
    ASSERT_NE(prefs, nullptr);
    makeMgr();
    m_host.answerQuestions = true;
    m_host.response = false;
    // A user's "no" has its own error code, distinct from the one for a refusal by policy.
    EXPECT_EQ(m_mgr->OnPeerCertVerificationError("gw.example", R::UNTRUSTED_SOURCE, m_der),
              CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE);
    // A blocked server gets a different question from the ordinary certificate warning, and only
    // that one.
    EXPECT_TRUE(m_host.has("certBlocked gw.example"));
    EXPECT_FALSE(m_host.has("certWarning"));
    // A "yes" lets this certificate through for this host; the preference stays on.
    m_host.response = true;
    // The earlier "no" was not remembered: the same certificate is asked about again, and this
    // time accepted.
    EXPECT_EQ(m_mgr->OnPeerCertVerificationError("gw.example", R::UNTRUSTED_SOURCE, m_der), 0);
    EXPECT_EQ(valueOf(prefs, BlockUntrustedServers), "true");
    const auto reports = entriesWithId(3031);
    // One report for each of the two questions. An ASSERT, because the entries are indexed next.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].text.find("gw.example"), std::string::npos);
    // The word follows the preference, not the answer: this report and the "allow" one in the next
    // test both belong to a declined question.
    EXPECT_NE(reports[0].text.find("block"), std::string::npos);
}

TEST_F(ConnectMgrCertCallbackTest, AskableReasonsGoToTheUserAndAnAcceptanceIsRememberedForTheAttempt)
{
    ASSERT_NE(loadProfiles("<BlockUntrustedServers>false</BlockUntrustedServers>", ""), nullptr);
    makeMgr();
    m_host.answerQuestions = true;

    m_host.response = false;
    // Two reasons together, so import is not offered and the recorded line below shows import=0.
    EXPECT_EQ(m_mgr->OnPeerCertVerificationError("gw.example", R::UNTRUSTED_SOURCE | R::NAME_MISMATCH, m_der),
              CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE);
    // Declining must leave no thumbprint behind, or the next call would take the certificate as
    // accepted.
    EXPECT_TRUE(m_mgr->getConnectIfcData().getServerCertThumbprint().empty());
    // Calling back() on an empty container is undefined, so the test has to stop here if nothing
    // was recorded.
    ASSERT_FALSE(m_host.lines().empty());
    // The name mismatch comes first although the mask above names the untrusted source first: the
    // order of the texts does not depend on how the call writes the mask.
    EXPECT_EQ(m_host.lines().back(),
              "certWarning gw.example import=0 | Certificate does not match the server name."
              " | Certificate is from an untrusted source.");
    const auto reports = entriesWithId(3031);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].text.find("allow"), std::string::npos);

    m_host.response = true;
    EXPECT_EQ(m_mgr->OnPeerCertVerificationError("gw.example", R::EXPIRED, m_der), 0);
    // The acceptance is kept as the SHA-1 thumbprint of the certificate's bytes, which is what a
    // later call can be matched against.
    EXPECT_EQ(m_mgr->getConnectIfcData().getServerCertThumbprint(), sha1Hex(m_der));
    const size_t questions = m_host.lines().size();

    // The same certificate again within the attempt: no second question.
    m_host.response = false;
    // The user would now say no, so a result of 0 can only come from the remembered acceptance.
    EXPECT_EQ(m_mgr->OnPeerCertVerificationError("gw.example", R::EXPIRED, m_der), 0);
    EXPECT_EQ(m_host.lines().size(), questions);
    // Another certificate is asked about.
    const std::vector<uint8_t> other{0x30, 0x03, 0x02, 0x01, 0x02};
    // Differs from the accepted certificate in its last byte only, so its thumbprint does not
    // match and the user's "no" counts.
    EXPECT_EQ(m_mgr->OnPeerCertVerificationError("gw.example", R::EXPIRED, other),
              CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE);
    EXPECT_EQ(m_host.lines().size(), questions + 1);
}

TEST_F(ConnectMgrCertCallbackTest, ThreadStartWaitIsUsedOnce)
{
    // Nothing in this test starts the connect thread, so the first wait is bound to time out; one
    // millisecond keeps that short. It is set before the manager is made.
    m_timings.threadStartWaitMs = 1;
    makeMgr();
    EXPECT_EQ(m_mgr->WaitForConnectThreadToStart(), EVENT_ERROR_WAIT_TIMEOUT);
    // The first wait uses up the start event even when it times out, so a second call finds no
    // handle and fails at once instead of waiting again.
    EXPECT_EQ(m_mgr->WaitForConnectThreadToStart(), CONNECTMGR_ERROR_BAD_HANDLE);
    EXPECT_TRUE(logged("Unexpected NULL object"));
}

TEST_F(ConnectMgrCertCallbackTest, CaptivePortalTextComesFromTheCore)
{
    makeMgr();
    EXPECT_EQ(m_mgr->GetCaptivePortalDetectedMsg(), "captive portal");
}

TEST_F(ConnectMgrCertCallbackTest, TheQuestionCarriesTheCertificateStoresTranslatedReasonTexts)
{
    ASSERT_NE(loadProfiles("<BlockUntrustedServers>false</BlockUntrustedServers>", ""), nullptr);
    makeMgr();
    m_host.answerQuestions = true;
    m_host.response = false;
    const uint32_t reasons = R::EXPIRED | R::UNTRUSTED_SOURCE;
    EXPECT_EQ(m_mgr->OnPeerCertVerificationError("gw.example", reasons, m_der),
              CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE);
    std::string expected = "certWarning gw.example import=0";
    // Building the expected line from the store's own texts ties the test to their order and
    // wording, so a change there does not need a copy here.
    for (const std::string& text : CCertStore::GetConfirmReasonStrings(reasons, true)) {
        expected += " | " + text;
    }
    ASSERT_FALSE(m_host.lines().empty());
    EXPECT_EQ(m_host.lines().back(), expected);
    // Guards the comparison itself: if the store gave no texts, both lines could agree without
    // carrying any reason.
    EXPECT_NE(expected.find("Certificate has expired."), std::string::npos);
}

}  // namespace

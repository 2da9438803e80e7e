// The keychain certificate's verification: every row of the classification of trust
// results, overall status codes and chain statuses into confirm-reason bits, reached through
// the scripted trust evaluation; the pin and FIPS steps after it; and what an identity
// certificate or a certificate without a private key refuses.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "certs/CMacCertificate.h"
#include "certs/COpenSSLCertificate.h"
#include "certs/CertConfirmReason.h"
#include "certs/CertFixtures.h"
#include "certs/CertStatusCodes.h"
#include "common/LogTestSupport.h"
#include "platform/CScriptedTrustEvaluator.h"

namespace {

using namespace CertConfirmReason;

constexpr uint32_t LEAF_ONLY = 0;

// Every element carries the leaf fixture's DER, whatever its place in the chain. The
// classification rows differ only in status bits and codes, so a test that needs distinct
// certificates must replace der afterwards, as the pin test does.
TrustChainElement element(uint32_t bits, std::vector<uint32_t> codes = {})
{
    TrustChainElement e;
    e.der = certtest::StandardCerts().Get("leaf")->der;
    e.statusBits = bits;
    e.statusCodes = std::move(codes);
    return e;
}

// A chain of a leaf with these codes and an anchor at its end.
std::vector<TrustChainElement> anchoredChain(uint32_t leafBits, std::vector<uint32_t> leafCodes)
{
    // Order matters: the leaf comes first and the anchor last. The last element needs IN_ANCHORS
    // as well as IS_ROOT, since the row "no anchor at the end" carries IS_ROOT alone and expects
    // UNTRUSTED_SOURCE.
    return {element(leafBits, std::move(leafCodes)), element(TrustCertBits::IS_ROOT | TrustCertBits::IN_ANCHORS)};
}

// The two flags tell an unreadable value from an empty one. With a recoverable failure, an empty
// chain that is known expects UNTRUSTED_SOURCE, while a chain that is not known expects
// UNSPECIFIED. A caller that passes chainKnown must spell out codeKnown before it.
TrustOutcome outcome(TrustResult result, uint32_t code, std::vector<TrustChainElement> chain, bool codeKnown = true,
                     bool chainKnown = true)
{
    TrustOutcome o;
    o.result = result;
    o.resultCode = code;
    o.resultCodeKnown = codeKnown;
    o.chain = std::move(chain);
    o.chainKnown = chainKnown;
    return o;
}

class MacCertificateTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first, because startLog() works on what it prepares and the
        // log assertions below read from that log.
        CapturedLogTest::SetUp();
        startLog();
    }

    // A certificate opened from the leaf fixture's DER, evaluated by evaluator.
    std::unique_ptr<CMacCertificate> opened(std::shared_ptr<const CTrustEvaluator> evaluator,
                                            uint32_t store = CERT_STORE_MAC_SYSTEM)
    {
        // The result starts at a value other than success, so the check after construction proves
        // that the constructor wrote 0.
        long rc = -1;
        auto cert = std::make_unique<CMacCertificate>(rc, store);
        EXPECT_EQ(rc, 0);
        const auto& der = certtest::StandardCerts().Get("leaf")->der;
        // This helper returns a value, so it cannot use the fatal ASSERT macros. A failed Open is
        // recorded and the test runs on with the certificate as it is.
        EXPECT_EQ(cert->Open(static_cast<unsigned int>(der.size()), der.data()), 0);
        cert->SetTrustEvaluator(std::move(evaluator));
        return cert;
    }
};

// The returned status and the reason bits are separate results, and a row fixes both. A
// certificate with problems to confirm still returns 0, and the row with an unknown status code
// returns an error with no bits set.
struct ClassificationRow
{
    const char* name;
    TrustOutcome outcome;
    eCertContextID context;
    bool checkRevocation;
    long status;
    unsigned int reasons;
};

TEST_F(MacCertificateTest, EveryTrustOutcomeIsClassifiedByTheFixedTable)
{
    using R = TrustResult;
    namespace S = TrustStatus;
    const auto ssl = CERT_CONTEXT_SSL;
    // Some rows work in pairs. Revocation as the overall code of a denied or fatal result expects
    // REVOKED with checking off, but the same code on a chain element of a recoverable failure
    // counts only with checking on. An expired leaf is forgiven for code signing: the recoverable
    // failure then expects no bits at all, while the Confirm result, left without a specific
    // reason, expects UNSPECIFIED. Fatal rows add DISTRUSTED to whatever their code yields, so a
    // suspended certificate gives REVOKED | DISTRUSTED and a bad one DISTRUSTED alone.
    const ClassificationRow rows[] = {
        {"trusted", outcome(R::Unspecified, 0, anchoredChain(0, {})), ssl, false, 0, 0},
        {"trusted by the user, chain unreadable", outcome(R::Proceed, 0, {}, true, false), ssl, false, 0, 0},
        {"denied as revoked", outcome(R::Deny, S::CERT_REVOKED, {}), ssl, false, 0, REVOKED | DISTRUSTED},
        {"fatal, suspended", outcome(R::FatalTrustFailure, S::CERT_SUSPENDED, {}), ssl, false, 0,
         REVOKED | DISTRUSTED},
        {"fatal, bad certificate", outcome(R::FatalTrustFailure, S::INVALID_CERTIFICATE, {}), ssl, false, 0,
         DISTRUSTED},
        {"other error, code unreadable", outcome(R::OtherError, 0, {}, false), ssl, false, 0,
         UNSPECIFIED | DISTRUSTED},
        {"invalid result", outcome(R::Invalid, 0, {}), ssl, false, 0, DISTRUSTED},
        {"result beyond the table", outcome(static_cast<R>(8), 0, {}), ssl, false, 0, DISTRUSTED},
        {"recoverable, code unreadable", outcome(R::RecoverableTrustFailure, 0, {}, false), ssl, false, 0,
         UNSPECIFIED},
        {"recoverable, chain unreadable", outcome(R::RecoverableTrustFailure, S::CERT_NOT_VALID_YET, {}, true, false),
         ssl, false, 0, NOT_YET_VALID | UNSPECIFIED},
        {"expired leaf", outcome(R::RecoverableTrustFailure, S::CERT_EXPIRED,
                                 anchoredChain(TrustCertBits::EXPIRED, {S::CERT_EXPIRED})),
         ssl, false, 0, EXPIRED},
        {"expired leaf, IPsec", outcome(R::RecoverableTrustFailure, S::CERT_EXPIRED,
                                        anchoredChain(TrustCertBits::EXPIRED, {S::CERT_EXPIRED})),
         CERT_CONTEXT_IPSEC, false, 0, EXPIRED},
        {"expired leaf, code signing", outcome(R::RecoverableTrustFailure, S::CERT_EXPIRED,
                                               anchoredChain(TrustCertBits::EXPIRED, {S::CERT_EXPIRED})),
         CERT_CONTEXT_CODE_SIGN, false, 0, 0},
        {"expired leaf, code signing, to confirm", outcome(R::Confirm, S::CERT_EXPIRED,
                                                           anchoredChain(TrustCertBits::EXPIRED, {S::CERT_EXPIRED})),
         CERT_CONTEXT_CODE_SIGN, false, 0, UNSPECIFIED},
        {"not yet valid by status bit", outcome(R::RecoverableTrustFailure, 0,
                                                anchoredChain(TrustCertBits::NOT_VALID_YET, {})),
         ssl, false, 0, NOT_YET_VALID},
        {"no anchor at the end", outcome(R::RecoverableTrustFailure, S::NOT_TRUSTED,
                                         {element(TrustCertBits::IS_ROOT, {S::NOT_TRUSTED})}),
         ssl, false, 0, UNTRUSTED_SOURCE},
        {"empty chain", outcome(R::RecoverableTrustFailure, 0, {}), ssl, false, 0, UNTRUSTED_SOURCE},
        {"invalid authority", outcome(R::RecoverableTrustFailure, 0, anchoredChain(0, {S::INVALID_AUTHORITY})), ssl,
         false, 0, UNTRUSTED_SOURCE},
        {"invalid anchor", outcome(R::RecoverableTrustFailure, S::INVALID_ANCHOR, anchoredChain(0, {})), ssl, false, 0,
         UNTRUSTED_SOURCE},
        {"host name", outcome(R::RecoverableTrustFailure, 0, anchoredChain(0, {S::HOSTNAME_MISMATCH})), ssl, false, 0,
         NAME_MISMATCH},
        {"key usage", outcome(R::RecoverableTrustFailure, 0, anchoredChain(0, {S::INVALID_KEY_USAGE})), ssl, false, 0,
         WRONG_PURPOSE},
        {"extended key usage", outcome(R::RecoverableTrustFailure, 0, anchoredChain(0, {0x8001241E})), ssl, false, 0,
         WRONG_PURPOSE},
        {"key size", outcome(R::RecoverableTrustFailure, 0, anchoredChain(0, {S::UNSUPPORTED_KEY_SIZE})), ssl, false,
         0, KEY_TOO_SHORT},
        {"revoked, not checked", outcome(R::RecoverableTrustFailure, 0, anchoredChain(0, {S::CERT_REVOKED})), ssl,
         false, 0, 0},
        {"revoked, checked", outcome(R::RecoverableTrustFailure, 0, anchoredChain(0, {S::CERT_REVOKED})), ssl, true,
         0, REVOKED},
        {"no revocation information, not checked",
         outcome(R::RecoverableTrustFailure, 0, anchoredChain(0, {0x80012423})), ssl, false, 0, 0},
        {"no revocation information, checked", outcome(R::RecoverableTrustFailure, 0, anchoredChain(0, {0x80012423})),
         ssl, true, 0, NO_REVOCATION_INFO},
        {"overall CRL not yet valid, checked",
         outcome(R::RecoverableTrustFailure, S::CRL_NOT_VALID_YET, anchoredChain(0, {})), ssl, true, 0,
         NO_REVOCATION_INFO},
        {"nothing wrong but to confirm", outcome(R::Confirm, 0, anchoredChain(0, {})), ssl, false, 0, UNSPECIFIED},
        {"unknown status code", outcome(R::RecoverableTrustFailure, 0, anchoredChain(0, {0x80012401})), ssl, false,
         CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED, 0},
    };
    for (const ClassificationRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own evaluator and certificate, so nothing can carry over from the row
        // before.
        auto cert = opened(std::make_shared<CScriptedTrustEvaluator>(row.outcome));
        unsigned int reasons = 0;
        EXPECT_EQ(cert->Verify(row.context, row.checkRevocation, "vpn.example.com", reasons), row.status);
        // The whole mask is compared, so a surplus bit fails the row just as a missing one does.
        // The checks are non-fatal, so one wrong row does not hide those after it.
        EXPECT_EQ(reasons, row.reasons);
    }
}

TEST_F(MacCertificateTest, PolicyAndIntermediatesOfTheEvaluationFollowTheContext)
{
    // The test keeps its own reference to the evaluator, because it reads back the request that
    // each Verify made.
    auto evaluator = std::make_shared<CScriptedTrustEvaluator>(outcome(TrustResult::Unspecified, 0, {}));
    auto cert = opened(evaluator);
    const auto& intermediate = certtest::StandardCerts().Get("intermediate")->der;
    ASSERT_EQ(cert->AddVerificationCert(static_cast<unsigned int>(intermediate.size()), intermediate.data()), 0);
    // A size of zero is refused even with a valid pointer. The request below holds exactly two
    // certificates, which also shows that the refused one was not added.
    EXPECT_EQ(cert->AddVerificationCert(0, intermediate.data()), CERTIFICATE_ERROR_BAD_PARAMETER);
    unsigned int reasons = 0;

    ASSERT_EQ(cert->Verify(CERT_CONTEXT_SSL, false, "vpn.example.com", reasons), 0);
    EXPECT_TRUE(evaluator->LastRequest().serverPolicy);
    EXPECT_EQ(evaluator->LastRequest().hostName, "vpn.example.com");
    // This check is fatal because the next lines index the vector. The certificate under test must
    // come first and the added intermediates after it.
    ASSERT_EQ(evaluator->LastRequest().certificates.size(), 2U);
    EXPECT_EQ(evaluator->LastRequest().certificates[0], certtest::StandardCerts().Get("leaf")->der);
    EXPECT_EQ(evaluator->LastRequest().certificates[1], intermediate);

    // A null host name is allowed and reaches the evaluator as an empty string.
    ASSERT_EQ(cert->Verify(CERT_CONTEXT_SSL, false, nullptr, reasons), 0);
    EXPECT_EQ(evaluator->LastRequest().hostName, "");
    // Only the SSL context asks for the server policy. The other contexts must drop the host name
    // even though the caller supplies one.
    for (eCertContextID context : {CERT_CONTEXT_IPSEC, CERT_CONTEXT_CODE_SIGN}) {
        ASSERT_EQ(cert->Verify(context, false, "vpn.example.com", reasons), 0);
        EXPECT_FALSE(evaluator->LastRequest().serverPolicy);
        EXPECT_EQ(evaluator->LastRequest().hostName, "");
    }
}

TEST_F(MacCertificateTest, EvaluationThatCannotBeMadeIsAProviderError)
{
    // The second argument makes the evaluation call itself fail, which is different from an
    // evaluation that ends in distrust. It must surface as an error status with no reason bits, so
    // the outcome passed here is only a filler.
    auto cert = opened(std::make_shared<CScriptedTrustEvaluator>(TrustOutcome{}, CTrustEvaluator::EVALUATION_FAILED));
    unsigned int reasons = 0;
    EXPECT_EQ(cert->Verify(CERT_CONTEXT_SSL, false, "vpn.example.com", reasons), CERTIFICATE_ERROR_PROVIDER_ERROR);
    EXPECT_EQ(reasons, 0U);
    EXPECT_TRUE(logged("Failed to evaluate trust"));
}

// The SHA-512 pin of a fixture's public key, as the certificates compute it.
std::string pinOf(const std::string& fixture)
{
    const auto& der = certtest::StandardCerts().Get(fixture)->der;
    long rc = -1;
    // The expected pin comes from the OpenSSL certificate class, so the test also requires both
    // classes to compute the same pin for the same key.
    COpenSSLCertificate cert(rc);
    EXPECT_EQ(cert.Open(static_cast<unsigned int>(der.size()), der.data()), 0);
    std::string pin, names;
    // The call is made for the pin it writes to its second argument. The list entry is no digest
    // and is not meant to match, so the return value is ignored.
    cert.VerifyCertificatePinPolicy({"none"}, pin, names);
    return pin;
}

TEST_F(MacCertificateTest, PinsAreCheckedOverTheBuiltChain)
{
    TrustChainElement leaf = element(0);
    TrustChainElement issuer = element(0);
    issuer.der = certtest::StandardCerts().Get("intermediate")->der;
    TrustChainElement root = element(TrustCertBits::IS_ROOT | TrustCertBits::IN_ANCHORS);
    root.der = certtest::StandardCerts().Get("root")->der;
    // The outcome is a trusted one, which yields no reason bits of its own, so any status or bit
    // seen in the cases comes from the pin step.
    const TrustOutcome trusted = outcome(TrustResult::Unspecified, 0, {leaf, issuer, root});
    // A SHA-512 digest is 64 bytes, so 128 characters have the length of a hex pin that matches no
    // fixture. The first case puts it ahead of the issuer's pin: one match is enough, it need not
    // be the first in the list, and it may belong to a certificate other than the leaf.
    const struct
    {
        const char* name;
        std::list<std::string> pins;
        long status;
        unsigned int reasons;
    } cases[] = {
        {"issuer's pin", {std::string(128, 'A'), pinOf("intermediate")}, 0, 0},
        {"no pin matches", {std::string(128, 'A')}, CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, PIN_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cert = opened(std::make_shared<CScriptedTrustEvaluator>(trusted));
        cert->SetCertificatePinList(c.pins);
        unsigned int reasons = 0;
        EXPECT_EQ(cert->Verify(CERT_CONTEXT_SSL, false, "vpn.example.com", reasons), c.status);
        EXPECT_EQ(reasons, c.reasons);
    }
    // The log collects entries over both cases, so a count of one means that the mismatch was
    // logged and the match was not.
    EXPECT_EQ(entriesWithId(6205).size(), 1U);

    // An unknown status code ends the verification before the pins are looked at.
    auto cert = opened(std::make_shared<CScriptedTrustEvaluator>(
        outcome(TrustResult::RecoverableTrustFailure, 0, anchoredChain(0, {0x80012401}))));
    // This pin would fail if it were checked, so the missing PIN_FAILED bit and the unchanged log
    // count show that the pin step was not reached.
    cert->SetCertificatePinList({std::string(128, 'A')});
    unsigned int reasons = 0;
    EXPECT_EQ(cert->Verify(CERT_CONTEXT_SSL, false, "vpn.example.com", reasons),
              CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED);
    EXPECT_EQ(reasons & PIN_FAILED, 0U);
    EXPECT_EQ(entriesWithId(6205).size(), 1U);
}

TEST_F(MacCertificateTest, CertificateWithoutItsDerOrKeyRefusesWhatNeedsThem)
{
    long rc = -1;
    // This object is constructed but never given a certificate, and the refused Open below leaves
    // it that way for the calls that follow.
    CMacCertificate empty(rc, CERT_STORE_MAC);
    ASSERT_EQ(rc, 0);
    unsigned int reasons = 0;
    EXPECT_EQ(empty.Verify(CERT_CONTEXT_SSL, false, "vpn.example.com", reasons), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_EQ(empty.Open(10, nullptr), CERTIFICATE_ERROR_NULL_POINTER);
    // Setting a password succeeds even without a certificate, unlike the calls around it.
    EXPECT_EQ(empty.SetPassword("anything"), 0);
    EXPECT_EQ(empty.DeleteFromStore(), CERTIFICATE_ERROR_NULL_POINTER);

    // No evaluator is needed because Verify is not called on this object. Opening from DER
    // supplies only the public certificate, so there is no private key.
    auto cert = opened(nullptr, CERT_STORE_MAC);
    std::string algorithms;
    // The flag and the format start at values other than those expected, so the checks prove that
    // the refused call resets its outputs.
    bool modern = true;
    eRSADigestFormat format = RSA_DIGEST_FORMAT_PADDED_DIGEST;
    EXPECT_EQ(cert->GetClientSignCapabilities(algorithms, modern, format), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_TRUE(algorithms.empty());
    EXPECT_FALSE(modern);
    EXPECT_EQ(format, RSA_DIGEST_FORMAT_NOT_APPLICABLE);
    // The size query needs no key; a signature does.
    const unsigned char digest[32] = {};
    unsigned int length = 0;
    // A null buffer with length 0 is the size query: it reports an insufficient buffer and writes
    // the needed size to length.
    EXPECT_EQ(cert->SignHash(digest, sizeof(digest), nullptr, length, HASH_ALG_SHA256, RSA_PADDING_TYPE_NONE),
              CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
    // Each of the two integers takes up to 33 bytes, 32 plus a leading zero, and a 2-byte header.
    // With the 2-byte sequence header that makes 2 + 2 * 35 = 72.
    EXPECT_EQ(length, 72U);  // a DER ECDSA signature of a P-256 key at most
    std::vector<unsigned char> signature(length);
    // The buffer now has the size asked for, so the failure can only come from the signing itself.
    EXPECT_EQ(cert->SignHash(digest, sizeof(digest), signature.data(), length, HASH_ALG_SHA256, RSA_PADDING_TYPE_NONE),
              CERTIFICATE_ERROR_SIGN_FAILED);
    // A missing digest is reported as a bad parameter, not as a failed signature, although the key
    // is missing here too.
    EXPECT_EQ(cert->SignHash(nullptr, 0, signature.data(), length, HASH_ALG_SHA256, RSA_PADDING_TYPE_NONE),
              CERTIFICATE_ERROR_BAD_PARAMETER);
    // Starting from true shows that the call writes the answer itself.
    bool fromCard = true;
    EXPECT_EQ(cert->FromSmartcard(fromCard), 0);
    EXPECT_FALSE(fromCard);
}

}  // namespace

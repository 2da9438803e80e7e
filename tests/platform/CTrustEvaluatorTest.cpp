// The trust evaluation's fixed table from OpenSSL's verification errors to status codes,
// which of those a user may still confirm, and input it cannot evaluate.
#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>

#include "platform/CScriptedTrustEvaluator.h"
#include "platform/CTrustEvaluator.h"

namespace {

// Each row gives an OpenSSL error, the status expected for it and whether a user may still confirm
// that status. Several errors share one status, for example hostname and IP address mismatch both
// give HOSTNAME_MISMATCH. In this table only CERT_REVOKED and INVALID_CERTIFICATE are final.
TEST(CTrustEvaluatorTest, VerificationErrorsMapToTheirStatusCodes)
{
    const struct
    {
        int error;
        uint32_t status;
        bool recoverable;
    } rows[] = {
        {X509_V_OK, TrustStatus::OK, true},
        {X509_V_ERR_CERT_HAS_EXPIRED, TrustStatus::CERT_EXPIRED, true},
        {X509_V_ERR_CERT_NOT_YET_VALID, TrustStatus::CERT_NOT_VALID_YET, true},
        {X509_V_ERR_CERT_REVOKED, TrustStatus::CERT_REVOKED, false},
        {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, TrustStatus::NOT_TRUSTED, true},
        {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, TrustStatus::NOT_TRUSTED, true},
        {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, TrustStatus::NOT_TRUSTED, true},
        {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, TrustStatus::NOT_TRUSTED, true},
        {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, TrustStatus::NOT_TRUSTED, true},
        {X509_V_ERR_CERT_UNTRUSTED, TrustStatus::NOT_TRUSTED, true},
        {X509_V_ERR_INVALID_CA, TrustStatus::INVALID_AUTHORITY, true},
        {X509_V_ERR_PATH_LENGTH_EXCEEDED, TrustStatus::INVALID_AUTHORITY, true},
        {X509_V_ERR_HOSTNAME_MISMATCH, TrustStatus::HOSTNAME_MISMATCH, true},
        {X509_V_ERR_IP_ADDRESS_MISMATCH, TrustStatus::HOSTNAME_MISMATCH, true},
        {X509_V_ERR_KEYUSAGE_NO_CERTSIGN, TrustStatus::INVALID_KEY_USAGE, true},
        {X509_V_ERR_INVALID_PURPOSE, TrustStatus::INVALID_EXTENDED_KEY_USAGE, true},
        {X509_V_ERR_UNABLE_TO_GET_CRL, TrustStatus::CRL_NOT_FOUND, true},
        {X509_V_ERR_CRL_HAS_EXPIRED, TrustStatus::CRL_EXPIRED, true},
        {X509_V_ERR_CRL_NOT_YET_VALID, TrustStatus::CRL_NOT_VALID_YET, true},
        {X509_V_ERR_CRL_SIGNATURE_FAILURE, TrustStatus::CRL_BAD_SIGNATURE, true},
        {X509_V_ERR_EE_KEY_TOO_SMALL, TrustStatus::UNSUPPORTED_KEY_SIZE, true},
        {X509_V_ERR_CA_KEY_TOO_SMALL, TrustStatus::UNSUPPORTED_KEY_SIZE, true},
        {X509_V_ERR_CERT_SIGNATURE_FAILURE, TrustStatus::INVALID_CERTIFICATE, false},
        {X509_V_ERR_CA_MD_TOO_WEAK, TrustStatus::INVALID_CERTIFICATE, false},
        {X509_V_ERR_CERT_REJECTED, TrustStatus::INVALID_CERTIFICATE, false},
    };
    for (const auto& row : rows) {
        // The checks below do not stop the loop, so the trace adds the error number that tells
        // which row failed.
        SCOPED_TRACE(row.error);
        EXPECT_EQ(CTrustEvaluator::StatusCodeOfVerifyError(row.error), row.status);
        // Recoverability is asked of the status and not of the error, so rows with the same status
        // must agree in their last column.
        EXPECT_EQ(CTrustEvaluator::IsRecoverable(row.status), row.recoverable);
    }
}

// Covers two kinds of unusable input with one outcome object: a request without certificates, then
// one whose certificate bytes cannot be evaluated.
TEST(CTrustEvaluatorTest, NothingToEvaluateIsNoEvaluation)
{
    const CTrustEvaluator evaluator;
    TrustOutcome outcome;
    TrustRequest request;
    EXPECT_EQ(evaluator.Evaluate(request, outcome), CTrustEvaluator::EVALUATION_FAILED);
    // The list is no longer empty, so this second failure comes from the content of the entry and
    // not from a missing one.
    request.certificates = {{0x30, 0x03, 0x02, 0x01, 0x00}};
    EXPECT_EQ(evaluator.Evaluate(request, outcome), CTrustEvaluator::EVALUATION_FAILED);
    // A failed evaluation must leave an outcome that cannot be taken for a verdict: Invalid, with
    // no chain.
    EXPECT_EQ(outcome.result, TrustResult::Invalid);
    EXPECT_TRUE(outcome.chain.empty());
}

// The scripted evaluator replaces the real one in other tests, so its answer, its call count and
// its record of the last request are checked here.
TEST(CTrustEvaluatorTest, ScriptedEvaluationAnswersItsScriptAndKeepsTheRequest)
{
    TrustOutcome scripted;
    scripted.result = TrustResult::Deny;
    scripted.resultCode = TrustStatus::CERT_REVOKED;
    CScriptedTrustEvaluator evaluator(scripted);
    TrustRequest request;
    request.certificates = {{1, 2, 3}};
    request.serverPolicy = true;
    request.hostName = "vpn.example.com";
    TrustOutcome outcome;
    // Built with the outcome alone, the evaluator returns 0, and the scripted outcome is copied
    // out whatever the request holds.
    ASSERT_EQ(evaluator.Evaluate(request, outcome), 0);
    EXPECT_EQ(outcome.result, TrustResult::Deny);
    EXPECT_EQ(outcome.resultCode, TrustStatus::CERT_REVOKED);
    EXPECT_EQ(evaluator.Calls(), 1);
    EXPECT_EQ(evaluator.LastRequest().hostName, "vpn.example.com");
    EXPECT_EQ(evaluator.LastRequest().certificates, request.certificates);

    // The second argument is the code to return. The outcome still holds Deny from the call above
    // and the script says Deny too, so Invalid below shows that a failing call overwrites the
    // caller's outcome and does not hand out the scripted one.
    CScriptedTrustEvaluator failing(scripted, CTrustEvaluator::EVALUATION_FAILED);
    EXPECT_EQ(failing.Evaluate(request, outcome), CTrustEvaluator::EVALUATION_FAILED);
    EXPECT_EQ(outcome.result, TrustResult::Invalid);
}

}  // namespace

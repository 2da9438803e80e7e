// Trust evaluation of a server certificate for the keychain stores: OpenSSL's chain
// verification dressed as the trust interface the keychain certificate was written
// against. An evaluation takes the certificate, extra intermediates and the trust anchors
// of one call, and answers a trust result, an overall status code and the built chain with
// each certificate's status bits and codes. OpenSSL's verification errors become those
// codes through one fixed table (StatusCodeOfVerifyError), so the caller classifies them
// exactly as it would the platform's.
//
// Nothing of one evaluation outlives it: anchors, intermediates and the host name are
// arguments, and the collected errors travel with that evaluation's own X509_STORE_CTX.
// Any thread; an evaluator object holds no state and may be shared.
//
// The stores that one verification consults evaluate the same chain against the same
// anchors. While a verification's scope (CVerificationScope) lives on a thread, an evaluation of that thread that asks
// exactly what an earlier one of the same verification asked (the same certificates, the
// same anchor objects, policy and host name) answers that one's outcome again; the next
// verification evaluates afresh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <openssl/types.h>

// The trust results an evaluation answers.
enum class TrustResult : int {
    Invalid = 0,
    Proceed = 1,
    Confirm = 2,
    Deny = 3,
    Unspecified = 4,
    RecoverableTrustFailure = 5,
    FatalTrustFailure = 6,
    OtherError = 7,
};

// Status codes of a chain certificate or of the whole evaluation.
namespace TrustStatus {
constexpr uint32_t OK = 0;
constexpr uint32_t CERT_EXPIRED = 0x8001210A;
constexpr uint32_t CERT_NOT_VALID_YET = 0x8001210B;
constexpr uint32_t CERT_REVOKED = 0x8001210C;
constexpr uint32_t CERT_SUSPENDED = 0x8001210D;
constexpr uint32_t INVALID_ANCHOR = 0x80012112;
constexpr uint32_t INVALID_AUTHORITY = 0x80012116;
constexpr uint32_t NOT_TRUSTED = 0x8001212A;
constexpr uint32_t HOSTNAME_MISMATCH = 0x80012400;
constexpr uint32_t INVALID_CERTIFICATE = 0x80012401;  // a certificate that is wrong in itself
constexpr uint32_t INVALID_KEY_USAGE = 0x80012406;
constexpr uint32_t INVALID_EXTENDED_KEY_USAGE = 0x80012407;
constexpr uint32_t CRL_NOT_FOUND = 0x8001240B;
constexpr uint32_t CRL_EXPIRED = 0x8001240C;
constexpr uint32_t CRL_NOT_VALID_YET = 0x8001240D;
constexpr uint32_t CRL_BAD_SIGNATURE = 0x8001240E;
constexpr uint32_t UNSUPPORTED_KEY_SIZE = 0x80010918;
}  // namespace TrustStatus

// Status bits of a chain certificate.
namespace TrustCertBits {
constexpr uint32_t EXPIRED = 0x1;
constexpr uint32_t NOT_VALID_YET = 0x2;
constexpr uint32_t IS_ROOT = 0x8;        // self-signed
constexpr uint32_t IN_ANCHORS = 0x10;    // one of the evaluation's trust anchors
}  // namespace TrustCertBits

struct TrustChainElement
{
    std::vector<unsigned char> der;
    uint32_t statusBits = 0;
    std::vector<uint32_t> statusCodes;  // in the order they were found
};

struct TrustOutcome
{
    TrustResult result = TrustResult::Invalid;
    // The overall status; resultCodeKnown false when it cannot be read.
    uint32_t resultCode = TrustStatus::OK;
    bool resultCodeKnown = true;
    // The built chain, leaf first; chainKnown false when it cannot be read.
    std::vector<TrustChainElement> chain;
    bool chainKnown = true;
};

struct TrustRequest
{
    // The certificate, then intermediates that may help build its chain (DER).
    std::vector<std::vector<unsigned char>> certificates;
    // The anchors of this evaluation (borrowed; null for none).
    STACK_OF(X509)* anchors = nullptr;
    // Server-authentication policy: purpose TLS server and, with a host name, its check.
    bool serverPolicy = false;
    std::string hostName;
};

class CTrustEvaluator
{
public:
    // What Evaluate answers besides 0.
    static constexpr long EVALUATION_FAILED = -1;  // bad input or no resources
    // Keys below this OpenSSL security level (RSA 2048, EC 224, no MD5/SHA-1) are refused.
    static constexpr int AUTH_LEVEL = 2;

    virtual ~CTrustEvaluator() = default;
    // 0 and the outcome, or EVALUATION_FAILED when no evaluation could be made.
    virtual long Evaluate(const TrustRequest& request, TrustOutcome& outcome) const;

    // The status code of one OpenSSL verification error (X509_V_ERR_*); INVALID_CERTIFICATE
    // for an error without a row.
    static uint32_t StatusCodeOfVerifyError(int error);
    // Whether an evaluation that met this status may still be confirmed by the user.
    static bool IsRecoverable(uint32_t status);
    // How many evaluations were made rather than answered again.
    static unsigned long EvaluationCount();

private:
    long evaluateNow(const TrustRequest& request, TrustOutcome& outcome) const;
};

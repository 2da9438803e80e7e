// The keychain stores' certificate; see CMacCertificate.h.
#include "certs/CMacCertificate.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include "certs/CFileCertificate.h"
#include "certs/CIdentityFolder.h"
#include "certs/COpenSSLCertUtils.h"
#include "certs/COpenSSLCertificate.h"
#include "certs/CertConfirmReason.h"
#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"
#include "platform/CCertDecodeMemo.h"
#include "platform/CTokenIdentity.h"

namespace {

using SignKind = CPkcs11Module::SignKind;

// How a key signs a hash: the token mechanism and the digest it names.
struct KeyAlg
{
    SignKind kind;
    // 0 where no single digest is named: the MD5 and SHA-1 pair, and blocks the caller has already
    // padded.
    int mdNid;
};

// EC keys: by key size alone.
struct EcKeyAlgRow
{
    // Compared for equality with the certificate's key size, so a 224-bit key has no row and is
    // refused rather than rounded up to the next one.
    unsigned int bits;
    int mdNid;
    const char* sigalg;
};
constexpr EcKeyAlgRow EC_KEY_ALGS[] = {
    {256, NID_sha256, "ECDSA+SHA256"},
    {384, NID_sha384, "ECDSA+SHA384"},
    {521, NID_sha512, "ECDSA+SHA512"},
};

// RSA keys: by hash and padding. A padded block (no padding asked for) is signed raw.
struct RsaKeyAlgRow
{
    eHashAlg hash;
    eRSAPaddingType padding;
    SignKind kind;
    int mdNid;
};
// Hash and padding together are the lookup key. A pair without a row, such as MD5_SHA1 with PSS,
// cannot be signed.
constexpr RsaKeyAlgRow RSA_KEY_ALGS[] = {
    {HASH_ALG_MD5_SHA1, RSA_PADDING_TYPE_PKCS1, SignKind::RSA_PKCS1, 0},
    {HASH_ALG_SHA256, RSA_PADDING_TYPE_PKCS1, SignKind::RSA_PKCS1, NID_sha256},
    {HASH_ALG_SHA384, RSA_PADDING_TYPE_PKCS1, SignKind::RSA_PKCS1, NID_sha384},
    {HASH_ALG_SHA512, RSA_PADDING_TYPE_PKCS1, SignKind::RSA_PKCS1, NID_sha512},
    {HASH_ALG_SHA256, RSA_PADDING_TYPE_PSS, SignKind::RSA_PSS, NID_sha256},
    {HASH_ALG_SHA384, RSA_PADDING_TYPE_PSS, SignKind::RSA_PSS, NID_sha384},
    {HASH_ALG_SHA512, RSA_PADDING_TYPE_PSS, SignKind::RSA_PSS, NID_sha512},
};
// What an RSA token key offers: with raw RSA it signs blocks the caller padded, so PSS
// too; otherwise what the token pads itself, PKCS#1 v1.5 and PSS each where it has the
// mechanism.
constexpr const char* RSA_TOKEN_SIGALGS[] = {"RSA+SHA256",     "RSA+SHA384",     "RSA+SHA512",
                                             "RSA-PSS+SHA256", "RSA-PSS+SHA384", "RSA-PSS+SHA512"};
constexpr const char* RSA_PKCS1_TOKEN_SIGALGS[] = {"RSA+SHA256", "RSA+SHA384", "RSA+SHA512"};
// PSS with a salt of the digest's length fits a key of at least twice the digest and two bytes.
struct PssSigalg
{
    const char* sigalg;
    unsigned int digestBytes;
};
constexpr PssSigalg RSA_PSS_TOKEN_SIGALGS[] = {
    {"RSA-PSS+SHA256", 32}, {"RSA-PSS+SHA384", 48}, {"RSA-PSS+SHA512", 64}};

// Chooses how a key signs and writes out only on success. For EC keys hash and padding are
// ignored: a 384-bit key gives ECDSA with NID_sha384 whatever hash was passed. An EC size or RSA
// pair without a row gives UNEXPECTED, a key that is neither EC nor RSA gives BAD_PARAMETER.
long getKeyAlg(eCertKeyType keyType, unsigned int keyBits, eHashAlg hash, eRSAPaddingType padding, KeyAlg& out)
{
    if (keyType == CERT_KEY_TYPE_EC) {
        for (const EcKeyAlgRow& row : EC_KEY_ALGS) {
            if (row.bits == keyBits) {
                out = {SignKind::ECDSA, row.mdNid};
                return 0;
            }
        }
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    if (keyType != CERT_KEY_TYPE_RSA) return CERTIFICATE_ERROR_BAD_PARAMETER;
    // Answered before the table is searched, because the table has no rows for unpadded input; the
    // hash does not matter here.
    if (padding == RSA_PADDING_TYPE_NONE) {
        out = {SignKind::RSA_RAW, 0};
        return 0;
    }
    for (const RsaKeyAlgRow& row : RSA_KEY_ALGS) {
        if (row.hash == hash && row.padding == padding) {
            out = {row.kind, row.mdNid};
            return 0;
        }
    }
    return CERTIFICATE_ERROR_UNEXPECTED;
}

// The confirm-reason bit of one chain certificate's status code; IGNORED for codes that do
// not count without a revocation check, UNKNOWN_STATUS for codes without a row.
constexpr unsigned int IGNORED = 0;
// A marker, not a set of reason bits: it has every bit set, so a caller must compare against it
// before it ORs the result into its reasons.
constexpr unsigned int UNKNOWN_STATUS = 0xFFFFFFFF;

// Range ends are inclusive: 0x8001240E matches, 0x8001240F lies in no range and does not.
bool isRevocationInfoStatus(uint32_t code)
{
    return (code >= 0x8001240B && code <= 0x8001240E) || (code >= 0x80012412 && code <= 0x80012414) ||
           code == 0x8001241F || code == 0x80012421 || code == 0x80012423 || code == 0x80012424 ||
           (code >= 0x80012428 && code <= 0x8001242D);
}

// Maps one status code to one reason bit. The named codes are matched first and the revocation
// ranges only after them. IGNORED lets classifyDetails go on without adding anything, while
// UNKNOWN_STATUS makes it give up, so a new code needs a row here before chains that carry it can
// be classified.
unsigned int reasonOfStatus(uint32_t code, bool checkRevocation)
{
    switch (code) {
    case TrustStatus::CERT_EXPIRED:
        return CertConfirmReason::EXPIRED;
    case TrustStatus::CERT_NOT_VALID_YET:
        return CertConfirmReason::NOT_YET_VALID;
    case TrustStatus::CERT_REVOKED:
    case TrustStatus::CERT_SUSPENDED:
        return checkRevocation ? CertConfirmReason::REVOKED : IGNORED;
    case TrustStatus::INVALID_ANCHOR:
    case TrustStatus::INVALID_AUTHORITY:
    case TrustStatus::NOT_TRUSTED:
        return CertConfirmReason::UNTRUSTED_SOURCE;
    case TrustStatus::HOSTNAME_MISMATCH:
        return CertConfirmReason::NAME_MISMATCH;
    case TrustStatus::INVALID_KEY_USAGE:
    case TrustStatus::INVALID_EXTENDED_KEY_USAGE:
    case 0x8001241E:  // a server certificate without the TLS server usage
        return CertConfirmReason::WRONG_PURPOSE;
    case TrustStatus::UNSUPPORTED_KEY_SIZE:
        return CertConfirmReason::KEY_TOO_SHORT;
    default:
        if (isRevocationInfoStatus(code)) return checkRevocation ? CertConfirmReason::NO_REVOCATION_INFO : IGNORED;
        return UNKNOWN_STATUS;
    }
}

// Keeps the order of the input but leaves out entries that are empty or do not decode, so the
// stack can be shorter than the list. The result is null only when the stack itself could not be
// allocated.
X509StackPtr stackOfDers(const std::vector<std::vector<unsigned char>>& ders)
{
    X509StackPtr stack(sk_X509_new_null());
    for (const auto& der : ders) {
        if (!stack || der.empty()) continue;
        X509Ptr cert = CCertDecodeMemo::Decode(der);
        // sk_X509_push returns the new count, or 0 on failure. Ownership passes to the stack only
        // after a successful push; otherwise the X509Ptr still frees the certificate.
        if (cert && sk_X509_push(stack.get(), cert.get()) > 0) cert.release();
    }
    return stack;
}

}  // namespace

CMacCertificate::CMacCertificate(long& result, uint32_t storeType) : m_storeType(storeType)
{
    result = 0;
}

CMacCertificate::CMacCertificate(long& result, uint32_t storeType, std::shared_ptr<const CTokenIdentity> identity)
    : m_storeType(storeType)
{
    result = 0;
    // A null identity is no error: the object stays empty and result is 0.
    if (!identity) return;
    const std::vector<unsigned char>& der = identity->CertDer();
    result = OpenOpenSSLCert(static_cast<unsigned int>(der.size()), der.data());
    if (result != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificate::OpenOpenSSLCert", result);
        return;
    }
    m_tokenIdentity = std::move(identity);
    // Reached only once the certificate has opened and the identity is stored. The destructor
    // releases the login exactly when m_tokenIdentity is set, so hold and release pair up; the
    // early returns above leave it null.
    m_tokenIdentity->HoldLogin();
}

CMacCertificate::CMacCertificate(long& result, uint32_t storeType, const std::vector<unsigned char>& certDer,
                                 const CIdentityFolder& folder, const std::string& identityPath)
    : m_storeType(storeType)
{
    result = OpenOpenSSLCert(static_cast<unsigned int>(certDer.size()), certDer.data());
    if (result != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificate::OpenOpenSSLCert", result);
        return;
    }
    // The key is read from the identity file, under the folder's rules, when it signs.
    long rc = 0;
    auto file = std::unique_ptr<CFileCertificate>(
        new (std::nothrow) CFileCertificate(rc, storeType, m_pOSSLCert->GetX509Cert(), identityPath, identityPath));
    // Two different failures: a null pointer means the allocation failed, a nonzero rc is the code
    // the CFileCertificate constructor reported. The parsed certificate is dropped in both cases,
    // so a failed object does not look like an opened one.
    if (!file || rc != 0) {
        result = file ? rc : CERTIFICATE_ERROR_MEMALLOC_FAILED;
        m_pOSSLCert.reset();
        return;
    }
    file->SetFileRules(folder.FileRules());
    m_fileIdentity = std::move(file);
    // A copy of the folder, because the caller's reference may end before this certificate does
    // and DeleteFromStore still needs it.
    m_folder = std::make_unique<CIdentityFolder>(folder);
    m_identityPath = identityPath;
}

CMacCertificate::~CMacCertificate()
{
    // Overwrites a PIN that was set but not used by a signature.
    wipePassword();
    // The token's login lasts while a certificate of the token is held, no longer.
    if (m_tokenIdentity && m_tokenIdentity->ReleaseLogin() != CPkcs11Module::Status::OK) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "The smart-card token could not be logged out");
    }
}

void CMacCertificate::wipePassword()
{
    // The bytes are overwritten before clear, which only resets the length and can leave them in
    // the buffer. OPENSSL_cleanse is used because a plain memset on memory about to be dropped may
    // be optimized away.
    if (!m_password.empty()) OPENSSL_cleanse(m_password.data(), m_password.size());
    m_password.clear();
}

long CMacCertificate::Open(unsigned int length, const unsigned char* der)
{
    if (der == nullptr) return CERTIFICATE_ERROR_NULL_POINTER;
    // The old certificate is dropped before the new one is parsed, and m_der is filled only after
    // parsing succeeds. A failed Open therefore leaves the object empty, and Verify then returns
    // NULL_POINTER instead of judging the former certificate.
    m_der.clear();
    m_pOSSLCert.reset();
    const long rc = OpenOpenSSLCert(length, der);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificate::OpenOpenSSLCert", rc);
        return rc;
    }
    m_der.assign(der, der + length);
    return 0;
}

long CMacCertificate::DeleteFromStore()
{
    if (m_tokenIdentity) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Certificates on a smart-card token are not deleted");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // Only a certificate made from an identity folder has m_folder. One opened from plain DER has
    // nothing behind it to delete.
    if (!m_folder) return CERTIFICATE_ERROR_NULL_POINTER;
    const long rc = m_folder->Remove(m_identityPath);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIdentityFolder::Remove", rc);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

long CMacCertificate::SetPassword(const char* password)
{
    // With an identity file the password belongs to the file's key and is kept there. Otherwise it
    // is the token PIN and waits in m_password for the next signature. The old value is wiped
    // first, since an assignment could reallocate and leave it behind; a null password just clears
    // it.
    if (m_fileIdentity) return m_fileIdentity->SetPassword(password);
    wipePassword();
    if (password != nullptr) m_password = password;
    return 0;
}

long CMacCertificate::AddVerificationCert(unsigned int length, const unsigned char* der)
{
    if (length == 0 || der == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    // Copied, so the caller may free its buffer. Duplicates are kept, and the order of the calls
    // is the order in the trust request.
    m_verificationCerts.emplace_back(der, der + length);
    return 0;
}

// Evaluates the opened certificate, then adds the findings of the status classification, the FIPS
// check and the pin check. A return of 0 does not mean trusted: the findings are the bits in
// confirmReasons, which the caller has to look at. A nonzero return means that the evaluation or
// classification failed or that the pin check did not pass.
long CMacCertificate::Verify(eCertContextID context, bool checkRevocation, const char* hostName,
                             unsigned int& confirmReasons)
{
    if (m_der.empty() || !m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;

    TrustRequest request;
    // The leaf goes first, followed by the added intermediates; the evaluation takes the first
    // certificate as the one to judge.
    request.certificates.push_back(m_der);
    request.certificates.insert(request.certificates.end(), m_verificationCerts.begin(), m_verificationCerts.end());
    request.anchors = m_anchors;
    // The host name is checked for a TLS gateway only.
    request.serverPolicy = context == CERT_CONTEXT_SSL;
    if (request.serverPolicy && hostName != nullptr) request.hostName = hostName;

    // Shared by all calls that have no evaluator of their own set.
    static const CTrustEvaluator openSSLEvaluation;
    const CTrustEvaluator& evaluator = m_evaluator ? *m_evaluator : openSSLEvaluation;
    TrustOutcome outcome;
    const long evaluated = evaluator.Evaluate(request, outcome);
    if (evaluated != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to evaluate trust (%ld).", evaluated);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }

    // Collected apart from the caller's bits and merged at each exit after classification, so
    // findings made before a classification error are reported as well.
    unsigned int reasons = 0;
    const long classified = classifyOutcome(outcome, context, checkRevocation, reasons);
    if (classified != 0) {
        confirmReasons |= reasons;
        return classified;
    }
    // confirmReasons may arrive with bits already set. Expiry does not count for code signing, so
    // an incoming EXPIRED bit is removed here; classifyDetails removes the one it finds itself.
    if (context == CERT_CONTEXT_CODE_SIGN) confirmReasons &= ~static_cast<unsigned int>(CertConfirmReason::EXPIRED);
    // The chain the evaluation built, when it was read.
    const bool chainRead = outcome.chainKnown && (outcome.result == TrustResult::Proceed ||
                                                  outcome.result == TrustResult::Unspecified ||
                                                  outcome.result == TrustResult::Confirm ||
                                                  outcome.result == TrustResult::RecoverableTrustFailure);

    // With a chain at hand each of its certificates is checked, up to the first that fails;
    // without one only the leaf can be.
    if (COpenSSLCertificate::InFipsMode() || COpenSSLCertificate::InStrictMode()) {
        long rc = 0;
        if (chainRead) {
            rc = verifyFIPSPolicy(outcome.chain, reasons);
        } else {
            rc = m_pOSSLCert->IsFIPSCompliant(reasons);
        }
        // Any failure counts as not compliant, including a certificate that could not be opened.
        // It adds a reason but does not change the return value.
        if (rc != 0) reasons |= CertConfirmReason::NOT_FIPS_COMPLIANT;
    }

    long result = 0;
    if (!m_certificatePinList.empty()) {
        std::vector<std::vector<unsigned char>> chain;
        if (chainRead) {
            for (const TrustChainElement& element : outcome.chain) chain.push_back(element.der);
        } else {
            // No built chain to compare, so the pins are matched against what was supplied: the
            // leaf and the added intermediates, without the anchors.
            chain = request.certificates;
        }
        result = verifyCertificatePinPolicy(chain);
        if (result != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CMacCertificate::verifyCertificatePinPolicy", result);
            // Only a real mismatch sets the bit. Another error, such as a failed allocation of the
            // stack, reaches the caller through the return value alone.
            if (result == CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED) reasons |= CertConfirmReason::PIN_FAILED;
        }
    }
    confirmReasons |= reasons;
    return result;
}

// Sorts the overall result into three groups: accepted adds no reason, refused adds DISTRUSTED,
// and the two results that leave room for a decision go to classifyDetails. That last group is the
// only source of a nonzero return.
long CMacCertificate::classifyOutcome(const TrustOutcome& outcome, eCertContextID context, bool checkRevocation,
                                      unsigned int& reasons) const
{
    switch (outcome.result) {
    case TrustResult::Proceed:
    case TrustResult::Unspecified:
        // Logged only: the acceptance stands, and Verify falls back to the supplied certificates
        // for its FIPS and pin checks.
        if (!outcome.chainKnown) CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to get trust result.");
        return 0;
    case TrustResult::Deny:
    case TrustResult::FatalTrustFailure:
    case TrustResult::OtherError:
        if (!outcome.resultCodeKnown) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to get the evaluation's result code.");
            reasons |= CertConfirmReason::UNSPECIFIED;
        } else if (outcome.resultCode == TrustStatus::CERT_REVOKED ||
                   outcome.resultCode == TrustStatus::CERT_SUSPENDED) {
            // Set whether or not a revocation check was asked for, unlike the same codes on a
            // chain element. A revoked certificate that was denied ends with REVOKED and
            // DISTRUSTED together.
            reasons |= CertConfirmReason::REVOKED;
        }
        reasons |= CertConfirmReason::DISTRUSTED;
        return 0;
    case TrustResult::Confirm:
    case TrustResult::RecoverableTrustFailure:
        return classifyDetails(outcome, context, checkRevocation, reasons);
    case TrustResult::Invalid:
    default:
        // A result value without its own case lands here too, so an unfamiliar one counts as
        // distrust and not as acceptance.
        reasons |= CertConfirmReason::DISTRUSTED;
        return 0;
    }
}

// Reads the overall code first, then the flags and codes of each chain certificate, and last
// checks where the chain ends. Reasons only accumulate until the code-signing exception, so the
// same finding from two sources does no harm.
long CMacCertificate::classifyDetails(const TrustOutcome& outcome, eCertContextID context, bool checkRevocation,
                                      unsigned int& reasons) const
{
    if (!outcome.resultCodeKnown) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to get the evaluation's result code.");
        reasons |= CertConfirmReason::UNSPECIFIED;
        return 0;
    }
    switch (outcome.resultCode) {
    case TrustStatus::CERT_EXPIRED:
        reasons |= CertConfirmReason::EXPIRED;
        break;
    case TrustStatus::CERT_NOT_VALID_YET:
        reasons |= CertConfirmReason::NOT_YET_VALID;
        break;
    case TrustStatus::INVALID_ANCHOR:
    case TrustStatus::NOT_TRUSTED:
        reasons |= CertConfirmReason::UNTRUSTED_SOURCE;
        break;
    case TrustStatus::CRL_NOT_VALID_YET:
        if (checkRevocation) reasons |= CertConfirmReason::NO_REVOCATION_INFO;
        break;
    // Other overall codes add nothing here; the chain below has to explain them, and the last test
    // covers a Confirm that nothing explained.
    default:
        break;
    }
    if (!outcome.chainKnown) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to get trust result.");
        reasons |= CertConfirmReason::UNSPECIFIED;
        return 0;
    }
    for (const TrustChainElement& element : outcome.chain) {
        if ((element.statusBits & TrustCertBits::EXPIRED) != 0) {
            reasons |= CertConfirmReason::EXPIRED;
        } else if ((element.statusBits & TrustCertBits::NOT_VALID_YET) != 0) {
            // Looked at only when EXPIRED is not flagged, so one element's flags give at most one
            // of the two date reasons.
            reasons |= CertConfirmReason::NOT_YET_VALID;
        }
        for (uint32_t code : element.statusCodes) {
            if (code == TrustStatus::OK) continue;
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Server Certificate Verification: status 0x%08X",
                          static_cast<unsigned int>(code));
            const unsigned int bit = reasonOfStatus(code, checkRevocation);
            // Ends the whole classification, including the anchor test below. Bits found so far
            // stay in reasons, and Verify still passes them on with the error.
            if (bit == UNKNOWN_STATUS) return CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
            reasons |= bit;
        }
    }
    // Has to follow the loop, which may set EXPIRED again, and precede the test for no reasons. An
    // anchored code-signing chain whose only finding is expiry drops to 0 here; with the result
    // Confirm it then gets UNSPECIFIED, with RecoverableTrustFailure it stays 0.
    if (context == CERT_CONTEXT_CODE_SIGN) reasons &= ~static_cast<unsigned int>(CertConfirmReason::EXPIRED);
    // The chain runs from the leaf to its end, so only the last element can show that it reached a
    // trust anchor.
    if (outcome.chain.empty() || (outcome.chain.back().statusBits & TrustCertBits::IN_ANCHORS) == 0) {
        reasons |= CertConfirmReason::UNTRUSTED_SOURCE;
    } else if (reasons == 0 && outcome.result == TrustResult::Confirm) {
        reasons |= CertConfirmReason::UNSPECIFIED;
    }
    return 0;
}

// Opens each element afresh from its DER and stops at the first that fails; reasons keeps what the
// checks added until then.
long CMacCertificate::verifyFIPSPolicy(const std::vector<TrustChainElement>& chain, unsigned int& reasons) const
{
    long result = 0;
    for (const TrustChainElement& element : chain) {
        long rc = 0;
        COpenSSLCertificate cert(rc);
        if (rc == 0) rc = cert.Open(static_cast<unsigned int>(element.der.size()), element.der.data());
        if (rc == 0) rc = cert.IsFIPSCompliant(reasons);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::IsFIPSCompliant", rc);
            return rc;
        }
        result = rc;
    }
    return result;
}

long CMacCertificate::verifyCertificatePinPolicy(const std::vector<std::vector<unsigned char>>& chain) const
{
    X509StackPtr stack = stackOfDers(chain);
    if (!stack) return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    return CFileCertificate::VerifyChainPins(m_certificatePinList, stack.get());
}

// Tells a TLS client which signature algorithms this key can serve and in which form SignHash
// expects its input. The outputs are reset first, so they have defined values on every error. File
// identities answer for themselves; for a token the list comes from the key's type and size and
// the token's mechanisms.
long CMacCertificate::GetClientSignCapabilities(std::string& algorithms, bool& pssOrEcdsa, eRSADigestFormat& format)
{
    algorithms.clear();
    pssOrEcdsa = false;
    format = RSA_DIGEST_FORMAT_NOT_APPLICABLE;
    if (!m_pOSSLCert) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "OpenSSL cert pointer is null");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    if (!HasIdentity()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Certificate has no private key");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    if (m_fileIdentity) return m_fileIdentity->GetClientSignCapabilities(algorithms, pssOrEcdsa, format);
    eCertKeyType keyType = CERT_KEY_TYPE_UNKNOWN;
    unsigned int bits = 0;
    unsigned int maxSignature = 0;
    const long rc = m_pOSSLCert->GetKeyInfo(keyType, bits, maxSignature);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::GetKeyInfo", rc);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    // What the token can sign with; a token that cannot tell is taken to sign every form.
    std::vector<unsigned long> mechanisms;
    const bool mechanismsKnown = m_tokenIdentity->SignMechanisms(mechanisms) == CPkcs11Module::Status::OK;
    // True for every mechanism when the list could not be read, so an unreadable token is offered
    // in full and a wrong guess shows up only when it signs.
    const auto offers = [&](unsigned long mechanism) {
        return !mechanismsKnown || std::find(mechanisms.begin(), mechanisms.end(), mechanism) != mechanisms.end();
    };
    if (!mechanismsKnown) CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "The token's mechanisms cannot be read");
    if (keyType == CERT_KEY_TYPE_EC) {
        for (const EcKeyAlgRow& row : EC_KEY_ALGS) {
            // The sizes in the table differ, so at most one row fits: a 384-bit key offers just
            // ECDSA+SHA384.
            if (row.bits == bits && offers(CPkcs11Module::MECHANISM_ECDSA)) {
                AddSigalgToList(row.sigalg, algorithms);
                pssOrEcdsa = true;
            }
        }
    } else if (keyType == CERT_KEY_TYPE_RSA) {
        if (offers(CPkcs11Module::MECHANISM_RSA_X_509)) {
            // The token signs the block the caller padded (PKCS#1 v1.5 or PSS alike).
            format = RSA_DIGEST_FORMAT_PADDED_DIGEST;
            // All six fit because the padding is done before the token sees the block. The
            // matching SignHash call passes RSA_PADDING_TYPE_NONE, which getKeyAlg turns into
            // RSA_RAW.
            for (const char* sigalg : RSA_TOKEN_SIGALGS) AddSigalgToList(sigalg, algorithms);
            pssOrEcdsa = true;
        } else {
            // Without raw RSA the token pads itself: PKCS#1 v1.5 and PSS by their own mechanisms.
            if (offers(CPkcs11Module::MECHANISM_RSA_PKCS)) {
                for (const char* sigalg : RSA_PKCS1_TOKEN_SIGALGS) AddSigalgToList(sigalg, algorithms);
            }
            if (offers(CPkcs11Module::MECHANISM_RSA_PKCS_PSS)) {
                for (const PssSigalg& row : RSA_PSS_TOKEN_SIGALGS) {
                    // A 1024-bit key has 128 bytes. SHA-512 needs 2 * 64 + 2 = 130 and is left
                    // out, while SHA-384 needs 98 and stays. Offering the first would let a
                    // handshake choose a signature that the key cannot hold.
                    if (bits / 8 < 2 * row.digestBytes + 2) continue;
                    AddSigalgToList(row.sigalg, algorithms);
                    pssOrEcdsa = true;
                }
            }
            // Set only when something was listed; otherwise the format stays NOT_APPLICABLE beside
            // the error returned below.
            if (!algorithms.empty()) format = RSA_DIGEST_FORMAT_DIGEST_AND_PADDING;
        }
    }
    if (algorithms.empty()) CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "The token offers no mechanism for its key");
    return algorithms.empty() ? CERTIFICATE_ERROR_UNEXPECTED : 0;
}

// Can be called twice: first with a null signature and length 0, which returns INSUFFICIENT_BUFFER
// and the size needed in signatureLength, then with a buffer of that size. On success
// signatureLength is the number of bytes written.
long CMacCertificate::SignHash(const unsigned char* hash, unsigned int hashLength, unsigned char* signature,
                               unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType padding)
{
    if (hash == nullptr || (signature == nullptr && signatureLength != 0)) return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    eCertKeyType keyType = CERT_KEY_TYPE_UNKNOWN;
    unsigned int bits = 0;
    unsigned int maxSignature = 0;
    long rc = m_pOSSLCert->GetKeyInfo(keyType, bits, maxSignature);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::GetKeyInfo", rc);
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    // Comes before the identity and algorithm checks, so a size query works even for a certificate
    // without a key. The size is an upper limit; the signature may be shorter.
    if (signatureLength < maxSignature) {
        signatureLength = maxSignature;
        return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    }
    if (!HasIdentity()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Certificate has no private key");
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    // Looked up before the two kinds of identity part, so file keys and token keys refuse the same
    // combinations.
    KeyAlg alg{};
    rc = getKeyAlg(keyType, bits, algorithm, padding, alg);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "getKeyAlg", rc, "key type %d, %u bits, hash %d, padding %d",
                              static_cast<int>(keyType), bits, static_cast<int>(algorithm), static_cast<int>(padding));
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    if (m_fileIdentity) {
        return m_fileIdentity->SignHash(hash, hashLength, signature, signatureLength, algorithm, padding);
    }
    return signOnToken(hash, hashLength, signature, signatureLength, algorithm, padding, keyType, bits);
}

// Runs only behind the checks of SignHash: a token identity is present and the buffer holds at
// least the key's largest signature.
long CMacCertificate::signOnToken(const unsigned char* hash, unsigned int hashLength, unsigned char* signature,
                                  unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType padding,
                                  eCertKeyType keyType, unsigned int keyBits)
{
    KeyAlg alg{};
    // The result can be ignored because SignHash has just made the same lookup with the same
    // arguments and returned if it failed.
    getKeyAlg(keyType, keyBits, algorithm, padding, alg);
    // A working copy, since the caller's hash is const and the digest adjustment for EC keys
    // changes its vector in place.
    std::vector<unsigned char> input(hash, hash + hashLength);
    if (keyType == CERT_KEY_TYPE_EC) {
        const long rc = COpenSSLCertUtils::AdjustECDSADigest(input, keyBits, algorithm);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::AdjustECDSADigest", rc);
            return CERTIFICATE_ERROR_SIGN_FAILED;
        }
    }
    std::vector<unsigned char> made;
    const CPkcs11Module::Status status = m_tokenIdentity->Sign(alg.kind, alg.mdNid, input, m_password, made);
    // The PIN served this one login.
    wipePassword();
    OPENSSL_cleanse(input.data(), input.size());
    switch (status) {
    case CPkcs11Module::Status::OK:
        break;
    case CPkcs11Module::Status::PIN_NEEDED:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "The smart-card token needs its PIN");
        // The same code as for a refused PIN: in both cases the caller can ask for a PIN, set it
        // and sign again. A locked PIN gives SIGN_FAILED instead, because another entry would not
        // help.
        return CERTIFICATE_ERROR_BAD_PASSWORD;
    case CPkcs11Module::Status::PIN_INCORRECT:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "The smart-card token refused the PIN");
        return CERTIFICATE_ERROR_BAD_PASSWORD;
    case CPkcs11Module::Status::PIN_LOCKED:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "The smart-card token's PIN is locked");
        return CERTIFICATE_ERROR_SIGN_FAILED;
    case CPkcs11Module::Status::TOKEN_ABSENT:
    case CPkcs11Module::Status::KEY_ABSENT:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "The smart-card token or its key is not present");
        return CERTIFICATE_ERROR_CERT_KEY_NOT_FOUND;
    default:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Signing on the smart-card token failed");
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    // The conversion comes before the size check and the copy, since the converted form is what
    // the caller receives and its length can differ from the token's output.
    if (keyType == CERT_KEY_TYPE_EC) {
        std::vector<unsigned char> raw;
        const long rc = COpenSSLCertUtils::GetRawSigFromECDSASig(keyBits, made, raw);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::GetRawSigFromECDSASig", rc);
            return CERTIFICATE_ERROR_SIGN_FAILED;
        }
        made.swap(raw);
    }
    // signatureLength still holds the buffer's capacity here; it becomes the real length only
    // after the copy.
    if (made.size() > signatureLength) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "The token returned more data than expected");
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    std::memcpy(signature, made.data(), made.size());
    signatureLength = static_cast<unsigned int>(made.size());
    return 0;
}

long CMacCertificate::FromSmartcard(bool& fromSmartcard)
{
    // Decided by the store the certificate came from, not by whether it holds a token identity, so
    // a plain certificate opened by the smart-card store also answers true.
    fromSmartcard = m_storeType == CERT_STORE_MAC_SCARD;
    return 0;
}

long CMacCertificate::GetSubjectAltName(CSubjectAltName& names) const
{
    // An object that is empty or failed to open has no parsed certificate to ask.
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    const long rc = m_pOSSLCert->GetSubjectAltName(names);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::GetSubjectAltName", rc);
    return rc;
}

long CMacCertificate::GetCNList(std::list<std::string>& names) const
{
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    const long rc = m_pOSSLCert->GetCNList(names);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::GetCNList", rc);
    return rc;
}

// Gives the certificates that can accompany this one, from the identity file or from the token. A
// certificate without an identity gives an empty list and 0, so an empty list is not an error.
long CMacCertificate::GetCompanionCertificates(std::list<std::vector<unsigned char>>& ders) const
{
    ders.clear();
    if (m_fileIdentity) return m_fileIdentity->GetCompanionCertificates(ders);
    if (m_tokenIdentity) {
        ders.assign(m_tokenIdentity->TokenCertificates().begin(), m_tokenIdentity->TokenCertificates().end());
    }
    return 0;
}

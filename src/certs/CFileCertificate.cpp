// The PEM file store's certificate (see CFileCertificate.h).
#include "certs/CFileCertificate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "certs/CCertFileAccess.h"
#include "certs/CCertStore.h"
#include "certs/CFileCertStore.h"
#include "certs/COpenSSLCertUtils.h"
#include "certs/COpenSSLCertificate.h"
#include "certs/CSubjectAltName.h"
#include "certs/CVerifyServerName.h"
#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"
#include "crypt/COpensslUtility.h"
#include "platform/CCertDecodeMemo.h"
#include "platform/OpenSSLPtr.h"

namespace {

// The three numbers are logged by VerifyChainPins: the first on entry, then either the success one
// with the matching certificate's common names or the failure one with a listing of what did not
// match. A null chain logs only the first.
constexpr Logging::MessageID MID_KVNCOMMONCRYPT_I_CERT_PIN_CHECK = 6204;
constexpr Logging::MessageID MID_KVNCOMMONCRYPT_E_CERT_PIN_CHECK_FAILURE = 6205;
constexpr Logging::MessageID MID_KVNCOMMONCRYPT_I_CERT_PIN_CHECK_SUCCESS = 6206;

// What the verification callback reads and collects for one X509_verify_cert; it travels
// as ex-data of that verification's own store context.
struct FileCertVerifyState
{
    // Filled by Verify from isTrusted before the run starts; the callback only reads it, to lift
    // errors that do not matter when the leaf itself is among the trust anchors.
    bool leafTrusted = false;
    // CertConfirmReason bits, one ORed in for an error the callback lets pass; Verify merges them
    // into the caller's confirmReasons after the run.
    unsigned int reasons = 0;
};

// OpenSSL hands out ex-data slots per process, so the slot is requested once and kept in a
// function static, whose initialisation C++ makes thread-safe. Verify and verify_callback must
// both go through here to meet in the same slot.
int fileCertVerifyExIndex()
{
    static const int index = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// A new stack holding references to the certificates of the given stacks, in order.
X509StackPtr fileCertJoinStacks(STACK_OF(X509)* first, STACK_OF(X509)* second)
{
    // Either argument may be null and then counts as empty, so the result is an empty stack, not
    // null, when there is nothing to join. Null comes back only when memory for the stack or an
    // entry runs out.
    X509StackPtr joined(sk_X509_new_null());
    if (!joined) {
        return nullptr;
    }
    for (STACK_OF(X509)* part : {first, second}) {
        for (int i = 0; part != nullptr && i < sk_X509_num(part); ++i) {
            // The joined stack needs a reference of its own, since it and the source stack are
            // freed independently. An entry whose count cannot be raised is left out instead of
            // failing the whole join.
            X509* cert = sk_X509_value(part, i);
            if (cert == nullptr || X509_up_ref(cert) != 1) {
                continue;
            }
            // Holds the new reference until the push has succeeded; on the early return it is
            // dropped here, so the source stack's count stays balanced.
            X509Ptr reference(cert);
            if (sk_X509_push(joined.get(), reference.get()) <= 0) {
                return nullptr;
            }
            reference.release();  // the stack's now
        }
    }
    return joined;
}

// The security level of every chain verified here: keys of at least 112 bits of security
// (RSA 2048, EC 224) and signatures without MD5 or SHA-1, the trust anchor's own
// signature excepted.
constexpr int FILE_CERT_AUTH_LEVEL = 2;

// The rules of a key file when the store gave none.
CCertFileAccess::Rules fileCertDefaultRules(uint32_t storeType)
{
    // A user store's files are judged against the effective user of the running process, so these
    // defaults fit only when that process runs as the store's owner.
    return storeType == CERT_STORE_PEM_MACHINE ? CCertFileAccess::MachineRules()
                                               : CCertFileAccess::AccountRules(::geteuid());
}

}  // namespace

CFileCertificate::CFileCertificate(long& status, uint32_t storeType)
    : m_storeType(storeType), m_fileRules(fileCertDefaultRules(storeType))
{
    status = 0;
}

// m_pOSSLCert is set only after the inner certificate reports success. After a failure the object
// exists but stays empty, and the methods that need the certificate return an error code;
// getKeyInfo alone relies on its callers to have checked.
CFileCertificate::CFileCertificate(long& status, uint32_t storeType, X509* cert)
    : m_storeType(storeType), m_fileRules(fileCertDefaultRules(storeType))
{
    status = 0;
    auto inner = std::unique_ptr<COpenSSLCertificate>(new (std::nothrow) COpenSSLCertificate(cert, status));
    if (!inner) {
        status = CERTIFICATE_ERROR_MEMALLOC_FAILED;
        return;
    }
    if (status != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::COpenSSLCertificate", status);
        return;
    }
    m_pOSSLCert = std::move(inner);
}

// Delegates first and then records the paths, even when status reports a failure. An empty keyPath
// has a meaning later: GetProperties and GetCertType present such a certificate as a server
// certificate.
CFileCertificate::CFileCertificate(long& status, uint32_t storeType, X509* cert, std::string certPath,
                                   std::string keyPath)
    : CFileCertificate(status, storeType, cert)
{
    m_certPath = std::move(certPath);
    m_privateKeyPath = std::move(keyPath);
}

CFileCertificate::~CFileCertificate()
{
    // std::string does not clear its memory on destruction, so the key password is overwritten
    // before the buffer goes back to the heap.
    if (!m_password.empty()) {
        OPENSSL_cleanse(m_password.data(), m_password.size());
    }
}

long CFileCertificate::Open(unsigned int length, const unsigned char* der)
{
    if (length == 0 || der == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const long rc = OpenOpenSSLCert(length, der);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificate::OpenOpenSSLCert", rc);
        return rc;
    }
    // A zero return from OpenOpenSSLCert is not taken as enough: the other methods depend on
    // m_pOSSLCert, so an unset pointer is turned into an open failure here.
    if (!m_pOSSLCert) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CCertificate::OpenOpenSSLCert", CERTIFICATE_ERROR_OPEN_FAILED,
                              "m_pOSSLCert = NULL");
        return CERTIFICATE_ERROR_OPEN_FAILED;
    }
    return 0;
}

long CFileCertificate::DeleteFromStore()
{
    // Without a certificate path the object did not come from a store file, for instance one
    // opened from bare DER, and there is nothing to remove.
    if (m_certPath.empty()) {
        return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
    }
    long rc = 0;
    // The key goes first and the certificate second, and a failure on one does not stop the
    // attempt on the other. A remaining file therefore gives the delete error even if its partner
    // is gone.
    for (const std::string* path : {&m_privateKeyPath, &m_certPath}) {
        if (path->empty()) {
            continue;
        }
        // A file that has already disappeared counts as deleted, so repeating the call after a
        // success gives 0 again.
        if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
            // errno is saved at once because the logging call may change it before it is
            // formatted.
            const int error = errno;
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "unlink", CERTSTORE_ERROR_CERT_DELETE_FAILED,
                                  "Could not remove %s (errno %d)", path->c_str(), error);
            rc = CERTSTORE_ERROR_CERT_DELETE_FAILED;
        }
    }
    return rc;
}

long CFileCertificate::SetPassword(const char* password)
{
    // Null leaves the stored password as it is; an empty string clears it. The old characters are
    // wiped before the assignment, which may move to a new buffer or leave the tail of a longer
    // password behind.
    if (password != nullptr) {
        if (!m_password.empty()) {
            OPENSSL_cleanse(m_password.data(), m_password.size());
        }
        m_password = password;
    }
    return 0;
}

// Replaces the earlier anchors instead of adding to them, and keeps references of its own, so the
// caller may free its stack afterwards. If the copy fails the earlier anchors stay. Verify drops
// the anchors when it ends, so they have to be set again before the next one.
long CFileCertificate::SetTrusted(STACK_OF(X509)* trusted)
{
    if (trusted == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    X509StackPtr copy = fileCertJoinStacks(trusted, nullptr);
    if (!copy) {
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    m_trusted = std::move(copy);
    return 0;
}

// Collects intermediates that may help to complete a chain. They go into m_untrusted, which Verify
// passes as untrusted input, so adding a certificate here does not make it a trust anchor. Unlike
// the anchors, they are kept after a verification.
long CFileCertificate::AddVerificationCert(unsigned int length, const unsigned char* der)
{
    if (der == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (!m_untrusted) {
        m_untrusted.reset(sk_X509_new_null());
        if (!m_untrusted) {
            return CERTIFICATE_ERROR_MEMALLOC_FAILED;
        }
    }
    X509Ptr cert = CCertDecodeMemo::Decode(std::span<const unsigned char>(der, length));
    // One undecodable certificate is skipped with 0, so the remaining ones can still be added; if
    // it was needed, the chain simply fails to complete in Verify. The error queue is emptied so
    // that later OpenSSL calls do not report this failure as theirs.
    if (!cert) {
        ERR_clear_error();
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Verification certificate does not decode; passed over");
        return 0;
    }
    if (sk_X509_push(m_untrusted.get(), cert.get()) <= 0) {
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    cert.release();  // the stack's now
    return 0;
}

// True when the leaf itself, not merely its issuer, is among the anchors, as with an accepted
// gateway certificate. The match is on the SHA-1 digest of the full encoding, so a renewed
// certificate with the same name and key does not match.
bool CFileCertificate::isTrusted() const
{
    X509* leaf = m_pOSSLCert ? m_pOSSLCert->GetX509Cert() : nullptr;
    if (leaf == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected NULL cert");
        return false;
    }
    // Verify releases the anchors at its end, so outside a verification this gives false until
    // SetTrusted is called again.
    if (!m_trusted) {
        return false;
    }
    unsigned char leafDigest[EVP_MAX_MD_SIZE];
    unsigned int leafLength = 0;
    if (X509_digest(leaf, EVP_sha1(), leafDigest, &leafLength) != 1) {
        return false;
    }
    for (int i = 0; i < sk_X509_num(m_trusted.get()); ++i) {
        X509* anchor = sk_X509_value(m_trusted.get(), i);
        if (anchor == nullptr) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected NULL cert in trusted stack");
            continue;
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (X509_digest(anchor, EVP_sha1(), digest, &length) == 1 && length == leafLength &&
            std::memcmp(digest, leafDigest, length) == 0) {
            return true;
        }
    }
    return false;
}

// Runs in stages: chain building through verify_callback, then the server name (SSL context only),
// then pins, then FIPS policy. An error the callback does not accept ends it at once. Otherwise
// findings gather in confirmReasons, and any bit left there at the end gives the ask-user status.
// Bits set by the caller beforehand count too, so confirmReasons should start at 0.
long CFileCertificate::Verify(eCertContextID context, bool /*strict*/, const char* hostName,
                              unsigned int& confirmReasons)
{
    X509* leaf = m_pOSSLCert ? m_pOSSLCert->GetX509Cert() : nullptr;
    if (leaf == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    // The trust anchors last one verification, whatever its outcome; isTrusted and the FIPS
    // check read them meanwhile.
    struct AnchorsOfOneVerification
    {
        X509StackPtr& anchors;
        ~AnchorsOfOneVerification() { anchors.reset(); }
    } anchorsScope{m_trusted};

    // The store stays empty and no default system locations are loaded, so the stack given through
    // SetTrusted is the sole source of trust anchors.
    X509StorePtr store(X509_STORE_new());
    if (!store) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "X509_STORE_new", CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED);
        return CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
    }
    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "X509_STORE_CTX_new",
                            CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED);
        return CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
    }
    if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf, m_untrusted.get()) != 1) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "X509_STORE_CTX_init",
                            CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED);
        return CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
    }
    // The set0 call borrows the stack and makes the context look issuers up there instead of in
    // the empty store. With no anchors set, the lookup goes to that empty store and finds nothing.
    if (m_trusted) {
        X509_STORE_CTX_set0_trusted_stack(ctx.get(), m_trusted.get());
    }
    // Has to follow X509_STORE_CTX_init, which creates the parameters that are changed here.
    X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(ctx.get()), FILE_CERT_AUTH_LEVEL);
    // Lives on this stack frame and is reached by the callback through a plain pointer, so it must
    // outlast X509_verify_cert.
    FileCertVerifyState state;
    state.leafTrusted = isTrusted();
    X509_STORE_CTX_set_ex_data(ctx.get(), fileCertVerifyExIndex(), &state);
    // A TLS gateway certificate has to be fit for server use; for IPsec and code signing any
    // purpose passes, so WRONG_PURPOSE does not arise from the purpose check there.
    const int purpose = (context == CERT_CONTEXT_IPSEC || context == CERT_CONTEXT_CODE_SIGN) ? X509_PURPOSE_ANY
                                                                                             : X509_PURPOSE_SSL_SERVER;
    X509_STORE_CTX_set_purpose(ctx.get(), purpose);
    X509_STORE_CTX_set_verify_cb(ctx.get(), verify_callback);
    const int verified = X509_verify_cert(ctx.get());
    // Merged before the result is looked at, so the caller also sees the reasons gathered up to a
    // hard failure.
    confirmReasons |= state.reasons;

    long status = 0;
    // Reached when the callback let an error stand, such as a signature that does not match. This
    // is final: name, pins and FIPS policy are not looked at.
    if (verified != 1) {
        const int error = X509_STORE_CTX_get_error(ctx.get());
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "X509_verify_cert",
                              CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED, "%s",
                              X509_verify_cert_error_string(error));
        ERR_clear_error();
        return CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
    }

    // Cleared only when the name check itself breaks down, as opposed to a name that merely does
    // not match.
    bool checkPins = true;
    if (context == CERT_CONTEXT_CODE_SIGN) {
        // For code signing an expired certificate is acceptable by itself: if EXPIRED was the only
        // bit, the result becomes 0. Other reasons, NOT_YET_VALID among them, remain.
        confirmReasons &= ~static_cast<unsigned int>(CertConfirmReason::EXPIRED);
    } else if (context == CERT_CONTEXT_SSL) {
        CSubjectAltName altNames;
        long rc = m_pOSSLCert->GetAltNameExtensions(altNames);
        // Failing to read the alternative names or the common names is only logged; the comparison
        // goes ahead with whatever was collected, and an absent host name is compared as an empty
        // string.
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "COpenSSLCertificate::GetAltNameExtensions", rc);
        }
        std::list<std::string> commonNames;
        rc = COpenSSLCertUtils::GetDistNameListByNID(leaf, NID_commonName, commonNames);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "COpenSSLCertUtils::GetDistNameListByNID", rc);
        }
        rc = CVerifyServerName::VerifyCertName(hostName != nullptr ? hostName : "", altNames, commonNames);
        // A mismatch is recorded but does not return yet, so the pin and FIPS checks below can
        // still add a finding that weighs more.
        if (rc == CERTIFICATE_ERROR_VERIFY_NAME_FAILED) {
            confirmReasons |= CertConfirmReason::NAME_MISMATCH;
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "server name verification failed");
            status = rc;
        } else if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CVerifyServerName::VerifyCertName", rc);
            status = rc;
            checkPins = false;
        }
    }

    // Pins are checked only while the outcome is still good or one the user may accept; a harder
    // failure keeps its status.
    if (checkPins && !m_certificatePinList.empty() && (status == 0 || CCertStore::IsAskUserVerifyStatus(status))) {
        X509StackPtr chain(X509_STORE_CTX_get1_chain(ctx.get()));
        // The pin result replaces the name status, but the reason bit survives. With a wrong name
        // and matching pins, status goes from VERIFY_NAME_FAILED to 0 while NAME_MISMATCH stays in
        // confirmReasons, so the last line returns the ask-user status, not 0.
        status = chain ? verifyCertificatePinPolicy(chain.get()) : CERTIFICATE_ERROR_BUILD_CHAIN_FAILED;
        if (status != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CFileCertificate::verifyCertificatePinPolicy", status);
            if (status == CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED) {
                confirmReasons |= CertConfirmReason::PIN_FAILED;
            }
        }
    }

    // FIPS and strict mode share this check. It returns its own code directly, replacing a name or
    // pin status, while the reason bits gathered so far stay in confirmReasons.
    if ((COpenSSLCertificate::InFipsMode() || COpenSSLCertificate::InStrictMode()) &&
        (status == 0 || CCertStore::IsAskUserVerifyStatus(status))) {
        unsigned int fipsReasons = 0;
        const long rc = verifyFIPSPolicy(fipsReasons);
        if (rc != 0) {
            // A certificate that cannot even be judged is malformed, not merely non-compliant.
            confirmReasons |= (rc == CERTIFICATE_ERROR_VERIFY_MALFORMED) ? CertConfirmReason::MALFORMED
                                                                         : CertConfirmReason::NOT_FIPS_COMPLIANT;
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "verifyFIPSPolicy", rc);
            return rc;
        }
    }
    if (status != 0) {
        return status;
    }
    // Covers the findings without a status of their own: an expired certificate whose name matches
    // has status 0 and the EXPIRED bit, which gives the ask-user status.
    return confirmReasons == 0 ? 0 : CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER;
}

// OpenSSL calls this for errors and also for certificates that pass. Returning 1 lets the
// verification go on, so several reasons can gather in one run; returning the verdict of a failed
// check stops it. A leaf with an unknown issuer that has also expired thus yields both
// UNTRUSTED_SOURCE and EXPIRED, and X509_verify_cert still returns 1.
int CFileCertificate::verify_callback(int verdict, X509_STORE_CTX* context)
{
    if (context == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "unexpected NULL pointer");
        return 0;
    }
    auto* state = static_cast<FileCertVerifyState*>(X509_STORE_CTX_get_ex_data(context, fileCertVerifyExIndex()));
    const int error = X509_STORE_CTX_get_error(context);
    if (error == X509_V_OK) {
        return verdict;
    }
    // Without state the leaf counts as not trusted, and further down no error is let pass, because
    // the reason could not be recorded.
    const bool leafTrusted = state != nullptr && state->leafTrusted;
    unsigned int bit = 0;
    bool clear = false;
    switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_INVALID_CA:
        bit = CertConfirmReason::UNTRUSTED_SOURCE;
        break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        bit = CertConfirmReason::NOT_YET_VALID;
        break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        bit = CertConfirmReason::EXPIRED;
        break;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_CERT_UNTRUSTED:
        // When the leaf itself is an anchor, the missing issuer above it does not matter and the
        // error is lifted; otherwise it becomes a reason the caller can present.
        clear = leafTrusted;
        bit = CertConfirmReason::UNTRUSTED_SOURCE;
        break;
    case X509_V_ERR_INVALID_PURPOSE:
        clear = leafTrusted;
        bit = CertConfirmReason::WRONG_PURPOSE;
        break;
    // Below the security level: never askable, whoever vouches for the chain.
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
        bit = CertConfirmReason::KEY_TOO_SHORT;
        break;
    case X509_V_ERR_CA_MD_TOO_WEAK:
        bit = CertConfirmReason::SIGNATURE_ALGORITHM;
        break;
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: {
        // OpenSSL reports this when the chain ends in a lone certificate it cannot check against
        // an issuer, so it often follows the missing-issuer error for the same leaf. The repeated
        // bit changes nothing in the OR.
        clear = leafTrusted;
        STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context);
        // Only a single certificate that did not issue itself is put down to a missing issuer. For
        // any other chain bit stays 0 and, unless the leaf is trusted, the error stands.
        X509* only = (chain != nullptr && sk_X509_num(chain) == 1) ? sk_X509_value(chain, 0) : nullptr;
        if (only != nullptr && X509_check_issued(only, only) != X509_V_OK) {
            bit = CertConfirmReason::UNTRUSTED_SOURCE;
        }
        break;
    }
    // Errors not listed, such as a bad signature, keep bit 0 and so end the verification as a hard
    // failure.
    default:
        break;
    }
    if (clear) {
        // Setting the error back to X509_V_OK keeps the lifted error from lingering in the context
        // as the run's result.
        X509_STORE_CTX_set_error(context, X509_V_OK);
        return 1;
    }
    if (bit == 0 || state == nullptr) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "X509_verify_cert", static_cast<unsigned int>(error), "%s",
                              X509_verify_cert_error_string(error));
        return verdict;
    }
    state->reasons |= bit;
    return 1;
}

long CFileCertificate::verifyCertificatePinPolicy(STACK_OF(X509)* chain)
{
    return VerifyChainPins(m_certificatePinList, chain);
}

// One matching certificate anywhere in the chain is enough, so a pin may name the leaf, an
// intermediate or the root. The first match ends the search. An empty chain matches nothing and
// gives the pin failure.
long CFileCertificate::VerifyChainPins(const std::list<std::string>& pins, STACK_OF(X509)* chain)
{
    CAppLog::LogMessage(MID_KVNCOMMONCRYPT_I_CERT_PIN_CHECK);
    if (chain == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Certificate chain is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    std::map<std::string, std::string> unmatched;  // common names -> public-key hash
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        X509* cert = sk_X509_value(chain, i);
        if (cert == nullptr) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "X509 certificate got from the chain is NULL");
            continue;
        }
        long rc = 0;
        COpenSSLCertificate link(cert, rc);
        // A certificate that cannot be wrapped is passed over, since another link may still match;
        // it does not appear in the failure listing.
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "COpenSSLCertificate::COpenSSLCertificate", rc);
            continue;
        }
        std::string hash;
        std::string commonNames;
        rc = link.VerifyCertificatePinPolicy(pins, hash, commonNames);
        if (rc == 0) {
            CAppLog::LogMessage(MID_KVNCOMMONCRYPT_I_CERT_PIN_CHECK_SUCCESS, ("\n" + commonNames).c_str());
            return 0;
        }
        // Serves only the log. The key is the common names, so two unmatched links with equal
        // names leave one entry, holding the later link's hash.
        unmatched[commonNames] = hash.empty() ? "Indeterminate" : hash;
    }
    std::string listing;
    for (const auto& [names, hash] : unmatched) {
        listing += "\n" + names + " => " + hash;
    }
    CAppLog::LogMessage(MID_KVNCOMMONCRYPT_E_CERT_PIN_CHECK_FAILURE, listing.c_str());
    return CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
}

// Judges each certificate of the chain and gathers their reasons; one that cannot be judged gives
// MALFORMED at once. Verify must call this while the anchors are still set, because they supply
// the upper end of the chain.
long CFileCertificate::verifyFIPSPolicy(unsigned int& fipsReasons)
{
    fipsReasons = 0;
    X509* leaf = m_pOSSLCert ? m_pOSSLCert->GetX509Cert() : nullptr;
    if (leaf == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    // Untrusted certificates come first, anchors second. Both are only candidates for building the
    // chain here; trust was settled earlier in Verify.
    X509StackPtr candidates = fileCertJoinStacks(m_untrusted.get(), m_trusted.get());
    X509StackPtr chain(sk_X509_new_null());
    if (!candidates || !chain) {
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    STACK_OF(X509)* chainOut = chain.get();
    const long chainRc = COpenSSLCertUtils::GetCertChain(leaf, candidates.get(), chainOut);
    // When no chain can be built the check narrows to the leaf instead of failing, so the result
    // then says nothing about the issuers.
    if (chainRc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "COpenSSLCertUtils::GetCertChain", chainRc);
        const long rc = m_pOSSLCert->IsFIPSCompliant(fipsReasons);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "IsFIPSCompliant", rc);
            return CERTIFICATE_ERROR_VERIFY_MALFORMED;
        }
    } else {
        for (int i = 0; i < sk_X509_num(chain.get()); ++i) {
            unsigned int reasons = 0;
            const long rc = COpenSSLCertificate::IsFIPSCompliant(sk_X509_value(chain.get(), i), reasons);
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "IsFIPSCompliant", rc);
                return CERTIFICATE_ERROR_VERIFY_MALFORMED;
            }
            fipsReasons |= reasons;
        }
    }
    if (fipsReasons != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "COpenSSLCertificate::IsFIPSCompliant reason 0x%08x", fipsReasons);
        return CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT;
    }
    return 0;
}

long CFileCertificate::GetProperties(CERT_PROPERTIES*& properties) const
{
    if (!m_pOSSLCert) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const long rc = m_pOSSLCert->GetProperties(properties);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::GetProperties", rc);
        return rc;
    }
    // Without a key file the certificate cannot serve as a client certificate here, so it is shown
    // as a server certificate whatever its own contents suggest. GetCertType applies the same rule
    // and the two have to agree.
    if (properties != nullptr && m_privateKeyPath.empty()) {
        properties->certType = CERT_TYPE_SERVER;
    }
    return 0;
}

long CFileCertificate::GetCertType(eCertType& type) const
{
    type = CERT_TYPE_UNKNOWN;
    if (!m_pOSSLCert) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const long rc = m_pOSSLCert->GetCertType(type);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::GetCertType", rc);
    }
    // Applied even when reading the type failed, so type can be CERT_TYPE_SERVER alongside a
    // non-zero return; callers should check the return code first.
    if (m_privateKeyPath.empty()) {
        type = CERT_TYPE_SERVER;
    }
    return rc;
}

long CFileCertificate::GetSubjectAltName(CSubjectAltName& names) const
{
    if (!m_pOSSLCert) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const long rc = m_pOSSLCert->GetSubjectAltName(names);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::GetSubjectAltName", rc);
    }
    return rc;
}

long CFileCertificate::GetCNList(std::list<std::string>& names) const
{
    if (!m_pOSSLCert) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const long rc = m_pOSSLCert->GetCNList(names);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::GetCNList", rc);
    }
    return rc;
}

// Called by PEM_read_bio_PrivateKey only when the key is encrypted. Noting the call in
// m_passwordAsked is what lets getPrivateKey tell a password problem from an unreadable key file.
int CFileCertificate::privateKeyPasswordCB(char* buffer, int size, int /*flag*/, void* certificate)
{
    if (buffer == nullptr || certificate == nullptr || size < 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Bad Parameter");
        return 0;
    }
    auto* self = static_cast<CFileCertificate*>(certificate);
    self->m_passwordAsked = true;
    if (self->m_password.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Password length is zero");
        return 0;
    }
    // The buffer gets no terminator; the returned length tells OpenSSL how many bytes count.
    const size_t copied = std::min(self->m_password.size(), static_cast<size_t>(size));
    std::memcpy(buffer, self->m_password.data(), copied);
    return static_cast<int>(copied);
}

// Reads and decrypts the key file afresh on each call, so no decrypted key is kept in the object.
// out must be null on entry; on success the caller owns the key, on failure out stays null.
long CFileCertificate::getPrivateKey(EVP_PKEY*& out)
{
    if (out != nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    X509* cert = m_pOSSLCert ? m_pOSSLCert->GetX509Cert() : nullptr;
    if (cert == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    // Works on a copy, so the stricter key-file rule does not spill over to
    // GetCompanionCertificates, which reads the certificate file under m_fileRules.
    CCertFileAccess::Rules rules = m_fileRules;
    rules.privateKey = true;
    std::vector<unsigned char> bytes;
    const long readRc = CCertFileAccess::ReadFile(m_privateKeyPath, rules, bytes);
    if (readRc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "BIO_new_file", CERTIFICATE_ERROR_PROVIDER_ERROR,
                              "BIO_new_file failed on %s", m_privateKeyPath.c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // The memory BIO reads the vector in place without copying. The bytes must therefore stay
    // intact until parsing ends, and the BIO is released before they are wiped.
    BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (!bio) {
        CCertFileAccess::Wipe(bytes);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    m_passwordAsked = false;
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, privateKeyPasswordCB, this));
    bio.reset();
    CCertFileAccess::Wipe(bytes);
    if (!key) {
        // If the password callback ran, the key is encrypted, and the failure is reported as a bad
        // password, also when no password was set at all. If it did not run, the file holds no
        // usable key.
        const long rc = m_passwordAsked ? CERTIFICATE_ERROR_BAD_PASSWORD : CERTIFICATE_ERROR_PROVIDER_ERROR;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "PEM_read_bio_PrivateKey", rc,
                              "Failed to read private key from file: %s", m_privateKeyPath.c_str());
        ERR_clear_error();
        return rc;
    }
    // Compares the public halves, so a key file that belongs to another certificate is caught here
    // and not later as a signature the peer rejects.
    if (X509_check_private_key(cert, key.get()) != 1) {
        ERR_clear_error();
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "X509_check_private_key",
                            CERTIFICATE_ERROR_PRIVKEY_VERIFY_FAILED);
        return CERTIFICATE_ERROR_PRIVKEY_VERIFY_FAILED;
    }
    out = key.release();
    return 0;
}

// Uses m_pOSSLCert unchecked; both signing methods test it before calling.
long CFileCertificate::getKeyInfo(eCertKeyType& type, unsigned int& bits, unsigned int& signatureSize) const
{
    const long rc = m_pOSSLCert->GetKeyInfo(type, bits, signatureSize);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::GetKeyInfo", rc);
    }
    return rc;
}

// Signs a digest the caller has already computed; algorithm and padding matter only for RSA. A
// null signature with length 0 asks for the needed size.
long CFileCertificate::SignHash(const unsigned char* hash, unsigned int hashLength, unsigned char* signature,
                                unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType padding)
{
    if (hash == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "NULL hash pointer");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (signature == nullptr && signatureLength != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid length request paramters");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    if (!m_pOSSLCert) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "OpenSSL cert pointer is null");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    eCertKeyType keyType = CERT_KEY_TYPE_UNKNOWN;
    unsigned int bits = 0;
    unsigned int signatureSize = 0;
    long rc = getKeyInfo(keyType, bits, signatureSize);
    if (rc != 0) {
        return rc;
    }
    // Comes before the key is read, so asking for the size needs neither key file nor password. If
    // signatureSize is 256 and the caller passes 0, it gets 256 back with INSUFFICIENT_BUFFER and
    // calls again.
    if (signatureLength < signatureSize) {
        signatureLength = signatureSize;
        return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    }
    EVP_PKEY* rawKey = nullptr;
    rc = getPrivateKey(rawKey);
    // Takes ownership before rc is tested; on failure rawKey is still null and the holder is
    // simply empty.
    EvpPkeyPtr key(rawKey);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CFileCertificate::getPrivateKey", rc);
        return rc;
    }
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) {
        ERR_clear_error();
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "EVP_PKEY_sign_init", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    if (keyType == CERT_KEY_TYPE_EC) {
        // EVP_PKEY_get_size gives the largest possible DER signature, and the real one is often
        // shorter: for a P-256 key the limit is 72 bytes, while 70 or 71 are common. Hence the
        // resize after signing, before the raw form is made from it.
        std::vector<unsigned char> der(static_cast<size_t>(EVP_PKEY_get_size(key.get())));
        size_t derLength = der.size();
        if (der.empty() || EVP_PKEY_sign(ctx.get(), der.data(), &derLength, hash, hashLength) != 1) {
            ERR_clear_error();
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ECDSA_do_sign", CERTIFICATE_ERROR_SIGN_FAILED);
            return CERTIFICATE_ERROR_SIGN_FAILED;
        }
        der.resize(derLength);
        std::vector<unsigned char> raw;
        rc = COpenSSLCertUtils::GetRawSigFromECDSASig(bits, der, raw);
        if (rc != 0 || raw.size() > signatureLength) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::GetRawSigFromECDSASig",
                                rc != 0 ? rc : CERTIFICATE_ERROR_SIGN_FAILED);
            return CERTIFICATE_ERROR_SIGN_FAILED;
        }
        std::memcpy(signature, raw.data(), raw.size());
        signatureLength = static_cast<unsigned int>(raw.size());
        return 0;
    }
    if (keyType != CERT_KEY_TYPE_RSA) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected key type: %d", static_cast<int>(keyType));
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    std::vector<unsigned char> block(hash, hash + hashLength);
    // With RSA_PADDING_TYPE_NONE the caller must pass a complete block already; otherwise the
    // padding is built around the digest here.
    if (padding != RSA_PADDING_TYPE_NONE) {
        rc = COpenSSLCertUtils::AddRSAPaddingToDigest(block, key.get(), algorithm, padding);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::AddRSAPaddingToDigest", rc);
            return CERTIFICATE_ERROR_SIGN_FAILED;
        }
    }
    // A raw RSA operation takes input exactly as long as the modulus. For a 2048-bit key that is
    // 256 bytes, so a bare 32-byte SHA-256 digest passed with RSA_PADDING_TYPE_NONE is turned away
    // here.
    if (block.size() != signatureSize) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Digest is not of the expected size for RSA signing");
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    // The block is already padded: a raw private-key operation.
    size_t written = signatureLength;
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1 ||
        EVP_PKEY_sign(ctx.get(), signature, &written, block.data(), block.size()) != 1) {
        ERR_clear_error();
        OPENSSL_cleanse(block.data(), block.size());
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "RSA_private_encrypt", CERTIFICATE_ERROR_SIGN_FAILED);
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    OPENSSL_cleanse(block.data(), block.size());
    return 0;
}

// Hashes and signs in one go, leaving the padding to OpenSSL, whereas SignHash pads the block
// itself. The arguments, the buffer size and the digest are settled before the key file is
// touched.
long CFileCertificate::HashAndSignData(const unsigned char* data, unsigned int length, unsigned char* signature,
                                       unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType padding)
{
    if (data == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (!m_pOSSLCert) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    if (COpenSSLCertificate::InFipsMode() && algorithm == HASH_ALG_MD5) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Trying to use MD5 in FIPS Mode");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    eCertKeyType keyType = CERT_KEY_TYPE_UNKNOWN;
    unsigned int bits = 0;
    unsigned int signatureSize = 0;
    long rc = getKeyInfo(keyType, bits, signatureSize);
    if (rc != 0) {
        return rc;
    }
    // The padding asked for, or none at all: data cannot arrive padded, and an EC key has
    // no PSS.
    if (padding != RSA_PADDING_TYPE_PKCS1 && (padding != RSA_PADDING_TYPE_PSS || keyType != CERT_KEY_TYPE_RSA)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Padding type %d cannot be used to sign data with this key",
                      static_cast<int>(padding));
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // Either a null signature or too small a buffer returns the needed size, again without reading
    // the key.
    if (signature == nullptr || signatureLength < signatureSize) {
        signatureLength = signatureSize;
        return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    }
    const EVP_MD* md = COpenSSLCertUtils::HashEnumToOpenSSLMD(algorithm, keyType);
    if (md == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::HashEnumToOpenSSLMD failed");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    EVP_PKEY* rawKey = nullptr;
    rc = getPrivateKey(rawKey);
    EvpPkeyPtr key(rawKey);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CFileCertificae::getPrivateKey", rc);
        return rc;
    }
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "EVP_CTX_new returned NULL");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    EVP_PKEY_CTX* keyCtx = nullptr;  // belongs to ctx
    // The PSS settings go onto keyCtx, which exists only once EVP_DigestSignInit has succeeded;
    // the || order guarantees that. The salt is as long as the digest, 32 bytes for SHA-256, and a
    // verifier that expects a fixed length must use the same.
    if (EVP_DigestSignInit(ctx.get(), &keyCtx, md, nullptr, key.get()) != 1 ||
        (padding == RSA_PADDING_TYPE_PSS &&
         (EVP_PKEY_CTX_set_rsa_padding(keyCtx, RSA_PKCS1_PSS_PADDING) != 1 ||
          EVP_PKEY_CTX_set_rsa_pss_saltlen(keyCtx, RSA_PSS_SALTLEN_DIGEST) != 1))) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "EVP_SignInit_ex failed");
        ERR_clear_error();
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    if (EVP_DigestSignUpdate(ctx.get(), data, length) != 1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "EVP_SignUpdate failed");
        ERR_clear_error();
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    size_t needed = 0;
    std::vector<unsigned char> made;
    // The first call, without a buffer, only asks for the maximum length. If it fails, made stays
    // empty and the next test reports it together with a failure of the real call, which also sets
    // needed to the actual length.
    if (EVP_DigestSignFinal(ctx.get(), nullptr, &needed) == 1) {
        made.resize(needed);
    }
    if (made.empty() || EVP_DigestSignFinal(ctx.get(), made.data(), &needed) != 1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "EVP_SignFinal failed: %s",
                      COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    made.resize(needed);
    // OpenSSL produces ECDSA signatures in DER, but the caller receives the raw form, as from
    // SignHash. The conversion changes the length, so it has to come before the final size check.
    if (keyType == CERT_KEY_TYPE_EC) {
        std::vector<unsigned char> raw;
        rc = COpenSSLCertUtils::GetRawSigFromECDSASig(bits, made, raw);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::GetRawSigFromECDSASig", rc);
            return rc;
        }
        made.swap(raw);
    }
    // Checks the finished signature once more, because the earlier test used the size reported by
    // getKeyInfo. Nothing is copied if it does not fit, and the caller learns the actual size.
    if (made.size() > signatureLength) {
        signatureLength = static_cast<unsigned int>(made.size());
        return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(signature, made.data(), made.size());
    signatureLength = static_cast<unsigned int>(made.size());
    return 0;
}

// Returns the other certificates in this certificate's own file, in file order and as DER; for an
// imported PKCS#12 container these are its CA certificates. An object without a file gives 0 and
// an empty list, while an unreadable file gives the read error.
long CFileCertificate::GetCompanionCertificates(std::list<std::vector<unsigned char>>& ders) const
{
    ders.clear();
    X509* own = m_pOSSLCert ? m_pOSSLCert->GetX509Cert() : nullptr;
    if (m_certPath.empty() || own == nullptr) return 0;
    std::vector<unsigned char> text;
    long rc = CCertFileAccess::ReadFile(m_certPath, m_fileRules, text);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "CCertFileAccess::ReadFile", rc, "%s", m_certPath.c_str());
        return rc;
    }
    X509StackPtr certs(sk_X509_new_null());
    if (!certs) {
        CCertFileAccess::Wipe(text);
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    rc = CFileCertStore::X509StackFromPEMData(text, certs.get());
    // A PEM file may hold a key beside its certificates, and X509StackFromPEMData drops only the
    // parsed copy, so the text is wiped too.
    CCertFileAccess::Wipe(text);
    if (rc != 0) return 0;  // nothing beside the certificate itself
    for (int i = 0; i < sk_X509_num(certs.get()); ++i) {
        X509* cert = sk_X509_value(certs.get(), i);
        // Compares contents, not position, so the certificate itself is left out wherever it
        // stands in the file, and also when it appears twice.
        if (cert == nullptr || X509_cmp(cert, own) == 0) continue;
        const int length = i2d_X509(cert, nullptr);
        if (length <= 0) continue;
        std::vector<unsigned char> der(static_cast<size_t>(length));
        // i2d_X509 moves the pointer it is given past the bytes written, so it works on a copy of
        // the start address. The first call, with null, only measured the length.
        unsigned char* cursor = der.data();
        if (i2d_X509(cert, &cursor) == length) ders.push_back(std::move(der));
    }
    return 0;
}

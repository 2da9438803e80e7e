// OpenSSL verification of a gateway chain into confirm-reason bits and a status: chain
// errors are collected (verification goes on after each) rather than stopping at the
// first, so one answer names every reason the user may be asked about.
#include "gateway/COpenSSLServerCertVerifier.h"

#include "common/CAppLog.h"
#include "net/CIPAddr.h"
#include "platform/OpenSSLPtr.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

// Collecting callback and caller must agree on one ex-data slot. The function-local static
// registers it on first use, with initialisation that C++ makes thread-safe, and hands the same
// index to each later call.
int verifierExIndex()
{
    static const int index = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Folds OpenSSL's many error codes into the few confirm-reason bits. Several codes share a bit, so
// the exact cause is lost here: a self-signed leaf and a missing issuer both give
// UNTRUSTED_SOURCE. A code without its own case, such as an exceeded path length, becomes
// MALFORMED rather than passing unnoticed.
uint32_t reasonOf(int error)
{
    switch (error) {
    case X509_V_OK:
        return 0;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return CertConfirmReason::EXPIRED;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return CertConfirmReason::NOT_YET_VALID;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return CertConfirmReason::UNTRUSTED_SOURCE;
    case X509_V_ERR_INVALID_PURPOSE:
        return CertConfirmReason::WRONG_PURPOSE;
    case X509_V_ERR_CERT_REVOKED:
        return CertConfirmReason::REVOKED;
    case X509_V_ERR_CERT_REJECTED:
        return CertConfirmReason::DISTRUSTED;
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return CertConfirmReason::INVALID_DATE;
    default:
        return CertConfirmReason::MALFORMED;
    }
}

// Collects every chain error and lets verification go on.
int collectErrors(int ok, X509_STORE_CTX* ctx)
{
    if (ok == 0) {
        auto* reasons = static_cast<uint32_t*>(X509_STORE_CTX_get_ex_data(ctx, verifierExIndex()));
        if (reasons != nullptr) {
            *reasons |= reasonOf(X509_STORE_CTX_get_error(ctx));
        }
    }
    // Returning 1 overrides the error, so X509_verify_cert can report success for a chain that has
    // errors. The collected reason bits, not that return value, carry the verdict.
    return 1;
}

// Encodes in two passes, first for the length, then into the buffer. An encoding failure gives an
// empty vector, which PinOf turns into an empty pin.
std::vector<uint8_t> derOf(X509* cert)
{
    std::vector<uint8_t> der;
    const int length = i2d_X509(cert, nullptr);
    if (length > 0) {
        der.resize(static_cast<size_t>(length));
        // i2d_X509 advances the pointer it is given, hence the separate variable.
        unsigned char* out = der.data();
        i2d_X509(cert, &out);
    }
    return der;
}

// Upper-case hex without separators, high nibble first: the byte 0xA3 becomes "A3", and a 20-byte
// SHA-1 gives 40 characters.
std::string hexOf(const unsigned char* data, size_t length)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0xF];
    }
    return text;
}

}  // namespace

COpenSSLServerCertVerifier::COpenSSLServerCertVerifier(std::string caFile) : m_caFile(std::move(caFile)) {}

// The pin is the Base64 text of the SHA-256 over the certificate's public key structure, not over
// the whole certificate, so a renewed certificate with the same key keeps its pin. A 32-byte
// digest gives 44 characters. Any failure gives an empty string.
std::string COpenSSLServerCertVerifier::PinOf(const std::vector<uint8_t>& certDER)
{
    const unsigned char* in = certDER.data();
    const X509Ptr cert(d2i_X509(nullptr, &in, static_cast<long>(certDER.size())));
    if (!cert) {
        return {};
    }
    std::string pin;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), nullptr);
    if (length > 0) {
        std::vector<uint8_t> spki(static_cast<size_t>(length));
        unsigned char* out = spki.data();
        i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &out);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        if (EVP_Digest(spki.data(), spki.size(), digest, &digestLength, EVP_sha256(), nullptr) == 1) {
            // Four characters for each started group of three bytes, plus the terminating NUL that
            // EVP_EncodeBlock writes but leaves out of its returned count.
            unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
            const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(digestLength));
            pin.assign(reinterpret_cast<const char*>(encoded), static_cast<size_t>(n));
        }
    }
    return pin;
}

long COpenSSLServerCertVerifier::VerifyServerCertificate(x509_store_ctx_st* storeCtx, const std::string& host,
                                                         const std::list<std::string>& pins, std::string& thumbprint,
                                                         uint32_t& reasons)
{
    reasons = 0;
    thumbprint.clear();
    X509* leaf = storeCtx != nullptr ? X509_STORE_CTX_get0_cert(storeCtx) : nullptr;
    if (leaf == nullptr) {
        return CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED;
    }
    unsigned char sha1[EVP_MAX_MD_SIZE];
    unsigned int sha1Length = 0;
    // Computed before any check, so the caller has the thumbprint even when the certificate is
    // refused.
    if (X509_digest(leaf, EVP_sha1(), sha1, &sha1Length) == 1) {
        thumbprint = hexOf(sha1, sha1Length);
    }

    // The chain is verified afresh in a store and context of its own; the caller's context
    // supplies just the leaf and the untrusted certificates.
    X509StorePtr store(X509_STORE_new());
    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!store || !ctx) {
        return CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED;
    }
    const int loaded = m_caFile.empty() ? X509_STORE_set_default_paths(store.get())
                                        : X509_STORE_load_file(store.get(), m_caFile.c_str());
    if (loaded != 1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Trusted certificates could not be loaded from %s",
                      m_caFile.empty() ? "the system's default paths" : m_caFile.c_str());
        return CERTSTORE_ERROR_NO_STORE;
    }
    // Must precede X509_STORE_CTX_init, which copies the callback from the store into the context.
    X509_STORE_set_verify_cb(store.get(), collectErrors);
    if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf, X509_STORE_CTX_get0_untrusted(storeCtx)) != 1) {
        return CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED;
    }
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
    // The callback writes straight into the caller's reasons through this pointer, so it has to be
    // set after the init, which resets the ex data, and before the verification.
    X509_STORE_CTX_set_ex_data(ctx.get(), verifierExIndex(), &reasons);
    const int verified = X509_verify_cert(ctx.get());
    if (verified != 1 && reasons == 0) {
        // Failed without telling the callback (no chain could be built at all).
        reasons |= reasonOf(X509_STORE_CTX_get_error(ctx.get()));
    }

    // An address literal is compared with the certificate's IP entries, anything else with its
    // host names. Both checks return 1 only for a match, so an internal error also counts as a
    // mismatch.
    const int nameMatch = CIPAddr::IsIPv4Address(host.c_str()) || CIPAddr::IsIPv6Address(host.c_str())
                              ? X509_check_ip_asc(leaf, host.c_str(), 0)
                              : X509_check_host(leaf, host.c_str(), host.size(), 0, nullptr);
    if (nameMatch != 1) {
        reasons |= CertConfirmReason::NAME_MISMATCH;
    }

    // With pins given, one match between any pin and any certificate of the built chain is enough,
    // so an issuer can be pinned instead of the leaf. A match clears none of the reasons collected
    // so far.
    if (!pins.empty()) {
        bool pinned = false;
        STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
        const int count = chain != nullptr ? sk_X509_num(chain) : 0;
        for (int i = 0; i < count && !pinned; ++i) {
            const std::string pin = PinOf(derOf(sk_X509_value(chain, i)));
            for (const std::string& wanted : pins) {
                // A certificate whose pin could not be computed must not match an empty entry in
                // the list.
                pinned = pinned || (!pin.empty() && pin == wanted);
            }
        }
        if (!pinned) {
            reasons |= CertConfirmReason::PIN_FAILED;
            // A pin failure decides the status ahead of the other reasons, though their bits stay
            // set for the caller.
            return CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
        }
    }

    if (reasons == 0) {
        return 0;
    }
    // One unrecoverable bit is enough to refuse outright, whatever askable reasons accompany it.
    if ((reasons & CertConfirmReason::UNRECOVERABLE_MASK) != 0) {
        return CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED;
    }
    // An equality, not a bit test: the name status is for a mismatch alone. NAME_MISMATCH together
    // with EXPIRED, if neither is in the unrecoverable mask, falls through to the ask-user status.
    if (reasons == CertConfirmReason::NAME_MISMATCH) {
        return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    }
    return CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER;
}

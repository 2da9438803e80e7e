// TLS side of the libcurl transport: the per-connection OpenSSL context (protocol range,
// cipher suites, signature algorithms), the server-certificate decision and the answer to a
// gateway's certificate request. Kept apart from the HTTP side of the same class because it
// is OpenSSL-only. Every function runs on the request's thread inside curl_easy_perform.
#include "gateway/CTransportCurlStatic.h"

#include "common/CAppLog.h"
#include "crypt/COpensslUtility.h"
#include "gateway/CClientKeySigner.h"
#include "gateway/CCertHelperServerCertVerifier.h"
#include "gateway/ITransportCB.h"
#include "platform/OpenSSLPtr.h"
#include "prefs/LocalQPPolicyInfo.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <vector>

// TLS 1.3 suites, the TLS 1.2 cipher list and the signature algorithms every gateway
// connection offers. "RSA+SHA1" is not offered.
const char* const CTransportCurlStatic::TLS13_CIPHER_SUITES = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384";
// Applies to TLS 1.2; the TLS 1.3 suites are set apart from it. Order is the client's order of
// preference. An entry with "!" deletes its suite for good, so one of those names added elsewhere
// in the list would still not be offered.
const char* const CTransportCurlStatic::TLS_CIPHER_LIST =
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-SHA384:"
    "ECDHE-ECDSA-AES256-SHA384:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-AES256-SHA256:AES256-GCM-SHA384:"
    "AES256-SHA256:AES256-SHA:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-AES128-SHA256:ECDHE-ECDSA-AES128-SHA256:DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES128-SHA256:"
    "DHE-RSA-AES128-SHA:AES128-GCM-SHA256:AES128-SHA256:AES128-SHA:!ECDHE-ECDSA-AES256-SHA:"
    "!ECDHE-RSA-AES256-SHA:!DHE-RSA-AES256-SHA:!ECDHE-ECDSA-AES128-SHA:!ECDHE-RSA-AES128-SHA";
const char* const CTransportCurlStatic::SIGNATURE_ALGORITHMS =
    "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512:RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512:RSA+SHA256:"
    "RSA+SHA384:RSA+SHA512";

namespace {

int sslCtxTransportIndex()
{
    // Reserved once, on the first call, and kept for the process, so SslCtxFun, which stores the
    // transport, and ClientCertRequestCB, which looks it up, use the same slot. A failed
    // reservation (-1) is kept too, and SslCtxFun then refuses the connection.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

X509Ptr x509FromDER(const std::vector<uint8_t>& der)
{
    // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a local copy.
    // Bytes that do not parse, an empty vector included, give a null pointer, which callers must
    // check.
    const unsigned char* in = der.data();
    return X509Ptr(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
}

// Used for log texts. With a null buffer OpenSSL allocates the string itself; the smart pointer
// frees it after the copy is made.
std::string subjectOf(X509* cert)
{
    const OpenSSLTextPtr text(X509_NAME_oneline(X509_get_subject_name(cert), nullptr, 0));
    if (!text) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "X509_NAME_oneline returned NULL");
        return {};
    }
    return std::string(text.get());
}

}  // namespace

CURLcode CTransportCurlStatic::ApplyTlsFloor(ssl_ctx_st* ctx)
{
    if (ctx == nullptr) {
        return CURLE_FAILED_INIT;
    }
    // Both ends of the range are fixed here, so the result does not depend on the defaults of the
    // OpenSSL library or of libcurl.
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to set minimum SSL protocol version");
        return CURLE_SSL_CIPHER;
    }
    if (SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to set maximum SSL protocol version");
        return CURLE_SSL_CIPHER;
    }
    // A refusal is logged and the set-up goes on with the TLS 1.3 suites the context had before. A
    // refused TLS 1.2 list, below, ends the connection instead.
    if (SSL_CTX_set_ciphersuites(ctx, TLS13_CIPHER_SUITES) != 1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Failed to set ciphersuite list");
    }
    if (SSL_CTX_set_cipher_list(ctx, TLS_CIPHER_LIST) != 1) {
        return CURLE_SSL_CIPHER;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Calling SSL_CTX_set1_sigalgs_list(ctx, %s)", SIGNATURE_ALGORITHMS);
    if (SSL_CTX_set1_sigalgs_list(ctx, SIGNATURE_ALGORITHMS) != 1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "SSL_CTX_set1_sigalgs_list failed");
    }
    return CURLE_OK;
}

// Runs before the handshake of each new connection; a result other than CURLE_OK makes libcurl
// give the connection up. It leaves three things for later: the verify callback with this
// transport, the transport in the context's extra data for ClientCertRequestCB, and what the
// client certificate can sign.
CURLcode CTransportCurlStatic::SslCtxFun(CURL*, void* sslCtx, void* userData)
{
    auto* ctx = static_cast<SSL_CTX*>(sslCtx);
    auto* self = static_cast<CTransportCurlStatic*>(userData);
    if (ctx == nullptr || self == nullptr) {
        return CURLE_FAILED_INIT;
    }
    const CURLcode floor = ApplyTlsFloor(ctx);
    if (floor != CURLE_OK) {
        return floor;
    }
    std::string clientSigalgs;
    bool tls13 = true;
    if (ITransportClientCert* cert = self->GetClientCert()) {
        // Asked before the handshake because the offered client algorithms must be in the context
        // by then. A failure or an empty list does not stop the connection: the gateway may not
        // ask for a certificate, so the list is dropped and the client algorithms are left unset.
        const long rc = cert->GetClientSignCapabilities(clientSigalgs, tls13, self->m_digestFormat);
        if (rc != 0 || clientSigalgs.empty()) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificate::GetClientSignCapabilities", rc);
            clientSigalgs.clear();
        }
    }
    // Kept for answerClientCertRequest, which learns the negotiated version during the handshake
    // and must then decide whether this certificate can sign for it.
    self->m_clientCertTls13 = tls13;
    // Chain verification is replaced by PeerCertVerifyCB, which always decides.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, &CTransportCurlStatic::PeerCertVerifyCB, self);
    const int index = sslCtxTransportIndex();
    if (index == -1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "SSL_CTX_get_ex_new_index failed");
        return CURLE_FAILED_INIT;
    }
    // OpenSSL's client certificate callback has no user-data argument, unlike the verify callback
    // above, so the transport travels in the context's extra data.
    SSL_CTX_set_ex_data(ctx, index, self);
    SSL_CTX_set_client_cert_cb(ctx, &CTransportCurlStatic::ClientCertRequestCB);
    if (!clientSigalgs.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Calling SSL_CTX_set1_client_sigalgs_list(ctx, %s)",
                      clientSigalgs.c_str());
        if (SSL_CTX_set1_client_sigalgs_list(ctx, clientSigalgs.c_str()) != 1) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "SSL_CTX_set1_client_sigalgs_list failed");
        }
    }
    return CURLE_OK;
}

// OpenSSL learns no more than yes (1) or no (0) from this callback. The transport status behind a
// refusal is kept in m_certCheckStatus, since the handshake error alone would not tell a bad pin
// from a user's refusal.
int CTransportCurlStatic::PeerCertVerifyCB(x509_store_ctx_st* storeCtx, void* userData)
{
    auto* self = static_cast<CTransportCurlStatic*>(userData);
    if (self == nullptr) {
        return 0;
    }
    const long status = self->verifyPeer(storeCtx);
    self->m_certCheckStatus = status;
    return status == 0 ? 1 : 0;
}

// Returns 0 to accept the certificate, otherwise the status to report. A clean result is accepted
// at once; a doubtful one passes, in this order, the verifier's hard errors, the reasons that may
// not be overridden, always-on, strict trust and at last the user. Each step can refuse, so moving
// one changes which status is reported.
long CTransportCurlStatic::verifyPeer(x509_store_ctx_st* storeCtx)
{
    if (storeCtx == nullptr) {
        return CTRANSPORT_ERROR_UNKNOWN;
    }
    X509* leaf = X509_STORE_CTX_get0_cert(storeCtx);
    std::vector<uint8_t> der;
    // With a null output i2d_X509 just returns the encoded length; the second call below writes
    // the bytes and advances the pointer it is given, hence the separate variable for it.
    const int length = leaf != nullptr ? i2d_X509(leaf, nullptr) : 0;
    if (length <= 0) {
        return CTRANSPORT_ERROR_UNKNOWN;
    }
    der.resize(static_cast<size_t>(length));
    unsigned char* out = der.data();
    i2d_X509(leaf, &out);

    if (!m_serverCertVerifier) {
        m_serverCertVerifier = std::make_shared<CCertHelperServerCertVerifier>();
    }
    const std::string host = GetSavedHost();
    std::string thumbprint;
    uint32_t reasons = 0;
    long status = m_serverCertVerifier->VerifyServerCertificate(storeCtx, host, GetCertificatePins(), thumbprint,
                                                                reasons);
    if (!thumbprint.empty()) {
        setPeerCertThumbprint(thumbprint);
    }
    // Stored before the decision, so the certificate can be looked at after a refusal as well.
    setServerCertDER(der);
    // Both values must be clear. A status of 0 with reasons set is still a doubtful certificate
    // and goes on to the checks below.
    if (status == 0 && reasons == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Return success from VerifyServerCertificate");
        return 0;
    }
    // ConnectIfc::setConnectFailure reads these reasons back to name the missed requirements of a
    // certificate refused under FIPS.
    setCertConfirmReasons(reasons);
    if (status != 0 && !IsAskableVerifyStatus(status)) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertHelper::VerifyServerCertificate", status);
        return status;
    }
    // Nothing to put to the user, or something no user may override.
    if (reasons == 0 || (reasons & CertConfirmReason::ASKABLE_MASK) == 0 ||
        (reasons & CertConfirmReason::UNRECOVERABLE_MASK) != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "An unrecoverable error has been encountered with the received server certificate");
        return CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    // Tested before the strict-trust policy, so a client with both gets the always-on status. In
    // either case the user is not asked.
    if (IsAlwaysOnEnabled()) {
        return CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON;
    }
    const LocalQPPolicyInfo* policy = GetPolicyInfo();
    if (policy != nullptr && policy->StrictCertTrustMode()) {
        return CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    ITransportCB* cb = GetTransportCB();
    if (cb == nullptr) {
        return CTRANSPORT_ERROR_PEER_CERT;
    }
    // Called from inside the handshake, which waits for the answer: 0 accepts the certificate,
    // another value refuses it and becomes the check status.
    const long answer = cb->OnPeerCertVerificationError(host, reasons, der);
    if (answer != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ITransportCB::OnPeerCertVerificationError", answer);
    }
    return answer;
}

// The results are OpenSSL's: 1 means certificate and key were supplied, 0 means go on without one,
// and a negative value keeps the handshake from continuing.
int CTransportCurlStatic::ClientCertRequestCB(ssl_st* ssl, x509_st** cert, evp_pkey_st** key)
{
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Client certificate requested by peer");
    if (ssl == nullptr || cert == nullptr || key == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "All parameters are NULL.");
        return -1;
    }
    SSL_CTX* ctx = SSL_get_SSL_CTX(ssl);
    if (ctx == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "SSL_get_SSL_CTX", CTRANSPORT_ERROR_NULL_POINTER);
        return -1;
    }
    auto* self = static_cast<CTransportCurlStatic*>(SSL_CTX_get_ex_data(ctx, sslCtxTransportIndex()));
    if (self == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected NULL pointer");
        return -1;
    }
    return self->answerClientCertRequest(ssl, cert, key);
}

// Picks the certificate, checks that the gateway would take it, finds a key and adds the
// intermediates. Without a fitting certificate it returns 0, which lets the gateway decide whether
// to go on; a certificate that cannot be read or has no usable key gives -1. On success OpenSSL
// owns and frees both released objects.
int CTransportCurlStatic::answerClientCertRequest(ssl_st* ssl, x509_st** certOut, evp_pkey_st** keyOut)
{
    *certOut = nullptr;
    *keyOut = nullptr;
    const STACK_OF(X509_NAME)* issuers = SSL_get_client_CA_list(ssl);
    if (issuers == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "SSL_get_client_CA_list returned NULL");
    }
    // Noted before looking for a certificate, so that ConnectIfc::connect learns of the gateway's
    // wish even when there is none to present.
    SetClientAuthCertNeeded();
    ITransportClientCert* clientCert = GetClientCert();
    if (clientCert == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "No client certificate.");
        return 0;
    }
    if (SSL_version(ssl) >= TLS1_3_VERSION && !m_clientCertTls13) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Not signing due to TLS 1.3 unsupported for this client cert");
        return 0;
    }
    std::vector<uint8_t> der;
    long rc = clientCert->GetCertDER(der);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "GetCertDERAlloc", rc);
        return -1;
    }
    X509Ptr cert = x509FromDER(der);
    if (!cert) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "d2i_X509 failed");
        return -1;
    }
    const std::string subject = subjectOf(cert.get());

    std::vector<std::vector<uint8_t>> chainDER;
    std::vector<X509Ptr> chain;
    rc = clientCert->GetCertChainDER(chainDER);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertHelper::GetCertPKCS7", rc);
    } else {
        for (const auto& element : chainDER) {
            X509Ptr x = x509FromDER(element);
            if (!x) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "unexpected null pointer in X509 stack");
                // Elements parsed before the bad one stay in use. When the first one fails, the
                // chain is empty and the fallback below applies.
                break;
            }
            chain.push_back(std::move(x));
        }
    }

    // The issuer check needs at least one element. A duplicate is stored because the original is
    // handed to OpenSSL at the end while the chain frees its own elements.
    if (chain.empty()) {
        chain.push_back(X509Ptr(X509_dup(cert.get())));
    }

    // Offered only to a gateway that names one of the chain's issuers (or names none).
    if (issuers != nullptr && sk_X509_NAME_num(issuers) > 0) {
        // A match anywhere in the chain is enough. If the gateway names just the root, the leaf's
        // issuer (the intermediate) does not match, but the intermediate's issuer (the root) does.
        bool accepted = false;
        for (const X509Ptr& element : chain) {
            for (int i = 0; i < sk_X509_NAME_num(issuers) && !accepted; ++i) {
                accepted = X509_NAME_cmp(X509_get_issuer_name(element.get()), sk_X509_NAME_value(issuers, i)) == 0;
            }
        }
        if (!accepted) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Issuer not found in CA Names from server for cert: %s",
                          subject.c_str());
            return 0;
        }
    }

    EvpPkeyPtr key;
    {
        // The inner block limits how long the key's text is held: it ends as soon as the key has
        // been parsed.
        SecureString<std::string> pem;
        if (clientCert->GetPrivateKeyPEM(pem)) {
            BioPtr bio(BIO_new_mem_buf(pem.c_str(), static_cast<int>(pem.length())));
            key.reset(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
            if (!key) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "PEM_read_bio_PrivateKey failed");
                return -1;
            }
        } else {
            // Without a PEM the key is built from the certificate and this transport, whose
            // SignWithClientCert passes digests to the certificate object.
            key.reset(CClientKeySigner::NewSigningKey(cert.get(), this));
            if (!key) {
                return -1;
            }
        }
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Using client cert: %s", subject.c_str());

    // The chain's first element is the certificate itself. Its intermediates go with it, its
    // root (self-signed) does not: the gateway has its own anchors. Set on the handshake's
    // context for this handshake only.
    SSL_CTX* ctx = SSL_get_SSL_CTX(ssl);
    // Entries left in the context would otherwise be sent along with the ones added here.
    SSL_CTX_clear_extra_chain_certs(ctx);
    for (size_t i = 1; i < chain.size(); ++i) {
        if (X509_check_issued(chain[i].get(), chain[i].get()) == X509_V_OK) {
            continue;
        }
        if (SSL_CTX_add_extra_chain_cert(ctx, chain[i].get()) != 1) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "SSL_CTX_add_extra_chain_cert %s",
                          COpensslUtility::GetLastOpenSSLError().c_str());
            break;
        }
        // A successful add hands the certificate to the context without raising its reference
        // count, so the smart pointer must let go or it would be freed twice. After a failed add
        // it stays with the vector.
        chain[i].release();
    }
    *certOut = cert.release();
    *keyOut = key.release();
    return 1;
}

// Two flags keep a wrong password apart from other failures, because the handshake itself would
// just show that signing failed. The caller's buffer and its length are passed straight to the
// certificate object.
long CTransportCurlStatic::SignWithClientCert(const uint8_t* digest, size_t digestLength, eHashAlg hash,
                                              eRSAPaddingType padding, uint8_t* signature, size_t& signatureLength)
{
    ITransportClientCert* cert = GetClientCert();
    if (cert == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to retrieve certificate data");
        m_signFailure = true;
        return CTRANSPORT_ERROR_USER_CERT;
    }
    const long rc = cert->SignHash(digest, digestLength, signature, signatureLength, hash, padding);
    if (rc == 0) {
        return 0;
    }
    if (rc == CERTIFICATE_ERROR_BAD_PASSWORD) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CCertificate::SignHash", rc, "Bad password");
        m_certPasswordError = true;
    } else {
        // Every other failure is a signing failure too: the handshake cannot go on.
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CCertificate::SignHash", rc, "SignHash failed");
        m_signFailure = true;
    }
    return rc;
}

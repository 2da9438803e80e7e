// One SCEP enrollment as a state machine. See CCertSCEPEnroller.h.
#include "enroll/CCertSCEPEnroller.h"

#include <chrono>

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include "common/CAppLog.h"
#include "common/OsVersion.h"
#include "common/TTokenParser.h"
#include "crypt/COpensslUtility.h"
#include "enroll/ScepBundle.h"
#include "enroll/ScepCerts.h"
#include "enroll/ScepCommon.h"
#include "enroll/ScepOperations.h"
#include "enroll/ScepPkcs7.h"
#include "enroll/ScepRequest.h"
#include "enroll/ScepTransport.h"

namespace {

// The PKCS#12's certificate encryption: pbeWithSHA1And3-KeyTripleDES-CBC.
constexpr int kEnrollerP12CertNid = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
// Sent as the challenge when no password was set, so generatePKCS10 passes a text in either case.
constexpr const char* kEnrollerNoChallenge = "none";

// Security level of the chain from the CA certificate to a configured trust anchor.
constexpr int kEnrollerAnchorAuthLevel = 2;

// Keeps the mismatch message in validateCAThumbPrint readable when a digest could not be computed
// and came back empty.
std::string enrollerShown(const std::string& fingerprint)
{
    return fingerprint.empty() ? "N/A" : fingerprint;
}

}  // namespace

// Prefixes accepted in front of each alternative name, spelled as OpenSSL's subjectAltName syntax
// spells them. They stand here without the colon, which validateSubjectAltName appends, and they
// are compared case-sensitively, so "dns:host" is refused.
const char* const CCertSCEPEnroller::sm_ValidSubjectAltNameSchemes[7] = {"email", "URI",    "DNS",      "RID",
                                                                          "IP",    "dirName", "otherName"};

// Triple DES is the starting cipher and stays in force until SetCACapabilities learns that the CA
// offers AES.
CCertSCEPEnroller::CCertSCEPEnroller() : m_hashAlg(SCEP_HASH_SHA256), m_encAlg(SCEP_ENC_DES3) {}

CCertSCEPEnroller::~CCertSCEPEnroller() = default;

// Must run before SetProxy, getCACerts and GetRequestData, which need the peer made here. The
// state is set before the steps that can fail, so those methods test m_peer, not m_state, to tell
// whether the enroller can be used.
long CCertSCEPEnroller::Initialize(const std::string& caUrl)
{
    m_state = STATE_INITIALISED;
    COpensslUtility::InitOpenSSL(true);
    const int initialised = scep_init();
    if (initialised != SCEP_RESULT_SUCCESS) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "scep_init failed: %d", initialised);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    m_caUrl = caUrl;
    // Proxy settings live in the peer, so a repeated Initialize replaces them along with it and
    // SetProxy has to be called again.
    m_peer = scep_url_to_peer(caUrl);
    if (!m_peer) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "scep_url_to_peer failed: %d", SCEP_RESULT_ERROR);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    if (scep_logging_set(SCEP_LOG_ERROR, nullptr) != SCEP_RESULT_SUCCESS) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "scep_logging_set", CERTSCEPENROLLER_ERROR_UNEXPECTED);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    return 0;
}

// Read when generatePKCS10 builds the certificate request, so it has to be set before
// GetRequestData is called in STATE_CACERT_KNOWN; a later change does not reach a request already
// built.
void CCertSCEPEnroller::SetChallengePW(const SecureString<std::string>& password)
{
    m_challengePW = password;
}

void CCertSCEPEnroller::SetCADomain(const std::string& domain)
{
    m_caDomain = domain;
}

void CCertSCEPEnroller::SetAccessControl(bool accessControl)
{
    m_accessControl = accessControl ? "1" : "0";
}

// A list that fails validation is logged and dropped: the previous value stays in place, and the
// caller gets no sign of it.
void CCertSCEPEnroller::SetSubjectAltName(const std::string& subjectAltName)
{
    const long rc = validateSubjectAltName(subjectAltName);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertSCEPEnroller::validateSubjectAltName", rc);
        return;
    }
    m_subjectAltName = subjectAltName;
}

// Splits the list at commas and demands that each entry begin with a known scheme and a colon;
// what follows the colon is not examined. One bad entry refuses the whole list. A comma inside a
// value also splits it, so the second half would need a scheme of its own. An empty list is
// refused too, because it yields a single empty entry.
long CCertSCEPEnroller::validateSubjectAltName(const std::string& subjectAltName) const
{
    TTokenParser<char> parser(subjectAltName);
    std::vector<std::string> items;
    std::string item;
    while (parser.NextToken(item, ",")) items.push_back(item);
    const size_t consumed = [&] {
        size_t length = 0;
        for (const std::string& i : items) length += i.size() + 1;
        return length;
    }();
    // This relies on NextToken handing out just the pieces that a comma follows; the remainder,
    // "DNS:host" from offset 12 in the example, is added here. With a trailing comma, as in
    // "DNS:a,", consumed equals the size 6, the remainder is empty and the loop below rejects the
    // list.
    items.push_back(consumed <= subjectAltName.size() ? subjectAltName.substr(consumed) : std::string());
    for (const std::string& entry : items) {
        if (entry.empty()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Malformed Subject Alt Name: \"%s\"", subjectAltName.c_str());
            return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
        }
        bool known = false;
        for (const char* scheme : sm_ValidSubjectAltNameSchemes) {
            const std::string prefix = std::string(scheme) + ":";
            // An entry shorter than the prefix compares as different, so no length check is needed
            // first.
            known = known || entry.compare(0, prefix.size(), prefix) == 0;
        }
        if (!known) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid Subject Alt Name: \"%s\"", subjectAltName.c_str());
            return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
        }
    }
    return 0;
}

void CCertSCEPEnroller::SetPendingRetryDelay(uint32_t delay)
{
    m_pendingRetryDelay = delay;
}

// The proxy is stored in the peer itself, which is why Initialize has to come first. getCACerts
// copies it from there to its second peer.
long CCertSCEPEnroller::SetProxy(const std::string& host, uint16_t port, const std::string& user,
                                 const std::string& password)
{
    if (!m_peer) return CERTSCEPENROLLER_ERROR_NOT_INITIALIZED;
    const int rc = scep_peer_proxy_set(m_peer.get(), host, port, user, password);
    if (rc != SCEP_RESULT_SUCCESS) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "scep_peer_proxy_set failed: %d", rc);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    return 0;
}

void CCertSCEPEnroller::SetKeySize(int32_t bits)
{
    // The cast keeps the comparison signed. Compared as unsigned, a bits value of -1 would become
    // 4294967295 and pass as a large key; this way negative and zero sizes are raised to the
    // default as well.
    if (bits < static_cast<int32_t>(DEFAULT_KEY_SIZE)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Weak RSA key size %d configured for enrollment; using %u bits",
                      bits, DEFAULT_KEY_SIZE);
        m_keySize = DEFAULT_KEY_SIZE;
        return;
    }
    m_keySize = static_cast<uint32_t>(bits);
}

void CCertSCEPEnroller::SetGetCACertCheckExemption(bool exempt)
{
    m_getCACertCheckExemption = exempt;
}

// Turns the flags into the comma-separated key usage text that generatePKCS10 passes on, replacing
// any earlier value. Flags 0x7 give "critical,digitalSignature,keyEncipherment". Bits outside the
// table are ignored, and 0 leaves the text empty, which generatePKCS10 turns into a null argument.
void CCertSCEPEnroller::SetKeyUsage(uint32_t flags)
{
    static const struct
    {
        uint32_t bit;
        const char* name;
    } kUsages[] = {{0x2, "critical"},
                   {0x1, "digitalSignature"},
                   {0x8, "nonRepudiation"},
                   {0x4, "keyEncipherment"},
                   {0x10, "dataEncipherment"}};
    m_keyUsage.clear();
    for (const auto& usage : kUsages) {
        if ((flags & usage.bit) == 0) continue;
        if (!m_keyUsage.empty()) m_keyUsage += ",";
        m_keyUsage += usage.name;
    }
}

// The cipher is read when GetRequestData creates the request in STATE_CACERT_KNOWN, so the
// capabilities must be known by then. A capability set without the AES bit puts the cipher back to
// triple DES, even after an earlier call had chosen AES.
void CCertSCEPEnroller::SetCACapabilities(int caps)
{
    m_encAlg = (caps & SCEP_CAPS_AES) != 0 ? SCEP_ENC_AES128 : SCEP_ENC_DES3;
}

void CCertSCEPEnroller::SetCAFingerprint(const std::string& fingerprint)
{
    m_caFingerprint = fingerprint;
}

long CCertSCEPEnroller::SetCATrustAnchors(const std::string& pem)
{
    // Parsed into a local first, so text that cannot be read leaves the anchors set earlier
    // untouched.
    X509StackPtr anchors = pem_to_stack(pem);
    if (!anchors) return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    m_trustAnchors = std::move(anchors);
    return 0;
}

// Reports the SHA-1 digest of the CA certificate held in m_bundle. The bundle is stored before
// validateCAThumbPrint judges it, so this can also describe a certificate that was just refused,
// for example to show it to the user. An empty digest is treated as a failure.
long CCertSCEPEnroller::GetCAFingerprint(std::string& out) const
{
    X509* ca = scep_cacert_get(m_bundle.get());
    if (ca == nullptr) return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    out = scep_cert_fingerprint(ca, SCEP_HASH_SHA1);
    if (out.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "failed getting fingerprint");
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    return 0;
}

// Fetches the CA certificates over the enroller's own connection, where GetRequestData and
// ProcessResponse leave the transport to the caller. It fills m_bundle and checks it like
// processCACertResponse, but does not touch m_state.
long CCertSCEPEnroller::getCACerts()
{
    if (!m_peer) return CERTSCEPENROLLER_ERROR_NOT_INITIALIZED;
    // Each request gets one time-out for the whole exchange (connect, send, reply). The
    // capabilities are an extra of ours that not every CA answers: a CA silent on them still
    // gets its own time for the certificates, which enrollment cannot do without.
    const auto exchangeDeadline = [this] {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(scep_peer_timeout_ms(m_peer.get()));
    };
    // The capabilities are asked on a peer of their own: the requests this enroller hands
    // its caller stay GET requests whatever the CA offers.
    ScepPeerPtr probe = scep_url_to_peer(m_caUrl);
    // The new peer knows just the URL, so without this copy the capabilities request would bypass
    // a configured proxy.
    if (probe && !m_peer->proxy_host.empty())
        scep_peer_proxy_set(probe.get(), m_peer->proxy_host, m_peer->proxy_port, m_peer->proxy_user,
                            m_peer->proxy_password);
    // Failing to create the second peer is not an error: the cipher stays as it was and the
    // certificates are still requested.
    if (probe) {
        scep_peer_deadline_set(probe.get(), exchangeDeadline());
        SetCACapabilities(scep_exchange_GetCaps(probe.get(), m_caDomain.empty() ? nullptr : m_caDomain.c_str()));
    }
    // The deadline is computed anew here, so time spent on the capabilities is not taken from this
    // request.
    scep_peer_deadline_set(m_peer.get(), exchangeDeadline());
    ScepBundlePtr bundle = scep_exchange_GetCaCert(m_peer.get(), m_caDomain.empty() ? nullptr : m_caDomain.c_str());
    // The default time point replaces the deadline once the exchange is over; left in place, it
    // would already have passed when m_peer is next used.
    scep_peer_deadline_set(m_peer.get(), std::chrono::steady_clock::time_point{});
    if (!bundle || scep_cacert_get(bundle.get()) == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "scep_exchange_GetCaCert failed: %d", SCEP_RESULT_ERROR);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    m_bundle = std::move(bundle);
    const long rc = validateCAThumbPrint();
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertSCEPEnroller::validateCAThumbPrint", rc);
    return rc;
}

// Decides whether the CA certificate in m_bundle can be traced to one of the configured anchors,
// for use when no fingerprint is configured. Any failure on the way, including missing anchors or
// failed allocations, counts as not trusted.
bool CCertSCEPEnroller::chainsToTrustAnchor() const
{
    X509* ca = scep_cacert_get(m_bundle.get());
    if (!m_trustAnchors || ca == nullptr) return false;
    X509StorePtr store(X509_STORE_new());
    if (!store) return false;
    for (int i = 0; i < sk_X509_num(m_trustAnchors.get()); ++i) {
        // One anchor that cannot be added refuses the whole check instead of verifying against a
        // partial set.
        if (X509_STORE_add_cert(store.get(), sk_X509_value(m_trustAnchors.get(), i)) != 1) return false;
    }
    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    // The bundle's certificates are passed as untrusted: they may serve as links between the CA
    // and an anchor, but trust comes from the store alone. The context refers to the store, so it
    // is declared after it and destroyed before it.
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), ca, scep_cert_bundle_sk(m_bundle.get())) != 1) return false;
    // Every key and signature of the chain at least 112 bits strong (no RSA below 2048 bits,
    // no SHA-1 signatures).
    X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(ctx.get()), kEnrollerAnchorAuthLevel);
    if (X509_verify_cert(ctx.get()) != 1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CA certificate does not chain to a trust anchor: %s",
                      X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
        return false;
    }
    // Each certificate of the chain, the CA's own included, must be a CA fit to issue the
    // client certificate asked for (basic constraints, key usage, extended key usage).
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
    // The chain belongs to ctx and is borrowed here, so it must not be freed or used after ctx is
    // gone.
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        // With the CA argument set to 1 the function returns 0 for unfit and -1 for an error, but
        // several positive values for acceptable, so the test is for zero or less rather than for
        // anything but 1.
        if (X509_check_purpose(sk_X509_value(chain, i), X509_PURPOSE_SSL_CLIENT, 1) <= 0) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "CA certificate chain holds a certificate that may not issue client certificates");
            return false;
        }
    }
    return true;
}

// Accepts or refuses the CA certificate in m_bundle. A configured fingerprint decides alone: when
// it does not match, the trust anchors are not consulted, even if the certificate would chain to
// one. Without a fingerprint the chain check is the one way to be accepted.
long CCertSCEPEnroller::validateCAThumbPrint()
{
    X509* ca = scep_cacert_get(m_bundle.get());
    if (ca == nullptr) return CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH;
    // Normalising first lets the comparisons below be plain string equality. A setting that
    // normalises to nothing is handled as if none were configured.
    const std::string expected = scep_fingerprint_normalize(m_caFingerprint);
    if (expected.empty()) {
        // Never trust a CA certificate on first use over plain HTTP.
        if (chainsToTrustAnchor()) return 0;
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "CA certificate is not trusted: no CA fingerprint configured and no trust anchor it chains to");
        return CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH;
    }
    const std::string sha256 = scep_cert_fingerprint(ca, SCEP_HASH_SHA256);
    if (!sha256.empty() && sha256 == expected) return 0;
    // SHA-1 fingerprints are still configured from older profiles: accepted, with a warning.
    // MD5 no longer identifies a certificate and is never compared.
    const std::string sha1 = scep_cert_fingerprint(ca, SCEP_HASH_SHA1);
    if (!sha1.empty() && sha1 == expected) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "CA certificate pinned by its SHA-1 fingerprint; configure its SHA-256 fingerprint %s instead",
                      sha256.c_str());
        return 0;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CA certificate thumbprint mismatch: expected %s, SHA256 %s, SHA1 %s",
                  expected.c_str(), enrollerShown(sha256).c_str(), enrollerShown(sha1).c_str());
    return CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH;
}

// Creates the key pair for this enrollment and gives it to the request as signer. The pair stays
// in m_keyPair because generatePKCS10 puts it into the certificate request and GetPKCS12 exports
// it with the issued certificate, so it must not be replaced between those steps.
long CCertSCEPEnroller::generatePrivateKey(scep_request_t* request)
{
    if (request == nullptr) return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    m_keyPair = rsa_keypair_new(static_cast<int>(m_keySize));
    if (!m_keyPair) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "rsa_keypair_new", CERTSCEPENROLLER_ERROR_UNEXPECTED,
                              "SCEP error: %d", SCEP_RESULT_ERROR);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    const int rc = scep_request_p7_siginfo_set(request, m_keyPair.get(), nullptr);
    if (rc != SCEP_RESULT_SUCCESS) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "scep_request_p7_siginfo_set",
                              CERTSCEPENROLLER_ERROR_UNEXPECTED, "SCEP error: %d", rc);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    return 0;
}

// Builds the certificate request and attaches it to the SCEP request. generatePrivateKey has to
// run first, as m_keyPair is used here without a check. Empty key usage and alternative names are
// passed as null, not as empty text.
long CCertSCEPEnroller::generatePKCS10(scep_request_t* request)
{
    if (request == nullptr) return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    const char* challenge = m_challengePW.length() == 0 ? kEnrollerNoChallenge : m_challengePW.c_str();
    m_p10 = p10_enrollment_request_new(m_keyPair.get(), m_hashAlg, m_subject.get(), challenge, nullptr,
                                       m_keyUsage.empty() ? nullptr : m_keyUsage.c_str(), nullptr, nullptr, 0, 0,
                                       m_subjectAltName.empty() ? nullptr : m_subjectAltName.c_str());
    if (!m_p10) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "p10_enrollment_request_new", CERTSCEPENROLLER_ERROR_UNEXPECTED);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    if (scep_request_p10_request_set(request, m_p10.get()) != SCEP_RESULT_SUCCESS) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "scep_request_p10_request_set", CERTSCEPENROLLER_ERROR_UNEXPECTED);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    return 0;
}

// Reduces a complete HTTP message to the request target handed to the caller, with failure and
// failureCode describing an empty message in terms of the step that built it.
long CCertSCEPEnroller::requestTargetFor(const std::string& message, const char* failure, long failureCode,
                                         std::string& out)
{
    if (message.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "%s", failure);
        return failureCode;
    }
    const long rc = convertHTTPtoRequest(message, out);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertSCEPEnroller::convertHTTPtoRequest", rc);
    return rc;
}

// Produces the next request the caller must send and moves to the state that awaits its answer;
// ProcessResponse then consumes that answer. The usual path is the CA certificate request, then
// the certificate request, then, while the CA answers pending, repeated polls. The caller has to
// alternate the two methods.
long CCertSCEPEnroller::GetRequestData(std::string& out)
{
    out.clear();
    switch (m_state) {
    case STATE_INITIALISED: {
        if (!m_peer) return CERTSCEPENROLLER_ERROR_NOT_INITIALIZED;
        const std::string message =
            scep_GetCaCert_create_msg(m_peer.get(), m_caDomain.empty() ? nullptr : m_caDomain.c_str());
        if (message.empty()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "scep_GetCaCert_create_msg failed");
            return CERTSCEPENROLLER_ERROR_CACERT_REQUEST_FAILED;
        }
        m_state = STATE_GETCACERT_SENT;
        return requestTargetFor(message, "scep_GetCaCert_create_msg failed", CERTSCEPENROLLER_ERROR_CACERT_REQUEST_FAILED,
                                out);
    }
    case STATE_CACERT_KNOWN: {
        // Each entry in this state starts afresh with a new request and a new key pair. When a
        // step before the state change fails, m_state remains STATE_CACERT_KNOWN and calling again
        // repeats everything from here.
        m_request = scep_request_new(m_hashAlg, m_encAlg, m_bundle.get());
        if (!m_request) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "scep_request_new failed: %d", SCEP_RESULT_ERROR);
            return CERTSCEPENROLLER_ERROR_UNEXPECTED;
        }
        long rc = generatePrivateKey(m_request.get());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertSCEPEnroller::generatePrivateKey", rc);
            return CERTSCEPENROLLER_ERROR_UNEXPECTED;
        }
        // Order matters from here on: the key must exist before the certificate request is built,
        // and that must be attached before the wrapping, whose output in p7_der becomes the
        // message.
        rc = generatePKCS10(m_request.get());
        if (rc != 0) return rc;
        const int wrapped = scep_request_p7_wrap(m_request.get(), SCEP_MSG_PKCSREQ);
        if (wrapped != SCEP_RESULT_SUCCESS) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "scep_request_p7_wrap failed: %d", wrapped);
            return CERTSCEPENROLLER_ERROR_UNEXPECTED;
        }
        const std::string message =
            scep_pkcs_create_msg(m_peer.get(), m_request->p7_der.data(), m_request->p7_der.size());
        if (message.empty()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "scep_pkcs_create_msg failed");
            return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
        }
        m_state = STATE_CERT_REQUEST_SENT;
        return requestTargetFor(message, "scep_pkcs_create_msg failed", CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED, out);
    }
    case STATE_PENDING: {
        // Polling wraps the existing request again with another message type. The request and key
        // pair of the first attempt are kept, since the certificate the CA finally issues belongs
        // to that key.
        if (!m_request || scep_request_p7_wrap(m_request.get(), SCEP_MSG_GETCERTINITIAL) != SCEP_RESULT_SUCCESS) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "scep_request_p7_wrap failed.");
            return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
        }
        const std::string message =
            scep_pkcs_create_msg(m_peer.get(), m_request->p7_der.data(), m_request->p7_der.size());
        if (message.empty()) return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
        m_state = STATE_CERT_REQUEST_SENT;
        return requestTargetFor(message, "scep_pkcs_create_msg failed", CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED, out);
    }
    // Reached when no request is due, for example while an answer is still awaited or after the
    // certificate was issued. The empty message makes convertHTTPtoRequest clear the output and
    // return CERTSCEPENROLLER_ERROR_BAD_PARAMETER.
    default:
        return convertHTTPtoRequest(std::string(), out);
    }
}

// Finds the first space-separated word of the request line that starts with a slash. In "GET
// /scep?operation=GetCACert HTTP/1.0" the word GET is passed over and "/scep?operation=GetCACert"
// is returned; the version never gets examined.
long CCertSCEPEnroller::convertHTTPtoRequest(const std::string& request, std::string& target)
{
    target.clear();
    if (request.empty()) return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    // Only the request line matters; a POST body may hold anything.
    const std::string line = request.substr(0, request.find("\r\n"));
    TTokenParser<char> parser(line);
    std::string token;
    size_t consumed = 0;
    while (parser.NextToken(token, " ")) {
        consumed += token.size() + 1;
        if (!token.empty() && token[0] == '/') {
            target = token;
            return 0;
        }
    }
    // Covers a line that ends with its target, such as "GET /scep": GET and its space consume 4
    // characters and the rest is "/scep". The length check keeps substr from throwing when
    // consumed runs past the end.
    const std::string rest = consumed <= line.size() ? line.substr(consumed) : std::string();
    if (!rest.empty() && rest[0] == '/') {
        target = rest;
        return 0;
    }
    return CERTSCEPENROLLER_ERROR_MALFORMED_REQUEST;
}

// Joins header and body back into one raw reply for the SCEP parser. Nothing is put between them,
// so the header text must bring its own closing blank line.
long CCertSCEPEnroller::convertResponsetoHTTP(const unsigned char* body, uint32_t length, const std::string& header,
                                              std::vector<unsigned char>& out)
{
    out.clear();
    if (body == nullptr || length == 0 || header.empty()) return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    out.reserve(header.size() + length);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), body, body + length);
    return 0;
}

// Takes the CA's certificates from the reply and opens the way to the certificate request once
// they are accepted.
long CCertSCEPEnroller::processCACertResponse(const std::vector<unsigned char>& http)
{
    http_reply_t reply;
    reply.raw.assign(http.begin(), http.end());
    ScepBundlePtr bundle =
        scep_GetCaCert_analyze_response_with_check_policy(&reply, m_getCACertCheckExemption ? 1 : 0);
    if (!bundle || scep_cacert_get(bundle.get()) == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "scep_exchange_GetCaCert failed: %d", SCEP_RESULT_ERROR);
        return CERTSCEPENROLLER_ERROR_CACERT_REQUEST_FAILED;
    }
    // The bundle is stored before the check because validateCAThumbPrint reads it from the member.
    // After a refusal it stays there, and what stops it from being enrolled against is that
    // m_state does not advance.
    m_bundle = std::move(bundle);
    const long rc = validateCAThumbPrint();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertSCEPEnroller::validateCAThumbPrint", rc);
        return rc;
    }
    m_state = STATE_CACERT_KNOWN;
    return 0;
}

// Handles the answer to both the first certificate request and the later polls. It needs the
// request that was sent, because the reply is parsed by that request's operation and verified
// against the request itself.
long CCertSCEPEnroller::processCertResponse(const std::vector<unsigned char>& http, int32_t& retry)
{
    if (!m_request) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "SCEP request is NULL");
        return CERTSCEPENROLLER_ERROR_NULL_POINTER;
    }
    http_reply_t reply;
    reply.raw.assign(http.begin(), http.end());
    if (scep_analyze_http_response(&reply, m_request->operation) <= 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "scep_analyze_http_response failed");
        return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
    }
    // The payload is available once the HTTP analysis above has succeeded. The decoded answer is
    // stored in the request's reply, from which the status below and the certificate extraction
    // read it.
    if (pkcs7_unwrap_and_verify(reply.payload(), reply.payload_len, &m_request->reply, m_request.get()) !=
        SCEP_RESULT_SUCCESS) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "pkcs7_unwrap_and_verify",
                              CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED, "Failed to decode pkcs7");
        return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
    }
    switch (m_request->reply.pki_status) {
    case SCEP_PKISTATUS_SUCCESS:
        m_issued = scep_enrollment_analyze_response(m_request.get());
        if (!m_issued) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "scep_enrollment_analyze_response: cert is NULL");
            return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
        }
        m_state = STATE_ISSUED;
        return 0;
    case SCEP_PKISTATUS_PENDING:
        // Waiting for a pending request is supported on mobile systems alone. There the caller
        // receives the delay and, after it, asks GetRequestData for the poll message; elsewhere
        // the enrollment ends with an error and m_state is left unchanged.
        if (IsOsType_Mobile()) {
            retry = static_cast<int32_t>(m_pendingRetryDelay);
            m_state = STATE_PENDING;
            return 0;
        }
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "pkcs7_unwrap_and_verify: Unsupported SCEP polling mode detected");
        return CERTSCEPENROLLER_ERROR_POLLING_NOT_SUPPORTED;
    default: {
        // The CA's pkiStatus and failInfo are its own values, not error numbers: they go into
        // the text, beside the status this answer becomes.
        const char* failText = scep_failinfo_str(m_request->reply.fail_info);
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "pkcs7_unwrap_and_verify",
                              CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED,
                              "Failure code returned by CA: pkiStatus %d, failInfo %d (%s)", m_request->reply.pki_status,
                              m_request->reply.fail_info, failText != nullptr ? failText : "unknown");
        return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
    }
    }
}

// Feeds the server's answer to the step that m_state says is awaited. On success retry tells the
// caller how to go on: 0 means fetch the next request now, the configured delay means poll after
// waiting, and -1 means the certificate has been issued and GetPKCS12 can be called.
long CCertSCEPEnroller::ProcessResponse(const unsigned char* body, uint32_t length, const std::string& header,
                                        int32_t& retry)
{
    std::vector<unsigned char> http;
    long rc = convertResponsetoHTTP(body, length, header, http);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertSCEPEnroller::convertResponsetoHTTP", rc);
        return rc;
    }
    // Set after the argument check, so retry keeps the caller's value when that check fails; the
    // return code has to be examined first.
    retry = -1;
    switch (m_state) {
    case STATE_GETCACERT_SENT:
        rc = processCACertResponse(http);
        if (rc == 0) retry = 0;
        return rc;
    case STATE_CERT_REQUEST_SENT:
        return processCertResponse(http, retry);
    default:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid SCEP enrollment state: %u", m_state);
        return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
    }
}

// Packs the private key, the issued certificate and the CA certificates into one
// password-protected PKCS#12 blob. It works once ProcessResponse has stored an issued certificate,
// and leaves out empty whenever it fails.
long CCertSCEPEnroller::GetPKCS12(const SecureString<std::string>& password, std::vector<unsigned char>& out)
{
    out.clear();
    if (!m_bundle) return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    if (!m_issued || !m_keyPair) return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    X509StackPtr cas(sk_X509_new_null());
    if (!cas) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "sk_X509_new_null", CERTSCEPENROLLER_ERROR_MEMALLOC_FAILED);
        return CERTSCEPENROLLER_ERROR_MEMALLOC_FAILED;
    }
    STACK_OF(X509)* certs = scep_cert_bundle_sk(m_bundle.get());
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* cert = sk_X509_value(certs, i);
        // Certificates that are not CAs, such as one a registration authority uses for signing or
        // encryption, are left out. The bundle keeps its own stack, and cas is a separate one
        // released at the end of this method.
        if (X509_check_ca(cert) != 0 && sk_X509_dup_push(cas.get(), cert) == nullptr)
            return CERTSCEPENROLLER_ERROR_MEMALLOC_FAILED;
    }
    // PKCS12_create fails if the issued certificate does not match the private key, so a
    // mismatched pair is never exported. The zeros leave key encryption, iteration counts and key
    // type at the library's defaults.
    Pkcs12Ptr p12(PKCS12_create(password.c_str(), nullptr, m_keyPair.get(), m_issued.get(), cas.get(), 0,
                                kEnrollerP12CertNid, 0, 0, 0));
    if (!p12) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "PKCS12_create: p12 is NULL");
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    // A first call with a null buffer returns the encoded size, so the vector can be sized exactly
    // before the second call writes into it.
    const int length = i2d_PKCS12(p12.get(), nullptr);
    if (length <= 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "i2d_PKCS12 failed");
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    out.resize(static_cast<size_t>(length));
    // i2d_PKCS12 moves the pointer it is given past the written bytes, so it gets a copy of the
    // buffer's start.
    unsigned char* p = out.data();
    if (i2d_PKCS12(p12.get(), &p) != length) {
        out.clear();
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "i2d_PKCS12 failed");
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    return 0;
}

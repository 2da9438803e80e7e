// The libcurl session of the headend-selection probe: construction, requests, the header
// and body callbacks, the TLS context and the server-certificate check, the option table
// and the libcurl error mapping. Everything runs on the session's thread.
#include "gateway/CHttpSessionCurl.h"

#include "common/CAppLog.h"
#include "common/CBinHex.h"
#include "common/CStringUtils.h"
#include "gateway/CTransportCurlStatic.h"
#include "gateway/IServerCertVerifier.h"
#include "net/CIPAddr.h"
#include "net/URL.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// One row of the translation from the session's option numbers to libcurl's. A null name marks a
// number that stands for no option, and TranslateSessionOptions refuses it.
struct OptionRow
{
    const char* name;
    CURLoption option;
};

// Indexed by HTTP_SESSION_OPTIONS - 4; rows 34 and 41 are no option.
constexpr OptionRow kNoOption{nullptr, static_cast<CURLoption>(0)};
// The position of a row is its meaning, so rows may not be reordered or dropped: option 4 is row 0
// (CONNECTTIMEOUT), option 34 is row 30 (a hole) and option 46 is row 42, the last one.
const std::array<OptionRow, 43> kOptionTable = {{
    {"CONNECTTIMEOUT", CURLOPT_CONNECTTIMEOUT},
    {"FOLLOWLOCATION", CURLOPT_FOLLOWLOCATION},
    {"FORBID_REUSE", CURLOPT_FORBID_REUSE},
    {"COOKIEFILE", CURLOPT_COOKIEFILE},
    {"COOKIE", CURLOPT_COOKIE},
    {"WRITEFUNCTION", CURLOPT_WRITEFUNCTION},
    {"WRITEDATA", CURLOPT_WRITEDATA},
    {"HEADERFUNCTION", CURLOPT_HEADERFUNCTION},
    {"HEADERDATA", CURLOPT_HEADERDATA},
    {"PROGRESSFUNCTION", CURLOPT_XFERINFOFUNCTION},
    {"PROGRESSDATA", CURLOPT_XFERINFODATA},
    {"NOPROGRESS", CURLOPT_NOPROGRESS},
    {"SSL_CTX_FUNCTION", CURLOPT_SSL_CTX_FUNCTION},
    {"SSL_CTX_DATA", CURLOPT_SSL_CTX_DATA},
    {"USERAGENT", CURLOPT_USERAGENT},
    {"BUFFERSIZE", CURLOPT_BUFFERSIZE},
    {"PROXY", CURLOPT_PROXY},
    {"PROXYPORT", CURLOPT_PROXYPORT},
    {"PORT", CURLOPT_PORT},
    {"SSL_VERIFYPEER", CURLOPT_SSL_VERIFYPEER},
    {"SSL_VERIFYHOST", CURLOPT_SSL_VERIFYHOST},
    {"URL", CURLOPT_URL},
    {"HTTPHEADER", CURLOPT_HTTPHEADER},
    {"SSLVERSION", CURLOPT_SSLVERSION},
    {"ERRORBUFFER", CURLOPT_ERRORBUFFER},
    {"VERBOSE", CURLOPT_VERBOSE},
    {"STDERR", CURLOPT_STDERR},
    {"NOSIGNAL", CURLOPT_NOSIGNAL},
    {"PROXYUSERNAME", CURLOPT_PROXYUSERNAME},
    {"PROXYPASSWORD", CURLOPT_PROXYPASSWORD},
    kNoOption,
    {"HTTPGET", CURLOPT_HTTPGET},
    {"POST", CURLOPT_POST},
    {"COPYPOSTFIELDS", CURLOPT_COPYPOSTFIELDS},
    {"POSTFIELDSIZE", CURLOPT_POSTFIELDSIZE},
    {"LOW_SPEED_LIMIT", CURLOPT_LOW_SPEED_LIMIT},
    {"LOW_SPEED_TIME", CURLOPT_LOW_SPEED_TIME},
    kNoOption,
    {"FAILONERROR", CURLOPT_FAILONERROR},
    {"DEBUGFUNCTION", CURLOPT_DEBUGFUNCTION},
    {"RESOLVE", CURLOPT_RESOLVE},
    {"TLS12_CIPHERS", CURLOPT_SSL_CIPHER_LIST},
    {"TLS13_CIPHERS", CURLOPT_TLS13_CIPHERS},
}};

// The lowest valid option number; it is subtracted to get the row, so it has to move together with
// the table.
constexpr unsigned int kFirstOption = 4;

// Leaves the parsing to CIPAddr, whose constructor reports through rc whether the text was an
// address. OpenRequest uses the answer to skip the resolve entry for hosts that need no name
// lookup.
bool isIpLiteral(const std::string& host)
{
    long rc = 0;
    CIPAddr address(rc, host.c_str());
    return rc == 0;
}

// Returning 0 tells OpenSSL that no certificate is supplied, so a server's request for one is
// answered without a client certificate and the handshake goes on.
int answerNoClientCert(SSL*, X509**, EVP_PKEY**)
{
    return 0;
}

}  // namespace

// A constructor has no return value, so the result of construct() comes back in status. Callers
// have to test it: after a failure the session may hold no handle at all, or one that is only
// partly configured.
CHttpSessionCurl::CHttpSessionCurl(long& status, const std::string& url, const std::string& resolveAddress,
                                   const std::list<std::string>& proxies, const std::string& proxyUser,
                                   const std::string& proxyPassword, const std::string& sessionCookie,
                                   const std::string& userAgent, uint16_t port, bool flagA, bool flagB,
                                   HTTP_CERT_TRUST_MODE trustMode, const std::string& pinnedThumbprint,
                                   void* verifierContext, VerifierFunction verifier, unsigned int bufferSize,
                                   ProgressFunction progress, void* progressContext)
    : m_resolveAddress(resolveAddress),
      m_port(port),
      m_userAgent(userAgent),
      m_proxyUser(proxyUser.c_str()),
      m_proxyPassword(proxyPassword.c_str()),
      m_trustMode(trustMode),
      m_pinnedThumbprint(pinnedThumbprint),
      m_verifierContext(verifierContext),
      m_verifier(verifier),
      m_flagA(flagA),
      m_flagB(flagB)
{
    // With no session cookie m_cookie stays empty, and construct() then leaves CURLOPT_COOKIE
    // unset.
    if (!sessionCookie.empty()) {
        m_cookie = SecureString<std::string>(("sarnelt=" + sessionCookie).c_str());
    }
    status = construct(url, proxies, bufferSize, progress, progressContext);
}

CHttpSessionCurl::~CHttpSessionCurl()
{
    // The handle goes first: libcurl keeps bare pointers to the header and resolve lists, and
    // these members are released only after this body has run.
    if (m_curl != nullptr) {
        curl_easy_cleanup(m_curl);
    }
    std::fill(m_body.begin(), m_body.end(), '\0');
}

// Brings the handle to the state that every later request relies on. The steps stop at the first
// failure, and the status returned is what the constructor hands to its caller. The handle is left
// in m_curl even then, for the destructor to clean up.
long CHttpSessionCurl::construct(const std::string& url, const std::list<std::string>& proxies,
                                 unsigned int bufferSize, ProgressFunction progress, void* progressContext)
{
    long rc = 0;
    URL parsed(rc, url);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "URL::URL", rc);
        return rc;
    }
    // Kept for two later checks: OpenRequest refuses a URL with another host, and ServerCertVerify
    // hands this name to the verifier.
    m_expectedServer = parsed.m_host;

    // The global setup has to precede the first handle, since curl_easy_init would otherwise
    // perform libcurl's global initialisation by itself.
    CTransportCurlStatic::GlobalInit();
    m_curl = curl_easy_init();
    if (m_curl == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "curl_easy_init", HTTP_SESSION_ERROR_UNEXPECTED);
        return HTTP_SESSION_ERROR_NOT_INITIALIZED;
    }
    const auto fail = [](long status, const char* invoked) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, invoked, status);
        return status;
    };
    constexpr const char* kSetOption = "CHttpSessionCurl::SetOption";
    using TraceFn = int (*)(CURL*, curl_infotype, char*, size_t, void*);
    // curl_easy_setopt is variadic and does not check its argument in a portable way; the typed
    // pointer makes the compiler verify the signature of the callback.
    const TraceFn trace = &CTransportCurlStatic::LibcurlTrace;
    // The trace callback is installed before verbosity is set, so verbose text goes to it and not
    // to libcurl's default, stderr.
    if (curl_easy_setopt(m_curl, CURLOPT_DEBUGFUNCTION, trace) != CURLE_OK ||
        (rc = setCurl(CURLOPT_VERBOSE, CTransportCurlStatic::LibcurlVerbose())) != 0) {
        return fail(HTTP_SESSION_ERROR_SET_OPTION, kSetOption);
    }
    if ((rc = setCurl(CURLOPT_COOKIEFILE, "")) != 0) return fail(rc, kSetOption);
    if (m_cookie.length() != 0 && (rc = setCurl(CURLOPT_COOKIE, m_cookie.c_str())) != 0) return fail(rc, kSetOption);
    // The callbacks are static and find the session through the pointer given as their data. The
    // object must therefore stay at the same address for as long as the handle is in use.
    if ((rc = setCurl(CURLOPT_HEADERFUNCTION, reinterpret_cast<const void*>(&CHttpSessionCurl::CurlHeader))) != 0 ||
        (rc = setCurl(CURLOPT_HEADERDATA, this)) != 0) {
        return fail(rc, kSetOption);
    }
    // The body goes nowhere unless a buffer or a file is asked for.
    if ((rc = setCurl(CURLOPT_WRITEFUNCTION, reinterpret_cast<const void*>(&CHttpSessionCurl::CurlDiscard))) != 0 ||
        (rc = setCurl(CURLOPT_WRITEDATA, this)) != 0) {
        return fail(rc, kSetOption);
    }
    if (progress != nullptr) {
        if ((rc = setCurl(CURLOPT_XFERINFOFUNCTION, reinterpret_cast<const void*>(progress))) != 0 ||
            (rc = setCurl(CURLOPT_XFERINFODATA, progressContext)) != 0 ||
            (rc = setCurl(CURLOPT_NOPROGRESS, 0L)) != 0) {
            // The same check covers all three settings. NOPROGRESS has to be cleared explicitly,
            // because libcurl starts with it set and would not call the progress function.
            return fail(rc, kSetOption);
        }
    } else if ((rc = setCurl(CURLOPT_NOPROGRESS, 1L)) != 0) {
        return fail(rc, kSetOption);
    }
    if ((rc = setCurl(CURLOPT_SSL_CTX_FUNCTION, reinterpret_cast<const void*>(&CHttpSessionCurl::CurlSslCtx))) != 0 ||
        (rc = setCurl(CURLOPT_SSL_CTX_DATA, this)) != 0) {
        return fail(rc, kSetOption);
    }
    // The dialogue's floor: TLS 1.2 at least (ApplyTlsFloor enforces it in the context too).
    if ((rc = setCurl(CURLOPT_USERAGENT, m_userAgent.c_str())) != 0 ||
        (rc = setCurl(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3))) != 0 ||
        (rc = setCurl(CURLOPT_TLS13_CIPHERS, CTransportCurlStatic::TLS13_CIPHER_SUITES)) != 0 ||
        (rc = setCurl(CURLOPT_BUFFERSIZE, static_cast<long>(bufferSize))) != 0) {
        return fail(rc, kSetOption);
    }
    m_proxies = proxies;
    // The proxy list decides; libcurl reads neither a proxy nor no_proxy of the environment.
    if ((rc = setCurl(CURLOPT_NOPROXY, "")) != 0) return fail(rc, kSetOption);
    if (!m_proxies.empty()) {
        // Takes the first proxy off m_proxies. What remains in the list is the reserve from which
        // HandleError draws after a connection failure.
        if ((rc = setNextProxy()) != 0) return fail(rc, "CHttpSessionCurl::setNextProxy");
        // Credentials (given here or later as options) go out only after the proxy's
        // challenge, in the safest scheme it offers; never as a Basic header of the first
        // CONNECT.
        if ((rc = setCurl(CURLOPT_PROXYAUTH, static_cast<long>(CTransportCurlStatic::PROXY_AUTH_SCHEMES))) != 0) {
            return fail(rc, kSetOption);
        }
        // The password is looked at only when there is a user name. m_proxyCredentialsSet makes
        // performOnce run its clear-password check after each transfer.
        if (m_proxyUser.length() != 0) {
            if ((rc = setCurl(CURLOPT_PROXYUSERNAME, m_proxyUser.c_str())) != 0) return fail(rc, kSetOption);
            m_proxyCredentialsSet = true;
            if (m_proxyPassword.length() != 0 && (rc = setCurl(CURLOPT_PROXYPASSWORD, m_proxyPassword.c_str())) != 0) {
                return fail(rc, kSetOption);
            }
        }
    } else if ((rc = setNoProxy()) != 0) {
        return fail(rc, "CHttpSessionCurl::setNoProxy");
    }
    // CURLOPT_PORT overrides the port in the URL, so zero means that the URL decides. OpenRequest
    // follows the same precedence when it builds the resolve entry.
    if (m_port != 0 && (rc = setCurl(CURLOPT_PORT, static_cast<long>(m_port))) != 0) return fail(rc, kSetOption);
    // libcurl's own checks are off: CurlSslCtx installs ours, which always decides.
    if ((rc = setCurl(CURLOPT_SSL_VERIFYPEER, 0L)) != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, kSetOption, rc);
    }
    if ((rc = setCurl(CURLOPT_SSL_VERIFYHOST, 0L)) != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, kSetOption, rc);
        return rc;
    }
    return 0;
}

// There are two overloads because curl_easy_setopt is variadic and reads either a long or a
// pointer, depending on the option. Numbers are passed as 0L or 1L: a plain 0 would convert
// equally well to both parameter types and would not compile.
long CHttpSessionCurl::setCurl(CURLoption option, long value)
{
    if (m_curl == nullptr) return HTTP_SESSION_ERROR_UNEXPECTED;
    const CURLcode rc = curl_easy_setopt(m_curl, option, value);
    if (rc != CURLE_OK) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "curl_easy_setopt", HTTP_SESSION_ERROR_SET_OPTION, "%s",
                              curl_easy_strerror(rc));
        return HTTP_SESSION_ERROR_SET_OPTION;
    }
    return 0;
}

// The pointer form serves strings, callbacks, their data and lists. libcurl copies strings, so a
// temporary will do. It does not copy a curl_slist, which must live until the option is replaced
// or the handle is gone.
long CHttpSessionCurl::setCurl(CURLoption option, const void* value)
{
    if (m_curl == nullptr) return HTTP_SESSION_ERROR_UNEXPECTED;
    const CURLcode rc = curl_easy_setopt(m_curl, option, value);
    if (rc != CURLE_OK) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "curl_easy_setopt", HTTP_SESSION_ERROR_SET_OPTION, "%s",
                              curl_easy_strerror(rc));
        return HTTP_SESSION_ERROR_SET_OPTION;
    }
    return 0;
}

// Moves the session to the next proxy in the list. construct() calls it for the first one and
// HandleError for each further one. Every successful call takes at least one entry away, and this
// is what bounds the retries.
long CHttpSessionCurl::setNextProxy()
{
    if (m_curl == nullptr || m_proxies.empty()) {
        return HTTP_SESSION_ERROR_UNEXPECTED;
    }
    // m_currentProxy is empty only before the first proxy has been chosen, so the credentials
    // given to the constructor survive that first call and are dropped on every later one.
    if (!m_currentProxy.empty()) {
        // The credentials were given for the proxy that failed; the next one gets none.
        clearCachedProxyCredentials();
        // Clearing the members is not enough, since libcurl holds its own copies of both strings.
        // Null resets them in the handle.
        if (setCurl(CURLOPT_PROXYUSERNAME, static_cast<const void*>(nullptr)) != 0 ||
            setCurl(CURLOPT_PROXYPASSWORD, static_cast<const void*>(nullptr)) != 0) {
            return HTTP_SESSION_ERROR_SET_OPTION;
        }
        m_proxyCredentialsSet = false;
    }
    m_currentProxy = m_proxies.front();
    m_proxies.pop_front();
    // Empty entries are passed over: from the list "", "p2" the first call selects "p2". A list
    // with nothing but empty entries ends with an empty m_currentProxy and an error.
    while (m_currentProxy.empty() && !m_proxies.empty()) {
        m_currentProxy = m_proxies.front();
        m_proxies.pop_front();
    }
    if (m_currentProxy.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid Proxy address specified");
        return HTTP_SESSION_ERROR_UNEXPECTED;
    }
    return setCurl(CURLOPT_PROXY, m_currentProxy.c_str()) == 0 ? 0 : HTTP_SESSION_ERROR_SET_OPTION;
}

long CHttpSessionCurl::setNoProxy()
{
    if (m_curl == nullptr) {
        return HTTP_SESSION_ERROR_UNEXPECTED;
    }
    if (setCurl(CURLOPT_PROXY, "") != 0 || setCurl(CURLOPT_PROXYPORT, 0L) != 0) {
        return HTTP_SESSION_ERROR_SET_OPTION;
    }
    return 0;
}

// libcurl calls this with the fresh SSL_CTX before a TLS handshake. Any result other than CURLE_OK
// ends the transfer, so a context that could not be prepared is not used.
CURLcode CHttpSessionCurl::CurlSslCtx(CURL*, void* sslCtx, void* userData)
{
    auto* self = static_cast<CHttpSessionCurl*>(userData);
    auto* ctx = static_cast<SSL_CTX*>(sslCtx);
    if (self == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Received NULL curl session");
        return CURLE_FAILED_INIT;
    }
    if (ctx == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Received NULL SSL context");
        return CURLE_FAILED_INIT;
    }
    // Set on the context so that a request for a client certificate always gets the same answer,
    // whatever the server asks for.
    SSL_CTX_set_client_cert_cb(ctx, &answerNoClientCert);
    // Every trust mode gets the check: without a verifier it refuses every certificate.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    // This replaces OpenSSL's whole chain verification, not just a step of it, so nothing but
    // ServerCertVerifyCB judges the chain. SSL_VERIFY_PEER above is what gives its refusal effect:
    // with SSL_VERIFY_NONE a client would finish the handshake regardless.
    SSL_CTX_set_cert_verify_callback(ctx, &CHttpSessionCurl::ServerCertVerifyCB, self);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_options(ctx, SSL_OP_ALL);
    // Runs last, after the option calls above, and its result becomes the result of the callback:
    // if the floor cannot be applied, the connection is not made.
    return CTransportCurlStatic::ApplyTlsFloor(ctx);
}

// Adapts ServerCertVerify to OpenSSL, where the meaning is reversed: the session's 0 for success
// becomes 1, and any error status becomes 0, which refuses the certificate.
int CHttpSessionCurl::ServerCertVerifyCB(x509_store_ctx_st* storeCtx, void* userData)
{
    auto* self = static_cast<CHttpSessionCurl*>(userData);
    if (storeCtx == nullptr || self == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unable to verify server certificate due to invalid NULL parameter.");
        return 0;
    }
    const long rc = self->ServerCertVerify(storeCtx);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CHttpSessionCurl::ServerCertVerify", rc);
        // Records a reason in the store context, so that the refusal does not go along with a
        // result that still reads as verified.
        X509_STORE_CTX_set_error(storeCtx, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    return 1;
}

// Decides on the server certificate in one of two ways. With a pinned thumbprint only equality
// counts and the verifier is not called. Without one the verifier decides, and the thumbprint of
// the certificate it accepts becomes the pin for later handshakes of this session.
long CHttpSessionCurl::ServerCertVerify(x509_store_ctx_st* storeCtx)
{
    if (storeCtx == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unable to verify server certificate due to invalid NULL parameter.");
        return HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE;
    }
    // Tested before the pin, so a session that was given a thumbprint still needs both a verifier
    // function and a context, or every certificate is refused.
    if (m_verifierContext == nullptr || m_verifier == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unable to verify server certificate due to invalid verification functions.");
        return HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE;
    }
    X509* leaf = X509_STORE_CTX_get0_cert(storeCtx);
    // Sized for the largest digest OpenSSL can produce; SHA-1 fills 20 bytes, and digestLength
    // carries that number on to the conversion.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestLength = 0;
    if (leaf == nullptr || X509_digest(leaf, EVP_sha1(), digest.data(), &digestLength) != 1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "X509_digest failed");
        return HTTP_SESSION_ERROR_UNEXPECTED;
    }
    // Two hex digits per byte and a terminating zero: 40 digits for a SHA-1 digest, well within
    // the capacity.
    std::array<char, 2 * EVP_MAX_MD_SIZE + 1> hex{};
    unsigned int hexLength = static_cast<unsigned int>(hex.size());
    if (CBinHex::bin2hex(digest.data(), digestLength, hex.data(), hexLength) != 0) {
        return HTTP_SESSION_ERROR_UNEXPECTED;
    }
    const std::string thumbprint(hex.data());
    if (!m_pinnedThumbprint.empty()) {
        // A comparison of text, so a thumbprint handed to the constructor has to be in exactly the
        // form bin2hex writes, letter case included.
        if (thumbprint == m_pinnedThumbprint) {
            return 0;
        }
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "Terminating connection because the server certificate has changed. This is unexpected and a "
                      "possible security threat.");
        return HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE;
    }
    unsigned int reasons = 0;
    const long rc =
        m_verifier(m_verifierContext, storeCtx, CERT_CONTEXT_SSL, m_expectedServer, m_trustMode, m_pinnedThumbprint, reasons);
    if (rc != 0) {
        // The reasons are collected because this status does not travel through libcurl.
        // TranslateRequestErrorToStatuscode reads them afterwards to tell a failed pin check from
        // other refusals.
        m_verifyReasons |= reasons;
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CHttpSessionCurl::fpCryptoVerifyCert", rc);
        return rc;
    }
    // Reached only after the verifier has accepted. A reconnect, a redirect or a retry through
    // another proxy must then present the same certificate.
    m_pinnedThumbprint = thumbprint;
    return 0;
}

// Fits an IServerCertVerifier object, passed as the context, to the VerifierFunction signature.
// The trust mode and the pinned thumbprint are not used here, and the thumbprint the verifier
// reports is dropped, as ServerCertVerify computes its own.
long CHttpSessionCurl::VerifyWithServerCertVerifier(void* context, x509_store_ctx_st* storeCtx, eCertContextID,
                                                    const std::string& host, HTTP_CERT_TRUST_MODE, const std::string&,
                                                    unsigned int& reasons)
{
    auto* verifier = static_cast<IServerCertVerifier*>(context);
    if (verifier == nullptr) {
        return HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE;
    }
    std::string thumbprint;
    uint32_t bits = 0;
    const long rc = verifier->VerifyServerCertificate(storeCtx, host, {}, thumbprint, bits);
    // Copied out before the status is tested, so that the caller gets the reasons for a refusal
    // too.
    reasons = bits;
    if (rc != 0) return rc;
    // A chain the verifier could only put to the user is no trust for an unattended probe.
    return bits == 0 ? 0 : HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE;
}

// Prepares the handle for one request and sends nothing; SendRequest makes the transfer. Calls of
// SetRequestHeader and SetDownloadToBuffer belong before that transfer, and CloseRequest after it.
long CHttpSessionCurl::OpenRequest(const std::string& url, uint32_t flags, void*, HTTP_SESSION_VERB verb)
{
    long rc = 0;
    URL parsed(rc, url);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "URL::URL", rc);
        return rc;
    }
    // A session is bound to the host of its construction URL: the verifier is given that name and
    // not the one from this URL.
    if (parsed.m_host != m_expectedServer) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "OpenRequest server mismatch, got %s, expected %s",
                      URL::Redacted(url).c_str(), m_expectedServer.c_str());
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
    // Anything other than POST is treated as GET. SendRequest consults m_verb before it accepts a
    // body.
    m_verb = verb == HTTP_SESSION_VERB_POST ? HTTP_SESSION_VERB_POST : HTTP_SESSION_VERB_GET;
    if ((rc = setCurl(CURLOPT_URL, url.c_str())) != 0 ||
        (rc = setCurl(CURLOPT_FORBID_REUSE, (flags & HTTP_SESSION_REQUEST_KEEP_CONNECTION) ? 0L : 1L)) != 0 ||
        (rc = setCurl(CURLOPT_FOLLOWLOCATION, (flags & HTTP_SESSION_REQUEST_NO_REDIRECT) ? 0L : 1L)) != 0 ||
        (rc = setCurl(m_verb == HTTP_SESSION_VERB_POST ? CURLOPT_POST : CURLOPT_HTTPGET, 1L)) != 0 ||
        (rc = setCurl(CURLOPT_LOW_SPEED_LIMIT, 1L)) != 0 || (rc = setCurl(CURLOPT_LOW_SPEED_TIME, 60L)) != 0) {
        return rc;
    }
    // An address literal needs no lookup, and without m_resolveAddress the name is resolved in the
    // usual way.
    if (m_resolveAddress.empty() || isIpLiteral(parsed.m_host)) {
        CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, 13, 3, "Not populating resolve cache for host: %s",
                        parsed.m_host.c_str());
        return 0;
    }
    std::string port;
    // The port is part of the key in libcurl's resolve cache, so it must be the one actually
    // connected to: first the session's own, then the URL's, then the default of the protocol.
    if (m_port != 0) {
        port = std::to_string(m_port);
    } else if (!parsed.m_port.empty()) {
        port = parsed.m_port;
    } else if (parsed.m_protocol == URL::PROTOCOL_HTTP) {
        port = "80";
    } else if (parsed.m_protocol == URL::PROTOCOL_HTTPS) {
        port = "443";
    } else {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "No port specified for curl resolve");
    }
    // Host "gw", port 8443 and address A give "gw:8443:A". libcurl then connects to A while the
    // URL, and with it the requested name, stays "gw".
    const std::string entry = parsed.m_host + ":" + port + ":" + m_resolveAddress;
    curl_slist* grown = curl_slist_append(m_resolveList.get(), entry.c_str());
    if (grown == nullptr) {
        return HTTP_SESSION_ERROR_MEMALLOC_FAILED;
    }
    (void)m_resolveList.release();
    // Appending to a non-empty list returns the same head, so the old pointer is released first; a
    // reset without that would free the list just extended. When the append fails, the old list is
    // still owned and intact.
    m_resolveList.reset(grown);
    // The leading minus is libcurl's form for removing an entry, here "-gw:8443". CloseRequest
    // needs the same host and port, so the text is prepared while both are at hand.
    m_pendingResolveRemoval = "-" + parsed.m_host + ":" + port;
    for (curl_slist* item = m_resolveList.get(); item != nullptr; item = item->next) {
        CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, 13, 3, "Populating resolve cache for next request with entry: %s",
                        item->data);
    }
    return setCurl(CURLOPT_RESOLVE, m_resolveList.get());
}

// Undoes the resolve entry of the last OpenRequest. Nothing happens if none was made, or if it has
// been closed already.
long CHttpSessionCurl::CloseRequest()
{
    if (m_resolveAddress.empty() || m_pendingResolveRemoval.empty()) {
        return 0;
    }
    SlistPtr removal(curl_slist_append(nullptr, m_pendingResolveRemoval.c_str()));
    if (!removal) {
        return HTTP_SESSION_ERROR_MEMALLOC_FAILED;
    }
    // This frees the list the handle still points to, so the handle must get the new one before
    // any transfer. libcurl acts on the removal when the next transfer starts. A following
    // OpenRequest appends to this list, giving "-gw:8443" and then "gw:8443:A".
    m_resolveList = std::move(removal);
    m_pendingResolveRemoval.clear();
    return setCurl(CURLOPT_RESOLVE, m_resolveList.get());
}

// Collects headers for the next request. They reach libcurl in SendRequest, which frees the list
// after the transfer, so they have to be set again for each request.
long CHttpSessionCurl::SetRequestHeader(const std::string& name, const std::string& value)
{
    const std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(m_requestHeaders.get(), line.c_str());
    if (grown == nullptr) {
        return HTTP_SESSION_ERROR_NULL_POINTER;
    }
    (void)m_requestHeaders.release();
    // As with the resolve list, the head may be unchanged, so ownership is released before the
    // reset.
    m_requestHeaders.reset(grown);
    return 0;
}

long CHttpSessionCurl::SetDownloadToBuffer(bool toBuffer)
{
    // Only a flag: SendRequest installs the callback for its transfer and clears the flag
    // afterwards, so the choice holds for one request.
    m_downloadToBuffer = toBuffer;
    return 0;
}

// Makes one transfer and translates its result. curlError is written only on failure and keeps its
// previous value on success, so callers look at the returned status first.
long CHttpSessionCurl::performOnce(unsigned int& curlError)
{
    const CURLcode rc = curl_easy_perform(m_curl);
    // Checked after the transfer, whatever its outcome, and only when both a proxy and credentials
    // are in use.
    if (m_proxyCredentialsSet && !m_currentProxy.empty()) {
        CTransportCurlStatic::WarnOfClearProxyPassword(m_curl, m_currentProxy);
    }
    if (rc == CURLE_OK) {
        return 0;
    }
    curlError = static_cast<unsigned int>(rc);
    return TranslateRequestErrorToStatuscode(curlError);
}

// Sends the request prepared by OpenRequest, with retries if asked for, then takes the per-request
// settings off the handle again. The status is that of the last transfer made.
long CHttpSessionCurl::SendRequest(unsigned int& curlError, bool retry, const void* body, unsigned int length, void*)
{
    if (m_curl == nullptr) {
        return HTTP_SESSION_ERROR_NOT_INITIALIZED;
    }
    long rc = 0;
    if (m_requestHeaders && (rc = setCurl(CURLOPT_HTTPHEADER, m_requestHeaders.get())) != 0) {
        return rc;
    }
    // Data of an earlier request is dropped here, so GetDownloadedFile has to be called before the
    // next request.
    m_downloaded.clear();
    if (body != nullptr && length != 0) {
        if (m_verb != HTTP_SESSION_VERB_POST) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Cannot send data with HTTP GET");
            return HTTP_SESSION_ERROR_BAD_PARAMETER;
        }
        // The old body is overwritten first, because assign may reuse the memory or move to a
        // larger block and would not clear the old bytes.
        std::fill(m_body.begin(), m_body.end(), '\0');
        const auto* bytes = static_cast<const char*>(body);
        m_body.assign(bytes, bytes + length);
        // The extra zero is not sent: a body of 5 bytes makes m_body 6 long, while POSTFIELDSIZE
        // stays 5.
        m_body.push_back('\0');
        // The size has to come first. CURLOPT_COPYPOSTFIELDS copies at once, using the size known
        // at that moment, and without one it would measure the data as a C string and stop at a
        // zero byte.
        if ((rc = setCurl(CURLOPT_POSTFIELDSIZE, static_cast<long>(length))) != 0 ||
            (rc = setCurl(CURLOPT_COPYPOSTFIELDS, m_body.data())) != 0) {
            return rc;
        }
    }
    if (m_downloadToBuffer) {
        if ((rc = setCurl(CURLOPT_WRITEFUNCTION, reinterpret_cast<const void*>(&CHttpSessionCurl::CurlWriteBuf))) != 0 ||
            (rc = setCurl(CURLOPT_WRITEDATA, this)) != 0) {
            return rc;
        }
    }
    auto started = std::chrono::steady_clock::now();
    long status = performOnce(curlError);
    if (retry) {
        status = retryWhileHandled(status, curlError, started);
        // A TLS connect error after a long wait is taken for a handshake that timed out at
        // a busy gateway: one more round of the same retries.
        if (status != 0 && curlError == CURLE_SSL_CONNECT_ERROR &&
            std::chrono::steady_clock::now() - started >= sm_slowHandshake) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "SSL/TLS handshake error possibly due to timeout. Retrying...");
            started = std::chrono::steady_clock::now();
            status = retryWhileHandled(performOnce(curlError), curlError, started);
        }
    }
    if (m_downloadToBuffer) {
        // Returns to discarding, which also replaces a file set through SetDestinationFileHandle;
        // that has to be set again for a later download to a file.
        setCurl(CURLOPT_WRITEFUNCTION, reinterpret_cast<const void*>(&CHttpSessionCurl::CurlDiscard));
        setCurl(CURLOPT_WRITEDATA, this);
        m_downloadToBuffer = false;
    }
    m_requestHeaders.reset();
    // libcurl does not own the header list, so its pointer must not outlast the list just freed.
    setCurl(CURLOPT_HTTPHEADER, static_cast<const void*>(nullptr));
    if (m_verb == HTTP_SESSION_VERB_POST) {
        setCurl(CURLOPT_POSTFIELDSIZE, 0L);
        setCurl(CURLOPT_COPYPOSTFIELDS, static_cast<const void*>(nullptr));
    }
    return status;
}

// Repeats the transfer while it fails and HandleError asks for it; the failure that ends
// the loop is logged. started: when the last transfer began.
long CHttpSessionCurl::retryWhileHandled(long status, unsigned int& curlError,
                                         std::chrono::steady_clock::time_point& started)
{
    long handled = status;
    // The loop ends because HandleError returns true only after taking a proxy from the list. If
    // three proxies all refuse the connection, three transfers are made in total.
    while (status != 0 && HandleError(curlError, handled)) {
        started = std::chrono::steady_clock::now();
        status = performOnce(curlError);
        handled = status;
    }
    if (status != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "curl_easy_perform error - %i %s", curlError,
                      curl_easy_strerror(static_cast<CURLcode>(curlError)));
    }
    return status;
}

std::chrono::milliseconds CHttpSessionCurl::sm_slowHandshake{CHttpSessionCurl::SLOW_HANDSHAKE_MS};

// Returns true when another attempt makes sense, with the handle already switched to the next
// proxy. status is changed only if that switch fails.
bool CHttpSessionCurl::HandleError(unsigned int curlError, long& status)
{
    switch (curlError) {
    // These failures can come from the proxy itself, so another one may help. Without a proxy left
    // the failure is final.
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
        if (!m_proxies.empty()) {
            const long rc = setNextProxy();
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CHttpSessionCurl::setNextProxy", rc);
                status = rc;
                return false;
            }
            return true;
        }
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CHttpSessionCurl::HandleError", status);
        return false;
    case CURLE_OK:
    // A refused certificate is no reason to try another route, and ServerCertVerifyCB has already
    // logged it.
    case CURLE_PEER_FAILED_VERIFICATION:
        return false;
    default:
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CHttpSessionCurl::HandleError", status, "Last Error: %u",
                              curlError);
        return false;
    }
}

// Maps the libcurl results that callers tell apart. The others, an unresolvable proxy name among
// them, become HTTP_SESSION_ERROR_SEND_REQUEST, with the number left in the log.
long CHttpSessionCurl::TranslateRequestErrorToStatuscode(unsigned int curlError) const
{
    switch (curlError) {
    case CURLE_OK: return 0;
    case CURLE_COULDNT_RESOLVE_HOST: return HTTP_SESSION_ERROR_DNS_RESOLUTION;
    case CURLE_COULDNT_CONNECT: return HTTP_SESSION_ERROR_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return HTTP_SESSION_ERROR_TIMEOUT;
    case CURLE_GOT_NOTHING: return HTTP_SESSION_ERROR_INVALID_SERVER_RESPONSE;
    case CURLE_SSL_CERTPROBLEM: return HTTP_SESSION_ERROR_CLIENT_AUTH_CERT_NEEDED;
    case CURLE_PEER_FAILED_VERIFICATION:
        // libcurl has one code for every refused certificate, so the finer distinction comes from
        // the reasons ServerCertVerify collected.
        return (m_verifyReasons & VERIFY_REASON_PIN_CHECK_FAILED) != 0 ? HTTP_SESSION_ERROR_VERIFY_CERT_PIN_CHECK_FAILED
                                                                       : HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE;
    default:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unexpected curl error: %d", static_cast<int>(curlError));
        return HTTP_SESSION_ERROR_SEND_REQUEST;
    }
}

long CHttpSessionCurl::QueryOption()
{
    return HTTP_SESSION_ERROR_NOT_IMPLEMENTED;
}

// Turns a session option into libcurl's and returns its name. For an unknown number the option is
// 0, which both table-driven SetOption forms test for, and the name is a fixed text, never null.
const char* CHttpSessionCurl::TranslateSessionOptions(HTTP_SESSION_OPTIONS option, CURLoption& curlOption)
{
    const unsigned int index = static_cast<unsigned int>(option) - kFirstOption;
    // The subtraction is unsigned and wraps: option 3 would give 4294967295. The first test
    // catches such values by themselves, before the table is read.
    if (static_cast<unsigned int>(option) < kFirstOption || index >= kOptionTable.size() ||
        kOptionTable[index].name == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid option: %d", static_cast<int>(option));
        curlOption = static_cast<CURLoption>(0);
        return "!BAD OPTION!";
    }
    curlOption = kOptionTable[index].option;
    return kOptionTable[index].name;
}

long CHttpSessionCurl::SetOption(const void* handle, unsigned int& curlError, HTTP_SESSION_OPTIONS option, long value)
{
    CURLoption curlOption{};
    TranslateSessionOptions(option, curlOption);
    // libcurl's option numbers show the argument type: numeric ones lie below
    // CURLOPTTYPE_OBJECTPOINT (10000), so PORT (3) passes and URL (10002) is refused. Passing a
    // long where libcurl reads a pointer would be undefined. The handle must be the session's own.
    if (curlOption == 0 || handle != m_curl || m_curl == nullptr || curlOption >= CURLOPTTYPE_OBJECTPOINT) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "bad option: %d", static_cast<int>(option));
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
    return setoptResult(curl_easy_setopt(m_curl, curlOption, value), curlError);
}

long CHttpSessionCurl::SetOption(const void* handle, unsigned int& curlError, HTTP_SESSION_OPTIONS option,
                                 const char* name, const char* value)
{
    // This form takes cookies only. name and value become one "name=value" text, which replaces
    // the whole cookie string on the handle, the constructor's session cookie included.
    if (option != HTTP_SESSION_OPTION_COOKIE || handle != m_curl || m_curl == nullptr || name == nullptr ||
        value == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "bad option: %d", static_cast<int>(option));
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
    // A line end would start another request header, a ";" another cookie.
    if (std::strpbrk(name, "\r\n;") != nullptr || std::strpbrk(value, "\r\n;") != nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Cookie name or value with a line end or \";\" refused");
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
    SecureString<std::string> cookie(name);
    cookie += "=";
    cookie += value;
    const long rc = setoptResult(curl_easy_setopt(m_curl, CURLOPT_COOKIE, cookie.c_str()), curlError);
    // Stored only after libcurl has accepted it, so m_cookie keeps matching the handle when the
    // call fails.
    if (rc == 0) m_cookie = cookie;
    return rc;
}

long CHttpSessionCurl::SetOption(const void* handle, unsigned int& curlError, HTTP_SESSION_OPTIONS option,
                                 const void* value)
{
    CURLoption curlOption{};
    TranslateSessionOptions(option, curlOption);
    // A cookie comes as its name and value (the form above), never as one bare text.
    if (curlOption == 0 || handle != m_curl || m_curl == nullptr || curlOption < CURLOPTTYPE_OBJECTPOINT ||
        option == HTTP_SESSION_OPTION_COOKIE) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "bad option: %d", static_cast<int>(option));
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
    const long rc = setoptResult(curl_easy_setopt(m_curl, curlOption, value), curlError);
    if (rc == 0 && curlOption == CURLOPT_PROXYUSERNAME) {
        // Keeps performOnce's password check in step with credentials set after construction; a
        // null or empty user name switches it off.
        m_proxyCredentialsSet = value != nullptr && *static_cast<const char*>(value) != '\0';
    }
    return rc;
}

// The session's status for a curl_easy_setopt result; a failure is logged with curl's text.
long CHttpSessionCurl::setoptResult(CURLcode rc, unsigned int& curlError)
{
    if (rc == CURLE_OK) return 0;
    CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "curl_easy_setopt", HTTP_SESSION_ERROR_SET_OPTION, "%s",
                          curl_easy_strerror(rc));
    // Written only on failure, so a caller's earlier value survives a successful call.
    curlError = static_cast<unsigned int>(rc);
    return HTTP_SESSION_ERROR_SET_OPTION;
}

long CHttpSessionCurl::SetFailOnHttpError(bool fail)
{
    unsigned int ignored = 0;
    // With the option on, libcurl fails a transfer whose status is 400 or above, and SendRequest
    // then reports HTTP_SESSION_ERROR_SEND_REQUEST instead of success.
    return SetOption(m_curl, ignored, HTTP_SESSION_OPTION_FAILONERROR, fail ? 1L : 0L);
}

long CHttpSessionCurl::SetConnectTimeoutMs(unsigned int milliseconds)
{
    // Set directly because the table offers only CONNECTTIMEOUT, which counts whole seconds.
    return setCurl(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(milliseconds));
}

// Answers from the last transfer and the headers gathered by CurlHeader. Callers may ask twice:
// with a null or short buffer they get HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER and the needed size,
// then call again. A successful query leaves size as it was.
long CHttpSessionCurl::HttpQueryHeaders(unsigned int& curlError, HTTP_SESSION_QUERY_TYPE type, void* buffer,
                                        unsigned int* size, unsigned int*)
{
    if (size == nullptr) {
        return HTTP_SESSION_ERROR_NULL_POINTER;
    }
    switch (type) {
    case HTTP_SESSION_QUERY_STATUS_CODE:
    case HTTP_SESSION_QUERY_CONTENT_LENGTH: {
        // Both numbers are delivered as an int64_t, hence 8 bytes, even though a status code would
        // fit in fewer.
        if (*size < 8 || buffer == nullptr) {
            *size = 8;
            return HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER;
        }
        int64_t value = 0;
        CURLcode rc = CURLE_OK;
        if (type == HTTP_SESSION_QUERY_STATUS_CODE) {
            long code = 0;
            rc = curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &code);
            value = code;
        } else {
            // libcurl reports -1 when the response gave no length, and the value is passed on as
            // it is; queryNumber turns it into an error.
            curl_off_t length = -1;
            rc = curl_easy_getinfo(m_curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            value = length;
        }
        if (rc != CURLE_OK) {
            curlError = static_cast<unsigned int>(rc);
            return HTTP_SESSION_ERROR_QUERY_INFO;
        }
        // memcpy makes no demand on the alignment of the caller's buffer.
        std::memcpy(buffer, &value, sizeof(value));
        return 0;
    }
    case HTTP_SESSION_QUERY_LOCATION:
    case HTTP_SESSION_QUERY_RAW_HEADERS: {
        const std::string* text = &m_rawHeaders;
        if (type == HTTP_SESSION_QUERY_LOCATION) {
            const auto it = m_headers.find("Location");
            if (it == m_headers.end()) {
                return HTTP_SESSION_ERROR_HEADER_NOT_FOUND;
            }
            text = &it->second;
        }
        // The terminating zero is counted: a text of 3 characters needs 4 bytes.
        if (buffer == nullptr || *size < text->size() + 1) {
            *size = static_cast<unsigned int>(text->size() + 1);
            return HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER;
        }
        std::memcpy(buffer, text->c_str(), text->size() + 1);
        return 0;
    }
    case HTTP_SESSION_QUERY_NOT_IMPLEMENTED:
        return HTTP_SESSION_ERROR_NOT_IMPLEMENTED;
    default:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid type: %d", static_cast<int>(type));
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
}

long CHttpSessionCurl::GetServerCert() { return HTTP_SESSION_ERROR_NOT_IMPLEMENTED; }
long CHttpSessionCurl::GetServerCertThumbprint() { return HTTP_SESSION_ERROR_NOT_IMPLEMENTED; }
long CHttpSessionCurl::GetProxyAuthority() { return HTTP_SESSION_ERROR_NOT_IMPLEMENTED; }

// Copies text with its terminating zero and sets size to the full length in both outcomes: 10
// characters give 11, whether they were copied or the buffer was too small.
long CHttpSessionCurl::copyOut(const std::string& text, char* buffer, unsigned long& size) const
{
    const unsigned long needed = text.size() + 1;
    if (buffer == nullptr || size <= text.size()) {
        size = needed;
        return HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(buffer, text.c_str(), needed);
    size = needed;
    return 0;
}

long CHttpSessionCurl::GetProxyServer(char* buffer, unsigned long& size) { return copyOut(m_currentProxy, buffer, size); }

long CHttpSessionCurl::GetProxyUser(char* buffer, unsigned long& size)
{
    return copyOut(std::string(m_proxyUser.c_str()), buffer, size);
}

long CHttpSessionCurl::GetProxyPassword(char* buffer, unsigned long& size)
{
    // Repeats the logic of copyOut instead of calling it, because copyOut takes a std::string and
    // the password would then pass through an ordinary string. After a change of proxy the
    // password is empty and the needed size is 1.
    SecureString<std::string> copy(m_proxyPassword);
    const unsigned long needed = copy.length() + 1;
    if (buffer == nullptr || size <= copy.length()) {
        size = needed;
        return HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(buffer, copy.c_str(), needed);
    size = needed;
    return 0;
}

long CHttpSessionCurl::GetStatusCode(unsigned int& curlError, unsigned int* out)
{
    return queryNumber(curlError, HTTP_SESSION_QUERY_STATUS_CODE, out);
}

long CHttpSessionCurl::GetContentLength(unsigned int& curlError, unsigned int* out)
{
    return queryNumber(curlError, HTTP_SESSION_QUERY_CONTENT_LENGTH, out);
}

// A numeric header query narrowed to the 32 bits the callers take.
long CHttpSessionCurl::queryNumber(unsigned int& curlError, HTTP_SESSION_QUERY_TYPE query, unsigned int* out)
{
    curlError = 0;
    if (out == nullptr) return HTTP_SESSION_ERROR_BAD_PARAMETER;
    *out = 0;
    int64_t value = 0;
    unsigned int size = sizeof(value);
    const long rc = HttpQueryHeaders(curlError, query, &value, &size, nullptr);
    if (rc != 0) return rc;
    // An unknown length (-1) and anything above 4294967295 are refused rather than cut down; a
    // length of 4294967296 would otherwise read as 0.
    if (value < 0 || value > 0xFFFFFFFFLL) return HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER;
    *out = static_cast<unsigned int>(value);
    return 0;
}

long CHttpSessionCurl::GetResponseHeaders(unsigned int&, std::string& out)
{
    out = m_rawHeaders;
    return 0;
}

long CHttpSessionCurl::ReadFile() { return 0; }
long CHttpSessionCurl::WriteFile() { return HTTP_SESSION_ERROR_NOT_IMPLEMENTED; }

// The pointer must be a FILE*, since CurlWrite casts it to one, and it has to stay open through
// the transfer. Null is logged and leaves the present destination in place, yet still returns 0.
long CHttpSessionCurl::SetDestinationFileHandle(void* file)
{
    if (file == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "SetDestinationFileHandle NULL parameter.");
        return 0;
    }
    long rc = setCurl(CURLOPT_WRITEFUNCTION, reinterpret_cast<const void*>(&CHttpSessionCurl::CurlWrite));
    if (rc == 0) rc = setCurl(CURLOPT_WRITEDATA, file);
    return rc;
}

long CHttpSessionCurl::GetDownloadedFile(std::vector<unsigned char>& out)
{
    // Hands out a copy and keeps the data, so it can be fetched repeatedly until the next
    // SendRequest clears it.
    out = m_downloaded;
    return 0;
}

void CHttpSessionCurl::clearCachedProxyCredentials()
{
    m_proxyUser = SecureString<std::string>();
    m_proxyPassword = SecureString<std::string>();
}

// libcurl calls this once for each header line, the status line and the closing blank line
// included. All of them go into m_rawHeaders, and lines with a colon also into m_headers. The
// heads of followed redirects arrive here too.
size_t CHttpSessionCurl::CurlHeader(char* data, size_t size, size_t count, void* userData)
{
    const size_t total = size * count;
    auto* self = static_cast<CHttpSessionCurl*>(userData);
    if (self == nullptr || data == nullptr) {
        return total;
    }
    // libcurl does not terminate the data with a zero, so the length limits the read; a zero byte
    // inside the line cuts it there.
    const std::string chunk(data, strnlen(data, total));
    self->m_rawHeaders += chunk;
    const size_t colon = chunk.find(':');
    if (colon != std::string::npos) {
        const std::string name = CStringUtils::removeLeadingAndTrailingWhitespaces(chunk.substr(0, colon));
        // Assignment replaces an earlier value, so for a repeated field m_headers holds the last
        // one, while m_rawHeaders shows them all.
        self->m_headers[name] = CStringUtils::removeLeadingAndTrailingWhitespaces(chunk.substr(colon + 1));
    }
    // The full count is returned even when less was stored, because libcurl takes any other number
    // as an error and aborts the transfer.
    return total;
}

size_t CHttpSessionCurl::CurlWrite(char* data, size_t size, size_t count, void* userData)
{
    // The data pointer is the file from SetDestinationFileHandle and not the session, which is why
    // function and data are always set as a pair.
    auto* file = static_cast<FILE*>(userData);
    if (file != nullptr && data != nullptr) {
        std::fwrite(data, size, count, file);
    }
    return size * count;
}

size_t CHttpSessionCurl::CurlWriteBuf(char* data, size_t size, size_t count, void* userData)
{
    auto* self = static_cast<CHttpSessionCurl*>(userData);
    const size_t total = size * count;
    if (self != nullptr && data != nullptr) {
        // libcurl delivers a body in pieces of varying size, so each one is appended; SendRequest
        // emptied the vector beforehand.
        self->m_downloaded.insert(self->m_downloaded.end(), data, data + total);
    }
    return total;
}

size_t CHttpSessionCurl::CurlDiscard(char*, size_t size, size_t count, void*)
{
    // Reports the whole piece as consumed; returning 0 for a non-empty piece would make libcurl
    // fail the transfer with a write error.
    return size * count;
}

// IHttpSession over one libcurl easy handle: its own OpenSSL context set-up (the gateway
// dialogue's TLS floor, CTransportCurlStatic::ApplyTlsFloor), a server-certificate check
// that asks the caller's verifier and pins the leaf's SHA-1 thumbprint, a proxy list walked
// on connection failures, response heads collected as text and as a name/value map, and
// libcurl errors mapped to the HTTP session's status codes. Without a verifier every server
// certificate is refused: nothing here switches verification off.
//
// Synchronous on the thread that created the session (the headend-selection probe threads);
// no lock. The body of a response is discarded unless the caller asks for it (buffer or
// file), so libcurl never writes it to the standard output.
#pragma once

#include "certs/CertificateTypes.h"
#include "common/SecureString.h"
#include "gateway/HttpSessionStatusCodes.h"
#include "gateway/IHttpSession.h"

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

struct x509_store_ctx_st;

class IServerCertVerifier;

class CHttpSessionCurl : public IHttpSession
{
public:
    // The caller's judgement of a server certificate: 0 accepts; reasons receives the
    // verification reason bits of a refusal.
    using VerifierFunction = long (*)(void* context, x509_store_ctx_st* storeCtx, eCertContextID certContext,
                                      const std::string& host, HTTP_CERT_TRUST_MODE trustMode,
                                      const std::string& thumbprint, unsigned int& reasons);
    // libcurl's transfer-progress callback; non-zero aborts the transfer.
    using ProgressFunction = int (*)(void* context, curl_off_t downloadTotal, curl_off_t downloaded,
                                     curl_off_t uploadTotal, curl_off_t uploaded);

    // Reason bit of a refusal because the certificate did not match a pinned key.
    static constexpr uint32_t VERIFY_REASON_PIN_CHECK_FAILED = 0x20000;
    static constexpr unsigned int DEFAULT_BUFFER_SIZE = 0x4000;
    // A TLS connect error after this long starts a second round of retries (SendRequest with
    // retry); tests shorten it.
    static constexpr long SLOW_HANDSHAKE_MS = 15000;
    static std::chrono::milliseconds sm_slowHandshake;

    // A failure leaves the object with the status set; the caller destroys it.
    CHttpSessionCurl(long& status, const std::string& url, const std::string& resolveAddress,
                     const std::list<std::string>& proxies, const std::string& proxyUser,
                     const std::string& proxyPassword, const std::string& sessionCookie,
                     const std::string& userAgent, uint16_t port, bool flagA, bool flagB,
                     HTTP_CERT_TRUST_MODE trustMode, const std::string& pinnedThumbprint, void* verifierContext,
                     VerifierFunction verifier, unsigned int bufferSize, ProgressFunction progress,
                     void* progressContext);
    ~CHttpSessionCurl() override;

    CHttpSessionCurl(const CHttpSessionCurl&) = delete;
    CHttpSessionCurl& operator=(const CHttpSessionCurl&) = delete;

    long OpenRequest(const std::string& url, uint32_t flags, void* reserved, HTTP_SESSION_VERB verb) override;
    long CloseRequest() override;
    long SetRequestHeader(const std::string& name, const std::string& value) override;
    long SetDownloadToBuffer(bool toBuffer) override;
    long SendRequest(unsigned int& curlError, bool retry, const void* body, unsigned int length,
                     void* reserved) override;
    long QueryOption() override;
    long SetOption(const void* handle, unsigned int& curlError, HTTP_SESSION_OPTIONS option, long value) override;
    long SetOption(const void* handle, unsigned int& curlError, HTTP_SESSION_OPTIONS option,
                   const void* value) override;
    long SetOption(const void* handle, unsigned int& curlError, HTTP_SESSION_OPTIONS option, const char* name,
                   const char* value) override;
    long HttpQueryHeaders(unsigned int& curlError, HTTP_SESSION_QUERY_TYPE type, void* buffer, unsigned int* size,
                          unsigned int* reserved) override;
    long GetServerCert() override;
    long GetServerCertThumbprint() override;
    long GetProxyServer(char* buffer, unsigned long& size) override;
    long GetProxyUser(char* buffer, unsigned long& size) override;
    long GetProxyPassword(char* buffer, unsigned long& size) override;
    long GetProxyAuthority() override;
    long GetStatusCode(unsigned int& curlError, unsigned int* out) override;
    long GetContentLength(unsigned int& curlError, unsigned int* out) override;
    long GetResponseHeaders(unsigned int& curlError, std::string& out) override;
    bool HandleError(unsigned int curlError, long& status) override;
    long ReadFile() override;
    long WriteFile() override;
    long SetDestinationFileHandle(void* file) override;
    long GetDownloadedFile(std::vector<unsigned char>& out) override;

    CURL* GetHandle() const { return m_curl; }
    long SetFailOnHttpError(bool fail);
    // The connect time-out in milliseconds (0: libcurl's default); signals stay untouched.
    long SetConnectTimeoutMs(unsigned int milliseconds);
    void clearCachedProxyCredentials();
    long TranslateRequestErrorToStatuscode(unsigned int curlError) const;
    // The option's name ("!BAD OPTION!" for an invalid value) and libcurl option (0 then).
    static const char* TranslateSessionOptions(HTTP_SESSION_OPTIONS option, CURLoption& curlOption);

    // A verifier function over an IServerCertVerifier passed as the context: the dialogue's
    // certificate judgement reused for a session.
    static long VerifyWithServerCertVerifier(void* context, x509_store_ctx_st* storeCtx, eCertContextID certContext,
                                             const std::string& host, HTTP_CERT_TRUST_MODE trustMode,
                                             const std::string& thumbprint, unsigned int& reasons);

    // libcurl and OpenSSL callbacks.
    static size_t CurlHeader(char* data, size_t size, size_t count, void* userData);
    static size_t CurlWrite(char* data, size_t size, size_t count, void* userData);
    static size_t CurlWriteBuf(char* data, size_t size, size_t count, void* userData);
    static size_t CurlDiscard(char* data, size_t size, size_t count, void* userData);
    static CURLcode CurlSslCtx(CURL* curl, void* sslCtx, void* userData);
    static int ServerCertVerifyCB(x509_store_ctx_st* storeCtx, void* userData);

private:
    struct SlistDeleter
    {
        void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
    };
    using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

    static long setoptResult(CURLcode rc, unsigned int& curlError);
    long queryNumber(unsigned int& curlError, HTTP_SESSION_QUERY_TYPE query, unsigned int* out);

    long construct(const std::string& url, const std::list<std::string>& proxies, unsigned int bufferSize,
                   ProgressFunction progress, void* progressContext);
    long setCurl(CURLoption option, long value);
    long setCurl(CURLoption option, const void* value);
    long setNextProxy();
    long setNoProxy();
    long ServerCertVerify(x509_store_ctx_st* storeCtx);
    long copyOut(const std::string& text, char* buffer, unsigned long& size) const;
    long performOnce(unsigned int& curlError);
    long retryWhileHandled(long status, unsigned int& curlError, std::chrono::steady_clock::time_point& started);

    CURL* m_curl = nullptr;
    std::string m_expectedServer;
    std::string m_resolveAddress;
    uint16_t m_port = 0;
    std::string m_userAgent;
    std::list<std::string> m_proxies;
    std::string m_currentProxy;
    SecureString<std::string> m_proxyUser;
    SecureString<std::string> m_proxyPassword;
    // Proxy credentials are in the handle (given at construction or as options); they belong
    // to the first proxy of the list only.
    bool m_proxyCredentialsSet = false;
    SecureString<std::string> m_cookie;
    HTTP_CERT_TRUST_MODE m_trustMode;
    std::string m_pinnedThumbprint;
    void* m_verifierContext = nullptr;
    VerifierFunction m_verifier = nullptr;
    uint32_t m_verifyReasons = 0;
    // Two construction flags that no operation consults (kept for the callers' signature).
    [[maybe_unused]] bool m_flagA = false;
    [[maybe_unused]] bool m_flagB = false;
    SlistPtr m_requestHeaders;
    SlistPtr m_resolveList;
    std::string m_pendingResolveRemoval;
    HTTP_SESSION_VERB m_verb = HTTP_SESSION_VERB_GET;
    std::vector<char> m_body;
    bool m_downloadToBuffer = false;
    std::vector<unsigned char> m_downloaded;
    std::string m_rawHeaders;
    std::map<std::string, std::string> m_headers;
};

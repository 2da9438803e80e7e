// The libcurl engine of CTransport: one easy handle per transport, requests performed
// synchronously on the caller's thread (the connect thread) with a bounded retry of
// requests that are safe to repeat, response head and body collected through libcurl's
// callbacks, libcurl and HTTP failures turned into transport status codes. The TLS side
// (OpenSSL context, server-certificate check, client certificate) is configured per
// connection through libcurl's SSL context callback; its callbacks run on the same thread
// inside curl_easy_perform.
#pragma once

#include "common/SecureString.h"
#include "gateway/CReplyAssembly.h"
#include "gateway/CTransport.h"
#include "gateway/ITransportClientCert.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

class IServerCertVerifier;
struct ssl_ctx_st;
struct ssl_st;
struct x509_st;
struct evp_pkey_st;
struct x509_store_ctx_st;

class CTransportCurlStatic : public CTransport
{
public:
    // Retry budget of one request: attempts after the first, and the window (from the start
    // of the first attempt) after which no further attempt starts.
    static constexpr uint32_t DEFAULT_MAX_RETRIES = 3;
    static constexpr uint32_t DEFAULT_TOTAL_RETRY_TIME_MS = 24000;
    // Time-outs raised for requests that present a client certificate (the user may have
    // to unlock the key during the handshake), in seconds.
    static constexpr int CLIENT_CERT_MIN_TIMEOUT_S = 120;

    // libcurl's process-wide set-up, with an allocator that zeroes every block libcurl frees
    // (received data, cookies, credentials). The client API calls it while it initialises;
    // the constructor calls it too, and only the first call does anything.
    static void GlobalInit();

    // result: 0 when the transport is usable; otherwise the owner deletes it.
    explicit CTransportCurlStatic(long& result);
    ~CTransportCurlStatic() override;

    long SetPeerURL(const std::string& url, bool saveCopy) override;
    long SetConnectTimeout(int seconds) override;
    // The transfer as a whole may take the connect time-out plus this.
    long SetReceiveTimeout(int seconds) override;
    long SetHttpUserAgent(const std::string& userAgent) override;
    long SetUseHttpGet(bool useGet) override;
    long SetHttpVersion(const std::string& version) override;
    long AddRequestHeader(const std::string& name, const std::string& value,
                          bool persistent) override;
    long SetProxy(const ProxyIfc* proxy) override;
    long SetNoProxy() override;
    long SetGroupURLCookie(const std::string& cookie) override;
    long SendRequest() override;
    long Disconnect() override;
    bool SetClientCert(ITransportClientCert* cert) override;
    long SetSarneltCookie(const std::string& value) override;
    void SetClientAuthCertNeeded() override;
    bool IsClientAuthCertNeeded() const override;
    long OnRequestHeaderRemoved() override;

    // The next request may be sent again after a time-out or a 500/502/503/504 answer.
    // GETs always may; a POST only when this was called for it (an answer that may carry
    // a one-time passcode must not be). Applies to the next SendRequest only.
    void SetRequestRepeatable(bool repeatable) { m_requestRepeatable = repeatable; }
    void SetRetryLimits(uint32_t maxRetries, uint32_t totalRetryTimeMs);
    uint32_t GetMaxRetries() const { return m_maxRetries; }
    uint32_t GetTotalRetryTimeMs() const { return m_totalRetryTimeMs; }
    // Attempts made by the last SendRequest (1 + retries).
    uint32_t GetLastAttemptCount() const { return m_lastAttemptCount; }

    // The verifier of the gateway's certificate; without one the transport uses a
    // CCertHelperServerCertVerifier (the certificate helper over the collective store).
    void SetServerCertVerifier(std::shared_ptr<IServerCertVerifier> verifier);

    std::string URIEncode(const std::string& text);
    void setCertPasswordError(bool on) { m_certPasswordError = on; }
    long mapCurlError(CURLcode code) const;

    // Signs a digest for the handshake with the client certificate; failures set the
    // password-error or sign-failure flag that the request's result reports.
    long SignWithClientCert(const uint8_t* digest, size_t digestLength, eHashAlg hash,
                            eRSAPaddingType padding, uint8_t* signature, size_t& signatureLength);
    eRSADigestFormat GetClientDigestFormat() const { return m_digestFormat; }

    // The handshake's hooks (libcurl's SSL context callback and the OpenSSL callbacks it
    // installs).
    static CURLcode SslCtxFun(CURL* curl, void* sslCtx, void* userData);
    // The TLS floor every connection to a gateway gets (TLS 1.2 to 1.3, the cipher suites and
    // signature algorithms below); the headend-selection probe's session applies it too.
    // CURLE_FAILED_INIT without a context; CURLE_SSL_CIPHER when the context refuses the
    // protocol range or the TLS 1.2 cipher list.
    static CURLcode ApplyTlsFloor(ssl_ctx_st* ctx);
    // libcurl's informational texts into the verbose log of the curl component (URL queries
    // dropped, cookie values masked), for every libcurl handle of the library; the verbose
    // switch for a handle: on only while the log keeps those texts.
    static int LibcurlTrace(CURL* curl, curl_infotype type, char* data, size_t size, void* userData);
    static long LibcurlVerbose();
    static int PeerCertVerifyCB(x509_store_ctx_st* storeCtx, void* userData);
    static int ClientCertRequestCB(ssl_st* ssl, x509_st** cert, evp_pkey_st** key);

    // The proxy authentication schemes a request may answer a proxy's challenge with. More
    // than one: libcurl then sends no credentials before the proxy's 407 and answers it in
    // the first of Digest, NTLM and Basic that the proxy offers (the order
    // CTransport::PickProxyAuthScheme builds the prompt by), in Basic only when neither
    // other is offered.
    static constexpr unsigned long PROXY_AUTH_SCHEMES = CURLAUTH_NTLM | CURLAUTH_DIGEST | CURLAUTH_BASIC;
    // A proxy's refusal of CONNECT, as libcurl reports it: the transfer fails (with
    // CURLE_HTTP_RETURNED_ERROR and no response code under FAILONERROR, or
    // CURLE_RECV_ERROR when the proxy closes while credentials are exchanged) and
    // CURLINFO_HTTP_CONNECTCODE holds the proxy's status. The status that reports a
    // refusal (0 for no connect code or a 2xx one: the tunnel stood).
    static long ConnectRefusalStatus(long connectCode);
    // Whether libcurl answers a challenge offering these schemes (CURLAUTH_* bits) in Basic:
    // Basic is the only one of PROXY_AUTH_SCHEMES offered, whatever else (Bearer,
    // Negotiate) is offered beside it.
    static bool AnswersInBasic(unsigned long offered);
    // After a transfer that carried proxy credentials: a warning, naming the proxy, when the
    // proxy's challenge was answered in Basic, so the password went out in clear.
    static void WarnOfClearProxyPassword(CURL* curl, const std::string& proxy);

    // The TLS settings every gateway connection gets.
    static const char* const TLS13_CIPHER_SUITES;
    static const char* const TLS_CIPHER_LIST;
    static const char* const SIGNATURE_ALGORITHMS;

private:
    // The fuzz target of the transfer callbacks drives them without a transfer.
    friend struct CTransportCurlStaticTestAccess;

    static size_t CurlDataCB(char* data, size_t size, size_t count, void* userData);
    // Keeps one received piece of the body (or writes it to the download file); 0 refuses
    // it, which aborts the transfer, with the reason in m_bodyFailure.
    size_t takeBodyPiece(const char* data, size_t length);
    static size_t CurlHeaderCB(char* data, size_t size, size_t count, void* userData);
    // Non-zero ends the transfer: the owner's abort check asked for it.
    static int CurlProgressCB(void* userData, curl_off_t total, curl_off_t now, curl_off_t upTotal,
                              curl_off_t upNow);

    long configureHandle();
    long setOption(CURLoption option, long value, char importance, long failure);
    long setOption(CURLoption option, const void* value, char importance, long failure);
    long rebuildHeaderList();
    long performWithRetries(CURLcode& rc, bool repeatable);
    bool mayRetry() const;
    long assembleResponse(CURLcode rc);
    // The proxy's refusal of CONNECT when the failed transfer rc was one; 0 otherwise.
    long proxyRefusal(CURLcode rc);
    long setResponseHeaders(std::string& status);
    long setResponseData();
    void clearLocalTransferBuffers();
    long applyClientCertTimeouts();
    // libcurl's verbose texts on while the log keeps them (the "vpn_curl" level).
    long applyTraceLevel();
    long verifyPeer(x509_store_ctx_st* storeCtx);
    // A handle with the same options and no state of earlier transfers (connections,
    // the scheme a proxy picked); false when libcurl cannot make one.
    bool freshHandle();
    int answerClientCertRequest(ssl_st* ssl, x509_st** cert, evp_pkey_st** key);
    void wipeBodyBuffer();

    CURL* m_curl = nullptr;
    std::string m_urlBuffer;
    std::vector<char> m_bodyBuffer;
    bool m_certPasswordError = false;
    bool m_signFailure = false;
    bool m_clientCertRequested = false;
    bool m_clientCertTls13 = true;
    bool m_requestRepeatable = false;
    uint32_t m_maxRetries = DEFAULT_MAX_RETRIES;
    uint32_t m_totalRetryTimeMs = DEFAULT_TOTAL_RETRY_TIME_MS;
    uint32_t m_lastAttemptCount = 0;
    curl_slist* m_headerList = nullptr;
    curl_slist* m_resolveList = nullptr;
    // Head and body of the current transfer as they arrive.
    CReplyAssembly m_reply;
    // Why the body of the current transfer was refused (too large, file write failed).
    long m_bodyFailure = 0;
    int m_connectTimeoutCopy = DEFAULT_CONNECT_TIMEOUT_S;
    // The receive time-out as the owner set it; the transfer time-out is computed from the
    // stored values for each request, so it never grows.
    int m_receiveTimeoutSetting = DEFAULT_RECEIVE_TIMEOUT_S;
    long m_certCheckStatus = 0;
    SecureString<std::string> m_sessionCookie;
    eRSADigestFormat m_digestFormat = RSA_DIGEST_FORMAT_NOT_APPLICABLE;
    std::shared_ptr<IServerCertVerifier> m_serverCertVerifier;
    std::array<char, CURL_ERROR_SIZE> m_errorBuffer{};
};

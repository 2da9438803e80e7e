// The HTTPS client through which the gateway dialogue sends every request: what the next
// request is (peer URL, chosen address, method, query or body, headers, time-outs, proxy,
// client certificate, pins) and what the last one produced (response head, body,
// server-certificate thumbprint and confirm reasons). The engine-independent parts live
// here (header list, default time-outs, local policy, proxy scheme choice, certificate
// error translation, body file); CTransportCurlStatic is the libcurl engine.
// One object belongs to one dialogue and is used on the connect thread only.
#pragma once

#include "common/StatusCodes.h"
#include "common/WipingAllocator.h"
#include "gateway/CHttpHeaderResponse.h"
#include "net/CIPAddr.h"
#include "net/URL.h"
#include "platform/CScopedFd.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ITransportCB;
class ITransportClientCert;
class LocalQPPolicyInfo;
class ProxyIfc;

VPN_GENERIC_STATUS_CODES(CTRANSPORT, 0x37);
constexpr long CTRANSPORT_ERROR_INIT = VPN_STATUS(0x37, 0x0A);
constexpr long CTRANSPORT_ERROR_SET_PEER = VPN_STATUS(0x37, 0x0B);
constexpr long CTRANSPORT_ERROR_SET_TIMEOUT = VPN_STATUS(0x37, 0x0C);
constexpr long CTRANSPORT_ERROR_SET_GETREQ = VPN_STATUS(0x37, 0x0D);
constexpr long CTRANSPORT_ERROR_SET_POSTREQ = VPN_STATUS(0x37, 0x0E);
constexpr long CTRANSPORT_ERROR_SET_USERAGENT = VPN_STATUS(0x37, 0x0F);
constexpr long CTRANSPORT_ERROR_INVALID_URL = VPN_STATUS(0x37, 0x11);
constexpr long CTRANSPORT_ERROR_HOST_RESOLUTION = VPN_STATUS(0x37, 0x12);
constexpr long CTRANSPORT_ERROR_PARTIAL_DATA = VPN_STATUS(0x37, 0x13);
constexpr long CTRANSPORT_ERROR_CONNECT_FAILED = VPN_STATUS(0x37, 0x15);
constexpr long CTRANSPORT_ERROR_SEND_FAILED = VPN_STATUS(0x37, 0x16);
constexpr long CTRANSPORT_ERROR_RECV = VPN_STATUS(0x37, 0x18);
constexpr long CTRANSPORT_ERROR_CONFIG = VPN_STATUS(0x37, 0x19);
constexpr long CTRANSPORT_ERROR_PEER_NOT_SPECIFIED = VPN_STATUS(0x37, 0x1A);
constexpr long CTRANSPORT_ERROR_SET_HTTP_VERSION = VPN_STATUS(0x37, 0x1B);
constexpr long CTRANSPORT_ERROR_ADD_HEADER = VPN_STATUS(0x37, 0x1C);
constexpr long CTRANSPORT_ERROR_PARSE_RESPONSE = VPN_STATUS(0x37, 0x1E);
constexpr long CTRANSPORT_ERROR_EMPTY_REPLY = VPN_STATUS(0x37, 0x1F);
constexpr long CTRANSPORT_ERROR_PEER_CERT = VPN_STATUS(0x37, 0x20);
constexpr long CTRANSPORT_ERROR_PEER_CERT_REJECTED = VPN_STATUS(0x37, 0x21);
constexpr long CTRANSPORT_ERROR_USER_CERT = VPN_STATUS(0x37, 0x22);
constexpr long CTRANSPORT_ERROR_SET_PROXY = VPN_STATUS(0x37, 0x23);
constexpr long CTRANSPORT_ERROR_SET_RESPONSE_HEADER = VPN_STATUS(0x37, 0x28);
constexpr long CTRANSPORT_ERROR_SET_RESPONSE_DATA = VPN_STATUS(0x37, 0x29);
constexpr long CTRANSPORT_ERROR_WRITE_TO_FILE_FAILED = VPN_STATUS(0x37, 0x2A);
constexpr long CTRANSPORT_ERROR_SSL_HANDSHAKE = VPN_STATUS(0x37, 0x2C);
constexpr long CTRANSPORT_ERROR_CIPHER_LIST = VPN_STATUS(0x37, 0x2E);
constexpr long CTRANSPORT_ERROR_CONN_UNKNOWN = VPN_STATUS(0x37, 0x2F);
constexpr long CTRANSPORT_ERROR_TIMEOUT = VPN_STATUS(0x37, 0x30);
constexpr long CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT = VPN_STATUS(0x37, 0x31);
constexpr long CTRANSPORT_ERROR_USER_CERT_PASSWORD = VPN_STATUS(0x37, 0x32);
constexpr long CTRANSPORT_ERROR_USER_CERT_SIGNHASH = VPN_STATUS(0x37, 0x33);
constexpr long CTRANSPORT_ERROR_BAD_GATEWAY = VPN_STATUS(0x37, 0x34);
constexpr long CTRANSPORT_ERROR_HTTP_RETURNED_ERROR = VPN_STATUS(0x37, 0x35);
constexpr long CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED = VPN_STATUS(0x37, 0x36);
constexpr long CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED = VPN_STATUS(0x37, 0x37);
constexpr long CTRANSPORT_ERROR_NSS_INIT_FAILED = VPN_STATUS(0x37, 0x38);
constexpr long CTRANSPORT_ERROR_NO_CERT_STORE = VPN_STATUS(0x37, 0x39);
constexpr long CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON = VPN_STATUS(0x37, 0x3A);
constexpr long CTRANSPORT_ERROR_REQUEST_ABORTED = VPN_STATUS(0x37, 0x45);
constexpr long CTRANSPORT_ERROR_NON_VEXLO_GATEWAY = VPN_STATUS(0x37, 0x4A);
constexpr long CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED = VPN_STATUS(0x37, 0x4B);
constexpr long CTRANSPORT_ERROR_SET_RESOLVE_LIST = VPN_STATUS(0x37, 0x4C);
constexpr long CTRANSPORT_ERROR_UNKNOWN = VPN_STATUS(0x37, 0x4D);

class CTransport
{
public:
    // One entry of the request-header list: "Name: value", or "Name:" alone, which tells
    // the engine not to send a header of its own by that name.
    struct RequestHeader
    {
        std::string text;
        bool persistent = false;
    };

    // A response body: its buffer is overwritten with zeros before it goes back to the heap.
    using ResponseBody = std::vector<uint8_t, WipingAllocator<uint8_t>>;
    // The raw response head (it holds cookies): also zeroed before it is released.
    using RawHead = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
    // The largest body a response may have; a larger one fails the request while it is
    // received. Gateway documents are a few KiB, a certificate file a few more.
    static constexpr size_t MAX_RESPONSE_BODY_BYTES = 1024 * 1024;
    // The largest file a download may write; a larger one fails the request.
    static constexpr uint64_t MAX_DOWNLOAD_FILE_BYTES = 256ULL * 1024 * 1024;

    // Defaults of setDefaultTimeouts, in seconds.
    static constexpr int DEFAULT_CONNECT_TIMEOUT_S = 8;
    static constexpr int DEFAULT_RECEIVE_TIMEOUT_S = 30;
    static constexpr int DEFAULT_SEND_TIMEOUT_S = 8;

    CTransport();
    CTransport(const CTransport&) = delete;
    CTransport& operator=(const CTransport&) = delete;
    virtual ~CTransport();

    virtual long SetPeerURL(const std::string& url, bool saveCopy);
    virtual void SetPeerAddress(const CIPAddr& address);
    virtual long SetConnectTimeout(int seconds);
    virtual long SetReceiveTimeout(int seconds);
    virtual long SetSendTimeout(int seconds);
    virtual long SetHttpUserAgent(const std::string& userAgent);
    // The query of a GET or the body of a POST; the old text is wiped.
    virtual long SetRequestString(const std::string& text);
    virtual long SetUseHttpGet(bool useGet);
    virtual long SetHttpVersion(const std::string& version);
    virtual long AddRequestHeader(const std::string& name, const std::string& value,
                                  bool persistent);
    // Removes every non-persistent "name: ..." entry.
    virtual long RemoveRequestHeader(const std::string& name);
    // Removes the non-persistent "name: ..." entries, then adds "name: value".
    virtual long ReplaceRequestHeader(const std::string& name, const std::string& value);
    virtual long PreparePeerUrlAndHeaderForRequest();
    // Removes only the last non-persistent "name: ..." entry.
    virtual long RemoveLastFromRequestHeader(const std::string& name);
    virtual long SetProxy(const ProxyIfc* proxy);
    virtual long SetNoProxy();
    // Appends "name:" (the engine sends no header of that name).
    virtual long clearRequestHeader(const std::string& name, bool persistent);
    virtual long SetGroupURLCookie(const std::string& cookie);
    virtual long SendRequest() = 0;
    virtual bool IsInternetConnected();
    virtual long Disconnect() = 0;
    // Not owned; null clears it.
    virtual bool SetClientCert(ITransportClientCert* cert);
    virtual long SetSarneltCookie(const std::string& value) = 0;
    virtual void SetClientAuthCertNeeded();
    virtual bool IsClientAuthCertNeeded() const;
    virtual bool GetUserCertSelectPrompt() const;
    virtual void SetUserCertSelectPrompt(bool prompt);
    virtual long PopulateDNSCache(const std::string& host, uint16_t port, const CIPAddr& address);
    // Called after entries left the header list so the engine can rebuild its own.
    virtual long OnRequestHeaderRemoved() = 0;

    void CachePeerURLAsOrigURL();
    // Always rendered with the https scheme.
    std::string GetPeerURL() const;
    std::string GetHost() const;
    std::string GetLocation() const;
    // The host the server certificate is checked against.
    std::string GetSavedHost() const;
    const CIPAddr& GetPeerAddress() const { return m_peerAddress; }

    int GetConnectTimeout() const { return m_connectTimeout; }
    int GetReceiveTimeout() const { return m_receiveTimeout; }
    int GetSendTimeout() const { return m_sendTimeout; }
    const std::string& GetHttpUserAgent() const { return m_userAgent; }
    const std::string& GetHttpVersion() const { return m_httpVersion; }
    const std::string& GetRequestString() const { return m_requestString; }
    bool GetUseHttpGet() const { return m_useHttpGet; }

    void setInitialized() { m_initialized = true; }
    void resetInitialized() { m_initialized = false; }
    bool isInitialized() const { return m_initialized; }

    long setDefaultTimeouts();
    long InitializePolicyInfo();
    const LocalQPPolicyInfo* GetPolicyInfo() const { return m_policyInfo.get(); }

    // Clears head and body; the raw head is overwritten with zeros first (it holds cookies).
    void clearResponseBuffers();
    // Clears the body, overwriting it with zeros.
    void clearResponseData();
    const CHttpHeaderResponse& GetResponseHeader() const { return m_responseHeader; }
    CHttpHeaderResponse& GetResponseHeader() { return m_responseHeader; }
    const RawHead& GetRawResponseHeader() const { return m_rawResponseHeader; }
    // The body of the last response; length 0 and null when there is none.
    void GetResponseData(const uint8_t*& data, uint32_t& length) const;
    // Hands the body of the last response over to the caller, who then owns the only copy;
    // the transport holds no body afterwards.
    ResponseBody TakeResponseData();

    ITransportClientCert* GetClientCert() const { return m_clientCert; }
    void ClearClientCert() { m_clientCert = nullptr; }
    uint32_t getCertConfirmReasons() const { return m_certConfirmReasons; }
    void setCertConfirmReasons(uint32_t reasons) { m_certConfirmReasons = reasons; }
    const std::string& GetPeerCertThumbprint() const { return m_peerCertThumbprint; }
    // Forgets the accepted server certificate (the dialogue moved to another host).
    void ClearPeerCertThumbprint() { m_peerCertThumbprint.clear(); }
    // The gateway's leaf certificate (DER) from the last verification.
    const std::vector<uint8_t>& GetServerCertDER() const { return m_serverCertDER; }
    void SetCertificatePins(const std::list<std::string>& pins);
    const std::list<std::string>& GetCertificatePins() const { return m_certificatePins; }

    // The body of the following requests goes to a new file at path: created exclusively
    // (an existing file or a symbolic link there fails), mode 0600, never followed. False
    // when a download file is already open or the file cannot be created.
    bool SetFileDownloader(const std::string& path);
    void CloseFileDownloader();
    bool IsFileDownloaderOpen() const { return m_downloadFd.valid(); }
    void SetMaxDownloadFileBytes(uint64_t bytes) { m_maxDownloadBytes = bytes; }

    // Asked while a request is under way: true ends it with CTRANSPORT_ERROR_REQUEST_ABORTED
    // (the owner was cancelled or stopped). Empty: requests run to their time-outs. Returns
    // the check it replaces.
    std::function<bool()> SetAbortCheck(std::function<bool()> check)
    {
        std::swap(m_abortCheck, check);
        return check;
    }
    bool IsAbortRequested() const { return m_abortCheck && m_abortCheck(); }

    const std::list<RequestHeader>& GetRequestHeaders() const { return m_requestHeaders; }
    const ProxyIfc* GetProxy() const { return m_proxy.get(); }
    void SetTransportCB(ITransportCB* cb) { m_transportCB = cb; }
    ITransportCB* GetTransportCB() const { return m_transportCB; }

    bool IsAlwaysOnEnabled() const;
    // The scheme the answer to the last response's proxy challenge goes in: "Digest", else
    // "NTLM", else "Basic", of those offered; empty when none of them is.
    std::string PickProxyAuthScheme() const;
    long TranslateCertificateErrors(long certStatus) const;

protected:
    // For the engine: stores the body of a response (an empty one stores none).
    void setResponseBody(ResponseBody body);
    // For the engine: appends a received piece to the download file; false when the write
    // fails or the file would grow past its limit.
    bool writeDownloadPiece(const char* data, size_t length);
    RawHead& rawResponseHeader() { return m_rawResponseHeader; }
    void setServerCertDER(std::vector<uint8_t> der) { m_serverCertDER = std::move(der); }
    void setPeerCertThumbprint(const std::string& thumbprint) { m_peerCertThumbprint = thumbprint; }
    bool hasActiveProxy() const;

private:
    long removeMatching(const std::string& name, bool lastOnly);

    URL m_peerURL;
    URL m_savedURL;
    CIPAddr m_peerAddress;
    int m_connectTimeout = 0;
    int m_receiveTimeout = 0;
    int m_sendTimeout = 0;
    uint32_t m_certConfirmReasons = 0;
    std::string m_userAgent;
    std::string m_requestString;
    std::string m_httpVersion;
    bool m_initialized = false;
    bool m_useHttpGet = true;
    std::unique_ptr<LocalQPPolicyInfo> m_policyInfo;
    CHttpHeaderResponse m_responseHeader;
    RawHead m_rawResponseHeader;
    ResponseBody m_body;
    std::vector<uint8_t> m_serverCertDER;
    ITransportClientCert* m_clientCert = nullptr;
    std::string m_peerCertThumbprint;
    CScopedFd m_downloadFd;
    uint64_t m_downloadBytes = 0;
    uint64_t m_maxDownloadBytes = MAX_DOWNLOAD_FILE_BYTES;
    std::function<bool()> m_abortCheck;
    std::list<RequestHeader> m_requestHeaders;
    std::unique_ptr<ProxyIfc> m_proxy;
    ITransportCB* m_transportCB = nullptr;
    std::list<std::string> m_certificatePins;
};

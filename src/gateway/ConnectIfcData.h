// The record of one connection attempt: gateway URL and addresses, proxy, cookies,
// credentials, the last reply and its kind, certificate thumbprints, posture data, single
// sign-on identifiers and the multiple-certificate request. The connection manager owns one
// and fills it on the connect thread; the gateway dialogue writes each reply's outcome into
// it; the agent link keeps a copy that it fills on the IPC thread while the connect thread
// waits. The record is not thread-safe as a whole: the posture-module state, the posture
// texts and the certificate time-out are guarded by the class lock sm_ConnectIfcDataLock,
// and the agent's answer mark and the posture token's verified mark (read by the API) are
// atomic.
//
// Secrets (cookies, the last reply, the saved request body, single sign-on ids, posture
// token, credentials, the reply blob) are overwritten with zeros before they are replaced,
// cleared, reset or released.
//
// Certificates are held as CertObj pointers the record never dereferences except to sign
// (HashAndSignMultiCertRequestData), and never deletes.
#pragma once

#include "common/AgentStateTypes.h"
#include "common/CAppLog.h"
#include "common/CManualLock.h"
#include "common/CTimeVal.h"
#include "common/SecureString.h"
#include "common/StatusCodes.h"
#include "common/VpnTunnelScope.h"
#include "common/WipingAllocator.h"
#include "ipc/IConnectIfcRecord.h"
#include "net/CIPAddr.h"
#include "net/URL.h"
#include "prefs/HostDataTypes.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CCEvent;
class CertObj;
class ProxyIfc;

// Hash selector of the certificates (1 MD5+SHA-1, 2 MD5, 3 SHA-1, 4 SHA-256, 5 SHA-384,
// 6 SHA-512; 0 none); its enumerators come with the certificate model.
enum eHashAlg : uint32_t;
// State of the posture module's library interface; 0 after reset. Its values come with the
// posture poll.
enum PVHApiStateType : uint32_t;

// Outcome of the last step of an attempt; carried to the agent as 16 bits.
enum ResponseType : uint32_t {
    RESPONSE_FAILED = 0,
    RESPONSE_CONNECTED = 1,
    RESPONSE_REQUEST_CLIENT_CERT = 2,
    RESPONSE_REQUEST_CLIENT_CERT_PIN = 3,
    RESPONSE_REQUEST_PROXY_AUTH = 4,
    RESPONSE_USER_AUTHENTICATED = 5,
    RESPONSE_DOWNLOADER_SUCCESS = 6,
    RESPONSE_UPDATE_FILE_SUCCESS = 7,
    RESPONSE_PVH_STUB_SUCCESS = 8,
    RESPONSE_PVH_FAILED = 9,
    RESPONSE_PVH_TOKEN_VALID = 10,
    RESPONSE_PVH_EVENT_FIRED = 11,
    RESPONSE_PVH_BYPASS_SUCCESS = 12,
    RESPONSE_HOST_UNREACHABLE = 13,
    RESPONSE_SERVER_CERT_ERROR = 14,
    RESPONSE_PVH_NOT_ALLOWED = 16,
    RESPONSE_PEER_CERT_REJECTED = 18,
    RESPONSE_NOT_SUPPORTED_BY_PROFILE = 19,
    RESPONSE_DNS_RESOLUTION_FAILED = 20,
    RESPONSE_NO_ACCEPTABLE_SOURCE_ADDRESS = 21,
    RESPONSE_IPV6_NOT_SUPPORTED = 22,
    RESPONSE_NO_NETWORK_CONNECTIVITY = 23,
    RESPONSE_INTERNAL_ERROR = 24,
    RESPONSE_CAPTIVE_PORTAL_DETECTED = 25,
    RESPONSE_LOCAL_PROXY_NOT_ALLOWED = 26,
    RESPONSE_WAITING_FOR_AUTHENTICATION = 27,
    RESPONSE_MULTI_CERT_AUTH_REQUESTED = 28,
    RESPONSE_SSL_HANDSHAKE_ERROR = 30,
    RESPONSE_USER_CERT_SIGN_ERROR = 31,
    RESPONSE_NO_AGENT_RESPONSE = 32,
    RESPONSE_CONNECT_ALREADY_PENDING = 33,
};

// Kind of the last reply; carried to the agent as 16 bits.
enum ContentType : uint32_t {
    CONTENT_TYPE_XML = 0,
    CONTENT_TYPE_HTML = 1,
    CONTENT_TYPE_PKCS12 = 2,
    CONTENT_TYPE_TEXT = 3,
    CONTENT_TYPE_UNKNOWN = 4,
};

// Method of the next request.
enum Operation : uint32_t {
    OPERATION_GET = 1,
    OPERATION_POST = 2,
};

class ConnectIfcData : public IConnectIfcRecord
{
public:
    using CredentialMap = std::map<std::string, SecureString<std::string>>;
    using ResponseBlob = std::vector<unsigned char, WipingAllocator<unsigned char>>;

    static const char* const DEFAULT_PVH_TEXT;      // initial posture error and scan texts
    static const char* const DEFAULT_PVH_WAIT_URL;  // wait page when the gateway names none
    // Mixed into the posture event name; the posture module uses the same text.
    static const char* const PVH_EVENT_GUID;
    // CERTIFICATE_ERROR_BAD_PASSWORD: a signing failure the caller answers with a prompt,
    // so it is not logged here.
    static constexpr long CERT_BAD_PASSWORD_STATUS = VPN_STATUS(0x21, 0x1C);

    // One lock for all records; guards only the fields marked "locked" and the wipe of the
    // saved request.
    static CManualLock sm_ConnectIfcDataLock;

    ConnectIfcData();
    ConnectIfcData(const ConnectIfcData& other);
    ConnectIfcData& operator=(const ConnectIfcData& other);
    ~ConnectIfcData() override;

    static const char* GetResponseTypeString(ResponseType type);
    static const char* GetContentTypeString(ContentType type);

    // Back to the start of an attempt (see the .cpp for what stays).
    void reset();

    // Gateway URL. setHost and setURL take "host#pvhtoken=TOKEN": the fragment sets the
    // posture token. A host that is no URL is kept whole as the host of a scheme-less URL.
    void setHost(const std::string& host);
    bool hasHost() const { return !m_url.m_host.empty(); }
    std::string getHost() const { return m_url.m_host; }
    std::string getHostURL() const { return m_url.getHostURL(URL::PROTOCOL_HTTPS); }
    void setPort(const std::string& port) { m_url.m_port = port; }
    bool hasPort() const { return !m_url.m_port.empty(); }
    std::string getPort() const { return m_url.m_port; }
    void setLocation(const std::string& location) { m_url.setLocation(location); }
    std::string getLocation() const { return m_url.m_location; }
    std::string getURL() const { return m_url.getURL(URL::PROTOCOL_HTTPS); }
    void setURL(const std::string& url);
    void setOrigURL() { m_origURL = m_url; }
    void setOrigURL(const std::string& url) { m_origURL = url; }
    std::string getOrigURL() const { return m_origURL.getURL(URL::PROTOCOL_HTTPS); }
    std::string getOrigLocation() const { return m_origURL.m_location; }

    // Gateway addresses. GLOBAL_ERROR_BAD_PARAMETER for an empty or invalid primary or an
    // invalid secondary (the primary then stays set); both start from the default.
    long updateHostAddresses(const std::string& primary, const std::string& secondary);
    bool hasPrimaryHostAddr() const { return !m_primaryHostAddr.isZero(); }
    bool hasSecondaryHostAddr() const { return !m_secondaryHostAddr.isZero(); }
    bool hasHostAddr() const { return m_usePeerPrimaryIPAddress ? hasPrimaryHostAddr() : hasSecondaryHostAddr(); }

    // Proxy: owned.
    void setProxy(ProxyIfc* proxy);
    bool hasProxy() const { return m_pProxy != nullptr; }
    ProxyIfc* getProxy() const { return m_pProxy.get(); }
    void clearProxy();
    const std::string& getCachedProxyString() const { return m_cachedProxyString; }
    void setCachedProxyString(const std::string& text) { m_cachedProxyString = text; }
    void clearCachedProxyString() { m_cachedProxyString.clear(); }
    bool getDetermineProxy() const { return m_determineProxy; }
    void setDetermineProxy(bool determine) { m_determineProxy = determine; }

    std::string getDestFilePath() const { return m_destFilePath; }
    void setDestFilePath(const std::string& path) { m_destFilePath = path; }

    // A null text empties the error text; the code is kept beside it.
    void setLastError(const char* text, long code);
    const std::string& getLastError() const { return m_lastError; }

    void setResponseType(ResponseType type) { m_responseType = type; }
    ResponseType getResponseType() const { return m_responseType; }

    // Wipes the old reply, then stores the text. After a failed step a reply that does not
    // start with "<" is logged (masked) and cut to its first "<".
    void setResponseString(const std::string& text);
    const std::string& getResponseString() const { return m_responseString; }
    void clearResponseString();

    // Raw bytes of a reply that is no text (a PKCS#12 file, for example).
    void setResponseBlob(const unsigned char* data, uint32_t length);
    // Takes the buffer itself (the transport's PKCS#12 body): no copy is made.
    void setResponseBlob(ResponseBlob&& blob);
    const unsigned char* getResponseBlob() const { return m_responseBlob.empty() ? nullptr : m_responseBlob.data(); }
    uint32_t getResponseBlobLen() const { return static_cast<uint32_t>(m_responseBlob.size()); }
    bool hasResponseBlob() const { return !m_responseBlob.empty(); }
    void clearResponseBlob();

    // Only OPERATION_GET and OPERATION_POST are taken.
    bool setOpcode(Operation operation);
    Operation getOpcode() const { return m_opcode; }

    bool hasConfigCookie() const { return !m_configCookie.empty(); }
    const std::string& getConfigCookie() const { return m_configCookie; }
    void setConfigCookie(const std::string& cookie);
    void clearConfigCookie();

    bool hasAuthCookie() const { return !m_authCookie.empty(); }
    const std::string& getAuthCookie() const { return m_authCookie; }
    void setAuthCookie(const std::string& cookie);
    void clearAuthCookie();

    bool hasGroupURLCookie() const { return !m_groupURLCookie.empty(); }
    const std::string& getGroupURLCookie() const { return m_groupURLCookie; }
    void setGroupURLCookie(const std::string& cookie);

    void setAvailableVersion(const std::string& version) { m_availableVersion = version; }
    bool hasAvailableVersion() const { return !m_availableVersion.empty(); }
    const std::string& getAvailableVersion() const { return m_availableVersion; }
    void clearAvailableVersion() { m_availableVersion.clear(); }

    // Credentials by name; a name already held keeps its first value.
    void addCredential(const std::string& name, const SecureString<std::string>& value);
    bool hasCredentials() const { return !m_credentials.empty(); }
    void getCredentialNames(std::list<std::string>& names) const;
    // The held value, or an always-empty text.
    const SecureString<std::string>& getCredentialValue(const std::string& name) const;
    void getCredentialMapCopy(CredentialMap& out) const;
    void clearCredentialsMap() { m_credentials.clear(); }
    static void clearCredentialsMap(CredentialMap& map) { map.clear(); }

    void setCertMatchPattern(const std::string& pattern) { m_certMatchPattern = pattern; }
    const std::string& getCertMatchPattern() const { return m_certMatchPattern; }

    void setServerCertThumbprint(const std::string& thumbprint) { m_serverCertThumbprint = thumbprint; }
    bool hasServerCertHash() const { return !m_serverCertThumbprint.empty(); }
    void clearServerCertHash() { m_serverCertThumbprint.clear(); }
    std::string getServerCertThumbprint() const { return m_serverCertThumbprint; }

    // Certificates: not owned, never deleted here.
    void setClientAuthCert(CertObj* cert) { m_pClientAuthCert = cert; }
    bool hasClientAuthCert() const { return m_pClientAuthCert != nullptr; }
    CertObj* getClientAuthCert() const { return m_pClientAuthCert; }
    void clearClientAuthCert() { m_pClientAuthCert = nullptr; }
    void setClientAuthCertAccepted() { m_clientAuthCertAccepted = true; }
    void clearClientAuthCertAccepted() { m_clientAuthCertAccepted = false; }
    void setAggAuthClientCert(CertObj* cert) { m_pAggAuthClientCert = cert; }
    bool hasAggAuthClientCert() const { return m_pAggAuthClientCert != nullptr; }
    CertObj* getAggAuthClientCert() const { return m_pAggAuthClientCert; }
    void clearAggAuthClientCert() { m_pAggAuthClientCert = nullptr; }

    void setUseEnrollmentCA(bool use) { m_useEnrollmentCA = use; }
    bool useEnrollmentCA() const { return m_useEnrollmentCA; }
    void setEnrollmentCAHref(const std::string& href) { m_enrollmentCAHref = href; }
    bool hasEnrollmentCAHref() const { return !m_enrollmentCAHref.empty(); }
    std::string getEnrollmentCAHref() const { return m_enrollmentCAHref; }

    void SetCertificatePins(const std::list<std::string>& pins) { m_certificatePins = pins; }

    // The aggregate-authentication body of the next request (it may carry a password).
    void setAggAuthRequest(const std::string& request);
    const std::string& getAggAuthRequest() const { return m_aggAuthRequest; }
    bool hasAggAuthRequest() const { return !m_aggAuthRequest.empty(); }
    // Wipes the saved request under the class lock; the flag text stays.
    void clearAggAuthData();

    void setGUI(bool isGUI) { m_isGUI = isGUI; }
    bool isGUI() const { return m_isGUI; }
    void setUserPromptDisplayed() { m_userPromptDisplayed = true; }
    void clearUserPromptDisplayed() { m_userPromptDisplayed = false; }
    bool getUserPromptDisplayed() const { return m_userPromptDisplayed; }

    // Set by the agent link on the IPC thread, read by the waiting connect thread.
    void setAgentResponseReceived(bool received) override { m_agentResponseReceived.store(received); }
    bool getAgentResponseReceived() const override { return m_agentResponseReceived.load(); }

    // Posture data.
    bool hasPVHData() const;
    bool hasPVHToken() const { return !m_pvhToken.empty(); }
    void clearPVHData();
    void setPVHTokenVerified() { m_pvhTokenVerified = 1; }
    void clearPVHTokenVerified() { m_pvhTokenVerified = 0; }
    int isPVHTokenVerified() const { return m_pvhTokenVerified.load(); }
    void setProcessedPVHData() { m_processedPVHData = 1; }
    void clearProcessedPVHData() { m_processedPVHData = 0; }
    int getProcessedPVHData() const { return m_processedPVHData; }
    void setVerifyPVHTokenOnly() { m_verifyPVHTokenOnly = 1; }
    void clearVerifyPVHTokenOnly() { m_verifyPVHTokenOnly = 0; }
    int getVerifyPVHTokenOnly() const { return m_verifyPVHTokenOnly; }
    void setPVHEventFired() { m_pvhEventFired = 1; }
    void clearPVHEventFired() { m_pvhEventFired = 0; }
    int hasPVHEventFired() const { return m_pvhEventFired; }
    // "Local\" and the SHA-1 of the token and PVH_EVENT_GUID in upper-case hex; empty on
    // any failure and for an empty token.
    std::string getPVHEventName() const;
    // Creates the named posture event. With an event held already it removes that one and
    // answers false, so a second call removes the event.
    bool createPVHEvent();
    CCEvent* getPVHEvent() const { return m_pPVHEvent; }
    // Deletes the event when this record created it; a copy only forgets its reference.
    void removePVHEvent();
    std::string getPVHWaitUrl() const;

    // Posture-module state, each call under the class lock.
    void setUsePvhApi();
    void clearUsePvhApi();
    bool getUsePvhApi() const;
    void setPvhApiInitialized();
    void clearPvhApiInitialized();
    bool isPvhApiInitialized() const;
    void setPVHApiState(PVHApiStateType state);
    void resetPVHApiState();
    PVHApiStateType getPVHApiState() const;
    void setPvhErrorText(const std::string& text);
    void resetPvhErrorText();
    std::string getPvhErrorText() const;
    void setVantlookText(const std::string& text);
    void resetVantlookText();
    std::string getVantlookText() const;

    // Single sign-on.
    bool hasSsoSessionId() const { return !m_ssoSessionId.empty(); }
    const std::string& getSsoSessionId() const { return m_ssoSessionId; }
    void setSsoSessionId(const std::string& id);
    void clearSsoSessionId();
    bool hasSsoSessionIdBase64() const { return !m_ssoSessionIdBase64.empty(); }
    const std::string& getSsoSessionIdBase64() const { return m_ssoSessionIdBase64; }
    void setSsoSessionIdBase64(const std::string& id);
    void clearSsoSessionIdBase64();
    bool hasSsoSessionIdHash() const { return !m_ssoSessionIdHash.empty(); }
    const std::string& getSsoSessionIdHash() const { return m_ssoSessionIdHash; }
    void setSsoSessionIdHash(const std::string& hash) { m_ssoSessionIdHash = hash; }
    void clearSsoSessionIdHash() { m_ssoSessionIdHash.clear(); }
    bool hasSsoSessionIdHashBase64() const { return !m_ssoSessionIdHashBase64.empty(); }
    const std::string& getSsoSessionIdHashBase64() const { return m_ssoSessionIdHashBase64; }
    void setSsoSessionIdHashBase64(const std::string& hash) { m_ssoSessionIdHashBase64 = hash; }
    void clearSsoSessionIdHashBase64() { m_ssoSessionIdHashBase64.clear(); }
    // Deadline of the single sign-on poll: now (monotonic) + ms.
    void setSsoAuthPollExpireTime(unsigned long milliseconds);
    // True unless the deadline is strictly later than now; a deadline never set is past.
    bool isSsoAuthPollTimeExpired() const;
    bool isSsoBrowserModeExternal() const { return m_ssoBrowserMode == "external"; }

    // Certificates of the attempt.
    void setCertAuthTimedOut(bool timedOut);
    bool isCertAuthTimedOut() const;
    void clearMultiClientCertRequestInfo();
    // Signs the multiple-certificate request data with the certificate's key
    // (cert->HashAndSignData(data, signature, m_hashAlgorithm)) and writes the signature
    // in Base64 with a line break after every 64 characters. GLOBAL_ERROR_BAD_PARAMETER
    // without certificate, data or hash algorithm; the signer's status on failure. out is
    // only written on success.
    template <class Cert>
    long HashAndSignMultiCertRequestData(Cert* cert, std::string& out)
    {
        if (cert == nullptr || m_multiCertRequestData.empty() || static_cast<uint32_t>(m_hashAlgorithm) == 0) {
            return GLOBAL_ERROR_BAD_PARAMETER;
        }
        const std::vector<unsigned char> data(m_multiCertRequestData.begin(), m_multiCertRequestData.end());
        std::vector<unsigned char> signature;
        const long rc = cert->HashAndSignData(data, signature, m_hashAlgorithm);
        if (rc != 0) {
            if (rc != CERT_BAD_PASSWORD_STATUS) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CertObj::HashAndSignData", rc);
            }
            return rc;
        }
        return encodeMultiCertSignature(signature, out);
    }

    // The record on the agent link (the agent link's copy only): the connect-interface
    // request is filled from it on the connect thread, the agent's answer read back into it
    // on the IPC thread. Defined in ConnectIfcDataTlvMapping.cpp.
    long populateTlvFromData(CConnectIfcDataTLV& tlv) override;
    long populateDataFromTlv(CConnectIfcDataTLV& tlv) override;

    // Fields read and written directly by the connection manager and the gateway dialogue.
    bool m_clientAuthCertNeeded = false;
    bool m_certAuthFailed = false;
    bool m_clientAuthCertAccepted = false;
    bool m_multiCertReplySent = false;
    std::string m_clientCertThumbprint;
    URL m_url;
    URL m_origURL;
    CIPAddr m_primaryHostAddr;
    CIPAddr m_secondaryHostAddr;
    bool m_usePeerPrimaryIPAddress = true;
    VPN_TUNNEL_SCOPE m_vpnTunnelScope = static_cast<VPN_TUNNEL_SCOPE>(2);  // 2 until set from the client
    bool m_reconnect = false;
    ContentType m_contentType = CONTENT_TYPE_UNKNOWN;
    std::string m_pvhToken;   // wiped
    std::string m_pvhTicket;  // wiped
    std::string m_pvhStubUrl;
    std::string m_pvhStartUrl;
    std::string m_pvhWaitUrl;
    bool m_userCertSelectPrompt = false;
    int64_t m_connectMessageResult = 0;
    int64_t m_lastErrorCode = GLOBAL_ERROR_UNEXPECTED;
    int m_pid = 0;
    ConnectProtocolType m_protocolType = PROTOCOL_TYPE_SSL;
    ProtocolVersion m_protocolVersion = PROTOCOL_VERSION_UNKNOWN;
    USER_AUTH_METHOD m_ikeAuthMethod = static_cast<USER_AUTH_METHOD>(0);
    std::string m_ikeIdentity;
    std::string m_aggAuthFlag;
    std::string m_aggAuthBasePackageUri;
    bool m_isSBL = false;
    bool m_proxyNotAllowedAlwaysOn = false;
    bool m_proxyMayBeNeededAlwaysOn = false;
    CTimeVal m_ssoAuthPollExpireTime;
    std::string m_ssoLoginUrl;
    std::string m_ssoLogoutUrl;
    std::string m_ssoLoginFinalUrl;
    std::string m_ssoLogoutFinalUrl;
    std::string m_ssoTokenCookieName;
    std::string m_ssoErrorCookieName;
    std::string m_ssoBrowserMode;
    eHashAlg m_hashAlgorithm = eHashAlg{0};
    std::string m_hashAlgorithmName;
    std::string m_multiCertRequestData;
    bool m_multiCertAuthRequested = false;
    bool m_multiCertAuthRequired = false;
    bool m_aggAuthCertOffered = false;
    std::list<std::string> m_certificatePins;
    int m_authIdleTimeout = 0;
    std::string m_strapPubKey;
    std::string m_strapDHPubKey;
    std::string m_sgFriendlyHostName;

private:
    static void wipeText(std::string& text) { SecureString<std::string>::Reset(text); }
    void copyPVHEventFrom(const ConnectIfcData& other);
    static long encodeMultiCertSignature(const std::vector<unsigned char>& signature, std::string& out);

    std::string m_lastError;
    std::string m_configCookie;    // wiped
    std::string m_groupURLCookie;  // wiped
    std::string m_authCookie;      // wiped
    std::string m_availableVersion;
    std::string m_responseString;  // wiped
    std::string m_certMatchPattern;
    std::string m_enrollmentCAHref;
    ResponseType m_responseType = RESPONSE_FAILED;
    Operation m_opcode = OPERATION_GET;
    std::string m_serverCertThumbprint;
    CertObj* m_pClientAuthCert = nullptr;
    std::unique_ptr<ProxyIfc> m_pProxy;
    std::string m_cachedProxyString;
    bool m_determineProxy = false;
    CredentialMap m_credentials;
    bool m_useEnrollmentCA = false;
    ResponseBlob m_responseBlob;
    std::string m_destFilePath;
    std::string m_pvhErrorText;  // locked
    std::string m_vantlookText;  // locked
    std::atomic<int> m_pvhTokenVerified{0};
    int m_processedPVHData = 0;
    int m_verifyPVHTokenOnly = 0;
    bool m_usePvhApi = false;                        // locked
    bool m_pvhApiInitialized = false;                // locked
    bool m_userPromptDisplayed = false;
    PVHApiStateType m_pvhApiState = PVHApiStateType{0};  // locked
    // The posture event this record refers to: its own (then also in m_pOwnedPVHEvent) or,
    // in a copy, its source's, which the copy never deletes.
    CCEvent* m_pPVHEvent = nullptr;
    std::unique_ptr<CCEvent> m_pOwnedPVHEvent;
    int m_pvhEventFired = 0;
    bool m_isGUI = false;
    std::atomic<bool> m_agentResponseReceived{false};
    std::string m_aggAuthRequest;  // wiped
    bool m_certAuthTimedOut = false;  // locked
    std::string m_ssoSessionId;        // wiped
    std::string m_ssoSessionIdBase64;  // wiped
    std::string m_ssoSessionIdHash;
    std::string m_ssoSessionIdHashBase64;
    CertObj* m_pAggAuthClientCert = nullptr;
};

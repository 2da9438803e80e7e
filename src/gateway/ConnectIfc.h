// The library's own HTTPS conversation with the secure gateway. The connection manager
// makes one per dialogue and drives it on its connect thread: connect makes the first
// request of an attempt, send every later authentication request, requestLogout ends an
// authenticated session, processNotifyAgentConnectResponse applies the agent's answer to
// the pre-connect notification. Each operation reads what the request needs from the
// attempt record, writes the outcome back into it (response type, reply text, content type,
// cookies, URL, last error) and returns a status. No lock: connect thread only.
//
// Credentials never travel in a URL: a request that carries a text (an aggregate-auth
// document or form-encoded credentials) is always a POST; a GET carries no query of ours.
// An answer that is redirected is re-posted only to the same host; a redirect of an answer
// to another host fails the attempt, while a redirect of the first request to another host
// starts that host with the init document again. URLs are logged without their query.
#pragma once

#include "gateway/ConnectIfcData.h"
#include "gateway/GatewayCookie.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CHttpHeaderResponse;
class CPublicProxies;
class CTransport;
class CTransportClientCert;
class IConnectIfcCB;

class ConnectIfc
{
public:
    using CookieType = GatewayCookie::CookieType;
    static constexpr int MAX_REDIRECTS = 10;
    static constexpr int DEFAULT_RECEIVE_TIMEOUT_S = 30;
    static constexpr int MIN_AUTH_TIMEOUT_S = 10;
    static constexpr int MAX_AUTH_TIMEOUT_S = 120;

    // The dialogue's libcurl transport. On a non-zero result the object holds no transport
    // and the owner discards it. The callback must not be null for connect and redirects.
    ConnectIfc(long& result, ConnectProtocolType protocol, IConnectIfcCB* callback);
    // The same over a transport made by the caller (tests; null gives the init failure).
    ConnectIfc(long& result, std::unique_ptr<CTransport> transport, IConnectIfcCB* callback);
    virtual ~ConnectIfc();
    ConnectIfc(const ConnectIfc&) = delete;
    ConnectIfc& operator=(const ConnectIfc&) = delete;

    long connect(ConnectIfcData& record);
    long send(ConnectIfcData& record);
    long requestLogout(ConnectIfcData& record);
    long processNotifyAgentConnectResponse(bool connectMayGoOn, unsigned int stopReason,
                                           const std::string& primaryAddress,
                                           const std::string& secondaryAddress,
                                           const std::string& proxy, const std::string& strapPubKey,
                                           const std::string& strapDHPubKey, bool proxyNotAllowedAlwaysOn,
                                           bool proxyMayBeNeededAlwaysOn, bool determineProxy,
                                           ConnectIfcData& record);

    void setState(int state) { m_state = state; }
    int getState() const { return m_state; }
    // True makes every later request fail: the gateway's policy forbids HTTPS access.
    void setHttpNotAllowed(bool notAllowed);
    bool isHttpNotAllowed() const { return m_httpNotAllowed; }

    // Request primitives.
    long AddPersistentHeaders();
    long initTransportData(ConnectIfcData& record, unsigned int& receiveTimeout);
    long sendRequest(ConnectIfcData& record, const std::string& url, int receiveTimeout,
                     bool useClientCert, bool get, const std::string& requestText);
    long changeHttpRequestType(ConnectIfcData& record, bool get);
    static std::string getRequestString(const ConnectIfcData& record, const std::string& separator, int encode);
    static std::string getRequestStringFromCredentials(const ConnectIfcData& record,
                                                       const std::string& separator, int encode);
    static void SetAggregateAuthFlag(ConnectIfcData& record, const CHttpHeaderResponse& head);
    void populateStrapHeader(const std::string& publicKey, const std::string& dhPublicKey);
    void convertContentTypeToXML(ConnectIfcData& record);
    // The user text of a status (logged), or null for the statuses that have none.
    static const char* TranslateStatusCode(long status);
    static void TrimWhiteSpace(std::string& text);
    static void TrimSlashes(std::string& text);

    // Redirects and cookies of the transport's last reply.
    bool getCookie(CookieType type, std::string& value) const;
    bool hasCookie(CookieType type) const;
    long handleRedirects(ConnectIfcData& record, bool answer);

    // The base URL for logout: from the aggregate-auth base package URI, or from the
    // configuration cookie's "bu:" and "iu:" entries.
    static std::string getBaseURLFromAggConfig(const ConnectIfcData& record);
    static std::string getBaseURLFromCfgCookie(const ConnectIfcData& record, int slot, bool addSlot);
    static std::string getBaseURL(ConnectIfcData& record, int slot, bool addSlot);
    // The package slot a Location names: the number of the folder that holds its last
    // path element (…/pkgs/3/index.html gives 3); 0 when there is none.
    static int GetPackageSlot(const std::string& location);

    // Package and posture files, fetched over this dialogue's authenticated session from
    // the record's host only; each leaves its outcome in the record (response type,
    // response string or destination file, URL, last error). See ConnectIfcDownloads.cpp.
    static constexpr int DOWNLOADER_RECEIVE_TIMEOUT_S = 180;
    static constexpr int VERSION_FILE_RECEIVE_TIMEOUT_S = 8;
    static constexpr int PATHS_FILE_RECEIVE_TIMEOUT_S = 5;
    // The package search asks at most this many index pages.
    static constexpr int MAX_PACKAGE_PROBES = 16;
    std::string getPackageURL(ConnectIfcData& record);
    long getDownloader(ConnectIfcData& record);
    long getUpdateFileContent(ConnectIfcData& record);
    long getPVHUpdateFileContent(ConnectIfcData& record);
    long getPvhDllFileContent(ConnectIfcData& record);
    long getPVHStub(ConnectIfcData& record);
    // The posture library's detached signature, fetched from the library's download
    // location (its ".gz" left out) with ".p7s" appended, into the destination path.
    long getPVHStubSignature(ConnectIfcData& record);

    // The posture token poll: asks the gateway's wait page once a step until the gateway
    // confirms the token, the posture event fires or the budget of the posture module's
    // state (sm_PVHApiStateTimeoutValues, ms; one step a second) runs out. A cancel or stop
    // of the owner (the pause function, or the transport's abort check) ends it with
    // CTRANSPORT_ERROR_REQUEST_ABORTED. See ConnectIfcPosture.cpp.
    static const uint64_t sm_PVHApiStateTimeoutValues[4];
    static constexpr unsigned int PVH_POLL_STEP_MS = 1000;
    static constexpr unsigned int PVH_FAILURE_PAUSE_MS = 5000;
    long checkPVHTokenValidity(ConnectIfcData& record);
    // Posts the record's answers to the posture scan page instead of a scan.
    long doPVHBypass(ConnectIfcData& record);
    // The pause between polls: true after the pause, false when the owner gave up. Empty:
    // a sleep in short slices that ends early on the transport's abort check.
    void setPosturePause(std::function<bool(unsigned int)> pause);
    bool isPollingPVHToken() const { return m_pollingPVHToken.load(); }

    CTransport* getTransport() const { return m_pTransport.get(); }

protected:
    // The AuthenticationTimeout preference; the connection's preference manager by default.
    virtual long readAuthenticationTimeout(std::string& value);

private:
    bool pausePosturePoll(unsigned int milliseconds);
    long preparePosturePoll(ConnectIfcData& record, int& headersAdded);
    void endPosturePoll(int headersAdded);
    long pollPostureOnce(ConnectIfcData& record, uint32_t state, bool& done, uint64_t& step);
    // Tells the owner (any thread may ask it) that the poll started or ended.
    void setPollingPVHToken(bool polling);
    // The token check of connect (first: the event may let the first request go) and of
    // send: 0, or CONNECTIFC_ERROR_PVH_TOKEN_INVALID with the posture data cleared.
    long validatePostureToken(ConnectIfcData& record, bool first);

    // Shared steps of the downloads.
    long checkPackageRequest(ConnectIfcData& record, bool needDestination);
    long preparePackageSearch(ConnectIfcData& record);
    long probePackageSlot(ConnectIfcData& record, const std::string& base, int& slot, bool& done,
                          std::string& result);
    long sendPackageProbe(ConnectIfcData& record, const std::string& url);
    long addPostureCookie(const ConnectIfcData& record, bool& added);
    // A transport, a host and the record's posture data.
    long checkPostureRequest(const ConnectIfcData& record) const;
    long downloadToFile(ConnectIfcData& record, const std::string& url, int receiveTimeout);
    void takeTextReply(ConnectIfcData& record);
    bool onRecordHost(const ConnectIfcData& record) const;

    void initConnectIfc(long& result, std::unique_ptr<CTransport> transport);
    // One send on the route the record's proxy chooses.
    long routeAndSend(ConnectIfcData& record, const std::string& url, int receiveTimeout, bool get,
                      const std::string& requestText);
    // Tries the listed public proxies one after the other. done: the request went through a
    // proxy, or a failure ends the attempt (the result); otherwise the caller goes direct.
    long walkPublicProxies(ConnectIfcData& record, CPublicProxies& publicProxies, const std::string& url,
                           int receiveTimeout, bool get, const std::string& requestText, bool& done,
                           bool& proxyFailed);
    long handleProxyAuthRequest(ConnectIfcData& record);
    void classifySuccessfulReply(ConnectIfcData& record);
    void setConnectFailure(ConnectIfcData& record, long rc, bool wasPost);
    void setSendFailure(ConnectIfcData& record, long rc);
    void takeGroupURLCookie(ConnectIfcData& record);
    void notifyAcceptedAddress(ConnectIfcData& record);
    static const CIPAddr& chosenAddress(const ConnectIfcData& record);
    // Hands the record's client-authentication certificate to the transport.
    void presentClientCert(ConnectIfcData& record);
    // The request after a redirect of the first request to another host.
    long startOverOnOtherHost(ConnectIfcData& record);

    // The transport's view of the record's client certificate. The transport points at it,
    // so it is declared first and outlives the transport.
    std::unique_ptr<CTransportClientCert> m_clientCert;
    std::unique_ptr<CTransport> m_pTransport;
    int m_state = 0;  // 0 idle, 1 connected, 2 authenticated
    std::atomic<bool> m_pollingPVHToken{false};  // read by the posture callback's thread
    std::function<bool(unsigned int)> m_posturePause;
    bool m_httpNotAllowed = false;
    IConnectIfcCB* m_pConnectIfcCB = nullptr;
};

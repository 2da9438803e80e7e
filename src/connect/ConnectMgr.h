// The connection engine of one API instance: it runs every connection attempt from the
// application's connect request to the hand-over of the tunnel to the agent. In the event
// model the API's calls only queue connect events (ConnectEventId) and signal events; the
// connect thread (run) takes them and does the work: the agent's pre-connect notification,
// the gateway dialogue, the prompt rounds, cancellation, logout and the hand-over. In the
// non-event model the same operations run on the callers' threads, one at a time (m_turn).
//
// The class keeps the operations its callers know and delegates to collaborators (the event
// queue and wait events, the form reader, the answer's builder and sender, the remembered
// answers, the hand-over); its own steps are spread over several sources, one per concern,
// and the header names the source of each section.
//
// Threads. The application's thread (requests, answers, cancellation), the IPC thread
// (agent answers, the Disconnected state, cached agent messages) and the connect thread
// (everything of an attempt, both timers). The attempt record is the connect thread's:
// other threads queue an id or post work the connect thread takes before its next id.
// Three recursive locks, never two held at once and none held across a call that can
// wait, send or show something (the queue, each wait event and the attempts' life,
// ConnectAttempt, guard themselves; the last one's lock is innermost):
//   m_managerLock   the cached agent messages, the host and group texts, the connection
//                   type, the pending agent request, the posted proxy, the backup hosts,
//                   the idle timer; and
//                   every write of what other threads read of the attempt (the
//                   certificate-failure flags, the record's reset), which they read under it
//   m_promptTypeLock   the last prompt type
//   m_postureLock      freeing the posture-module interface
// Both timers live on execution context 2 and are started only on the connect thread.
#pragma once

#include "certs/ApiCert.h"
#include "common/CInstanceSmartPtr.h"
#include "common/CManualLock.h"
#include "common/ITimerCB.h"
#include "common/SecureString.h"
#include "connect/AttemptPause.h"
#include "connect/ConnectAttempt.h"
#include "connect/DialogueTurn.h"
#include "connect/ConnectEventQueue.h"
#include "connect/ConnectMgrTimings.h"
#include "connect/ConnectWaitEvent.h"
#include "connect/DownloaderLauncher.h"
#include "connect/PostureLauncher.h"
#include "connect/ErrorTableConnectMgr.h"
#include "connect/GatewayAnswerBuilder.h"
#include "connect/IkeConnectionInfo.h"
#include "connect/LocalRequest.h"
#include "connect/PostureDownloader.h"
#include "connect/SsoBrowserLogin.h"
#include "gateway/AggAuth.h"
#include "gateway/ConnectIfcData.h"
#include "gateway/IConnectIfcCB.h"
#include "gateway/ISDIMgrHost.h"
#include "gateway/XmlAggAuthWriter.h"
#include "ipc/AgentIfc.h"
#include "ipc/CIpcMessage.h"
#include "ipc/CIpcResponseInfo.h"
#include "proxy/CPublicProxies.h"
#include "vpnapi/ApiTypes.h"
#include "vpnapi/ConnectPromptInfo.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class AttemptEnd;
class CExecutionContext;
class CHModuleMgr;
class CIPAddr;
class CTimer;
class CTimerList;
class CertEnrollmentAdvice;
class CertLocalRequests;
class CertObj;
class ClientCertChoice;
class ConnectIfc;
class GatewayFormReader;
class HostProfile;
class IConnectMgrHost;
class Ikev2AuthRelay;
class LocalQPPolicyInfo;
class MsgWithArg;
class NVAttributes;
class ProfileMgr;
class ProxyIfc;
class SDIMgr;
class UserAuthenticationTlv;
class UserPreferences;
class XmlAggAuthMgr;
class XmlElement;
class XmlHierarchicalElement;
class XmlIfcMgr;

class ConnectMgr : public ConnectEventIds, public IConnectIfcCB, private ITimerCB, private ISDIMgrHost
{
public:

    // Connection type of the running attempt.
    enum ConnectionType : int {
        CONNECTION_TYPE_INITIAL = 0,
        CONNECTION_TYPE_NONE = 1,
        CONNECTION_TYPE_SSL = 2,
        CONNECTION_TYPE_IKEV2 = 3,
    };

    using IKE_CONNECTION_INFO = IkeConnectionInfo;

    // Timer ids on execution context 2.
    static constexpr unsigned long SSO_STATUS_POLL_TIMER_ID = 0;
    static constexpr unsigned long AUTH_IDLE_TIMER_ID = 1;

    using Timings = ConnectMgrTimings;

    // Confirm-reason bit of a server-certificate check to the index of the API's reason
    // (0 for bit 1 up to 11 for bit 8192; bits 1024 and 2048 have none).
    static std::map<unsigned int, unsigned int> sm_certConfirmEnumMap;
    // The posture-module library (loaded by the posture launch, kept across attempts) and
    // its entry points, all set or all null; written on the connect thread only. This
    // object frees the interface and, when destroyed, unloads the library.
    static CHModuleMgr* sm_PVHMod;
    using PvhFreeFunction = pvh_free_fn;
    static pvh_init_fn sm_pvh_init;
    static pvh_setarg_fn sm_pvh_setarg;
    static pvh_prelogin_fn sm_pvh_prelogin;
    static pvh_run_fn sm_pvh_run;
    static PvhFreeFunction sm_pvh_free;

    // =====================================================================================
    // --- ConnectMgr.cpp (object, connect thread and connect events)
    // =====================================================================================
    ConnectMgr(IConnectMgrHost& api, AgentIfc& agent, const Timings& timings = Timings());
    ~ConnectMgr() override;
    ConnectMgr(const ConnectMgr&) = delete;
    ConnectMgr& operator=(const ConnectMgr&) = delete;

    // The connect thread's body (event model).
    void run();

    void activateConnectEvent(ConnectEventId id);
    ConnectEventId getNextConnectEventId();
    bool hasConnectEvent();
    long createConnectEvent();
    void stopEventLoop();
    // Marks the stop for the waits and releases those under way (the answer and tunnel
    // waits, the cancellable delay, a gateway request), without queueing the loop's stop: a
    // detach does this before it waits for the application's callbacks, one of which may be
    // running the attempt and waiting.
    void releaseWaits();
    void setCancelWaitEvent();
    void activateUserResponseEvent();
    long activateTunnelInitiationCompletionEvent();

    bool isConnectRequestActive();
    void setConnectRequestActive(bool active);
    bool isAuthCancelled();
    // The latest accepted connect attempt (each accepted request starts the next number).
    uint64_t currentAttempt() const { return m_attempts.latest(); }
    // May something of the attempt in hand still go out? The one rule of every send to the
    // gateway or the agent on an attempt's behalf (a step, or its logout).
    bool mayGoOut(ConnectAttempt::Send what = ConnectAttempt::Send::STEP);
    // The same for what the gateway dialogue sends the agent while it runs (the accepted
    // server certificate, the host of a redirect): nothing of the attempt's end is done there
    // (its logout would use that very dialogue), only the answer.
    bool mayGoOutInsideDialogue();
    bool isLastConnectType(ConnectPromptType type);
    // Read from the application's thread too: answers a mirror of the gateway's
    // aggregate-auth flag, which only the connect thread writes (setAggAuthFlag).
    bool isAggAuthEnabled() const;
    void setAggAuthFlag(const std::string& flag);
    bool isQuarantinedReconnect();
    void SetQuarantinedReconnect(bool reconnect);
    bool isIpcMsgQueueEmpty();
    long processCachedIpcMessages();
    long resetConnectMgr();
    void cleanAfterConnect();
    std::string getInvokedByCode();
    void freePvhApi(const std::string& reason);
    static std::map<unsigned int, unsigned int>& createCertConfirmEnumMap();

    // Connection type (1 none yet, 2 SSL, 3 IKEv2), under the manager lock.
    int getConnectionType();
    void setConnectionType(int type);

    // Agent messages for the manager: queued for the connect thread (event 4) or handled
    // at once; processIpcMessage handles one by id. The caller keeps the message: the queue
    // holds a copy. A message queued before the connect thread serves waits for it.
    long SetInboundIpcMessage(CIpcMessage* message, bool queue);
    long addIpcMessage(const CIpcMessage& message);
    long processIpcMessage(CIpcMessage& message);
    long processRedirectIpcMessage(CIpcMessage& message);
    long processWarnCertExpiryIpcMessage(CIpcMessage& message);
    // The agent's user-authentication requests of an IKEv2 exchange (Ikev2AuthRelay).
    long processUserAuthenticationIpcMessage(CIpcMessage& message);
    void sendResponseIkev2(ConnectPromptInfo& prompt);
    long handleCertSigningRequest();
    Ikev2AuthRelay& getIkev2AuthRelay() { return *m_ikev2Relay; }

    const Timings& getTimings() const { return m_timings; }
    IConnectMgrHost& getApi() { return m_api; }
    AgentIfc& getAgentIfc() { return m_agentIfc; }
    ConnectIfcData& getConnectIfcData() { return m_connectIfcData; }
    AggAuth& getAggAuth() { return m_aggAuth; }
    SDIMgr* getSDIMgr() { return m_pSDIMgr.get(); }
    // Whether the connect thread is serving its loop (tests wait on it).
    bool isConnectThreadServing() const { return m_serving.load(); }

    // Group change (ConnectMgrGroup.cpp) and IKEv2 backup hosts.
    long setNewTunnelGroup(const std::string& group);
    void setConnectGroup(const std::string& group);
    long connectToNextIkev2BackupHost();
    bool hasPendingLocalRequest(unsigned int kind);

    // =====================================================================================
    // --- ConnectMgrSso.cpp (single sign-on in the default browser; the work is done by
    // SsoBrowserLogin)
    // =====================================================================================
    long getHashAlgorithmString(std::string& name);
    // A fresh session id and hash, and the login URL bound to them; empty on failure.
    std::string getSsoLoginUrl(ConnectPromptInfo& prompt);
    long generateSsoSessionId();
    long generateSsoSessionIdHash();
    std::string getSsoLogoutUrl();
    long launchDefaultBrowser(const std::string& url);
    // The program that opens URLs (an absolute path); tests point it at a recorder.
    void setBrowserOpener(const std::string& path);
    // Opens the login page for the browser login of the answered prompt set, prepares the
    // status poll and schedules its first round; non-zero when the attempt cannot go on.
    long startSsoBrowserLogin(const AggAuthCredentialList& answers);
    // The next status poll of the attempt in hand, delayMs from now. With the connect thread:
    // its timer, which queues event 11 (no delay: event 11 at once). Without it: the API's
    // request thread pauses (every end of the attempt cuts the pause short) and then polls,
    // in the dialogue's turn for that attempt.
    void scheduleSsoPoll(unsigned int delayMs);
    // The scheduled poll does not go out (a group change, the attempt's end).
    void stopSsoPoll();
    bool isSsoPollScheduled() const;
    // One status poll of the attempt, unless it was replaced or has ended (event 11, and the
    // request thread's scheduled poll).
    void pollSsoStatus(uint64_t attempt);
    // The agent reports the logout URL of an external browser session (IPC thread).
    void setExternalSSOLogoutUrlFromAgent(const std::string& url);

    // =====================================================================================
    // --- ConnectMgrCerts.cpp (certificates in the dialogue; the work is done by
    // ClientCertChoice, CertLocalRequests and CertEnrollmentAdvice)
    // =====================================================================================
    // The gateway asks a TLS attempt for a client certificate: the next candidate, or the
    // failure when none is left.
    void getCertForSslProtocol(ConnectPromptInfo& prompt);
    // The certificate of the multiple-certificate reply; null when none is left.
    CertObj* getNextAggAuthClientCert();
    // No usable certificate is left (thumbprints forgotten, the user warned, the enrollment
    // button offered when the profile has SCEP data).
    void certAuthHasFailed(ConnectPromptInfo& prompt);
    // The same, and the reply becomes the certificate-failure document.
    void certAuthHasFailed(ConnectPromptInfo& prompt, std::string& reply);
    // Chooses the client certificate of an IKEv2 attempt (see ClientCertChoice).
    void getCertForIpsecProtocol();
    // Keeps the gateway's multiple-certificate request (the document's text, which the second
    // certificate signs) and the strongest hash algorithm it offers that this client knows;
    // false when it offers none.
    bool setMultiClientCertRequestMessageData(const std::string& request, const XmlAggAuthMgr& document);
    // Asks for the password (or PIN) of cert; null: of the attempt's client certificate.
    void promptForCertPassword(CertObj* cert = nullptr);
    // Imports the PKCS#12 file of the pending CA-enrollment request and starts the attempt
    // again with it (fromAgent false: delivered by the gateway's enrollment authority).
    void processCertImport(bool fromAgent);
    void warnClientCertExpiry(CertObj* cert);
    bool displayGetCertFromExpirationThreshold();
    void updateConnectPromptForManualSCEP(const std::string& host, ConnectPromptInfo& prompt);
    // Whether the connect host is the profile's host for automatic enrollment; with
    // resetGroup a match also empties the remembered default group.
    bool ShouldAutoSCEPEnroll(bool resetGroup);
    // The API's reasons (sm_certConfirmEnumMap) of the confirm-reason bits, in bit order.
    static std::list<unsigned int> GetCertConfirmReasonEnums(uint32_t bits);
    // The collaborators' view of the manager's certificate state.
    ClientCertChoice& getClientCertChoice() { return *m_clientCertChoice; }
    CertLocalRequests& getCertLocalRequests() { return *m_certLocalRequests; }
    std::unique_ptr<LocalRequest>& pendingLocalRequest() { return m_pLocalRequest; }
    // The attempt's client certificate failed: the manager's flag and the record's, set on
    // the attempt's thread under the manager's lock, since the API reads them from the
    // threads of the agent's state and messages (needsCertEnrollment).
    void markCertAuthFailed();
    // The API's certificate service, its stores opened on first need.
    ApiCert& getApiCert();

    // =====================================================================================
    // --- ConnectMgrStart.cpp (starting an attempt)
    // =====================================================================================
    bool connectRequest(std::string host, bool useEventModel, bool notifyAgent);
    bool canConnect();
    void SetConnectHost(const std::string& host);
    std::string getConnectHost();
    void setBackupHostList(const std::string& host);
    bool hasBackupServers();
    long initiateConnect(const std::string& host, bool notifyAgent);

    // =====================================================================================
    // --- ConnectMgrWait.cpp (waiting for the user's answer and for the tunnel)
    // =====================================================================================
    long createUserResponseEvent();
    void deleteUserResponseEvent();
    long waitForUserResponse();
    long bannerRequest(const std::string& banner, bool unused);
    long createTunnelInitiationCompletionEvent();
    void deleteTunnelInitiationCompletionEvent();
    void cancelAuthIdleTimer();
    void onUserPromptRequested(ConnectPromptInfo& prompt);
    // The attempt in hand shows a form (its answer belongs to it); false: it ended, no form.
    bool noteFormRaised();

    // =====================================================================================
    // --- ConnectMgrHandover.cpp (handing the attempt over to the agent)
    // =====================================================================================
    long initiateTunnel();
    std::string getClientAuthCertHash();
    // The wait for the tunnel on the tunnel-initiation-complete event.
    long waitTunnelInitiationCompletion(unsigned int ms);
    void setAlternativeProfileName(const std::string& name);
    const std::string& getAlternativeProfileName() const { return m_alternativeProfileName; }
    // The attempt's downloader (launch, and the agent's request for its arguments).
    DownloaderLauncher& getDownloader() { return m_downloader; }
    // The attempt's posture module (library or legacy stub).
    PostureLauncher& getPosture() { return m_posture; }
    PostureDownloader& getPostureDownloader() { return m_postureDownloader; }
    // Whether a stop or cancellation ends every wait now.
    bool isWaitReleased() const { return m_stopRequested.load() || m_cancelWaitRequested.load(); }
    // Whether the gateway dialogue polls for the posture token now, and whether the
    // attempt's posture token is verified; any thread.
    bool isPollingPVHToken() const { return m_pollingPVHToken.load(); }
    bool isPVHTokenVerified() const { return m_connectIfcData.isPVHTokenVerified() != 0; }

    // =====================================================================================
    // --- ConnectMgrSetup.cpp (attempt set-up)
    // =====================================================================================
    long setConnectionData(const std::string& host);
    void setProtocolSettings(const std::string& host);
    void setConnectionDataCertificatePins(const HostProfile& profile);
    bool connectNeedsDelay(const std::string& host);
    // Records a failed start of an attempt to the host (the retry-delay rule reads it).
    void noteConnectFailure(const std::string& host);
    // Seconds since the epoch as the retry-delay rule sees them; tests step the clock.
    time_t nowSeconds() const;
    void setClock(std::function<time_t()> clock);
    // The text that carries a posture token in a host ("host#pvhtoken=TOKEN"): declared
    // with the form keywords.
    void getConvertedHost(std::string& out);
    std::string getConnectHostFqdn();
    std::string getConnectGroup();
    void getGroupInfo(std::string& group, std::string& groupUrl, bool useCachedGroup);
    std::shared_ptr<UserPreferences> getUserPreferences();
    // Writes the automatic values the attempt changed into the per-user file; a stop or
    // cancellation ends its wait for another client's lock on the file at once.
    void storeAutomaticPreferences(UserPreferences& prefs);
    std::shared_ptr<ProfileMgr> getProfileMgr();
    std::string getActiveProfile();
    void resetConnection(bool clearErrorSuppression);
    void resetCertRegistration(std::string host);
    void setLastConnectType(ConnectPromptType type);
    CertObj* peekNextClientCert();
    static bool getUserCertSelectPrompt();
    static void showPreConnectMessage();

    // =====================================================================================
    // --- ConnectMgrConnect.cpp (connecting over SSL and IKEv2)
    // =====================================================================================
    bool connect(const std::string& host, bool notifyAgent, AGGAUTH_VERSION version);
    long connectIkev2(const std::string& host, bool useRequestedHostForProfile, bool notifyAgent);
    // A request of the attempt to the gateway (the first one, or send: on the dialogue);
    // refused once the attempt has ended, unless it is the logout.
    long doConnectIfcConnect(bool send, ConnectAttempt::Send what = ConnectAttempt::Send::STEP);
    // One request of the attempt in hand on its gateway dialogue, the dialogue's own steps and
    // the posture and downloader fetches alike: it goes out only while the attempt may send,
    // ends with the attempt (a logout at its bound), and a step its end cut is marked cut (its
    // session is logged out after) and, when the link to the VPN service went away under it,
    // ends the attempt as a cancel does.
    long requestOnDialogue(ConnectIfc& dialogue, ConnectAttempt::Send what, const std::function<long()>& request);
    ConnectIfc* getConnectIfc();
    long HandleConnectFailures(const std::string& hostAddress);
    bool userResponse(bool useEventModel);
    void errorNotice(const std::string& message, bool asWarning, std::string& extra);
    // Authentication method of the IKEv2 start parameters for a host entry's method text,
    // and whether the IKE identity goes with it.
    static USER_AUTH_METHOD ikeAuthMethodOf(const std::string& method, bool& sendIdentity);
    // How the last attempt failed, for the agent's failure notification (shared with the
    // response processing, which sets it).
    enum ConnectFailureKind : int {
        CONNECT_FAILURE_NONE = 0,
        CONNECT_FAILURE_GATEWAY = 1,  // the gateway, the network or the posture module
        CONNECT_FAILURE_OTHER = 2,    // banner declined, certificate rejected
    };
    int getConnectFailureKind() const { return m_connectFailureKind.load(); }
    void setConnectFailureKind(int kind) { m_connectFailureKind.store(kind); }
    // Makes the gateway dialogue of later requests (tests hand in one over a scripted
    // transport); the manager owns what it returns.
    using ConnectIfcFactory = std::function<std::unique_ptr<ConnectIfc>(ConnectMgr&)>;
    void setConnectIfcFactory(ConnectIfcFactory factory);

    // =====================================================================================
    // --- ConnectMgrAgent.cpp (agent pre-connect notification, connecting through the agent)
    // =====================================================================================
    long NotifyAgentOfConnectHostCB(const std::string& host, bool determineProxy) override;
    long processNotifyAgentConnectResponse(bool determineProxy);
    // The same for the given answer instead of the last one kept.
    long processNotifyAgentConnectResponse(const AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE& answer,
                                           bool determineProxy);
    long connectViaAgent(AgentConnectRequestType type);
    bool certNeedsAgentConnect(CertObj* cert);
    bool certAgentConnectAllowed();
    // Sends a serialised answer (owned from now on) to the agent and frees it; a null one is
    // refused with CONNECTMGR_ERROR_NULL_POINTER.
    long sendSerialisedAnswerToAgent(CIpcMessage* raw);
    long sendAggAuthResponseToAgent(const std::string& document, bool certThumbprintMarker,
                                    bool bannerAccepted, bool multiCertThumbprintMarker);
    void cleanupSsoData();
    // The pending agent request that sendAggAuthResponseToAgent answers (owned from now on);
    // a request it replaces is dropped unanswered. Taking it hands it to its one answer.
    void setPendingAgentRequest(std::unique_ptr<CIpcResponseInfo> request);
    std::unique_ptr<CIpcResponseInfo> takePendingAgentRequest();
    bool hasPendingAgentRequest();

    // =====================================================================================
    // --- ConnectMgrCallbacks.cpp (gateway-dialogue callbacks, server-certificate decisions)
    // =====================================================================================
    long OnPeerCertVerificationError(const std::string& host, uint32_t reasons,
                                     const std::vector<uint8_t>& certDER) override;
    long askUserVerifyCert(const std::string& host, const std::vector<uint8_t>& certDER,
                           unsigned int reasons, bool importAllowed, bool& accept, bool& import);
    long NotifyAgentOfAcceptableServerCert(const CIPAddr& address) override;
    std::string GetCaptivePortalDetectedMsg() override;
    void PVHTokenPollChanged(bool polling) override;
    // The pause between two posture token polls: false when a stop or cancellation ended it.
    bool pausePosturePoll(unsigned int ms);
    long WaitForConnectThreadToStart();
    long importServerCert(const std::vector<uint8_t>& certDER);
    // Asks whether a server certificate that policy blocks as untrusted may be used; the
    // user's consent accepts that certificate for that host (the preference stays).
    long showServerCertBlockedError(const std::string& host);
    long showServerCertBlockedError(const std::string& host, const std::string& thumbprint);

    // The decision on a server certificate that failed verification, by its confirm-reason
    // bits and the policy in force.
    enum ServerCertDecision {
        SERVER_CERT_UNRECOVERABLE,  // no user may accept these reasons
        SERVER_CERT_DISALLOWED,     // start before logon, strict trust or Always-On
        SERVER_CERT_BLOCKED,        // untrusted servers are blocked by preference
        SERVER_CERT_ACCEPT,         // accepted earlier in this attempt, or imported
        SERVER_CERT_ASK,            // the user decides
    };
    struct ServerCertPolicy
    {
        bool startBeforeLogon = false;
        bool strictTrust = false;
        bool alwaysOn = false;
        bool blockUntrusted = false;
        bool restrictServerCertStore = false;
        bool alreadyAccepted = false;  // the thumbprint accepted earlier in this attempt
        bool alreadyImported = false;  // among the imported server certificates
        bool acceptedForHost = false;  // the user let this blocked certificate through for the host
    };
    static ServerCertDecision decideServerCert(uint32_t reasons, const ServerCertPolicy& policy);
    // Import into the server-certificate store is offered for an untrusted source alone.
    static bool importAllowed(uint32_t reasons, const ServerCertPolicy& policy);

    // =====================================================================================
    // --- ConnectMgrForms.cpp (gateway authentication form to prompt)
    // =====================================================================================
    // Keyword texts of the gateway's authentication form (compared case-sensitively).
    // Form elements.
    static const std::string FormTag, InputTag, SelectTag, OptionTag, AuthTag, ErrorTag, MessageTag, CaTag;
    static const std::string PVHTag, PVHMacTag, PVHLinuxTag, PVHWinCETag;
    // Attributes.
    static const std::string ActionTag, MethodTag, IdTag, TypeTag, LabelTag, ValueTag, NameTag, StatusTag;
    static const std::string HrefTag, TokenTag, TicketTag, StubUrlTag, StartUrlTag, UriTag;
    // Input types and values.
    static const std::string TextTag, PasswordTag, HiddenTag, RadioTag, SSOTokenTag, SubmitTag, ContinueTag;
    static const std::string GetTag, PostTag, EnabledTag;
    // Authentication page ids.
    static const std::string SuccessTag, ChallengeTag, NextPasscodeTag, NextTokenCodeTag, UserPinTag, SyspinTag;
    static const std::string PswdNewTag, PswdExpTag, CertEnrollTag, Pin;
    // Single sign-on elements and the session placeholder of its URLs.
    static const std::string SsoLoginTag, SsoLogoutTag, SsoHashAlgorithmTag, SsoV2LoginTag, SsoV2LoginFinalTag;
    static const std::string SsoV2LogoutTag, SsoV2LogoutFinalTag, SsoV2TokenCookieNameTag, SsoV2ErrorCookieNameTag;
    static const std::string SsoV2BrowserModeTag, SsoSessionTag;
    // Hash-algorithm names.
    static const std::string HashAlgorithmSha256Element, HashAlgorithmSha384Element, HashAlgorithmSha512Element;
    // Others; EmptyString is what an absent attribute reads as.
    static const std::string SecondaryPasswordTag, CertStorePswdTag, ChallengePWTag, PvhTokenTag, EmptyString;

    bool setPromptAttributes(XmlIfcMgr& form, ConnectPromptInfo& prompt);
    std::string translateElement(XmlElement* element, MsgWithArg& msg);
    std::string translateElement(XmlElement* element);
    std::string& getAttribute(NVAttributes& attrs, XmlElement* element, std::string& out,
                              const std::string& name);
    std::string& getNameAttribute(NVAttributes& attrs, XmlElement* element, std::string& out);
    std::string& getLabelAttribute(NVAttributes& attrs, XmlElement* element, std::string& out);
    long getHashAlgorithmType(const std::string& name, eHashAlg& alg);
    long processXml(XmlIfcMgr& form, const std::string& xml);

    // =====================================================================================
    // --- ConnectMgrAuthErrors.cpp (authentication errors; remembered answers, kept by
    //     RememberedAnswers)
    // =====================================================================================
    void getAutomaticPreferences(UserPreferences& prefs, ConnectPromptInfo& prompt);
    void setAutomaticPreferences(UserPreferences& prefs, ConnectPromptInfo& prompt);
    void processAuthError(const std::string& errorId, const std::string& message,
                          const std::string& url, bool& tokenFlag, ConnectPromptInfo& prompt);
    void errorNotice(MsgWithArg& msg, bool asWarning, const std::string& info);
    std::shared_ptr<UserPreferences> getGlobalPreferences();
    void copySDIAttributes(ConnectPromptInfo& from, ConnectPromptInfo& to, bool create);

    // =====================================================================================
    // --- ConnectMgrAnswer.cpp (the user's answer: GatewayAnswerSender sends it,
    //     GatewayAnswerBuilder builds it)
    // =====================================================================================
    using CredentialList = GatewayAnswerBuilder::AnswerList;

    void sendResponse(ConnectPromptInfo& prompt, bool skipTokenProcessing);
    void generateResponse(ConnectIfcData& attempt, ConnectPromptInfo& prompt);
    bool userInputValid(const std::list<std::pair<std::string, std::string>>& credentials);
    void getAuthErrInfoFromUserResponseError(UserResponseError error, std::string& message,
                                             int& code);
    // askPin false: a locked key fails with CERT_BAD_PASSWORD_STATUS without asking the user.
    long createMultiCertAuthReplyXML(CertObj* second, std::string& xml, bool askPin = true);
    // The multiple-certificate reply with a second certificate, one path for both transports:
    // held first (when not null), then each candidate of getNextAggAuthClientCert. A locked
    // key asks the user for its PIN when askPin is set: false is returned, nothing is built
    // and the reply waits for the answer. Without askPin (the answer did not open it) the
    // next candidate is tried. With none left the reply is the certificate-failure document
    // (certAuthHasFailed). ready: the reply carries a second certificate.
    bool secondCertificateReply(CertObj* held, bool askPin, ConnectPromptInfo& prompt, std::string& reply,
                                bool& ready);
    // The user answered the PIN of the second certificate of an IKEv2 attempt: the agent's
    // pending request gets the reply with it (or the failure document).
    void answerAgentWithUnlockedCertificate(ConnectPromptInfo& prompt);
    void setClientCertList(const std::list<CertObj*>& certs);
    CertObj* nextClientCert(bool remove);
    CertObj* getNextClientCert();
    std::string getMultiClientCertStoreId(unsigned int storeType);
    long sendAggAuthLogout(const std::string& reason);
    void setAuthCancelled(bool cancelled);
    long Disconnect();
    std::string GetConnectHostCurrent();

    // =====================================================================================
    // --- ConnectMgrResponses.cpp (processing the gateway's responses)
    // =====================================================================================
    bool processIfcData();
    long AttemptBackupServers(bool queue);
    std::string getNextBackupServer();
    void showBackupServerAttemptMsg(const std::string& failedHost, const std::string& nextHost);
    void showConnectError(const std::string& text, bool clearFirst, bool maySoften);
    void setConnectHostCurrent(const std::string& host);

    // =====================================================================================
    // --- ConnectMgrDocuments.cpp (reading the gateway's documents)
    // =====================================================================================
    bool processResponseStringFromSG(const std::string& reply, ConnectPromptInfo& prompt,
                                     std::string& nextDocument, bool& sendDocument,
                                     bool& multiCertReplyReady);
    std::string logAndRetreivePVHOrVantlookErrorText();
    // Starts the posture module for the reply's posture data (PostureLauncher); false on
    // failure, with the posture error text set.
    bool processPVHData();

    // =====================================================================================
    // --- ConnectMgrCancel.cpp (cancellation and logout)
    // =====================================================================================
    long cancelUserAuth(bool async);
    long resendAuthPollRequest();
    void handleSsoLogout();
    long requestLogout(const std::string& reason);

    // =====================================================================================
    // --- ConnectMgrPostAuth.cpp (checks after authentication, profile synchronisation)
    // =====================================================================================
    ConnectPromptInfo getCertPasswordRequestPrompts(bool forImport);
    bool isConnectHostAGroupURL();
    bool needsCertEnrollment();
    bool isCertExpiringWithinThreshold(CertObj* cert, long& daysLeft);
    void setEnrollClientCert(CertObj* cert);
    void SetConnectHostFqdn(const std::string& fqdn);
    void setAggAuthCachedConnectGroup(const std::string& group);
    std::string getAggAuthCachedConnectGroup();
    void setConnectRequestComplete(bool useEventModel);
    bool isConnectRequestFailed();
    void setConnectRequestFailed(bool failed);
    long notifyAgentConnectFailed(const std::string& host, bool otherEnd);
    long reloadPreferencesAfterUpdates(const std::string& profileName, const std::string& gatewayHost,
                                       HostProfile& hostProfile);
    long getProfileConfiguredOnSG(std::string& profileName, std::string& profileHash,
                                  std::string& profileUri);
    long verifyProfileHash(const std::string& profileName, const std::string& gatewayHash);
    long verifyAndSync(const std::string& unused, const std::string& profileName,
                       const std::string& gatewayHash);
    static long synchronizeProfile();
    long getServerCertHashFromSGConfig(std::string& hash);
    bool showLinuxCertWarning();
    void ShowUserLinuxCertWarning(bool show);
    void setProxyCredentials(ProxyIfc& proxy);
    void handleClientServicesPort(const std::string& port);
    // The profile file a gateway names, reduced to a plain ".xml" file name that stays in
    // the profile folder; empty when the name cannot be used that way.
    static std::string safeProfileFileName(const std::string& name);

private:
    // ---- ConnectMgr.cpp ----
    // ITimerCB (the callback body lives with the dialogue callbacks).
    void OnTimerExpired(void* context, unsigned long id) override;
    // ISDIMgrHost, forwarded to the API core.
    void notice(const std::string& text, MessageType type, bool sensitive) override;
    long getUserPreferences(std::shared_ptr<UserPreferences>& out) override;
    long getRSASecurIDIntegration(std::string& value) override;

    // The connect thread's loop in steps.
    bool announceThreadStarted();
    unsigned int nextWaitMs();
    bool serveOnePass(bool& stop);
    bool dispatchQueued(bool& stop);
    void dispatchNext(const ConnectEventQueue::Entry& entry, bool& stop);
    CTimerList* timerList();
    std::unique_ptr<CTimer> makeTimer(unsigned long id);
    void dispatchConnectEvent(ConnectEventId id, uint64_t attempt, STATE agentState, bool& stop);
    // One handler per connect event id; attempt: the attempt the id was queued for.
    void handleConnectEvent(uint64_t attempt, STATE agentState);
    void handleUserResponseEvent(uint64_t attempt, STATE agentState);
    void handleBackupHostEvent();
    void handleTunnelGroupChangedEvent(uint64_t attempt, STATE agentState);
    void handleDisconnectedEvent(uint64_t attempt);
    void runQueuedCancellation(uint64_t attempt);
    bool isOnConnectThread() const;
    // Takes what other threads posted for the connect thread: a timer start, a proxy.
    void takePostedWork();
    // Starts a timer that another thread asked for (connect thread only).
    void startPostedTimers();
    // Empties the record's single sign-on data unless a session cookie holds it.
    void dropSsoDataWithoutSession();
    // Queues an id for the attempt in hand (or the given one); false when the connect
    // thread's event does not exist.
    bool queueConnectEvent(ConnectEventId id);
    bool queueConnectEvent(ConnectEventId id, uint64_t attempt);
    // ---- The attempt's life (ConnectMgrCancel.cpp; m_attempts decides, m_attemptEnd ends) ----
    // The attempt this thread works on: on the connect thread the one of the id it handles,
    // on the thread that holds the dialogue's turn the one it took the turn for, elsewhere
    // the latest accepted one.
    uint64_t attemptInHand() const;
    void logNothingGoesOut(uint64_t attempt);
    // Whether work of the attempt must be dropped; an attempt that began with the agent link
    // up and finds it gone ends here.
    bool isAttemptOver(uint64_t attempt);
    // Tells the agent the attempt ends, then logs the record's gateway session out within its
    // bound (over SSL only unless asked; over IKEv2 first, through the agent). Notice's status.
    long logOutAttempt(bool whateverTheProtocol);
    // Forgets the gateway session; marks the attempt in hand released.
    void abandonAttempt();
    // The cancellation's steps after its mark, by the thread whose turn it is with the dialogue.
    long finishCancellation(uint64_t attempt);
    // Without the event model: after a detach, the session of a request it cut is logged out.
    void logOutIfStopped();
    // The same for the cancellation of an attempt (the loop is not stopped), while no newer
    // attempt has been accepted: a newer one keeps its waits.
    void releaseWaitsForCancellation(uint64_t attempt);
    // Starts the authentication idle timer for a prompt set (connect thread only).
    void startAuthIdleTimer(ConnectPromptType type);
    // The start of an attempt failed: record it and report Disconnected.
    void initiateConnectFailed(const std::string& host);

    // Whether a request of the attempt in hand may go out (mayGoOut). A stop or cancel that
    // came after the attempt's own last look ends the request here, before it goes out, and is
    // logged as the one that ends a request in flight is.
    bool mayRequestGoOut(ConnectAttempt::Send what);

    // ---- ConnectMgrGroup.cpp ----
    long restartSslWithTunnelGroup(const std::string& group);
    long changeIkev2TunnelGroup(const std::string& group);
    // The group an IKEv2 change left for the connect thread; false when none.
    bool takePendingIkev2Group(std::string& group);
    // Whether an SSL group change's restart was queued (and marks it taken).
    bool takeSslGroupRestart();
    // A change while an SSL restart waits for the connect thread: the group is replaced.
    bool joinQueuedSslRestart(const std::string& group);
    long sendIkev2TunnelGroup(const std::string& group);

    // ---- ConnectMgrSso.cpp ----
    // Moves the logout URL the agent reported into the attempt record (connect thread).
    void takeAgentSsoLogoutUrl();
    // The request thread's scheduled status poll (its token: the one still due, or dropped).
    void runScheduledSsoPoll(uint64_t attempt, uint64_t token, unsigned int delayMs);

    // ---- ConnectMgrWait.cpp ----
    // Pauses ms; a stop, a cancellation, the application's disconnect or a newer attempt
    // ends it early (setCancelWaitEvent).
    void interruptibleDelay(unsigned int ms);

    // ---- Members (declaration order is construction order) ----
    const Timings m_timings;
    std::unique_ptr<CTimer> m_pSsoStatusPollTimer;
    IConnectMgrHost& m_api;
    AgentIfc& m_agentIfc;
    std::unique_ptr<ConnectIfc> m_pConnectIfc;
    std::unique_ptr<SDIMgr> m_pSDIMgr;
    ConnectIfcData m_connectIfcData;
    // Public proxies: none in this client yet; an attempt without one goes direct.
    AggAuth m_aggAuth;
    // API certificate object: comes with the certificate stores.
    std::unique_ptr<LocalRequest> m_pLocalRequest;
    ConnectPromptInfo m_connectPromptInfo;
    std::string m_gatewayMessage;
    std::string m_connectHost;             // m_managerLock
    std::string m_connectGroup;            // m_managerLock
    std::string m_aggAuthCachedGroup;      // m_managerLock
    std::string m_connectHostFqdn;         // m_managerLock
    std::string m_lastFailedHost;
    std::string m_connectHostCurrent;      // m_managerLock
    std::list<std::string> m_backupHosts;
    ConnectPromptType m_lastConnectType = CREDENTIALS;  // m_promptTypeLock
    bool m_connectedViaAgent = false;
    // Cleared by an SSL group change on the application's thread, read by the set-up.
    std::atomic<bool> m_newAttempt{true};
    ConnectAttempt m_attempts;  // the attempts' life, and the attempt the connect thread handles
    DialogueTurn m_turn;        // without the event model: the thread working the dialogue
    std::unique_ptr<AttemptEnd> m_attemptEnd;
    friend class AttemptEnd;
    std::atomic<bool> m_quarantinedReconnect{false};
    ConnectEventQueue m_connectEvents;
    // The pauses of the attempts' threads (the cancellable delay, the request thread's
    // single sign-on poll), ended by setCancelWaitEvent.
    AttemptPause m_pause;
    ConnectWaitEvent m_userResponseEvent{"ConnectMgr - User Response Event"};
    ConnectWaitEvent m_tunnelInitEvent{"ConnectMgr - Tunnel Initiation Complete Event"};
    ConnectWaitEvent m_threadStartedEvent{"ConnectMgr - ConnectMgr Thread Started Event"};
    time_t m_lastFailureTime = 0;
    CManualLock m_managerLock;
    CManualLock m_promptTypeLock;
    CManualLock m_postureLock;
    std::deque<CIpcMessagePtr> m_cachedIpcMessages;  // m_managerLock
    // Queued messages whose id could not be queued yet (no connect thread): announced when
    // the thread starts serving.
    size_t m_unannouncedIpcMessages = 0;  // m_managerLock
    std::unique_ptr<CIpcResponseInfo> m_pPendingAgentRequest;  // m_managerLock
    bool m_usePrimaryAddress = true;
    std::unique_ptr<CTimer> m_pAuthIdleTimer;        // m_managerLock
    int m_connectionType = CONNECTION_TYPE_INITIAL;  // m_managerLock
    IKE_CONNECTION_INFO m_ikeConnectionInfo;
    AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE m_notifyConnectResponse;  // m_managerLock
    // The public proxies of the last answer to the connect notification; connect thread.
    CInstanceSmartPtr<CPublicProxies> m_publicProxies{CInstanceSmartPtr<CPublicProxies>::Empty{}};
    CInstanceSmartPtr<CExecutionContext> m_executionContext;

    // Set by run() while it serves its loop; the stop mark ends it. A stop, a cancellation
    // or detach also marks pending waits so that a wait entered after the signal still ends.
    std::atomic<bool> m_serving{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_aggAuthEnabled{false};
    std::atomic<bool> m_cancelWaitRequested{false};
    std::atomic<bool> m_pollingPVHToken{false};  // mirror of the dialogue's poll
    std::atomic<std::thread::id> m_connectThreadId{};
    // An idle-timer start asked for off the connect thread: the prompt type plus one (0: none).
    std::atomic<unsigned int> m_postedAuthIdlePrompt{0};
    // Proxy credentials the application gave while the connect thread serves.
    std::unique_ptr<ProxyIfc> m_postedProxy;  // m_managerLock
    // The logout URL of an external browser session, as the agent reported it.
    std::string m_agentSsoLogoutUrl;  // m_managerLock
    bool m_hasAgentSsoLogoutUrl = false;  // m_managerLock
    // The group of an IKEv2 group change, for the connect thread.
    std::string m_pendingIkev2Group;  // m_managerLock
    bool m_hasPendingIkev2Group = false;  // m_managerLock
    // An SSL group change's restart is queued and the connect thread has not taken it yet.
    bool m_sslGroupRestartQueued = false;  // m_managerLock
    SsoBrowserLogin m_ssoBrowser;
    // Without the connect thread: the token of the status poll the request thread is to send
    // next (0: none due), and the last token given.
    std::atomic<uint64_t> m_ssoPollDue{0};
    std::atomic<uint64_t> m_ssoPollTokens{0};

    // Attempt set-up: the certificate-failure flag and the alternative profile's name.
    // --- ConnectMgrSetup.cpp members
    bool m_certFailure = false;  // written under m_managerLock
    std::string m_alternativeProfileName;
    DownloaderLauncher m_downloader{*this};
    PostureLauncher m_posture{*this};
    PostureDownloader m_postureDownloader{*this};
    std::function<time_t()> m_clock;
    // The API's certificate service.
    ApiCert m_apiCert;
    bool m_certStoreOpened = false;
    // Empties the attempt record under the manager's lock (other threads read it there).
    void resetAttemptRecord();
    // The steps of setConnectionData, in order.
    void startAttemptRecord(const std::string& host);
    long loadHostPreferences(const std::string& convertedHost, VPN_TUNNEL_SCOPE scope);
    void dropPreviousDialogue();
    long aimAtHostEntry(const std::string& host, const std::string& convertedHost, VPN_TUNNEL_SCOPE scope);
    void prepareInitDocument();
    // The client-certificate candidates and choice, the local certificate questions, the
    // enrollment advice.
    std::unique_ptr<ClientCertChoice> m_clientCertChoice;
    std::unique_ptr<CertLocalRequests> m_certLocalRequests;
    std::unique_ptr<CertEnrollmentAdvice> m_certEnrollmentAdvice;
    // Opens the certificate stores on first need (once).
    void ensureCertStoreOpen();
    VPN_TUNNEL_SCOPE tunnelScope();
    // --- ConnectMgrConnect.cpp members
    // The agent refused or did not answer for an IKEv2 attempt (not behind a closing
    // management tunnel): a backup host, or the failure.
    long ikev2NotAllowed(const std::string& host, long verdict);
    long sendIkev2StartParams(const std::string& host, bool useRequestedHostForProfile);
    // The agent is told that the attempt was given up.
    long notifyAgentConnectAbandoned();
    // One round of an SSL exchange: finished, failed, another round asked for, or the
    // agent's refusal behind a closing management tunnel (the attempt starts over after the
    // pause, as a round of the same attempt).
    enum class ConnectRound { DONE, FAILED, AGAIN, BEHIND_MGMT_TUNNEL };
    // The attempt's record set up again for the requested connect host, which becomes host.
    bool restartBehindMgmtTunnel(std::string& host);
    ConnectRound connectRound(const std::string& host, bool notifyAgent, AGGAUTH_VERSION version);
    bool sendFirstSslRequest();
    // The host and agent notification of the next round, from where the record now points.
    void nextRoundHost(std::string& host, bool& notifyAgent);
    void reportTooManyConnectRounds(unsigned int rounds);
    std::atomic<int> m_connectFailureKind{CONNECT_FAILURE_NONE};
    ConnectIfcFactory m_connectIfcFactory;
    // The agent's verdict on the host: a new notification, or the last answer again.
    long agentVerdict(const std::string& host, bool notifyAgent, bool determineProxy);
    uint32_t lastNotifyStopReason();
    // --- ConnectMgrAgent.cpp members
    // Takes the outcome of a relayed request from the agent link's copy of the record.
    void takeAgentOutcome(const ConnectIfcData& copy);
    static bool isMachineStoreType(unsigned int storeType);
    static std::string certThumbprintOf(CertObj* cert);
    static unsigned int certStoreTypeOf(CertObj* cert);
    long sendUserAuthenticationTlvToAgent(UserAuthenticationTlv& message);
    // --- ConnectMgrCallbacks.cpp members
    // The steps of OnPeerCertVerificationError: the policy (non-zero: refused already), and
    // the user's decision on a certificate the policy leaves to the user.
    long readServerCertPolicy(const std::string& host, uint32_t reasons, ServerCertPolicy& policy,
                              LocalQPPolicyInfo& localPolicy);
    long askAndRememberServerCert(const std::string& host, const std::vector<uint8_t>& certDER, uint32_t reasons,
                                  const ServerCertPolicy& policy, const std::string& fingerprint);
    // --- ConnectMgrForms.cpp members
    // Reads the gateway's forms and keeps the last form's hidden fields and success banner.
    std::unique_ptr<GatewayFormReader> m_formReader;
    // Builds the user's answers; the sender works on the attempt's private state.
    std::unique_ptr<GatewayAnswerBuilder> m_answerBuilder;
    friend class GatewayAnswerSender;
    // --- Ikev2AuthRelay: the agent's requests of an IKEv2 exchange (works on the record)
    std::unique_ptr<Ikev2AuthRelay> m_ikev2Relay;
    friend class Ikev2AuthRelay;
    void announceQueuedIpcMessages();
    // --- ConnectMgrResponses.cpp members
    // The steps of processIfcData, in order, on the state of one pass.
    struct ResponseRound;
    void readReplyContent(ResponseRound& round);
    bool fallBackToAggAuthVersion1(ResponseRound& round);
    bool refuseUnexpectedContent(ResponseRound& round);
    bool decideNextStep(ResponseRound& round);
    void handleResponseType(ResponseRound& round);
    void offerSecondCertificate(ConnectPromptInfo& prompt);
    bool askPostAuthBanner(ConnectPromptInfo& prompt);
    void startPostureIfAsked(ResponseRound& round);
    void deliverRound(ResponseRound& round);
    // The steps of processIfcData after the gateway accepted the login; false when the
    // attempt ended. resultDone: the result is final (no prompt delivery follows).
    bool runPostAuthentication(ConnectPromptInfo& prompt, bool& suppressionSetHere, bool& resultDone);
    bool dispatchFailure(ResponseType& type, std::string& errorText, bool& keepGoing);
    bool retryAfterNetworkFailure(ResponseType type, std::string& errorText);
    bool deliverPrompt(ConnectPromptInfo& prompt, bool postAuthFailed);
    // --- ConnectMgrDocuments.cpp members
    bool processLegacyForm(const std::string& reply, ConnectPromptInfo& prompt);
    bool readCompleteDocument(const XmlAggAuthMgr& document, ConnectPromptInfo& prompt,
                              std::string& nextDocument);
    bool readAuthRequestDocument(const std::string& reply, const XmlAggAuthMgr& document, ConnectPromptInfo& prompt,
                                 std::string& nextDocument, bool& sendDocument, bool& multiCertReplyReady);
    bool readCertRequest(const XmlAggAuthMgr& document, std::string& nextDocument, bool& sendDocument);
    bool readAuthForm(const XmlHierarchicalElement& auth, ConnectPromptInfo& prompt);
    bool readPostureRequest(const XmlAggAuthMgr& document, bool& answered);
    bool readMultiCertRequest(const std::string& reply, const XmlAggAuthMgr& document, ConnectPromptInfo& prompt,
                              std::string& nextDocument, bool& sendDocument, bool& multiCertReplyReady);
    bool replyWithSecondCertificate(ConnectPromptInfo& prompt, std::string& nextDocument, bool& sendDocument,
                                    bool& multiCertReplyReady);
    bool replyWithFirstCertificate(ConnectPromptInfo& prompt, std::string& nextDocument, bool& sendDocument);
    void multiCertAuthHasFailed(const char* line, ConnectPromptInfo& prompt, std::string& nextDocument);
    void rememberMultiCertThumbprint();
};

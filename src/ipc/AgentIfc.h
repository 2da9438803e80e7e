// The library's single view of the VPN agent service. The API core creates one AgentIfc
// with a pointer to itself (IAgentClientIfc); AgentIfc owns the IPC client (ApiIpc) and the
// thread that runs it. It mirrors what the agent reports (tunnel state and substate, the
// previous substate, the management tunnel's pair, the kind of link the negotiation
// granted, whether the library is connected to the agent, the last connect-failure reason),
// carries the library's requests to the agent, and turns agent events into notices, exit
// notices and window-manager hints for the application. It never touches the socket: every
// message goes through ApiIpc's queue.
//
// Threads. The IPC thread writes the mirror through the setters and calls the notice
// operations (during the first connection attempt the attaching thread does, while the IPC
// thread waits for the link to be handed over); the application's thread, the connect thread and the headend-selection
// thread read it and make requests. m_stateLock guards the mirrored states, the decoded
// token, the agent's connect-host answer and its event; m_flagsLock the link and request
// flags, the failure reason and the thread check; m_heldLock the held proxy (and ApiIpc's held agent requests). Each getter takes its lock
// for one read; no operation holds two of them, and no lock is held while the API core or
// the application is called. Where locks nest elsewhere the order is a request lock
// (m_notifyRequestLock, m_decodeRequestLock), state lock, flags lock, held lock, ApiIpc's
// lock, then the answer correlator's lock.
//
// Destruction stops and joins the IPC thread before anything the thread uses is deleted.
#pragma once

#include "common/AgentStateTypes.h"
#include "common/CManualLock.h"
#include "common/CThread.h"
#include "common/SecureString.h"
#include "common/VpnTunnelScope.h"
#include "ipc/ApiIpcTimings.h"
#include "ipc/CCertificateInfoTlv.h"
#include "ipc/CIpcMessage.h"
#include "ipc/IConnectIfcRecord.h"
#include "prefs/HostDataTypes.h"
#include "vpnapi/ApiTypes.h"
#include "vpnapi/PreferenceBase.h"
#include "vpnapi/VPNStats.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ApiIpc;
class CCEvent;
enum AgentConnectRequestType : uint32_t;
class CIpcResponseInfo;
class CNotifyAgentPreTunnelTlv;
class CStartParameters;
class ConnectPromptInfo;
class IAgentClientIfc;
class MsgWithArg;
class ProxyIfc;

class AgentIfc
{
public:
    static const std::string ms_CLI;
    static const std::string ms_GUI;
    static const std::string ms_MGMT;
    // Serialises connect-interface requests and the hand-over of start parameters.
    static CManualLock sm_SendAgentConnectLock;

    // The API core is not owned and outlives this object. timings and port are those of
    // the IPC thread (tests scale the one and point the other at their own listener).
    explicit AgentIfc(IAgentClientIfc* client, const ApiIpcTimings& timings = ApiIpcTimings(),
                      unsigned short port = 0);
    virtual ~AgentIfc();

    AgentIfc(const AgentIfc&) = delete;
    AgentIfc& operator=(const AgentIfc&) = delete;

    // Link.
    // Starts the IPC thread, makes the first connection attempt on the calling thread and
    // hands the link over to the IPC thread: whether the library is connected to the agent.
    // False without starting anything when the IPC client could not be built or the thread
    // was started before.
    bool AgentAttach(bool fullCapabilities, bool management);
    // The IPC thread, before it serves the link: waits until the attaching thread has
    // handed it over (activateAttachEvent), then deletes the attach event.
    void waitForLinkHandOver();
    // Tells the IPC thread to close the link and end; the destructor joins it.
    void AgentDetach();
    void endIpcThread();
    long createAttachEvent();
    void activateAttachEvent();
    void deleteAttachEvent();
    void setConnectedToAgent(bool connected);
    bool isConnectedToAgent();
    void setFullAgentConnection(bool full);
    bool isFullAgentConnection();
    void setMgmtAgentConnection(bool management);
    bool isMgmtAgentConnection();
    bool IsIpcThreadRunning();
    bool IsIpcConnected();
    // Whether the caller is the IPC thread: the one thread that reads the agent's answers,
    // which therefore must never wait for one (nor run work that does).
    bool isIpcThread() const;

    // State mirror.
    void setState(STATE state, VPNCON_SUBSTATE subState, bool initial);
    void setCurrentState(STATE state);
    void setCurrentSubState(VPNCON_SUBSTATE subState);
    void setMgmtTunState(STATE state, VPNCON_SUBSTATE subState);
    STATE getCurrentState();
    VPNCON_SUBSTATE getCurrentSubState();
    // State and substate read together in one lock hold.
    void getCurrentStateAndSubState(STATE& state, VPNCON_SUBSTATE& subState);
    VPNCON_SUBSTATE getPreviousSubState();
    STATE getCurrentMgmtTunState();
    VPNCON_SUBSTATE getCurrentMgmtTunSubState();
    static VPNState convertState(STATE state);
    static VPNSubState convertSubState(VPNCON_SUBSTATE subState);
    std::string getStateText();
    std::string getStateText(STATE state, VPNCON_SUBSTATE subState, NETENV_STATE environment);
    bool isTunnelActive();
    void setNetworkStates(NETENV_STATE environment, NETCTRL_STATE control, NETWORK_TYPE type,
                          bool ownBrowser, bool refresh);
    NETENV_STATE getCurrentNetEnvState();
    NETCTRL_STATE getCurrentNetCtrlState();
    NETWORK_TYPE getCurrentNetType();

    // Request flags and failure reason.
    void setConnectRequestPending(bool pending);
    bool isConnectRequestPending();
    void setTerminateRequestPending(bool pending);
    bool isTerminateRequestPending();
    bool isAgentRequestPending() const { return m_agentRequestPending.load(); }
    void SetConnectionFailure(uint32_t reason);
    // The stored reason; with clear, set back to 0 in the same lock hold.
    uint32_t GetConnectionFailure(bool clear);

    // Requests to the agent.
    bool disconnect();
    void resetStats();
    VPNStats getStats();
    void exportStats(const std::string& path);
    void deliverStats(VPNStats& stats);
    // Whether the agent's statistics messages reach the API (startStats / stopStats); on
    // until the application stops them.
    void setStatsDelivery(bool deliver) { m_statsDelivery = deliver; }
    bool isStatsDelivery() const { return m_statsDelivery; }
    // Has the agent write the machine-wide preferences that changed (none: only the
    // headend-selection cache); see ApiIpc::requestPreferenceUpdate.
    bool saveGlobalPreferences(const std::vector<std::pair<PreferenceId, std::string>>& changed);
    void setHostSelection(const std::string& host);
    void startAHS(unsigned int reason);
    // Replaces the held proxy by a copy of proxy (null: none).
    void setProxy(const ProxyIfc* proxy);
    bool sendProxyPrompts(ConnectPromptInfo& prompt);
    void sendResponse(ConnectPromptInfo& prompt);
    long SendIpcMessageToAgent(const CIpcMessage& message);
    long forwardIPCMessage(CIpcMessage* message);
    void setExternalSSOLogoutUrl(const std::string& url);
    void setActiveHost(const std::string& host, ConnectProtocolType protocol, bool friendlyName);
    void requestConnect();

    // Flags of the API core.
    bool isLastConnectType(ConnectPromptType type);
    bool isOperatingMode(OperatingMode mode);
    void setOperatingMode(OperatingMode mode);
    void unsetOperatingMode(OperatingMode mode);
    bool CanRemediateCaptivePortal();
    bool isStandaloneConnection();
    bool suppressConnectionErrorPopups();
    bool suppressTerminateErrorPopup(int reason);

    // Notices.
    void sendNotice(const std::string& text, MessageType type, bool clearFirst);
    void sendNotice(const MsgWithArg& text, MessageType type, bool clearFirst);
    void exitNotice(const std::string& text, int exitCode);
    void sendFailureNotice(const std::string& text, WMHintReason reason);
    void sendDuplicateNotice();
    void sendOtherAppRegNotice(const std::string& application, bool master);


    // ---- Start parameters and pre-tunnel notifications ----------------------------------

    // What the agent needs to start a tunnel: filled by the connection manager on its stack,
    // handed over once with SendStartParams. The three encrypted proxy credentials are
    // borrowed: they must stay valid until SendStartParams returns. The destructor wipes the
    // secrets (cookie, plain proxy credentials).
    struct START_PARAMS
    {
        START_PARAMS() = default;
        ~START_PARAMS();
        START_PARAMS(const START_PARAMS&) = delete;
        START_PARAMS& operator=(const START_PARAMS&) = delete;

        std::string profileName;
        ConnectProtocolType vpnType = static_cast<ConnectProtocolType>(0);
        std::string sgUrl;
        std::string primarySGIPAddr;
        std::string secondarySGIPAddr;
        std::string invokedByCode;
        std::string ikeIdentity;  // sent for IPsec only
        USER_AUTH_METHOD authMethod = static_cast<USER_AUTH_METHOD>(0);  // sent for IPsec only
        // Overwritten with zeros (length kept) by SendStartParams, though the record is const
        // there.
        mutable std::string sgCookie;
        std::string cfgModules;
        std::string cfgServerCertTp;
        std::string proxyString;
        std::string proxyHost;
        std::string proxyPort;
        std::string proxyRealm;
        std::string proxyMessage;
        // Without its encrypted form, a plain credential is encrypted before it is sent;
        // it never crosses the link as it is.
        std::string proxyUser;
        std::string proxyPswd;
        std::string proxyAuthority;
        uint16_t proxyType = 0;
        const unsigned char* enProxyUser = nullptr;
        uint16_t enProxyUserLength = 0;
        const unsigned char* enProxyPswd = nullptr;
        uint16_t enProxyPswdLength = 0;
        const unsigned char* enProxyAuthority = nullptr;
        uint16_t enProxyAuthorityLength = 0;
        CCertificateInfoTlv certificateInfo;
        CCertificateInfoTlv aggAuthCertificateInfo;
        std::string sgFriendlyHostName;
    };

    // The agent's answer to the connect-host notification; valid tells whether every
    // required attribute was read.
    struct AGENT_NOTIFY_CONNECT_RESPONSE
    {
        std::string hostAddress;
        bool valid = false;
        bool connectContinue = false;
        uint32_t stopReason = 0;  // CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON
        std::string primaryHostIPAddress;
        std::string secondaryHostIPAddress;
        std::string proxyString;
        bool hostRequiresProxyWithAlwaysOn = false;
        bool hostMightRequireProxyWithAlwaysOn = false;
        std::string platformVersion;
        std::string deviceType;
        std::string deviceUniqueID;
        std::string deviceGlobalUniqueID;
        std::string deviceName;
        std::map<std::string, bool> macAddresses;
        std::string strapPublicKey;
        std::string strapDHPublicKey;
    };

    // Hands a finished connection request to the agent (connect thread). Fails at once,
    // with GLOBAL_ERROR_UNEXPECTED, when the message cannot be queued (no link).
    long SendStartParams(const START_PARAMS& params);
    // Empties every field but the friendly host name; the cookie is wiped first.
    static void ClearStartParams(START_PARAMS& params);
    // The start-parameters message of params, attributes in the order the agent reads
    // them; the cookie of params is wiped on return, whatever happened.
    static long BuildStartParameters(const START_PARAMS& params, CStartParameters& message);

    // Adds the tunnel scope (always the last attribute) and queues the notification.
    long sendPreTunnelNotification(CNotifyAgentPreTunnelTlv& notification);
    // Tells the agent of the host about to be contacted and waits for its answer (connect
    // thread): 0 once an answer to this request arrived (complete or not, see the record's
    // valid flag), else the failing step's status (the wait's time-out included).
    long notifyAgentOfConnectHost(const std::string& host, const std::string& profileName,
                                  const std::string& protocol, bool determineProxy);
    // The IPC thread with the agent's answer to a connect-host notification: kept only when
    // it answers the outstanding request.
    void activateAgentConnectNotifyResponseEvent(const CNotifyAgentPreTunnelTlv& answer);
    // The answer read whole into a record (valid: every required attribute was read; the
    // failing getter is logged). No state: any thread.
    static AGENT_NOTIFY_CONNECT_RESPONSE ReadNotifyConnectResponse(const CNotifyAgentPreTunnelTlv& answer);
    // A copy of the last answer kept.
    AGENT_NOTIFY_CONNECT_RESPONSE getAgentNotifyConnectResponse();
    // Has the agent decode a single-sign-on token (caller's thread); waits for the answer.
    long decodeSSOToken(const std::string& encodedToken, std::string& decodedToken);
    // The IPC thread with a decoded token: kept and its waiter released only when it
    // answers the outstanding request.
    void onSSOTokenDecoded(const CIpcResponseInfo& answer, const std::string& token);

    // For ApiIpc: the lock that guards the held proxy and ApiIpc's held agent requests,
    // and the held proxy itself (null when none), to be read with that lock held.
    CManualLock& getHeldRequestLock() { return m_heldLock; }
    ProxyIfc* getHeldProxyLocked() { return m_pHeldProxy.get(); }
    IAgentClientIfc* getClient() const { return m_pClient; }
    // The IPC client; null when it could not be built.
    ApiIpc* getApiIpc() const { return m_pApiIpc.get(); }

    // ---- Connect-interface requests (message 19) ------------------------------------
    // AgentIfc owns the attempt record a request goes out with and the agent's answer is
    // read into. m_connectDataLock guards that record, the connect-response event's
    // creation and signalling, the in-progress mark and ApiIpc's state of the outstanding
    // request. The IPC thread only reaches the record under that lock, so a record being
    // replaced or released can never be one the IPC thread is writing into.
    //
    // Hands over a new record (null: none); the previous one is released.
    void setConnectIfcData(std::unique_ptr<IConnectIfcRecord> record);
    // Runs visit on the held record under the lock; false (visit not run) without one.
    bool withConnectIfcData(const std::function<void(IConnectIfcRecord&)>& visit);
    // Connect thread: sends the held record as a request of the given type and waits for
    // the agent's answer (ApiIpcTimings::connectIfcResponseTimeoutMs). 0 when the answer
    // was read into the held record; the wait's status (logged) otherwise.
    long sendAgentConnectIfcRequest(AgentConnectRequestType type);
    // IPC thread, after the agent's answer was read into the held record: releases the
    // waiting request. The Locked form expects the caller to hold the connect-data lock.
    void activateAgentConnectResponseEvent();
    void activateAgentConnectResponseEventLocked();
    // For ApiIpc: the connect-data lock and the record, read with that lock held.
    CManualLock& getConnectDataLock() { return m_connectDataLock; }
    IConnectIfcRecord* getConnectIfcDataLocked() { return m_pConnectIfcData.get(); }

private:
    void applyDisconnectHint();
    // On the IPC thread a request that waits for the agent's answer would wait for itself:
    // logged (with the request's name) and true, and the request is refused.
    bool refuseWaitOnIpcThread(const char* request) const;

    IAgentClientIfc* const m_pClient;
    bool m_connectedToAgent = false;     // m_flagsLock
    bool m_fullAgentConnection = false;  // m_flagsLock
    bool m_mgmtAgentConnection = false;  // m_flagsLock
    std::atomic<bool> m_guiClient{false};
    std::atomic<bool> m_agentRequestPending{false};
    std::atomic<bool> m_statsDelivery{true};
    bool m_connectRequestPending = false;    // m_flagsLock
    bool m_terminateRequestPending = false;  // m_flagsLock
    std::unique_ptr<ApiIpc> m_pApiIpc;
    std::unique_ptr<CThread> m_pIpcThread;
    bool m_threadStarted = false;  // m_flagsLock
    bool m_linkHandedOver = false;  // m_flagsLock: the first attempt is over
    // Kept for the connect-interface requests and the connect-host notification, which
    // come with the pre-tunnel notifications.
    std::unique_ptr<CCEvent> m_pConnectResponseEvent;
    bool m_connectRequestInProgress = false;  // sm_SendAgentConnectLock
    std::unique_ptr<CCEvent> m_pNotifyResponseEvent;
    std::unique_ptr<CCEvent> m_pAttachEvent;
    std::unique_ptr<CCEvent> m_pDecodeEvent;
    SecureString<std::string> m_decodedToken;  // m_stateLock
    std::unique_ptr<ProxyIfc> m_pHeldProxy;  // m_heldLock
    CManualLock m_stateLock;
    CManualLock m_flagsLock;
    CManualLock m_heldLock;
    STATE m_state = STATE_UNDEFINED;                                   // m_stateLock
    VPNCON_SUBSTATE m_subState = VPNCON_SUBSTATE_NORMAL;               // m_stateLock
    VPNCON_SUBSTATE m_previousSubState = VPNCON_SUBSTATE_NORMAL;       // m_stateLock
    STATE m_mgmtTunState = STATE_UNDEFINED;                            // m_stateLock
    VPNCON_SUBSTATE m_mgmtTunSubState = VPNCON_SUBSTATE_NORMAL;        // m_stateLock
    uint32_t m_connectFailureReason = 0;                               // m_flagsLock

    // Connect-interface requests.
    CManualLock m_connectDataLock;
    std::unique_ptr<IConnectIfcRecord> m_pConnectIfcData;  // m_connectDataLock
    bool m_connectIfcRequestActive = false;                // m_connectDataLock
    // Start parameters and pre-tunnel notifications.
    // The scope is asked of the API core before any lock of this class is taken.
    long sendPreTunnelNotification(CNotifyAgentPreTunnelTlv& notification, bool awaitAnswer, VPN_TUNNEL_SCOPE scope);
    VPN_TUNNEL_SCOPE tunnelScope();
    AGENT_NOTIFY_CONNECT_RESPONSE m_notifyResponse;  // m_stateLock
    // Each held through one request and its wait, so that requests of a kind do not overlap;
    // taken before any other lock of this class.
    CManualLock m_notifyRequestLock;
    CManualLock m_decodeRequestLock;
};

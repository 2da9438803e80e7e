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
// operations; the application's thread, the connect thread and the headend-selection
// thread read it and make requests. m_stateLock guards the mirrored states and the decoded
// token; m_flagsLock the link and request flags, the failure reason and the thread check;
// m_heldLock the held proxy (and ApiIpc's held agent requests). Each getter takes its lock
// for one read; no operation holds two of them, and no lock is held while the API core or
// the application is called. Where locks nest elsewhere the order is state lock, flags
// lock, held lock, then ApiIpc's lock.
//
// Destruction stops and joins the IPC thread before anything the thread uses is deleted.
#pragma once

#include "common/AgentStateTypes.h"
#include "common/CManualLock.h"
#include "common/CThread.h"
#include "ipc/ApiIpcTimings.h"
#include "ipc/CIpcMessage.h"
#include "vpnapi/ApiTypes.h"
#include "vpnapi/VPNStats.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class ApiIpc;
class CCEvent;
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
    // Starts the IPC thread and returns once its first connection attempt is over:
    // whether the library is connected to the agent. False without starting anything when
    // the IPC client could not be built or the thread was started before.
    bool AgentAttach(bool fullCapabilities, bool management);
    // Tells the IPC thread to close the link and end; the destructor joins it.
    void AgentDetach();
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
    bool saveGlobalPreferences();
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

    // Single-sign-on token decoding (the request side comes with the pre-tunnel
    // notifications): stores the decoded token and releases its waiter.
    void onSSOTokenDecoded(const std::string& token);

    // For ApiIpc: the lock that guards the held proxy and ApiIpc's held agent requests,
    // and the held proxy itself (null when none), to be read with that lock held.
    CManualLock& getHeldRequestLock() { return m_heldLock; }
    ProxyIfc* getHeldProxyLocked() { return m_pHeldProxy.get(); }
    IAgentClientIfc* getClient() const { return m_pClient; }
    // The IPC client; null when it could not be built.
    ApiIpc* getApiIpc() const { return m_pApiIpc.get(); }

private:
    void applyDisconnectHint();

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
    // Kept for the connect-interface requests and the connect-host notification, which
    // come with the pre-tunnel notifications.
    std::unique_ptr<CCEvent> m_pConnectResponseEvent;
    bool m_connectRequestInProgress = false;  // sm_SendAgentConnectLock
    std::unique_ptr<CCEvent> m_pNotifyResponseEvent;
    std::unique_ptr<CCEvent> m_pAttachEvent;
    std::unique_ptr<CCEvent> m_pDecodeEvent;
    std::string m_decodedToken;  // m_stateLock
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
};

// The library's IPC client to the VPN agent and the body of the IPC thread. AgentIfc creates
// one and runs it on its own thread. On that thread it connects to the agent through a
// CIpcTransport, negotiates the message types it wants, answers the agent's key exchange,
// asks for the first state and then serves the link until told to stop: it writes the
// messages that other threads queued (one per wake-up, in queue order), dispatches what the
// agent sends to the handlers below, and when the link breaks reconnects after a growing
// delay while telling the application what happened. It also carries the exit notices with
// which the agent, or a FIPS-mode mismatch, ends the application's session.
//
// Threads. The IPC thread runs run(), every transport, timer and event callback (they run
// inside its waits on execution context 0), the handlers and the deferred actions; only it
// touches the transport, the timers and the pending prompt. The one exception is the first
// connection attempt: the attaching thread makes it (runFirstAttempt) while the IPC thread
// waits for AgentIfc to hand the link over, so the two never touch it at once. Other
// threads call initialize (before the thread starts), setTerminating, the flag readers,
// sendIpcMessage and the request operations, getStats and exportStats. A message offered
// on the thread that serves the link while nothing waits in the queue is written at once.
//
// Locks. m_lock guards the outgoing queue, the deferred action and the values of
// initialize; it is held only for the read or write itself, never across a wait, a call
// into AgentIfc or a socket write. The held proxy-credential and host-selection requests
// are guarded by AgentIfc's held-request lock, which also guards AgentIfc's held proxy;
// answers are built under it and queued after it is released. Order: the held-request
// lock before m_lock. Flags read by other threads are atomic. The answer correlator
// (m_answers) has a lock of its own, taken after any other and never held across a call.
//
// Every wait of the thread is cut into slices and also ends when setTerminating(true) is
// called, so that the owner can join the thread promptly.
#pragma once

#include "common/AgentStateTypes.h"
#include "common/CExecutionContext.h"
#include "common/CInstanceSmartPtr.h"
#include "common/CManualLock.h"
#include "common/IRunnable.h"
#include "common/ITimerCB.h"
#include "common/StatusCodes.h"
#include "crypt/CSingletonObfuscationMgr.h"
#include "ipc/ApiIpcTimings.h"
#include "ipc/CIpcAnswerCorrelator.h"
#include "ipc/CIpcMessage.h"
#include "ipc/IIpcTransportCB.h"
#include "vpnapi/ApiTypes.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/PreferenceBase.h"
#include "vpnapi/VPNStats.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class AgentIfc;
class CApiCommandTlv;
enum AgentConnectRequestType : uint32_t;
class CCEvent;
class CIpcTransport;
class CNotifyAgentPreTunnelTlv;
class CProxyAuthentication;
class CStartParameters;
class CStateTlv;
class CTimer;
class ProxyIfc;

constexpr unsigned int APIIPC_COMPONENT = 0x45;
VPN_GENERIC_STATUS_CODES(APIIPC, 0x45);
constexpr long APIIPC_ERROR_STATE_REQUEST_FAILED = VPN_STATUS(0x45, 10);
constexpr long APIIPC_ERROR_STATE_NOT_RECEIVED = VPN_STATUS(0x45, 11);
constexpr long APIIPC_ERROR_INIT_IPC_TIMER_INITIATED = VPN_STATUS(0x45, 12);
// There is no link to the agent (also: a message offered then was not queued).
constexpr long APIIPC_ERROR_IPC_TERMINATED = VPN_STATUS(0x45, 13);
constexpr long APIIPC_ERROR_UNKNOWN = VPN_STATUS(0x45, 14);
// A request that waits for the agent's answer was made on the IPC thread, the only thread
// that could read that answer: refused at once instead of waiting for itself.
constexpr long APIIPC_ERROR_WAIT_ON_IPC_THREAD = VPN_STATUS(0x45, 15);

class ApiIpc : private IIpcTransportCB, public IRunnable, private ITimerCB
{
public:
    enum DeferredIpcCallbackAction : uint32_t {
        DEFERRED_NONE = 0,
        DEFERRED_RESTART_IPC = 1,    // restart the link after the back-off delay
        DEFERRED_TERMINATE_IPC = 2,  // take the link down without a retry
    };

    // Message-type bitmaps this client negotiates (bit n = message type n).
    static constexpr unsigned int BITMAP_FULL = 0x151D;        // 5405
    static constexpr unsigned int BITMAP_MANAGEMENT = 0x1D19;  // 7449
    static constexpr unsigned int BITMAP_UI_ONLY = 0x519;      // 1305

    // port 0 connects to the agent's well-known port; tests pass their own listener's.
    // A failure leaves its status in result; such an object must only be destroyed.
    ApiIpc(long& result, AgentIfc* agent, bool fipsMode, const ApiIpcTimings& timings = ApiIpcTimings(),
           unsigned short port = 0);
    ~ApiIpc() override;

    ApiIpc(const ApiIpc&) = delete;
    ApiIpc& operator=(const ApiIpc&) = delete;

    // Before the thread starts: the bitmap (full, else management, else UI only), the
    // start-before-logon flag sent as the application operating mode, the application name.
    void initialize(const std::string& application, bool fullCapabilities, bool management,
                    unsigned int startBeforeLogon);

    // The first connection attempt, on the attaching thread (AgentIfc::AgentAttach) after
    // the IPC thread was started and before the link is handed over to it: connection,
    // negotiation, key exchange and first state, with the notices and the back-off of a
    // failed attempt, exactly as the IPC thread makes its later attempts. The attaching
    // thread thus waits for no other thread, and the IPC thread's start overlaps the attempt.
    void runFirstAttempt();
    // The thread body: once AgentIfc has handed the link over, serves it until told to stop.
    void run();

    // Stops the thread: the loop takes the link down and run() returns.
    void setTerminating(bool terminating);
    bool isTerminating() const { return m_terminating.load(); }
    bool IsIpcConnected() const { return m_connected.load(); }
    bool isRunning() const { return m_running.load(); }
    // Passes of the thread's main loop; each follows a wake-up.
    unsigned long getWakeUpCount() const { return m_wakeUps.load(); }

    // Queues a message for the IPC thread. 0: queued, the queue now owns it (message is
    // null). Otherwise not queued, the caller still owns it: APIIPC_ERROR_IPC_TERMINATED
    // while there is no link, APIIPC_ERROR_NOT_INITIALIZED without a send event. A request
    // whose answer is awaited carries the ticket of its announcement (answers()).
    long sendIpcMessage(CIpcMessagePtr& message, CIpcAnswerCorrelator::Ticket ticket = 0);

    // Requests (any thread). Each builds its message, queues it and reports the outcome;
    // none is queued while the link is down.
    bool requestCurrentState();
    bool requestSessionInfo();
    // The agent writes the machine-wide preference file: it is sent the machine-wide
    // preferences that changed (in display order, each parent before its children), the
    // current profile's name and the global headend-selection cache.
    bool requestPreferenceUpdate(const std::vector<std::pair<PreferenceId, std::string>>& changed);
    bool sendCommand(IPC_MESSAGE_ID id);
    // Queues a copy of a ready message; 0 or APIIPC_ERROR_UNKNOWN.
    long SendIpcMessageToAgent(const CIpcMessage& message);
    // The answer to the agent's host-selection request.
    void setHostSelection(const std::string& host);

    // The user answered the proxy-credential prompt (AgentIfc::sendResponse, under
    // AgentIfc's held-request lock, after the answers went into AgentIfc's held proxy):
    // builds the answer to the request the user was asked about, with the held proxy's
    // credentials, and takes that request off the list. A request that came while the user
    // was being asked is offered next, by the IPC thread. Queue or report the outcome with
    // sendProxyAnswer once the lock is released.
    struct ProxyAnswer
    {
        CIpcMessagePtr message;       // the answer, when one was built
        const char* failure = nullptr;  // else the failure notice to show, if any
    };
    ProxyAnswer processProxyAuthLocked();
    void sendProxyAnswer(ProxyAnswer& answer);

    // Connect-interface requests (AgentIfc::sendAgentConnectIfcRequest, connect thread):
    // builds message 19 from AgentIfc's held record and queues it, remembering it as the
    // one outstanding request; failures are logged and the requester's wait times out.
    void processAgentConnectIfcRequest(AgentConnectRequestType type);
    // The request is over (answered or given up): a later answer is dropped. Under
    // AgentIfc's connect-data lock.
    void endAgentConnectIfcRequestLocked();

    VPNStats getStats();
    bool exportStats(const std::string& path);

    DeferredIpcCallbackAction getAndResetDeferredIpcCallbackAction();
    void setDeferredIpcCallbackAction(DeferredIpcCallbackAction action);

    // The event callback of the send and wake events.
    static void eventCallbackHandler(void* context, int userValue);

    const ApiIpcTimings& timings() const { return m_timings; }

    // ---- Start parameters and pre-tunnel notifications ----------------------------------
    // Queues the start parameters; false (logged) when they were not queued, at once while
    // there is no link.
    bool sendStartParams(CStartParameters& parameters);
    // Queues a pre-tunnel notification: 0, or APIIPC_ERROR_UNEXPECTED when it was not
    // queued. With awaitAnswer its answer is expected (answers()) before it is queued.
    long sendPreTunnelNotification(CNotifyAgentPreTunnelTlv& notification, bool awaitAnswer = false);
    // The agent's answers that requests await; see CIpcAnswerCorrelator.
    CIpcAnswerCorrelator& answers() { return m_answers; }

private:
    // IRunnable
    long Run() override;
    CThread* Clone() override { return nullptr; }
    void Destroy() override {}

    // IIpcTransportCB
    void OnIpcMessageReceived(long status, CIpcMessage* message, void* context) override;
    void OnNegotiateMessageTypesComplete(long status, unsigned int bitmap, const std::string& application,
                                         unsigned int activeClientPolicy, unsigned int sameApplicationCount,
                                         void* context) override;
    void OnOtherApplicationNegotiation(unsigned int bitmap, const std::string& application,
                                       void* context) override;
    // ITimerCB
    void OnTimerExpired(void* context, unsigned long id) override;

    // Connection.
    long initiateAgentConnection(bool firstAttempt);
    long connectToAgent();
    long initIpc();
    long waitForNegotiation();
    long nestedEventWaitAndTimerCheck(unsigned long maxMs);
    long startInitIpcTimer();
    void terminateIpc();
    long processDeferredIpcCallbackAction();
    long sendTerminationNotice(unsigned long delayMs, const std::string& text, MessageType type, int exitCode);
    void reportLinkDown(const char* text);
    unsigned int getBitmap();

    // Writing and dispatch.
    void sendIpcCallbackHandler();
    // Writes one message on the thread that serves the link. A failed write restarts the
    // link after the back-off: at once, or with deferFailure at the end of the current wait.
    void writeMessage(CIpcMessage& message, CIpcAnswerCorrelator::Ticket ticket, bool deferFailure);
    void dispatch(CIpcMessage& message);
    void processStartAck(CIpcMessage& message);
    void processPreferenceUpdateAck(CIpcMessage& message);
    void processKeyExchange(CIpcMessage* message);
    // Proxy-credential requests (id 6).
    void processProxyAuth(CIpcMessage* message);
    void offerFrontProxyPrompt();
    ProxyAnswer buildProxyAnswerLocked(const CProxyAuthentication* request, ProxyIfc* proxy);
    void processLocalLan(CIpcMessage* message);
    void processInitiateVpn(CIpcMessage* message);
    void processHostSelection(CIpcMessage* message);
    void processConnectFailure(CIpcMessage* message);
    long forwardIPCMessage(CIpcMessage* message);
    void processNotifyConnectHost(CIpcMessage* message);
    void processDecodeSSOTokenResponse(CIpcMessage* message);
    // The agent's answer to the connect-interface request (id 19).
    void processAgentConnectIfcResponse(CIpcMessage* message);

    // Agent reports.
    void processStateTlv(std::shared_ptr<CStateTlv>& state);
    bool isValidStateTransition(STATE currentState, STATE newState, VPNCON_SUBSTATE currentSubState,
                                VPNCON_SUBSTATE newSubState, NETENV_STATE newNetEnv);
    void processSessionInfo(CIpcMessage* message);
    void processVpnStatus(CIpcMessage* message);
    void processUserMessage(CIpcMessage* message);
    void processTerminate(CIpcMessage* message);

    // Scripting manager calls; false (logged) when there is none.
    class ScriptingCall;

    static constexpr unsigned long TERMINATE_TIMER_ID = 0;
    static constexpr unsigned long INIT_IPC_TIMER_ID = 1;
    static constexpr int SEND_EVENT_VALUE = 1;
    static constexpr int WAKE_EVENT_VALUE = 2;

    CInstanceSmartPtr<CExecutionContext> m_context;
    const ApiIpcTimings m_timings;
    const unsigned short m_port;
    std::unique_ptr<CIpcTransport> m_pTransport;  // IPC thread only
    struct QueuedMessage
    {
        CIpcMessagePtr message;
        CIpcAnswerCorrelator::Ticket ticket;
    };
    std::deque<QueuedMessage> m_queue;            // m_lock

    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_negotiationComplete{false};
    std::atomic<bool> m_keysExchanged{false};
    std::atomic<bool> m_firstState{false};
    std::atomic<bool> m_sessionInfoRequested{false};
    const bool m_fipsMode;
    std::atomic<bool> m_terminating{false};
    std::atomic<bool> m_exitNoticePending{false};
    std::atomic<bool> m_agentStopped{false};
    std::atomic<bool> m_hasConnected{false};
    std::atomic<bool> m_running{false};
    std::atomic<unsigned long> m_wakeUps{0};

    // The pending exit notice (IPC thread).
    std::string m_exitText;
    MessageType m_exitType = MSG_INFO;
    uint64_t m_exitDelayMs = 0;
    int m_exitCode = 0;

    // Start of the current outage on the monotonic clock; none while there is no outage.
    std::chrono::steady_clock::time_point m_outageStart{};
    bool m_inOutage = false;
    unsigned int m_attemptCount = 0;

    unsigned int m_startBeforeLogon = 0;  // m_lock
    unsigned int m_bitmap = 0;            // m_lock
    std::string m_appName;                // m_lock

    AgentIfc* m_pAgent;
    VPNStats m_stats;  // its own class-wide lock

    // The agent's proxy-credential requests that wait for the user's answer, oldest first:
    // the user is asked about the first one, the others in turn after it was answered.
    struct ProxyRequestAwaitingUser
    {
        std::unique_ptr<CProxyAuthentication> request;
        std::unique_ptr<ProxyIfc> proxy;  // the description the prompt was made from
        ConnectPromptInfo prompt;
    };
    std::deque<ProxyRequestAwaitingUser> m_proxyRequests;  // AgentIfc's held-request lock
    std::atomic<bool> m_offerNextProxyPrompt{false};
    std::unique_ptr<CApiCommandTlv> m_pHeldHostSelection;       // AgentIfc's held-request lock
    std::string m_reportedHost;                                 // IPC thread

    std::unique_ptr<CCEvent> m_pSendEvent;
    std::unique_ptr<CCEvent> m_pWakeEvent;
    std::unique_ptr<CTimer> m_pTerminateTimer;
    std::unique_ptr<CTimer> m_pInitIpcTimer;
    CInstanceSmartPtr<CSingletonObfuscationMgr> m_obfuscationMgr;
    ConnectPromptInfo m_pendingProxyPrompt;  // IPC thread
    CManualLock m_lock;
    DeferredIpcCallbackAction m_deferredAction = DEFERRED_NONE;  // m_lock
    CIpcAnswerCorrelator m_answers;  // its own lock
};

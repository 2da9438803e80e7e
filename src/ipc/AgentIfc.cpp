// The agent state mirror and the library's requests to the agent; see AgentIfc.h.
#include "ipc/AgentIfc.h"

#include "common/CAppLog.h"
#include "common/CCEvent.h"
#include "common/MsgCatalog.h"
#include "common/MsgWithArg.h"
#include "common/UITranslator.h"
#include "ipc/ApiIpc.h"
#include "ipc/IAgentClientIfc.h"
#include "ipc/ProxyIfc.h"
#include "net/URL.h"
#include "vpnapi/ConnectPromptInfo.h"

// Mirrors the agent's state for the client library and carries requests, prompts and notices
// between the IPC link and the API core. AgentAttach starts the IPC thread, makes the first
// connection attempt on the calling thread and then hands the link over; endIpcThread tells the
// thread to end and waits for it. The flags, the mirrored states and the held proxy description
// each have their own lock, and waits for the thread or its events are made without holding one.
// The client and the IPC object may be null, in which case requests fail or do nothing.
const std::string AgentIfc::ms_CLI = "cli";
const std::string AgentIfc::ms_GUI = "gui";
const std::string AgentIfc::ms_MGMT = "mgmt";
CManualLock AgentIfc::sm_SendAgentConnectLock;

namespace {
constexpr unsigned int CONNECT_REASON_AGENT = 0;
constexpr unsigned int REASON_TERMINATE_ERROR = 7;  // the user-message type whose popup may be suppressed
}  // namespace

AgentIfc::AgentIfc(IAgentClientIfc* client, const ApiIpcTimings& timings, unsigned short port) : m_pClient(client)
{
    long rc = 0;
    // Without a client the link is built in non-FIPS mode.
    const bool fips = client != nullptr && client->isOperatingMode(OM_FIPS);
    auto ipc = std::make_unique<ApiIpc>(rc, this, fips, timings, port);
    if (rc != 0) {
        // A half-built IPC client never runs: attach refuses without it.
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ApiIpc::ApiIpc", rc);
    } else {
        // The thread is given a plain pointer to the IPC object, so the two become members
        // together or not at all. If the thread cannot be made, the IPC object goes with this
        // scope and AgentAttach refuses.
        auto thread = std::make_unique<CThread>(rc, ipc.get(), 0);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CThread::CThread", rc);
        } else {
            m_pApiIpc = std::move(ipc);
            m_pIpcThread = std::move(thread);
        }
    }
    rc = 0;
    m_pDecodeEvent = std::make_unique<CCEvent>(rc, -1, CCEvent::EVENT_HANDLE_NONE, nullptr);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent::CCEvent", rc);
        // A failed decode event is dropped, but the link built above stays and can still be
        // attached.
        m_pDecodeEvent.reset();
    }
}

AgentIfc::~AgentIfc()
{
    // Must come first, because the running thread still uses the members released below.
    endIpcThread();
    // Everything the IPC thread touches goes only now that it has ended.
    m_pIpcThread.reset();
    deleteAttachEvent();
    m_pApiIpc.reset();
    {
        CManualLockGuard guard(m_heldLock);
        m_pHeldProxy.reset();
    }
    m_pConnectResponseEvent.reset();
    m_pNotifyResponseEvent.reset();
    m_pDecodeEvent.reset();
}

// ---------------------------------------------------------------------------------------
// Link

bool AgentIfc::AgentAttach(bool fullCapabilities, bool management)
{
    if (!m_pApiIpc || !m_pIpcThread) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "AgentIfc::AgentAttach", APIIPC_ERROR_NOT_INITIALIZED);
        return false;
    }
    {
        CManualLockGuard guard(m_flagsLock);
        m_connectedToAgent = false;
        // The mark stays set until endIpcThread has waited for the thread, so a second attach in
        // between is refused rather than starting the thread twice.
        if (m_threadStarted) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "The IPC thread was started before.");
            return false;
        }
    }
    const bool gui = isOperatingMode(OM_GUI);
    // Remembered for the notice methods, which test this value instead of asking the client. A
    // change of mode after the attach is therefore not seen by them.
    m_guiClient.store(gui);
    // GUI wins if both modes are set, and a client in neither mode is announced as "mgmt".
    const std::string& application = gui ? ms_GUI : (isOperatingMode(OM_CLI) ? ms_CLI : ms_MGMT);
    m_pApiIpc->initialize(application, fullCapabilities, management,
                          isOperatingMode(OM_START_BEFORE_LOGON) ? 1 : 0);

    // The event has to exist before the thread starts, since waitForLinkHandOver gives up with an
    // error if it finds neither the event nor the hand-over mark.
    long rc = createAttachEvent();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "AgentIfc::createAttachEvent", rc);
        return false;
    }
    rc = m_pIpcThread->Start();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CThread::Start", rc);
        deleteAttachEvent();
        return false;
    }
    {
        CManualLockGuard guard(m_flagsLock);
        // Set only after a successful start, because endIpcThread waits for the thread only when
        // this is set.
        m_threadStarted = true;
    }
    // The first connection attempt runs here while the IPC thread starts; the attach event
    // then hands the link over to that thread, which serves it from then on. The attach thus
    // waits for no other thread.
    m_pApiIpc->runFirstAttempt();
    activateAttachEvent();
    // The mark was cleared at the start, so true means that it has been set since then. A false
    // result does not stop the IPC thread, which has been given the link either way.
    return isConnectedToAgent();
}

void AgentIfc::waitForLinkHandOver()
{
    // The mark decides, not the event: each wake-up goes round and reads the mark again. If the
    // hand-over came before this call, the loop ends without waiting.
    for (;;) {
        CCEvent* event = nullptr;
        {
            CManualLockGuard guard(m_flagsLock);
            if (m_linkHandedOver) {
                break;
            }
            // Deleted only by this thread below, or once this thread has ended.
            event = m_pAttachEvent.get();
        }
        if (event == nullptr) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "AgentIfc::waitForLinkHandOver",
                                APIIPC_ERROR_NOT_INITIALIZED);
            return;
        }
        // Waits without the flags lock, which activateAttachEvent needs in order to set the mark
        // and the event.
        long rc = event->WaitEvent(CCEvent::INFINITE_WAIT, false, false);
        if (rc != 0 && rc != EVENT_ERROR_WAIT_TIMEOUT) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent::WaitEvent", rc);
        }
    }
    // The event has served its purpose after the hand-over; the mark stays set.
    deleteAttachEvent();
}

// Tells the IPC thread to end and waits for it. The owner calls this before it lets go of the
// link, so the thread's callbacks never see the owner's pointer change; later calls return at once.
void AgentIfc::endIpcThread()
{
    {
        CManualLockGuard guard(m_flagsLock);
        m_connectedToAgent = false;
    }
    if (m_pApiIpc) {
        // Has to come before the wait below, which has no time limit and ends only when the thread
        // does.
        m_pApiIpc->setTerminating(true);
    }
    bool started = false;
    {
        CManualLockGuard guard(m_flagsLock);
        // The mark is read under the lock but the wait happens outside it, because the thread may
        // itself need the flags lock, for instance in setConnectedToAgent, before it can end.
        started = m_threadStarted;
    }
    if (m_pIpcThread && started) {
        unsigned int exitCode = 0;
        // Must not be reached on the IPC thread, which would then be waiting for its own end.
        long rc = m_pIpcThread->WaitForCompletion(exitCode, CThread::INFINITE_WAIT);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CThread::WaitForCompletion", rc);
        }
        CManualLockGuard guard(m_flagsLock);
        // Cleared even if the wait reported an error, so a later call, such as the destructor's,
        // does not wait again.
        m_threadStarted = false;
    }
}

// Only asks the link to end and returns at once. The thread may still be running afterwards;
// waiting for it is left to endIpcThread.
void AgentIfc::AgentDetach()
{
    {
        CManualLockGuard guard(m_flagsLock);
        m_connectedToAgent = false;
    }
    if (m_pApiIpc) {
        m_pApiIpc->setTerminating(true);
    }
}

long AgentIfc::createAttachEvent()
{
    CManualLockGuard guard(m_flagsLock);
    m_pAttachEvent.reset();
    // Takes back the mark of an earlier attach, so the new thread cannot use the link before this
    // attach has finished with it.
    m_linkHandedOver = false;
    long rc = 0;
    auto event = std::make_unique<CCEvent>(rc, -1, CCEvent::EVENT_HANDLE_NONE, "AgentIfc - Attach Event");
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent::CCEvent", rc);
        return rc;
    }
    m_pAttachEvent = std::move(event);
    return 0;
}

// The attach event lives under the flags lock, as does the mark that the link was handed
// over: the IPC thread reads that mark under the same lock, so everything the attaching
// thread did to the link happens before the IPC thread touches it.
void AgentIfc::activateAttachEvent()
{
    CManualLockGuard guard(m_flagsLock);
    // Set whether or not the event exists, and ahead of the signal, so a thread that has not begun
    // to wait finds the mark and skips the wait.
    m_linkHandedOver = true;
    if (m_pAttachEvent) {
        long rc = m_pAttachEvent->SetEvent(false);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent::SetEvent", rc);
        }
    }
}

void AgentIfc::deleteAttachEvent()
{
    CManualLockGuard guard(m_flagsLock);
    m_pAttachEvent.reset();
}

void AgentIfc::setConnectedToAgent(bool connected)
{
    CManualLockGuard guard(m_flagsLock);
    m_connectedToAgent = connected;
}

bool AgentIfc::isConnectedToAgent()
{
    CManualLockGuard guard(m_flagsLock);
    return m_connectedToAgent;
}

void AgentIfc::setFullAgentConnection(bool full)
{
    CManualLockGuard guard(m_flagsLock);
    m_fullAgentConnection = full;
}

bool AgentIfc::isFullAgentConnection()
{
    CManualLockGuard guard(m_flagsLock);
    return m_fullAgentConnection;
}

void AgentIfc::setMgmtAgentConnection(bool management)
{
    CManualLockGuard guard(m_flagsLock);
    m_mgmtAgentConnection = management;
}

bool AgentIfc::isMgmtAgentConnection()
{
    CManualLockGuard guard(m_flagsLock);
    return m_mgmtAgentConnection;
}

bool AgentIfc::IsIpcThreadRunning()
{
    CManualLockGuard guard(m_flagsLock);
    // Both sides must agree: the thread was started and not yet waited for, and the IPC object
    // reports that it is running.
    return m_pIpcThread && m_threadStarted && m_pApiIpc && m_pApiIpc->isRunning();
}

bool AgentIfc::isIpcThread() const
{
    return m_pIpcThread && m_pIpcThread->IsCurrentThread();
}

// Guard for requests that block until the agent answers. On the IPC thread such a wait could not
// end, as that thread has to read the answer. True means the request must be given up; the name
// passed in is used for the log.
bool AgentIfc::refuseWaitOnIpcThread(const char* request) const
{
    if (!isIpcThread()) {
        return false;
    }
    CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, request, APIIPC_ERROR_WAIT_ON_IPC_THREAD,
                          "called on the IPC thread, which alone reads the agent's answer");
    return true;
}

bool AgentIfc::IsIpcConnected()
{
    return m_pApiIpc && m_pApiIpc->IsIpcConnected();
}

// ---------------------------------------------------------------------------------------
// State mirror

void AgentIfc::setState(STATE state, VPNCON_SUBSTATE subState, bool initial)
{
    // Taken from the client rather than from m_state, because authenticating is mirrored but not
    // reported. In the sequence disconnected, authenticating, connecting, the last report thus
    // names the client's own state as the previous one, not authenticating.
    const VPNState previous = m_pClient != nullptr ? m_pClient->getCurrentState() : STATE_UNKNOWN;
    {
        CManualLockGuard guard(m_stateLock);
        m_state = state;
        m_previousSubState = m_subState;
        m_subState = subState;
    }
    if (state == STATE_AUTHENTICATING || m_pClient == nullptr) {
        return;  // mirrored, not reported
    }
    // States up to STATE_PAUSED are cast by value, which relies on both enums numbering them
    // alike; anything higher is reported as unknown. The client is called after the state lock is
    // released, so it may use the getters here.
    const VPNState reported = state <= STATE_PAUSED ? static_cast<VPNState>(state) : STATE_UNKNOWN;
    const VPNSubState reportedSub = convertSubState(subState);
    if (initial) {
        m_pClient->initState(reported, previous, reportedSub);
    } else {
        m_pClient->setState(reported, previous, reportedSub, true, false);
    }
    // An attempt to bring up the tunnel ends in one of these two states, so success and failure
    // both signal completion, while the states in between do not.
    if (state == STATE_CONNECTED || state == STATE_DISCONNECTED) {
        m_pClient->activateConnectMgrTunnelInitiationCompletionEvent();
    }
}

// Changes the mirror only. Unlike setState, it neither tells the client nor signals completion.
void AgentIfc::setCurrentState(STATE state)
{
    CManualLockGuard guard(m_stateLock);
    m_state = state;
}

void AgentIfc::setCurrentSubState(VPNCON_SUBSTATE subState)
{
    CManualLockGuard guard(m_stateLock);
    // Setting the same substate twice makes the previous one equal to the current one.
    m_previousSubState = m_subState;
    m_subState = subState;
}

// The management tunnel has its own pair of values, kept apart from the user tunnel's and not
// reported to the client here.
void AgentIfc::setMgmtTunState(STATE state, VPNCON_SUBSTATE subState)
{
    CManualLockGuard guard(m_stateLock);
    m_mgmtTunState = state;
    m_mgmtTunSubState = subState;
}

STATE AgentIfc::getCurrentState()
{
    CManualLockGuard guard(m_stateLock);
    return m_state;
}

VPNCON_SUBSTATE AgentIfc::getCurrentSubState()
{
    CManualLockGuard guard(m_stateLock);
    return m_subState;
}

void AgentIfc::getCurrentStateAndSubState(STATE& state, VPNCON_SUBSTATE& subState)
{
    // One hold for both values, so they belong to the same update; two separate getter calls could
    // have a setState in between.
    CManualLockGuard guard(m_stateLock);
    state = m_state;
    subState = m_subState;
}

VPNCON_SUBSTATE AgentIfc::getPreviousSubState()
{
    CManualLockGuard guard(m_stateLock);
    return m_previousSubState;
}

STATE AgentIfc::getCurrentMgmtTunState()
{
    CManualLockGuard guard(m_stateLock);
    return m_mgmtTunState;
}

VPNCON_SUBSTATE AgentIfc::getCurrentMgmtTunSubState()
{
    CManualLockGuard guard(m_stateLock);
    return m_mgmtTunSubState;
}

VPNState AgentIfc::convertState(STATE state)
{
    // Indexed by the numeric state, so the entries must stay in the order of the STATE values.
    // Value 0 gives CONNECTING, value 7 gives DISCONNECTED like value 4, and 8 or more falls
    // outside the table and gives unknown.
    static constexpr VPNState table[] = {CONNECTING,   CONNECTED, RECONNECTING, DISCONNECTING,
                                         DISCONNECTED, PAUSING,   PAUSED,       DISCONNECTED};
    return state < std::size(table) ? table[state] : STATE_UNKNOWN;
}

VPNSubState AgentIfc::convertSubState(VPNCON_SUBSTATE subState)
{
    const uint32_t bits = subState;
    // Only a single flag has a client counterpart. For 4, 4 & 3 is 0, so it passes if it is within
    // the limit; for 6, 6 & 5 is 4, so the combination becomes VPNSS_NORMAL, as does 0.
    const bool singleBit = bits != 0 && (bits & (bits - 1)) == 0 && bits <= VPNSS_OPTIMIZING_CONNECTION;
    return singleBit ? static_cast<VPNSubState>(bits) : VPNSS_NORMAL;
}

std::string AgentIfc::getStateText()
{
    STATE state = STATE_UNDEFINED;
    VPNCON_SUBSTATE subState = VPNCON_SUBSTATE_NORMAL;
    getCurrentStateAndSubState(state, subState);
    return getStateText(state, subState, getCurrentNetEnvState());
}

std::string AgentIfc::getStateText(STATE state, VPNCON_SUBSTATE subState, NETENV_STATE environment)
{
    std::string text;
    switch (state) {
    case STATE_CONNECTED:
    case STATE_RECONNECTING:
        // The wording for these two states also depends on the substate and the network, so the
        // client supplies it. Without a client the text stays empty.
        if (m_pClient != nullptr) {
            text = m_pClient->getStateText(convertState(state), convertSubState(subState), environment, "");
        }
        break;
    case STATE_CONNECTING:
        text = "Connecting";
        break;
    case STATE_DISCONNECTING:
        text = "Disconnecting";
        break;
    case STATE_DISCONNECTED:
        text = "Disconnected";
        break;
    case STATE_PAUSING:
        text = "Pausing";
        break;
    case STATE_PAUSED:
        text = "Paused";
        break;
    case STATE_AUTHENTICATING:
        text = "Authenticating";
        break;
    default:
        text = "Unknown";
        break;
    }
    std::string translated;
    // The English text is itself the lookup key, so rewording a state above also needs the
    // matching entry in the message catalogs.
    MsgCatalog::getMessage(text.c_str(), translated);
    return translated;
}

bool AgentIfc::isTunnelActive()
{
    // Paused, pausing and authenticating count as active, and so does any value not listed here.
    switch (getCurrentState()) {
    case STATE_DISCONNECTING:
    case STATE_DISCONNECTED:
    case STATE_UNDEFINED:
        return false;
    default:
        return true;
    }
}

void AgentIfc::setNetworkStates(NETENV_STATE environment, NETCTRL_STATE control, NETWORK_TYPE type, bool ownBrowser,
                                bool refresh)
{
    if (m_pClient != nullptr) {
        m_pClient->setNetworkStates(environment, control, type, ownBrowser, refresh);
    }
}

NETENV_STATE AgentIfc::getCurrentNetEnvState()
{
    // Without a client the cautious value is given: no connectivity here, and restricted access in
    // the next method.
    return m_pClient != nullptr ? m_pClient->getCurrentNetEnvState() : NETENV_NO_CONNECTIVITY;
}

NETCTRL_STATE AgentIfc::getCurrentNetCtrlState()
{
    return m_pClient != nullptr ? m_pClient->getCurrentNetCtrlState() : NETCTRL_RESTRICTED;
}

NETWORK_TYPE AgentIfc::getCurrentNetType()
{
    return m_pClient != nullptr ? m_pClient->getCurrentNetType() : NETWORK_UNDEFINED;
}

// ---------------------------------------------------------------------------------------
// Request flags and failure reason

void AgentIfc::setConnectRequestPending(bool pending)
{
    CManualLockGuard guard(m_flagsLock);
    m_connectRequestPending = pending;
}

bool AgentIfc::isConnectRequestPending()
{
    CManualLockGuard guard(m_flagsLock);
    return m_connectRequestPending;
}

void AgentIfc::setTerminateRequestPending(bool pending)
{
    CManualLockGuard guard(m_flagsLock);
    m_terminateRequestPending = pending;
}

bool AgentIfc::isTerminateRequestPending()
{
    CManualLockGuard guard(m_flagsLock);
    return m_terminateRequestPending;
}

void AgentIfc::SetConnectionFailure(uint32_t reason)
{
    CManualLockGuard guard(m_flagsLock);
    m_connectFailureReason = reason;
}

uint32_t AgentIfc::GetConnectionFailure(bool clear)
{
    CManualLockGuard guard(m_flagsLock);
    // Read and cleared in one hold, so a reason stored by another thread in between cannot be
    // lost. Zero means that no reason is stored.
    const uint32_t reason = m_connectFailureReason;
    if (clear) {
        m_connectFailureReason = 0;
    }
    return reason;
}

// ---------------------------------------------------------------------------------------
// Requests to the agent

bool AgentIfc::disconnect()
{
    switch (getCurrentState()) {
    case STATE_CONNECTING:
    case STATE_CONNECTED:
    case STATE_RECONNECTING:
    case STATE_PAUSING:
    case STATE_PAUSED:
    case STATE_AUTHENTICATING:
        // True means that the command was sent, not that the tunnel is down; the new state arrives
        // later through the mirror.
        return m_pApiIpc && m_pApiIpc->sendCommand(IPC_MESSAGE_ID_SESSION_DISCONNECT);
    default:
        return true;  // nothing to disconnect
    }
}

void AgentIfc::resetStats()
{
    const STATE state = getCurrentState();
    // With no tunnel up or coming up there is nothing to reset, so no request is sent and no error
    // is logged.
    if (state == STATE_DISCONNECTING || state == STATE_DISCONNECTED || state == STATE_UNDEFINED) {
        return;
    }
    if (!m_pApiIpc || !m_pApiIpc->sendCommand(IPC_MESSAGE_ID_SESSION_RESET_STATISTICS)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Statistics reset request failed.");
    }
}

VPNStats AgentIfc::getStats()
{
    return m_pApiIpc ? m_pApiIpc->getStats() : VPNStats();
}

void AgentIfc::exportStats(const std::string& path)
{
    if (m_pApiIpc && m_pApiIpc->exportStats(path)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Export statistics request successful.");
    } else {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Export statistics request failed.");
    }
}

void AgentIfc::deliverStats(VPNStats& stats)
{
    // Statistics that arrive while delivery is off are dropped, not kept for later.
    if (m_pClient != nullptr && m_statsDelivery) {
        m_pClient->setStats(stats);
    }
}

bool AgentIfc::saveGlobalPreferences(const std::vector<std::pair<PreferenceId, std::string>>& changed)
{
    if (m_pApiIpc && m_pApiIpc->requestPreferenceUpdate(changed)) {
        return true;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Error requesting the agent to update global preferences.");
    // The user is told only if there is a client; the caller gets false either way.
    if (m_pClient != nullptr) {
        UITranslator translator;
        m_pClient->notice(translator.translate(UITranslator::ErrorSavingPreferences), MSG_ERROR, false, false, false,
                          false);
    }
    return false;
}

void AgentIfc::setHostSelection(const std::string& host)
{
    if (m_pApiIpc) {
        m_pApiIpc->setHostSelection(host);
    }
}

void AgentIfc::startAHS(unsigned int reason)
{
    if (m_pClient == nullptr) {
        return;
    }
    ProxyIfc proxy(PROXY_TYPE_BASIC, false);
    m_pClient->startAHS(reason, proxy);
}

void AgentIfc::setProxy(const ProxyIfc* proxy)
{
    // Copied before the lock is taken, which keeps the hold short, and the caller keeps its own
    // object. Null clears the held description.
    std::unique_ptr<ProxyIfc> copy = proxy != nullptr ? std::make_unique<ProxyIfc>(*proxy) : nullptr;
    CManualLockGuard guard(m_heldLock);
    m_pHeldProxy = std::move(copy);
}

bool AgentIfc::sendProxyPrompts(ConnectPromptInfo& prompt)
{
    if (m_pClient == nullptr || !m_pClient->isVPNServiceReady()) {
        // Remembers that the agent's request is still unanswered because the prompt could not be
        // shown yet.
        m_agentRequestPending.store(true);
        return false;
    }
    // Cleared before the prompt is passed on, because the mark may be set again during that call.
    // The return value reads it afterwards, and true means that nothing has put the request back
    // to pending.
    m_agentRequestPending.store(false);
    m_pClient->setUserPrompt(prompt);
    return !m_agentRequestPending.load();
}

void AgentIfc::sendResponse(ConnectPromptInfo& prompt)
{
    // Only answers to proxy prompts go to the agent from here; other prompt types are ignored.
    if (prompt.getConnectPromptType() != PROXY || !m_pApiIpc) {
        return;
    }
    ApiIpc::ProxyAnswer answer;
    {
        // One hold from the answers to the deletion: a description that the IPC thread
        // stores for another request can only come after it, and is kept.
        CManualLockGuard guard(m_heldLock);
        if (m_pHeldProxy) {
            m_pHeldProxy->transferFromConnectPromptInfo(prompt);
        } else {
            // Answered without a request of the agent: the answer below reports the failure.
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "No proxy request is pending for the submitted credentials.");
        }
        // Runs with the lock held, so the description it works from is the one just filled in. It
        // is called even without a held description, so that the agent still gets an answer.
        answer = m_pApiIpc->processProxyAuthLocked();
        m_pHeldProxy.reset();
    }
    // Sent after the lock is released, so the IPC thread can store a new description while the
    // message goes out.
    m_pApiIpc->sendProxyAnswer(answer);
}

long AgentIfc::SendIpcMessageToAgent(const CIpcMessage& message)
{
    return m_pApiIpc ? m_pApiIpc->SendIpcMessageToAgent(message) : APIIPC_ERROR_NOT_INITIALIZED;
}

long AgentIfc::forwardIPCMessage(CIpcMessage* message)
{
    // A missing client and a client that does not handle the message give the same error.
    return m_pClient != nullptr && m_pClient->handleIpcMessage(message) ? 0 : GLOBAL_ERROR_UNEXPECTED;
}

void AgentIfc::setExternalSSOLogoutUrl(const std::string& url)
{
    // Only the redacted form is logged; the client below receives the full URL.
    CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, 9, 1, "setExternalSSOLogoutUrl %s", URL::Redacted(url).c_str());
    if (m_pClient != nullptr) {
        m_pClient->setExternalSSOLogoutUrlFromAgent(url);
    }
}

void AgentIfc::setActiveHost(const std::string& host, ConnectProtocolType protocol, bool friendlyName)
{
    if (m_pClient != nullptr) {
        m_pClient->deliverActiveHost(host, protocol, friendlyName);
    }
}

void AgentIfc::requestConnect()
{
    // Set ahead of the checks, so each early return below leaves the request marked as pending and
    // isConnectRequestPending still reports it.
    setConnectRequestPending(true);
    if (m_pClient == nullptr) {
        return;
    }
    if (!m_pClient->isVPNServiceReady()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "The agent requested a connection but service isn't ready.");
        return;
    }
    // With automatic selection on, the connect is held back until a selection has run, because the
    // default host used below may depend on it. Restricted caching lifts this condition.
    if (isOperatingMode(OM_AUTOMATIC_HEADEND_SELECTION) && !m_pClient->isAHSHasRun() &&
        !m_pClient->IsAHSCachingRestricted()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "The agent requested a connection but OGS is running.");
        return;
    }
    // Any state but disconnected stops here, authenticating included, so a request of the agent
    // does not start a second attempt beside a running one.
    if (getCurrentState() != STATE_DISCONNECTED) {
        return;
    }
    const bool connected = m_pClient->connect(m_pClient->getDefaultHostName(), CONNECT_REASON_AGENT);
    // Cleared whatever the outcome: a failed connect is logged but does not stay pending.
    setConnectRequestPending(false);
    if (!connected) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ClientIfc::connect", 0);
    }
}

// ---------------------------------------------------------------------------------------
// Flags of the API core

bool AgentIfc::isLastConnectType(ConnectPromptType type)
{
    return m_pClient != nullptr && m_pClient->isLastConnectType(type);
}

bool AgentIfc::isOperatingMode(OperatingMode mode)
{
    // Without a client no mode is on, so AgentAttach then takes the "mgmt" name and requestConnect
    // does not hold back for a selection.
    return m_pClient != nullptr && m_pClient->isOperatingMode(mode);
}

void AgentIfc::setOperatingMode(OperatingMode mode)
{
    if (m_pClient != nullptr) m_pClient->setOperatingMode(mode);
}

void AgentIfc::unsetOperatingMode(OperatingMode mode)
{
    if (m_pClient != nullptr) m_pClient->unsetOperatingMode(mode);
}

bool AgentIfc::CanRemediateCaptivePortal()
{
    return m_pClient != nullptr && m_pClient->CanRemediateCaptivePortal();
}

bool AgentIfc::isStandaloneConnection()
{
    return m_pClient != nullptr && m_pClient->isStandaloneConnection();
}

bool AgentIfc::suppressConnectionErrorPopups()
{
    return m_pClient != nullptr && m_pClient->suppressConnectionErrorPopups();
}

bool AgentIfc::suppressTerminateErrorPopup(int reason)
{
    // Only reason 7 gives true; each call is logged with its result, whichever it is.
    const bool suppress = reason == static_cast<int>(REASON_TERMINATE_ERROR);
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "AgentIfc :: suppressTerminateErrorPopup[%i]. - [%s]", reason,
                  suppress ? "YES" : "NO");
    return suppress;
}

// ---------------------------------------------------------------------------------------
// Notices

void AgentIfc::sendNotice(const std::string& text, MessageType type, bool clearFirst)
{
    if (m_pClient == nullptr) return;
    m_pClient->notice(text, type, clearFirst, false, false, false);
    // Comes after the notice, so the text is already with the client when its window is asked to
    // show.
    applyDisconnectHint();
}

void AgentIfc::sendNotice(const MsgWithArg& text, MessageType type, bool clearFirst)
{
    if (m_pClient == nullptr) return;
    m_pClient->notice(text, type, clearFirst, false, false, false);
    applyDisconnectHint();
}

// After a notice, a GUI client is asked to show its window while the tunnel goes down or
// is down and no connect is under way.
void AgentIfc::applyDisconnectHint()
{
    // Uses m_pClient further down without a check, so callers must have tested it, as both
    // sendNotice methods do.
    const STATE state = getCurrentState();
    if (!m_guiClient.load()) {
        return;
    }
    if (state == STATE_DISCONNECTING ||
        (state == STATE_DISCONNECTED && !m_pClient->isConnectRequestActive())) {
        m_pClient->setWMHint(SHOWWINDOW, WMHR_AGENT_NOTICE);
    }
}

void AgentIfc::exitNotice(const std::string& text, int exitCode)
{
    if (m_pClient != nullptr) {
        m_pClient->ExitNotice(text, exitCode);
    }
}

void AgentIfc::sendFailureNotice(const std::string& text, WMHintReason reason)
{
    CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Sending failure notice '%s' to application", text.c_str());
    // Only this reason says that the link to the agent itself is gone; for others the connected
    // mark stays as it is.
    if (reason == WMHR_AGENT_CONNECTION) {
        setConnectedToAgent(false);
    }
    // The state is reported before the notice, so the client already counts as disconnected when
    // the text arrives. This also signals completion to a connect attempt that is still waiting,
    // and it copes with a null client itself.
    setState(STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, false);
    if (m_pClient == nullptr) return;
    m_pClient->notice(text, MSG_INFO, false, false, false, false);
    if (m_guiClient.load()) {
        m_pClient->setWMHint(SHOWWINDOW, reason);
    }
}

void AgentIfc::sendDuplicateNotice()
{
    if (m_guiClient.load() && m_pClient != nullptr) {
        m_pClient->setWMHint(OTHERINSTANCE, WMHR_OTHER_APP_REGISTERED);
    }
}

void AgentIfc::sendOtherAppRegNotice(const std::string& application, bool master)
{
    // Only another GUI matters to a GUI client; the registration of a command-line or management
    // client gives no hint.
    if (m_guiClient.load() && m_pClient != nullptr && application == ms_GUI) {
        // As master, the client is told of the other instance; otherwise it is asked to show its
        // own window.
        m_pClient->setWMHint(master ? OTHERINSTANCE : SHOWWINDOW, WMHR_OTHER_APP_REGISTERED);
    }
}

// Tunnel state, network states, notices, banners and certificate decisions of the API core
// (see ClientIfcInternal.h). The rules themselves are in StateText and NoticeRules; this file
// applies them to the core's fields, the connection manager and the callback queue.
//
// Runs on the thread that reports (IPC thread, connect thread, the application's thread).
// Every field is read under its own lock for the read alone, or is atomic; no core lock is
// held while the callback queue is called, so a callback delivered at once (non-event
// model) may call back into the core.
#include "api/ClientIfcInternal.h"

#include "model/ApiUtil.h"
#include "api/EventMgr.h"
#include "api/IConnectMgr.h"
#include "api/NoticeRules.h"
#include "api/SCEPIfc.h"
#include "api/StateText.h"
#include "common/CAppLog.h"
#include "common/MsgCatalog.h"
#include "common/MsgWithArg.h"
#include "common/UITranslator.h"
#include "ipc/AgentIfc.h"
#include "ipc/ProxyIfc.h"
#include "prefs/PreferenceMgr.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/PromptEntry.h"
#include "vpnapi/VPNStats.h"

#include <ctime>
#include <functional>

namespace {
// Agent connect-failure reason: the connection could not be made.
constexpr uint32_t CONNECT_FAILURE_NO_CONNECTION = 1;
// The connection manager's pending local request for certificate-authority enrollment.
constexpr unsigned int LOCAL_REQUEST_CA_ENROLLMENT = 0;
// Reason of the headend selection started after a disconnect.
constexpr unsigned int AHS_REASON_DISCONNECTED = 5;
}  // namespace

// All five network fields are copied under one hold of m_networkLock, the lock setNetworkStates
// writes them under, so the copy belongs to a single network report. A method that needs several
// of the values should work from one snapshot; separate reads could mix two reports.
ClientIfcInternal::NetworkSnapshot ClientIfcInternal::networkSnapshot()
{
    CManualLockGuard guard(m_networkLock);
    return {m_netEnvState, m_prevNetEnvState, m_netCtrlState, m_netType, m_ownBrowserForCaptivePortal};
}

// The form in which StateText and NoticeRules read preferences: they receive this method bound to
// the core and need not know the preference manager. Zero means success. Without a manager the
// caller gets an error code and value stays as it was.
long ClientIfcInternal::readPreferenceValue(PreferenceId id, std::string& value)
{
    if (m_pPreferenceMgr == nullptr) {
        return PREFERENCEMGR_ERROR_NOT_INITIALIZED;
    }
    return m_pPreferenceMgr->getPreferenceValue(id, value);
}

// The first report goes through the same path as a real change, with refresh off. The initial mark
// travels down to setCurrentStatePrompts, where it takes part in deciding whether the state counts
// as new for the user.
void ClientIfcInternal::initState(VPNState state, VPNState previous, VPNSubState subState)
{
    setState(state, previous, subState, true, false, true);
}

// The fifth argument is handed on as refresh. A caller that passes true therefore gets the
// treatment of a repeated state: the agent is not asked for a failure reason, no enrollment
// request or management-tunnel exit notice goes out, and no headend selection starts.
void ClientIfcInternal::setState(VPNState state, VPNState previous, VPNSubState subState, bool notify,
                                 bool force)
{
    setState(state, previous, subState, notify, force, false);
}

// Reports made through setState are not refusals. A refused request has to call reportState
// itself, so that its Disconnected leaves the agent's tunnel and any running attempt alone.
void ClientIfcInternal::setState(VPNState state, VPNState previous, VPNSubState subState, bool withPrompts,
                                 bool refresh, bool initial)
{
    reportState(state, previous, subState, withPrompts, refresh, initial, false);
}

// Works in a fixed order: log, decide whether a Disconnected ends a connection or leads to a
// fail-over, queue the state, apply side effects, then send prompts and errors. Several early
// returns drop the report altogether, so a new step must be placed with care: anything after the
// queueing does not run for a suppressed or failed-over Disconnected.
void ClientIfcInternal::reportState(VPNState state, VPNState previous, VPNSubState subState, bool withPrompts,
                                    bool refresh, bool initial, bool refusal)
{
    CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, EventMgr::LOG_COMPONENT, EventMgr::LOG_LEVEL,
                    "setState state=%i previousState=%i subState=%i", static_cast<int>(state),
                    static_cast<int>(previous), static_cast<int>(subState));
    const NetworkSnapshot net = networkSnapshot();
    const std::string stateText = state == CONNECTED && isOperatingMode(OM_QUARANTINED)
                                      ? getQuarantinedStatusText()
                                      : getStateText(state, subState, net.environment, "");
    // Logged ahead of the readiness test, so a state that arrives while the core is shutting down
    // still leaves its trace although the application is not told.
    CAppLog::LogMessage(3020, stateText.c_str(), getNetEnvText(net.environment, false).c_str(),
                        getNetCtrlText(net.control).c_str(), getNetTypeText(net.type).c_str());
    if (isEventShutdown() || m_pConnectMgr == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Received when API service not ready.");
        return;
    }
    IConnectMgr& connectMgr = *m_pConnectMgr;
    EventMgr& events = *m_pEventMgr;
    uint32_t reason = 0;
    bool holdBack = false;
    bool queue = true;
    if (state == DISCONNECTED) {
        // A connect request that waits for certificate-authority enrollment is still under way.
        // The return comes before the disconnect time, the completion of the request and the
        // prompts, so none of them treats the attempt as ended.
        if (connectMgr.isConnectRequestActive() && connectMgr.hasPendingLocalRequest(LOCAL_REQUEST_CA_ENROLLMENT)) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "Supressing disconnected state since we have a connect request active!");
            return;
        }
        // Only a real report from the agent can carry a new failure. For a refresh or a refusal
        // reason stays 0, which also rules out the fail-over below.
        if (!refresh && !refusal) {
            AgentIfc* agent = getAgentIfc(true);
            reason = agent != nullptr ? agent->GetConnectionFailure(true) : 0;
            // With reason 1 and a backup server left, the next host is tried and this Disconnected
            // is not queued. On a restricted network that happens only for
            // NETENV_LIMITED_DNS_FAILURE; in another restricted environment the same reason goes
            // on as an ordinary Disconnected.
            if ((!isOperatingMode(OM_RESTRICTED_NETWORK) || net.environment == NETENV_LIMITED_DNS_FAILURE) &&
                reason == CONNECT_FAILURE_NO_CONNECTION && connectMgr.hasBackupServers()) {
                failOverToBackupHost();
                return;
            }
        }
        // A refused request ends nothing: neither the agent's tunnel nor an attempt under way.
        const bool endOfConnection = !refusal && (!refresh || isOperatingMode(OM_RESTRICTED_NETWORK)) &&
                                     !(previous == DISCONNECTED && !connectMgr.isConnectRequestActive());
        // Connected to Disconnected with refresh off gives true. Disconnected to Disconnected
        // without an active request gives false, because nothing was running that could end. A
        // refresh counts as an end only on a restricted network, and then still needs an earlier
        // state other than Disconnected or an active request.
        if (endOfConnection) {
            setLastDisconnectTime(static_cast<long>(std::time(nullptr)));
            connectMgr.setConnectRequestComplete(isUsingEventModel());
            // A single sign-on attempt that ends is reported by its logout prompt first.
            holdBack = previous != STATE_UNKNOWN && connectMgr.isLastConnectType(SSO) && !connectMgr.isAuthCancelled();
            unsetOperatingMode(OM_ENROLLMENT_PROMPT_SHOWN);
        }
        // If the last queued state is already Disconnected and a connect request is active,
        // queueing it again would tell the application nothing new in the middle of an attempt.
        // This case leaves holdBack false, so the prompts are still considered.
        queue = !holdBack && !(events.getState() == DISCONNECTED && connectMgr.isConnectRequestActive());
    }

    // Only a held-back single sign-on end suppresses the prompts from the start. A Disconnected
    // left out of the queue as a repeat does not.
    bool skipPrompts = holdBack;
    if (queue) {
        // Each report is tested against the last one queued and queued in one step under the
        // connect lock. Disconnecting after a queued Disconnected is dropped; so is the agent
        // repeating the state it had when the application was told Disconnecting (its own
        // disconnect): either would undo the newer report.
        ConnectLockGuard repeat(*this);
        if (state == DISCONNECTING && events.getState() == DISCONNECTED) {
            return;
        }
        if (state == previous && disconnectReportedAhead(state)) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "State not repeated while a disconnect is under way.");
            return;
        }
        // An unknown state is queued as Disconnected, but with the text made for the unknown
        // state. The local state variable keeps STATE_UNKNOWN, so the Disconnected steps further
        // down do not run for it.
        const long rc = events.setState(state == STATE_UNKNOWN ? DISCONNECTED : state, subState, stateText, true);
        // When the queue does not take the state, its prompts are skipped too; otherwise the user
        // would read messages about a state the application never received. A pending single
        // sign-on logout is an expected refusal and is logged as information.
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(rc == EVENTMGR_ERROR_SSO_LOGOUT_PENDING ? Logging::IMPORTANCE_INFO
                                                                         : Logging::IMPORTANCE_ERROR,
                                "EventMgr::setState", rc);
            skipPrompts = true;
        }
    }

    if (state == DISCONNECTED) {
        // The tunnel-down hint belongs to a tunnel that was being taken down or whose earlier
        // state is not known. A failed attempt, Connecting to Disconnected, gives no such hint.
        if (previous == DISCONNECTING || previous == STATE_UNKNOWN) {
            setWMHint(TUNNELDOWN, WMHR_AGENT_NOTICE);
        }
        // Clearing the flag lets the next tunnel inform the agent of a due enrollment again;
        // informAgentOfAutoEnrollment sends one successful request per setting of it.
        CManualLockGuard guard(m_enrollmentLock);
        m_autoEnrollInformed = false;
    }
    if (state == CONNECTED && previous != CONNECTED) {
        // The value 1 arms the record: setLastDisconnectTime replaces only a non-zero value. After
        // a connection the next disconnect at time t therefore turns 1 into t, even if the record
        // had been reset to 0 before.
        m_lastDisconnectTime.store(1);
        // The reload comes before processMinimize, which reads MinimizeOnConnect, so the decision
        // uses the preferences as loaded for this connection.
        RefreshPreferences();
        if (!refresh) {
            informAgentOfAutoEnrollment();
        }
        processMinimize();
        setLastVpnError(VPNERR_NONE);
    }

    if (!skipPrompts) {
        // The error text follows the state's own prompts. Its reason can be non-zero only for a
        // Disconnected freshly reported by the agent that did not lead to a fail-over.
        setCurrentStatePrompts(state, previous, subState, withPrompts, initial);
        setCurrentStateErrorMessage(state, reason);
    }

    // For the management tunnel client certain state changes end the process's work. After the
    // exit notice nothing more is done for the report, neither the idle timer nor a headend
    // selection. A refresh repeats a known state and must not cause an exit.
    if (!refresh && isOperatingMode(OM_MGMT_TUNNEL_CLIENT)) {
        if (const auto exitNotice = NoticeRules::mgmtTunnelExitNotice(state, previous)) {
            ExitNotice(exitNotice->text, exitNotice->exitCode);
            return;
        }
    }
    // What follows would interfere with an attempt that outlives the refused request: its
    // authentication idle timer would be cancelled and a headend selection could start beside it.
    if (refusal) {
        return;
    }
    if (state == DISCONNECTED || state == CONNECTED) {
        connectMgr.cancelAuthIdleTimer();
    }
    // Placed last because startAHS may deliver an active host and a status panel of its own;
    // started earlier, these would reach the user ahead of the prompts for the Disconnected that
    // caused them.
    if (!refresh && state == DISCONNECTED && isOperatingMode(OM_AUTOMATIC_HEADEND_SELECTION)) {
        startAHS(AHS_REASON_DISCONNECTED, ProxyIfc(PROXY_TYPE_BASIC, false));
    }
}

// Preferences may finish loading with no tunnel up, and then there is nothing to tell the agent.
// The Connected report can lead to the same request for the same tunnel; the flag in
// informAgentOfAutoEnrollment keeps the two paths from both sending it.
void ClientIfcInternal::autoEnrollOnPreferencesLoaded()
{
    AgentIfc* agent = getAgentIfc(true);
    if (agent == nullptr || isEventShutdown() || AgentIfc::convertState(agent->getCurrentState()) != CONNECTED) {
        return;
    }
    informAgentOfAutoEnrollment();
}

// Called when the tunnel comes up and when the preferences finish loading while it is up.
// The flag is claimed before the agent is asked, so two threads never both ask; a request
// that could not be sent gives it back, so the next reload may ask again. No lock is held
// across the connection manager or the agent link.
void ClientIfcInternal::informAgentOfAutoEnrollment()
{
    {
        // This early look spares the question to the connection manager, which is not a plain
        // query: it can reset the remembered group. It only reads the flag; the claim is made
        // further down.
        CManualLockGuard guard(m_enrollmentLock);
        if (m_autoEnrollInformed) {
            return;
        }
    }
    const std::shared_ptr<SCEPIfc> handler = enrollmentHandler();
    if (m_pConnectMgr == nullptr || handler == nullptr) {
        return;
    }
    // Asked with true, a due enrollment also resets the remembered group.
    if (!m_pConnectMgr->ShouldAutoSCEPEnroll(true)) {
        return;
    }
    {
        // The flag is tested again because the lock was released during the question. Two threads
        // may both pass the first test; the second to arrive here finds the flag set and leaves,
        // so one request goes out.
        CManualLockGuard guard(m_enrollmentLock);
        if (m_autoEnrollInformed) {
            return;
        }
        m_autoEnrollInformed = true;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Informing Agent legacy auto SCEP should be performed");
    const long rc = handler->InformAgentLegacyRequest(m_pConnectMgr->getConnectHost());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "SCEPIfc::InformatAgentManualRequest", rc);
        CManualLockGuard guard(m_enrollmentLock);
        m_autoEnrollInformed = false;
    }
}

// Answers the agent's own state, not the last one queued for the application. The two differ while
// a requested disconnect has been reported and the agent is still connected;
// disconnectReportedAhead compares them. STATE_UNKNOWN means the agent could not be asked.
VPNState ClientIfcInternal::getCurrentState()
{
    AgentIfc* agent = getAgentIfc(true);
    if (isEventShutdown() || agent == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "API service not ready");
        return STATE_UNKNOWN;
    }
    return AgentIfc::convertState(agent->getCurrentState());
}

// VPNSS_NORMAL is also the answer when the agent cannot be asked, so a caller that must tell the
// two apart has to check getCurrentState for STATE_UNKNOWN.
VPNSubState ClientIfcInternal::getCurrentSubState()
{
    AgentIfc* agent = getAgentIfc(true);
    if (isEventShutdown() || agent == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "API service not ready");
        return VPNSS_NORMAL;
    }
    return AgentIfc::convertSubState(agent->getCurrentSubState());
}

VPNSubState ClientIfcInternal::getPreviousSubState()
{
    AgentIfc* agent = getAgentIfc(true);
    if (isEventShutdown() || agent == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "API service not ready");
        return VPNSS_NORMAL;
    }
    return AgentIfc::convertSubState(agent->getPreviousSubState());
}

// Has no return value: the event manager is asked to notify the state again, and only once it is
// attached. Before that the request is logged and dropped.
void ClientIfcInternal::getState()
{
    if (m_pEventMgr != nullptr && m_pEventMgr->isAttached()) {
        m_pEventMgr->notifyState();
        return;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "API service not ready.");
}

std::string ClientIfcInternal::getStateText(VPNState state, VPNSubState subState, NETENV_STATE environment,
                                            const std::string& host)
{
    return StateText::getStateText(state, subState, environment, host);
}

std::string ClientIfcInternal::getStateText()
{
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Called when API service not ready");
        return MsgCatalog::translate("Unknown");
    }
    return getStateText(getCurrentState(), getCurrentSubState(), getCurrentNetEnvState(), "");
}

// Collects what the rules need into a context, so StateText works without access to the core. The
// environment comes from the caller, while network type, control state and browser flag come from
// the stored snapshot.
void ClientIfcInternal::getStateMessage(VPNState state, VPNState previous, VPNSubState subState,
                                        NETENV_STATE environment, MsgWithArg& out)
{
    const NetworkSnapshot net = networkSnapshot();
    StateText::StateMessageContext context;
    if ((state == CONNECTED || state == RECONNECTING) && m_pConnectMgr != nullptr) {
        context.host = m_pConnectMgr->GetConnectHostCurrent();
    }
    // If the connection manager names no host, the server name in the agent's statistics is used,
    // provided they hold session information. Reconnecting has no such fallback and keeps an empty
    // host.
    if (state == CONNECTED && context.host.empty()) {
        if (AgentIfc* agent = getAgentIfc(true)) {
            const VPNStats stats = agent->getStats();
            if (stats.hasSessionInfo()) {
                context.host = stats.getStatValue(VPNStats::ServerHostName);
            }
        }
    }
    context.networkType = net.type;
    context.control = net.control;
    context.ownBrowser = net.ownBrowser;
    // The policy lookup reads preferences, so it is made just for the one combination that needs
    // it; otherwise the context keeps its default.
    if (state == DISCONNECTED && environment == NETENV_WEB_AUTH_REQUIRED) {
        context.remediationAllowed = policyAllowsCaptivePortalRemediation();
    }
    context.suppressPopups = isOperatingMode(OM_SUPPRESS_CONNECTION_ERROR_POPUPS);
    context.lastNoticeWasStateNotice = m_stateNotice.load();
    context.queueAttached = m_pEventMgr != nullptr && m_pEventMgr->isAttached();
    StateText::getStateMessage(state, previous, subState, environment, context, out);
}

std::string ClientIfcInternal::getQuarantinedStatusText()
{
    return StateText::getQuarantinedStatusText();
}

// Stores the new network values, derives the operating-mode bits from them, and with refresh set
// reports the current state again so that its text and prompts fit the network. The bits must be
// set before the repeat, since reportState and the prompt code read them.
void ClientIfcInternal::setNetworkStates(NETENV_STATE environment, NETCTRL_STATE control, NETWORK_TYPE type,
                                         bool ownBrowser, bool refresh)
{
    {
        CManualLockGuard guard(m_networkLock);
        // The former environment moves back on each call, even if the new one is the same. After A
        // then B the pair is previous A, current B; a refresh that passes B again makes both B.
        m_prevNetEnvState = m_netEnvState;
        m_netEnvState = environment;
        m_netCtrlState = control;
        m_netType = type;
        m_ownBrowserForCaptivePortal = ownBrowser;
    }
    // Derived after the lock is released, because the rule reads preferences through the bound
    // method and m_networkLock is not to be held across the preference manager.
    const NoticeRules::NetworkModeBits bits =
        NoticeRules::deriveNetworkModeBits(environment, type, isOperatingMode(OM_ALWAYS_ON), std::bind_front(&ClientIfcInternal::readPreferenceValue, this));
    // An empty restricted value means the rule reached no decision, and the mode bit keeps its
    // setting. The other two bits are written on every call.
    if (bits.restricted.has_value()) {
        *bits.restricted ? setOperatingMode(OM_RESTRICTED_NETWORK) : unsetOperatingMode(OM_RESTRICTED_NETWORK);
    }
    bits.disconnectAllowed ? setOperatingMode(OM_VPN_DISCONNECT_ALLOWED)
                           : unsetOperatingMode(OM_VPN_DISCONNECT_ALLOWED);
    bits.trusted ? setOperatingMode(OM_TRUSTED_NETWORK) : unsetOperatingMode(OM_TRUSTED_NETWORK);

    if (!refresh || isOperatingMode(OM_MGMT_TUNNEL_CLIENT)) {
        return;
    }
    // While the agent authenticates behind a failing name service the state it would report
    // again is a transient one.
    if (isOperatingMode(OM_RESTRICTED_NETWORK) && environment == NETENV_LIMITED_DNS_FAILURE) {
        AgentIfc* agent = getAgentIfc(true);
        if (agent != nullptr && agent->getCurrentState() == STATE_AUTHENTICATING) {
            return;
        }
    }
    // setState drops the repeat while a disconnect the application asked for is under way.
    const VPNState current = getCurrentState();
    // Passing the same state twice is what marks this as a repeat: reportState applies its
    // disconnect-under-way test only when state equals previous. With refresh on, the repeat does
    // not fetch a failure reason or start a headend selection.
    setState(current, current, getCurrentSubState(), true, true, false);
}

// If the last queued state is Disconnecting and the agent still says Connected, the answer is true
// and a repeated Connected must be dropped. Once the agent itself says Disconnecting or
// Disconnected the answer is false, because it has caught up.
bool ClientIfcInternal::disconnectReportedAhead(VPNState agentState) const
{
    // A disconnect the application asked for is reported before the agent's state moves; the
    // agent's own change follows. Callers hold the connect lock from this test to their
    // report (setState does), so that no report lands between another's test and report.
    return m_pEventMgr != nullptr && m_pEventMgr->getState() == DISCONNECTING && agentState != DISCONNECTED &&
           agentState != DISCONNECTING;
}

// Feeds the stored network values back through setNetworkStates, so the mode bits are worked out
// again from the preferences now loaded. deliverActiveHost relies on this after loading another
// host's preferences. The current state is reported again as well, except for the management
// tunnel client.
void ClientIfcInternal::refreshOperatingModeForCurrentNetStates()
{
    const NetworkSnapshot net = networkSnapshot();
    setNetworkStates(net.environment, net.control, net.type, net.ownBrowser, true);
}

NETENV_STATE ClientIfcInternal::getCurrentNetEnvState()
{
    CManualLockGuard guard(m_networkLock);
    return m_netEnvState;
}

NETENV_STATE ClientIfcInternal::getPreviousNetEnvState()
{
    CManualLockGuard guard(m_networkLock);
    return m_prevNetEnvState;
}

NETCTRL_STATE ClientIfcInternal::getCurrentNetCtrlState()
{
    CManualLockGuard guard(m_networkLock);
    return m_netCtrlState;
}

NETWORK_TYPE ClientIfcInternal::getCurrentNetType()
{
    CManualLockGuard guard(m_networkLock);
    return m_netType;
}

bool ClientIfcInternal::isQPBrowserForCPRemediation()
{
    CManualLockGuard guard(m_networkLock);
    return m_ownBrowserForCaptivePortal;
}

std::string ClientIfcInternal::getNetEnvText(NETENV_STATE environment, bool shortText)
{
    return StateText::getNetEnvText(environment, shortText);
}

std::string ClientIfcInternal::getNetCtrlText(NETCTRL_STATE control)
{
    return StateText::getNetCtrlText(control);
}

std::string ClientIfcInternal::getNetTypeText(NETWORK_TYPE type)
{
    return StateText::getNetTypeText(type);
}

// The caller's control state and the stored one are both handed over, since the caller may ask
// about a state other than the current one. Preferences are read through the bound callback when
// the rule needs them.
std::string ClientIfcInternal::getNetworkStatusText(VPNState state, VPNSubState subState, NETENV_STATE environment,
                                                    NETCTRL_STATE control)
{
    const NetworkSnapshot net = networkSnapshot();
    StateText::NetworkStatusContext context;
    context.quarantined = isOperatingMode(OM_QUARANTINED);
    context.restrictedNetwork = isOperatingMode(OM_RESTRICTED_NETWORK);
    context.alwaysOn = isOperatingMode(OM_ALWAYS_ON);
    context.disconnectAllowed = isOperatingMode(OM_VPN_DISCONNECT_ALLOWED);
    context.connectRequestFailed = m_pConnectMgr != nullptr && m_pConnectMgr->isConnectRequestFailed();
    context.storedControl = net.control;
    context.storedType = net.type;
    context.readPref = std::bind_front(&ClientIfcInternal::readPreferenceValue, this);
    return StateText::getNetworkStatusText(state, subState, environment, control, context);
}

std::string ClientIfcInternal::getNetworkStatusSimpleText(NETENV_STATE environment, NETCTRL_STATE control)
{
    return StateText::getNetworkStatusSimpleText(environment, control);
}

void ClientIfcInternal::setLastVpnError(VPNError error)
{
    ConnectLockGuard guard(*this);
    m_lastVpnError = error;
}

VPNError ClientIfcInternal::getLastVpnError()
{
    ConnectLockGuard guard(*this);
    return m_lastVpnError;
}

long ClientIfcInternal::getLastDisconnectTime()
{
    return m_lastDisconnectTime.load();
}

// Stores the value unconditionally, unlike setLastDisconnectTime. A reset to 0 disarms the record:
// later disconnects leave it at 0 until a Connected report stores 1 or another reset stores a
// non-zero value.
void ClientIfcInternal::resetLastDisconnectTime(long time)
{
    m_lastDisconnectTime.store(time);
}

void ClientIfcInternal::setLastDisconnectTime(long time)
{
    long current = m_lastDisconnectTime.load();
    // A failed exchange loads the present value into current, so the zero test is made again on
    // each round. If another thread resets the time to 0 in between, the loop ends without
    // overwriting that reset.
    while (current != 0 && !m_lastDisconnectTime.compare_exchange_weak(current, time)) {
    }
}

// Gathers a prompt and a message for the state, then takes one of two ways: the status panel, or
// an information notice if the state is new for the user. The gateway's policy alert is
// independent of that choice and goes out last.
void ClientIfcInternal::setCurrentStatePrompts(VPNState state, VPNState previous, VPNSubState subState,
                                               bool withPrompts, bool initial)
{
    const NetworkSnapshot net = networkSnapshot();
    IConnectMgr* connectMgr = m_pConnectMgr.get();
    const bool authCancelled = connectMgr != nullptr && connectMgr->isAuthCancelled();
    // The agent's previous substate matters only for a repeated Reconnecting.
    const VPNSubState previousSubState =
        state == RECONNECTING && state == previous ? getPreviousSubState() : subState;
    // For Connected this result is replaced below by whether the agent has session information;
    // for the other states it stands.
    bool proceed = NoticeRules::isNewStateForPrompts(state, previous, subState, previousSubState, net.environment,
                                                     net.previousEnvironment, authCancelled, initial);

    ConnectPromptInfo prompt(MsgCatalog::translate("Connect"));
    MsgWithArg message;
    const std::string notAvailable = MsgCatalog::translate(UITranslator::NotAvailable.c_str());
    bool statusPanel = false;
    bool postAlert = false;
    std::string alertText;

    if (state == DISCONNECTED) {
        const bool alwaysOn = isOperatingMode(OM_ALWAYS_ON);
        // Disconnected shows the panel on a restricted network in any case. Under always-on it is
        // shown only if no connect request is active, so it does not cover the prompts of a
        // running attempt.
        statusPanel = isOperatingMode(OM_RESTRICTED_NETWORK) ||
                      (alwaysOn && !(connectMgr != nullptr && connectMgr->isConnectRequestActive()));
        if (alwaysOn && isOperatingMode(OM_AUTOMATIC_HEADEND_SELECTION)) {
            deliverActiveHost("Automatic Selection", static_cast<ConnectProtocolType>(0), false);
        }
    } else if (state == CONNECTED) {
        AgentIfc* agent = getAgentIfc(true);
        const VPNStats stats = agent != nullptr ? agent->getStats() : VPNStats();
        proceed = stats.hasSessionInfo();
        const std::string gatewayMessage = stats.getStatValue(VPNStats::GQFMessage);
        // A missing gateway message shows up as the translated not-available text, not as an empty
        // string, which is why the comparison value is translated as well.
        const bool present = gatewayMessage != notAvailable;
        // True just for the step from Connecting to Connected. A refresh reports Connected with
        // previous Connected, so the policy alert is not raised again each time the network
        // changes.
        const bool first = previous == CONNECTING && present;
        m_quarantineMessage.store(false);
        if (isOperatingMode(OM_QUARANTINED)) {
            m_quarantineMessage.store(first);
            if (present) {
                prompt.addPromptEntry(new PromptEntry(PromptEntry::Banner,
                                                      MsgCatalog::translate("Quarantine Remediation Messages"),
                                                      Prompt_Banner, gatewayMessage, PromptEntryBase::EmptyLabelValues));
            }
            // Under always-on the button offers Reconnect instead of Disconnect, and the
            // connection manager is told that a reconnect from quarantine is meant. Both branches
            // fill the message, so the general state message is not made below and
            // stateMessageMade stays false.
            if (isOperatingMode(OM_ALWAYS_ON)) {
                prompt.setSubmitButtonName(MsgCatalog::translate("Reconnect"));
                message.setMessage("To attempt a normal connection, select Reconnect.");
                if (connectMgr != nullptr) {
                    connectMgr->SetQuarantinedReconnect(true);
                }
            } else {
                prompt.setSubmitButtonName(MsgCatalog::translate("Disconnect"));
                message.setMessage("To attempt a normal connection please reconnect.");
            }
            statusPanel = true;
        } else {
            alertText = MsgCatalog::translate(
                            "Security policies were applied to your session, access to some resources may be "
                            "blocked. Your system administrator provided the following information to help you "
                            "understand and remedy the security conditions:") +
                        "\n\n" + gatewayMessage;
            postAlert = first;
        }
        // The stored connect prompt is reset once the connection is up. The lock ends with this
        // branch, before the panel or notice is sent, so it is not held across the callback queue.
        ConnectLockGuard guard(*this);
        if (m_pConnectPromptInfo != nullptr) {
            m_pConnectPromptInfo->reset();
        }
    }

    bool stateMessageMade = false;
    // A message set above takes precedence. stateMessageMade records where the text came from, and
    // later notices use that mark to judge whether the one before them was a state notice.
    if (message.isMessageEmpty() && withPrompts && proceed) {
        getStateMessage(state, previous, subState, net.environment, message);
        stateMessageMade = true;
    }

    // The panel is sent even if the state is not new or prompts are off; it then carries the
    // network status line without a state message. An empty text leaves m_stateNotice alone, as no
    // notice was shown.
    if (statusPanel) {
        const std::string status = getNetworkStatusText(state, subState, net.environment, net.control);
        prompt.insertPromptEntry(new PromptEntry(PromptEntry::NetAccess, status, Prompt_Header,
                                                 PromptEntryBase::EmptyString, PromptEntryBase::EmptyLabelValues));
        std::string text;
        MsgCatalog::getMessage(message, text, true);
        prompt.setMessage(text);
        prompt.setConnectPromptType(STATUS_PANEL);
        setUserPrompt(prompt);
        if (!text.empty()) {
            m_stateNotice.store(stateMessageMade);
        }
    } else if (proceed && withPrompts &&
               !(state == DISCONNECTED && connectMgr != nullptr && connectMgr->isConnectRequestActive())) {
        // Reached without a panel. A Disconnected during an active connect request is left out by
        // the condition, because the attempt goes on and will report its own outcome.
        postNotice(nullptr, &message, MSG_INFO, false, false, stateMessageMade, false,
                   isOperatingMode(OM_SUPPRESS_CONNECTION_ERROR_POPUPS));
    }

    // The gateway's policy text is for the user to read even while error pop-ups are suppressed.
    if (postAlert) {
        postNotice(&alertText, nullptr, MSG_ALERT, false, false, false, false, false);
    }
}

// m_captivePortalShown carries over from one report to the next: the plan receives the old value
// and gives back the new one, which is stored whether or not a text results. The window hint
// precedes the text, so the window is asked for before there is something to read.
void ClientIfcInternal::setCurrentStateErrorMessage(VPNState state, uint32_t connectFailureReason)
{
    const bool suppressFlag = suppressConnectionErrorPopups();
    const NoticeRules::ErrorMessagePlan plan = NoticeRules::planStateErrorMessage(
        state, connectFailureReason, getCurrentNetEnvState(), m_captivePortalShown.load(), suppressFlag);
    m_captivePortalShown.store(plan.captivePortalShown);
    std::string text;
    if (plan.showWindow) {
        setWMHint(SHOWWINDOW, WMHR_API);
    }
    if (plan.text == NoticeRules::ErrorMessagePlan::CAPTIVE_PORTAL) {
        text = getCaptivePortalDetectedMsg();
    } else if (plan.text == NoticeRules::ErrorMessagePlan::CONNECT_FAILURE) {
        text = NoticeRules::CONNECT_FAILURE_TEXT;
    }
    if (!text.empty()) {
        // An attempt the agent or the automatic connect started fails as a warning.
        postNotice(&text, nullptr, MSG_ERROR, false, false, true, false,
                   suppressFlag || isOperatingMode(OM_SUPPRESS_CONNECTION_ERROR_POPUPS));
    }
}

// The policy and the snapshot are fetched before the connect lock is taken, so neither the
// preference manager nor m_networkLock is entered while it is held.
std::string ClientIfcInternal::getCaptivePortalDetectedMsg()
{
    const bool remediationAllowed = policyAllowsCaptivePortalRemediation();
    const NetworkSnapshot net = networkSnapshot();
    ConnectLockGuard guard(*this);
    return NoticeRules::getCaptivePortalDetectedMsg(net.type, remediationAllowed, net.control, net.ownBrowser);
}

bool ClientIfcInternal::policyAllowsCaptivePortalRemediation()
{
    return NoticeRules::policyAllowsCaptivePortalRemediation(isOperatingMode(OM_ALWAYS_ON), std::bind_front(&ClientIfcInternal::readPreferenceValue, this));
}

// Judged from the always-on bit and the current network control state, without reading
// preferences. policyAllowsCaptivePortalRemediation answers the separate question of what the
// policy permits.
bool ClientIfcInternal::CanRemediateCaptivePortal()
{
    return NoticeRules::canRemediateCaptivePortal(isOperatingMode(OM_ALWAYS_ON), getCurrentNetCtrlState());
}

// Both notice overloads take pop-up suppression from the operating mode. The state prompt and
// error code calls postNotice directly where it needs a different rule, as for the gateway's
// policy alert.
void ClientIfcInternal::notice(const std::string& text, MessageType type, bool clearFirst, bool force,
                               bool stateNotice, bool sensitive)
{
    postNotice(&text, nullptr, type, clearFirst, force, stateNotice, sensitive,
               isOperatingMode(OM_SUPPRESS_CONNECTION_ERROR_POPUPS));
}

void ClientIfcInternal::notice(const MsgWithArg& text, MessageType type, bool clearFirst, bool force,
                               bool stateNotice, bool sensitive)
{
    postNotice(nullptr, &text, type, clearFirst, force, stateNotice, sensitive,
               isOperatingMode(OM_SUPPRESS_CONNECTION_ERROR_POPUPS));
}

// One of text and message must be non-null; with both given, the message is used, and with neither
// the text pointer would be dereferenced as null. The notice is logged whether or not it is
// delivered, and m_stateNotice then remembers its kind for the next decision.
void ClientIfcInternal::postNotice(const std::string* text, const MsgWithArg* message, MessageType type,
                                   bool clearFirst, bool force, bool stateNotice, bool sensitive,
                                   bool suppressPopups)
{
    std::string shown;
    if (message != nullptr) {
        MsgWithArg copy(*message);
        MsgCatalog::getMessage(copy, shown, true);
    }
    const std::string& full = message != nullptr ? shown : *text;
    const bool empty = message != nullptr ? message->isMessageEmpty() : text->empty();
    const std::string logText = NoticeRules::noticeLogText(full, sensitive);
    // The rendered text may be sensitive, so it is wiped as soon as the log form exists. For a
    // message, full refers to this same string and must not be used after this line; empty and
    // logText are worked out beforehand for that reason. A caller's own text is not wiped here.
    ApiUtil::WipeString(shown);

    if (isEventShutdown()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Notice received when API service not ready:\n%s", logText.c_str());
        return;
    }
    CAppLog::LogMessage(3021, NoticeRules::getNoticeTypeText(type).c_str(), logText.c_str());

    // Decided while m_stateNotice still describes the previous notice. The type that comes back
    // may differ from the one asked for, so delivery uses delivery.type while the log keeps the
    // original.
    const NoticeRules::NoticeDelivery delivery = NoticeRules::decideNoticeDelivery(
        type, suppressPopups, force, m_stateNotice.load(), stateNotice, sensitive);
    if (delivery.deliver) {
        if (clearFirst) {
            m_pEventMgr->addMessage(std::string(), MSG_INFO, false);
        }
        if (message != nullptr) {
            MsgWithArg copy(*message);
            m_pEventMgr->addMessage(copy, delivery.type, sensitive);
        } else {
            m_pEventMgr->addMessage(*text, delivery.type, sensitive);
        }
    }
    // Updated even for a notice that was held back. An empty one, which shows nothing, does not
    // change what the last notice was.
    if (!empty) {
        m_stateNotice.store(stateNotice);
    }
}

std::string ClientIfcInternal::getNoticeTypeText(MessageType type)
{
    return NoticeRules::getNoticeTypeText(type);
}

void ClientIfcInternal::ExitNotice(const std::string& text, int exitCode)
{
    const std::string translated = MsgCatalog::translate(text.c_str());
    {
        CManualLockGuard guard(m_exitNoticeLock);
        // Stored before the shutdown test, so getExitNoticeText can still answer the text if the
        // event manager is no longer told. The lock covers just this assignment.
        m_exitNoticeText = translated;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "%s", translated.c_str());
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Exit notice received when API service not ready.\n%s",
                      translated.c_str());
        return;
    }
    m_pEventMgr->setExitNotice(translated, exitCode);
}

std::string ClientIfcInternal::getExitNoticeText()
{
    CManualLockGuard guard(m_exitNoticeLock);
    return m_exitNoticeText;
}

void ClientIfcInternal::setWMHint(WMHint hint, WMHintReason reason)
{
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Received when API service not ready.");
        return;
    }
    m_pEventMgr->setWMHint(hint, reason);
}

void ClientIfcInternal::RefreshPreferences()
{
    if (m_pPreferenceMgr == nullptr) {
        return;
    }
    // Loads the profile already in use once more. A failure is logged and not passed on, so the
    // Connected report that asked for the reload continues.
    const long rc =
        m_pPreferenceMgr->loadPreferences("", m_pPreferenceMgr->getCurrentProfile(), false, preferenceTunnelScope());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "PreferenceMgr::loadPreferences", rc);
    }
}

void ClientIfcInternal::processMinimize()
{
    std::string value;
    const long rc = readPreferenceValue(MinimizeOnConnect, value);
    if (rc != 0) {
        CAppLog::LogReturnCode(__func__, __FILE__, __LINE__, Logging::IMPORTANCE_WARNING,
                               "PreferenceMgr::getPreferenceValue", static_cast<unsigned int>(rc), "MinimizeOnConnect",
                               nullptr);
        return;
    }
    // Only the exact text "true" asks for minimizing; another value, even an unexpected one,
    // leaves the window as it is. A set m_quarantineMessage also holds the hint back.
    if (value == "true" && !m_quarantineMessage.load()) {
        setWMHint(MINIMIZE, WMHR_API);
    }
}

void ClientIfcInternal::setBanner(const std::string& banner)
{
    // The flag is cleared before the question goes out. Cleared afterwards, it would wipe out an
    // answer given inside the question's own callback, and the waiting attempt would find none.
    // The other questions below keep the same order.
    clearUserSetResponseFlag();
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Notice received when API service not ready");
        return;
    }
    m_pEventMgr->setBanner(banner);
    deliverQuestionAtOnce();
}

// The answers wake the attempt that waits for them in either model: without the event
// model it waits on the thread that asked, for an answer given inside the question's
// callback (before the wait) or later on any thread.
void ClientIfcInternal::setBannerResponse(bool accepted)
{
    ConnectLockGuard guard(*this);
    // The answer is stored before the event is signalled, all under the connect lock, so a thread
    // woken by the event finds both the flag and the value in place.
    m_userResponseSet = true;
    m_userResponse = accepted;
    if (m_pConnectMgr != nullptr) {
        m_pConnectMgr->activateUserResponseEvent();
    }
}

void ClientIfcInternal::setPreConnectReminder(const std::string& reminder)
{
    clearUserSetResponseFlag();
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Notice received when API service not ready");
        return;
    }
    m_pEventMgr->setPreConnectReminder(reminder);
    deliverQuestionAtOnce();
}

// Because the flag is not set, isUserResponseSet stays false after an acknowledgement. Whoever
// waits for the reminder must go by the event alone.
void ClientIfcInternal::setPreConnectReminderResponse()
{
    // The reminder only needs acknowledging: no answer is stored.
    ConnectLockGuard guard(*this);
    if (m_pConnectMgr != nullptr) {
        m_pConnectMgr->activateUserResponseEvent();
    }
}

void ClientIfcInternal::setCertBlocked(const std::string& text)
{
    clearUserSetResponseFlag();
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Cert blocked error received when API service not ready");
        return;
    }
    m_pEventMgr->setCertBlocked(text);
    deliverQuestionAtOnce();
}

// Shares the yes-or-no answer with the banner and the certificate warning. Nothing records which
// question an answer belongs to, so one question must be settled before the next is asked.
void ClientIfcInternal::setCertBlockedResponse(bool connectAnyway)
{
    setBannerResponse(connectAnyway);
}

void ClientIfcInternal::setCertWarning(const std::string& text, const std::list<std::string>& reasons,
                                       bool importAllowed)
{
    clearUserSetResponseFlag();
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Cert warning received when API service not ready");
        return;
    }
    m_pEventMgr->setCertWarning(text, reasons, importAllowed);
    deliverQuestionAtOnce();
}

// The import choice has its own field and is written before the event, together with the answer.
// Clearing the flag does not reset it, so it is meaningful only after a certificate warning has
// been answered.
void ClientIfcInternal::setCertWarningResponse(bool connectAnyway, bool importCertificate)
{
    ConnectLockGuard guard(*this);
    m_userResponseSet = true;
    m_userResponse = connectAnyway;
    m_certImportResponse = importCertificate;
    if (m_pConnectMgr != nullptr) {
        m_pConnectMgr->activateUserResponseEvent();
    }
}

bool ClientIfcInternal::getUserResponse()
{
    ConnectLockGuard guard(*this);
    return m_userResponse;
}

bool ClientIfcInternal::isUserResponseSet()
{
    ConnectLockGuard guard(*this);
    return m_userResponseSet;
}

bool ClientIfcInternal::getCertImportResponse()
{
    ConnectLockGuard guard(*this);
    return m_certImportResponse;
}

// Drops the mark but not the value: after a yes to one question, getUserResponse still answers
// true while the next one is open. Callers must test isUserResponseSet before they trust the
// value.
void ClientIfcInternal::clearUserSetResponseFlag()
{
    ConnectLockGuard guard(*this);
    m_userResponseSet = false;
}

// This is a field guarded by the connect lock, separate from the
// OM_SUPPRESS_CONNECTION_ERROR_POPUPS mode bit. setCurrentStateErrorMessage gives the field to its
// plan and suppresses the pop-up if either is set.
bool ClientIfcInternal::suppressConnectionErrorPopups()
{
    ConnectLockGuard guard(*this);
    return m_suppressErrorPopups;
}

// Finds the cause by elimination. If full capabilities were not requested, that is the reason; if
// they were and the agent link is up, another application holds them; without a link the service
// itself is unavailable. The order matters, as a missing link says nothing about an application
// that did not ask.
void ClientIfcInternal::notifyNoConnect()
{
    if (!m_requestedFullCapabilities.load()) {
        notice("Connect capability is unavailable. The function was not requested by this application. Contact your "
               "system administrator.",
               MSG_ERROR, false, false, false, false);
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "Connect capability is unavailable. The function was not requested by this application.");
        return;
    }
    AgentIfc* agent = getAgentIfc(true);
    if (agent != nullptr && agent->IsIpcConnected()) {
        notice("Connect capability is unavailable. Another Vexlo Morrowline application acquired it. Terminating the "
               "other application and restarting this application may resolve this issue. Otherwise, contact your "
               "system administrator.",
               MSG_ERROR, false, false, false, false);
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "Connect capability is unavailable. Another Vexlo Morrowline application acquired it.");
        return;
    }
    notice("Connect capability is unavailable because the VPN service is unavailable.", MSG_ERROR, false, false, false,
           false);
    CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                  "Connect capability is unavailable because the VPN service is unavailable.");
}

void ClientIfcInternal::linuxCertImportWarnUser() {}

void ClientIfcInternal::linuxCertImportWarnUserResponse(bool) {}

// The connection manager is used without a null test, so callers must have checked it, as
// reportState does before it gets here. A failed attempt is logged only; the Disconnected that led
// here has already been dropped by the caller.
void ClientIfcInternal::failOverToBackupHost()
{
    // The fail-over notifies the agent of the backup host and waits for its answer: the
    // connect thread does it in the event model; without it, a report on the agent link's
    // thread (which alone reads that answer) hands it to the request thread.
    const auto failOver = [this](bool queue) {
        const long rc = m_pConnectMgr->AttemptBackupServers(queue);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::AttemptBackupServers", rc);
        }
    };
    if (isUsingEventModel()) {
        failOver(true);
        return;
    }
    // failOver is captured by copy because the request thread may run it after this method has
    // returned, when a reference to the local would dangle. A true result means the work was
    // handed over; otherwise it runs below on the calling thread.
    if (handOffFromLibraryThread("The fail-over to a backup host", [failOver] {
            const DeliveryDeferral deferral;
            failOver(false);
        })) {
        return;
    }
    failOver(false);
}

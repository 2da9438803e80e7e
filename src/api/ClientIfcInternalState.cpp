// Tunnel state, network states, notices, banners and certificate decisions of the API core
// (see ClientIfcInternal.h). Minimal forms: each state change and notice is queued for the
// application as it comes; the state-driven prompts, error messages and suppression rules
// are not applied here yet.
#include "api/ClientIfcInternal.h"

#include "api/EventMgr.h"
#include "api/IConnectMgr.h"
#include "api/StateText.h"
#include "common/CAppLog.h"
#include "common/MsgCatalog.h"
#include "common/MsgWithArg.h"
#include "ipc/AgentIfc.h"

void ClientIfcInternal::initState(VPNState state, VPNState previous, VPNSubState subState)
{
    setState(state, previous, subState, true, false, true);
}

void ClientIfcInternal::setState(VPNState state, VPNState previous, VPNSubState subState, bool notify,
                                 bool force)
{
    setState(state, previous, subState, notify, force, false);
}

void ClientIfcInternal::setState(VPNState state, VPNState, VPNSubState subState, bool, bool refresh,
                                 bool)
{
    if (m_pEventMgr == nullptr || m_pEventMgr->isShutdown()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Called when API service not ready.");
        return;
    }
    const std::string text = getStateText(state, subState, getCurrentNetEnvState(), "");
    m_pEventMgr->setState(state, subState, text, refresh);
}

VPNState ClientIfcInternal::getCurrentState()
{
    if (m_pEventMgr == nullptr || m_pEventMgr->isShutdown() || m_pAgentIfc == nullptr) {
        CAppLog::LogDebugMessage("getCurrentState", __FILE__, __LINE__, Logging::IMPORTANCE_WARNING,
                                 "API service not ready");
        return STATE_UNKNOWN;
    }
    return AgentIfc::convertState(m_pAgentIfc->getCurrentState());
}

VPNSubState ClientIfcInternal::getCurrentSubState()
{
    if (m_pAgentIfc == nullptr) {
        return VPNSS_NORMAL;
    }
    return AgentIfc::convertSubState(m_pAgentIfc->getCurrentSubState());
}

VPNSubState ClientIfcInternal::getPreviousSubState()
{
    if (m_pAgentIfc == nullptr) {
        return VPNSS_NORMAL;
    }
    return AgentIfc::convertSubState(m_pAgentIfc->getPreviousSubState());
}

void ClientIfcInternal::getState()
{
    if (m_pEventMgr != nullptr && m_pEventMgr->isAttached()) {
        m_pEventMgr->notifyState();
        return;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "API service not ready.");
}

std::string ClientIfcInternal::getStateText(VPNState state, VPNSubState subState,
                                            NETENV_STATE environment, const std::string& host)
{
    return StateText::getStateText(state, subState, environment, host);
}

std::string ClientIfcInternal::getStateText()
{
    return getStateText(getCurrentState(), getCurrentSubState(), getCurrentNetEnvState(), "");
}

void ClientIfcInternal::getStateMessage(VPNState, VPNState, VPNSubState, NETENV_STATE, MsgWithArg&) {}

std::string ClientIfcInternal::getQuarantinedStatusText()
{
    return StateText::getQuarantinedStatusText();
}

void ClientIfcInternal::setNetworkStates(NETENV_STATE environment, NETCTRL_STATE control,
                                         NETWORK_TYPE type, bool ownBrowser, bool)
{
    CManualLockGuard guard(m_networkLock);
    if (environment != m_netEnvState) {
        m_prevNetEnvState = m_netEnvState;
    }
    m_netEnvState = environment;
    m_netCtrlState = control;
    m_netType = type;
    m_ownBrowserForCaptivePortal = ownBrowser;
}

void ClientIfcInternal::refreshOperatingModeForCurrentNetStates() {}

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

std::string ClientIfcInternal::getNetTypeText(NETWORK_TYPE)
{
    return "Unknown";
}

std::string ClientIfcInternal::getNetworkStatusText(VPNState, VPNSubState, NETENV_STATE environment,
                                                    NETCTRL_STATE control)
{
    return StateText::getNetworkStatusSimpleText(environment, control);
}

std::string ClientIfcInternal::getNetworkStatusSimpleText(NETENV_STATE environment, NETCTRL_STATE control)
{
    return StateText::getNetworkStatusSimpleText(environment, control);
}

void ClientIfcInternal::setLastVpnError(VPNError error)
{
    CManualLockGuard guard(m_connectLock);
    m_lastVpnError = error;
}

VPNError ClientIfcInternal::getLastVpnError()
{
    CManualLockGuard guard(m_connectLock);
    return m_lastVpnError;
}

long ClientIfcInternal::getLastDisconnectTime()
{
    return m_lastDisconnectTime.load();
}

void ClientIfcInternal::resetLastDisconnectTime(long time)
{
    m_lastDisconnectTime.store(time);
}

void ClientIfcInternal::setLastDisconnectTime(long time)
{
    long current = m_lastDisconnectTime.load();
    while (current != 0 && !m_lastDisconnectTime.compare_exchange_weak(current, time)) {
    }
}

void ClientIfcInternal::setCurrentStatePrompts(VPNState, VPNState, VPNSubState, bool, bool) {}

void ClientIfcInternal::setCurrentStateErrorMessage(VPNState, uint32_t) {}

std::string ClientIfcInternal::getCaptivePortalDetectedMsg()
{
    return "";
}

bool ClientIfcInternal::policyAllowsCaptivePortalRemediation()
{
    return false;
}

bool ClientIfcInternal::CanRemediateCaptivePortal()
{
    return !isOperatingMode(OM_ALWAYS_ON) || getCurrentNetCtrlState() != NETCTRL_RESTRICTED;
}

void ClientIfcInternal::notice(const std::string& text, MessageType type, bool, bool, bool stateNotice,
                               bool sensitive)
{
    if (m_pEventMgr == nullptr || m_pEventMgr->isShutdown()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Notice received when API service not ready");
        return;
    }
    if (!text.empty()) {
        m_stateNotice.store(stateNotice);
    }
    m_pEventMgr->addMessage(text, type, sensitive);
}

void ClientIfcInternal::notice(const MsgWithArg& text, MessageType type, bool, bool, bool stateNotice,
                               bool sensitive)
{
    if (m_pEventMgr == nullptr || m_pEventMgr->isShutdown()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Notice received when API service not ready");
        return;
    }
    m_stateNotice.store(stateNotice);
    MsgWithArg copy(text);
    m_pEventMgr->addMessage(copy, type, sensitive);
}

std::string ClientIfcInternal::getNoticeTypeText(MessageType)
{
    return "unknown";
}

void ClientIfcInternal::ExitNotice(const std::string& text, int exitCode)
{
    const std::string translated = MsgCatalog::translate(text.c_str());
    {
        CManualLockGuard guard(m_exitNoticeLock);
        m_exitNoticeText = translated;
    }
    if (m_pEventMgr == nullptr || m_pEventMgr->isShutdown()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Exit notice received when API service not ready.");
        return;
    }
    m_pEventMgr->setExitNotice(translated, exitCode);
}

void ClientIfcInternal::setWMHint(WMHint hint, WMHintReason reason)
{
    if (m_pEventMgr == nullptr || m_pEventMgr->isShutdown()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Received when API service not ready.");
        return;
    }
    m_pEventMgr->setWMHint(hint, reason);
}

void ClientIfcInternal::processMinimize() {}

void ClientIfcInternal::setBanner(const std::string& banner)
{
    clearUserSetResponseFlag();
    if (m_pEventMgr != nullptr && !m_pEventMgr->isShutdown()) {
        m_pEventMgr->setBanner(banner);
    }
}

void ClientIfcInternal::setBannerResponse(bool accepted)
{
    CManualLockGuard guard(m_connectLock);
    m_userResponseSet = true;
    m_userResponse = accepted;
    if (isUsingEventModel() && m_pConnectMgr != nullptr) {
        m_pConnectMgr->activateUserResponseEvent();
    }
}

void ClientIfcInternal::setPreConnectReminder(const std::string& reminder)
{
    clearUserSetResponseFlag();
    if (m_pEventMgr != nullptr && !m_pEventMgr->isShutdown()) {
        m_pEventMgr->setPreConnectReminder(reminder);
    }
}

void ClientIfcInternal::setPreConnectReminderResponse()
{
    CManualLockGuard guard(m_connectLock);
    if (isUsingEventModel() && m_pConnectMgr != nullptr) {
        m_pConnectMgr->activateUserResponseEvent();
    }
}

void ClientIfcInternal::setCertBlocked(const std::string& text)
{
    clearUserSetResponseFlag();
    if (m_pEventMgr != nullptr && !m_pEventMgr->isShutdown()) {
        m_pEventMgr->setCertBlocked(text);
    }
}

void ClientIfcInternal::setCertBlockedResponse(bool connectAnyway)
{
    setBannerResponse(connectAnyway);
}

void ClientIfcInternal::setCertWarning(const std::string& text, const std::list<std::string>& reasons,
                                       bool importAllowed)
{
    clearUserSetResponseFlag();
    if (m_pEventMgr != nullptr && !m_pEventMgr->isShutdown()) {
        m_pEventMgr->setCertWarning(text, reasons, importAllowed);
    }
}

void ClientIfcInternal::setCertWarningResponse(bool connectAnyway, bool importCertificate)
{
    CManualLockGuard guard(m_connectLock);
    m_userResponseSet = true;
    m_userResponse = connectAnyway;
    m_certImportResponse = importCertificate;
    if (isUsingEventModel() && m_pConnectMgr != nullptr) {
        m_pConnectMgr->activateUserResponseEvent();
    }
}

bool ClientIfcInternal::getUserResponse()
{
    CManualLockGuard guard(m_connectLock);
    return m_userResponse;
}

bool ClientIfcInternal::isUserResponseSet()
{
    CManualLockGuard guard(m_connectLock);
    return m_userResponseSet;
}

bool ClientIfcInternal::getCertImportResponse()
{
    CManualLockGuard guard(m_connectLock);
    return m_certImportResponse;
}

void ClientIfcInternal::clearUserSetResponseFlag()
{
    CManualLockGuard guard(m_connectLock);
    m_userResponseSet = false;
}

bool ClientIfcInternal::suppressConnectionErrorPopups()
{
    CManualLockGuard guard(m_connectLock);
    return m_suppressErrorPopups;
}

void ClientIfcInternal::notifyNoConnect()
{
    notice("The VPN client is not connected to the VPN service.", MSG_ERROR, false, false, false, false);
}

void ClientIfcInternal::linuxCertImportWarnUser() {}

void ClientIfcInternal::linuxCertImportWarnUserResponse(bool) {}

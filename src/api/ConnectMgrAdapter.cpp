// The connection manager behind the API core's IConnectMgr, and the core's services behind
// the manager's IConnectMgrHost; every call is forwarded as it is.
#include "api/ConnectMgrAdapter.h"

#include "api/ClientIfcInternal.h"
#include "ipc/AgentIfc.h"
#include "ipc/ProxyIfc.h"
#include "prefs/ProfileMgr.h"
#include "prefs/UserPreferences.h"
#include "vpnapi/ConnectPromptInfo.h"

#include <utility>

// The owner argument is unnamed and unused, because the core is taken from the agent link itself.
// The dynamic_cast gives null both for a client of another type and for a null client, so one test
// covers the two cases. Nothing is constructed then, and the caller has to cope with a null
// manager.
IConnectMgr* ConnectMgrAdapter::create(ClientIfcBase&, AgentIfc& agent)
{
    auto* core = dynamic_cast<ClientIfcInternal*>(agent.getClient());
    if (core == nullptr) {
        return nullptr;
    }
    // The adapter is made with plain new and handed out as a raw IConnectMgr pointer, so whoever
    // receives it has to delete it. The default timings apply here; a caller wanting others uses
    // the constructor.
    return new ConnectMgrAdapter(*core, agent);
}

// The manager receives this adapter as its host before the constructor has finished. m_core is
// bound by then, so plain forwards would work during the manager's construction, but m_pMgr is
// still null. The manager's constructor must therefore not raise a form, since setUserPrompt and
// setProxyAuthPrompts go through m_pMgr.
ConnectMgrAdapter::ConnectMgrAdapter(ClientIfcInternal& core, AgentIfc& agent,
                                     const ConnectMgr::Timings& timings)
    : m_core(core), m_pMgr(std::make_unique<ConnectMgr>(static_cast<IConnectMgrHost&>(*this), agent, timings))
{
}

// Members are destroyed in reverse order of declaration: the manager goes first, while the
// reference to the core is still there for host calls made during its teardown. This holds as long
// as the core outlives the adapter.
ConnectMgrAdapter::~ConnectMgrAdapter() = default;

// ---- IConnectMgr ----

void ConnectMgrAdapter::run() { m_pMgr->run(); }
// The waiting happens inside the manager on the calling thread. The adapter takes no lock around a
// forward, so stopEventLoop and releaseWaits can still get through from another thread meanwhile.
long ConnectMgrAdapter::WaitForConnectThreadToStart() { return m_pMgr->WaitForConnectThreadToStart(); }
void ConnectMgrAdapter::stopEventLoop() { m_pMgr->stopEventLoop(); }
void ConnectMgrAdapter::releaseWaits() { m_pMgr->releaseWaits(); }

bool ConnectMgrAdapter::connectRequest(const std::string& host, bool eventModel, bool notifyAgent)
{
    // The two flags are both bool and sit side by side, so swapping them would compile without
    // complaint; keep the order of the interface.
    return m_pMgr->connectRequest(host, eventModel, notifyAgent);
}

bool ConnectMgrAdapter::userResponse(bool eventModel) { return m_pMgr->userResponse(eventModel); }
long ConnectMgrAdapter::cancelUserAuth(bool eventModel) { return m_pMgr->cancelUserAuth(eventModel); }
long ConnectMgrAdapter::Disconnect() { return m_pMgr->Disconnect(); }
long ConnectMgrAdapter::setNewTunnelGroup(const std::string& group) { return m_pMgr->setNewTunnelGroup(group); }

void ConnectMgrAdapter::setConnectRequestComplete(bool eventModel)
{
    m_pMgr->setConnectRequestComplete(eventModel);
}

long ConnectMgrAdapter::AttemptBackupServers(bool eventModel) { return m_pMgr->AttemptBackupServers(eventModel); }

void ConnectMgrAdapter::setProxyCredentials(const ProxyIfc& proxy)
{
    // The manager keeps its own copy; it takes the argument by reference only.
    ProxyIfc copy(proxy);
    // The argument is a local that ends with this call. A manager that kept a reference or pointer
    // to it, and not a copy, would be left with a dangling one.
    m_pMgr->setProxyCredentials(copy);
}

void ConnectMgrAdapter::SetQuarantinedReconnect(bool reconnect) { m_pMgr->SetQuarantinedReconnect(reconnect); }
bool ConnectMgrAdapter::ShouldAutoSCEPEnroll(bool resetGroup) { return m_pMgr->ShouldAutoSCEPEnroll(resetGroup); }

void ConnectMgrAdapter::setExternalSSOLogoutUrlFromAgent(const std::string& url)
{
    m_pMgr->setExternalSSOLogoutUrlFromAgent(url);
}

long ConnectMgrAdapter::SetInboundIpcMessage(CIpcMessage* message, bool queue)
{
    // The pointer goes on as it came: it is not tested for null here, and the adapter neither
    // copies nor frees the message.
    return m_pMgr->SetInboundIpcMessage(message, queue);
}

long ConnectMgrAdapter::activateTunnelInitiationCompletionEvent()
{
    return m_pMgr->activateTunnelInitiationCompletionEvent();
}

void ConnectMgrAdapter::activateUserResponseEvent() { m_pMgr->activateUserResponseEvent(); }
// The prompt is passed by reference, so whatever the manager changes in it is seen by the caller.
void ConnectMgrAdapter::onUserPromptRequested(ConnectPromptInfo& prompt) { m_pMgr->onUserPromptRequested(prompt); }
void ConnectMgrAdapter::cancelAuthIdleTimer() { m_pMgr->cancelAuthIdleTimer(); }
bool ConnectMgrAdapter::isConnectRequestActive() { return m_pMgr->isConnectRequestActive(); }
bool ConnectMgrAdapter::isConnectRequestFailed() { return m_pMgr->isConnectRequestFailed(); }
bool ConnectMgrAdapter::isAuthCancelled() { return m_pMgr->isAuthCancelled(); }
bool ConnectMgrAdapter::isAggAuthEnabled() { return m_pMgr->isAggAuthEnabled(); }
bool ConnectMgrAdapter::isLastConnectType(ConnectPromptType type) { return m_pMgr->isLastConnectType(type); }
std::string ConnectMgrAdapter::getConnectHost() { return m_pMgr->getConnectHost(); }
std::string ConnectMgrAdapter::GetConnectHostCurrent() { return m_pMgr->GetConnectHostCurrent(); }
bool ConnectMgrAdapter::hasBackupServers() { return m_pMgr->hasBackupServers(); }
// The two sides spell this name differently: Pvh in the interface, PVH in the manager. The
// override has to keep the interface's spelling.
bool ConnectMgrAdapter::isPvhTokenVerified() { return m_pMgr->isPVHTokenVerified(); }
bool ConnectMgrAdapter::hasPendingLocalRequest(unsigned int kind) { return m_pMgr->hasPendingLocalRequest(kind); }
void ConnectMgrAdapter::SetConnectHost(const std::string& host) { m_pMgr->SetConnectHost(host); }

// ---- IConnectMgrHost ----

void ConnectMgrAdapter::notice(const std::string& text, MessageType type, bool clearFirst, bool force,
                               bool stateNotice, bool sensitive)
{
    // Four bools follow the type in a row, so a mixed-up order would still compile. Exchanging the
    // last two, for example, would lose the sensitive mark, and with it the masking that EventMgr
    // applies to such texts in its log.
    m_core.notice(text, type, clearFirst, force, stateNotice, sensitive);
}

void ConnectMgrAdapter::notice(const MsgWithArg& text, MessageType type, bool clearFirst, bool force,
                               bool stateNotice, bool sensitive)
{
    m_core.notice(text, type, clearFirst, force, stateNotice, sensitive);
}

void ConnectMgrAdapter::setState(VPNState state, VPNState previous, VPNSubState subState, bool announce,
                                 bool force)
{
    // The new state comes first and the previous one second. Both have the same type, so the
    // compiler would not notice a swap that reports the transition backwards.
    m_core.setState(state, previous, subState, announce, force);
}

// Read from the core on each call and not cached, so the manager sees a change made by another
// thread since its last question.
VPNState ConnectMgrAdapter::getCurrentState() { return m_core.getCurrentState(); }
NETENV_STATE ConnectMgrAdapter::getCurrentNetEnvState() { return m_core.getCurrentNetEnvState(); }
bool ConnectMgrAdapter::isOperatingMode(OperatingMode mode) { return m_core.isOperatingMode(mode); }
void ConnectMgrAdapter::setOperatingMode(OperatingMode mode) { m_core.setOperatingMode(mode); }
void ConnectMgrAdapter::unsetOperatingMode(OperatingMode mode) { m_core.unsetOperatingMode(mode); }
void ConnectMgrAdapter::setStandaloneConnection(bool standalone) { m_core.setStandaloneConnection(standalone); }
void ConnectMgrAdapter::setDefaultHost(const std::string& host) { m_core.setDefaultHost(host); }
time_t ConnectMgrAdapter::getLastDisconnectTime() { return static_cast<time_t>(m_core.getLastDisconnectTime()); }
// The manager counts in time_t, while the core's function takes a long; the conversion is made
// here so that neither side needs to know the other's type.
void ConnectMgrAdapter::resetLastDisconnectTime(time_t time) { m_core.resetLastDisconnectTime(static_cast<long>(time)); }
std::string ConnectMgrAdapter::getMgmtTunnelHostname() { return m_core.getMgmtTunnelHostname(); }
bool ConnectMgrAdapter::isUsingEventModel() { return m_core.isUsingEventModel(); }
bool ConnectMgrAdapter::isEventShutdown() { return m_core.isEventShutdown(); }
bool ConnectMgrAdapter::runOnRequestThread(const char* name, std::function<void()> work)
{
    // The parameter is this function's own copy, so it can be moved on without another copy of
    // what the callable captured.
    return m_core.runOnRequestThread(name, std::move(work));
}
bool ConnectMgrAdapter::isStandaloneConnection() { return m_core.isStandaloneConnection(); }
bool ConnectMgrAdapter::suppressConnectionErrorPopups() { return m_core.suppressConnectionErrorPopups(); }
// The manager's forms: which attempt raised one is noted before the application can see
// (and answer) it, and a form of an attempt that has ended is not shown.
long ConnectMgrAdapter::setUserPrompt(ConnectPromptInfo& prompt)
{
    // This also records the form, so it has to be asked once per form and before the core is
    // called. A refused form returns 0 and not an error code, so the manager does not take the
    // dropped form for a failure.
    if (!m_pMgr->noteFormRaised()) {
        return 0;
    }
    return m_core.setUserPrompt(prompt);
}
ConnectPromptInfo ConnectMgrAdapter::getConnectPromptInfo() { return m_core.getConnectPromptInfo(); }
void ConnectMgrAdapter::resetConnectPromptPasswordData() { m_core.resetConnectPromptPasswordData(); }
// Unlike the two forms that pass through noteFormRaised, this prompt is handed on whether or not a
// connect attempt is still running.
void ConnectMgrAdapter::sendSSoLogoutPrompt(ConnectPromptInfo& prompt) { m_core.sendSSoLogoutPrompt(prompt); }
void ConnectMgrAdapter::withdrawConnectPrompt() { m_core.withdrawConnectPrompt(); }

void ConnectMgrAdapter::setProxyAuthPrompts(ProxyIfc* proxy, const std::string& message)
{
    // There is no result to return, so a form of an ended attempt is dropped silently and the
    // proxy object is left untouched.
    if (m_pMgr->noteFormRaised()) {
        m_core.setProxyAuthPrompts(proxy, message);
    }
}

void ConnectMgrAdapter::setBanner(const std::string& banner) { m_core.setBanner(banner); }

void ConnectMgrAdapter::setCertWarning(const std::string& text, const std::list<std::string>& reasons,
                                       bool importAllowed)
{
    m_core.setCertWarning(text, reasons, importAllowed);
}

void ConnectMgrAdapter::setCertBlocked(const std::string& text) { m_core.setCertBlocked(text); }
bool ConnectMgrAdapter::getUserResponse() { return m_core.getUserResponse(); }
// Testing the flag, reading the answer and clearing the flag are separate calls into the core. The
// adapter holds no lock across them, so another thread may act in between.
bool ConnectMgrAdapter::isUserResponseSet() { return m_core.isUserResponseSet(); }
bool ConnectMgrAdapter::getCertImportResponse() { return m_core.getCertImportResponse(); }
void ConnectMgrAdapter::clearUserSetResponseFlag() { m_core.clearUserSetResponseFlag(); }

void ConnectMgrAdapter::deliverActiveHost(const std::string& host, ConnectProtocolType protocol,
                                          bool friendlyName)
{
    m_core.deliverActiveHost(host, protocol, friendlyName);
}

std::vector<std::string> ConnectMgrAdapter::getAHSHostList() { return m_core.getAHSHostList(); }
std::string ConnectMgrAdapter::getCaptivePortalDetectedMsg() { return m_core.getCaptivePortalDetectedMsg(); }
std::shared_ptr<ProfileMgr> ConnectMgrAdapter::getProfileMgr() { return m_core.getProfileMgr(); }
std::shared_ptr<UserPreferences> ConnectMgrAdapter::getUserPreferences() { return m_core.getUserPreferences(); }
void ConnectMgrAdapter::refreshOperatingModeForCurrentNetStates() { m_core.refreshOperatingModeForCurrentNetStates(); }
void ConnectMgrAdapter::setWMHint(WMHint hint, WMHintReason reason) { m_core.setWMHint(hint, reason); }
void ConnectMgrAdapter::ExitNotice(const std::string& text, int exitCode) { m_core.ExitNotice(text, exitCode); }
void ConnectMgrAdapter::insertStateToConnectPrompt(ConnectPromptInfo& prompt) { m_core.insertStateToConnectPrompt(prompt); }
void ConnectMgrAdapter::setLastVpnError(VPNError error) { m_core.setLastVpnError(error); }
std::string ConnectMgrAdapter::getDefaultHostName() { return m_core.getDefaultHostName(); }

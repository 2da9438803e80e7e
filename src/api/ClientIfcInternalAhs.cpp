// Automatic headend selection in the API core: switching the feature with its preference,
// deciding when a run is needed or the last result serves, starting the run on an API thread,
// the run's report (connect, answer the agent, or ask for proxy credentials), the status
// panel, and the active host. The run reports on its own results thread; the selection
// state, flag and host list are read and written under m_ahsLock only, and no lock of ours
// is held while a run is joined.
#include "api/ClientIfcInternal.h"

#include "api/ApiRunnable.h"
#include "api/ApiThread.h"
#include "api/EventMgr.h"
#include "api/IConnectMgr.h"
#include "common/CAppLog.h"
#include "common/HeadendSelectionStatusCodes.h"
#include "common/MsgCatalog.h"
#include "common/MsgWithArg.h"
#include "common/UITranslator.h"
#include "connect/CHeadendSelection.h"
#include "connect/CScriptingMgr.h"
#include "ipc/AgentIfc.h"
#include "ipc/ProxyIfc.h"
#include "prefs/LocalQPPolicyInfo.h"
#include "prefs/PreferenceMgr.h"
#include "prefs/ProfileMgr.h"
#include "prefs/UserPreferences.h"
#include "vpnapi/ClientIfcBase.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/PreferenceBase.h"
#include "vpnapi/PromptEntry.h"

#include <utility>

namespace {

constexpr unsigned int kReasonConnection = CHeadendSelection::REASON_CONNECTION;
constexpr unsigned int kReasonLaunch = CHeadendSelection::REASON_PROCESS_LAUNCH;
constexpr unsigned int kReasonDisconnect = CHeadendSelection::REASON_DISCONNECT;

// The core whose run report the calling thread is making: that thread is a run's results
// thread, which the run waits for, so it must never join a run.
thread_local const ClientIfcInternal* t_reportingCore = nullptr;

class ReportingScope
{
public:
    explicit ReportingScope(const ClientIfcInternal* core) : m_previous(std::exchange(t_reportingCore, core)) {}
    ~ReportingScope() { t_reportingCore = m_previous; }
    ReportingScope(const ReportingScope&) = delete;
    ReportingScope& operator=(const ReportingScope&) = delete;

private:
    const ClientIfcInternal* m_previous;
};

}  // namespace

class ClientIfcInternal::SelectionRunnable : public ApiRunnable
{
public:
    explicit SelectionRunnable(CHeadendSelection& selection) : m_selection(selection) {}
    void run() override { m_selection.run(); }

private:
    CHeadendSelection& m_selection;
};

ClientIfcInternal::SelectionRun::SelectionRun() = default;

ClientIfcInternal::SelectionRun::~SelectionRun()
{
    if (selection) {
        selection->Stop();
    }
    if (thread) {
        thread->JoinThread();
    }
    // The run object goes last: its destructor joins whatever of it is still running.
    thread.reset();
    runnable.reset();
    selection.reset();
}

void ClientIfcInternal::retireSelectionRun()
{
    std::unique_ptr<SelectionRun> run;
    std::vector<std::unique_ptr<SelectionRun>> parked;
    {
        CManualLockGuard guard(m_ahsLock);
        run = std::move(m_pSelectionRun);
        if (t_reportingCore == this) {
            // Inside a report: the run (this report's own, or a newer one) waits for this
            // thread, so it is only stopped here; another thread joins it later.
            if (run) {
                if (run->selection) run->selection->Stop();
                m_parkedSelectionRuns.push_back(std::move(run));
            }
            return;
        }
        parked.swap(m_parkedSelectionRuns);
    }
    run.reset();
    parked.clear();
}

bool ClientIfcInternal::isAHSHasRun()
{
    return getAHSState() == AHS_STATE_DONE;
}

unsigned int ClientIfcInternal::getAHSState()
{
    CManualLockGuard guard(m_ahsLock);
    return m_ahsState;
}

void ClientIfcInternal::setAHSState(unsigned int state)
{
    CManualLockGuard guard(m_ahsLock);
    m_ahsState = state;
}

void ClientIfcInternal::setAutoConnectPostAHS(bool on)
{
    CManualLockGuard guard(m_ahsLock);
    m_connectAfterAhs = on;
}

std::vector<std::string> ClientIfcInternal::getAHSHostList()
{
    CManualLockGuard guard(m_ahsLock);
    return m_ahsHosts;
}

bool ClientIfcInternal::IsAHSCachingRestricted()
{
    if (m_pPreferenceMgr == nullptr) {
        return true;
    }
    LocalQPPolicyInfo policy;
    const long rc = m_pPreferenceMgr->getLocalPolicyInfo(policy);
    if (rc != 0) {
        // Fails closed: a policy that cannot be read restricts keeping selection results.
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getLocalPolicyInfo", rc);
        return true;
    }
    const std::vector<bool> restrictions = policy.RestrictPrefCaching();
    const auto isSet = [&](int option) {
        return static_cast<size_t>(option) < restrictions.size() && restrictions[static_cast<size_t>(option)];
    };
    return isSet(RESTRICT_PREF_CACHING_AUTOMATIC_SERVER_SELECTION) || isSet(RESTRICT_PREF_CACHING_ALL);
}

void ClientIfcInternal::handleAHSPreferences(unsigned int reason)
{
    std::string value;
    if (!readPreference(EnableAutomaticServerSelection, "EnableAutomaticServerSelection", value)) {
        return;
    }
    const bool on = value == PreferenceBase::PreferenceEnabled;
    if (on && !isOperatingMode(OM_AUTOMATIC_HEADEND_SELECTION)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS is enabled");
        setOperatingMode(OM_AUTOMATIC_HEADEND_SELECTION);
        const NETENV_STATE environment = getCurrentNetEnvState();
        if (isVPNServiceReady() && getCurrentState() == DISCONNECTED &&
            (environment == NETENV_ACCESSIBLE || environment == NETENV_ACCESSIBLE_ALT ||
             environment == NETENV_AUTH_PROXY)) {
            startAHS(reason, ProxyIfc(PROXY_TYPE_BASIC, false));
        } else {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "API service not ready");
        }
    } else if (!on && isOperatingMode(OM_AUTOMATIC_HEADEND_SELECTION)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS is disabled");
        unsetOperatingMode(OM_AUTOMATIC_HEADEND_SELECTION);
        deliverActiveHost(getDefaultHostName(), PROTOCOL_TYPE_UNKNOWN, false);
        CManualLockGuard guard(m_ahsLock);
        m_ahsHosts.clear();
    }
}

void ClientIfcInternal::startAHS(unsigned int reason, const ProxyIfc& proxy)
{
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "OGS startAHS received when API service not ready.");
        return;
    }
    if (!isOperatingMode(OM_AUTOMATIC_HEADEND_SELECTION)) {
        return;
    }
    const std::shared_ptr<ProfileMgr> profiles = getProfileMgr();
    if (profiles == nullptr || profiles->getHosts().empty()) {
        unsetOperatingMode(OM_AUTOMATIC_HEADEND_SELECTION);
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "There are no secure gateways configured in the profile(s). OGS will be disabled.");
        return;
    }
    std::string value;
    if (!readPreference(AutoConnectOnStart, "AutoConnectOnStart", value)) {
        return;
    }
    const bool autoConnect = value == PreferenceBase::PreferenceEnabled;
    const bool restricted = IsAHSCachingRestricted();
    if (reason == kReasonLaunch && restricted && !autoConnect) {
        return;
    }
    {
        CManualLockGuard guard(m_ahsLock);
        if (m_ahsState == AHS_STATE_RUNNING) {
            return;
        }
        if (m_ahsState == AHS_STATE_DONE &&
            (reason == kReasonConnection || reason == kReasonLaunch || (reason == kReasonDisconnect && !restricted))) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS was already performed, previous selection will be used.");
            return;
        }
        if (m_ahsState == AHS_STATE_IDLE && reason == kReasonDisconnect && restricted) {
            return;
        }
        m_ahsState = AHS_STATE_RUNNING;
        m_ahsHosts.clear();
        if (restricted) {
            if (reason == kReasonConnection || reason == kReasonLaunch) {
                m_connectAfterAhs = true;
            } else if (reason == kReasonDisconnect) {
                // Results that may not be kept are not measured after a disconnect.
                m_connectAfterAhs = false;
                m_ahsState = AHS_STATE_IDLE;
                return;
            }
        }
    }
    // The previous run has reported (the state said so); it is joined before the next.
    retireSelectionRun();

    long rc = 0;
    auto run = std::make_unique<SelectionRun>();
    run->selection = std::make_unique<CHeadendSelection>(this, getDefaultHostName(), reason, rc);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CHeadendSelection", rc);
        unsetOperatingMode(OM_AUTOMATIC_HEADEND_SELECTION);
        setAHSState(AHS_STATE_IDLE);
        return;
    }
    // The run owns its copy of the proxy before its thread can read it.
    run->selection->SetProxy(new ProxyIfc(proxy));
    run->runnable = std::make_unique<SelectionRunnable>(*run->selection);
    run->thread = std::make_unique<ApiThread>(run->runnable.get());
    {
        CManualLockGuard guard(m_ahsLock);
        if (!run->thread->StartThread()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to start the OGS thread.");
            m_ahsState = AHS_STATE_IDLE;
            return;
        }
        m_pSelectionRun = std::move(run);
    }
    deliverActiveHost("Automatic Selection", PROTOCOL_TYPE_UNKNOWN, false);
    displayAHSPrompt(false);
}

void ClientIfcInternal::AHSSelectedHost(unsigned int reason, const std::vector<std::string>& hosts, long status,
                                        const std::string& realm)
{
    const ReportingScope reporting(this);
    if (getAHSState() != AHS_STATE_RUNNING) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Received when OGS is not running.");
        return;
    }
    if (status == HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED) {
        // Idle before the prompt goes out: an answer given inside the prompt callback starts
        // the next run at once.
        setAHSState(AHS_STATE_IDLE);
        ProxyIfc proxy(PROXY_TYPE_BASIC, false);
        proxy.m_realm = realm;
        setProxyAuthPrompts(&proxy, proxy.m_message);
        return;
    }
    const std::shared_ptr<ProfileMgr> profiles = getProfileMgr();
    std::vector<std::string> names;
    for (const std::string& host : hosts) {
        if (host.empty()) continue;
        names.push_back(profiles != nullptr ? profiles->GetHostNameFromAddress(host, PROTOCOL_TYPE_UNKNOWN) : host);
    }
    {
        CManualLockGuard guard(m_ahsLock);
        m_ahsHosts.insert(m_ahsHosts.end(), names.begin(), names.end());
    }
    if (names.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "OGS SelectedHostCB, nothing selected");
    } else {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS selected host '%s'", names.front().c_str());
    }
    if (status == HEADENDSELECTION_ERROR_ADDED_TO_CACHE) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS saving cache to preferences.");
        if (m_pAgentIfc != nullptr) {
            m_pAgentIfc->saveGlobalPreferences({});
        }
    }
    displayAHSPrompt(true);
    if (isEventShutdown()) {
        // The application detached from one of the callbacks just made: nothing more is
        // done for it (the run was stopped there).
        return;
    }
    if (reason == kReasonConnection || reason == kReasonLaunch || reason == kReasonDisconnect) {
        {
            CManualLockGuard guard(m_ahsLock);
            if (names.empty()) m_connectAfterAhs = false;
        }
        if (!autoConnectIfEnabled(false)) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "OGS autoConnectIfEnabled() failed");
        }
        setAutoConnectPostAHS(false);
    } else {
        std::string answer;
        if (!names.empty() && profiles != nullptr) {
            const auto entry = profiles->getHostProfile(names.front());
            if (entry) answer = entry->getHostAddress();
        }
        if (m_pAgentIfc != nullptr) {
            m_pAgentIfc->setHostSelection(answer);
        }
    }
    setAHSState(AHS_STATE_DONE);
}

void ClientIfcInternal::displayAHSPrompt(bool done)
{
    UITranslator translator;
    ConnectPromptInfo prompt("");
    prompt.insertPromptEntry(new PromptEntry("AHSStatus", "", Prompt_Header, PromptEntryBase::EmptyString,
                                             PromptEntryBase::EmptyLabelValues));
    if (!done) {
        prompt.setMessage(MsgCatalog::translate("Searching for optimal server. Please wait..."));
        prompt.m_deliveryMarker = 2;
    } else {
        notice(MsgCatalog::translate("Automatically selected server: ") + getDefaultHostName(), MSG_INFO, false, false,
               false, false);
        prompt.setMessage(MsgCatalog::translate(getCurrentNetType() == NETWORK_TRUSTED ? "On a trusted network."
                                                                                         : "Ready to connect."));
        prompt.m_deliveryMarker = 1;
        const std::vector<std::string> hosts = getAHSHostList();
        deliverActiveHost(hosts.empty() ? std::string() : hosts.front(), PROTOCOL_TYPE_UNKNOWN, false);
    }
    prompt.setSubmitButtonName(translator.translate(UITranslator::Connect));
    prompt.setConnectPromptType(STATUS_PANEL);
    setUserPrompt(prompt);
}

void ClientIfcInternal::deliverActiveHost(const std::string& host, ConnectProtocolType protocol, bool friendlyName)
{
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Received when API service not ready.");
        return;
    }
    // The host the preferences name now (not the selection's first, which getDefaultHostName
    // would answer while the feature is on).
    std::string storedHost;
    if (isOperatingMode(OM_MGMT_TUNNEL_CLIENT)) {
        storedHost = getMgmtTunnelHostname();
    } else if (const std::shared_ptr<UserPreferences> prefs = getUserPreferences()) {
        storedHost = prefs->getDefaultHostName();
    }
    const std::shared_ptr<ProfileMgr> profiles = getProfileMgr();
    const std::string name =
        friendlyName || profiles == nullptr ? host : profiles->GetHostNameFromAddress(host, protocol);
    m_pEventMgr->setActiveHost(name);
    if (m_pAgentIfc == nullptr || !m_pAgentIfc->isTunnelActive()) {
        return;
    }
    if (m_pConnectMgr != nullptr) {
        m_pConnectMgr->SetConnectHost(name);
    }
    if (isStandaloneConnection()) {
        return;
    }
    const bool connectCapable = hasConnectCapabilities();
    if (name != storedHost) {
        // The gateway in use becomes the default host, and the application hears the state
        // again with the new host in it.
        setDefaultHost(name);
        if (connectCapable) {
            if (const std::shared_ptr<UserPreferences> prefs = getUserPreferences()) {
                prefs->storeAutomaticPreferences();
            }
        }
        // The state is told again only while the tunnel is still up when the notice is made;
        // a state notice made from a state already left would reach the application after
        // the newer state and undo it.
        ConnectLockGuard repeat(*this);
        if (const VPNState current = getCurrentState(); current == CONNECTED && !disconnectReportedAhead(current)) {
            MsgWithArg message;
            getStateMessage(CONNECTED, static_cast<VPNState>(-1), VPNSS_NORMAL, getCurrentNetEnvState(), message);
            notice(message, MSG_INFO, false, false, true, false);
        }
    }
    if (m_pPreferenceMgr != nullptr) {
        const long rc = m_pPreferenceMgr->loadPreferencesForHost(host, static_cast<VPN_TUNNEL_SCOPE>(getVpnTunnelScope()));
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::loadPreferencesForHost", rc);
        }
    }
    if (connectCapable) {
        // The scripts and the operating-mode bits follow the new host's preferences.
        CScriptingMgr::NotifyPreferencesReloaded();
        refreshOperatingModeForCurrentNetStates();
    }
}

// Starting an attempt: the single entry for connect requests (the application's, the
// agent's, a quarantined reconnect, a group change), the hosts it records, and the start of
// one attempt, which runs on the connect thread (or the caller's, in the non-event model).
// connectRequest and the host accessors run on the caller's thread; initiateConnect on the
// thread that runs the attempt.
#include "connect/ConnectMgr.h"

#include "common/CAppLog.h"
#include "common/MsgWithArg.h"
#include "connect/IConnectMgrHost.h"
#include "net/URL.h"
#include "prefs/HostInitSettings.h"
#include "prefs/HostProfile.h"
#include "prefs/ProfileMgr.h"

#include <algorithm>
#include <ctime>

namespace {

// Hosts ranked 2 to 5 by headend selection become backup hosts.
constexpr size_t kMaxRankedBackupHosts = 5;

constexpr Logging::MessageID MID_KVNAPI_I_INITIATING_CONNECTION_TO_SG = 3002;
constexpr Logging::MessageID MID_KVNAPI_W_ALWAYS_ON_WITH_PROXY_DETECTED = 3015;
constexpr Logging::MessageID MID_KVNAPI_W_ALWAYS_ON_WITH_PROXY_CONFIGURED = 3016;
constexpr Logging::MessageID MID_KVNAPI_W_ALWAYS_ON_WITH_POSSIBLE_PROXY = 3017;

}  // namespace

bool ConnectMgr::canConnect()
{
    if (isConnectRequestActive()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Connection already in progress");
        return false;
    }
    STATE state = STATE_UNDEFINED;
    VPNCON_SUBSTATE subState = VPNCON_SUBSTATE_NORMAL;
    m_agentIfc.getCurrentStateAndSubState(state, subState);
    if (state == STATE_DISCONNECTED) {
        return true;
    }
    const std::string text = m_agentIfc.getStateText(state, subState, m_agentIfc.getCurrentNetEnvState());
    CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Current state: %s. A new connection will not be initiated",
                  text.c_str());
    return false;
}

bool ConnectMgr::connectRequest(std::string host, bool useEventModel, bool notifyAgent)
{
    // The agent's state is read first; the test of the active flag and its setting are then
    // one step (ConnectAttempt::begin), so two concurrent requests cannot both pass.
    STATE state = STATE_UNDEFINED;
    VPNCON_SUBSTATE subState = VPNCON_SUBSTATE_NORMAL;
    m_agentIfc.getCurrentStateAndSubState(state, subState);
    if (isConnectRequestActive()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Connection already in progress");
        return false;
    }
    if (state != STATE_DISCONNECTED) {
        const std::string text = m_agentIfc.getStateText(state, subState, m_agentIfc.getCurrentNetEnvState());
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "Current state: %s. A new connection will not be initiated", text.c_str());
        return false;
    }
    // A new attempt: work still queued for an earlier one no longer reaches it, and the
    // earlier one's form is withdrawn from the application.
    // Begun and its cancellation mark reset in one step under the manager's lock, with which
    // a direct cancellation of the previous attempt tests and sets that mark
    // (releaseWaitsForCancellation): a late one never releases the new attempt's waits.
    const bool agentLinkUp = m_agentIfc.IsIpcConnected();
    uint64_t attempt = 0;
    {
        CManualLockGuard guard(m_managerLock);
        attempt = m_attempts.begin(agentLinkUp);
        if (attempt != 0) {
            m_cancelWaitRequested = false;
        }
    }
    if (attempt == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Connection already in progress");
        return false;
    }
    // The replaced attempt's thread may still be waiting (for the user's answer to its
    // question, or in a cancellable pause; without the event model it holds the dialogue's
    // turn, which this request then waits for): those waits end with their attempt, so they
    // are woken to find it replaced. The mark reset above is this attempt's.
    activateUserResponseEvent();
    setCancelWaitEvent();
    m_api.withdrawConnectPrompt();

    if (getConnectionType() == CONNECTION_TYPE_IKEV2) {
        m_agentIfc.disconnect();
    }
    setConnectionType(CONNECTION_TYPE_NONE);
    SetConnectHost(host);
    setBackupHostList(host);

    if (useEventModel) {
        if (!queueConnectEvent(notifyAgent ? ConnectEventConnect : ConnectEventTunnelGroupChanged, attempt)) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "The connect request could not be queued.");
            setConnectRequestActive(false);
            return false;
        }
        return true;
    }

    freePvhApi("Connection attempt started");
    const DialogueTurn::Scope turn(m_turn, attempt);
    const long rc = initiateConnect(host, notifyAgent);
    logOutIfStopped();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::initiateConnect", rc);
        return false;
    }
    return true;
}

void ConnectMgr::SetConnectHost(const std::string& host)
{
    CManualLockGuard guard(m_managerLock);
    m_connectHost = host;
    m_connectHostCurrent = host;
}

std::string ConnectMgr::getConnectHost()
{
    CManualLockGuard guard(m_managerLock);
    return m_connectHost;
}

void ConnectMgr::setBackupHostList(const std::string& host)
{
    std::list<std::string> backups;
    std::shared_ptr<ProfileMgr> profiles = m_api.getProfileMgr();
    if (profiles != nullptr) {
        HostProfilePtr entry = profiles->getHostProfile(host);
        std::shared_ptr<const HostInitSettings> settings = profiles->getHostInitSettings(host, false);
        if (entry != nullptr && !entry->getBackupServerList().empty()) {
            backups = entry->getBackupServerList();
        } else if (settings != nullptr) {
            backups = settings->getBackupServers();
        }
        const std::vector<std::string> ranked = m_api.getAHSHostList();
        if (ranked.size() >= 2) {
            const size_t last = std::min(ranked.size(), kMaxRankedBackupHosts);
            for (size_t i = 1; i < last; ++i) {
                HostProfilePtr rankedEntry = profiles->getHostProfile(ranked[i]);
                if (rankedEntry != nullptr) {
                    backups.push_back(rankedEntry->getHostAddress());
                }
            }
        }
    }
    CManualLockGuard guard(m_managerLock);
    m_backupHosts = std::move(backups);
}

bool ConnectMgr::hasBackupServers()
{
    CManualLockGuard guard(m_managerLock);
    return !m_backupHosts.empty();
}

long ConnectMgr::initiateConnect(const std::string& host, bool notifyAgent)
{
    std::shared_ptr<ProfileMgr> profiles = m_api.getProfileMgr();
    const std::string profileAddress = profiles != nullptr ? profiles->GetHostAddressFromName(host) : host;
    std::string name = getConnectHostFqdn();
    if (notifyAgent || name.empty()) {
        name = profileAddress;
    }
    // From here on the record holds this attempt.
    m_attempts.holdInRecord(attemptInHand());

    long rc = setConnectionData(host);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::setConnectionData", rc);
        initiateConnectFailed(host);
        return CONNECTMGR_ERROR_UNEXPECTED;
    }

    bool notify = notifyAgent;
    if (!notify) {
        std::string previousHost;
        bool received = false;
        {
            CManualLockGuard guard(m_managerLock);
            received = m_notifyConnectResponse.valid;
            previousHost = m_notifyConnectResponse.hostAddress;
        }
        if (received && previousHost != name) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                          "Will send connect notification to agent as the host has changed from %s to %s",
                          URL::Redacted(previousHost).c_str(), URL::Redacted(name).c_str());
            notify = true;
        }
    }

    MsgWithArg contacting("Contacting %1$s.");
    // Notices reach the log too: the host as typed may carry a password or a token.
    contacting.addArgument(URL::Redacted(host));
    m_api.notice(contacting, MSG_INFO, false, false, false, false);

    if (connectNeedsDelay(host)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "Delaying the connection initiation due to a recent connect failure or "
                      "certificate connection just disconnected.");
        interruptibleDelay(m_timings.failedHostDelayMs);
    }
    if (!mayGoOut()) {
        // Ended in the pause (the application disconnected, or a newer request replaced
        // it): the gateway and the agent hear nothing of it; its end's clean-up reports it.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Connect attempt %llu ended before the secure gateway was contacted.",
                      static_cast<unsigned long long>(attemptInHand()));
        return 0;
    }

    CAppLog::LogMessage(MID_KVNAPI_I_INITIATING_CONNECTION_TO_SG,
                        m_api.isOperatingMode(OM_MGMT_TUNNEL_CLIENT) ? "management " : "",
                        URL::Redacted(m_connectIfcData.getURL()).c_str());

    const int protocol = static_cast<int>(m_connectIfcData.m_protocolType);
    if (protocol == PROTOCOL_TYPE_SSL) {
        if (connect(host, notify, AGGAUTH_VERSION_2)) {
            return 0;
        }
    } else if (protocol == PROTOCOL_TYPE_IPSEC) {
        m_connectIfcData.setDetermineProxy(true);
        rc = connectIkev2(host, false, notify);
        if (rc == 0) {
            return 0;
        }
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "connectIkev2", rc);
    } else {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unsupported protocol (%d) in initiateConnect", protocol);
    }
    initiateConnectFailed(host);
    return CONNECTMGR_ERROR_UNEXPECTED;
}

void ConnectMgr::initiateConnectFailed(const std::string& host)
{
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Connection failed.");
    noteConnectFailure(host);
    setConnectRequestActive(false);

    std::shared_ptr<ProfileMgr> profiles = m_api.getProfileMgr();
    const long rc = HandleConnectFailures(profiles != nullptr ? profiles->GetHostAddressFromName(host) : host);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ConnectMgr::HandleConnectFailures", rc);
    }

    static const char* const kProxyNotSupported = "Connecting via a proxy is not supported with Always On.";
    if (m_api.isOperatingMode(OM_ALWAYS_ON) && m_api.getCurrentNetEnvState() == NETENV_AUTH_PROXY) {
        CAppLog::LogMessage(MID_KVNAPI_W_ALWAYS_ON_WITH_PROXY_DETECTED);
        m_api.notice(kProxyNotSupported, MSG_INFO, false, false, false, false);
    } else if (m_connectIfcData.m_proxyNotAllowedAlwaysOn) {
        CAppLog::LogMessage(MID_KVNAPI_W_ALWAYS_ON_WITH_PROXY_CONFIGURED);
        m_api.notice(kProxyNotSupported, MSG_WARNING, false, false, false, false);
    } else if (m_connectIfcData.m_proxyMayBeNeededAlwaysOn) {
        CAppLog::LogMessage(MID_KVNAPI_W_ALWAYS_ON_WITH_POSSIBLE_PROXY);
        m_api.notice("It may be necessary to connect via a proxy, which is not supported with Always On.",
                     MSG_WARNING, false, false, false, false);
    }

    m_api.setState(DISCONNECTED, m_api.getCurrentState(), VPNSS_NORMAL, false, false);
    m_usePrimaryAddress = true;
}

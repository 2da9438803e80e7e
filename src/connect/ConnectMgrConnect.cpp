// Connecting over SSL and IKEv2: the agent's verdict on the host, the first request of an
// SSL attempt (by the library's own dialogue or through the agent) with its restart after a
// redirect, the IKEv2 start parameters, one request of the dialogue, the failure report to
// the agent, the entry for the application's answer and the error notice. Runs on the
// attempt's thread, except userResponse (the application's thread).
#include "connect/ConnectMgr.h"

#include "common/CAppLog.h"
#include "connect/AttemptEnd.h"
#include "common/CInstanceSmartPtr.h"
#include "common/MsgWithArg.h"
#include "connect/IConnectMgrHost.h"
#include "connect/Ikev2AuthRelay.h"
#include "gateway/ConnectIfc.h"
#include "gateway/CTransport.h"
#include "gateway/ErrorTableConnectIfc.h"
#include "gateway/GatewayAbortScope.h"
#include "gateway/SDIMgr.h"
#include "ipc/CConnectIfcDataTLV.h"
#include "ipc/CNotifyAgentPreTunnelTlv.h"
#include "net/URL.h"
#include "prefs/HostProfile.h"
#include "prefs/PreferenceMgr.h"
#include "prefs/ProfileMgr.h"

namespace {

// The host part of a host text as URL parsing sees it.
std::string hostFragmentOf(const std::string& host)
{
    URL url;
    url.setURL(host);
    return url.getHostFragment();
}

// The host without its ":port" (an IPv6 literal keeps its colons up to "]").
std::string withoutPort(const std::string& host)
{
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find("]:");
        return close == std::string::npos ? host : host.substr(0, close + 1);
    }
    const size_t colon = host.find(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

}  // namespace

uint32_t ConnectMgr::lastNotifyStopReason()
{
    CManualLockGuard guard(m_managerLock);
    return m_notifyConnectResponse.stopReason;
}

long ConnectMgr::agentVerdict(const std::string& host, bool notifyAgent, bool determineProxy)
{
    if (notifyAgent) {
        std::string address = host;
        if (std::shared_ptr<ProfileMgr> profiles = getProfileMgr()) {
            address = profiles->GetHostAddressFromName(host);
        }
        return NotifyAgentOfConnectHostCB(address, determineProxy);
    }
    const long rc = processNotifyAgentConnectResponse(determineProxy);
    if (rc != 0 && rc != CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::processNotifyAgentConnectResponse", rc);
    }
    return rc;
}

bool ConnectMgr::connect(const std::string& host, bool notifyAgent, AGGAUTH_VERSION version)
{
    // A redirect, a switch of address or a gateway's request for a fresh exchange (hello,
    // client certificate) asks for another round on the same record. The rounds are
    // bounded, and a stop or cancellation ends them between two rounds.
    std::string roundHost = host;
    bool notify = notifyAgent;
    for (unsigned int round = 0;; ++round) {
        if (isWaitReleased() || isAuthCancelled()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "The connection attempt was stopped or cancelled.");
            return false;
        }
        if (round >= m_timings.maxConnectRounds) {
            reportTooManyConnectRounds(round);
            return false;
        }
        const ConnectRound outcome = connectRound(roundHost, notify, version);
        if (outcome == ConnectRound::BEHIND_MGMT_TUNNEL) {
            if (!restartBehindMgmtTunnel(roundHost)) {
                return false;
            }
            notify = true;
            continue;
        }
        if (outcome != ConnectRound::AGAIN) {
            return outcome == ConnectRound::DONE;
        }
        nextRoundHost(roundHost, notify);
    }
}

bool ConnectMgr::restartBehindMgmtTunnel(std::string& host)
{
    // The same attempt goes on (its cancel marks and its round budget stay), from the
    // requested host as a new request would start it.
    host = getConnectHost();
    const long rc = setConnectionData(host);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::setConnectionData", rc);
        return false;
    }
    return true;
}

ConnectMgr::ConnectRound ConnectMgr::connectRound(const std::string& host, bool notifyAgent, AGGAUTH_VERSION version)
{
    (void)version;
    long rc = agentVerdict(host, notifyAgent, true);

    // Without the agent's answer (the record says so) or after its refusal, the response
    // processing reports the failure like any other network failure.
    bool sendFirstRequest = rc != CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT;
    if (rc == CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
        if (lastNotifyStopReason() == CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_MGMT_TUNNEL_TERMINATING) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                          "Delaying the SSL VPN connection as the management tunnel is terminating");
            interruptibleDelay(m_timings.mgmtTunnelRetryMs);
            return ConnectRound::BEHIND_MGMT_TUNNEL;
        }
        sendFirstRequest = false;
    }
    if (sendFirstRequest && !sendFirstSslRequest()) {
        return ConnectRound::FAILED;
    }
    if (!processIfcData()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectMgr::processIfcData failed");
        return ConnectRound::FAILED;
    }
    if (!m_connectIfcData.m_reconnect) {
        return ConnectRound::DONE;
    }
    // The mark is consumed here so that the next round cannot loop on it; the next round
    // runs a fresh dialogue on the same record.
    m_connectIfcData.m_reconnect = false;
    m_pConnectIfc.reset();
    return ConnectRound::AGAIN;
}

bool ConnectMgr::sendFirstSslRequest()
{
    m_api.setStandaloneConnection(true);
    setConnectionType(CONNECTION_TYPE_SSL);
    if (m_pSDIMgr != nullptr) {
        m_pSDIMgr->reset(SDIMgr::RESET_ALL);
    }
    m_connectIfcData.setOpcode(OPERATION_GET);
    m_connectIfcData.m_usePeerPrimaryIPAddress = m_usePrimaryAddress;
    m_connectedViaAgent = m_connectIfcData.m_protocolType == PROTOCOL_TYPE_IPSEC ||
                          certNeedsAgentConnect(m_connectIfcData.getClientAuthCert());
    const long rc = doConnectIfcConnect(false);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::doConnectIfcConnect", rc);
        return false;
    }
    return true;
}

void ConnectMgr::nextRoundHost(std::string& host, bool& notifyAgent)
{
    std::string oldHost = host;
    if (std::shared_ptr<ProfileMgr> profiles = getProfileMgr()) {
        oldHost = profiles->GetHostAddressFromName(host);
    }
    oldHost = hostFragmentOf(oldHost);
    std::string newHost = m_connectIfcData.m_url.getHostFragment();
    if (m_connectIfcData.hasPort()) {
        oldHost = withoutPort(oldHost);
    }
    const bool sameHost = oldHost == newHost;
    if (!sameHost && m_connectIfcData.hasPort()) {
        newHost += ":" + m_connectIfcData.getPort();
    }
    m_api.unsetOperatingMode(OM_SUPPRESS_CONNECTION_ERROR_POPUPS);
    host = newHost;
    notifyAgent = !sameHost;
}

void ConnectMgr::reportTooManyConnectRounds(unsigned int rounds)
{
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                  "The secure gateway asked for a new exchange %u times in one attempt; giving up.", rounds);
    setConnectFailureKind(CONNECT_FAILURE_GATEWAY);
    showConnectError("Connection attempt has failed.", false, true);
}

long ConnectMgr::connectIkev2(const std::string& host, bool useRequestedHostForProfile, bool notifyAgent)
{
    // The agent's refusal behind a closing management tunnel restarts the attempt from the
    // requested host after a pause; the restarts share the round budget of an attempt and
    // a stop or cancellation ends them.
    std::string attemptHost = host;
    bool useConnectHost = useRequestedHostForProfile;
    bool notify = notifyAgent;
    for (unsigned int round = 0;; ++round) {
        if (round > 0 && (isWaitReleased() || isAuthCancelled())) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "The connection attempt was stopped or cancelled.");
            return CONNECTMGR_ERROR_UNKNOWN;
        }
        if (round >= m_timings.maxConnectRounds) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "The agent refused the attempt behind a closing management tunnel %u times; giving up.",
                          round);
            return CONNECTMGR_ERROR_UNKNOWN;
        }
        const long verdict = agentVerdict(attemptHost, notify, false);
        if (verdict != CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT && verdict != CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
            return sendIkev2StartParams(attemptHost, useConnectHost);
        }
        if (lastNotifyStopReason() != CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_MGMT_TUNNEL_TERMINATING) {
            return ikev2NotAllowed(attemptHost, verdict);
        }
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "Delaying the IKEv2 VPN connection as the management tunnel is terminating");
        interruptibleDelay(m_timings.mgmtTunnelRetryMs);
        if (!restartBehindMgmtTunnel(attemptHost)) {
            return CONNECTMGR_ERROR_UNKNOWN;
        }
        useConnectHost = false;
        notify = true;
    }
}

long ConnectMgr::ikev2NotAllowed(const std::string& host, long verdict)
{
    const uint32_t reason = lastNotifyStopReason();
    if (reason != CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_NO_NETWORK_CONNECTIVITY && hasBackupServers()) {
        return AttemptBackupServers(m_api.isUsingEventModel());
    }
    setConnectFailureKind(CONNECT_FAILURE_GATEWAY);
    MsgWithArg message("Unable to contact %1$s.");
    message.addArgument(URL::Redacted(host));
    m_api.notice(message, MSG_WARNING, false, false, false, false);
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to contact %s\n%s", URL::Redacted(host).c_str(),
                  m_connectIfcData.getResponseString().c_str());
    showConnectError(m_connectIfcData.getLastError(), false, true);
    return verdict;
}

long ConnectMgr::sendIkev2StartParams(const std::string& host, bool useRequestedHostForProfile)
{
    AgentIfc::START_PARAMS params;
    AgentIfc::ClearStartParams(params);
    m_api.setStandaloneConnection(true);
    setConnectionType(CONNECTION_TYPE_IKEV2);
    if (m_pSDIMgr != nullptr) {
        m_pSDIMgr->reset(SDIMgr::RESET_ALL);
    }
    // Aggregate authentication counts as not in use until the agent relays a gateway
    // document: the state's flag (what isAggAuthEnabled reads) goes, not only the record's,
    // or an IKEv2 attempt after an SSL one would still take it as in use.
    m_connectIfcData.m_aggAuthFlag.clear();
    setAggAuthFlag(std::string());
    m_connectIfcData.setOpcode(OPERATION_POST);

    const std::string profileHost = useRequestedHostForProfile ? getConnectHost() : host;
    CInstanceSmartPtr<PreferenceMgr> preferences;
    if (!preferences) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>",
                            PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    long rc = preferences->loadPreferencesForHost(profileHost, tunnelScope());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::loadPreferencesForHost", rc);
        return rc;
    }
    std::shared_ptr<ProfileMgr> profiles = getProfileMgr();
    if (!profiles) {
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    const HostProfilePtr entry = profiles->getHostProfile(profileHost);
    if (entry->getPrimaryProtocol() != HostProfile::ProtocolIPsec) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Protocol not IPsec in connectIkev2");
        return GLOBAL_ERROR_UNKNOWN;
    }

    bool sendIdentity = true;
    params.authMethod = ikeAuthMethodOf(entry->getAuthMethodDuringIKENegotiation(), sendIdentity);
    if (sendIdentity) {
        params.ikeIdentity = entry->getIKEIdentity();
    }
    params.sgFriendlyHostName = getConnectHost();
    params.sgUrl = useRequestedHostForProfile ? host : entry->getHostAddress();
    m_connectIfcData.setURL(params.sgUrl);
    if (!m_connectIfcData.m_primaryHostAddr.isZero()) {
        params.primarySGIPAddr = m_connectIfcData.m_primaryHostAddr.getIPAddrStr();
    }
    if (!m_connectIfcData.m_secondaryHostAddr.isZero()) {
        params.secondarySGIPAddr = m_connectIfcData.m_secondaryHostAddr.getIPAddrStr();
    }
    params.invokedByCode = getInvokedByCode();
    params.profileName = preferences->getCurrentProfile();
    params.vpnType = PROTOCOL_TYPE_IPSEC;

    if (!mayGoOut()) {
        // Ended while the agent weighed the host: its end reports it, the agent hears no start.
        m_ikev2Relay->setStage(Ikev2AuthRelay::STAGE_NONE);
        return 0;
    }
    rc = m_agentIfc.SendStartParams(params);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "AgentIfc::SendStartParams", rc);
    }
    m_ikev2Relay->setStage(rc == 0 ? Ikev2AuthRelay::STAGE_CONNECT_REQUESTED : Ikev2AuthRelay::STAGE_NONE);
    return rc;
}

USER_AUTH_METHOD ConnectMgr::ikeAuthMethodOf(const std::string& method, bool& sendIdentity)
{
    sendIdentity = true;
    if (method == HostProfile::AuthMethodIKE_RSA) {
        sendIdentity = false;
        return USER_AUTH_METHOD_IKE_RSA;
    }
    if (method == HostProfile::AuthMethodIKE_ECDSA) {
        sendIdentity = false;
        return USER_AUTH_METHOD_IKE_ECDSA;
    }
    if (method == HostProfile::AuthMethodEAP_GTC) {
        return USER_AUTH_METHOD_EAP_GTC;
    }
    if (method == HostProfile::AuthMethodEAP_MD5) {
        return USER_AUTH_METHOD_EAP_MD5;
    }
    if (method == HostProfile::AuthMethodEAP_MSCHAPv2) {
        return USER_AUTH_METHOD_EAP_MSCHAPV2;
    }
    return USER_AUTH_METHOD_STANDARD_AUTH_OFF;
}

long ConnectMgr::doConnectIfcConnect(bool send, ConnectAttempt::Send what)
{
    if (!mayRequestGoOut(what)) {
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    if (m_connectedViaAgent) {
        const long rc = connectViaAgent(send ? AgentConnectRequestSend : AgentConnectRequestConnect);
        if (rc != 0) {
            // No answer from the agent, or a request that could not go out: the attempt
            // cannot go on through the agent.
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::connectViaAgent", rc);
        }
        return rc;
    }
    ConnectIfc* dialogue = getConnectIfc();
    if (dialogue == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::getConnectIfc", CONNECTMGR_ERROR_NULL_POINTER);
        m_api.notice("Failed to initialize connection subsystem.", MSG_ERROR, false, false, false, false);
        return CONNECTMGR_ERROR_NULL_POINTER;
    }
    const long rc = requestOnDialogue(*dialogue, what, [this, dialogue, send] {
        return send ? dialogue->send(m_connectIfcData) : dialogue->connect(m_connectIfcData);
    });
    if (rc == CTRANSPORT_ERROR_REQUEST_ABORTED && what == ConnectAttempt::Send::STEP) {
        return rc;
    }
    if (rc != 0) {
        // The outcome is the response type the dialogue wrote into the record.
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, send ? "ConnectIfc::send" : "ConnectIfc::connect", rc);
    }
    return 0;
}

bool ConnectMgr::mayRequestGoOut(ConnectAttempt::Send what)
{
    if (mayGoOut(what)) {
        return true;
    }
    if (what == ConnectAttempt::Send::STEP && (isWaitReleased() || isAuthCancelled())) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "The connection attempt was stopped or cancelled.");
    }
    return false;
}

long ConnectMgr::requestOnDialogue(ConnectIfc& dialogue, ConnectAttempt::Send what, const std::function<long()>& request)
{
    if (!mayRequestGoOut(what)) {
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    long rc = 0;
    {
        const GatewayAbortScope scope = m_attemptEnd->requestScope(dialogue, what);
        rc = request();
    }
    if (rc == CTRANSPORT_ERROR_REQUEST_ABORTED && what == ConnectAttempt::Send::STEP) {
        // Nothing of the reply is read: the attempt's end takes over, and its session is
        // logged out after (a detach that cut the request, AttemptEnd::logOutLeftOpen).
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "The connection attempt was stopped or cancelled.");
        const uint64_t attempt = attemptInHand();
        m_attempts.requestCut(attempt);
        // The link to the VPN service went away under the request: the attempt ends now, as
        // a cancel ends it, rather than at a next step that may never come.
        (void)isAttemptOver(attempt);
    }
    return rc;
}

ConnectIfc* ConnectMgr::getConnectIfc()
{
    if (m_pConnectIfc != nullptr) {
        return m_pConnectIfc.get();
    }
    if (m_connectIfcFactory) {
        m_pConnectIfc = m_connectIfcFactory(*this);
    } else {
        long rc = 0;
        auto dialogue = std::make_unique<ConnectIfc>(rc, m_connectIfcData.m_protocolType, this);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfc", rc);
            return nullptr;
        }
        m_pConnectIfc = std::move(dialogue);
    }
    if (m_pConnectIfc != nullptr) {
        // The posture token poll pauses on the manager's clock and ends on a stop or cancel.
        m_pConnectIfc->setPosturePause([this](unsigned int ms) { return pausePosturePoll(ms); });
    }
    return m_pConnectIfc.get();
}

void ConnectMgr::setConnectIfcFactory(ConnectIfcFactory factory)
{
    m_connectIfcFactory = std::move(factory);
}

long ConnectMgr::HandleConnectFailures(const std::string& hostAddress)
{
    bool abandoned = true;  // message 32; 21 when the gateway could not be contacted
    if (getConnectFailureKind() == CONNECT_FAILURE_GATEWAY) {
        setConnectRequestFailed(true);
        abandoned = false;
    }
    setConnectFailureKind(CONNECT_FAILURE_NONE);
    const long rc = notifyAgentConnectFailed(hostAddress, abandoned);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::notifyAgentConnectFailed", rc);
    }
    return rc;
}

bool ConnectMgr::userResponse(bool useEventModel)
{
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Processing user response.");
    // The answer belongs to the attempt whose form the application answered (no form
    // raised through the API: the latest), never to a newer one that replaced it.
    const uint64_t formAttempt = m_attempts.formAttempt();
    const uint64_t attempt = formAttempt != 0 ? formAttempt : currentAttempt();
    if (useEventModel) {
        queueConnectEvent(ConnectEventUserResponse, attempt);
        return true;
    }
    // The answer goes out on this thread: one at a time, whoever calls.
    const ConnectAttempt::AnswerSlot slot(m_attempts);
    ConnectPromptInfo prompt = m_api.getConnectPromptInfo();
    m_api.resetConnectPromptPasswordData();
    if (!slot) {
        prompt.clearPasswordData();
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Answer refused: another thread is sending an answer of the attempt.");
        return false;
    }
    const DialogueTurn::Scope turn(m_turn, attempt);
    if (isAttemptOver(attempt)) {
        m_attemptEnd->dropAnswer(prompt, attempt);
        return true;
    }
    sendResponse(prompt, false);
    logOutIfStopped();
    return true;
}

void ConnectMgr::errorNotice(const std::string& message, bool asWarning, std::string& extra)
{
    if (!extra.empty()) {
        m_api.notice(extra, MSG_INFO, false, false, false, false);
    }
    MessageType type = MSG_ERROR;
    if (asWarning) {
        if (m_api.suppressConnectionErrorPopups()) {
            m_api.setOperatingMode(OM_SUPPRESS_CONNECTION_ERROR_POPUPS);
        }
        type = MSG_WARNING;
    }
    m_api.notice(message, type, false, false, false, false);
}

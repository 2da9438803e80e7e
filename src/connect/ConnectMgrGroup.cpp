// Tunnel-group change during an attempt: over SSL a fresh request to the same host with the
// new group (connect event 9); over IKEv2 a new init document with the group, sent to the
// agent. The request arrives on the application's thread; the attempt record, the AggAuth
// state and the token cards are the connect thread's, so the IKEv2 document is built there
// (event 9 again), or at once in the non-event model, where the caller's thread runs the
// attempt.
//
// One change is in flight at a time: while a change waits for the connect thread, a further
// change only replaces the group that the queued one carries, so a combo box changed twice
// restarts (SSL) or re-sends (IKEv2) once, with the last group. A cancellation queued after
// an SSL change wins: the restart finds the request no longer active and does nothing.
#include "common/CAppLog.h"
#include "common/CTimer.h"
#include "connect/ConnectMgr.h"
#include "connect/IConnectMgrHost.h"
#include "gateway/SDIMgr.h"
#include "prefs/UserPreferences.h"

long ConnectMgr::setNewTunnelGroup(const std::string& group)
{
    if (!isAggAuthEnabled()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "ConnectPromptInfo::setTunnelGroup called when aggregate authentication is disabled");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    stopSsoPoll();
    m_api.setStandaloneConnection(true);

    if (joinQueuedSslRestart(group)) {
        return 0;
    }
    const int type = getConnectionType();
    if (type == CONNECTION_TYPE_IKEV2) {
        return changeIkev2TunnelGroup(group);
    }
    if (type == CONNECTION_TYPE_SSL) {
        return restartSslWithTunnelGroup(group);
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid Connection type (%d)", type);
    m_newAttempt = true;
    return CONNECTMGR_ERROR_UNKNOWN;
}

long ConnectMgr::restartSslWithTunnelGroup(const std::string& group)
{
    // The restarted attempt keeps the certificate state of the running one.
    m_newAttempt = false;
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "New tunnel group requested: %s", group.c_str());
    const bool eventModel = m_api.isUsingEventModel();
    {
        CManualLockGuard guard(m_managerLock);
        if (m_attempts.dropRequest()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                          "ConnectPromptInfo::setTunnelGroup called while connect request was active.");
        }
        if (!group.empty()) {
            m_connectGroup = group;
        }
        // Set before the request is queued: the connect thread clears it when it takes it.
        m_sslGroupRestartQueued = eventModel;
    }
    if (connectRequest(getConnectHost(), eventModel, false)) {
        return 0;
    }
    CManualLockGuard guard(m_managerLock);
    m_sslGroupRestartQueued = false;
    return CONNECTMGR_ERROR_UNKNOWN;
}

bool ConnectMgr::joinQueuedSslRestart(const std::string& group)
{
    // Until the connect thread takes the queued restart the connection type is none; the
    // restart reads the connect group when it runs, so a later change only replaces it.
    CManualLockGuard guard(m_managerLock);
    if (!m_sslGroupRestartQueued || !m_attempts.isRequestActive()) {
        return false;
    }
    if (!group.empty()) {
        m_connectGroup = group;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "New tunnel group requested while a restart is queued: %s", group.c_str());
    return true;
}

long ConnectMgr::changeIkev2TunnelGroup(const std::string& group)
{
    if (m_api.isUsingEventModel() && !isOnConnectThread()) {
        {
            CManualLockGuard guard(m_managerLock);
            m_pendingIkev2Group = group;
            if (m_hasPendingIkev2Group) {
                // The queued change sends the latest group.
                return 0;
            }
            m_hasPendingIkev2Group = true;
        }
        if (queueConnectEvent(ConnectEventTunnelGroupChanged)) {
            return 0;
        }
        CManualLockGuard guard(m_managerLock);
        m_pendingIkev2Group.clear();
        m_hasPendingIkev2Group = false;
        return CONNECTMGR_ERROR_UNKNOWN;
    }
    return sendIkev2TunnelGroup(group);
}

bool ConnectMgr::takeSslGroupRestart()
{
    CManualLockGuard guard(m_managerLock);
    const bool queued = m_sslGroupRestartQueued;
    m_sslGroupRestartQueued = false;
    return queued;
}

bool ConnectMgr::takePendingIkev2Group(std::string& group)
{
    CManualLockGuard guard(m_managerLock);
    if (!m_hasPendingIkev2Group) {
        return false;
    }
    group.swap(m_pendingIkev2Group);
    m_pendingIkev2Group.clear();
    m_hasPendingIkev2Group = false;
    return true;
}

long ConnectMgr::sendIkev2TunnelGroup(const std::string& group)
{
    if (std::shared_ptr<UserPreferences> prefs = getUserPreferences()) {
        prefs->clearPendingPreferences();
    }
    if (m_pSDIMgr != nullptr) {
        m_pSDIMgr->reset(SDIMgr::RESET_ALL);
    }
    cleanupSsoData();
    m_aggAuth.SetInitXMLParameters(group, std::string());
    const std::string document = m_aggAuth.CreateInitXMLusingCachedAggAuthVersion();
    const long rc = sendAggAuthResponseToAgent(document, false, true, false);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::sendAggAuthResponseToAgent", rc);
    }
    return rc;
}

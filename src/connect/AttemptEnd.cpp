// The steps that end an attempt on the manager's side: see the header.
#include "connect/AttemptEnd.h"

#include "common/CAppLog.h"
#include "common/CTimer.h"
#include "connect/ConnectMgr.h"
#include "connect/IConnectMgrHost.h"

#include <chrono>

namespace {

const char* const kAttemptCancelled = "The connection attempt was cancelled.";
const char* const kLeftOpen = "User canceled authentication.";

}  // namespace

AttemptEnd::AttemptEnd(ConnectMgr& mgr) : m_mgr(mgr) {}

bool AttemptEnd::endIfAgentLost(uint64_t attempt)
{
    if (!m_mgr.m_attempts.reliesOnAgentLink(attempt) || m_mgr.m_agentIfc.IsIpcConnected() ||
        !m_mgr.m_attempts.end(attempt, ConnectAttempt::End::AGENT_LOST)) {
        return false;
    }
    // The VPN service is gone (it may come back as a new link, whose Disconnected then finds
    // the attempt ended): the attempt ends now, on its own thread, with what a cancellation
    // does; its gateway session is logged out and the user is told.
    CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Connect attempt %llu cancelled: the link to the VPN service is gone.",
                  static_cast<unsigned long long>(attempt));
    const long rc = m_mgr.cancelUserAuth(false);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ConnectMgr::cancelUserAuth", rc);
    }
    m_mgr.m_api.notice(kAttemptCancelled, MSG_ERROR, false, false, false, false);
    return true;
}

void AttemptEnd::dropAnswer(ConnectPromptInfo& answered, uint64_t attempt)
{
    answered.clearPasswordData();
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Answers of connect attempt %llu dropped: the attempt was cancelled.",
                  static_cast<unsigned long long>(attempt));
}

void AttemptEnd::endReplaced(uint64_t attempt)
{
    if (m_mgr.m_attempts.isSettled(attempt)) {
        // Settled already, or the record holds a newer attempt: nothing of this one is left.
        return;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Connect attempt %llu ended; the newer request goes on.",
                  static_cast<unsigned long long>(attempt));
    m_mgr.stopSsoPoll();
    settleDisconnectedRecord();
    const long rc = m_mgr.logOutAttempt(false);
    m_mgr.abandonAttempt();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ConnectMgr::logOutAttempt", rc);
    }
    m_mgr.freePvhApi("DISCONNECTED state received");
}

void AttemptEnd::settleDisconnectedRecord()
{
    if (m_mgr.m_connectedViaAgent) {
        m_mgr.m_agentIfc.sendAgentConnectIfcRequest(static_cast<AgentConnectRequestType>(2));
        m_mgr.m_connectedViaAgent = false;
    }
    m_mgr.m_connectIfcData.clearAggAuthData();
    m_mgr.handleSsoLogout();
}

void AttemptEnd::markIfCutShort(uint64_t attempt)
{
    // Only an attempt under way is cut short (ConnectAttempt::end); the agent reports the
    // end of an IKEv2 attempt itself.
    if (m_mgr.getConnectionType() != ConnectMgr::CONNECTION_TYPE_IKEV2) {
        m_mgr.m_attempts.end(attempt, ConnectAttempt::End::CUT_SHORT);
    }
}

void AttemptEnd::cancelAfterDisconnected(uint64_t attempt)
{
    const bool cancelledBefore = m_mgr.isAuthCancelled();
    const long rc = m_mgr.cancelUserAuth(false);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ConnectMgr::cancelUserAuth", rc);
    }
    if (!cancelledBefore && m_mgr.m_attempts.endOf(attempt) == ConnectAttempt::End::CUT_SHORT) {
        // The VPN service ended an attempt still under way: its answers were not and will
        // not be sent; the user must know it did not just stall.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Connect attempt %llu cancelled: the VPN service reported Disconnected.",
                      static_cast<unsigned long long>(attempt));
        m_mgr.m_api.notice(kAttemptCancelled, MSG_ERROR, false, false, false, false);
    }
}

GatewayAbortScope AttemptEnd::requestScope(ConnectIfc& dialogue, ConnectAttempt::Send what)
{
    if (what == ConnectAttempt::Send::LOGOUT) {
        // The end of an attempt asked for it: a cancel or stop does not end it, its time does.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_mgr.m_timings.logoutTimeoutMs);
        return GatewayAbortScope(dialogue, [end] { return std::chrono::steady_clock::now() >= end; });
    }
    // A stop, the application's ends (a cancel, a disconnect, a newer request) and the loss of
    // the link to the VPN service the attempt relies on end the request at once. When the VPN
    // service ends the attempt the gateway's reply still comes, within the request's own
    // time-out: it carries what the attempt's logout needs.
    // Asked on the request's thread inside the transfer: flags and the attempts' own lock only.
    const uint64_t attempt = m_mgr.attemptInHand();
    return GatewayAbortScope(dialogue, [this, attempt] {
        const ConnectAttempt::End end = m_mgr.m_attempts.endOf(attempt);
        return m_mgr.isWaitReleased() || end == ConnectAttempt::End::CANCELLED ||
               end == ConnectAttempt::End::DISCONNECTED || end == ConnectAttempt::End::REPLACED ||
               end == ConnectAttempt::End::AGENT_LOST ||
               (m_mgr.m_attempts.reliesOnAgentLink(attempt) && !m_mgr.m_agentIfc.IsIpcConnected());
    });
}

void AttemptEnd::logOutSession(const std::string& reason)
{
    if (m_mgr.m_attempts.isRecordSettled()) {
        // Two ends met (a detach that cut the request, and the clean-up left to the thread
        // that ran it): the session was logged out and forgotten by the first.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "The gateway session was logged out already.");
        return;
    }
    m_mgr.m_connectIfcData.clearPVHData();
    const long rc = m_mgr.requestLogout(reason);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::requestLogout", rc);
    }
}

void AttemptEnd::logOutLeftOpen()
{
    const uint64_t attempt = m_mgr.currentAttempt();
    if (!m_mgr.m_attempts.wasRequestCut(attempt) || m_mgr.m_attempts.isHandedOver(attempt) ||
        !m_mgr.m_attempts.mayGoOut(attempt, ConnectAttempt::Send::LOGOUT) ||
        m_mgr.m_connectIfcData.m_protocolType != PROTOCOL_TYPE_SSL || !m_mgr.isAggAuthEnabled()) {
        return;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Connect attempt %llu left open at detach; logging its session out.",
                  static_cast<unsigned long long>(attempt));
    m_mgr.m_attempts.handling(attempt);  // the attempt in hand that abandonAttempt marks released
    logOutSession(kLeftOpen);
    m_mgr.abandonAttempt();
}

// Cancellation of the authentication and logout: cancelUserAuth, resendAuthPollRequest,
// handleSsoLogout and requestLogout end an attempt or its gateway session. Connect thread
// (events 2, 6 and 11), or the caller's thread in the non-event model and for the direct
// cancellation.
//
// Each accepted connect request is a numbered attempt, and each queued id carries the number
// of the attempt it was queued for. Once an attempt is cancelled nothing more of it reaches
// the gateway or the agent (its late answers are wiped and dropped), and the clean-up of an
// attempt ends that attempt only, never a newer one the application asked for meanwhile.
//
// The end of an attempt tells the agent before it logs the gateway session out over the
// library's own dialogue, and every logout is bounded (Timings::logoutTimeoutMs): a gateway
// that holds the logout never leaves the agent believing the attempt goes on, nor holds the
// application's cancel, disconnect or detach for longer than that bound.
//
// Secrets: the logout document is wiped as soon as it is handed on.
#include "connect/ConnectMgr.h"

#include "common/CAppLog.h"
#include "connect/AttemptEnd.h"
#include "common/CTimer.h"
#include "common/OsVersion.h"
#include "connect/IConnectMgrHost.h"
#include "gateway/ConnectIfc.h"
#include "gateway/GatewayAbortScope.h"
#include "gateway/QPUserAgent.h"
#include "gateway/SDIMgr.h"
#include "ipc/CNotifyAgentPreTunnelTlv.h"
#include "ipc/IpcMessageIds.h"
#include "net/URL.h"
#include "prefs/UserPreferences.h"
#include "vpnapi/PromptEntry.h"


namespace {

// Verbose-log component of single sign-on.
constexpr CUST_LOG_COMPONENT kSsoLogComponent = 9;

const char* const kUserCanceled = "User canceled authentication.";

}  // namespace

long ConnectMgr::cancelUserAuth(bool async)
{
    const uint64_t attempt = attemptInHand();
    if (!async && attempt != currentAttempt()) {
        m_turn.runOrLeave([this, attempt] { m_attemptEnd->endReplaced(attempt); });
        return 0;
    }
    if (!m_attempts.cancel()) {
        return 0;
    }
    if (async) {
        // The attempt record belongs to the connect thread: its single sign-on data is
        // cleaned up there, by the queued cancellation.
        activateConnectEvent(ConnectEventAuthCancelled);
        return 0;
    }
    if (!m_turn.enterOrLeave([this, attempt] { finishCancellation(attempt); })) {
        // Another thread is working the attempt's dialogue: its request ends now that the
        // attempt is cancelled, and it finishes the cancellation before it lets go. Its
        // waits end here, since it may be waiting for the user.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Cancellation of connect attempt %llu left to the thread working it.",
                      static_cast<unsigned long long>(attempt));
        releaseWaitsForCancellation(attempt);
        return 0;
    }
    const long told = finishCancellation(attempt);
    m_turn.leave();
    return told;
}

long ConnectMgr::finishCancellation(uint64_t attempt)
{
    if (attempt != currentAttempt()) {
        // Left to the dialogue's holder, which let go after a newer request began.
        m_attemptEnd->endReplaced(attempt);
        return 0;
    }
    dropSsoDataWithoutSession();

    setConnectRequestActive(false);
    // setConnectRequestActive(false) leaves the cancelled mark as it is; keep it set for
    // the rest of this attempt.
    const long told = logOutAttempt(false);
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Authentication cancelled");

    const ConnectPromptInfo current = m_api.getConnectPromptInfo();
    const bool announce = current.isCanceled() || !m_api.isOperatingMode(OM_SUPPRESS_CONNECTION_ERROR_POPUPS);
    m_api.setState(DISCONNECTED, m_api.getCurrentState(), VPNSS_NORMAL, announce, false);
    m_usePrimaryAddress = true;

    abandonAttempt();
    // Without the event model the attempt may wait for the user's answer on another thread
    // (or on this one, whose question callback made the cancellation): that wait ends now,
    // as declined, once the cancellation is done with the attempt. On the connect thread
    // nothing else waits.
    if (!isOnConnectThread()) {
        releaseWaitsForCancellation(attempt);
    }
    return told;
}

long ConnectMgr::logOutAttempt(bool whateverTheProtocol)
{
    const bool ownDialogue = m_connectIfcData.m_protocolType == PROTOCOL_TYPE_SSL;
    const bool logOut = isAggAuthEnabled() && (whateverTheProtocol || ownDialogue);
    if (logOut && !ownDialogue) {
        // IKEv2: the logout travels in the agent's exchange, so it goes before that ends.
        m_attemptEnd->logOutSession(kUserCanceled);
    }
    m_agentIfc.disconnect();
    const long told = notifyAgentConnectAbandoned();
    if (logOut && ownDialogue) {
        m_attemptEnd->logOutSession(kUserCanceled);
    }
    return told;
}

void ConnectMgr::logOutIfStopped()
{
    // The connect thread does this as it ends; without it, the thread that ran the request.
    if (m_stopRequested.load()) {
        m_attemptEnd->logOutLeftOpen();
    }
}

void ConnectMgr::abandonAttempt()
{
    // The gateway session and its cookie are gone whatever failed before: a cancelled
    // attempt never leaves a usable session behind.
    m_aggAuth.Clear();
    m_connectIfcData.clearAuthCookie();
    m_attempts.markReleased(attemptInHand());
}

// ---- The attempt's identity ----

uint64_t ConnectMgr::attemptInHand() const
{
    const bool onConnectThread = isOnConnectThread();
    if (!onConnectThread) {
        // Without the event model: the thread working the dialogue works on the attempt it
        // took the turn for, also once a newer one was accepted.
        if (const uint64_t held = m_turn.attemptHeldHere(); held != 0) {
            return held;
        }
    }
    return m_attempts.inHand(onConnectThread);
}

bool ConnectMgr::isAttemptOver(uint64_t attempt)
{
    return m_attempts.isOver(attempt) || m_attemptEnd->endIfAgentLost(attempt);
}

bool ConnectMgr::mayGoOut(ConnectAttempt::Send what)
{
    const uint64_t attempt = attemptInHand();
    if (what == ConnectAttempt::Send::LOGOUT) {
        return m_attempts.mayGoOut(attempt, what);
    }
    if (!isAttemptOver(attempt)) {
        return true;
    }
    logNothingGoesOut(attempt);
    return false;
}

bool ConnectMgr::mayGoOutInsideDialogue()
{
    const uint64_t attempt = attemptInHand();
    if (m_attempts.mayGoOut(attempt, ConnectAttempt::Send::STEP)) {
        return true;
    }
    logNothingGoesOut(attempt);
    return false;
}

void ConnectMgr::logNothingGoesOut(uint64_t attempt)
{
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Nothing more of connect attempt %llu goes out: it was %s.",
                  static_cast<unsigned long long>(attempt), ConnectAttempt::endName(m_attempts.endOf(attempt)));
}

long ConnectMgr::notifyAgentConnectAbandoned()
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv abandoned(rc, IPC_MESSAGE_ID_NOTIFY_CONNECT_ABANDONED);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNotifyAgentPreTunnelTlv", rc);
        return rc;
    }
    rc = m_agentIfc.sendPreTunnelNotification(abandoned);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "AgentIfc::sendPreTunnelNotification", rc);
    }
    return rc;
}

void ConnectMgr::dropSsoDataWithoutSession()
{
    if (!m_connectIfcData.hasAuthCookie()) {
        cleanupSsoData();
    }
}

long ConnectMgr::resendAuthPollRequest()
{
    if (isAuthCancelled()) {
        // A poll queued before the cancellation: the attempt and its gateway session are
        // gone, nothing more goes out.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Single sign-on status poll dropped: authentication cancelled");
        return 0;
    }
    if (m_connectIfcData.isSsoAuthPollTimeExpired()) {
        m_api.notice("Your browser authentication was not completed in the required time. Please try to connect again.",
                     MSG_WARNING, true, false, false, false);
        cancelUserAuth(m_api.isUsingEventModel());
        return 0;
    }
    m_api.notice("Checking status of browser based authentication...", MSG_INFO, true, true, false, false);
    const int type = getConnectionType();
    if (type == CONNECTION_TYPE_SSL) {
        const long rc = doConnectIfcConnect(true);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::doConnectIfcConnect", rc);
            return rc;
        }
    } else if (type == CONNECTION_TYPE_IKEV2) {
        // The agent runs the exchange: the poll answers its pending aggregate-auth request,
        // and the gateway's verdict comes back as the agent's next request (a pending answer
        // starts the poll timer again there).
        ConnectPromptInfo current = m_api.getConnectPromptInfo();
        sendResponseIkev2(current);
        return 0;
    } else {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown Connection Type (%d)", type);
    }
    if (processIfcData()) {
        return 0;
    }
    if (isSsoPollScheduled()) {
        return 0;
    }
    const long rc = HandleConnectFailures(m_connectIfcData.getURL());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ConnectMgr::HandleConnectFailures", rc);
    }
    resetConnection(true);
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectMgr::processIfcData failed");
    cancelUserAuth(m_api.isUsingEventModel());
    return rc;
}

void ConnectMgr::handleSsoLogout()
{
    takeAgentSsoLogoutUrl();
    ConnectIfcData& attempt = m_connectIfcData;
    CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, kSsoLogComponent, 1, "handleSsoLogout %p %s",
                    static_cast<void*>(&attempt), URL::Redacted(attempt.m_ssoLogoutUrl).c_str());
    if (!attempt.m_ssoLogoutFinalUrl.empty()) {
        const bool lastWasSso = isLastConnectType(SSO);
        CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, kSsoLogComponent, 1,
                        "has logoutUrl shouldHandleLogout=%i isLastConnectTypeSingleSignOn=%i", 1,
                        lastWasSso ? 1 : 0);
        if (lastWasSso) {
            ConnectPromptInfo prompt("");
            prompt.setConnectPromptType(SSO_LOGOUT);
            auto* entry = new PromptEntry("sso-token", "Single Sign-on Token:", Prompt_SSO, "",
                                          PromptEntryBase::EmptyLabelValues);
            PromptEntryBase::SingleAttributes attributes;
            attributes.startUrl = attempt.m_ssoLogoutUrl;
            attributes.finalUrl = attempt.m_ssoLogoutFinalUrl;
            attributes.tokenCookieName = attempt.m_ssoTokenCookieName;
            attributes.errorCookieName = attempt.m_ssoErrorCookieName;
            attributes.signOnCode = 5;
            attributes.userAgent = QPUserAgent::GenerateUserAgent(QP_USERAGENT_SSO_BROWSER);
            attributes.externalBrowser = attempt.isSsoBrowserModeExternal();
            entry->setSingleAttributes(attributes);
            prompt.addPromptEntry(entry);
            CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, kSsoLogComponent, 1, "invoking sendSSoLogoutPrompt");
            m_api.sendSSoLogoutPrompt(prompt);
            const long rc = waitForUserResponse();
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "waitForUserResponse", rc);
            }
        }
    } else if (!attempt.m_ssoLogoutUrl.empty()) {
        const long rc = launchDefaultBrowser(getSsoLogoutUrl());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::launchDefaultBrowser", rc);
        }
    }
    cleanupSsoData();
}

long ConnectMgr::requestLogout(const std::string& reason)
{
    if (!mayGoOut(ConnectAttempt::Send::LOGOUT)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Connect attempt %llu holds no gateway session to log out.",
                      static_cast<unsigned long long>(attemptInHand()));
        return 0;
    }
    const NETENV_STATE state = m_api.getCurrentNetEnvState();
    if (state == NETENV_NO_CONNECTIVITY || state == NETENV_NO_USABLE_INTERFACE) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "No network connectivity, skipping logout request.");
        return 0;
    }
    if (!isAggAuthEnabled()) {
        ConnectIfc* dialogue = getConnectIfc();
        if (dialogue == nullptr) {
            return CONNECTMGR_ERROR_UNEXPECTED;
        }
        const GatewayAbortScope bound = m_attemptEnd->requestScope(*dialogue, ConnectAttempt::Send::LOGOUT);
        const long rc = dialogue->requestLogout(m_connectIfcData);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfc::requestLogout", rc);
        }
        return rc;
    }

    std::string document = m_aggAuth.CreateLogoutXML(reason);
    long rc = 0;
    if (m_connectIfcData.m_protocolType == PROTOCOL_TYPE_SSL) {
        if (m_pConnectIfc != nullptr && m_pConnectIfc->getState() == 0) {
            // The first request never completed (it was ended, or failed): no session.
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "No gateway session to log out.");
        } else if (m_pConnectIfc != nullptr) {
            m_connectIfcData.setAggAuthRequest(document);
            const GatewayAbortScope bound = m_attemptEnd->requestScope(*m_pConnectIfc, ConnectAttempt::Send::LOGOUT);
            rc = m_pConnectIfc->send(m_connectIfcData);
            m_connectIfcData.clearAggAuthData();
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfc::send", rc);
            }
        }
    } else {
        rc = sendAggAuthResponseToAgent(document, false, true, false);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::sendAggAuthResponseToAgent", rc);
        }
    }
    SecureString<std::string>::Reset(document);
    return rc;
}

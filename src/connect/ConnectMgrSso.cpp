// Single sign-on in the default browser: the hash-algorithm name, the session-bound login
// and logout URLs, the browser launch, the status poll after the login page was opened and
// its pace, and the logout URL the agent reports for an external browser session. The work
// is done by SsoBrowserLogin on the attempt record. The attempt's thread (the connect
// thread, or without the event model the thread working the dialogue), except
// setExternalSSOLogoutUrlFromAgent (IPC thread) and the scheduled polls without the event
// model (the API's request thread, in the dialogue's turn).
#include "common/CAppLog.h"
#include "common/CTimer.h"
#include "connect/ConnectMgr.h"
#include "connect/IConnectMgrHost.h"
#include "connect/SsoBrowserLogin.h"

namespace {

constexpr CUST_LOG_COMPONENT kSsoBrowserLogComponent = 9;

}  // namespace

long ConnectMgr::getHashAlgorithmString(std::string& name)
{
    return SsoBrowserLogin::hashAlgorithmName(m_connectIfcData.m_hashAlgorithm, name);
}

std::string ConnectMgr::getSsoLoginUrl(ConnectPromptInfo&)
{
    if (generateSsoSessionId() != 0 || generateSsoSessionIdHash() != 0) {
        cleanupSsoData();
        return std::string();
    }
    return SsoBrowserLogin::loginUrl(m_connectIfcData);
}

long ConnectMgr::generateSsoSessionId()
{
    return SsoBrowserLogin::generateSessionId(m_connectIfcData);
}

long ConnectMgr::generateSsoSessionIdHash()
{
    return SsoBrowserLogin::generateSessionIdHash(m_connectIfcData);
}

std::string ConnectMgr::getSsoLogoutUrl()
{
    return SsoBrowserLogin::logoutUrl(m_connectIfcData);
}

long ConnectMgr::launchDefaultBrowser(const std::string& url)
{
    if (url.empty()) {
        return CONNECTMGR_ERROR_INVALID_SSO_LOGIN_URL;
    }
    if (m_api.isOperatingMode(OM_START_BEFORE_LOGON)) {
        const char* const text = "Web browser is needed for SSO logon but cannot be launched on logon screen. "
                                 "Please select a different tunnel group.";
        m_api.notice(text, MSG_ERROR, false, false, false, false);
        m_api.notice(text, MSG_INFO, false, false, false, false);
        return CONNECTMGR_ERROR_BROWSER_NOT_ALLOWED_AT_LOGON_SCREEN;
    }
    return m_ssoBrowser.open(url);
}

void ConnectMgr::setBrowserOpener(const std::string& path)
{
    m_ssoBrowser.setOpener(path);
}

long ConnectMgr::startSsoBrowserLogin(const AggAuthCredentialList& answers)
{
    std::string algorithm;
    long rc = getHashAlgorithmString(algorithm);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::getHashAlgorithmString", rc);
        m_api.notice("Authentication Failure (Secure Algorithm selection failure). Please contact your administrator.",
                     MSG_INFO, false, false, false, false);
        return rc;
    }
    ConnectPromptInfo unused("");
    rc = launchDefaultBrowser(getSsoLoginUrl(unused));
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::launchDefaultBrowser", rc);
        if (rc != CONNECTMGR_ERROR_BROWSER_NOT_ALLOWED_AT_LOGON_SCREEN) {
            m_api.notice(
                "Browser required for authentication failed to launch properly. Restart or change default browser.",
                MSG_INFO, false, false, false, false);
        }
        return rc;
    }
    // The browser signs in on its own; the status poll asks the gateway until it has seen
    // that login, or until the deadline.
    m_connectIfcData.setSsoAuthPollExpireTime(m_timings.ssoPollDeadlineMs);
    std::string poll = m_aggAuth.CreateAuthPollXML(m_connectIfcData.getSsoSessionIdBase64(),
                                                   m_connectIfcData.getSsoSessionIdHashBase64(), algorithm, answers);
    m_connectIfcData.setAggAuthRequest(poll);
    SecureString<std::string>::Reset(poll);
    scheduleSsoPoll(0);
    m_api.setState(SSO_WAITING, m_api.getCurrentState(), VPNSS_NORMAL, false, true);
    return 0;
}

void ConnectMgr::scheduleSsoPoll(unsigned int delayMs)
{
    if (isConnectThreadServing()) {
        // The connect thread's timer list: the timer queues event 11 when it fires.
        if (delayMs == 0) {
            activateConnectEvent(ConnectEventResendAuthPoll);
            return;
        }
        if (m_pSsoStatusPollTimer != nullptr) {
            const long rc = m_pSsoStatusPollTimer->StartTimer(delayMs);
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTimer::StartTimer", rc);
            }
        }
        return;
    }
    // Without the event model no thread runs the timers, and the thread that asked must not
    // be held for the browser: the request thread polls, after its pause.
    const uint64_t attempt = attemptInHand();
    const uint64_t token = ++m_ssoPollTokens;
    m_ssoPollDue = token;
    if (m_api.runOnRequestThread("The single sign-on status poll", [this, attempt, token, delayMs] {
            runScheduledSsoPoll(attempt, token, delayMs);
        })) {
        return;
    }
    uint64_t expected = token;
    (void)m_ssoPollDue.compare_exchange_strong(expected, 0);
    CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "No thread to send the single sign-on status poll of connect attempt %llu.",
                  static_cast<unsigned long long>(attempt));
}

void ConnectMgr::stopSsoPoll()
{
    m_ssoPollDue = 0;
    if (m_pSsoStatusPollTimer != nullptr) {
        m_pSsoStatusPollTimer->StopTimer();
    }
}

bool ConnectMgr::isSsoPollScheduled() const
{
    return m_ssoPollDue.load() != 0 || (m_pSsoStatusPollTimer != nullptr && m_pSsoStatusPollTimer->IsRunning());
}

void ConnectMgr::runScheduledSsoPoll(uint64_t attempt, uint64_t token, unsigned int delayMs)
{
    // The pause ends with the attempt: a stop, a cancellation, the application's disconnect
    // and a newer attempt wake it, the loss of the agent link it relies on is looked at.
    if (delayMs != 0) {
        (void)m_pause.pause(delayMs, m_timings.answerCheckMs, [this, attempt] {
            return isWaitReleased() || m_attempts.isOver(attempt) ||
                   (m_attempts.reliesOnAgentLink(attempt) && !m_agentIfc.IsIpcConnected());
        });
    }
    // Another thread working the dialogue (the one that started the poll, a cancel's
    // clean-up) runs the poll as it lets go.
    m_turn.runOrLeave([this, attempt, token] {
        const DialogueTurn::Scope turn(m_turn, attempt);
        uint64_t due = token;
        if (!m_ssoPollDue.compare_exchange_strong(due, 0)) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Single sign-on status poll dropped: it was stopped or replaced");
            return;
        }
        if (m_stopRequested.load()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Single sign-on status poll dropped: the API is shutting down");
            return;
        }
        pollSsoStatus(attempt);
    });
}

void ConnectMgr::pollSsoStatus(uint64_t attempt)
{
    if (attempt != currentAttempt()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Single sign-on status poll dropped: its attempt was replaced");
        return;
    }
    if (isAttemptOver(attempt)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Single sign-on status poll dropped: its attempt was %s",
                      ConnectAttempt::endName(m_attempts.endOf(attempt)));
        return;
    }
    const long rc = resendAuthPollRequest();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::resendAuthPollRequest", rc);
    }
}

void ConnectMgr::setExternalSSOLogoutUrlFromAgent(const std::string& url)
{
    // The attempt record is the connect thread's: the URL waits here until the logout
    // handling takes it (takeAgentSsoLogoutUrl).
    CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, kSsoBrowserLogComponent, 1, "setExternalSSOLogoutUrlFromAgent %zu bytes",
                    url.size());
    {
        CManualLockGuard guard(m_managerLock);
        m_agentSsoLogoutUrl = url;
        m_hasAgentSsoLogoutUrl = true;
    }
    // The downloader's arguments carry it too (under the launcher's own lock).
    m_downloader.setExternalSsoLogoutUrl(url);
    CManualLockGuard guard(m_promptTypeLock);
    m_lastConnectType = SSO;
}

void ConnectMgr::takeAgentSsoLogoutUrl()
{
    std::string url;
    {
        CManualLockGuard guard(m_managerLock);
        if (!m_hasAgentSsoLogoutUrl) {
            return;
        }
        url.swap(m_agentSsoLogoutUrl);
        m_hasAgentSsoLogoutUrl = false;
    }
    m_connectIfcData.m_ssoLogoutUrl = url;
    m_connectIfcData.m_ssoLogoutFinalUrl = url;
    m_connectIfcData.m_ssoBrowserMode = "external";
}

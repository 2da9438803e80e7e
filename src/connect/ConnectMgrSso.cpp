// Single sign-on in the default browser: the hash-algorithm name, the session-bound login
// and logout URLs, the browser launch, the start of the status poll after the login page was
// opened, and the logout URL the agent reports for an external browser session. The work is
// done by SsoBrowserLogin on the attempt record. Connect thread, except
// setExternalSSOLogoutUrlFromAgent (IPC thread).
#include "common/CAppLog.h"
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
    activateConnectEvent(ConnectEventResendAuthPoll);
    m_api.setState(SSO_WAITING, m_api.getCurrentState(), VPNSS_NORMAL, false, true);
    return 0;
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

// The user's answers to the gateway, cancellation of the authentication and logout.
// sendResponse turns an answered prompt set into the next request (auth-reply or auth-poll
// document, CA enrollment, reconnect after a certificate password) and reads what the
// gateway answered; cancelUserAuth, resendAuthPollRequest, handleSsoLogout and
// requestLogout end an attempt or its gateway session. Connect thread (events 1, 2, 6 and
// 11), or the caller's thread in the non-event model and for the direct cancellation.
//
// Secrets: the copy of the credentials map, the answer list and the logout document are
// wiped as soon as they are handed on.
#include "connect/ConnectMgr.h"

#include "common/CAppLog.h"
#include "common/CTimer.h"
#include "common/OsVersion.h"
#include "connect/IConnectMgrHost.h"
#include "gateway/ConnectIfc.h"
#include "gateway/QPUserAgent.h"
#include "gateway/SDIMgr.h"
#include "ipc/CNotifyAgentPreTunnelTlv.h"
#include "ipc/IpcMessageIds.h"
#include "prefs/UserPreferences.h"
#include "vpnapi/PromptEntry.h"

namespace {

// Verbose-log component of single sign-on.
constexpr CUST_LOG_COMPONENT kSsoLogComponent = 9;

const char* const kLocalCAInUse = "Local CA in use.";
const char* const kUserCanceled = "User canceled authentication.";

// The answers of one prompt set, in the order of the credentials map; values wiped when
// the list goes away.
class WipedCredentialList : public std::list<std::pair<std::string, std::string>>
{
public:
    ~WipedCredentialList()
    {
        for (auto& entry : *this) {
            SecureString<std::string>::Reset(entry.second);
        }
    }
};

bool hasGroupChoice(const ConnectPromptInfo& prompt)
{
    const PromptEntry* groups = prompt.getPromptEntry(PromptEntry::GroupList);
    return groups != nullptr && groups->GetGroupAttributesCount() >= 2;
}

}  // namespace

void ConnectMgr::sendResponse(ConnectPromptInfo& prompt, bool skipTokenProcessing)
{
    if (std::shared_ptr<UserPreferences> prefs = getUserPreferences()) {
        setAutomaticPreferences(*prefs, prompt);
    }
    bool send = true;
    if (prompt.useEnrollmentCA()) {
        send = prepareCaEnrollment();
    } else if (!prepareFormAnswer(prompt, skipTokenProcessing)) {
        return;
    }
    setLastConnectType(prompt.getConnectPromptType());
    if (m_pLocalRequest != nullptr && m_pLocalRequest->getRequestType() == LocalRequest::REQUEST_CERT_PASSWORD) {
        reconnectWithCertPassword();
        return;
    }
    if (m_pLocalRequest != nullptr && m_pLocalRequest->m_sendFlag == 0) {
        // The answer was the password of a certificate already received: import it again.
        processIfcData();
        return;
    }
    if (!sendAnswer(prompt, send)) {
        return;
    }
    readAnswerReply(prompt);
}

bool ConnectMgr::prepareCaEnrollment()
{
    // The answer is a GET of the enrollment address; false when it goes on a fresh exchange
    // (after an IKEv2 attempt) rather than on the running dialogue.
    ConnectIfcData& attempt = m_connectIfcData;
    if (!attempt.hasEnrollmentCAHref()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CA Enrollment URL is not available as expected.");
        return true;
    }
    bool send = true;
    if (isAggAuthEnabled()) {
        if (getConnectionType() == CONNECTION_TYPE_IKEV2) {
            if (!m_agentIfc.disconnect()) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ConnectMgr::Disconnect", CONNECTMGR_ERROR_UNKNOWN);
            }
            setConnectionType(CONNECTION_TYPE_SSL);
            send = false;
        } else {
            const long rc = sendAggAuthLogout(kLocalCAInUse);
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ConnectMgr::sendAggAuthLogout", rc);
            }
        }
        attempt.clearAggAuthData();
        attempt.m_aggAuthFlag.clear();
        setAggAuthFlag(std::string());
    }
    attempt.setLocation(attempt.getEnrollmentCAHref());
    attempt.setOpcode(OPERATION_GET);
    m_pLocalRequest = std::make_unique<LocalRequest>(LocalRequest::REQUEST_ENROLL_CA);
    return send;
}

bool ConnectMgr::prepareFormAnswer(ConnectPromptInfo& prompt, bool skipTokenProcessing)
{
    if (!skipTokenProcessing) {
        if (const PromptEntry* groups = prompt.getPromptEntry(PromptEntry::GroupList)) {
            const long rc = m_pSDIMgr->UpdateSDIState(*groups);
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "SDIMgr::updateSDIState", rc);
            }
        }
        if (m_pSDIMgr->IsRSATokenSoftwareAvailable() || m_pSDIMgr->isSWActive()) {
            const long rc = m_pSDIMgr->ProcessInputData(prompt.getPromptEntry(PromptEntry::Password),
                                                        prompt.getPromptEntry(PromptEntry::Pin),
                                                        prompt.getPromptEntry(PromptEntry::Username));
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "SDIMgr::processInputData", rc);
                m_api.notice("Passcode processing failure.", MSG_INFO, false, false, false, false);
                finishFailedAnswer();
                return false;
            }
        }
    }
    generateResponse(m_connectIfcData, prompt);
    m_pSDIMgr->m_answerAutomatically = false;
    return true;
}

void ConnectMgr::reconnectWithCertPassword()
{
    // The password unlocks the client certificate: the exchange starts again with it.
    m_pLocalRequest.reset();
    if (isAggAuthEnabled() && getConnectionType() == CONNECTION_TYPE_IKEV2) {
        // Signing for the agent's pending request comes with the IKEv2 relay.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected cert pin response");
        resetConnection(true);
        return;
    }
    m_pConnectIfc.reset();
    if (connect(m_connectIfcData.m_url.getHostFragment(), false, AGGAUTH_VERSION_1)) {
        return;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectMgr::connect failed");
    finishFailedAnswer();
}

bool ConnectMgr::sendAnswer(ConnectPromptInfo& prompt, bool send)
{
    // A CA enrollment (the only other local request) is always sent: on the running
    // dialogue, or afresh after an IKEv2 attempt (send false).
    if (m_pLocalRequest == nullptr && prompt.getConnectPromptType() == PROXY) {
        // A fresh first request that carries the proxy credentials.
        const long rc = doConnectIfcConnect(false);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::doConnectIfcConnect", rc);
            return false;
        }
        return true;
    }
    if (!buildAnswerDocument(prompt)) {
        return false;
    }
    const int type = getConnectionType();
    if (type == CONNECTION_TYPE_IKEV2) {
        // Answers of an IKEv2 exchange go through the agent's relay, which is not part of
        // this client yet.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown Connection Type (%d)", type);
        m_connectIfcData.clearAggAuthData();
        return false;
    }
    if (type != CONNECTION_TYPE_SSL) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown Connection Type (%d)", type);
    }
    const long rc = doConnectIfcConnect(send);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::doConnectIfcConnect", rc);
        return false;
    }
    return true;
}

bool ConnectMgr::buildAnswerDocument(ConnectPromptInfo& prompt)
{
    ConnectIfcData& attempt = m_connectIfcData;
    if (m_pLocalRequest != nullptr) {
        // CA enrollment: a GET of the enrollment address.
        attempt.clearAggAuthData();
        return true;
    }
    if (attempt.m_multiCertAuthRequired) {
        buildMultiCertAnswer();
        return true;
    }
    if (!isAggAuthEnabled()) {
        attempt.clearAggAuthData();
        return true;
    }
    bool finalStep = false;
    if (buildCredentialsAnswer(prompt, finalStep)) {
        return true;
    }
    if (finalStep) {
        finishFailedAnswer();
    }
    return false;
}

void ConnectMgr::buildMultiCertAnswer()
{
    ConnectIfcData& attempt = m_connectIfcData;
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                  "[MCA] Received request for Multiple Certificate Authentication from secure gateway");
    std::string document;
    for (CertObj* cert = attempt.getAggAuthClientCert(); cert != nullptr; cert = nextClientCert(true)) {
        if (createMultiCertAuthReplyXML(cert, document) == 0) {
            break;
        }
        SecureString<std::string>::Reset(document);
    }
    if (!document.empty()) {
        attempt.setAggAuthRequest(document);
        SecureString<std::string>::Reset(document);
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "[MCA] Multiple Certificate Authentication response ready to send to secure gateway");
        return;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                  "[MCA] No more users certificates found.  Multiple Certificate Authentication has failed.");
    attempt.clearMultiClientCertRequestInfo();
    m_certFailure = true;
    attempt.m_certAuthFailed = true;
}

void ConnectMgr::readAnswerReply(ConnectPromptInfo& prompt)
{
    ConnectIfcData& attempt = m_connectIfcData;
    attempt.clearCredentialsMap();
    attempt.clearAggAuthData();
    prompt.clearPasswordData();
    if (processIfcData()) {
        if (!attempt.m_reconnect) {
            return;
        }
        const bool notify = getConnectHost() != GetConnectHostCurrent() &&
                            attempt.getResponseType() == RESPONSE_HOST_UNREACHABLE;
        m_pConnectIfc.reset();
        if (connect(attempt.m_url.getHostFragment(), notify, AGGAUTH_VERSION_1)) {
            return;
        }
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectMgr::connect failed");
    } else {
        const long rc = HandleConnectFailures(attempt.getURL());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ConnectMgr::HandleConnectFailures", rc);
        }
        resetConnection(false);
        m_usePrimaryAddress = true;
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectMgr::processIfcData failed");
    }
    finishFailedAnswer();
}

bool ConnectMgr::buildCredentialsAnswer(ConnectPromptInfo& prompt, bool& finalStep)
{
    ConnectIfcData& attempt = m_connectIfcData;
    finalStep = false;

    WipedCredentialList credentials;
    {
        ConnectIfcData::CredentialMap copy;
        attempt.getCredentialMapCopy(copy);
        for (const auto& [name, value] : copy) {
            credentials.emplace_back(name, std::string(value.c_str(), value.length()));
        }
        ConnectIfcData::clearCredentialsMap(copy);
    }

    if (!userInputValid(credentials)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid user input.");
        attempt.clearCredentialsMap();
        ConnectPromptInfo current = m_api.getConnectPromptInfo();
        m_api.setUserPrompt(current);
        return false;
    }

    // The posture token must be valid before the answers go out.
    if (attempt.hasPVHToken() && attempt.isPVHTokenVerified() == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Validating PVH Token");
        // Checking the token with the gateway comes with the posture module, which this
        // client does not run: the token stays unverified.
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ConnectIfc::checkPVHTokenValidity",
                              CONNECTMGR_ERROR_NOT_IMPLEMENTED, "PVH Token Validation failed.");
        m_api.notice("An error has occurred while running Vantlook. Please attempt to connect again.", MSG_ERROR,
                     true, false, false, false);
        attempt.setResponseType(RESPONSE_PVH_FAILED);
        attempt.clearPVHData();
        attempt.clearCredentialsMap();
        finalStep = true;
        return false;
    }
    if (attempt.getProcessedPVHData() != 0) {
        credentials.emplace_back("vantlook-token", attempt.m_pvhToken);
    }

    // An error the application reported for its answer (a single sign-on browser failure).
    if (prompt.getResponseError() != UserResponseError_None) {
        std::string message;
        int code = 0;
        getAuthErrInfoFromUserResponseError(prompt.getResponseError(), message, code);
        m_api.notice(message, MSG_ERROR, true, false, false, false);
        reshowWithError(message, code, isLastConnectType(SSO));
        return false;
    }

    if (isLastConnectType(SSO) &&
        (m_api.isOperatingMode(OM_START_BEFORE_LOGON) || !IsOS_MacOSX_10_10_OrGreater() ||
         m_api.isOperatingMode(OM_CLI))) {
        const bool oldSystem = !IsOS_MacOSX_10_10_OrGreater();
        const bool sbl = m_api.isOperatingMode(OM_START_BEFORE_LOGON);
        std::string message = oldSystem ? "Single sign-on authentication is not supported on this operating system version."
                              : sbl     ? "The requested authentication type is not supported during Start Before Logon."
                                        : "The requested authentication type is not supported in Quellaport CLI.";
        const int code = oldSystem ? 1009 : sbl ? 1002 : 1003;
        std::string none;
        errorNotice(message, false, none);
        reshowWithError(message, code, true);
        return false;
    }

    if (!isLastConnectType(LEGACY_SSO)) {
        std::string document;
        m_aggAuth.CreateAuthReplyXML(credentials, document, nullptr);
        attempt.setAggAuthRequest(document);
        SecureString<std::string>::Reset(document);
        return true;
    }

    // Single sign-on in the external browser: opening the login page needs the browser
    // launch of single sign-on, which this client does not offer yet.
    CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::launchDefaultBrowser", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    m_api.notice("Browser required for authentication failed to launch properly. Restart or change default browser.",
                 MSG_INFO, false, false, false, false);
    cancelUserAuth(m_api.isUsingEventModel());
    return false;
}

void ConnectMgr::reshowWithError(const std::string& message, int code, bool dropSso)
{
    ConnectPromptInfo current = m_api.getConnectPromptInfo();
    if (!hasGroupChoice(current)) {
        cancelUserAuth(m_api.isUsingEventModel());
        return;
    }
    if (dropSso) {
        current.removeMatchingPromptEntry(Prompt_SSO);
        cleanupSsoData();
    }
    current.setAuthenticationError(code);
    current.setAuthenticationErrorMessage(message);
    current.setResponseError(UserResponseError_None);
    m_connectIfcData.setUserPromptDisplayed();
    m_api.setUserPrompt(current);
}

void ConnectMgr::finishFailedAnswer()
{
    m_api.setState(DISCONNECTED, m_api.getCurrentState(), VPNSS_NORMAL, false, false);
    if (getConnectionType() == CONNECTION_TYPE_IKEV2) {
        m_agentIfc.disconnect();
    }
}

long ConnectMgr::cancelUserAuth(bool async)
{
    {
        CManualLockGuard guard(m_managerLock);
        if (m_authCancelled) {
            return 0;
        }
        m_authCancelled = true;
    }
    if (async) {
        // The attempt record belongs to the connect thread: its single sign-on data is
        // cleaned up there, by the queued cancellation.
        activateConnectEvent(ConnectEventAuthCancelled);
        return 0;
    }
    dropSsoDataWithoutSession();

    setConnectRequestActive(false);
    // setConnectRequestActive(false) leaves the cancelled mark as it is; keep it set for
    // the rest of this attempt.
    if (isAggAuthEnabled() && m_connectIfcData.m_protocolType == PROTOCOL_TYPE_SSL) {
        m_connectIfcData.clearPVHData();
        const long rc = requestLogout(kUserCanceled);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::requestLogout", rc);
        }
    }
    m_agentIfc.disconnect();
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Authentication cancelled");

    const ConnectPromptInfo current = m_api.getConnectPromptInfo();
    const bool announce = current.isCanceled() || !m_api.isOperatingMode(OM_SUPPRESS_CONNECTION_ERROR_POPUPS);
    m_api.setState(DISCONNECTED, m_api.getCurrentState(), VPNSS_NORMAL, announce, false);
    m_usePrimaryAddress = true;

    const long rc = notifyAgentConnectAbandoned();
    // The gateway session and its cookie are gone whatever failed above: a cancelled
    // attempt never leaves a usable session behind.
    m_aggAuth.Clear();
    m_connectIfcData.clearAuthCookie();
    return rc;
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
    } else {
        // IKEv2 polls go through the agent's relay, which is not part of this client yet.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown Connection Type (%d)", type);
        if (type == CONNECTION_TYPE_IKEV2) {
            return 0;
        }
    }
    if (processIfcData()) {
        return 0;
    }
    if (m_pSsoStatusPollTimer != nullptr && m_pSsoStatusPollTimer->IsRunning()) {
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
    ConnectIfcData& attempt = m_connectIfcData;
    CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, kSsoLogComponent, 1, "handleSsoLogout %p %s",
                    static_cast<void*>(&attempt), attempt.m_ssoLogoutUrl.c_str());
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
        // Opening the logout page needs the browser launch of single sign-on, which this
        // client does not offer yet.
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::launchDefaultBrowser",
                            CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    }
    cleanupSsoData();
}

long ConnectMgr::requestLogout(const std::string& reason)
{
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
        const long rc = dialogue->requestLogout(m_connectIfcData);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfc::requestLogout", rc);
        }
        return rc;
    }

    std::string document = m_aggAuth.CreateLogoutXML(reason);
    long rc = 0;
    if (m_connectIfcData.m_protocolType == PROTOCOL_TYPE_SSL) {
        if (m_pConnectIfc != nullptr) {
            m_connectIfcData.setAggAuthRequest(document);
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

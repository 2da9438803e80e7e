// Sending the user's answer and reading the gateway's reply. Connect thread (or the
// caller's, in the non-event model).
//
// Secrets: the copy of the answers and the documents are wiped as soon as they are handed on.
#include "connect/GatewayAnswerSender.h"

#include "certs/CertObj.h"
#include "common/CAppLog.h"
#include "common/OsVersion.h"
#include "common/SecureString.h"
#include "connect/AttemptEnd.h"
#include "connect/ConnectMgr.h"
#include "connect/IConnectMgrHost.h"
#include "gateway/ConnectIfc.h"
#include "gateway/ErrorTableConnectIfc.h"
#include "gateway/GatewayAbortScope.h"
#include "gateway/SDIMgr.h"
#include "prefs/UserPreferences.h"
#include "vpnapi/PromptEntry.h"

namespace {

const char* const kLocalCAInUse = "Local CA in use.";
const char* const kAnswerNotSendable =
    "The answer holds characters that cannot be sent to the secure gateway. Please attempt to connect again.";

bool hasGroupChoice(const ConnectPromptInfo& prompt)
{
    const PromptEntry* groups = prompt.getPromptEntry(PromptEntry::GroupList);
    return groups != nullptr && groups->GetGroupAttributesCount() >= 2;
}

}  // namespace

GatewayAnswerSender::GatewayAnswerSender(ConnectMgr& mgr) : m_mgr(mgr) {}

void GatewayAnswerSender::send(ConnectPromptInfo& prompt, bool skipTokenProcessing)
{
    if (std::shared_ptr<UserPreferences> prefs = m_mgr.getUserPreferences()) {
        m_mgr.setAutomaticPreferences(*prefs, prompt);
    }
    bool send = true;
    if (prompt.useEnrollmentCA()) {
        send = prepareCaEnrollment();
    } else if (!prepareFormAnswer(prompt, skipTokenProcessing)) {
        return;
    }
    m_mgr.setLastConnectType(prompt.getConnectPromptType());
    if (m_mgr.m_pLocalRequest != nullptr &&
        m_mgr.m_pLocalRequest->getRequestType() == LocalRequest::REQUEST_CERT_PASSWORD) {
        if (unlocksSecondCertificate()) {
            answerWithUnlockedSecondCertificate(prompt);
        } else {
            reconnectWithCertPassword();
        }
        return;
    }
    if (m_mgr.m_pLocalRequest != nullptr && m_mgr.m_pLocalRequest->m_sendFlag == 0) {
        // The answer was the password of a certificate already received: import it again.
        m_mgr.processIfcData();
        return;
    }
    if (!sendAnswer(prompt, send)) {
        return;
    }
    readAnswerReply(prompt);
}

bool GatewayAnswerSender::prepareCaEnrollment()
{
    // The answer is a GET of the enrollment address; false when it goes on a fresh exchange
    // (after an IKEv2 attempt) rather than on the running dialogue.
    ConnectIfcData& attempt = m_mgr.getConnectIfcData();
    if (!attempt.hasEnrollmentCAHref()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CA Enrollment URL is not available as expected.");
        return true;
    }
    bool send = true;
    if (m_mgr.isAggAuthEnabled()) {
        if (m_mgr.getConnectionType() == ConnectMgr::CONNECTION_TYPE_IKEV2) {
            if (!m_mgr.getAgentIfc().disconnect()) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ConnectMgr::Disconnect", CONNECTMGR_ERROR_UNKNOWN);
            }
            m_mgr.setConnectionType(ConnectMgr::CONNECTION_TYPE_SSL);
            send = false;
        } else {
            const long rc = m_mgr.sendAggAuthLogout(kLocalCAInUse);
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ConnectMgr::sendAggAuthLogout", rc);
            }
        }
        attempt.clearAggAuthData();
        attempt.m_aggAuthFlag.clear();
        m_mgr.setAggAuthFlag(std::string());
    }
    attempt.setLocation(attempt.getEnrollmentCAHref());
    attempt.setOpcode(OPERATION_GET);
    m_mgr.m_pLocalRequest = std::make_unique<LocalRequest>(LocalRequest::REQUEST_ENROLL_CA);
    return send;
}

bool GatewayAnswerSender::prepareFormAnswer(ConnectPromptInfo& prompt, bool skipTokenProcessing)
{
    SDIMgr& tokens = *m_mgr.getSDIMgr();
    if (!skipTokenProcessing) {
        if (const PromptEntry* groups = prompt.getPromptEntry(PromptEntry::GroupList)) {
            const long rc = tokens.UpdateSDIState(*groups);
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "SDIMgr::updateSDIState", rc);
            }
        }
        if (tokens.IsRSATokenSoftwareAvailable() || tokens.isSWActive()) {
            const long rc = tokens.ProcessInputData(prompt.getPromptEntry(PromptEntry::Password),
                                                    prompt.getPromptEntry(PromptEntry::Pin),
                                                    prompt.getPromptEntry(PromptEntry::Username));
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "SDIMgr::processInputData", rc);
                m_mgr.getApi().notice("Passcode processing failure.", MSG_INFO, false, false, false, false);
                finishFailedAnswer();
                return false;
            }
        }
    }
    m_mgr.generateResponse(m_mgr.getConnectIfcData(), prompt);
    tokens.m_answerAutomatically = false;
    return true;
}

bool GatewayAnswerSender::unlocksSecondCertificate() const
{
    const CertObj* asked = m_mgr.m_pLocalRequest->m_certificate;
    return asked != nullptr && asked == m_mgr.getConnectIfcData().getAggAuthClientCert();
}

void GatewayAnswerSender::answerWithUnlockedSecondCertificate(ConnectPromptInfo& prompt)
{
    // The PIN opened (or failed to open) the second certificate of the multiple-certificate
    // reply: the reply goes out now, on the exchange that asked for it. A PIN that does not
    // open the key is not asked for again: the next candidate is tried.
    m_mgr.m_pLocalRequest.reset();
    if (m_mgr.getConnectionType() == ConnectMgr::CONNECTION_TYPE_IKEV2) {
        m_mgr.answerAgentWithUnlockedCertificate(prompt);
        return;
    }
    m_pinAnswered = true;
    if (sendAnswer(prompt, true)) {
        readAnswerReply(prompt);
    }
}

void GatewayAnswerSender::reconnectWithCertPassword()
{
    // The password unlocks the client certificate: the exchange starts again with it.
    m_mgr.m_pLocalRequest.reset();
    if (m_mgr.getConnectionType() == ConnectMgr::CONNECTION_TYPE_IKEV2) {
        // The password unlocks the key of the agent's pending signing request: sign now.
        const long rc = m_mgr.handleCertSigningRequest();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::handleCertSigningRequest", rc);
        }
        return;
    }
    m_mgr.m_pConnectIfc.reset();
    if (m_mgr.connect(m_mgr.getConnectIfcData().m_url.getHostFragment(), false, AGGAUTH_VERSION_1)) {
        return;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectMgr::connect failed");
    finishFailedAnswer();
}

bool GatewayAnswerSender::sendAnswer(ConnectPromptInfo& prompt, bool send)
{
    // A CA enrollment (the only other local request) is always sent: on the running
    // dialogue, or afresh after an IKEv2 attempt (send false).
    if (m_mgr.m_pLocalRequest == nullptr && prompt.getConnectPromptType() == PROXY) {
        // A fresh first request that carries the proxy credentials.
        const long rc = m_mgr.doConnectIfcConnect(false);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::doConnectIfcConnect", rc);
            return false;
        }
        return true;
    }
    if (!buildAnswerDocument(prompt)) {
        return false;
    }
    const int type = m_mgr.getConnectionType();
    if (type == ConnectMgr::CONNECTION_TYPE_IKEV2) {
        // The agent runs the IKEv2 exchange: the answer goes back through it, and its reply
        // comes as the agent's next request rather than here.
        m_mgr.sendResponseIkev2(prompt);
        m_mgr.getConnectIfcData().clearAggAuthData();
        return false;
    }
    if (type != ConnectMgr::CONNECTION_TYPE_SSL) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown Connection Type (%d)", type);
    }
    const long rc = m_mgr.doConnectIfcConnect(send);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::doConnectIfcConnect", rc);
        return false;
    }
    return true;
}

bool GatewayAnswerSender::buildAnswerDocument(ConnectPromptInfo& prompt)
{
    ConnectIfcData& attempt = m_mgr.getConnectIfcData();
    if (m_mgr.m_pLocalRequest != nullptr) {
        // CA enrollment: a GET of the enrollment address.
        attempt.clearAggAuthData();
        return true;
    }
    if (attempt.m_multiCertAuthRequired) {
        return buildMultiCertAnswer(prompt);
    }
    if (!m_mgr.isAggAuthEnabled()) {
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

bool GatewayAnswerSender::buildMultiCertAnswer(ConnectPromptInfo& prompt)
{
    ConnectIfcData& attempt = m_mgr.getConnectIfcData();
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                  "[MCA] Received request for Multiple Certificate Authentication from secure gateway");
    std::string document;
    bool ready = false;
    if (!m_mgr.secondCertificateReply(attempt.getAggAuthClientCert(), !m_pinAnswered, prompt, document, ready)) {
        // Nothing goes out until the user answered the PIN prompt.
        return false;
    }
    // The reply with the second certificate, or the certificate-failure document.
    attempt.setAggAuthRequest(document);
    SecureString<std::string>::Reset(document);
    return true;
}

void GatewayAnswerSender::readAnswerReply(ConnectPromptInfo& prompt)
{
    ConnectIfcData& attempt = m_mgr.getConnectIfcData();
    attempt.clearCredentialsMap();
    // A proxy's credentials went with a repeat of the first request: when the proxy asks
    // again, the next answer repeats it once more, init document included.
    if (prompt.getConnectPromptType() != PROXY) {
        attempt.clearAggAuthData();
    }
    prompt.clearPasswordData();
    if (m_mgr.processIfcData()) {
        if (!attempt.m_reconnect) {
            return;
        }
        const bool notify = m_mgr.getConnectHost() != m_mgr.GetConnectHostCurrent() &&
                            attempt.getResponseType() == RESPONSE_HOST_UNREACHABLE;
        m_mgr.m_pConnectIfc.reset();
        if (m_mgr.connect(attempt.m_url.getHostFragment(), notify, AGGAUTH_VERSION_1)) {
            return;
        }
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectMgr::connect failed");
    } else {
        const long rc = m_mgr.HandleConnectFailures(attempt.getURL());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ConnectMgr::HandleConnectFailures", rc);
        }
        m_mgr.resetConnection(false);
        m_mgr.m_usePrimaryAddress = true;
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectMgr::processIfcData failed");
    }
    finishFailedAnswer();
}

bool GatewayAnswerSender::buildCredentialsAnswer(ConnectPromptInfo& prompt, bool& finalStep)
{
    ConnectIfcData& attempt = m_mgr.getConnectIfcData();
    finalStep = false;
    GatewayAnswerBuilder::AnswerList answers;
    answers.addFrom(attempt);
    if (!m_mgr.userInputValid(answers)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid user input.");
        attempt.clearCredentialsMap();
        ConnectPromptInfo current = m_mgr.getApi().getConnectPromptInfo();
        m_mgr.getApi().setUserPrompt(current);
        return false;
    }
    if (!postureTokenAllows(answers, finalStep) || !responseErrorAllows(prompt) || !singleSignOnAllowed()) {
        return false;
    }
    if (!m_mgr.isLastConnectType(LEGACY_SSO)) {
        return writeAuthReply(answers, finalStep);
    }
    startBrowserSignOn(answers);
    return false;
}

bool GatewayAnswerSender::postureTokenAllows(GatewayAnswerBuilder::AnswerList& answers, bool& finalStep)
{
    // The posture token must be valid before the answers go out.
    ConnectIfcData& attempt = m_mgr.getConnectIfcData();
    if (attempt.hasPVHToken() && attempt.isPVHTokenVerified() == 0 && !postureTokenVerified()) {
        m_mgr.getApi().notice("An error has occurred while running Vantlook. Please attempt to connect again.",
                              MSG_ERROR, true, false, false, false);
        attempt.setResponseType(RESPONSE_PVH_FAILED);
        attempt.clearPVHData();
        attempt.clearCredentialsMap();
        finalStep = true;
        return false;
    }
    if (attempt.getProcessedPVHData() != 0) {
        answers.emplace_back("vantlook-token", attempt.m_pvhToken);
    }
    return true;
}

bool GatewayAnswerSender::postureTokenVerified()
{
    ConnectIfcData& attempt = m_mgr.getConnectIfcData();
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Validating PVH Token");
    // The module's status text, while its scan still runs, tells the user what is awaited.
    const std::string status = attempt.getVantlookText();
    if (attempt.getPVHApiState() == PVHApiStateType{1} && status != ConnectIfcData::DEFAULT_PVH_TEXT) {
        m_mgr.getApi().notice(status, MSG_INFO, false, false, false, false);
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Vantlook still in progress after authentication");
    } else {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Vantlook already complete after authentication");
    }
    ConnectIfc* dialogue = m_mgr.getConnectIfc();
    long rc = CONNECTMGR_ERROR_NOT_INITIALIZED;
    if (dialogue != nullptr) {
        const GatewayAbortScope scope = m_mgr.m_attemptEnd->requestScope(*dialogue, ConnectAttempt::Send::STEP);
        rc = dialogue->checkPVHTokenValidity(attempt);
    }
    if (rc == 0 && attempt.isPVHTokenVerified() != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "PVH Token validated successfully");
        return true;
    }
    CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ConnectIfc::checkPVHTokenValidity",
                          rc != 0 ? rc : CONNECTIFC_ERROR_PVH_TOKEN_INVALID, "%s", "PVH Token Validation failed.");
    return false;
}

bool GatewayAnswerSender::responseErrorAllows(const ConnectPromptInfo& prompt)
{
    // An error the application reported for its answer (a single sign-on browser failure).
    if (prompt.getResponseError() == UserResponseError_None) {
        return true;
    }
    std::string message;
    int code = 0;
    m_mgr.getAuthErrInfoFromUserResponseError(prompt.getResponseError(), message, code);
    m_mgr.getApi().notice(message, MSG_ERROR, true, false, false, false);
    reshowWithError(message, code, m_mgr.isLastConnectType(SSO));
    return false;
}

bool GatewayAnswerSender::singleSignOnAllowed()
{
    IConnectMgrHost& api = m_mgr.getApi();
    const bool oldSystem = !IsOS_MacOSX_10_10_OrGreater();
    const bool sbl = api.isOperatingMode(OM_START_BEFORE_LOGON);
    if (!m_mgr.isLastConnectType(SSO) || !(sbl || oldSystem || api.isOperatingMode(OM_CLI))) {
        return true;
    }
    std::string message = oldSystem ? "Single sign-on authentication is not supported on this operating system version."
                          : sbl     ? "The requested authentication type is not supported during Start Before Logon."
                                    : "The requested authentication type is not supported in Quellaport CLI.";
    const int code = oldSystem ? 1009 : sbl ? 1002 : 1003;
    std::string none;
    m_mgr.errorNotice(message, false, none);
    reshowWithError(message, code, true);
    return false;
}

bool GatewayAnswerSender::writeAuthReply(const GatewayAnswerBuilder::AnswerList& answers, bool& finalStep)
{
    ConnectIfcData& attempt = m_mgr.getConnectIfcData();
    std::string document;
    if (m_mgr.m_answerBuilder->authReplyDocument(answers, document) != 0) {
        // Nothing goes out: an altered or empty answer would reach the gateway as the user's.
        m_mgr.getApi().notice(kAnswerNotSendable, MSG_ERROR, true, false, false, false);
        attempt.clearCredentialsMap();
        finalStep = true;
        return false;
    }
    attempt.setAggAuthRequest(document);
    SecureString<std::string>::Reset(document);
    return true;
}

void GatewayAnswerSender::startBrowserSignOn(const GatewayAnswerBuilder::AnswerList& answers)
{
    // Nothing is posted now: the status poll goes out on its own connect event.
    if (m_mgr.startSsoBrowserLogin(answers) != 0) {
        m_mgr.cancelUserAuth(m_mgr.getApi().isUsingEventModel());
    }
}

void GatewayAnswerSender::reshowWithError(const std::string& message, int code, bool dropSso)
{
    IConnectMgrHost& api = m_mgr.getApi();
    ConnectPromptInfo current = api.getConnectPromptInfo();
    if (!hasGroupChoice(current)) {
        m_mgr.cancelUserAuth(api.isUsingEventModel());
        return;
    }
    if (dropSso) {
        current.removeMatchingPromptEntry(Prompt_SSO);
        m_mgr.cleanupSsoData();
    }
    current.setAuthenticationError(code);
    current.setAuthenticationErrorMessage(message);
    current.setResponseError(UserResponseError_None);
    m_mgr.getConnectIfcData().setUserPromptDisplayed();
    api.setUserPrompt(current);
}

void GatewayAnswerSender::finishFailedAnswer()
{
    IConnectMgrHost& api = m_mgr.getApi();
    api.setState(DISCONNECTED, api.getCurrentState(), VPNSS_NORMAL, false, false);
    if (m_mgr.getConnectionType() == ConnectMgr::CONNECTION_TYPE_IKEV2) {
        m_mgr.getAgentIfc().disconnect();
    }
}

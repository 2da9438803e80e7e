// Reading the gateway's documents: one XML reply of the secure gateway becomes the next
// move of the attempt. With aggregate authentication the reply is a config-auth document
// (hello, auth-request, auth-pending, complete) read through AggAuth and XmlAggAuthMgr;
// without it, an older XML form that goes straight to the form builder. Connect thread.
#include "connect/ConnectMgr.h"

#include "common/CAppLog.h"
#include "connect/ClientCertChoice.h"
#include "connect/IConnectMgrHost.h"
#include "gateway/ConnectIfc.h"
#include "gateway/XmlAggAuthMgr.h"
#include "gateway/XmlIfcMgr.h"
#include "prefs/UserPreferences.h"
#include "prefs/XmlParser.h"

#include <cstdlib>
#include <memory>

namespace {

// "Posture assessment failed: %s."
constexpr Logging::MessageID kPostureAssessmentFailedMessage = 3005;

// The user text of a posture failure that is shown as it is.
const char* const kSlowNetworkPostureText =
    "Posture Assessment: Connection attempt has failed due to a slow network connection or "
    "network related issue. Please retry the connection.";

// Text of the first element of that name at any depth, empty when there is none.
std::string documentText(const XmlAggAuthMgr& document, const char* name)
{
    // An empty result can mean a missing element or one without text. Callers that must tell the
    // two apart use documentHas.
    return document.getDescendantValue(name);
}

// Tests for presence alone, so a marker element without text still counts. "cert-authenticated"
// and "authentication-complete" are read this way.
bool documentHas(const XmlAggAuthMgr& document, const char* name)
{
    return document.getDescendant(name, "", "") != nullptr;
}

// An "error" element at any depth whose id is exactly "86" (certificate authentication
// timed out at the gateway).
bool hasCertTimeoutError(const XmlHierarchicalElement& element)
{
    // The id is compared as text, not as a number: "86" matches, "086" does not.
    if (element.m_name == "error" && element.getAttribute("id") == "86") {
        return true;
    }
    // Depth-first search that ends at the first match; empty child slots are skipped.
    for (const auto& child : element.m_children) {
        if (child && hasCertTimeoutError(*child)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Dispatches on the document type. True means the reply was turned into a step of the attempt: a
// document in nextDocument, a new response type, a reconnect or a filled prompt. False means that
// no usable step came out of it. A filled nextDocument does not by itself set sendDocument; the
// IKEv2 branches further down raise that flag where they need it.
bool ConnectMgr::processResponseStringFromSG(const std::string& reply, ConnectPromptInfo& prompt,
                                             std::string& nextDocument, bool& sendDocument,
                                             bool& multiCertReplyReady)
{
    // Reset before the first early return, so a failed reply cannot leave the caller with a
    // document or flags from the previous one. The prompt is not reset here.
    nextDocument.clear();
    sendDocument = false;
    multiCertReplyReady = false;

    if (!isAggAuthEnabled()) {
        return processLegacyForm(reply, prompt);
    }

    // The parsed reply is shared with the dialogue, which keeps its auth element.
    std::shared_ptr<const XmlAggAuthMgr> parsed;
    // The result code must be checked before parsed is dereferenced below.
    const long rc = m_aggAuth.processXML(reply, parsed, true);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "AggrAuth::processXML", rc);
        return false;
    }
    // The reference stays valid because parsed holds a share of the document until this method
    // returns.
    const XmlAggAuthMgr& document = *parsed;
    const std::string type = document.getDocType();
    if (type == "hello") {
        // The init document is built for the version that the hello itself carries, whereas a
        // certificate request over SSL uses the cached version.
        nextDocument = m_aggAuth.CreateInitXML(document.getAggAuthVersion());
        // Over SSL nothing else would send it: the init document becomes the next request,
        // on a fresh connection, instead of leaving the attempt without a next step.
        if (m_connectIfcData.m_protocolType == PROTOCOL_TYPE_SSL && getConnectionType() != CONNECTION_TYPE_IKEV2) {
            m_connectIfcData.setAggAuthRequest(nextDocument);
            m_connectIfcData.m_reconnect = true;
        }
        return true;
    }
    // Nothing to show and nothing to send: the response type alone tells the rest of the attempt
    // to wait.
    if (type == "auth-pending") {
        m_connectIfcData.setResponseType(RESPONSE_WAITING_FOR_AUTHENTICATION);
        return true;
    }
    if (type == "complete") {
        return readCompleteDocument(document, prompt, nextDocument);
    }
    if (type == "auth-request") {
        // The raw reply goes along with the parsed document because the multiple-certificate
        // branch needs both.
        return readAuthRequestDocument(reply, document, prompt, nextDocument, sendDocument, multiCertReplyReady);
    }
    // An unknown type fails without a log line, with the three outputs still in their reset state.
    return false;
}

// The parser fills the form through the pointer it is given, and the form builder then turns that
// form into the prompt. The result is that of the builder, so a reply that parses well can still
// fail here.
bool ConnectMgr::processLegacyForm(const std::string& reply, ConnectPromptInfo& prompt)
{
    // An empty reply fails before the parser runs, and so without the log lines of a parse error.
    if (reply.empty()) {
        return false;
    }
    XmlIfcMgr form;
    XmlParser parser(&form);
    const long rc = parser.parseXml(reply);
    if (rc != 0) {
        // The clear-text reply of an older gateway form: it carries no answers of ours.
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "XmlParser::parseXml", rc,
                              "Unable to process response from Gateway.\n%s", AggAuth::Mask(reply).c_str());
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::processXml", rc);
        return false;
    }
    const bool built = setPromptAttributes(form, prompt);
    if (!built) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectMgr::setPromptAttributes failed");
    }
    return built;
}

// Handles both endings of the dialogue. A critical error skips the search for <auth> and <config>;
// a success needs both and returns false before the cookie, the version or the acknowledgement is
// touched if either is missing. Both endings share the last steps.
bool ConnectMgr::readCompleteDocument(const XmlAggAuthMgr& document, ConnectPromptInfo& prompt,
                                      std::string& nextDocument)
{
    XmlIfcMgr form;
    // Tested first because an error document need not have the <auth> and <config> parts that the
    // other branch insists on.
    if (document.isCriticalErrorReceived()) {
        // The whole document goes to the form builder, which shows the gateway's error.
        if (document.m_root) {
            ElemToFlatList(*document.m_root, form);
        }
    } else {
        // Done before the checks on <auth> and <config>, so a port that was sent is handled even
        // when the document is then refused.
        const std::string port = documentText(document, "csport");
        if (!port.empty()) {
            handleClientServicesPort(port);
        }
        const XmlHierarchicalElement* auth = document.getAuthPart();
        if (auth == nullptr) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Received xml COMPLETE with no <auth> element");
            return false;
        }
        ElemToFlatList(*auth, form);
        const XmlHierarchicalElement* config = document.getConfigPart();
        if (config == nullptr) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Received xml COMPLETE with no <config> element");
            return false;
        }
        m_connectIfcData.m_aggAuthBasePackageUri = config->getDescendantValue("base-package-uri");
        // The state belongs to the SSL dialogue, so other connection types leave it alone; the
        // dialogue may also be absent.
        if (getConnectionType() == CONNECTION_TYPE_SSL) {
            if (ConnectIfc* dialogue = getConnectIfc()) {
                dialogue->setState(2);
            }
        }
    }
    // The token and the version come from the AggAuth state, not from the document, so processXML
    // must have run on this reply first. This also runs after a critical error.
    m_connectIfcData.setAuthCookie(m_aggAuth.getSessionToken());
    m_connectIfcData.setAvailableVersion(m_aggAuth.getAvailableVersion());
    (void)setPromptAttributes(form, prompt);
    // The acknowledgement is built whatever the form builder returned, so a form that could not be
    // built does not stop the answer to the gateway.
    nextDocument = m_aggAuth.CreateAckXML();
    return true;
}

// The order of the checks decides which request wins: posture first, then a client certificate,
// then multiple certificates, then the timeout error, and last the ordinary form. Each step
// returns once it has dealt with the document, so moving one changes what a document with several
// requests leads to.
bool ConnectMgr::readAuthRequestDocument(const std::string& reply, const XmlAggAuthMgr& document,
                                         ConnectPromptInfo& prompt, std::string& nextDocument, bool& sendDocument,
                                         bool& multiCertReplyReady)
{
    const std::string port = documentText(document, "csport");
    if (!port.empty()) {
        handleClientServicesPort(port);
    }
    // Written on each auth-request, so a later document without the request clears the flag again.
    m_connectIfcData.m_multiCertAuthRequired = document.isMultiCertAuthRequired();

    const std::string idleTimeout = documentText(document, "auth-idle-timeout");
    // Without the element the timeout from an earlier document stays in force.
    if (!idleTimeout.empty()) {
        // "300" gives 300; text that does not begin with a number gives 0.
        m_connectIfcData.m_authIdleTimeout = std::atoi(idleTimeout.c_str());
    }

    // The processed mark keeps the posture check from running again when the gateway sends a
    // further auth-request in the same attempt.
    if (document.isVantlookRequired() && m_connectIfcData.getProcessedPVHData() == 0) {
        bool answered = false;
        if (!readPostureRequest(document, answered)) {
            return false;
        }
        // The answer has already been submitted by readPostureRequest, so the rest of this
        // document is not read.
        if (answered) {
            return true;
        }
    }

    // Worked out here but used only after both certificate requests: a document that reports error
    // 86 and asks for a certificate again is treated as a request.
    const bool certTimedOut = document.m_root && hasCertTimeoutError(*document.m_root);

    if (document.isCertRequired()) {
        return readCertRequest(document, nextDocument, sendDocument);
    }
    if (document.isMultiCertAuthRequired()) {
        return readMultiCertRequest(reply, document, prompt, nextDocument, sendDocument, multiCertReplyReady);
    }
    // The timeout ends the reading only if certificate authentication has not already failed and
    // the response type is still RESPONSE_CONNECTED. Otherwise the document falls through to its
    // form. The flag set here lets a timeout be told from other false results.
    if (certTimedOut && !m_connectIfcData.m_certAuthFailed &&
        m_connectIfcData.getResponseType() == RESPONSE_CONNECTED) {
        m_connectIfcData.setCertAuthTimedOut(true);
        return false;
    }

    const XmlHierarchicalElement* auth = document.getAuthPart();
    if (auth == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "Received xml AUTH_REQUEST with no <auth> and no <client-cert-request> element");
        return false;
    }
    return readAuthForm(*auth, prompt);
}

// Over SSL the TLS layer presents the certificate, so the work is to choose between asking for one
// and reconnecting. Otherwise the certificate is looked up here, and the answer is either an init
// document or a certificate failure. The result is true in each case, since having no certificate
// is also an answer.
bool ConnectMgr::readCertRequest(const XmlAggAuthMgr& document, std::string& nextDocument, bool& sendDocument)
{
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Client certificate requested by peer (via AggAuth)");
    // Stored before the protocol is looked at; the SSL reconnect below relies on it being there.
    m_connectIfcData.setAggAuthRequest(m_aggAuth.CreateInitXMLusingCachedAggAuthVersion());
    if (m_connectIfcData.m_protocolType == PROTOCOL_TYPE_SSL) {
        if (m_connectIfcData.m_clientAuthCertNeeded) {
            m_connectIfcData.setResponseType(RESPONSE_REQUEST_CLIENT_CERT);
        } else {
            // The init document goes again on a fresh connection, on which the TLS layer
            // presents the client certificate.
            m_connectIfcData.m_reconnect = true;
        }
        return true;
    }
    // The candidates are tested only after this call, the same order as in
    // replyWithFirstCertificate.
    getCertForIpsecProtocol();
    if (m_clientCertChoice->hasCandidates()) {
        sendDocument = true;
        nextDocument = m_aggAuth.CreateInitXML(document.getAggAuthVersion());
    } else {
        // sendDocument stays false on this path; the failure document is handed back in
        // nextDocument only.
        nextDocument = m_aggAuth.CreateCertFailXML();
        markCertAuthFailed();
    }
    return true;
}

// Builds the prompt from the <auth> element, then looks for two special cases: a form that is
// really a refusal, and a sign that the second certificate was accepted.
bool ConnectMgr::readAuthForm(const XmlHierarchicalElement& auth, ConnectPromptInfo& prompt)
{
    XmlIfcMgr form;
    // The form builder reads a flat element list, not the document tree, so the tree is converted
    // first.
    ElemToFlatList(auth, form);
    const bool built = setPromptAttributes(form, prompt);
    // A prompt without entries is still valid when it already has an error, offers enrollment or
    // is a LEGACY_SSO prompt, so these are excluded before the form counts as a refusal.
    if (built && prompt.countPromptEntry() == 0 && !prompt.hasAuthenticationError() && !prompt.hasEnrollmentCA() &&
        prompt.getConnectPromptType() != LEGACY_SSO) {
        // A form that asks for nothing and names no error: its message is the refusal, and
        // the attempt ends with it instead of waiting for answers that cannot be given.
        const std::string message = prompt.getMessage();
        std::string none;
        errorNotice(message, false, none);
        prompt.setAuthenticationError(24);
        prompt.setAuthenticationErrorMessage(message);
    }
    // Checked even when the prompt could not be built, because the acceptance does not depend on
    // the form. The mark set here makes replyWithSecondCertificate keep this certificate instead
    // of clearing it.
    if (auth.getDescendant("multi-cert-authenticated", "", "") != nullptr &&
        m_connectIfcData.hasAggAuthClientCert()) {
        m_connectIfcData.m_aggAuthCertOffered = true;
        rememberMultiCertThumbprint();
    }
    return built;
}

void ConnectMgr::rememberMultiCertThumbprint()
{
    // The gateway took the second certificate: the next attempt offers it again.
    const std::string thumbprint = certThumbprintOf(m_connectIfcData.getAggAuthClientCert());
    // Without a thumbprint the remembered list is left as it was, not emptied.
    if (thumbprint.empty()) {
        return;
    }
    if (std::shared_ptr<UserPreferences> prefs = getUserPreferences()) {
        // The list is replaced by this one thumbprint. readMultiCertRequest later checks for it
        // when deciding which certificate to begin with.
        prefs->setMultiClientCertThumbprints({thumbprint});
    }
}

// False means the posture step failed and the document must not be read further. True with
// answered false lets the caller go on to the certificates or the form; true with answered set
// means the reply is already under way.
bool ConnectMgr::readPostureRequest(const XmlAggAuthMgr& document, bool& answered)
{
    answered = false;
    CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_INFO, "ConnectMgr::processResponseStringFromSG", 0,
                          "Vantlook request detected.");
    ConnectIfc* dialogue = getConnectIfc();
    // A missing dialogue does not block the check; only one that reports HTTP as not allowed does.
    if (dialogue != nullptr && dialogue->isHttpNotAllowed()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "HTTPS access to the gateway not allowed due to gateway policy - cannot launch PVH");
        // Marked as processed although nothing ran, so a further auth-request does not start the
        // check again under the same policy.
        m_connectIfcData.setProcessedPVHData();
        m_connectIfcData.setResponseType(RESPONSE_PVH_NOT_ALLOWED);
        return false;
    }
    const std::string baseUri = documentText(document, "vantlook-base-uri");
    m_connectIfcData.m_pvhToken = documentText(document, "vantlook-token");
    m_connectIfcData.m_pvhTicket = documentText(document, "vantlook-ticket");
    // The base is expected without a closing slash, as both added paths begin with one. The wait
    // address below is taken whole from the document.
    m_connectIfcData.m_pvhStubUrl = baseUri + "/vornstel/install/binaries/";
    m_connectIfcData.m_pvhStartUrl = baseUri + "/vornstel/install/result.htm";
    m_connectIfcData.m_pvhWaitUrl = documentText(document, "vantlook-wait-uri");
    // The token, ticket and addresses above must be stored before this call. On failure the
    // processed mark stays unset, so a later auth-request can try again.
    if (!processPVHData()) {
        m_connectIfcData.clearUsePvhApi();
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Vantlook Processing Failed");
        return false;
    }
    m_connectIfcData.setProcessedPVHData();
    // Authentication is already finished and only the posture token is left to verify, so the
    // response is submitted here without waiting for the user.
    if (documentHas(document, "authentication-complete")) {
        m_connectIfcData.setVerifyPVHTokenOnly();
        userResponse(m_api.isUsingEventModel());
        answered = true;
    }
    return true;
}

// Over SSL this method only sets the response type and reads the request; the certificates are
// sent elsewhere. For other protocols it picks the first or the second certificate and builds the
// reply itself.
bool ConnectMgr::readMultiCertRequest(const std::string& reply, const XmlAggAuthMgr& document,
                                      ConnectPromptInfo& prompt, std::string& nextDocument, bool& sendDocument,
                                      bool& multiCertReplyReady)
{
    ConnectIfcData& attempt = m_connectIfcData;
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "[MCA] Multiple client cert auth requested by peer (via AggAuth)");
    attempt.m_multiCertAuthRequested = true;
    attempt.setResponseType(RESPONSE_MULTI_CERT_AUTH_REQUESTED);
    // The mark is only set here, never cleared, so an acceptance holds for later requests that do
    // not repeat the element.
    if (documentHas(document, "cert-authenticated")) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "[MCA] Client certificate accepted at protocol level");
        attempt.m_clientAuthCertAccepted = true;
    }
    // Returns before the request data is read, since the first certificate has to be accepted
    // before the second one matters.
    if (attempt.m_protocolType == PROTOCOL_TYPE_SSL && !attempt.m_clientAuthCertAccepted) {
        // The response processing answers type 28 with the first certificate.
        return true;
    }
    if (!setMultiClientCertRequestMessageData(reply, document)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "[MCA] Failed to parse Multiple Certificate Authentication request from secure gateway.");
        return false;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                  "[MCA] Received and successfully parsed Multiple Certificate Authentication request from secure "
                  "gateway.");
    if (attempt.m_protocolType == PROTOCOL_TYPE_SSL) {
        // The response processing answers type 28 with the second certificate.
        return true;
    }
    bool rememberedPair = false;
    if (std::shared_ptr<UserPreferences> prefs = getUserPreferences()) {
        rememberedPair = prefs->hasClientCertThumbprint() && prefs->hasMultiClientCertThumbprints();
    }
    // Example: with both thumbprints remembered and no reply sent yet, the second certificate is
    // used at once. If the gateway asks again without having accepted the first, the reply has
    // been sent and the first certificate is tried. Once it is accepted, the second is used each
    // time.
    if ((!attempt.m_multiCertReplySent && rememberedPair) || attempt.m_clientAuthCertAccepted) {
        return replyWithSecondCertificate(prompt, nextDocument, sendDocument, multiCertReplyReady);
    }
    return replyWithFirstCertificate(prompt, nextDocument, sendDocument);
}

bool ConnectMgr::replyWithSecondCertificate(ConnectPromptInfo& prompt, std::string& nextDocument,
                                            bool& sendDocument, bool& multiCertReplyReady)
{
    ConnectIfcData& attempt = m_connectIfcData;
    // On the first round no reply has been sent, so a certificate already chosen is kept. The
    // clearing must come before the certificate is read for the reply below.
    if (!attempt.m_aggAuthCertOffered && attempt.m_multiCertReplySent) {
        // The certificate of the last reply was not taken: another one is tried.
        attempt.clearAggAuthClientCert();
    }
    // A locked key leaves the reply empty: the agent's request waits for the user's PIN.
    secondCertificateReply(attempt.getAggAuthClientCert(), true, prompt, nextDocument, multiCertReplyReady);
    // After an acceptance sendDocument stays false, and multiCertReplyReady alone reports that the
    // reply is complete.
    if (multiCertReplyReady && !attempt.m_clientAuthCertAccepted) {
        sendDocument = true;
    }
    return true;
}

bool ConnectMgr::replyWithFirstCertificate(ConnectPromptInfo& prompt, std::string& nextDocument, bool& sendDocument)
{
    getCertForIpsecProtocol();
    // Running out of certificates still returns true: the failure is carried by the prompt and
    // nextDocument, not by the result.
    if (!m_clientCertChoice->hasCandidates()) {
        multiCertAuthHasFailed(
            "[MCA] No more certificates found for IKEv2.  Multiple Certificate Authentication has failed.", prompt,
            nextDocument);
        return true;
    }
    // The first certificate goes with the agent's exchange: the reply names its store only.
    sendDocument = true;
    if (createMultiCertAuthReplyXML(nullptr, nextDocument) != 0) {
        return false;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                  "[MCA] Multiple Certificate Authentication response ready to send to secure gateway");
    // Set only once the reply exists. It stops the next request from taking the remembered-pair
    // shortcut and lets replyWithSecondCertificate drop a certificate that was not taken.
    m_connectIfcData.m_multiCertReplySent = true;
    return true;
}

void ConnectMgr::multiCertAuthHasFailed(const char* line, ConnectPromptInfo& prompt, std::string& nextDocument)
{
    // The line is passed as an argument, not as the format, so a percent sign in it would be
    // logged as it stands.
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "%s", line);
    m_connectIfcData.clearMultiClientCertRequestInfo();
    certAuthHasFailed(prompt, nextDocument);
    // A failure counts as a reply too, so a further request does not start again from the
    // remembered pair.
    m_connectIfcData.m_multiCertReplySent = true;
}

// Picks one of two stored texts and resets the one it used, so the same failure is not reported
// twice. The call therefore changes state and should be made once per failure.
std::string ConnectMgr::logAndRetreivePVHOrVantlookErrorText()
{
    std::string text = m_connectIfcData.getVantlookText();
    // The default text means that no specific Vantlook text was set, so the PVH error text is used
    // instead.
    if (text == ConnectIfcData::DEFAULT_PVH_TEXT) {
        text = m_connectIfcData.getPvhErrorText();
        m_connectIfcData.resetPvhErrorText();
    } else {
        m_connectIfcData.resetVantlookText();
    }
    CAppLog::LogMessage(kPostureAssessmentFailedMessage, text.c_str());
    // This text already begins with its own "Posture Assessment" heading. Others get the prefix:
    // "X" becomes "Posture Assessment Failed: X".
    if (text == kSlowNetworkPostureText) {
        return text;
    }
    return "Posture Assessment Failed: " + text;
}

bool ConnectMgr::processPVHData()
{
    return m_posture.processPVHData();
}

// The agent's user-authentication requests of an IKEv2 exchange and their answers. Runs on
// the thread that processes agent messages (the connect thread in the event model).
//
// Secrets: the gateway's documents, the replies and the EAP password are wiped as soon as
// they are handed on; none of them is logged.
#include "connect/Ikev2AuthRelay.h"

#include "certs/ApiCert.h"
#include "certs/CCertificate.h"
#include "certs/CertObj.h"
#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"
#include "common/MsgCatalog.h"
#include "common/OsVersion.h"
#include "common/SecureString.h"
#include "common/CTimer.h"
#include "connect/CScriptingMgr.h"
#include "connect/ClientCertChoice.h"
#include "connect/ConnectMgr.h"
#include "connect/DownloaderLauncher.h"
#include "connect/GatewayFormReader.h"
#include "connect/IConnectMgrHost.h"
#include "crypt/CDataCrypt.h"
#include "gateway/CCustomAttributes.h"
#include "gateway/ConnectIfc.h"
#include "gateway/SDIMgr.h"
#include "ipc/CCertificateInfoTlv.h"
#include "ipc/CIpcMessage.h"
#include "ipc/UserAuthenticationTlv.h"
#include "prefs/HostProfile.h"
#include "prefs/LocalQPPolicyInfo.h"
#include "prefs/PreferenceMgr.h"
#include "prefs/ProfileMgr.h"
#include "prefs/UserPreferences.h"
#include "vpnapi/PromptEntry.h"

#include <algorithm>
#include <memory>

namespace {

// Relays the user-authentication requests the agent sends during an IKEv2 exchange. A request is
// parsed, its routing is kept as the manager's pending request, and a dispatch table picks the
// handler for its kind. A handler answers at once, or shows a prompt and returns 0, and the user's
// input then comes back through sendResponseIkev2 or a repeated signing call. The answers are sent
// through answerPending, which takes the pending routing, so each request can be answered once.
// Which path an answer takes depends on the manager's aggregate-auth flag, set by the
// aggregate-auth handler and reset by the EAP one.
constexpr const char* kRelayMgmtTunnelProfile = "VpnMgmtTunProfile.xml";
// Name of the second password field. setPromptAttributeEap creates the entry under it and
// userInputValidEap looks it up again, so both must use this constant; the field's value is
// compared here and not sent to the agent.
const std::string kVerifyPassword = "verify_password";
// Response type of a gateway whose certificate the dialogue did not trust.
constexpr ResponseType kResponseServerCertUntrusted = static_cast<ResponseType>(17);

// A text wiped when it goes out of scope.
struct WipedText
{
    std::string text;
    // Runs on each way out of the scope, early returns included, which is why the handlers below
    // need no wiping code on their error paths. A copy taken from text is not covered and needs a
    // wipe of its own.
    ~WipedText() { SecureString<std::string>::Reset(text); }
};

}  // namespace

// A choice needs at least two groups: with a missing list or a single group the result is false.
// deliverIkev2Prompt relies on this to decide whether a form whose sign-on failed is still worth
// showing as a form, or becomes a plain status panel.
bool Ikev2AuthRelay::hasGroupChoice(const ConnectPromptInfo& prompt)
{
    const PromptEntry* groups = prompt.getPromptEntry(PromptEntry::GroupList);
    return groups != nullptr && groups->GetGroupAttributesCount() >= 2;
}

// Holds the manager by reference, so the manager must outlive the relay. The pending request,
// connection type and attempt data are reached through it; the data to sign, its hash algorithm
// and the signing certificate are the relay's own.
Ikev2AuthRelay::Ikev2AuthRelay(ConnectMgr& mgr) : m_mgr(mgr) {}

// ---- Taking a request in ----

long Ikev2AuthRelay::processUserAuthenticationIpcMessage(const CIpcMessage& message)
{
    // The constructor reports a parse failure through rc, so rc must be checked before the object
    // is used. A message that fails here returns before the pending request is touched, which
    // leaves an earlier request still answerable.
    long rc = 0;
    auto request = std::make_unique<UserAuthenticationTlv>(rc, message, CDataCrypt::CreateDataCrypt);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CUserAuthenticationTlv::CUserAuthenticationTlv", rc);
        return rc;
    }
    // An overlapping request is only logged and then handled like any other; the routing stored
    // next is the one that later answers use.
    if (m_mgr.hasPendingAgentRequest()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unexpected User Auth while User Auth is in progress");
    }
    // The routing is all an answer needs; the request's values are read below.
    m_mgr.setPendingAgentRequest(std::make_unique<CIpcResponseInfo>(*request));
    // The parsed request lives only until this call returns. A handler that waits for the user
    // must therefore copy what it needs later, as the signing handler does with its members.
    return dispatch(*request);
}

// Asks the request about each kind in table order and runs the first handler that matches,
// returning its result. An unknown kind gives CONNECTMGR_ERROR_NOT_IMPLEMENTED and no answer is
// sent from here.
long Ikev2AuthRelay::dispatch(UserAuthenticationTlv& request)
{
    // One row pairs the test for a kind with the member function that handles it and the name used
    // when that handler fails. A new kind needs a row here as well as its handler.
    struct Handler
    {
        bool (UserAuthenticationTlv::*is)() const;
        long (Ikev2AuthRelay::*handle)(UserAuthenticationTlv&);
        const char* name;
    };
    static const Handler handlers[] = {
        {&UserAuthenticationTlv::IsTypeAggAuth, &Ikev2AuthRelay::processAggAuthRequest,
         "ConnectMgr::processAggAuthRequest"},
        {&UserAuthenticationTlv::IsTypeEapCredentials, &Ikev2AuthRelay::processEapCredentials,
         "ConnectMgr::processEapCredentials"},
        {&UserAuthenticationTlv::IsTypeCertThumbprint, &Ikev2AuthRelay::processCertThumbprintRequest,
         "ConnectMgr::processCertThumbprintRequest"},
        {&UserAuthenticationTlv::IsTypeAggAuthCertThumbprint, &Ikev2AuthRelay::processAggAuthCertThumbprintRequest,
         "ConnectMgr::processAggAuthCertThumbprintRequest"},
        {&UserAuthenticationTlv::IsTypeCertSigning, &Ikev2AuthRelay::processCertSigningRequest,
         "ConnectMgr::processCertSigningRequest"},
        {&UserAuthenticationTlv::IsTypeAuthComplete, &Ikev2AuthRelay::processAuthCompleteRequest,
         "ConnectMgr::processAuthCompleteRequest"},
        {&UserAuthenticationTlv::IsTypeServerCert, &Ikev2AuthRelay::processServerCertRequest,
         "ConnectMgr::processServerCertRequest"},
    };
    for (const Handler& handler : handlers) {
        // Both calls go through member pointers: the test runs on the request, the handler on this
        // relay.
        if ((request.*handler.is)()) {
            const long rc = (this->*handler.handle)(request);
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, handler.name, rc);
            }
            return rc;
        }
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown User Authentication type");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

// ---- Kind 1: the gateway's aggregate-auth document ----

long Ikev2AuthRelay::processAggAuthRequest(UserAuthenticationTlv& request)
{
    // The stage must leave STAGE_NONE for a later signing request to be accepted:
    // processCertSigningRequest refuses to sign while it is STAGE_NONE.
    setStage(STAGE_AGG_AUTH);
    // Decides how later steps behave: sendResponseIkev2 then relays a document instead of EAP
    // credentials, and readAuthComplete takes the profile from the gateway's configuration instead
    // of the agent's notice.
    m_mgr.setAggAuthFlag("1");
    WipedText xml;
    long rc = request.GetAggAuthRequest(xml.text);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "UserAuthenticationTlv::GetAggAuthRequest", rc);
        return rc;
    }
    WipedText reply;
    bool clientCertEntry = false;
    // Starts as accepted because a document without a banner has nothing to refuse;
    // finishCompleteDocument sets it to false when the banner is rejected or could not be shown.
    bool bannerAccepted = true;
    bool aggAuthCertEntry = false;
    rc = processResponseStringFromSGIkev2(xml.text, reply.text, clientCertEntry, bannerAccepted, aggAuthCertEntry);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::processResponseStringFromSGIkev2", rc);
        return rc;
    }
    // An empty reply is the sign that the dialogue is not ready to answer. The pending request
    // stays in place meanwhile, so the later answer still finds its routing.
    if (reply.text.empty()) {
        // The user answers first; sendResponseIkev2 relays the answer.
        return 0;
    }
    // Also reached after a rejected banner: reply then holds the logout document and
    // bannerAccepted is false, so the agent learns of the refusal through the same call.
    rc = m_mgr.sendAggAuthResponseToAgent(reply.text, clientCertEntry, bannerAccepted, aggAuthCertEntry);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::sendAggAuthResponseToAgent", rc);
    }
    return rc;
}

// Lets the manager process the gateway's document and sorts the outcome into three: a session
// token means authentication is complete, a filled reply goes straight back to the gateway, and an
// empty reply means the prompt has to be delivered. The two certificate flags are handed out for
// the answer's markers.
long Ikev2AuthRelay::processResponseStringFromSGIkev2(const std::string& xml, std::string& reply,
                                                      bool& clientCertEntry, bool& bannerAccepted,
                                                      bool& aggAuthCertEntry)
{
    ConnectPromptInfo prompt("");
    bool sendDocument = false;
    bool multiCertReplyReady = false;
    // On failure the response type tells why. Three types end the IKEv2 connection here; for other
    // failures only the error code is returned and the connection is left as it is.
    if (!m_mgr.processResponseStringFromSG(xml, prompt, reply, sendDocument, multiCertReplyReady)) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::processResponseStringFromSG",
                            CONNECTMGR_ERROR_UNABLE_TO_PROCESS_AGGAUTH);
        IConnectMgrHost& api = m_mgr.getApi();
        const ResponseType type = m_mgr.getConnectIfcData().getResponseType();
        if (type == RESPONSE_PVH_FAILED) {
            api.notice(m_mgr.logAndRetreivePVHOrVantlookErrorText(), MSG_ERROR, true, false, false, false);
            endIkev2Connection();
        } else if (type == RESPONSE_PVH_NOT_ALLOWED) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "HTTPS access to the gateway is not allowed due to gateway policy; the client services "
                          "port is disabled.  PVH cannot run.");
            // This case has its own text for the user, so the text returned by the manager's call
            // below is dropped on purpose; in the failed case above that returned text is what the
            // user sees.
            api.notice("A VPN connection is not allowed due to administrative policy.  HTTPS access to the secure "
                       "gateway is not allowed during IPsec connections.  This prevents file downloads and does "
                       "not allow Vexlo Vantlook to run.",
                       MSG_ERROR, true, false, false, false);
            (void)m_mgr.logAndRetreivePVHOrVantlookErrorText();
            endIkev2Connection();
        } else if (type == kResponseServerCertUntrusted) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "HTTPS access to the gateway is not allowed because the server certificate is not trusted.");
            endIkev2Connection();
        }
        return CONNECTMGR_ERROR_UNABLE_TO_PROCESS_AGGAUTH;
    }
    clientCertEntry = sendDocument;
    aggAuthCertEntry = multiCertReplyReady;
    // A session token exists only once the gateway has accepted the user, so its presence is
    // tested before the reply: a complete document must go through the banner step even when a
    // reply is already prepared.
    if (!m_mgr.getAggAuth().getSessionToken().empty()) {
        finishCompleteDocument(reply, bannerAccepted);
        return 0;
    }
    if (reply.empty()) {
        deliverIkev2Prompt(prompt);
    }
    return 0;
}

// Last step of a successful aggregate-auth exchange: shows the post-authentication banner, if
// there is one, and waits for the answer. Rejection, or a banner that could not be answered,
// replaces the reply with a logout document, since the gateway has already opened a session. The
// automatic preferences are stored only when this did not happen.
void Ikev2AuthRelay::finishCompleteDocument(std::string& reply, bool& bannerAccepted)
{
    IConnectMgrHost& api = m_mgr.getApi();
    if (m_mgr.isLastConnectType(LEGACY_SSO)) {
        api.setWMHint(static_cast<WMHint>(6), static_cast<WMHintReason>(6));
    }
    // A reference into the form reader, not a copy, so the reset below wipes the stored banner
    // itself and it cannot be shown a second time.
    std::string& banner = m_mgr.m_formReader->postAuthBanner();
    if (!banner.empty()) {
        api.notice("Please respond to banner.", MSG_INFO, false, false, false, false);
        // Must come before the wait: queuing the question clears the answered mark, so the wait
        // cannot end on the answer to an earlier question.
        api.setBanner(banner);
        SecureString<std::string>::Reset(banner);
        const long rc = m_mgr.waitForUserResponse();
        std::string reason;
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::bannerRequest", rc);
            reason = "Failed to display the post-authentication banner.";
        } else if (!api.getUserResponse()) {
            reason = "User rejected the post-authentication banner.";
        }
        // An empty reason means the banner was accepted; either text leads to the logout. The
        // reason also goes into the logout document, so the gateway receives it.
        if (!reason.empty()) {
            bannerAccepted = false;
            WipedText logout{m_mgr.getAggAuth().CreateLogoutXML(reason)};
            // The prepared reply may carry secrets, so its bytes are wiped before the logout text
            // takes its place; a plain assignment could leave part of them in memory.
            SecureString<std::string>::Reset(reply);
            reply = logout.text;
            return;
        }
    }
    if (std::shared_ptr<UserPreferences> prefs = m_mgr.getUserPreferences()) {
        m_mgr.storeAutomaticPreferences(*prefs);
    }
}

// Decides what happens to a prompt that the document produced: a software token answers it, an
// empty one is sent on or polled for without the user, and the rest is shown. Before showing,
// single sign-on that cannot run here and certain authentication errors turn the form into a
// status panel, and some of these cases cancel the attempt afterwards.
void Ikev2AuthRelay::deliverIkev2Prompt(ConnectPromptInfo& prompt)
{
    IConnectMgrHost& api = m_mgr.getApi();
    SDIMgr* tokens = m_mgr.getSDIMgr();
    // Tested first, because with an automatic token no form may appear at all, whatever the prompt
    // contains.
    if (tokens != nullptr && tokens->m_answerAutomatically) {
        m_mgr.sendResponse(prompt, true);
        return;
    }
    bool cancel = false;
    std::string refusal;
    int refusalCode = 0;
    // The refusal is evaluated only for the SSO type, since the type test comes first. The system
    // test is negated: the check answers whether the version is new enough, while
    // singleSignOnRefusal wants to know whether it is too old.
    if (prompt.getConnectPromptType() == SSO &&
        singleSignOnRefusal(!IsOS_MacOSX_10_10_OrGreater(), api.isOperatingMode(OM_START_BEFORE_LOGON),
                            api.isOperatingMode(OM_CLI), refusal, refusalCode)) {
        std::string none;
        m_mgr.errorNotice(refusal, false, none);
        // With another group to pick, the form stays usable and only the sign-on data of the
        // attempt is dropped. Without one the user could do nothing with the form, so it becomes a
        // status panel and the attempt is cancelled after it is shown.
        if (hasGroupChoice(prompt)) {
            m_mgr.cleanupSsoData();
        } else {
            prompt.setConnectPromptType(STATUS_PANEL);
            cancel = true;
        }
        // The sign-on entry goes in both cases, so that the form cannot start the refused sign-on
        // again; the error text and code explain the refusal to the application.
        prompt.removeMatchingPromptEntry(Prompt_SSO);
        prompt.setAuthenticationErrorMessage(refusal);
        prompt.setAuthenticationError(refusalCode);
        prompt.setResponseError(UserResponseError_None);
    } else if (prompt.countPromptEntry() == 0 && !prompt.hasAuthenticationError()) {
        // With no field and no error there is nothing to fill in. A legacy sign-on is sent on at
        // once, a gateway still waiting for the sign-on is polled after ssoPollMs, and any other
        // empty prompt is dropped without a display.
        if (prompt.getConnectPromptType() == LEGACY_SSO) {
            api.notice(prompt.getMessage(), MSG_INFO, false, false, false, false);
            m_mgr.getConnectIfcData().setVerifyPVHTokenOnly();
            m_mgr.sendResponse(prompt, false);
        } else if (m_mgr.getConnectIfcData().getResponseType() == RESPONSE_WAITING_FOR_AUTHENTICATION) {
            m_mgr.scheduleSsoPoll(m_mgr.getTimings().ssoPollMs);
        }
        return;
    } else {
        const int error = prompt.getAuthenticationError();
        // These two codes end the attempt: the panel shows the error and the cancellation follows
        // below. The order of the tests matters, because the wider sign-on test further down would
        // otherwise catch the same codes without cancelling.
        if (error == 9 || error == 112) {
            prompt.setConnectPromptType(STATUS_PANEL);
            cancel = true;
        } else if (error == 86) {
            m_mgr.updateConnectPromptForManualSCEP(api.getDefaultHostName(), prompt);
        } else if (prompt.hasAuthenticationError() && (m_mgr.isLastConnectType(SSO) || error == 108)) {
            // The form survives a failed sign-on only when the user can choose another group.
            // Unlike the refusal above, cancel stays false here, so the attempt is not cancelled
            // even when the form becomes a panel.
            if (!hasGroupChoice(prompt)) {
                prompt.setConnectPromptType(STATUS_PANEL);
            }
            if (m_mgr.isLastConnectType(SSO)) {
                prompt.removeMatchingPromptEntry(Prompt_SSO);
            }
        }
        // Reads the type again because the steps above may have changed it: a legacy form that has
        // become a status panel is not submitted automatically.
        if (prompt.getConnectPromptType() == LEGACY_SSO) {
            prompt.setAutoSubmit(true);
        }
    }
    // Only prompts that go to the user get this far; the token, legacy sign-on and polling paths
    // returned earlier and leave the mark alone.
    m_mgr.getConnectIfcData().setUserPromptDisplayed();
    api.setUserPrompt(prompt);
    // Comes after the prompt is handed over, so the panel with the reason is delivered before the
    // logout and the cancellation take the attempt down.
    if (cancel) {
        m_mgr.handleSsoLogout();
        m_mgr.cancelUserAuth(true);
    }
}

// Picks one reason why single sign-on cannot run, in fixed order. With oldSystem and commandLine
// both true the code is 1009, not 1003, because the system version is tested first. When it
// returns false, text and code are left untouched.
bool Ikev2AuthRelay::singleSignOnRefusal(bool oldSystem, bool startBeforeLogon, bool commandLine, std::string& text,
                                         int& code)
{
    if (oldSystem) {
        text = "Single sign-on authentication is not supported on this operating system version.";
        code = 1009;
    } else if (startBeforeLogon) {
        text = "The requested authentication type is not supported during Start Before Logon.";
        code = 1002;
    } else if (commandLine) {
        text = "The requested authentication type is not supported in Quellaport CLI.";
        code = 1003;
    } else {
        return false;
    }
    return true;
}

// Disconnects the agent only when the attempt really is an IKEv2 one, but resets the connection
// type in either case. Afterwards both conditions in processCertSigningRequest refuse, so a late
// signing request cannot use the user's key.
void Ikev2AuthRelay::endIkev2Connection()
{
    if (m_mgr.getConnectionType() == ConnectMgr::CONNECTION_TYPE_IKEV2) {
        setStage(STAGE_NONE);
        m_mgr.getAgentIfc().disconnect();
    }
    m_mgr.setConnectionType(ConnectMgr::CONNECTION_TYPE_NONE);
}

// ---- Kind 2: EAP credentials ----

long Ikev2AuthRelay::processEapCredentials(UserAuthenticationTlv& request)
{
    // Builds a credentials form from the labels in the request and shows it. Nothing is answered
    // here: the request stays pending until sendResponseIkev2 gets the filled form.
    std::string title;
    MsgCatalog::getMessage("Connect", title);
    ConnectPromptInfo prompt(title);
    // Clears what an earlier aggregate-auth request may have set; otherwise the user's credentials
    // would be handled as an aggregate-auth document.
    m_mgr.setAggAuthFlag(std::string());
    std::string message;
    std::string identityLabel;
    std::string passwordLabel;
    std::string verifyLabel;
    const long rc = request.GetEapCredentialsRequest(message, identityLabel, passwordLabel, verifyLabel);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "UserAuthenticationTlv::GetEapCredentialsRequest", rc);
        return rc;
    }
    setPromptAttributeEap(message, identityLabel, passwordLabel, verifyLabel, prompt);
    m_mgr.getApi().setUserPrompt(prompt);
    return 0;
}

// Turns the request's labels into form fields. A label that is empty means the field is not
// wanted: with labels for identity and password only, the form gets two fields and no
// verification. The result is 0 on every path.
long Ikev2AuthRelay::setPromptAttributeEap(const std::string& message, const std::string& identityLabel,
                                           const std::string& passwordLabel, const std::string& verifyLabel,
                                           ConnectPromptInfo& prompt)
{
    // generateResponseIkev2 accepts this type only, so the form must keep it until it comes back.
    prompt.setConnectPromptType(CREDENTIALS);
    if (!message.empty()) {
        prompt.setMessage(message);
    }
    // The rows hold references to the arguments and the field names, so the table is valid only
    // during this call.
    const struct
    {
        const std::string& label;
        const std::string& name;
        PromptType type;
    } entries[] = {
        {identityLabel, PromptEntry::Username, Prompt_Input},
        {passwordLabel, PromptEntry::Password, Prompt_Password},
        {verifyLabel, kVerifyPassword, Prompt_Password},
    };
    for (const auto& entry : entries) {
        if (entry.label.empty()) {
            continue;
        }
        // Labels known to the form reader's table are translated; an unknown one is shown just as
        // the gateway sent it.
        const std::string tableLabel = m_mgr.m_formReader->defaultLabel(entry.label);
        const std::string label = tableLabel.empty() ? entry.label : MsgCatalog::translate(tableLabel.c_str());
        prompt.addPromptEntry(
            new PromptEntry(entry.name, label, entry.type, PromptEntryBase::EmptyString, PromptEntryBase::EmptyLabelValues));
    }
    if (std::shared_ptr<UserPreferences> prefs = m_mgr.getUserPreferences()) {
        m_mgr.getAutomaticPreferences(*prefs, prompt);
    }
    return 0;
}

// Sends on what the user entered, by the kind of exchange. With aggregate auth the stored reply
// document is relayed and the form itself is not read; with EAP the form is checked first and its
// values are sent.
void Ikev2AuthRelay::sendResponseIkev2(ConnectPromptInfo& prompt)
{
    ConnectIfcData& attempt = m_mgr.getConnectIfcData();
    if (m_mgr.isAggAuthEnabled()) {
        // The stored reply stays: a single sign-on status poll sends the same document again
        // (the user's answer clears it once sent).
        const long rc = m_mgr.sendAggAuthResponseToAgent(attempt.getAggAuthRequest(), false, true, false);
        // Done before the result is looked at, so the credentials are dropped when sending fails
        // as well.
        attempt.clearCredentialsMap();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::sendAggAuthResponseToAgent", rc);
        }
        return;
    }
    if (userInputValidEap(prompt)) {
        generateResponseIkev2(prompt);
    }
}

// Compares the two passwords only when the form has both fields; a form without verification is
// valid as it is. On a mismatch both fields are emptied and the same form is shown again. The
// agent's request stays pending, since no answer was taken for it.
bool Ikev2AuthRelay::userInputValidEap(ConnectPromptInfo& prompt)
{
    PromptEntry* password = prompt.getPromptEntry(PromptEntry::Password);
    PromptEntry* verify = prompt.getPromptEntry(kVerifyPassword);
    if (password == nullptr || verify == nullptr || password->getValue() == verify->getValue()) {
        return true;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid user input.");
    m_mgr.getApi().notice("Passwords do not match.", MSG_ERROR, false, false, false, false);
    m_mgr.getConnectIfcData().clearCredentialsMap();
    password->setValue(std::string());
    verify->setValue(std::string());
    m_mgr.getApi().setUserPrompt(prompt);
    return false;
}

// Picks the identity and password out of the form by entry name and sends them to the agent. A
// field the form lacks is sent as an empty text, and the verification field is ignored.
void Ikev2AuthRelay::generateResponseIkev2(ConnectPromptInfo& prompt)
{
    if (prompt.getConnectPromptType() != CREDENTIALS) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid prompt type [%d] when credentials returned",
                      static_cast<int>(prompt.getConnectPromptType()));
        return;
    }
    WipedText identity;
    WipedText password;
    for (const PromptEntry* entry : prompt.getListPromptEntry()) {
        if (entry->getPromptName() == PromptEntry::Username) {
            identity.text = entry->getValue();
        } else if (entry->getPromptName() == PromptEntry::Password) {
            password.text = entry->getValue();
        }
    }
    const long rc = sendEapCredentialsResponseToAgent(identity.text, password.text);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::sendEapCredentialsResponseToAgent", rc);
    }
}

// ---- Kinds 3 and 7: the client certificate ----

long Ikev2AuthRelay::processCertThumbprintRequest(UserAuthenticationTlv&)
{
    // The remembered thumbprint is cleared before a certificate is chosen and set again only after
    // the agent got the answer, so a failure in between leaves no stale choice in the preferences.
    if (std::shared_ptr<UserPreferences> prefs = m_mgr.getUserPreferences()) {
        prefs->setClientCertThumbprint(std::string());
    }
    CertObj* cert = m_mgr.nextClientCert(true);
    // Stored even when it is null: the signing handler compares against this certificate, so a
    // null one makes it refuse.
    m_mgr.getConnectIfcData().setClientAuthCert(cert);
    if (cert == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "getNextClientCert return no certs");
        // Reporting the failure counts as handling the request: the result is that of the sending,
        // so 0 is returned when the agent was told that no certificate exists.
        return sendCertThumbprintFailureResponseToAgent(CONNECTMGR_ERROR_UNKNOWN, false);
    }
    CCertificateInfoTlv info;
    const long rc = cert->GetCertificateInfo(info, true);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CertObj::GetClientCertificateInfo", rc);
        return sendCertThumbprintFailureResponseToAgent(rc, false);
    }
    return sendCertThumbprintResponseToAgent(info, false);
}

// Answers with the certificate the aggregate-auth exchange already selected. Unlike the handler
// above it does not move on to another candidate and leaves the remembered thumbprint in the
// preferences unchanged.
long Ikev2AuthRelay::processAggAuthCertThumbprintRequest(UserAuthenticationTlv&)
{
    CertObj* cert = m_mgr.getConnectIfcData().getAggAuthClientCert();
    if (cert == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Agg auth client cert is null");
        return sendCertThumbprintFailureResponseToAgent(CONNECTMGR_ERROR_UNKNOWN, true);
    }
    CCertificateInfoTlv info;
    const long rc = cert->GetCertificateInfo(info, true);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CertObj::GetClientCertificateInfo", rc);
        return sendCertThumbprintFailureResponseToAgent(rc, true);
    }
    return sendCertThumbprintResponseToAgent(info, true);
}

// ---- Kind 4: signing ----

long Ikev2AuthRelay::processCertSigningRequest(UserAuthenticationTlv& request)
{
    // Wipes what an earlier request left, such as one still waiting for a certificate password,
    // before the members are filled again.
    clearSigningState();
    std::string thumbprint;
    uint32_t storeType = 0;
    // Writes directly into the members, because the data and algorithm must outlast this call when
    // the user is asked for a password first. A failed read may have filled them in part, hence
    // the clearing below.
    long rc = request.GetCertSigningRequest(thumbprint, storeType, m_dataToSign, m_hashAlg);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "UserAuthenticationTlv::GetCertSigningRequest", rc);
        clearSigningState();
        return rc;
    }
    // Only an IKEv2 attempt that asked the agent to connect signs, and only with the
    // certificate it chose: no other request may use the user's key.
    if (m_mgr.getConnectionType() != ConnectMgr::CONNECTION_TYPE_IKEV2 || stage() == STAGE_NONE) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Certificate signing request outside an IKEv2 attempt refused");
        clearSigningState();
        return CONNECTMGR_ERROR_INVALID_CERT;
    }
    CertObj* chosen = m_mgr.getConnectIfcData().getClientAuthCert();
    // The null test must come first, and a null choice is refused like a wrong one. The agent
    // names a certificate by thumbprint, but the key used is that of the attempt's own choice.
    if (chosen == nullptr || chosen->getCertThumbprint() != thumbprint) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Certificate thumbprint does not match expected value");
        clearSigningState();
        return CONNECTMGR_ERROR_INVALID_CERT;
    }
    // Borrowed from the attempt data and never deleted here, so that certificate must stay alive
    // while a password prompt is open.
    m_signingCert = chosen;
    rc = handleCertSigningRequest();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::handleCertSigningRequest", rc);
        m_signingCert = nullptr;
    }
    return rc;
}

// Signs the stored data and answers the agent. It works from the members alone, so it can run a
// second time after the password prompt; with no certificate or no data, as after
// clearSigningState, it returns CONNECTMGR_ERROR_BAD_PARAMETER and sends nothing.
long Ikev2AuthRelay::handleCertSigningRequest()
{
    if (m_signingCert == nullptr || m_dataToSign.empty()) {
        return CONNECTMGR_ERROR_BAD_PARAMETER;
    }
    std::vector<unsigned char> signature;
    long rc = m_signingCert->HashAndSignData(m_dataToSign, signature, static_cast<eHashAlg>(m_hashAlg));
    // The one way out of the signing that keeps the members: clearing them here would leave
    // nothing to sign with once the password is known. The 0 means the request is still being
    // worked on, not that it was answered.
    if (rc == CERTIFICATE_ERROR_BAD_PASSWORD) {
        // Signed again once the user gave the certificate's password.
        m_mgr.promptForCertPassword(m_signingCert);
        return 0;
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CertObj::HashAndSignData", rc);
        // Overwrites the signing error with the result of sending it, so the caller sees 0 when
        // the agent was informed of the failure.
        rc = sendCertSigningFailureResponseToAgent(rc);
        clearSigningState();
        return rc;
    }
    if (CCertificate* certificate = m_signingCert->getClientCertificate()) {
        // A failure here is only a warning; the signature already exists and is still sent.
        const long smartcard = certificate->DetermineFromSmartcard();
        if (smartcard != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CCapiCertificate::DetermineFromSmartcard", smartcard);
        }
    }
    CCertificateInfoTlv info;
    rc = m_signingCert->GetCertificateInfo(info, true);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CertObj::GetClientCertificateInfo", rc);
        rc = sendCertSigningFailureResponseToAgent(rc);
    } else {
        rc = sendCertSigningResponseToAgent(signature, info);
    }
    clearSigningState();
    return rc;
}

// Ends a signing job. The bytes are overwritten first, because clear() only sets the size to zero
// and leaves the old content in the vector's memory. The certificate is forgotten, not freed.
void Ikev2AuthRelay::clearSigningState()
{
    m_signingCert = nullptr;
    std::fill(m_dataToSign.begin(), m_dataToSign.end(), 0);
    m_dataToSign.clear();
    m_hashAlg = 0;
}

// ---- Kind 6: the gateway's certificate ----

long Ikev2AuthRelay::processServerCertRequest(UserAuthenticationTlv& request)
{
    std::string host;
    std::vector<unsigned char> pkcs7;
    // The verdict is sent in each case, even when the request could not be read: the agent gets
    // that error as its answer and is not left waiting.
    long verdict = request.GetServerCertRequest(host, pkcs7);
    if (verdict != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "UserAuthenticationTlv::processServerCertRequest", verdict);
    } else {
        unsigned int reasons = 0;
        verdict = verifyServerCert(host, pkcs7, reasons);
        if (verdict != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::verifyServerCert", verdict);
        }
    }
    return sendServerCertResponseToAgent(verdict);
}

// Tells whether the user may decide about a certificate. A bit of the first mask rules the
// question out, and at least one bit of the second must be present. So 0x1 gives true, 0x41 gives
// false because 0x40 is in the first mask, and 0x200 gives false because it is in neither.
bool Ikev2AuthRelay::reasonsAskUser(unsigned int reasons)
{
    return (reasons & 0x3F5C0U) == 0 && (reasons & 0xFC083FU) != 0;
}

// Returns 0 for a gateway certificate that verified without any reason against it, or that was
// accepted after the manager was asked. Other results are an error code for the agent. The steps
// narrow down: first the return code, then the reason bits, then the question itself.
long Ikev2AuthRelay::verifyServerCert(const std::string& host, const std::vector<unsigned char>& pkcs7,
                                      unsigned int& reasons)
{
    reasons = 0;
    ApiCert& certs = m_mgr.getApiCert();
    const long rc = certs.VerifyServerCertificate(pkcs7, CERT_CONTEXT_IPSEC, host.c_str(), reasons,
                                                  CERT_VERIFY_REVOCATION_DEFAULT, true);
    if (rc == 0 && reasons == 0) {
        return 0;
    }
    // Lists the codes that may still be put to the user; the ranges include both ends, so 0x12 and
    // 0x17 pass while 0x18 does not. An rc of 0 counts too, because verification can succeed and
    // still report reasons.
    const bool askUserCode = rc == 0 || rc == VPN_STATUS(0x21, 0x10) ||
                             (rc >= VPN_STATUS(0x21, 0x12) && rc <= VPN_STATUS(0x21, 0x17)) ||
                             rc == VPN_STATUS(0x21, 0x27) || rc == VPN_STATUS(0x21, 0x29) ||
                             (rc >= VPN_STATUS(0x21, 0x3A) && rc <= VPN_STATUS(0x21, 0x40));
    if (!askUserCode) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ApiCert::VerifyServerCertificate", rc);
        return rc;
    }
    // The mask test applies only when there are reasons. A code from the list above with no reason
    // bits goes on to the question, which reasonsAskUser(0) would have refused.
    if (reasons != 0 && !reasonsAskUser(reasons)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "An unrecoverable error has been encountered with the received server certificate");
        return CONNECTMGR_ERROR_INVALID_CERT;
    }
    std::vector<unsigned char> leaf;
    long decided = certs.GetServerCertificate(pkcs7, leaf);
    if (decided != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ApiCert::GetServerCert", decided);
        return decided;
    }
    // 0 means the certificate was accepted in spite of the finding; any other value is passed to
    // the agent as the verdict.
    decided = m_mgr.OnPeerCertVerificationError(host, reasons, leaf);
    if (decided != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::OnPeerCertVerificationError", decided);
        return decided;
    }
    CAppLog::LogMessage(3032);
    // Reached only for a gateway whose certificate did not verify by itself: from here on,
    // certificates of the machine store are no longer offered to it.
    m_mgr.m_clientCertChoice->removeMachineStoreCandidates();
    return 0;
}

// ---- Kind 5: authentication complete ----

long Ikev2AuthRelay::processAuthCompleteRequest(UserAuthenticationTlv& request)
{
    std::string profileName;
    std::string profileHash;
    long result = readAuthComplete(request, profileName, profileHash);
    if (result == 0) {
        IConnectMgrHost& api = m_mgr.getApi();
        // A management tunnel client uses the fixed file name in place of the gateway's, but only
        // when the gateway named a profile; an empty name stays empty and means that none is
        // configured.
        const std::string profileFile = api.isOperatingMode(OM_MGMT_TUNNEL_CLIENT) && !profileName.empty()
                                            ? std::string(kRelayMgmtTunnelProfile)
                                            : profileName;
        const std::string host = m_mgr.getConnectHost();
        // A copy of the host's entry, taken before the updates and the reload can change the
        // profile it came from. Without a profile manager or an entry, the default one is used.
        HostProfile hostProfile(false);
        if (std::shared_ptr<ProfileMgr> profiles = m_mgr.getProfileMgr()) {
            if (HostProfilePtr entry = profiles->getHostProfile(host)) {
                hostProfile = *entry;
            }
        }
        api.notice("Establishing VPN session...", MSG_INFO, false, false, false, false);
        m_mgr.cancelAuthIdleTimer();
        // Must precede runUpdates, which sets the name again when the local profile is to be used;
        // the other way round that choice would be lost.
        m_mgr.setAlternativeProfileName(std::string());
        bool useLocalProfile = false;
        // An update failure does not stop the steps below; it is kept in result and reaches the
        // agent with the answer.
        result = runUpdates(profileFile, profileHash, useLocalProfile);
        if (!profileFile.empty() && ConnectMgr::safeProfileFileName(profileFile).empty()) {
            // Only a file name in the profile folder is loaded (the check above refused it).
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Refused the gateway's profile name %s", profileFile.c_str());
        } else if (!useLocalProfile) {
            // Skipped when the local profile stays in use. A failed reload is only logged and does
            // not change the result sent to the agent.
            const long rc = m_mgr.reloadPreferencesAfterUpdates(profileFile, host, hostProfile);
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ConnectMgr::reloadPreferencesAfterUpdates", rc);
            }
        }
        CScriptingMgr::NotifyPreferencesReloaded();
        api.refreshOperatingModeForCurrentNetStates();
        m_mgr.setConnectRequestActive(false);
    }
    return sendAuthCompleteResponseToAgent(result);
}

// Reads the notice in the form that fits the exchange and gives out the profile's name and hash.
// With aggregate auth these come from the gateway's configuration and the banner was dealt with
// earlier; with EAP they come from the notice, and the banner is shown here. Both ways end by
// storing the gateway's addresses.
long Ikev2AuthRelay::readAuthComplete(UserAuthenticationTlv& request, std::string& profileName,
                                      std::string& profileHash)
{
    std::string primary;
    std::string secondary;
    long rc = 0;
    if (m_mgr.isAggAuthEnabled()) {
        std::string uri;
        // A failure is only a warning and authentication goes on; rc is then reused for reading
        // the addresses, which must succeed.
        rc = m_mgr.getProfileConfiguredOnSG(profileName, profileHash, uri);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ConnectMgr::getProfileConfiguredOnSG", rc);
        }
        rc = request.GetAuthCompleteRequest(primary, secondary);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "UserAuthenticationTlv::GetAuthCompleteRequest", rc);
            return rc;
        }
    } else {
        ConnectMgr::IKE_CONNECTION_INFO& ike = m_mgr.m_ikeConnectionInfo;
        WipedText banner;
        // Fills the manager's record directly, so the session and profile data remain available
        // after the request is gone; the banner goes into a local text that is wiped.
        rc = request.GetAuthCompleteRequest(ike.sessionToken, ike.sessionId, ike.sessionData, ike.profileUri,
                                            ike.profileHash, primary, secondary, banner.text);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "UserAuthenticationTlv::GetAuthCompleteRequest", rc);
            return rc;
        }
        profileName = ike.profileUri;
        profileHash = ike.profileHash;
        // The downloader's arguments of this attempt carry the session and its profile.
        m_mgr.getDownloader().setIkev2Session(ike.sessionToken, ike.profileUri, ike.profileHash);
        if (!banner.text.empty()) {
            IConnectMgrHost& api = m_mgr.getApi();
            api.setBanner(banner.text);
            rc = m_mgr.waitForUserResponse();
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::bannerRequest", rc);
                // A banner that could not be answered counts as rejected, so the agent gets the
                // same code in both cases and the connection is not completed without consent.
                return CONNECTMGR_ERROR_USER_REJECTED_BANNER;
            }
            if (!api.getUserResponse()) {
                return CONNECTMGR_ERROR_USER_REJECTED_BANNER;
            }
        }
        // Placed after the banner, so that a rejected login does not change the stored
        // preferences.
        if (std::shared_ptr<UserPreferences> prefs = m_mgr.getUserPreferences()) {
            m_mgr.storeAutomaticPreferences(*prefs);
        }
    }
    rc = m_mgr.getConnectIfcData().updateHostAddresses(primary, secondary);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfcData::updateHostAddresses", rc);
    }
    return rc;
}

// Decides whether the attempt needs the downloader. The local policy comes first: with a bypass,
// only the profile's hash is checked. Otherwise aggregate auth launches the downloader, and an EAP
// exchange returns 0 without updates. Its result becomes the code sent to the agent.
long Ikev2AuthRelay::runUpdates(const std::string& profileFile, const std::string& profileHash,
                                bool& useLocalProfile)
{
    CInstanceSmartPtr<PreferenceMgr> prefs;
    LocalQPPolicyInfo policy;
    if (!prefs) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>",
                            PREFERENCEMGR_ERROR_NO_INSTANCE);
    } else {
        const long rc = prefs->getLocalPolicyInfo(policy);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getLocalPolicyInfo", rc);
            // Back to the defaults, so that values from a read that failed midway do not decide
            // about the bypass.
            policy = LocalQPPolicyInfo();
        }
    }
    useLocalProfile = false;
    // The local profile stands in only when the gateway named none and its custom attributes allow
    // it. The tests for custom and prefs must come before their use in and after the condition, as
    // either can be null.
    const XmlHierarchicalElement* custom = m_mgr.getAggAuth().getCustomPart();
    if (profileFile.empty() && m_mgr.isAggAuthEnabled() && custom != nullptr && prefs &&
        CCustomAttributes(*custom).UseLocalProfileAsAlternative()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Using local profile as default");
        m_mgr.setAlternativeProfileName(prefs->getCurrentProfile());
        useLocalProfile = true;
    }
    if (policy.BypassDownloader()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Skipping updates due to local policy configuration.");
        // The hash check replaces the download: its failure is returned and so reported to the
        // agent.
        const long rc = m_mgr.verifyProfileHash(profileFile, profileHash);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::verifyProfileHash", rc);
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::verifyAndSync", rc);
        }
        return rc;
    }
    if (m_mgr.isAggAuthEnabled()) {
        if (ConnectIfc* dialogue = m_mgr.getConnectIfc()) {
            dialogue->setState(2);
        }
        const long rc = m_mgr.getDownloader().launchDownloader();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::launchDownloader", rc);
        }
        return rc;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Skipping updates due to headend configuration.");
    return 0;
}

// ---- Answers ----

template <typename Fill>
long Ikev2AuthRelay::answerPending(const char* setterName, Fill fill)
{
    std::unique_ptr<CIpcResponseInfo> pending = m_mgr.takePendingAgentRequest();
    if (!pending) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "No Response Info for response");
        return CONNECTMGR_ERROR_NOT_INITIALIZED;
    }
    long rc = 0;
    UserAuthenticationTlv answer(rc, *pending, CDataCrypt::CreateDataCrypt);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "UserAuthenticationTlv::UserAuthenticationTlv", rc);
        return rc;
    }
    rc = fill(answer);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, setterName, rc);
        return rc;
    }
    return m_mgr.sendUserAuthenticationTlvToAgent(answer);
}

long Ikev2AuthRelay::sendAggAuthResponseToAgent(const std::string& document, bool certThumbprintMarker,
                                                bool bannerAccepted, bool multiCertThumbprintMarker)
{
    // The document may carry credentials: the working copy is wiped on every path.
    WipedText copy{document};
    return answerPending("UserAuthenticationTlv::SetAggAuthResponse", [&](UserAuthenticationTlv& answer) {
        return answer.SetAggAuthResponse(copy.text, certThumbprintMarker, bannerAccepted, multiCertThumbprintMarker);
    });
}

// Sends the certificate's details and, for a plain request, remembers the thumbprint in the
// preferences. That happens only after the sending succeeded; an error in reading the thumbprint
// comes after the agent has its answer and concerns the caller alone.
long Ikev2AuthRelay::sendCertThumbprintResponseToAgent(const CCertificateInfoTlv& info, bool aggAuth)
{
    long rc = answerPending(
        aggAuth ? "UserAuthenticationTlv::SetAggAuthCertThumbprintResponse"
                : "UserAuthenticationTlv::SetCertThumbprintResponse",
        [&](UserAuthenticationTlv& answer) {
            return aggAuth ? answer.SetAggAuthCertThumbprintResponse(info) : answer.SetCertThumbprintResponse(info);
        });
    if (rc != 0) {
        return rc;
    }
    std::string thumbprint;
    rc = info.GetThumbprint(thumbprint);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificateInfoTlv::GetThumbprint", rc);
        return rc;
    }
    if (!aggAuth) {
        if (std::shared_ptr<UserPreferences> prefs = m_mgr.getUserPreferences()) {
            prefs->setClientCertThumbprint(thumbprint);
        }
    }
    return 0;
}

long Ikev2AuthRelay::sendCertThumbprintFailureResponseToAgent(long code, bool aggAuth)
{
    return answerPending(aggAuth ? "UserAuthenticationTlv::SetAggAuthCertThumbprintFailureResponse"
                                 : "UserAuthenticationTlv::SetCertThumbprintFailureResponse",
                         [&](UserAuthenticationTlv& answer) {
                             return aggAuth ? answer.SetAggAuthCertThumbprintFailureResponse(code)
                                            : answer.SetCertThumbprintFailureResponse(code);
                         });
}

long Ikev2AuthRelay::sendCertSigningResponseToAgent(const std::vector<unsigned char>& signature,
                                                    const CCertificateInfoTlv& info)
{
    return answerPending("UserAuthenticationTlv::SetCertSigningResponse", [&](UserAuthenticationTlv& answer) {
        return answer.SetCertSigningResponse(signature, info);
    });
}

long Ikev2AuthRelay::sendCertSigningFailureResponseToAgent(long code)
{
    return answerPending("UserAuthenticationTlv::SetCertSigningFailureResponse",
                         [&](UserAuthenticationTlv& answer) { return answer.SetCertSigningFailureResponse(code); });
}

long Ikev2AuthRelay::sendAuthCompleteResponseToAgent(long code)
{
    return answerPending("UserAuthenticationTlv::SetAuthCompleteResponse",
                         [&](UserAuthenticationTlv& answer) { return answer.SetAuthCompleteResponse(code); });
}

long Ikev2AuthRelay::sendServerCertResponseToAgent(long code)
{
    return answerPending("UserAuthenticationTlv::SetServerCertResponse",
                         [&](UserAuthenticationTlv& answer) { return answer.SetServerCertResponse(code); });
}

// Takes both values by value, so the password here is a copy of its own and is wiped after
// sending, whether that worked or not. The caller's copy is wiped separately by its WipedText.
long Ikev2AuthRelay::sendEapCredentialsResponseToAgent(std::string identity, std::string password)
{
    const long rc = answerPending("UserAuthenticationTlv::SetEapCredentialsResponse",
                                  [&](UserAuthenticationTlv& answer) {
                                      return answer.SetEapCredentialsResponse(identity, password);
                                  });
    SecureString<std::string>::Reset(password);
    return rc;
}

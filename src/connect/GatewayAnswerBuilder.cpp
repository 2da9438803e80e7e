// The user's answer for the gateway, built from an answered prompt set. Connect thread.
#include "connect/GatewayAnswerBuilder.h"

#include "certs/CertObj.h"
#include "common/CAppLog.h"
#include "common/MsgWithArg.h"
#include "common/SecureString.h"
#include "common/TextWiper.h"
#include "connect/ConnectMgr.h"
#include "connect/GatewayFormReader.h"
#include "connect/IConnectMgrHost.h"
#include "gateway/AggAuth.h"
#include "gateway/AggAuthCredentials.h"
#include "gateway/ConnectIfcData.h"
#include "ipc/AgentIfc.h"
#include "ipc/ProxyIfc.h"
#include "net/CURIUtility.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/PromptEntry.h"

#include <algorithm>

namespace {

// Turns the prompts a user has answered into what goes back to the gateway. fillAnswer goes by the
// prompt type: for a POST the values become credentials of the attempt, otherwise they form a
// query appended to its location, while proxy answers go to the attempt's proxy and on to the
// agent. Separately, answersValid checks the answers of a reply and shows a notice when they fail,
// and authReplyDocument writes them as XML. Much of the code is there to keep secrets from staying
// behind in freed memory.
struct ResponseErrorRow
{
    UserResponseError error;
    const char* message;
    int code;
};

// Shared by the table row and by the fallback in responseErrorInfo, so an unlisted error reads the
// same as the unexpected one.
const char kResponseErrorUnexpected[] = "Authentication failed due to unexpected error.";

// Rows are found by their error value and not by position, so their order is free and the codes
// may have gaps.
const ResponseErrorRow kResponseErrorRows[] = {
    {UserResponseError_None, "No error", 0},
    {UserResponseError_Unexpected, kResponseErrorUnexpected, 1001},
    {UserResponseError_ServerCertificate, "Authentication failed due to problem verifying server certificate.", 1004},
    {UserResponseError_SsoUrlNavigation,
     "Authentication failed due to problem navigating to the single sign-on URL.", 1005},
    {UserResponseError_SsoCookieRetrieval,
     "Authentication failed due to problem retrieving the single sign-on cookie.", 1006},
    {UserResponseError_NavigationTimeout, "Authentication failed due to navigation timeout.", 1007},
    {UserResponseError_MissingLibraries,
     "You are missing the required libraries for the authentication method you requested.", 1008},
    {UserResponseError_ClientCertificate,
     "Authentication failed due to problem retrieving the client certificate.", 1010},
    {UserResponseError_AbortedConnection, "Authentication failed due to aborted connection.", 1011},
};

// The notice text of a failed local check of a new password or PIN; null for a status
// that is no such check.
const char* credentialCheckText(long status)
{
    switch (status) {
    case AGGAUTH_ERROR_PASSWORDS_DONT_MATCH:
        return "Passwords do not match.";
    case AGGAUTH_ERROR_PASSWORD_TOO_SHORT:
        return "The new password is too short.";
    case AGGAUTH_ERROR_PINS_DONT_MATCH:
        return "The PINs do not match.";
    case AGGAUTH_ERROR_PIN_TOO_SHORT:
        return "The new PIN is too short.";
    case AGGAUTH_ERROR_PIN_TOO_LONG:
        return "The new PIN is too long.";
    case AGGAUTH_ERROR_PIN_INVALID_CHARACTERS:
        return "The new PIN contains invalid characters.";
    default:
        // Null makes answersValid log the status and fall back to a general text.
        return nullptr;
    }
}

bool isCertPasswordRequest(const LocalRequest* localRequest)
{
    return localRequest != nullptr && localRequest->getRequestType() == LocalRequest::REQUEST_CERT_PASSWORD;
}

}  // namespace

// The query of a GET answer; SecureString wipes the old buffer whenever it grows.
struct GatewayAnswerBuilder::QueryAnswer
{
    SecureString<std::string> text;
};

GatewayAnswerBuilder::AnswerList::~AnswerList()
{
    // Destroying a string frees its buffer without clearing it, so each value is wiped first. The
    // names are not.
    for (auto& entry : *this) {
        SecureString<std::string>::Reset(entry.second);
    }
}

void GatewayAnswerBuilder::AnswerList::addFrom(const ConnectIfcData& attempt)
{
    std::list<std::string> names;
    attempt.getCredentialNames(names);
    for (const std::string& name : names) {
        const SecureString<std::string>& value = attempt.getCredentialValue(name);
        // Built from pointer and length, so a zero byte inside a value does not cut it short.
        emplace_back(name, std::string(value.c_str(), value.length()));
    }
}

GatewayAnswerBuilder::GatewayAnswerBuilder(IConnectMgrHost& api, AgentIfc& agent, AggAuth& aggAuth,
                                           const GatewayFormReader& forms)
    : m_api(api), m_agent(agent), m_aggAuth(aggAuth), m_forms(forms)
{
}

void GatewayAnswerBuilder::fillAnswer(ConnectIfcData& attempt, ConnectPromptInfo& prompt, LocalRequest* localRequest)
{
    const ConnectPromptType type = prompt.getConnectPromptType();
    if (type == CREDENTIALS || type == SSO || type == CERT_IMPORT_PASSWORD) {
        std::list<std::string> names;
        prompt.getListPromptNames(names);
        QueryAnswer query;
        for (const std::string& name : names) {
            const PromptEntry* entry = prompt.getPromptEntry(name);
            // A banner is text to show and not an answer, and a name without an entry has nothing
            // to send.
            if (entry == nullptr || name == PromptEntry::Banner) {
                continue;
            }
            std::string value = entry->getTrueValue().c_str();
            TextWiper wipeValue(value);
            // A certificate password takes the query path even for a POST, because addQueryAnswer
            // is where it is handed to the certificate instead of becoming a credential.
            if (attempt.getOpcode() != OPERATION_POST || isCertPasswordRequest(localRequest)) {
                addQueryAnswer(query, name, value, localRequest, attempt);
            } else {
                attempt.addCredential(name, SecureString<std::string>(value));
            }
        }
        appendQueryToLocation(attempt, query);
    } else if (type == PROXY) {
        takeProxyAnswer(attempt, prompt);
    }

    if (attempt.hasEnrollmentCAHref() && prompt.hasEnrollmentCA()) {
        attempt.setUseEnrollmentCA(prompt.useEnrollmentCA());
    }
    // Hidden fields go with a POST only; a visible answer of the same name wins.
    if (attempt.getOpcode() == OPERATION_POST) {
        addHiddenFields(attempt);
    }
}

void GatewayAnswerBuilder::addQueryAnswer(QueryAnswer& query, const std::string& name, const std::string& value,
                                          LocalRequest* localRequest, ConnectIfcData& attempt)
{
    // The name comes from the gateway's form: encoded like the value, so neither can add a
    // parameter of its own.
    std::string encoded;
    TextWiper wipeEncoded(encoded);
    // Encoding makes at most three characters of one byte, and the buffer serves the name and the
    // value in turn, so the longer one counts: 8 and 20 bytes reserve 61. If the buffer moved, an
    // unwiped copy would stay behind.
    encoded.reserve(3 * std::max(name.size(), value.size()) + 1);  // never moves
    // With username=jo already in the query, a password of x&y makes it
    // username=jo&password=x%26y: only the joining ampersand stays bare.
    if (query.text.length() != 0) {
        query.text += "&";
    }
    CURIUtility::URIEncode(name, encoded);
    query.text += encoded;
    query.text += "=";
    CURIUtility::URIEncode(value, encoded);
    query.text += encoded;
    if (localRequest == nullptr) {
        return;
    }
    if (name == ConnectMgr::CertStorePswdTag) {
        if (isCertPasswordRequest(localRequest)) {
            // The certificate named by the local request comes first; the attempt's client
            // certificate is used only when the request names none.
            setCertificatePin(localRequest->m_certificate != nullptr ? localRequest->m_certificate
                                                                     : attempt.getClientAuthCert(),
                              value);
            // The PIN is for the local key and must not reach the gateway, so the query built so
            // far, this pair included, is thrown away.
            query.text = SecureString<std::string>();
        } else {
            localRequest->m_storePassword = SecureString<std::string>(value);
        }
    } else if (name == PromptEntry::Password) {
        // The password stays in the query as well; the local request just gets its own copy.
        localRequest->m_password = SecureString<std::string>(value);
    }
}

void GatewayAnswerBuilder::appendQueryToLocation(ConnectIfcData& attempt, const QueryAnswer& query)
{
    if (query.text.length() == 0) {
        return;
    }
    const std::string base = attempt.getLocation();
    std::string location;
    TextWiper wipeLocation(location);
    // The one extra character is the question mark: a location of 30 and a query of 20 characters
    // reserve 51. The assignment and the appends then stay in the one buffer that is wiped.
    location.reserve(base.size() + 1 + query.text.length());  // never moves
    location = base;
    location += "?";
    location += query.text.c_str();
    attempt.setLocation(location);
}

void GatewayAnswerBuilder::takeProxyAnswer(ConnectIfcData& attempt, ConnectPromptInfo& prompt)
{
    // Without a proxy in the record there is nowhere to put the answer, so it is dropped with a
    // log entry and fillAnswer carries on.
    if (!attempt.hasProxy()) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ConnectMgr::generateResponse", GLOBAL_ERROR_UNEXPECTED,
                              "Gateway error: prompt type set as proxy when interface has not requested it.  "
                              "Interface may have been reset.");
        return;
    }
    // The answers go into the proxy object before it is passed to the agent, so the agent is given
    // the user's values and not the earlier ones.
    attempt.getProxy()->transferFromConnectPromptInfo(prompt);
    m_agent.setProxy(attempt.getProxy());
}

void GatewayAnswerBuilder::addHiddenFields(ConnectIfcData& attempt)
{
    for (const PromptEntry* hidden : m_forms.hiddenFields().getListPromptEntry()) {
        attempt.addCredential(hidden->getPromptName(), SecureString<std::string>(hidden->getTrueValue()));
    }
}

void GatewayAnswerBuilder::setCertificatePin(CertObj* cert, const std::string& pin)
{
    // The certificate whose key asked for the PIN: the attempt's client certificate (TLS, or
    // the agent's signing request over IKEv2), or the second certificate of a
    // multiple-certificate reply.
    if (cert == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "No client certificate to take the certificate PIN.");
        return;
    }
    cert->setCertPin(pin);
}

bool GatewayAnswerBuilder::answersValid(const std::list<std::pair<std::string, std::string>>& answers)
{
    const long rc = m_aggAuth.verifyCredentials(answers);
    if (rc == 0) {
        return true;
    }
    // Only the known password and PIN checks have a text of their own. Any other status is logged,
    // since the general notice does not tell the user which one it was.
    const char* text = credentialCheckText(rc);
    if (text == nullptr) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "AggAuth::verifyCredentials", rc, "Unexpected error code.");
        text = "Failed to verify user credentials.";
    }
    m_api.notice(MsgWithArg(text), MSG_ERROR, false, false, false, false);
    return false;
}

long GatewayAnswerBuilder::authReplyDocument(const std::list<std::pair<std::string, std::string>>& answers,
                                             std::string& document)
{
    const long rc = m_aggAuth.CreateAuthReplyXML(answers, document, nullptr);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "AggAuth::CreateAuthReplyXML", rc);
        // A failed build may leave part of the document with credentials in it, so it is wiped
        // before the caller gets the error.
        SecureString<std::string>::Reset(document);
    }
    return rc;
}

void GatewayAnswerBuilder::responseErrorInfo(UserResponseError error, std::string& message, int& code)
{
    for (const ResponseErrorRow& row : kResponseErrorRows) {
        if (row.error == error) {
            message = row.message;
            code = row.code;
            return;
        }
    }
    // An error without a row ends here, so message and code are set in every case.
    message = kResponseErrorUnexpected;
    code = 1001;
}

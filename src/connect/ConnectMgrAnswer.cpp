// Building the user's answer for the gateway: a query on the form's location (GET forms and
// the local certificate-password request) or named credentials in the attempt record (POST
// forms), the local checks of new passwords and PINs, the texts of a prompt's response
// error, the multiple-certificate reply, the order of the client-certificate candidates,
// the logout document, and the small state operations Disconnect, GetConnectHostCurrent
// and setAuthCancelled. Connect thread, except Disconnect and GetConnectHostCurrent, which
// the API calls on the application's thread.
//
// Answers are secrets: every copy made here (values, queries, the location with its query,
// the logout document) is wiped before it is freed, and none is logged. A location that
// carries a query is never logged.
#include "connect/ConnectMgr.h"

#include "certs/CertObj.h"
#include "common/CAppLog.h"
#include "common/MsgWithArg.h"
#include "common/SecureString.h"
#include "connect/ClientCertCandidates.h"
#include "connect/ClientCertChoice.h"
#include "connect/GatewayFormReader.h"
#include "connect/IConnectMgrHost.h"
#include "gateway/AggAuthCredentials.h"
#include "ipc/CCertificateInfoTlv.h"
#include "ipc/ProxyIfc.h"
#include "net/CURIUtility.h"
#include "vpnapi/PromptEntry.h"

#include <algorithm>

namespace {

// Wipes a text that may hold an answer when the scope ends.
class AnswerTextWiper
{
public:
    explicit AnswerTextWiper(std::string& text) : m_text(text) {}
    ~AnswerTextWiper() { SecureString<std::string>::Reset(m_text); }
    AnswerTextWiper(const AnswerTextWiper&) = delete;
    AnswerTextWiper& operator=(const AnswerTextWiper&) = delete;

private:
    std::string& m_text;
};

struct ResponseErrorRow
{
    UserResponseError error;
    const char* message;
    int code;
};

const char kResponseErrorUnexpected[] = "Authentication failed due to unexpected error.";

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
        return nullptr;
    }
}

}  // namespace

ConnectMgr::CredentialList::~CredentialList()
{
    for (auto& [name, value] : *this) {
        SecureString<std::string>::Reset(value);
    }
}

void ConnectMgr::CredentialList::addFrom(const ConnectIfcData& attempt)
{
    std::list<std::string> names;
    attempt.getCredentialNames(names);
    for (const std::string& name : names) {
        emplace_back(name, std::string(attempt.getCredentialValue(name).c_str()));
    }
}

void ConnectMgr::generateResponse(ConnectIfcData& attempt, ConnectPromptInfo& prompt)
{
    std::list<std::string> names;
    prompt.getListPromptNames(names);
    const Operation operation = attempt.getOpcode();
    const ConnectPromptType type = prompt.getConnectPromptType();

    if (type == CREDENTIALS || type == SSO || type == CERT_IMPORT_PASSWORD) {
        // SecureString wipes the old buffer whenever the query grows.
        SecureString<std::string> query;
        for (const std::string& name : names) {
            const PromptEntry* entry = prompt.getPromptEntry(name);
            if (entry == nullptr || name == PromptEntry::Banner) {
                continue;
            }
            std::string value = entry->getTrueValue().c_str();
            AnswerTextWiper wipeValue(value);
            const bool certPasswordRequest =
                m_pLocalRequest != nullptr && m_pLocalRequest->getRequestType() == LocalRequest::REQUEST_CERT_PASSWORD;
            if (operation != OPERATION_POST || certPasswordRequest) {
                // The name comes from the gateway's form: encoded like the value, so
                // neither can add a parameter of its own.
                std::string encoded;
                AnswerTextWiper wipeEncoded(encoded);
                encoded.reserve(3 * std::max(name.size(), value.size()) + 1);  // never moves
                if (query.length() != 0) {
                    query += "&";
                }
                CURIUtility::URIEncode(name, encoded);
                query += encoded;
                query += "=";
                CURIUtility::URIEncode(value, encoded);
                query += encoded;
                if (m_pLocalRequest != nullptr) {
                    if (name == CertStorePswdTag) {
                        if (certPasswordRequest) {
                            setCertificatePin(value);
                            query = SecureString<std::string>();
                        } else {
                            m_pLocalRequest->m_storePassword = SecureString<std::string>(value);
                        }
                    } else if (name == PromptEntry::Password) {
                        m_pLocalRequest->m_password = SecureString<std::string>(value);
                    }
                }
            } else {
                attempt.addCredential(name, SecureString<std::string>(value));
            }
        }
        if (query.length() != 0) {
            const std::string base = attempt.getLocation();
            std::string location;
            AnswerTextWiper wipeLocation(location);
            location.reserve(base.size() + 1 + query.length());  // never moves
            location = base;
            location += "?";
            location += query.c_str();
            attempt.setLocation(location);
        }
    } else if (type == PROXY) {
        if (attempt.hasProxy()) {
            attempt.getProxy()->transferFromConnectPromptInfo(prompt);
            m_agentIfc.setProxy(attempt.getProxy());
        } else {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ConnectMgr::generateResponse", GLOBAL_ERROR_UNEXPECTED,
                                  "Gateway error: prompt type set as proxy when interface has not requested it.  "
                                  "Interface may have been reset.");
        }
    }

    if (attempt.hasEnrollmentCAHref() && prompt.hasEnrollmentCA()) {
        attempt.setUseEnrollmentCA(prompt.useEnrollmentCA());
    }

    // Hidden fields go with a POST only; a visible answer of the same name wins.
    if (operation == OPERATION_POST) {
        for (const PromptEntry* hidden : m_formReader->hiddenFields().getListPromptEntry()) {
            attempt.addCredential(hidden->getPromptName(), SecureString<std::string>(hidden->getTrueValue()));
        }
    }
}

void ConnectMgr::setCertificatePin(const std::string& pin)
{
    // Over SSL the PIN unlocks the attempt's client-authentication certificate; an IKEv2
    // attempt keeps its client certificate in the same place (taken from the candidates
    // when the agent asks for one).
    CertObj* cert = m_connectIfcData.getClientAuthCert();
    if (cert == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "No client certificate to take the certificate PIN.");
        return;
    }
    cert->setCertPin(pin);
}

bool ConnectMgr::userInputValid(const std::list<std::pair<std::string, std::string>>& credentials)
{
    const long rc = m_aggAuth.verifyCredentials(credentials);
    if (rc == 0) {
        return true;
    }
    const char* text = credentialCheckText(rc);
    if (text == nullptr) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "AggAuth::verifyCredentials", rc, "Unexpected error code.");
        text = "Failed to verify user credentials.";
    }
    m_api.notice(MsgWithArg(text), MSG_ERROR, false, false, false, false);
    return false;
}

void ConnectMgr::getAuthErrInfoFromUserResponseError(UserResponseError error, std::string& message, int& code)
{
    for (const ResponseErrorRow& row : kResponseErrorRows) {
        if (row.error == error) {
            message = row.message;
            code = row.code;
            return;
        }
    }
    message = kResponseErrorUnexpected;
    code = 1001;
}

long ConnectMgr::createMultiCertAuthReplyXML(CertObj* second, std::string& xml)
{
    if (!m_connectIfcData.hasClientAuthCert()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "[MCA] First certificate for multiple certificate authentication not found.");
        return CONNECTMGR_ERROR_NO_CLIENT_AUTH_CERT_AVAILABLE;
    }

    // The first certificate went with the TLS handshake: the reply names its store only.
    CCertificateInfoTlv first;
    long rc = first.SetCertExchangedViaProtocol(true);
    if (rc == 0) {
        rc = first.SetCertStoreMultiCertAuth(
            getMultiClientCertStoreId(m_connectIfcData.getClientAuthCert()->GetStoreType()));
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificateInfoTlv::SetCertStoreMultiCertAuth", rc);
        return rc;
    }
    std::list<CCertificateInfoTlv*> records{&first};

    // The second certificate proves its key by signing the gateway's request data.
    CCertificateInfoTlv secondRecord;
    if (second != nullptr) {
        std::string signature;
        rc = m_connectIfcData.HashAndSignMultiCertRequestData(second, signature);
        if (rc == ConnectIfcData::CERT_BAD_PASSWORD_STATUS) {
            // The key is locked: the user is asked for its PIN and the reply waits for it.
            promptForCertPassword();
            return rc;
        }
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "[MCA] CertObj::GetClientCertificateInfo", rc);
            return rc;
        }
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "[MCA] Successfully signed Multiple Certificate Authentication data with 2nd certificate");
        rc = second->GetCertificateInfo(secondRecord, getMultiClientCertStoreId(second->GetStoreType()),
                                        m_connectIfcData.m_hashAlgorithmName, signature, true);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "[MCA] CertObj::GetClientCertificateInfo", rc);
            return rc;
        }
        records.push_back(&secondRecord);
    }

    const AggAuthCredentialList noCredentials;
    m_aggAuth.CreateAuthReplyXML(noCredentials, xml, &records);
    return 0;
}

void ConnectMgr::setClientCertList(const std::list<CertObj*>& certs)
{
    m_clientCertChoice->setCandidates(certs);
}

CertObj* ConnectMgr::nextClientCert(bool remove)
{
    // Invalid candidates in front are dropped; with remove false the one returned stays.
    return m_clientCertChoice->next(remove);
}

CertObj* ConnectMgr::getNextClientCert()
{
    return nextClientCert(true);
}

std::string ConnectMgr::getMultiClientCertStoreId(unsigned int storeType)
{
    return (storeType & ClientCertCandidates::MACHINE_STORE_BITS) != 0 ? "1M" : "1U";
}

long ConnectMgr::sendAggAuthLogout(const std::string& reason)
{
    std::string built = m_aggAuth.CreateLogoutXML(reason);
    std::string document = built;
    AnswerTextWiper wipeDocument(document);
    SecureString<std::string>::Reset(built);
    m_connectIfcData.setAggAuthRequest(document);

    const int type = getConnectionType();
    if (type == CONNECTION_TYPE_SSL) {
        const long rc = doConnectIfcConnect(true);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::doConnectIfcConnect", rc);
            return rc;
        }
    } else if (type == CONNECTION_TYPE_IKEV2) {
        // The agent runs the IKEv2 exchange: the document answers its pending
        // aggregate-authentication request.
        if (isAggAuthEnabled()) {
            const long rc = sendAggAuthResponseToAgent(document, false, true, false);
            m_connectIfcData.clearCredentialsMap();
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::sendAggAuthResponseToAgent", rc);
            }
        }
    } else {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown Connection Type (%d)", type);
    }
    return 0;
}

long ConnectMgr::Disconnect()
{
    if (getConnectionType() != CONNECTION_TYPE_IKEV2) {
        setConnectionType(CONNECTION_TYPE_NONE);
        return 0;
    }
    m_disconnectCause = 1;
    const bool accepted = m_agentIfc.disconnect();
    setConnectionType(CONNECTION_TYPE_NONE);
    return accepted ? 0 : CONNECTMGR_ERROR_UNKNOWN;
}

std::string ConnectMgr::GetConnectHostCurrent()
{
    CManualLockGuard guard(m_managerLock);
    return std::string(m_connectHostCurrent.c_str());
}

void ConnectMgr::setAuthCancelled(bool cancelled)
{
    CManualLockGuard guard(m_managerLock);
    m_authCancelled = cancelled;
}

// The manager's answer operations: sending the user's answer (GatewayAnswerSender), building
// it (GatewayAnswerBuilder), the multiple-certificate reply, the order of the
// client-certificate candidates, the logout document, and the small state operations
// Disconnect, GetConnectHostCurrent and setAuthCancelled. Connect thread, except Disconnect
// and GetConnectHostCurrent, which the API calls on the application's thread.
//
// The logout document is wiped before it is freed.
#include "connect/ConnectMgr.h"

#include "certs/CertObj.h"
#include "common/CAppLog.h"
#include "connect/AttemptEnd.h"
#include "common/SecureString.h"
#include "connect/ClientCertCandidates.h"
#include "connect/ClientCertChoice.h"
#include "connect/GatewayAnswerBuilder.h"
#include "connect/GatewayAnswerSender.h"
#include "connect/IConnectMgrHost.h"
#include "ipc/CCertificateInfoTlv.h"

void ConnectMgr::sendResponse(ConnectPromptInfo& prompt, bool skipTokenProcessing)
{
    if (!mayGoOut()) {
        m_attemptEnd->dropAnswer(prompt, attemptInHand());
        return;
    }
    GatewayAnswerSender(*this).send(prompt, skipTokenProcessing);
}

void ConnectMgr::generateResponse(ConnectIfcData& attempt, ConnectPromptInfo& prompt)
{
    m_answerBuilder->fillAnswer(attempt, prompt, m_pLocalRequest.get());
}

bool ConnectMgr::userInputValid(const std::list<std::pair<std::string, std::string>>& credentials)
{
    return m_answerBuilder->answersValid(credentials);
}

void ConnectMgr::getAuthErrInfoFromUserResponseError(UserResponseError error, std::string& message, int& code)
{
    GatewayAnswerBuilder::responseErrorInfo(error, message, code);
}

long ConnectMgr::createMultiCertAuthReplyXML(CertObj* second, std::string& xml, bool askPin)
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
            // The key is locked: the user is asked for its PIN (the answer unlocks this
            // certificate) and the reply waits for it.
            if (askPin) {
                promptForCertPassword(second);
            }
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
    return m_aggAuth.CreateAuthReplyXML(noCredentials, xml, &records);
}

bool ConnectMgr::secondCertificateReply(CertObj* held, bool askPin, ConnectPromptInfo& prompt, std::string& reply,
                                        bool& ready)
{
    ready = false;
    for (CertObj* second = held != nullptr ? held : getNextAggAuthClientCert(); second != nullptr;
         second = getNextAggAuthClientCert()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "[MCA] Second certificate for Multiple Certificate Authentication "
                                                "found - sending 2nd certificate to secure gateway.");
        const long rc = createMultiCertAuthReplyXML(second, reply, askPin);
        if (rc == 0) {
            ready = true;
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                          "[MCA] Multiple Certificate Authentication response ready to send to secure gateway");
            m_connectIfcData.m_multiCertReplySent = true;
            return true;
        }
        SecureString<std::string>::Reset(reply);
        if (rc == ConnectIfcData::CERT_BAD_PASSWORD_STATUS && askPin) {
            // No other candidate is tried while the PIN prompt is open.
            return false;
        }
        m_connectIfcData.clearAggAuthClientCert();
    }
    multiCertAuthHasFailed("[MCA] No more users certificates found.  Multiple Certificate Authentication has failed.",
                           prompt, reply);
    return true;
}

void ConnectMgr::answerAgentWithUnlockedCertificate(ConnectPromptInfo& prompt)
{
    std::string reply;
    bool ready = false;
    secondCertificateReply(m_connectIfcData.getAggAuthClientCert(), false, prompt, reply, ready);
    const long rc =
        sendAggAuthResponseToAgent(reply, ready && !m_connectIfcData.m_clientAuthCertAccepted, true, ready);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::sendAggAuthResponseToAgent", rc);
    }
    SecureString<std::string>::Reset(reply);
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
    std::string document = m_aggAuth.CreateLogoutXML(reason);
    m_connectIfcData.setAggAuthRequest(document);
    long rc = 0;
    const int type = getConnectionType();
    if (type == CONNECTION_TYPE_SSL) {
        rc = doConnectIfcConnect(true, ConnectAttempt::Send::LOGOUT);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::doConnectIfcConnect", rc);
        }
    } else if (type == CONNECTION_TYPE_IKEV2) {
        // The agent runs the IKEv2 exchange: the document answers its pending
        // aggregate-authentication request.
        if (isAggAuthEnabled()) {
            const long sent = sendAggAuthResponseToAgent(document, false, true, false);
            m_connectIfcData.clearCredentialsMap();
            if (sent != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::sendAggAuthResponseToAgent", sent);
            }
        }
    } else {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown Connection Type (%d)", type);
    }
    SecureString<std::string>::Reset(document);
    return rc;
}

long ConnectMgr::Disconnect()
{
    // The application ends the attempt under way: nothing more of it goes out (a pause
    // before the gateway is contacted ends at once), and the Disconnected report that
    // follows is the application's doing, not a cut short.
    if (m_attempts.end(m_attempts.latest(), ConnectAttempt::End::DISCONNECTED)) {
        m_cancelWaitRequested = true;
        setCancelWaitEvent();
        // A question the attempt waits for is ended with it (taken as declined).
        activateUserResponseEvent();
    }
    if (getConnectionType() != CONNECTION_TYPE_IKEV2) {
        setConnectionType(CONNECTION_TYPE_NONE);
        return 0;
    }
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
    m_attempts.setCancelled(cancelled);
}

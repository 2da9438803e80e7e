// Certificates in the gateway dialogue: the manager's operations for the client
// certificate, the certificate password, the import of a delivered certificate, the expiry
// warning, automatic enrollment and the blocked server certificate. Each is a call into the
// collaborator that owns the work (ClientCertChoice, CertLocalRequests,
// CertEnrollmentAdvice). Thread: that of the attempt, except ShouldAutoSCEPEnroll and
// warnClientCertExpiry, which the API also calls from the threads of the agent's state and
// messages.
#include "connect/ConnectMgr.h"

#include "connect/CertEnrollmentAdvice.h"
#include "connect/CertLocalRequests.h"
#include "connect/ClientCertChoice.h"
#include "gateway/XmlAggAuthMgr.h"

void ConnectMgr::getCertForSslProtocol(ConnectPromptInfo& prompt)
{
    m_clientCertChoice->certForSslProtocol(prompt);
}

CertObj* ConnectMgr::getNextAggAuthClientCert()
{
    return m_clientCertChoice->nextAggAuthClientCert();
}

void ConnectMgr::certAuthHasFailed(ConnectPromptInfo& prompt)
{
    m_clientCertChoice->authHasFailed(prompt);
}

void ConnectMgr::certAuthHasFailed(ConnectPromptInfo& prompt, std::string& reply)
{
    certAuthHasFailed(prompt);
    SecureString<std::string>::Reset(reply);
    reply = m_aggAuth.CreateCertFailXML();
}

bool ConnectMgr::setMultiClientCertRequestMessageData(const std::string& request, const XmlAggAuthMgr& document)
{
    m_connectIfcData.m_multiCertRequestData = request;
    const std::list<std::string> names = document.getMultiCertHashAlgorithm();
    if (names.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "[MCA] Received <multiple-client-cert-request> message with no <hash-algorithm> element");
        return false;
    }
    for (const std::string& name : names) {
        eHashAlg alg = eHashAlg{0};
        if (getHashAlgorithmType(name, alg) != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "[MCA] ConnectMgr::getHashAlgorithmType",
                                  CONNECTMGR_ERROR_UNEXPECTED, "received invalid hash algorithm element %s",
                                  name.c_str());
            continue;
        }
        // The strongest offered algorithm wins; of equals, the first.
        if (static_cast<uint32_t>(alg) > static_cast<uint32_t>(m_connectIfcData.m_hashAlgorithm)) {
            m_connectIfcData.m_hashAlgorithm = alg;
            m_connectIfcData.m_hashAlgorithmName = name;
        }
    }
    if (static_cast<uint32_t>(m_connectIfcData.m_hashAlgorithm) == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "[MCA] Received <multiple-client-cert-request> message with no valid <hash-algorithm> elements");
        return false;
    }
    return true;
}

void ConnectMgr::getCertForIpsecProtocol()
{
    m_clientCertChoice->certForIpsecProtocol();
}

void ConnectMgr::promptForCertPassword(CertObj* cert)
{
    m_certLocalRequests->promptForCertPassword(cert);
}

void ConnectMgr::processCertImport(bool /*fromAgent*/)
{
    m_certLocalRequests->processCertImport();
}

void ConnectMgr::warnClientCertExpiry(CertObj* cert)
{
    m_certEnrollmentAdvice->warnClientCertExpiry(cert);
}

bool ConnectMgr::displayGetCertFromExpirationThreshold()
{
    return m_certEnrollmentAdvice->displayGetCertFromExpirationThreshold();
}

void ConnectMgr::updateConnectPromptForManualSCEP(const std::string& host, ConnectPromptInfo& prompt)
{
    m_certEnrollmentAdvice->updateConnectPromptForManualSCEP(host, prompt);
}

bool ConnectMgr::ShouldAutoSCEPEnroll(bool resetGroup)
{
    return m_certEnrollmentAdvice->shouldAutoSCEPEnroll(resetGroup);
}

long ConnectMgr::showServerCertBlockedError(const std::string& host)
{
    return m_certLocalRequests->showServerCertBlockedError(host, std::string());
}

long ConnectMgr::showServerCertBlockedError(const std::string& host, const std::string& thumbprint)
{
    return m_certLocalRequests->showServerCertBlockedError(host, thumbprint);
}

std::list<unsigned int> ConnectMgr::GetCertConfirmReasonEnums(uint32_t bits)
{
    std::list<unsigned int> reasons;
    for (const auto& [bit, reason] : sm_certConfirmEnumMap) {
        if ((bits & bit) != 0) {
            reasons.push_back(reason);
        }
    }
    return reasons;
}

ApiCert& ConnectMgr::getApiCert()
{
    ensureCertStoreOpen();
    return m_apiCert;
}

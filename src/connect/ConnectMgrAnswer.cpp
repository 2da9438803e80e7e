// Building the user's answer for the gateway, the client-certificate candidates, logout over
// the running connection type and the current host. Connect thread and the API's threads.
// Placeholder bodies: each refuses or does nothing until this file is written.
#include "connect/ConnectMgr.h"

#include "connect/IConnectMgrHost.h"


void ConnectMgr::generateResponse(ConnectIfcData&, ConnectPromptInfo&)
{
}

bool ConnectMgr::userInputValid(const std::list<std::pair<std::string, std::string>>&)
{
    return false;
}

void ConnectMgr::getAuthErrInfoFromUserResponseError(UserResponseError, std::string& message, int& code)
{
    message = "Authentication failed due to unexpected error.";
    code = 1001;
}

long ConnectMgr::createMultiCertAuthReplyXML(CertObj*, std::string& xml)
{
    xml.clear();
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

void ConnectMgr::setClientCertList(const std::list<CertObj*>& certs)
{
    m_clientCertList = certs;
}

CertObj* ConnectMgr::nextClientCert(bool)
{
    return nullptr;
}

CertObj* ConnectMgr::getNextClientCert()
{
    return nextClientCert(true);
}

std::string ConnectMgr::getMultiClientCertStoreId(unsigned int)
{
    return {};
}

long ConnectMgr::sendAggAuthLogout(const std::string&)
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

void ConnectMgr::setAuthCancelled(bool cancelled)
{
    CManualLockGuard guard(m_managerLock);
    m_authCancelled = cancelled;
}

long ConnectMgr::Disconnect()
{
    setConnectionType(CONNECTION_TYPE_NONE);
    return 0;
}

std::string ConnectMgr::GetConnectHostCurrent()
{
    CManualLockGuard guard(m_managerLock);
    return m_connectHostCurrent;
}

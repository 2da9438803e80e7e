// Checks after authentication (profile hash, certificate expiry and enrollment), profile
// synchronisation, the end of a connect request and small locked accessors.
// Placeholder bodies: each refuses or does nothing until this file is written.
#include "connect/ConnectMgr.h"

#include "connect/IConnectMgrHost.h"


ConnectPromptInfo ConnectMgr::getCertPasswordRequestPrompts(bool)
{
    return ConnectPromptInfo("");
}

bool ConnectMgr::isConnectHostAGroupURL()
{
    return false;
}

bool ConnectMgr::needsCertEnrollment()
{
    return false;
}

bool ConnectMgr::isCertExpiringWithinThreshold(CertObj*, long& daysLeft)
{
    daysLeft = 0;
    return false;
}

void ConnectMgr::setEnrollClientCert(CertObj*)
{
}

void ConnectMgr::SetConnectHostFqdn(const std::string& fqdn)
{
    CManualLockGuard guard(m_managerLock);
    m_connectHostFqdn = fqdn.c_str();
}

void ConnectMgr::setAggAuthCachedConnectGroup(const std::string& group)
{
    CManualLockGuard guard(m_managerLock);
    m_aggAuthCachedGroup = group;
}

std::string ConnectMgr::getAggAuthCachedConnectGroup()
{
    CManualLockGuard guard(m_managerLock);
    return m_aggAuthCachedGroup.c_str();
}

void ConnectMgr::setConnectRequestComplete(bool useEventModel)
{
    if (useEventModel) {
        activateConnectEvent(ConnectEventDisconnected);
    }
    setConnectRequestActive(false);
}

bool ConnectMgr::isConnectRequestFailed()
{
    CManualLockGuard guard(m_managerLock);
    return m_connectRequestFailed;
}

void ConnectMgr::setConnectRequestFailed(bool failed)
{
    CManualLockGuard guard(m_managerLock);
    m_connectRequestFailed = failed;
}

long ConnectMgr::notifyAgentConnectFailed(const std::string&, bool)
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::reloadPreferencesAfterUpdates(const std::string&, const std::string&, HostProfile&)
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::getProfileConfiguredOnSG(std::string& profileName, std::string& profileHash, std::string& profileUri)
{
    profileName.clear();
    profileHash.clear();
    profileUri.clear();
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::verifyProfileHash(const std::string&, const std::string&)
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::verifyAndSync(const std::string&, const std::string&, const std::string&)
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::synchronizeProfile()
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::getServerCertHashFromSGConfig(std::string& hash)
{
    hash.clear();
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

bool ConnectMgr::showLinuxCertWarning()
{
    return false;
}

void ConnectMgr::ShowUserLinuxCertWarning(bool)
{
}

void ConnectMgr::setProxyCredentials(ProxyIfc&)
{
}

void ConnectMgr::handleClientServicesPort(const std::string&)
{
}

// Attempt set-up: fills the attempt record from the host's profile entry, the preferences,
// the local policy and the stored certificate thumbprints. Connect thread.
// Placeholder bodies: each refuses or does nothing until this file is written.
#include "connect/ConnectMgr.h"

#include "connect/IConnectMgrHost.h"


long ConnectMgr::setConnectionData(const std::string&)
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

void ConnectMgr::setProtocolSettings(const std::string&)
{
}

void ConnectMgr::setConnectionDataCertificatePins(HostProfile&)
{
}

bool ConnectMgr::connectNeedsDelay(const std::string&)
{
    return false;
}

void ConnectMgr::getConvertedHost(std::string& out)
{
    out.clear();
}

std::string ConnectMgr::getConnectHostFqdn()
{
    CManualLockGuard guard(m_managerLock);
    return m_connectHostFqdn;
}

std::string ConnectMgr::getConnectGroup()
{
    CManualLockGuard guard(m_managerLock);
    return m_connectGroup;
}

void ConnectMgr::getGroupInfo(std::string& group, std::string& groupUrl, bool)
{
    group.clear();
    groupUrl.clear();
}

std::shared_ptr<UserPreferences> ConnectMgr::getUserPreferences()
{
    return m_api.getUserPreferences();
}

std::shared_ptr<ProfileMgr> ConnectMgr::getProfileMgr()
{
    return m_api.getProfileMgr();
}

std::string ConnectMgr::getActiveProfile()
{
    return {};
}

void ConnectMgr::resetConnection(bool)
{
}

void ConnectMgr::resetCertRegistration(std::string)
{
}

void ConnectMgr::setLastConnectType(ConnectPromptType type)
{
    CManualLockGuard guard(m_promptTypeLock);
    m_lastConnectType = type;
}

CertObj* ConnectMgr::peekNextClientCert()
{
    return nextClientCert(false);
}

bool ConnectMgr::getUserCertSelectPrompt()
{
    return false;
}

void ConnectMgr::showPreConnectMessage()
{
}

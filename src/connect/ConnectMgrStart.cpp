// Starting an attempt: the single entry for connect requests, the hosts it records and the
// start of one attempt on the connect thread (or the caller's, in the non-event model).
#include "connect/ConnectMgr.h"

#include "connect/IConnectMgrHost.h"

bool ConnectMgr::connectRequest(std::string, bool, bool)
{
    return false;
}

bool ConnectMgr::canConnect()
{
    return false;
}

void ConnectMgr::SetConnectHost(const std::string& host)
{
    CManualLockGuard guard(m_managerLock);
    m_connectHost = host;
    m_connectHostCurrent = host;
}

std::string ConnectMgr::getConnectHost()
{
    CManualLockGuard guard(m_managerLock);
    return m_connectHost;
}

void ConnectMgr::setBackupHostList(const std::string&) {}

bool ConnectMgr::hasBackupServers()
{
    CManualLockGuard guard(m_managerLock);
    return !m_backupHosts.empty();
}

long ConnectMgr::initiateConnect(const std::string&, bool)
{
    return CONNECTMGR_ERROR_UNEXPECTED;
}

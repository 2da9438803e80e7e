// Processing the gateway's responses: decides the next step of the dialogue from the
// attempt record in one place. Connect thread.
// Placeholder bodies: each refuses or does nothing until this file is written.
#include "connect/ConnectMgr.h"

#include "connect/IConnectMgrHost.h"


bool ConnectMgr::processIfcData()
{
    return false;
}

long ConnectMgr::AttemptBackupServers(bool)
{
    return CONNECTMGR_ERROR_NO_BACKUP_HOSTS;
}

std::string ConnectMgr::getNextBackupServer()
{
    return {};
}

void ConnectMgr::showBackupServerAttemptMsg(const std::string&, const std::string&)
{
}

void ConnectMgr::showConnectError(const std::string&, bool, bool)
{
}

void ConnectMgr::setConnectHostCurrent(const std::string& host)
{
    CManualLockGuard guard(m_managerLock);
    m_connectHostCurrent = host;
}

// The agent's pre-connect notification with the evaluation of its answer, and the gateway
// requests that the agent runs for the library. Connect thread.
// Placeholder bodies: each refuses or does nothing until this file is written.
#include "connect/ConnectMgr.h"

#include "connect/IConnectMgrHost.h"


long ConnectMgr::NotifyAgentOfConnectHostCB(const std::string&, bool)
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::processNotifyAgentConnectResponse(bool)
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::connectViaAgent(AgentConnectRequestType)
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

bool ConnectMgr::certNeedsAgentConnect(CertObj*)
{
    return false;
}

bool ConnectMgr::certAgentConnectAllowed()
{
    return false;
}

long ConnectMgr::sendAggAuthResponseToAgent(const std::string&, bool, bool, bool)
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

void ConnectMgr::cleanupSsoData()
{
}

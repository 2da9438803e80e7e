// Hands a finished login to the agent: settles the gateway's profile, fills the start
// parameters, sends them and waits for the tunnel. Connect thread.
// Placeholder bodies: each refuses or does nothing until this file is written.
#include "connect/ConnectMgr.h"

#include "connect/IConnectMgrHost.h"


long ConnectMgr::initiateTunnel()
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

std::string ConnectMgr::getClientAuthCertHash()
{
    return {};
}

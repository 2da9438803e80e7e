// Connecting over SSL and IKEv2: the first request of an attempt, each later request of the
// dialogue, the IKEv2 start parameters and the failure report to the agent. Connect thread,
// except userResponse (the application's thread).
// Placeholder bodies: each refuses or does nothing until this file is written.
#include "connect/ConnectMgr.h"

#include "connect/IConnectMgrHost.h"


bool ConnectMgr::connect(const std::string&, bool, AGGAUTH_VERSION)
{
    return false;
}

long ConnectMgr::connectIkev2(const std::string&, bool, bool)
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::doConnectIfcConnect(bool)
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

ConnectIfc* ConnectMgr::getConnectIfc()
{
    return m_pConnectIfc;
}

long ConnectMgr::HandleConnectFailures(const std::string&)
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

void ConnectMgr::userResponse(bool useEventModel)
{
    if (useEventModel) {
        activateConnectEvent(ConnectEventUserResponse);
    }
}

void ConnectMgr::errorNotice(const std::string&, bool, std::string&)
{
}

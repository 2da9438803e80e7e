// The user's answers to the gateway, cancellation of the authentication and logout.
// Connect thread, and the caller's thread for the direct forms.
// Placeholder bodies: each refuses or does nothing until this file is written.
#include "connect/ConnectMgr.h"

#include "connect/IConnectMgrHost.h"


void ConnectMgr::sendResponse(ConnectPromptInfo&, bool)
{
}

long ConnectMgr::cancelUserAuth(bool async)
{
    if (async) {
        activateConnectEvent(ConnectEventAuthCancelled);
        return 0;
    }
    setConnectRequestActive(false);
    return 0;
}

long ConnectMgr::resendAuthPollRequest()
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

void ConnectMgr::handleSsoLogout()
{
}

long ConnectMgr::requestLogout(const std::string&)
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

// Waiting for the user's answer and for the tunnel on standalone events that exist only
// during the wait, and the authentication idle timer. Connect thread, except the idle
// timer's stop (the application's thread).
#include "connect/ConnectMgr.h"

#include "connect/IConnectMgrHost.h"

long ConnectMgr::createUserResponseEvent()
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

void ConnectMgr::deleteUserResponseEvent() {}

long ConnectMgr::waitForUserResponse()
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::bannerRequest(const std::string&, bool)
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::createTunnelInitiationCompletionEvent()
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

void ConnectMgr::deleteTunnelInitiationCompletionEvent() {}

void ConnectMgr::cancelAuthIdleTimer() {}

void ConnectMgr::onUserPromptRequested(ConnectPromptInfo&) {}

long ConnectMgr::waitStandaloneEvent(CCEvent&, unsigned int)
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

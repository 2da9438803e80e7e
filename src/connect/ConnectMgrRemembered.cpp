// Remembered answers and automatic preferences of the prompt sets, and the gateway's
// authentication errors. Connect thread.
// Placeholder bodies: each refuses or does nothing until this file is written.
#include "connect/ConnectMgr.h"

#include "connect/IConnectMgrHost.h"


void ConnectMgr::getAutomaticPreferences(UserPreferences&, ConnectPromptInfo&)
{
}

void ConnectMgr::setAutomaticPreferences(UserPreferences&, ConnectPromptInfo&)
{
}

void ConnectMgr::processAuthError(const std::string&, const std::string&, const std::string&, bool&, ConnectPromptInfo&)
{
}

void ConnectMgr::errorNotice(MsgWithArg&, bool, const std::string&)
{
}

std::shared_ptr<UserPreferences> ConnectMgr::getGlobalPreferences()
{
    return nullptr;
}

void ConnectMgr::copySDIAttributes(ConnectPromptInfo&, ConnectPromptInfo&, bool)
{
}

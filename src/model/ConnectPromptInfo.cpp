// The application-facing prompt set; see vpnapi/ConnectPromptInfo.h.
#include "vpnapi/ConnectPromptInfo.h"

ConnectPromptInfo::ConnectPromptInfo(std::string submitButtonName)
    : ConnectPromptInfoBase(std::move(submitButtonName))
{
}

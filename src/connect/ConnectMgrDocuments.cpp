// Reading the gateway's aggregate-authentication documents into the prompt set, the
// response type and the next document to send. Connect thread.
// Placeholder bodies: each refuses or does nothing until this file is written.
#include "connect/ConnectMgr.h"

#include "connect/IConnectMgrHost.h"


bool ConnectMgr::processResponseStringFromSG(const std::string&, ConnectPromptInfo&, std::string& nextDocument, bool& sendDocument, bool& multiCertReplyReady)
{
    nextDocument.clear();
    sendDocument = false;
    multiCertReplyReady = false;
    return false;
}

std::string ConnectMgr::logAndRetreivePVHOrVantlookErrorText()
{
    return {};
}

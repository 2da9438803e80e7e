// A handler of the depot's owner for one or more message types: requests and notices of
// its types, and (on the handler of the link-control type, 5) the comings and goings of
// the master and management clients and the active-client policy of negotiation answers.
// Called on the depot's thread. A handler must not call back into the depot's clean-up.
#pragma once

class CIpcMessage;
class CMessageTypeBitmapTlv;

class IIpcDepotMessageCB
{
public:
    // A request or notice of a registered type, with the sender's roles; setting incapable
    // makes the depot answer with the incapable acknowledgement.
    virtual void OnIpcDepotMessage(CIpcMessage& message, bool fromMaster, bool fromDiminished,
                                   bool fromManagement, bool& incapable) = 0;
    virtual void OnMasterAppRegistered(CMessageTypeBitmapTlv& negotiation) = 0;
    virtual void OnMasterAppDeregistered() = 0;
    virtual void OnMgmtAppRegistered(CMessageTypeBitmapTlv& negotiation) = 0;
    virtual void OnMgmtAppDeregistered() = 0;
    virtual void QueryActiveClientPolicy(unsigned int& policy) = 0;
    virtual ~IIpcDepotMessageCB() = default;
};

// Callback of a depot IPC transport (one accepted client connection of the depot):
// received messages and the client's message-type negotiation request, which the depot
// answers through the transport. Called on the thread of the transport's execution
// context, under the rules of IIpcTransportBaseCB.
#pragma once

#include "ipc/IIpcTransportBaseCB.h"

class CIpcMessage;

class IIpcTransportDepotCB : public IIpcTransportBaseCB
{
public:
    virtual void OnNegotiateMessageTypesRequest(CIpcMessage& message, void* context) = 0;
    ~IIpcTransportDepotCB() override = default;
};

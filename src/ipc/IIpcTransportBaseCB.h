// Receiver of what an IPC transport reads: the general callback of a client transport (the
// IPC thread) and of a depot transport (the depot). Called on the thread of the
// transport's execution context. The message belongs to the transport and is wiped and
// freed when the call returns; a receiver that keeps it takes a copy. A receiver must not
// terminate or delete the calling transport from inside the call: it leaves that for
// after the call returns.
#pragma once

class CIpcMessage;

class IIpcTransportBaseCB
{
public:
    // result 0 with a message, or the failure that ended reading with a null message
    // (reading is not armed again after a failure).
    virtual void OnIpcMessageReceived(long result, CIpcMessage* message, void* context) = 0;
    virtual ~IIpcTransportBaseCB() = default;
};

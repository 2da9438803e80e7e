// Receiver of the response to one request. The object's address travels in the request
// header as response cookie; the transport calls it on its own thread when the matching
// response arrives. The message belongs to the transport and is freed when the call returns.
#pragma once

class CIpcMessage;

class IIpcResponseCB
{
public:
    virtual void OnIpcResponseReceived(CIpcMessage* message) = 0;
    virtual ~IIpcResponseCB() = default;
};

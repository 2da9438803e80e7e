// Callback interface of a socket transport's owner. Every call runs on the thread that
// waits on the transport's execution context (or, with inline completion, inside the
// readSocket or writeSocket call that made the data available). The transport clears the
// request before calling, so a callback may start the next request.
#pragma once

class ISocketTransportCB
{
public:
    virtual void OnTransportInitiateComplete(long rc) = 0;
    virtual void OnSocketReadComplete(long rc, unsigned char* buffer, unsigned int bytes,
                                      void* context) = 0;
    virtual void OnSocketWriteComplete(long rc, unsigned char* buffer, unsigned int bytes,
                                       void* context) = 0;
    virtual ~ISocketTransportCB() = default;
};

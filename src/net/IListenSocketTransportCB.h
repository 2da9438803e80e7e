// Callback interface of a listening transport's owner: each accepted connection (or the
// failure to accept one) is handed over on the thread that waits on the listener's
// execution context. Return 0 to take the socket; anything else makes the listener close it.
#pragma once

#include "net/ISocketTransportCB.h"

class CAcceptedSocketInfo;

class IListenSocketTransportCB : public ISocketTransportCB
{
public:
    virtual long OnSocketAcceptComplete(long rc, CAcceptedSocketInfo& info) = 0;
};

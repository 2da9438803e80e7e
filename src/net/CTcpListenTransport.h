// Listening stream transport: binds and listens on a local address and port, and when its
// accept event fires on the execution context's thread accepts one connection and hands
// it to the owner as a CAcceptedSocketInfo (non-blocking, close-on-exec), from which the
// owner builds a connected transport. All calls on the context's thread; no locks.
#pragma once

#include "net/CTcpTransport.h"
#include "net/IListenSocketTransportCB.h"

#include <memory>

class CCEvent;

class CTcpListenTransport : protected CTcpTransport
{
public:
    // Bind attempts before giving up, and the pause after each failed one.
    static constexpr unsigned int BIND_ATTEMPTS = 10;
    static constexpr unsigned int BIND_RETRY_PAUSE_MS = 1000;
    static unsigned int sm_bindRetryPauseMs;  // tests scale it

    CTcpListenTransport(long& rc, CExecutionContext::INSTANCE_ID id,
                        IListenSocketTransportCB* callback);
    ~CTcpListenTransport() override;

    virtual long initiateListening(const CIPAddr& address, unsigned short port, int backlog);
    virtual long terminateListening();

    static void acceptCallbackHandler(void* listener, int value);

    using CSocketTransport::getLocalAddress;
    using CSocketTransport::getSocketHandle;
    using CSocketTransport::isConnected;
    using CSocketTransport::portOf;

private:
    void acceptOne();

    std::unique_ptr<CCEvent> m_pAcceptEvent;
    IListenSocketTransportCB* m_pListenCallback = nullptr;
};

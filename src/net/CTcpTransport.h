// Stream socket transport: the read, write and blocking-write calls of CSocketTransport
// for SOCK_STREAM sockets (TCP, or a local stream socket built from an accepted or paired
// descriptor). Used on the thread that waits on its execution context, like its base.
#pragma once

#include "net/CSocketTransport.h"

class CTcpTransport : public CSocketTransport
{
public:
    CTcpTransport(long& rc, CExecutionContext::INSTANCE_ID id, ISocketTransportCB* callback);
    CTcpTransport(long& rc, CAcceptedSocketInfo& info, ISocketTransportCB* callback);
    ~CTcpTransport() override = default;

    // Writes every byte before returning; waits for the socket at most
    // sm_blockingWriteTimeoutMs in all, then fails with SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK.
    long writeSocketBlocking(unsigned char* buffer, unsigned int length) override;
    long setTCPNoDelayMode(bool on);
    void triggerImmediateRead();

protected:
    long internalReadSocket(CSockDataCtx* ctx) override;
    long internalWriteSocket(CSockDataCtx* ctx) override;
};

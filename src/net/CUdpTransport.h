// Datagram socket transport: each read receives one datagram and remembers its sender,
// each write sends one; DSCP marking can follow a per-packet CPacketMetaData record given
// as the write's context. Used on the thread that waits on its execution context.
#pragma once

#include "net/CSocketTransport.h"

class CUdpTransport : public CSocketTransport
{
public:
    CUdpTransport(long& rc, CExecutionContext::INSTANCE_ID id, ISocketTransportCB* callback);
    ~CUdpTransport() override = default;

    // Sends one datagram; waits for the socket at most sm_blockingWriteTimeoutMs.
    long writeSocketBlocking(unsigned char* buffer, unsigned int length) override;
    // Source of the last datagram received.
    const sockaddr_storage& getSender() const { return m_sender; }

protected:
    long internalReadSocket(CSockDataCtx* ctx) override;
    long internalWriteSocket(CSockDataCtx* ctx) override;

private:
    sockaddr_storage m_sender{};
};

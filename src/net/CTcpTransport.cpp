// Stream socket transport; see CTcpTransport.h.
#include "net/CTcpTransport.h"

#include "common/CAppLog.h"
#include "common/CCEvent.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Supplies the stream-socket calls behind the base class's read and write requests. A read makes
// one ::read and passes the result to readOutcome, which records progress, waits for readability,
// or calls readFailed to turn end of stream or an error into a status. Queued and blocking writes
// both go to the base's shared send code.
long readFailed(ssize_t n, int err)
{
    if (n == 0) {
        CAPPLOG_DEBUG('I', "Socket shutdown by the operating system or remote peer");
        return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
    }
    CAPPLOG_RETURN_CODE_F('E', "::read", SOCKETTRANSPORT_ERROR_READ, "errno %d", err);
    return SOCKETTRANSPORT_ERROR_READ;
}
}  // namespace

CTcpTransport::CTcpTransport(long& rc, CExecutionContext::INSTANCE_ID id,
                             ISocketTransportCB* callback)
    : CSocketTransport(rc, id, SOCKTYPE_TCP, callback)
{
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CSocketTransport", rc);
    }
}

CTcpTransport::CTcpTransport(long& rc, CAcceptedSocketInfo& info, ISocketTransportCB* callback)
    : CSocketTransport(rc, info, callback)
{
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CSocketTransport", rc);
    }
}

long CTcpTransport::internalReadSocket(CSockDataCtx* ctx)
{
    long rc = checkIoContext(ctx);
    if (rc != 0) {
        return rc;
    }
    ssize_t n;
    // Only an interrupted call is repeated. Nothing may come between the loop and readOutcome that
    // could change errno, because readOutcome uses it to tell a socket that would block from a
    // failed one.
    do {
        n = ::read(m_descriptor.get(), ctx->position, chunkOf(*ctx));
    } while (n < 0 && errno == EINTR);
    return readOutcome(n, *ctx, readFailed);
}

long CTcpTransport::internalWriteSocket(CSockDataCtx* ctx)
{
    long rc = checkIoContext(ctx);
    if (rc != 0) {
        return rc;
    }
    return sendChunk(*ctx);
}

long CTcpTransport::writeSocketBlocking(unsigned char* buffer, unsigned int length)
{
    return sendAllBlocking(buffer, length);
}

// Needs an open socket. On turns off Nagle's algorithm, so small writes go out without waiting for
// earlier data to be acknowledged. Local stream sockets lack this TCP option and get the error
// status.
long CTcpTransport::setTCPNoDelayMode(bool on)
{
    if (!m_descriptor.valid()) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    int value = on ? 1 : 0;
    if (::setsockopt(m_descriptor.get(), IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) != 0) {
        CAPPLOG_RETURN_CODE_F('E', "::setsockopt", SOCKETTRANSPORT_ERROR_TCPNODELAY, "errno %d",
                              errno);
        return SOCKETTRANSPORT_ERROR_TCPNODELAY;
    }
    return 0;
}

void CTcpTransport::triggerImmediateRead()
{
    // Signals the event by hand only while a read is waiting for it; otherwise the call does
    // nothing.
    if (m_bReadWaiting && m_pReadEvent != nullptr) {
        m_pReadEvent->SetEvent(true);
        CAPPLOG_DEBUG('I', "Triggering immediate re-read");
    }
}

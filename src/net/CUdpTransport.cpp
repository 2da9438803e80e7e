// Datagram socket transport; see CUdpTransport.h.
#include "net/CUdpTransport.h"

#include "common/CAppLog.h"
#include "net/CPacketMetaData.h"

#include <cerrno>
#include <sys/socket.h>

namespace {
// Receives and sends datagrams through the base class's shared steps: the request is checked, one
// system call or chunk send is made, and the outcome is turned into a status. This function
// supplies the receive side's own statuses, and the last sender is kept between reads.
long receiveFailed(ssize_t n, int err)
{
    if (n == 0) {
        CAPPLOG_RETURN_CODE('I', "::recvfrom", SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN);
        return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
    }
    CAPPLOG_RETURN_CODE_F('E', "::recvfrom", SOCKETTRANSPORT_ERROR_READ, "errno %d", err);
    return SOCKETTRANSPORT_ERROR_READ;
}
}  // namespace

CUdpTransport::CUdpTransport(long& rc, CExecutionContext::INSTANCE_ID id,
                             ISocketTransportCB* callback)
    : CSocketTransport(rc, id, SOCKTYPE_UDP, callback)
{
    // A constructor cannot return a status, so the caller must look at rc before using the object.
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CSocketTransport", rc);
    }
}

long CUdpTransport::internalReadSocket(CSockDataCtx* ctx)
{
    long rc = checkIoContext(ctx);
    if (rc != 0) {
        return rc;
    }
    sockaddr_storage from{};
    socklen_t length = sizeof(from);
    ssize_t n;
    // A signal that interrupts the wait is no failure; the call is simply repeated.
    do {
        n = ::recvfrom(m_descriptor.get(), ctx->position, chunkOf(*ctx), 0,
                       reinterpret_cast<sockaddr*>(&from), &length);
    } while (n < 0 && errno == EINTR);
    // A shutdown or failed read leaves the previous sender in place.
    if (n > 0) {
        m_sender = from;
    }
    return readOutcome(n, *ctx, receiveFailed);
}

long CUdpTransport::internalWriteSocket(CSockDataCtx* ctx)
{
    long rc = checkIoContext(ctx);
    if (rc != 0) {
        return rc;
    }
    // The marking is set on the socket before the send so that this datagram carries it. While the
    // flag is on, the request's context must point to a CPacketMetaData.
    if (m_bDSCPPreservationAllowed) {
        setDiffServ(static_cast<const CPacketMetaData*>(ctx->context));
    }
    return sendChunk(*ctx);
}

long CUdpTransport::writeSocketBlocking(unsigned char* buffer, unsigned int length)
{
    // connectTransport returns only once connected, so the pending-connect check of the
    // shared request checks never fires here.
    return sendAllBlocking(buffer, length);
}

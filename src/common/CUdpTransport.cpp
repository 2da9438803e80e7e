// Datagram socket transport; see CUdpTransport.h.
#include "common/CUdpTransport.h"

#include "common/CAppLog.h"
#include "common/CPacketMetaData.h"
#include "common/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sys/socket.h>

// Moves datagrams between a socket and the caller's buffers, in a nonblocking and a blocking form.
// The nonblocking calls make one transfer, advance the context and report progress; when the
// socket is not ready they hand over to the base class's wait and return its result. The blocking
// write stays in its own loop until the buffer is sent, an error occurs or the wait gives up.
// Sends name no destination, so the socket must be connected, while reads also record who sent the
// datagram.
CUdpTransport::CUdpTransport(long& rc, CExecutionContext::INSTANCE_ID id,
                             ISocketTransportCB* callback)
    : CSocketTransport(rc, id, SOCKTYPE_UDP, callback)
{
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CSocketTransport", rc);
    }
}

long CUdpTransport::internalReadSocket(CSockDataCtx* ctx)
{
    if (ctx == nullptr || ctx->position == nullptr) {
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
    if (m_descriptor == -1) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    sockaddr_storage from{};
    socklen_t length = sizeof(from);
    ssize_t n;
    do {
        // One call takes one datagram; whatever does not fit in the remaining space is discarded
        // by the socket, so the buffer must be large enough for a whole one.
        n = ::recvfrom(m_descriptor, ctx->position,
                       static_cast<size_t>(std::min<uint64_t>(ctx->remaining, SSIZE_MAX)), 0,
                       reinterpret_cast<sockaddr*>(&from), &length);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        // Stored before readProgress runs, so the sender already matches the data being reported.
        // Failed reads leave the previous sender in place.
        m_sender = from;
        ctx->Advance(static_cast<uint32_t>(n));
        readProgress(*ctx);
        return 0;
    }
    if (n == 0) {
        CAPPLOG_RETURN_CODE('I', "::recvfrom", SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN);
        return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
    }
    // These errors mean a temporary lack of data or buffers, so they lead to a wait and are not
    // logged as failures.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
        return waitForReadable();
    }
    CAPPLOG_RETURN_CODE_F('E', "::recvfrom", SOCKETTRANSPORT_ERROR_READ, "errno %d", errno);
    return SOCKETTRANSPORT_ERROR_READ;
}

long CUdpTransport::internalWriteSocket(CSockDataCtx* ctx)
{
    if (ctx == nullptr || ctx->position == nullptr) {
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
    if (m_descriptor == -1) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    // Done before the send so that it applies to this datagram. The cast is unchecked: while the
    // flag is set, a writer's context has to point to a CPacketMetaData.
    if (m_bDSCPPreservationAllowed) {
        setDiffServ(static_cast<const CPacketMetaData*>(ctx->context));
    }
    ssize_t n;
    do {
        n = ::send(m_descriptor, ctx->position,
                   static_cast<size_t>(std::min<uint64_t>(ctx->remaining, SSIZE_MAX)),
                   MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        ctx->Advance(static_cast<uint32_t>(n));
        writeProgress(*ctx);
        return 0;
    }
    if (n == 0) {
        CAPPLOG_RETURN_CODE('I', "::send", SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN);
        return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
        return waitForWritable();
    }
    CAPPLOG_RETURN_CODE_F('E', "::send", SOCKETTRANSPORT_ERROR_WRITE, "errno %d", errno);
    return SOCKETTRANSPORT_ERROR_WRITE;
}

long CUdpTransport::writeSocketBlocking(unsigned char* buffer, unsigned int length)
{
    if (buffer == nullptr || length == 0) {
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
    if (m_descriptor == -1) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    // Computed once, so repeated waits share one time limit instead of each starting a new one.
    uint32_t deadline = GetCurrentTimeMillis() + sm_blockingWriteTimeoutMs;
    unsigned int sent = 0;
    while (sent < length) {
        // The loop condition keeps length - sent above zero, so the unsigned subtraction cannot
        // wrap.
        ssize_t n = ::send(m_descriptor, buffer + sent, length - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<unsigned int>(n);
            continue;
        }
        if (n == 0) {
            CAPPLOG_RETURN_CODE('I', "::send", SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN);
            return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
            // A nonzero answer ends the write with that code; otherwise the same unsent bytes are
            // tried again.
            long rc = waitWritable(deadline);
            if (rc != 0) {
                return rc;
            }
            continue;
        }
        CAPPLOG_RETURN_CODE_F('E', "::send", SOCKETTRANSPORT_ERROR_WRITE, "errno %d", errno);
        return SOCKETTRANSPORT_ERROR_WRITE;
    }
    return 0;
}

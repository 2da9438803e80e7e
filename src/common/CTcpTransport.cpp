// Stream socket transport; see CTcpTransport.h.
#include "common/CTcpTransport.h"

#include "common/CAppLog.h"
#include "common/CCEvent.h"
#include "common/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// read and send report their count as ssize_t, so a request above SSIZE_MAX could not be answered
// properly; smaller amounts pass unchanged.
size_t chunkOf(uint64_t remaining)
{
    return static_cast<size_t>(std::min<uint64_t>(remaining, SSIZE_MAX));
}
}  // namespace

// The base class does the set-up and reports through rc. A failure is only logged here and the
// object still comes into being, so the creator has to check rc before using it.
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

// Performs at most one successful read per call. A result of 0 after data arrived means progress,
// not a full buffer: ctx is advanced by what came in and readProgress takes it from there.
long CTcpTransport::internalReadSocket(CSockDataCtx* ctx)
{
    if (ctx == nullptr || ctx->position == nullptr) {
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
    if (m_descriptor == -1) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    ssize_t n;
    do {
        // A signal that arrives before any data interrupts the call without harming the stream, so
        // it is simply repeated.
        n = ::read(m_descriptor, ctx->position, chunkOf(ctx->remaining));
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        ctx->Advance(static_cast<uint32_t>(n));
        readProgress(*ctx);
        return 0;
    }
    // Zero from a stream socket means that the peer has finished sending. A request for zero bytes
    // gives the same answer, so ctx must have room left when it gets here.
    if (n == 0) {
        CAPPLOG_DEBUG('I', "Socket shutdown by the operating system or remote peer");
        return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
    }
    // Nothing can be read at the moment, which is no failure; the outcome of arranging the wait
    // becomes the result.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
        return waitForReadable();
    }
    CAPPLOG_RETURN_CODE_F('E', "::read", SOCKETTRANSPORT_ERROR_READ, "errno %d", errno);
    return SOCKETTRANSPORT_ERROR_READ;
}

long CTcpTransport::internalWriteSocket(CSockDataCtx* ctx)
{
    if (ctx == nullptr || ctx->position == nullptr) {
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
    if (m_descriptor == -1) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    ssize_t n;
    do {
        // Without MSG_NOSIGNAL, sending to a connection the peer has closed raises SIGPIPE, which
        // by default ends the process. With it the call fails with EPIPE, handled below.
        n = ::send(m_descriptor, ctx->position, chunkOf(ctx->remaining), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    // The kernel may accept only part of the data, so ctx moves by the accepted count and
    // writeProgress deals with the rest.
    if (n > 0) {
        ctx->Advance(static_cast<uint32_t>(n));
        writeProgress(*ctx);
        return 0;
    }
    if (n == 0) {
        CAPPLOG_RETURN_CODE_F('I', "::write", SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN, "%s",
                              m_description.c_str());
        return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
        return waitForWritable();
    }
    // The peer is gone, which is reported as a shutdown and logged as information, unlike the
    // genuine write errors further down.
    if (errno == EPIPE || errno == ECONNRESET) {
        CAPPLOG_RETURN_CODE_F('I', "::write", SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN,
                              "errno %d", errno);
        return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
    }
    CAPPLOG_RETURN_CODE_F('E', "::write", SOCKETTRANSPORT_ERROR_WRITE, "errno %d", errno);
    return SOCKETTRANSPORT_ERROR_WRITE;
}

// Returns 0 only once the kernel has accepted the whole buffer. On an error part of it may already
// have been sent, and the caller is not told how much.
long CTcpTransport::writeSocketBlocking(unsigned char* buffer, unsigned int length)
{
    if (buffer == nullptr || length == 0) {
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
    if (m_descriptor == -1) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    if (m_bAsyncConnectPending) {
        return SOCKETTRANSPORT_ERROR_CONNECTION_PENDING;
    }
    // Computed once, so all waits share one time budget instead of each starting a new one. It is
    // consulted only when the socket cannot take more data.
    uint32_t deadline = GetCurrentTimeMillis() + sm_blockingWriteTimeoutMs;
    unsigned int sent = 0;
    while (sent < length) {
        // Continues behind what was accepted: if 4 of 10 bytes went out, the next call offers 6
        // from offset 4. The loop condition keeps the requested length above zero.
        ssize_t n = ::send(m_descriptor, buffer + sent, length - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<unsigned int>(n);
            continue;
        }
        if (n == 0) {
            CAPPLOG_RETURN_CODE_F('I', "::write", SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN, "%s",
                                  m_description.c_str());
            return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
            long rc = waitWritable(deadline);
            if (rc != 0) {
                return rc;
            }
            continue;
        }
        if (errno == EPIPE || errno == ECONNRESET) {
            CAPPLOG_RETURN_CODE_F('I', "::write", SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN,
                                  "errno %d", errno);
            return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
        }
        CAPPLOG_RETURN_CODE_F('E', "::write", SOCKETTRANSPORT_ERROR_WRITE, "errno %d", errno);
        return SOCKETTRANSPORT_ERROR_WRITE;
    }
    return 0;
}

// Turning this on disables Nagle's algorithm, so small writes go out at once instead of being held
// back to be merged. The socket must already be open.
long CTcpTransport::setTCPNoDelayMode(bool on)
{
    if (m_descriptor == -1) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    int value = on ? 1 : 0;
    if (::setsockopt(m_descriptor, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) != 0) {
        CAPPLOG_RETURN_CODE_F('E', "::setsockopt", SOCKETTRANSPORT_ERROR_TCPNODELAY, "errno %d",
                              errno);
        return SOCKETTRANSPORT_ERROR_TCPNODELAY;
    }
    return 0;
}

void CTcpTransport::triggerImmediateRead()
{
    // The event is signalled only while a read is waiting on it; otherwise the call does nothing.
    if (m_bReadWaiting && m_pReadEvent != nullptr) {
        m_pReadEvent->SetEvent(true);
        CAPPLOG_DEBUG('I', "Triggering immediate re-read");
    }
}

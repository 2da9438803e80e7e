// Listening stream transport; see CTcpListenTransport.h.
#include "net/CTcpListenTransport.h"

#include "common/CAppLog.h"
#include "common/CCEvent.h"
#include "common/SysUtils.h"
#include "net/CIPAddr.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

// Opens a listening stream socket and hands each accepted connection to the owner.
// initiateListening creates, binds and listens, and ties an accept event to the descriptor; when
// that event fires, acceptCallbackHandler leads to acceptOne, which takes one connection and
// reports it through the owner's callback. The owner's return value decides who closes the new
// socket. terminateListening undoes the set-up and is also the failure path of initiateListening.
unsigned int CTcpListenTransport::sm_bindRetryPauseMs = CTcpListenTransport::BIND_RETRY_PAUSE_MS;

// The callback is kept a second time under its listening type, because the base's pointer has no
// accept call. A failed base only shows in rc, so the creator must check it before using the
// object.
CTcpListenTransport::CTcpListenTransport(long& rc, CExecutionContext::INSTANCE_ID id,
                                         IListenSocketTransportCB* callback)
    : CTcpTransport(rc, id, callback), m_pListenCallback(callback)
{
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CTcpTransport", rc);
    }
}

CTcpListenTransport::~CTcpListenTransport() = default;

// Each failing step sets rc and breaks to the shared clean-up below the loop, which runs once;
// success returns from inside it. A listener that already holds a socket is refused before
// anything is touched, so the running one stays as it is.
long CTcpListenTransport::initiateListening(const CIPAddr& address, unsigned short port,
                                            int backlog)
{
    if (m_descriptor.valid()) {
        return SOCKETTRANSPORT_ERROR_SOCKET_ALREADY_IN_USE;
    }
    int family = address.isIPv6() ? AF_INET6 : AF_INET;
    long rc = 0;
    do {
        rc = createSocket(family);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CSocketTransport::createSocket", rc);
            break;
        }
        int on = 1;
        // Must come before bind to have an effect: it lets a restarted listener take a port that
        // still has old connections in TIME_WAIT.
        if (::setsockopt(m_descriptor.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
            rc = SOCKETTRANSPORT_ERROR_REUSEADDR;
            CAPPLOG_RETURN_CODE_F('E', "::setsockopt", rc, "errno %d", errno);
            break;
        }
        std::memset(&m_localAddress, 0, sizeof(m_localAddress));
        socklen_t length = 0;
        if (family == AF_INET6) {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(m_localAddress);
            in6.sin6_family = AF_INET6;
            // The address bytes are copied unchanged, so they must already be in network order;
            // only the port is converted.
            std::memcpy(&in6.sin6_addr, &address.getAddressBytes(), 16);
            in6.sin6_port = htons(port);
            length = sizeof(sockaddr_in6);
        } else {
            auto& in = reinterpret_cast<sockaddr_in&>(m_localAddress);
            in.sin_family = AF_INET;
            std::memcpy(&in.sin_addr, &address.getAddressBytes(), 4);
            in.sin_port = htons(port);
            length = sizeof(sockaddr_in);
        }
        bool bound = false;
        // Any bind error is retried, not just a port in use. The pause follows the last failure
        // too, so with the defaults a hopeless bind holds the calling thread for about 10 x 1000
        // ms = 10 seconds.
        for (unsigned int attempt = 0; attempt < BIND_ATTEMPTS && !bound; ++attempt) {
            if (::bind(m_descriptor.get(), reinterpret_cast<sockaddr*>(&m_localAddress), length) == 0) {
                bound = true;
                break;
            }
            int error = errno;
            CAPPLOG_RETURN_CODE_F('E', "::bind", error, "failed attempt (%s), attempting again",
                                  std::strerror(error));
            milliseconds_sleep(static_cast<int>(sm_bindRetryPauseMs), 0);
        }
        if (!bound) {
            rc = SOCKETTRANSPORT_ERROR_BIND;
            const char* text = address.getIPAddrStr();
            CAPPLOG_RETURN_CODE_F('E', "::bind", rc, "unable to bind to [%s]:%u",
                                  text != nullptr ? text : "", static_cast<unsigned int>(port));
            break;
        }
        // getsockname reads length as the room available and overwrites it. The stored address
        // then shows what was really bound: with port 0 asked for, the port the system chose.
        length = sizeof(m_localAddress);
        if (::getsockname(m_descriptor.get(), reinterpret_cast<sockaddr*>(&m_localAddress), &length) !=
            0) {
            rc = SOCKETTRANSPORT_ERROR_GETSOCKNAME;
            CAPPLOG_RETURN_CODE_F('E', "::getsockname", rc, "errno %d", errno);
            break;
        }
        // Made before listen, so a failure here ends the attempt before the socket takes any
        // connection.
        m_pAcceptEvent = std::make_unique<CCEvent>(
            rc, &m_context->GetEventList(), CCEvent::EVENT_TYPE_LIST, acceptCallbackHandler, this,
            0, m_descriptor.get(), CCEvent::EVENT_HANDLE_READ, "accept event");
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CCEvent", rc);
            break;
        }
        if (::listen(m_descriptor.get(), backlog) != 0) {
            rc = SOCKETTRANSPORT_ERROR_LISTEN;
            CAPPLOG_RETURN_CODE_F('E', "::listen", rc, "errno %d", errno);
            break;
        }
        return 0;
    } while (false);

    // Reached only by a break. A clean-up error is logged but not returned, so the caller sees the
    // first failure.
    long trc = terminateListening();
    if (trc != 0) {
        CAPPLOG_RETURN_CODE('E', "CTcpListenTransport::terminateListening", trc);
    }
    return rc;
}

// The accept event is dropped even when closing the socket failed. After an early failure in
// initiateListening there is no event yet, and reset then does nothing.
long CTcpListenTransport::terminateListening()
{
    long rc = terminateConnection();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CSocketTransport::terminateConnection", rc);
    }
    m_pAcceptEvent.reset();
    return rc;
}

// Static so that the event can hold it as a plain function pointer; listener is the this pointer
// given when the event was made.
void CTcpListenTransport::acceptCallbackHandler(void* listener, int /*value*/)
{
    if (listener == nullptr) {
        CAPPLOG_DEBUG('E', "NULL pointer value parameter");
        return;
    }
    static_cast<CTcpListenTransport*>(listener)->acceptOne();
}

void CTcpListenTransport::acceptOne()
{
    CAcceptedSocketInfo info;
    info.executionContext = m_context ? m_context->GetInstanceId()
                                      : CExecutionContext::INSTANCE_ID_IPC_THREAD;
    info.socketKind = SOCKTYPE_TCP;
    long rc = 0;
    CScopedFd accepted;
    if (!m_descriptor.valid()) {
        CAPPLOG_DEBUG('E', "Socket handle is invalid");
        rc = SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    } else {
        socklen_t length = sizeof(info.peer);
        // On Linux an accepted socket does not inherit the listener's non-blocking mode, so both
        // flags are asked for here.
        accepted.reset(::accept4(m_descriptor.get(), reinterpret_cast<sockaddr*>(&info.peer), &length,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!accepted) {
            int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR ||
                error == ECONNABORTED) {
                // The connection went away before it was taken: nothing to hand over.
                return;
            }
            rc = SOCKETTRANSPORT_ERROR_ACCEPT;
            info.error = error;
            CAPPLOG_RETURN_CODE_F('E', "::accept4", rc, "errno %d", error);
        } else {
            int family = info.peer.ss_family;
            // An IPv4 peer must have a nonzero address; local and IPv6 peers pass on family alone.
            bool good = family == AF_UNIX || family == AF_INET6 ||
                        (family == AF_INET &&
                         reinterpret_cast<sockaddr_in&>(info.peer).sin_addr.s_addr != 0);
            if (good) {
                info.descriptor = accepted.get();
            } else {
                rc = SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
                CAPPLOG_RETURN_CODE_F('E', "::accept4", rc, "peer of address family %d refused",
                                      family);
            }
        }
    }
    // Failures are reported too, with info.descriptor left unset. On success the descriptor is
    // only lent during this call: an owner that returns nonzero must not close or keep it, since
    // it is closed below. Without a callback the connection is closed as well.
    long owner = m_pListenCallback != nullptr ? m_pListenCallback->OnSocketAcceptComplete(rc, info)
                                              : SOCKETTRANSPORT_ERROR_UNEXPECTED;
    if (rc == 0 && owner == 0) {
        accepted.release();  // the socket is the owner's now
        return;
    }
    if (owner != 0) {
        CAPPLOG_RETURN_CODE('W', "IListenSocketTransportCB::OnSocketAcceptComplete", owner);
    }
    if (accepted) {
        long crc = CSocketSupport::CloseSocket(accepted.release());
        if (crc != 0) {
            CAPPLOG_RETURN_CODE('E', "CSocketSupport::CloseSocket", crc);
        }
    }
}

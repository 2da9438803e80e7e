// Socket transport base: connection set-up, the read context and write ring, event
// dispatch on the execution context's thread, and teardown. See CSocketTransport.h.
#include "net/CSocketTransport.h"

#include "common/CAppLog.h"
#include "common/CCEvent.h"
#include "net/CPacketMetaData.h"
#include "common/CTimeVal.h"
#include "net/INetInterfaceQuery.h"
#include "common/SysUtils.h"
#include "net/CIPAddr.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <unistd.h>

// Drives one non-blocking socket from connection to close, with a single outstanding read and a
// ring of queued writes. A request is armed in a context and tried at once. Progress or readiness
// is then signalled on the read or write event, and callbackHandler continues the request or
// completes it towards the ISocketTransportCB object. Inline mode skips the event and completes
// within the call. A transport gets its socket from connectTransport or an accepted descriptor.
// terminateConnection hands back what is still pending and resets the state, after which the
// object can connect again.
unsigned int CSocketTransport::sm_blockingWriteTimeoutMs = CSocketTransport::BLOCKING_WRITE_TIMEOUT_MS;
// Both limits are static, so a change applies to all transports at once. connectWithBound reads
// this one for each connect, and sendAllBlocking reads the other when it sets its deadline.
unsigned int CSocketTransport::sm_connectTimeoutMs = CSocketTransport::CONNECT_TIMEOUT_MS;

namespace {

// Stands in log lines until postConnectProcessing has real addresses, and again after teardown.
const char* const UNKNOWN_DESCRIPTION = "Local Addr: unknown, Remote Addr: unknown";

std::string addressText(const sockaddr_storage& address)
{
    // Other families are turned away before the cast, including the zeroed storage that
    // setDefaultValues leaves behind.
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6) {
        return "unknown";
    }
    long rc = 0;
    CIPAddr ip(rc, reinterpret_cast<const sockaddr&>(address));
    // The text is tested for null as well, because building a std::string from a null pointer is
    // undefined.
    if (rc != 0 || ip.getIPAddrStr() == nullptr) {
        return "unknown";
    }
    return ip.getIPAddrStr();
}

// bind and connect want the size of the family's own structure, not of sockaddr_storage. Anything
// that is not IPv6 is measured as IPv4.
socklen_t addressLength(const sockaddr_storage& address)
{
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

bool wouldBlock(int err)
{
    // ENOBUFS counts as a passing shortage, so the caller waits for the socket instead of failing
    // the transfer.
    return err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS;
}

// Sends from buffer + sent on until done or the socket would block (blocked set); sent
// counts the bytes taken. True, or false with the send's result and errno in n and err.
bool sendWhatFits(int fd, const unsigned char* buffer, unsigned int length, unsigned int& sent,
                  bool& blocked, ssize_t& n, int& err)
{
    blocked = false;
    while (sent < length) {
        // A short send moves the window: with length 1000 and 600 bytes taken, the next call
        // offers 400 bytes from buffer + 600.
        n = ::send(fd, buffer + sent, length - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<unsigned int>(n);
            continue;
        }
        // Copied at once, before another call can change it. After a return of 0 it has no
        // meaning, which is why sendFailed looks at n first.
        err = errno;
        if (n < 0 && err == EINTR) {
            continue;
        }
        if (n < 0 && wouldBlock(err)) {
            blocked = true;
            return true;
        }
        return false;
    }
    return true;
}

}  // namespace

// Ports are stored in network byte order, so 443 lies in memory as the bytes 01 BB whatever the
// host. A family without a port gives 0.
unsigned short CSocketTransport::portOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return 0;
}

// Common part of both constructors; m_context is already set by their initialiser lists. Failure
// is reported only through rc, so the creator must check it before using the object.
void CSocketTransport::baseConstruct(long& rc, CExecutionContext::INSTANCE_ID /*id*/,
                                     SOCKTYPE kind, ISocketTransportCB* callback)
{
    m_pCallback = callback;
    m_pNetQuery = &DefaultNetInterfaceQuery();
    // The result is held in rc while setDefaultValues runs, so that even a refused object has
    // defined fields when its destructor runs.
    rc = mapSocketKind(kind);
    setDefaultValues();
    if (rc != 0 || callback == nullptr) {
        rc = SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
        CAPPLOG_RETURN_CODE('E', "CSocketTransport::setDefaultValues", rc);
        return;
    }
    if (!m_context) {
        rc = EXECUTIONCONTEXT_ERROR_NO_INSTANCE;
        CAPPLOG_RETURN_CODE('E', "CInstanceSmartPtr<CExecutionContext>", rc);
        return;
    }
    rc = 0;
}

CSocketTransport::CSocketTransport(long& rc, CExecutionContext::INSTANCE_ID id, SOCKTYPE kind,
                                   ISocketTransportCB* callback)
    : m_context(id)
{
    baseConstruct(rc, id, kind, callback);
}

// Takes over a connected socket, but owns it only if rc comes back as 0. The early returns happen
// before the descriptor is stored, and later failures release it again, so the caller keeps it in
// every failing case.
CSocketTransport::CSocketTransport(long& rc, CAcceptedSocketInfo& info,
                                   ISocketTransportCB* callback)
    : m_context(info.executionContext)
{
    baseConstruct(rc, info.executionContext, info.socketKind, callback);
    if (rc != 0) {
        return;
    }
    if (info.descriptor == -1) {
        rc = SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
        CAPPLOG_RETURN_CODE('E', "CSocketTransport::CSocketTransport", rc);
        return;
    }
    m_descriptor.reset(info.descriptor);
    // Must follow baseConstruct, which zeroes the address, and precede postConnectProcessing,
    // which puts it into the description.
    m_remoteAddress = info.peer;
    rc = createConnectionObjects();
    if (rc == 0) {
        // Also switches the descriptor to non-blocking mode, which an accepted socket need not
        // have and which the read and write paths rely on.
        rc = postConnectProcessing(ASYNC_FLAGS_NONE);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CSocketTransport::postConnectProcessing", rc);
        }
    } else {
        CAPPLOG_RETURN_CODE('E', "CSocketTransport::createConnectionObjects", rc);
    }
    if (rc != 0) {
        // The socket stays open: whoever handed it over closes it.
        m_descriptor.release();
    }
}

CSocketTransport::~CSocketTransport()
{
    // Closes without any callback. Requests still pending are dropped with their contexts, so an
    // owner who needs their completions must call terminateConnection first.
    long rc = closeConnection(false);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CSocketTransport::closeConnection", rc);
    }
    destroyConnectionObjects();
}

long CSocketTransport::mapSocketKind(SOCKTYPE kind)
{
    switch (kind) {
    case SOCKTYPE_TCP: m_socketType = SOCK_STREAM; m_protocol = IPPROTO_TCP; return 0;
    case SOCKTYPE_UDP: m_socketType = SOCK_DGRAM; m_protocol = IPPROTO_UDP; return 0;
    // Protocol 0 lets the system choose the default protocol for the family and type, while the
    // TCP and UDP kinds name theirs.
    case SOCKTYPE_STREAM: m_socketType = SOCK_STREAM; m_protocol = 0; return 0;
    case SOCKTYPE_SEQPACKET: m_socketType = SOCK_SEQPACKET; m_protocol = 0; return 0;
    }
    // Reached by a value outside the handled kinds, for instance one cast from an integer; type
    // and protocol then stay as they were.
    return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
}

// Runs at construction and as the last step of terminateConnection, where clearing m_bClosed and
// m_bTerminating makes a new connect possible. Partial-read and inline mode are cleared too, so
// they must be set again after a termination. The callback, the interface query and the execution
// context are kept.
void CSocketTransport::setDefaultValues()
{
    m_descriptor.reset();
    m_bReadWaiting = false;
    m_bInlineComplete = false;
    m_dscpValue = 0;
    m_bDSCPPreservationAllowed = false;
    m_bDSCPFailureReported = false;
    m_writeHead = 0;
    m_writeCount = 0;
    m_bPartialReadMode = false;
    m_bAsyncConnectPending = false;
    m_bTerminating = false;
    m_bClosed = false;
    m_writeRing.clear();
    // One empty slot, filled by createConnectionObjects. The ring only grows from here, so the
    // modulo operations on its size never divide by zero.
    m_writeRing.resize(1);
    std::memset(&m_remoteAddress, 0, sizeof(m_remoteAddress));
    std::memset(&m_localAddress, 0, sizeof(m_localAddress));
    m_description = UNKNOWN_DESCRIPTION;
}

void CSocketTransport::setNetInterfaceQuery(INetInterfaceQuery* query)
{
    // Null brings back the default, so getTransportMTU can use the pointer unchecked. The query
    // object is not deleted here and must outlive its use by this transport.
    m_pNetQuery = query != nullptr ? query : &DefaultNetInterfaceQuery();
}

// Creates only what is missing, so a repeated call keeps existing events and contexts. After a
// failure the parts already made stay until destroyConnectionObjects or the next attempt.
long CSocketTransport::createConnectionObjects()
{
    if (!m_context) {
        return SOCKETTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    CEventList* list = &m_context->GetEventList();
    long rc = 0;
    if (m_pReadEvent == nullptr) {
        // The number 1 comes back as the value argument of callbackHandler and selects the read
        // branch there; the write event below uses 2. Both pairs must stay in step.
        m_pReadEvent = std::make_unique<CCEvent>(rc, list, CCEvent::EVENT_TYPE_LIST_PENDING,
                                                 callbackHandler, this, 1, -1,
                                                 CCEvent::EVENT_HANDLE_NONE, "read event");
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F('E', "CCEvent", rc, "read event");
            // Drops the event that failed to initialise, so a non-null pointer means a usable
            // event and a later call tries again.
            m_pReadEvent.reset();
            return rc;
        }
    }
    if (m_pWriteEvent == nullptr) {
        m_pWriteEvent = std::make_unique<CCEvent>(rc, list, CCEvent::EVENT_TYPE_LIST_PENDING,
                                                  callbackHandler, this, 2, -1,
                                                  CCEvent::EVENT_HANDLE_NONE, "write event");
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F('E', "CCEvent", rc, "write event");
            m_pWriteEvent.reset();
            return rc;
        }
    }
    for (std::unique_ptr<CSockDataCtx>& slot : m_writeRing) {
        if (slot == nullptr) {
            slot = std::make_unique<CSockDataCtx>();
        }
    }
    if (m_pReadCtx == nullptr) {
        m_pReadCtx = std::make_unique<CSockDataCtx>();
    }
    // Carries over a mode set before the context existed, when setPartialReadMode could only store
    // the flag.
    m_pReadCtx->partial = m_bPartialReadMode;
    return 0;
}

// Leaves the ring size, head and count alone, so after this the slots are null while the indexes
// still hold old values. terminateConnection therefore empties the queue first and calls
// setDefaultValues afterwards.
void CSocketTransport::destroyConnectionObjects()
{
    for (std::unique_ptr<CSockDataCtx>& slot : m_writeRing) {
        slot.reset();
    }
    m_pReadCtx.reset();
    m_pReadEvent.reset();
    m_pWriteEvent.reset();
}

long CSocketTransport::createSocket(int family)
{
    if (m_descriptor.valid()) {
        return SOCKETTRANSPORT_ERROR_SOCKET_ALREADY_IN_USE;
    }
    // Both flags are set in the same call, so there is no moment at which another thread's fork
    // and exec could inherit the descriptor. Non-blocking mode is what lets connectWithBound limit
    // its wait.
    int fd = ::socket(family, m_socketType | SOCK_CLOEXEC | SOCK_NONBLOCK, m_protocol);
    if (fd == -1) {
        CAPPLOG_RETURN_CODE_F('E', "::socket", SOCKETTRANSPORT_ERROR_SOCKET, "errno %d", errno);
        return SOCKETTRANSPORT_ERROR_SOCKET;
    }
    m_descriptor.reset(fd);
    return 0;
}

long CSocketTransport::initiateTransport()
{
    return SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED;
}

// Step between binding and connecting, for work that must happen on the socket before the connect.
// A non-zero result makes connectTransport give up and tear down.
long CSocketTransport::preSocketConnectionProcessing()
{
    return 0;
}

long CSocketTransport::ConfigureRemoteWakeup(bool /*on*/)
{
    return SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED;
}

long CSocketTransport::ProtectTunnel()
{
    return SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED;
}

// Needs the socket and the resolved remote address to exist, because the socket was created for
// the remote's family and the local address has to match it.
long CSocketTransport::bindLocal(const CIPAddr& local, unsigned short localPort)
{
    sockaddr_storage address{};
    long rc = CSocketSupportBase::resolveAddress(local.getIPAddrStr(), localPort, address, 0,
                                                 m_socketType, m_protocol);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CSocketSupportBase::resolveAddress", rc);
        return rc;
    }
    if (address.ss_family != m_remoteAddress.ss_family) {
        // connectTransport logs the refusal.
        CAPPLOG_DEBUG('E', "Local and remote address families differ");
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
    if (::bind(m_descriptor.get(), reinterpret_cast<sockaddr*>(&address), addressLength(address)) != 0) {
        CAPPLOG_RETURN_CODE_F('E', "::bind", SOCKETTRANSPORT_ERROR_BIND, "errno %d", errno);
        return SOCKETTRANSPORT_ERROR_BIND;
    }
    return 0;
}

long CSocketTransport::connectWithBound()
{
    const sockaddr* remote = reinterpret_cast<const sockaddr*>(&m_remoteAddress);
    // A datagram socket normally finishes here, since connecting it only records the peer.
    if (::connect(m_descriptor.get(), remote, addressLength(m_remoteAddress)) == 0) {
        return 0;
    }
    // After EINTR the connection attempt goes on in the background, just as after EINPROGRESS, so
    // both are waited for and connect is not called again.
    if (errno != EINPROGRESS && errno != EINTR) {
        CAPPLOG_RETURN_CODE_F('E', "::connect", SOCKETTRANSPORT_ERROR_CONNECT, "errno %d", errno);
        return SOCKETTRANSPORT_ERROR_CONNECT;
    }
    // The socket is non-blocking: wait, bounded, for the connection to be made or refused.
    pollfd fd{m_descriptor.get(), POLLOUT, 0};
    CTimeVal timeout = CTimeVal::FromMilliseconds(sm_connectTimeoutMs);
    int ready = kvn_poll(&fd, 1, &timeout);
    if (ready == 0) {
        CAPPLOG_RETURN_CODE('E', "::connect", SOCKETTRANSPORT_ERROR_CONNECT_TIMEOUT);
        return SOCKETTRANSPORT_ERROR_CONNECT_TIMEOUT;
    }
    int error = 0;
    socklen_t length = sizeof(error);
    // A socket turns writable when the connection is made and also when it is refused, so SO_ERROR
    // has to tell the two apart; a refusal yields ECONNREFUSED here. If the poll itself failed,
    // getsockopt is skipped and errno still holds the poll's error.
    if (ready < 0 || ::getsockopt(m_descriptor.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        error = errno;
    }
    if (error != 0) {
        CAPPLOG_RETURN_CODE_F('E', "::connect", SOCKETTRANSPORT_ERROR_CONNECT, "errno %d", error);
        return SOCKETTRANSPORT_ERROR_CONNECT;
    }
    return 0;
}

// Connects synchronously, within the connect timeout, and leaves the transport either ready for
// requests or fully reset. The checks ahead of the loop return without touching anything, so a
// call on a connected transport does not disturb it. A failure inside the loop ends in
// terminateConnection.
long CSocketTransport::connectTransport(const CIPAddr& remote, unsigned short remotePort,
                                        const CIPAddr* local, unsigned short localPort,
                                        const std::string& reserved,
                                        const std::string& interfaceName)
{
    if (m_descriptor.valid()) {
        return SOCKETTRANSPORT_ERROR_SOCKET_ALREADY_IN_USE;
    }
    if (m_bClosed) {
        return SOCKETTRANSPORT_ERROR_TRANSPORT_CLOSED;
    }
    // A local address with port 0 is ignored and the system picks the source. A non-zero local
    // port is accepted for datagram sockets only.
    bool bindToLocal = local != nullptr && localPort != 0;
    if (bindToLocal && m_socketType != SOCK_DGRAM) {
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }

    long rc = 0;
    const char* failed = nullptr;
    // Runs once; the loop exists so that break leads every failing step to the shared clean-up
    // below.
    do {
        rc = createConnectionObjects();
        if (rc != 0) { failed = "CSocketTransport::createConnectionObjects"; break; }
        // Refused without setting failed, so this case returns its code but writes no log line for
        // it.
        if (!reserved.empty()) {
            rc = SOCKETTRANSPORT_ERROR_UNEXPECTED;
            break;
        }
        const char* text = remote.getIPAddrStr();
        rc = CSocketSupportBase::resolveAddress(text != nullptr ? text : "", remotePort,
                                                m_remoteAddress, 0, m_socketType, m_protocol);
        if (rc != 0) { failed = "CSocketSupportBase::resolveAddress"; break; }
        // The family comes from the resolved remote address, so resolving has to come first.
        rc = createSocket(m_remoteAddress.ss_family);
        if (rc != 0) { failed = "CSocketTransport::createSocket"; break; }
        if (!interfaceName.empty()) {
            // Done before the connect, because the route and source address are chosen at that
            // point.
            rc = bindSocketToInterface(interfaceName, m_remoteAddress.ss_family);
            if (rc != 0) { failed = "CSocketTransport::bindSocketToInterface"; break; }
        }
        if (bindToLocal) {
            // The connecting socket itself takes the local address, so the datagrams
            // really leave from it.
            rc = bindLocal(*local, localPort);
            if (rc != 0) { failed = "CSocketTransport::bindLocal"; break; }
        }
        rc = preSocketConnectionProcessing();
        if (rc != 0) { failed = "CSocketTransport::preSocketConnectionProcessing"; break; }
        rc = connectWithBound();
        if (rc != 0) { failed = "CSocketTransport::connectWithBound"; break; }
        rc = postConnectProcessing(ASYNC_FLAGS_NONE);
        if (rc != 0) { failed = "CSocketTransport::postConnectProcessing"; break; }
        return 0;
    } while (false);

    if (failed != nullptr) {
        CAPPLOG_RETURN_CODE('E', failed, rc);
    }
    // Resets the object so that the caller may try again. Its own error is only logged, which
    // leaves rc with the cause of the failed connect.
    long trc = terminateConnection();
    if (trc != 0) {
        CAPPLOG_RETURN_CODE('E', "CSocketTransport::terminateConnection", trc);
    }
    return rc;
}

// Records the local address, builds the description and makes the socket non-blocking. A
// getsockname failure does not stop the later step, and the first error is the one returned.
// setDiffServ and getTransportMTU later depend on m_localAddress.
long CSocketTransport::postConnectProcessing(ASYNC_FLAGS /*flags*/)
{
    if (!m_descriptor.valid()) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    long rc = 0;
    socklen_t length = sizeof(m_localAddress);
    if (::getsockname(m_descriptor.get(), reinterpret_cast<sockaddr*>(&m_localAddress), &length) != 0) {
        rc = SOCKETTRANSPORT_ERROR_GETSOCKNAME;
        CAPPLOG_RETURN_CODE_F('E', "::getsockname", rc, "errno %d", errno);
    } else {
        m_description = "Local Addr: [" + addressText(m_localAddress) + "]:" +
                        std::to_string(portOf(m_localAddress)) + ", Remote Addr: [" +
                        addressText(m_remoteAddress) + "]:" +
                        std::to_string(portOf(m_remoteAddress));
    }
    int flags = ::fcntl(m_descriptor.get(), F_GETFL);
    if (flags == -1) {
        // Without the current flags, assume plain read and write access; F_SETFL ignores the
        // access mode, so the call below still sets O_NONBLOCK.
        flags = O_RDWR;
    }
    if (::fcntl(m_descriptor.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        CAPPLOG_RETURN_CODE_F('E', "::fcntl", SOCKETTRANSPORT_ERROR_SOCKET_ATTRIBUTES, "errno %d",
                              errno);
        if (rc == 0) {
            rc = SOCKETTRANSPORT_ERROR_SOCKET_ATTRIBUTES;
        }
    }
    return rc;
}

void CSocketTransport::OnTimerExpired(void* /*context*/, unsigned long id)
{
    // Only the asynchronous connect uses a timer, and no caller enables it.
    CAPPLOG_DEBUG('W', "Invalid user context parameter value of %ld", static_cast<long>(id));
}

// ---- reading ---------------------------------------------------------------------------

long CSocketTransport::readSocket(unsigned char* buffer, unsigned int length, void* context)
{
    long rc = checkRequest(buffer, length);
    if (rc != 0) {
        return rc;
    }
    if (m_pReadCtx == nullptr || m_pReadEvent == nullptr) {
        return SOCKETTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // One read at a time. Either a pending event or a buffer still held by the context means that
    // the earlier read has not been completed.
    if (m_pReadEvent->IsOperationPending() || m_pReadCtx->data != nullptr) {
        return SOCKETTRANSPORT_ERROR_MULTIPLE_READS;
    }
    // The context keeps the caller's pointer, so the buffer must stay valid until
    // OnSocketReadComplete returns it.
    m_pReadCtx->Arm(buffer, length, context);
    rc = internalReadSocket(m_pReadCtx.get());
    if (rc != 0) {
        // Inline completion can run the owner's callback inside the call above, and a callback
        // that terminates the transport destroys the read context. Clearing a failed read means
        // the return value is its only report.
        if (m_pReadCtx != nullptr) {
            m_pReadCtx->Clear();
        }
        CAPPLOG_RETURN_CODE_F('E', "CSocketTransport::internalReadSocket", rc, "%s",
                              m_description.c_str());
    }
    return rc;
}

void CSocketTransport::readProgress(CSockDataCtx& ctx)
{
    // In inline mode the owner's callback can run before readSocket has returned. Otherwise the
    // event is signalled and callbackHandler completes the read later.
    if (m_bInlineComplete) {
        completeReadRequest(0, ctx);
        return;
    }
    m_pReadEvent->SetOperationPending();
    m_pReadEvent->SetEvent(true);
}

long CSocketTransport::waitForReadable()
{
    // Tells callbackHandler that the event means readable with nothing read yet, so it must call
    // internalReadSocket rather than report a completed read.
    m_bReadWaiting = true;
    long rc = m_pReadEvent->SetDescriptor(m_descriptor.get(), CCEvent::EVENT_HANDLE_READ);
    m_pReadEvent->SetOperationPending();
    return rc;
}

void CSocketTransport::completeReadRequest(long rc, CSockDataCtx& ctx)
{
    // A stream read without partial mode goes on until the buffer is full. With 100 bytes
    // requested and 60 done, another read is started for the remaining 40 and no callback is made
    // yet. Datagram reads complete after one receive, whatever its size.
    if (rc == 0 && isStream() && !ctx.partial && ctx.done < ctx.requested) {
        rc = internalReadSocket(&ctx);
        if (rc == 0) {
            return;
        }
        CAPPLOG_RETURN_CODE_F('E', "CSocketTransport::internalReadSocket", rc, "%s",
                              m_description.c_str());
    }
    // The result is moved to a local before the callback, which may start the next read or
    // terminate the transport and so reuse or destroy ctx.
    CSockDataCtx::Result result = ctx.Take();
    if (result.data != nullptr && m_pCallback != nullptr) {
        m_pCallback->OnSocketReadComplete(rc, result.data, result.done, result.context);
    }
}

// ---- writing ---------------------------------------------------------------------------

long CSocketTransport::getAvailWriteCtx(CSockDataCtx*& ctx)
{
    // The slots hold pointers, so shifting them does not move the contexts themselves. A write in
    // progress keeps a valid context address, which completeWriteRequest compares with the head.
    if (m_writeCount >= m_writeRing.size()) {
        // Grow by one slot just before the head, so the queue order stays intact.
        auto fresh = std::make_unique<CSockDataCtx>();
        if (m_writeHead == 0) {
            m_writeRing.push_back(std::move(fresh));
        } else {
            // Element 0 moves to a new last slot, 1..head-1 move down one, and the new
            // context takes head - 1: the tail of the queue, just before the head.
            m_writeRing.push_back(std::move(m_writeRing[0]));
            for (uint32_t i = 0; i + 1 < m_writeHead; ++i) {
                m_writeRing[i] = std::move(m_writeRing[i + 1]);
            }
            m_writeRing[m_writeHead - 1] = std::move(fresh);
        }
    }
    // Example of growth with 4 slots, head 2 and count 4: the queue order is slots 2, 3, 0, 1. Old
    // slot 0 moves to slot 4, old slot 1 to slot 0, and the new context goes to slot 1. The order
    // is now 2, 3, 4, 0, and (2 + 4) % 5 = 1 finds the new one.
    size_t slot = (m_writeHead + m_writeCount) % m_writeRing.size();
    ctx = m_writeRing[slot].get();
    // Slots are null until createConnectionObjects has run. The count is raised only after this
    // check, so a failure leaves the queue unchanged.
    if (ctx == nullptr) {
        return SOCKETTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    ++m_writeCount;
    return 0;
}

long CSocketTransport::writeSocket(unsigned char* buffer, unsigned int length, void* context)
{
    long rc = checkRequest(buffer, length);
    if (rc != 0) {
        return rc;
    }
    CSockDataCtx* ctx = nullptr;
    rc = getAvailWriteCtx(ctx);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CSocketTransport::getAvailWriteCtx", rc);
        return rc;
    }
    // As with reads, the buffer is not the caller's to reuse until OnSocketWriteComplete.
    ctx->Arm(buffer, length, context);
    // A count of 1 means the queue was empty, so this write starts now. Later ones only wait in
    // the ring, and completeWriteRequest starts each when its turn comes.
    if (m_writeCount == 1) {
        rc = internalWriteSocket(ctx);
        if (rc != 0) {
            ctx->Clear();
            // The failed write was the only one queued, so zero removes just that one. No callback
            // follows; the return value reports it.
            m_writeCount = 0;
            CAPPLOG_RETURN_CODE_F('E', "CSocketTransport::internalWriteSocket", rc, "%s",
                                  m_description.c_str());
            return rc;
        }
    }
    return 0;
}

void CSocketTransport::writeProgress(CSockDataCtx& ctx)
{
    if (m_bInlineComplete) {
        completeWriteRequest(0, ctx);
        return;
    }
    m_pWriteEvent->SetOperationPending();
    m_pWriteEvent->SetEvent(true);
}

// Needs no flag like m_bReadWaiting: the write branch of callbackHandler calls
// completeWriteRequest in either case, and that sends on while bytes are missing.
long CSocketTransport::waitForWritable()
{
    long rc = m_pWriteEvent->SetDescriptor(m_descriptor.get(), CCEvent::EVENT_HANDLE_WRITE);
    m_pWriteEvent->SetOperationPending();
    return rc;
}

void CSocketTransport::completeWriteRequest(long rc, CSockDataCtx& ctx)
{
    // With 1000 bytes requested and 400 done, the remaining 600 are sent before anything is
    // reported. The write stays at the head of the ring meanwhile, so no other can slip in
    // between.
    if (rc == 0 && !ctx.partial && ctx.done < ctx.requested) {
        rc = internalWriteSocket(&ctx);
        if (rc == 0) {
            return;
        }
        CAPPLOG_RETURN_CODE_F('E', "CSocketTransport::internalWriteSocket", rc, "%s",
                              m_description.c_str());
    }
    CSockDataCtx::Result result = ctx.Take();

    struct Failed
    {
        long rc;
        CSockDataCtx::Result result;
    };
    // Failures are collected and reported only after the ring is consistent again, because a
    // callback may queue new writes or terminate the transport.
    std::vector<Failed> failedNext;
    if (m_writeCount > 0 && m_writeRing[m_writeHead].get() == &ctx) {
        --m_writeCount;
        // The head moves only if something is left: with 3 slots, head 2 and count 2, the count
        // becomes 1 and the head wraps to 0. An emptied ring keeps its head, and the next write
        // reuses that slot.
        m_writeHead = m_writeCount == 0 ? m_writeHead
                                        : (m_writeHead + 1) % static_cast<uint32_t>(m_writeRing.size());
        // Start the next queued write. One that cannot start is completed with its failure
        // and taken off the ring, so the writes behind it still go out.
        while (m_writeCount > 0 && !m_bTerminating) {
            CSockDataCtx* next = m_writeRing[m_writeHead].get();
            if (next == nullptr || next->data == nullptr) {
                break;
            }
            long nrc = internalWriteSocket(next);
            if (nrc == 0) {
                break;
            }
            CAPPLOG_RETURN_CODE_F('E', "CSocketTransport::internalWriteSocket", nrc, "%s",
                                  m_description.c_str());
            failedNext.push_back({nrc, next->Take()});
            --m_writeCount;
            if (m_writeCount > 0) {
                m_writeHead = (m_writeHead + 1) % static_cast<uint32_t>(m_writeRing.size());
            }
        }
    }
    // The following write has already been started here, so a writeSocket call from this callback
    // queues behind it. Neither ctx nor the ring is touched from here on, as the callback may have
    // destroyed them.
    if (result.data != nullptr && m_pCallback != nullptr) {
        m_pCallback->OnSocketWriteComplete(rc, result.data, result.done, result.context);
    }
    for (const Failed& f : failedNext) {
        if (m_pCallback != nullptr) {
            m_pCallback->OnSocketWriteComplete(f.rc, f.result.data, f.result.done,
                                               f.result.context);
        }
    }
}

long CSocketTransport::waitWritable(uint32_t deadlineMs)
{
    for (;;) {
        uint32_t now = GetCurrentTimeMillis();
        // The signed difference stays right when the 32-bit millisecond counter wraps: deadline
        // 0x00000010 and now 0xFFFFFFF0 give 32 ms left. This holds for distances below 2^31 ms.
        int32_t left = static_cast<int32_t>(deadlineMs - now);
        if (left <= 0) {
            CAPPLOG_RETURN_CODE_F('E', "::poll", SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK,
                                  "socket not writable within %u ms", sm_blockingWriteTimeoutMs);
            return SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK;
        }
        pollfd fd{m_descriptor.get(), POLLOUT, 0};
        CTimeVal timeout = CTimeVal::FromMilliseconds(static_cast<unsigned int>(left));
        int ready = kvn_poll(&fd, 1, &timeout);
        // An error or hang-up also makes poll return a positive number; the caller's next send
        // then reports the actual cause.
        if (ready > 0) {
            return 0;
        }
        if (ready < 0) {
            CAPPLOG_RETURN_CODE_F('E', "kvn_poll", SOCKETTRANSPORT_ERROR_WRITE, "errno %d", errno);
            return SOCKETTRANSPORT_ERROR_WRITE;
        }
    }
}

// ---- shared by the transports' system calls --------------------------------------------

long CSocketTransport::checkRequest(const unsigned char* buffer, unsigned int length) const
{
    // The order of these checks decides which error is seen: a bad buffer is reported even when
    // there is no socket.
    if (buffer == nullptr || length == 0) {
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
    if (!m_descriptor.valid()) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    if (m_bAsyncConnectPending) {
        return SOCKETTRANSPORT_ERROR_CONNECTION_PENDING;
    }
    return 0;
}

long CSocketTransport::checkIoContext(const CSockDataCtx* ctx) const
{
    if (ctx == nullptr || ctx->position == nullptr) {
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
    if (!m_descriptor.valid()) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    return 0;
}

size_t CSocketTransport::chunkOf(const CSockDataCtx& ctx)
{
    // The system calls return their byte count as ssize_t, so a larger request could not be
    // reported back. Where ssize_t has 32 bits, a remaining of 3000000000 is cut to 2147483647 and
    // the rest follows in a later call.
    return static_cast<size_t>(std::min<uint64_t>(ctx.remaining, SSIZE_MAX));
}

// Turns the result of a receive call into the next step: signal progress, wait for data, or let
// failed decide. It must be called directly after the system call, because it reads errno. A
// result of 0 also goes to failed, as its meaning depends on the kind of socket.
long CSocketTransport::readOutcome(ssize_t n, CSockDataCtx& ctx, IoFailure failed)
{
    int err = errno;
    if (n > 0) {
        ctx.Advance(static_cast<uint32_t>(n));
        readProgress(ctx);
        return 0;
    }
    if (n < 0 && wouldBlock(err)) {
        return waitForReadable();
    }
    return failed(n, err);
}

long CSocketTransport::sendFailed(ssize_t n, int err) const
{
    // Tested before err, because a send that returns 0 does not set errno.
    if (n == 0) {
        CAPPLOG_RETURN_CODE_F('I', "::send", SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN, "%s",
                              m_description.c_str());
        return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
    }
    // On a stream these two errors mean that the peer has gone, an ordinary end that is logged as
    // information and returned as a shutdown. A datagram socket has no such end, so the same
    // errors count as write failures there.
    if (isStream() && (err == EPIPE || err == ECONNRESET)) {
        CAPPLOG_RETURN_CODE_F('I', "::send", SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN,
                              "errno %d", err);
        return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
    }
    CAPPLOG_RETURN_CODE_F('E', "::send", SOCKETTRANSPORT_ERROR_WRITE, "errno %d", err);
    return SOCKETTRANSPORT_ERROR_WRITE;
}

// Makes one successful send at most. What a short send leaves over is picked up through
// writeProgress and completeWriteRequest, not by a loop here.
long CSocketTransport::sendChunk(CSockDataCtx& ctx)
{
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; without it SIGPIPE would end the
        // process by default.
        n = ::send(m_descriptor.get(), ctx.position, chunkOf(ctx), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    int err = errno;
    if (n > 0) {
        ctx.Advance(static_cast<uint32_t>(n));
        writeProgress(ctx);
        return 0;
    }
    if (n < 0 && wouldBlock(err)) {
        return waitForWritable();
    }
    return sendFailed(n, err);
}

// Sends the whole buffer on the calling thread, past the write ring and without a callback.
long CSocketTransport::sendAllBlocking(const unsigned char* buffer, unsigned int length)
{
    long rc = checkRequest(buffer, length);
    if (rc != 0) {
        return rc;
    }
    // One deadline covers the whole buffer, so many short sends cannot stretch the wait beyond the
    // limit. The sum may wrap, which waitWritable allows for.
    uint32_t deadline = GetCurrentTimeMillis() + sm_blockingWriteTimeoutMs;
    unsigned int sent = 0;
    for (;;) {
        bool blocked = false;
        ssize_t n = 0;
        int err = 0;
        if (!sendWhatFits(m_descriptor.get(), buffer, length, sent, blocked, n, err)) {
            return sendFailed(n, err);
        }
        if (!blocked) {
            return 0;
        }
        rc = waitWritable(deadline);
        if (rc != 0) {
            return rc;
        }
    }
}

long CSocketTransport::writeSocketNow(const unsigned char* buffer, unsigned int length,
                                      unsigned int& sent)
{
    sent = 0;
    long rc = checkRequest(buffer, length);
    if (rc != 0) {
        return rc;
    }
    // Bytes sent now would overtake the queued writes, so the call is refused until the ring is
    // empty.
    if (m_writeCount > 0) {
        return SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK;
    }
    bool blocked = false;
    ssize_t n = 0;
    int err = 0;
    if (!sendWhatFits(m_descriptor.get(), buffer, length, sent, blocked, n, err)) {
        return sendFailed(n, err);
    }
    // Zero is returned for a full socket as well, so the caller must compare sent with length: 600
    // of 1000 bytes taken is still a success here.
    return 0;
}

// ---- event dispatch --------------------------------------------------------------------

void CSocketTransport::callbackHandler(void* transport, int value)
{
    auto* self = static_cast<CSocketTransport*>(transport);
    if (self == nullptr) {
        CAPPLOG_DEBUG('E', "NULL pointer value parameter");
        return;
    }
    switch (value) {
    case 1: {
        CSockDataCtx* ctx = self->m_pReadCtx.get();
        if (ctx == nullptr || ctx->data == nullptr) {
            // The read was taken back (waitForSocketClose) after the signal was sent.
            self->m_bReadWaiting = false;
            return;
        }
        // Two cases need another read: the event only announced readable data, or a stream read
        // has not filled its buffer yet.
        bool readAgain = self->m_bReadWaiting ||
                         (self->isStream() && !ctx->partial && ctx->done < ctx->requested);
        // Cleared before internalReadSocket, which can set it again through waitForReadable;
        // clearing it afterwards would lose that wait.
        self->m_bReadWaiting = false;
        if (!readAgain) {
            self->completeReadRequest(0, *ctx);
            return;
        }
        long rc = self->internalReadSocket(ctx);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F('E', "CSocketTransport::internalReadSocket", rc, "%s",
                                  self->m_description.c_str());
            // The non-zero code makes completeReadRequest skip the continuation and report the
            // failure to the owner at once.
            self->completeReadRequest(rc, *ctx);
        }
        return;
    }
    case 2:
        // Only the head of the ring is ever in progress, so the write event always concerns that
        // context.
        if (self->m_writeCount > 0) {
            CSockDataCtx* head = self->m_writeRing[self->m_writeHead].get();
            if (head != nullptr && head->data != nullptr) {
                self->completeWriteRequest(0, *head);
            }
        }
        return;
    case 3:
        CAPPLOG_DEBUG('W', "Async connect callback received when no async connect underway");
        return;
    default:
        CAPPLOG_DEBUG('E', "Unknown callback notification received of value %d", value);
        return;
    }
}

// ---- teardown --------------------------------------------------------------------------

long CSocketTransport::terminateConnection()
{
    if (m_bTerminating) {
        return 0;  // called again from one of the callbacks below
    }
    m_bTerminating = true;
    long rc = 0;
    if (m_bAsyncConnectPending && m_pCallback != nullptr) {
        // Cleared before the callback, so a nested call does not see a connect that is still
        // pending.
        m_bAsyncConnectPending = false;
        m_pCallback->OnTransportInitiateComplete(SOCKETTRANSPORT_ERROR_CONNECT_CANCELED);
    }
    if (m_descriptor.valid()) {
        // The socket is closed before the requests are handed back. A callback below that starts a
        // new read or write is refused by checkRequest, and connectTransport is refused through
        // m_bClosed.
        rc = closeConnection(false);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CSocketTransport::closeConnection", rc);
        }
    }
    while (m_writeCount > 0 && m_writeHead < m_writeRing.size()) {
        CSockDataCtx* head = m_writeRing[m_writeHead].get();
        if (head == nullptr || head->data == nullptr) {
            break;
        }
        // Each write leaves the ring before its callback runs, so the loop sees correct indexes
        // whatever the callback does. Bytes sent before the end are reported in done.
        CSockDataCtx::Result result = head->Take();
        --m_writeCount;
        m_writeHead = (m_writeHead + 1) % static_cast<uint32_t>(m_writeRing.size());
        if (m_pCallback != nullptr) {
            m_pCallback->OnSocketWriteComplete(SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED,
                                               result.data, result.done, result.context);
        }
    }
    if (m_pReadCtx != nullptr && m_pReadCtx->data != nullptr) {
        CSockDataCtx::Result result = m_pReadCtx->Take();
        if (m_pCallback != nullptr) {
            m_pCallback->OnSocketReadComplete(SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED,
                                              result.data, result.done, result.context);
        }
    }
    // All contexts have been handed back by now, so they can go. setDefaultValues comes last
    // because it lifts m_bTerminating, which has to block nested calls until the teardown is over.
    destroyConnectionObjects();
    setDefaultValues();
    return rc;
}

long CSocketTransport::closeConnection(bool shutdownFirst)
{
    if (!m_descriptor.valid()) {
        return 0;
    }
    // Stays set until setDefaultValues runs, so after a bare closeConnection a new connect is
    // refused until terminateConnection has been called.
    m_bClosed = true;
    // A failed shutdown is only logged, because the descriptor has to be closed in any case.
    if (shutdownFirst && ::shutdown(m_descriptor.get(), SHUT_RDWR) != 0) {
        CAPPLOG_RETURN_CODE_F('W', "::shutdown", SOCKETTRANSPORT_ERROR_UNEXPECTED, "errno %d",
                              errno);
    }
    // release empties m_descriptor before the close, so a failing close cannot lead to a second
    // attempt on a number that may already be in use again.
    long rc = CSocketSupport::CloseSocket(m_descriptor.release());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CSocketSupport::CloseSocket", rc);
    }
    return rc;
}

// Waits until the peer closes a stream, reading and discarding whatever still arrives. Returns 0
// once the shutdown is seen, or a timeout error when the limit passes first.
long CSocketTransport::waitForSocketClose(unsigned int milliseconds)
{
    // Taken before the first read, so the time spent on that read counts towards the limit.
    uint32_t start = GetCurrentTimeMillis();
    long rc = 0;
    if (!m_descriptor.valid()) {
        rc = SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    } else if (m_bAsyncConnectPending) {
        rc = SOCKETTRANSPORT_ERROR_CONNECTION_PENDING;
    } else if (m_pReadCtx == nullptr || m_pReadEvent == nullptr) {
        rc = SOCKETTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    if (rc != 0) {
        CAPPLOG_DEBUG('E', "A socket read is not pending as expected");
        return rc;
    }
    if (!isStream()) {
        CAPPLOG_DEBUG('E', "Wait for socket close can only be done for streaming sockets");
        return SOCKETTRANSPORT_ERROR_UNEXPECTED;
    }

    // With inline completion on, readProgress would report the local buffer to the owner's
    // callback instead of signalling the event waited for below. The mode stays off after the
    // return.
    m_bInlineComplete = false;
    unsigned char local[100];
    // On every return the read context must no longer refer to the local buffer.
    auto release = [this, &local]() {
        // Only a read started here is withdrawn. If the owner's own read was pending, the context
        // holds another buffer and is left alone.
        if (m_pReadCtx != nullptr && m_pReadCtx->data == local) {
            m_pReadCtx->Clear();
            // Nothing waits for that read any more: the owner may start its own.
            m_bReadWaiting = false;
            m_pReadEvent->ResetEvent();
        }
    };
    long first = readSocket(local, sizeof(local), nullptr);
    if (first == SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN) {
        release();
        return 0;
    }
    // MULTIPLE_READS is no failure here: the owner already has a read pending, and the wait uses
    // that one's context and buffer.
    if (first != 0 && first != SOCKETTRANSPORT_ERROR_MULTIPLE_READS) {
        release();
        CAPPLOG_RETURN_CODE('E', "CSocketTransport::readSocket", first);
        return first;
    }

    uint32_t deadline = start + milliseconds;
    bool waited = false;
    for (;;) {
        int32_t left = static_cast<int32_t>(deadline - GetCurrentTimeMillis());
        if (left <= 0) {
            release();
            // When no time was left for even one wait, as with 0 milliseconds, the result of the
            // first read is returned instead of a timeout.
            return waited ? SOCKETTRANSPORT_ERROR_SHUTDOWN_TIMEOUT : first;
        }
        waited = true;
        rc = m_pReadEvent->WaitEvent(static_cast<unsigned int>(left), false, false);
        if (rc != 0) {
            release();
            if (rc == EVENT_ERROR_WAIT_TIMEOUT) {
                rc = SOCKETTRANSPORT_ERROR_SHUTDOWN_TIMEOUT;
            }
            CAPPLOG_RETURN_CODE('E', "CCEvent::WaitEvent", rc);
            return rc;
        }
        // Whatever arrives is read over the same buffer again and so discarded.
        m_pReadCtx->Arm(m_pReadCtx->data, m_pReadCtx->requested, m_pReadCtx->context);
        m_bReadWaiting = false;
        rc = internalReadSocket(m_pReadCtx.get());
        if (rc == SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN) {
            // The read ends here without OnSocketReadComplete; the return value of 0 is the whole
            // answer.
            m_pReadCtx->Clear();
            return 0;
        }
        if (rc != 0) {
            m_pReadCtx->Clear();
            CAPPLOG_RETURN_CODE('E', "CSocketTransport::readSocket", rc);
            return rc;
        }
    }
}

// ---- options ---------------------------------------------------------------------------

void CSocketTransport::setPartialReadMode(bool on)
{
    m_bPartialReadMode = on;
    if (m_pReadCtx != nullptr) {
        // Applies at once, even to a read in progress, because completeReadRequest looks at the
        // context's flag when it decides whether to go on.
        m_pReadCtx->partial = on;
    }
}

void CSocketTransport::SetInlineCompleteMode(bool on)
{
    CAPPLOG_DEBUG('I', "SetInlineCompleteMode %i", on ? 1 : 0);
    // Takes effect at the next progress report, so a request already under way can still finish
    // inline.
    m_bInlineComplete = on;
}

// Decides what closing does with unsent data. On TCP, on with 0 seconds discards the data and
// resets the connection, while a positive value lets close wait that long.
long CSocketTransport::setLingerMode(bool on, unsigned int seconds)
{
    if (!m_descriptor.valid()) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    linger value{on ? 1 : 0, static_cast<int>(seconds)};
    if (::setsockopt(m_descriptor.get(), SOL_SOCKET, SO_LINGER, &value, sizeof(value)) != 0) {
        CAPPLOG_RETURN_CODE_F('E', "::setsockopt", SOCKETTRANSPORT_ERROR_LINGER, "errno %d", errno);
        return SOCKETTRANSPORT_ERROR_LINGER;
    }
    return 0;
}

// Halves the size until the system accepts it, and gives up after a refusal below 0x20000
// (131072). Starting from 524288, it tries 262144, 131072 and 65536, then fails. A smaller size
// accepted in place of the requested one is logged but still counts as success.
long CSocketTransport::setMaxBufferSize(int option, unsigned int size, const std::string& name)
{
    if (!m_descriptor.valid()) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    unsigned int value = size;
    for (;;) {
        int v = static_cast<int>(value);
        if (::setsockopt(m_descriptor.get(), SOL_SOCKET, option, &v, sizeof(v)) == 0) {
            if (value != size) {
                CAPPLOG_DEBUG('W', "%s buffer size set: requested=%u actual=%u", name.c_str(),
                              size, value);
            }
            return 0;
        }
        if (value < 0x20000) {
            long rc = option == SO_SNDBUF ? SOCKETTRANSPORT_ERROR_SNDBUF
                                          : SOCKETTRANSPORT_ERROR_RCVBUF;
            CAPPLOG_RETURN_CODE_F('E', "::setsockopt", rc, "last val=%u", value);
            return rc;
        }
        value /= 2;
    }
}

// A size of 0 leaves that buffer as it is. The send buffer is set first and keeps its new size
// even if the receive buffer then fails.
long CSocketTransport::setBufferSize(unsigned int sendSize, unsigned int receiveSize)
{
    if (!m_descriptor.valid()) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    if (sendSize != 0) {
        long rc = setMaxBufferSize(SO_SNDBUF, sendSize, "send");
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CSocketTransport::setMaxBufferSize", rc);
            return rc;
        }
    }
    if (receiveSize != 0) {
        long rc = setMaxBufferSize(SO_RCVBUF, receiveSize, "recv");
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CSocketTransport::setMaxBufferSize", rc);
            return rc;
        }
    }
    return 0;
}

long CSocketTransport::disableSigPipe()
{
    // Linux has no per-socket switch; every send of the transports passes MSG_NOSIGNAL.
    return !m_descriptor.valid() ? SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE : 0;
}

long CSocketTransport::bindSocketToInterface(const std::string& name, int /*family*/)
{
    if (!m_descriptor.valid()) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    // Checks only that the interface exists, so that a wrong name fails before the option is
    // tried; the index itself is not used.
    if (::if_nametoindex(name.c_str()) == 0) {
        CAPPLOG_RETURN_CODE_F('E', "::if_nametoindex", SOCKETTRANSPORT_ERROR_BIND, "errno %d",
                              errno);
        return SOCKETTRANSPORT_ERROR_BIND;
    }
    // This option takes the interface name and works the same for IPv4 and IPv6, so the family
    // parameter has no part in it.
    if (::setsockopt(m_descriptor.get(), SOL_SOCKET, SO_BINDTODEVICE, name.c_str(),
                     static_cast<socklen_t>(name.size())) != 0) {
        CAPPLOG_RETURN_CODE_F('E', "::setsockopt", SOCKETTRANSPORT_ERROR_BIND, "errno %d", errno);
        return SOCKETTRANSPORT_ERROR_BIND;
    }
    return 0;
}

long CSocketTransport::setDiffServ(const CPacketMetaData* record)
{
    // Nothing to do counts as success. Comparing with the value last set spares a system call for
    // each packet that carries the same marking.
    if (record == nullptr || record->IsEmpty() || !m_bDSCPPreservationAllowed ||
        record->dscp == m_dscpValue) {
        return 0;
    }
    if (!m_descriptor.valid()) {
        CAPPLOG_DEBUG('E', "SetFlow failed. No socket handle.");
        m_bDSCPFailureReported = true;
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    int value = record->dscp;
    // Relies on the local address recorded by postConnectProcessing; every family other than IPv4
    // takes the IPv6 option.
    bool ipv4 = m_localAddress.ss_family == AF_INET;
    int rc = ipv4 ? ::setsockopt(m_descriptor.get(), IPPROTO_IP, IP_TOS, &value, sizeof(value))
                  : ::setsockopt(m_descriptor.get(), IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof(value));
    if (rc != 0) {
        // Logs only the first failure, since this could otherwise repeat for every packet. The
        // flag is lifted again by setDefaultValues.
        if (!m_bDSCPFailureReported) {
            m_bDSCPFailureReported = true;
            CAPPLOG_DEBUG('W', "Failed to set DiffServ for IPv%c ::setsockopt error: %d",
                          ipv4 ? '4' : '6', errno);
        }
        return SOCKETTRANSPORT_ERROR_UNEXPECTED;
    }
    // Remembered only after success, so a value that failed is tried again with the next record.
    m_dscpValue = record->dscp;
    return 0;
}

// Returns 0 for every failure, so callers must treat 0 as unknown and not as a size. It needs the
// addresses recorded while connecting and an open socket.
unsigned int CSocketTransport::getTransportMTU(const CIPAddr* fallbackLocal)
{
    long rc = 0;
    CIPAddr local(rc, reinterpret_cast<const sockaddr&>(m_localAddress));
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CIPAddr", rc);
        return 0;
    }
    const CIPAddr* useLocal = &local;
    if (!m_pNetQuery->IsValidInterface(local)) {
        // The fallback stands in only when it is itself one of this machine's addresses.
        if (fallbackLocal != nullptr && m_pNetQuery->IsValidInterface(*fallbackLocal)) {
            useLocal = fallbackLocal;
        } else {
            CAPPLOG_DEBUG('W', "Invalid local address.");
            return 0;
        }
    }
    CIPAddr remote(rc, reinterpret_cast<const sockaddr&>(m_remoteAddress));
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CIPAddr", rc);
        return 0;
    }
    if (!m_descriptor.valid()) {
        CAPPLOG_DEBUG('W', "No socket handle");
        return 0;
    }
    unsigned int mtu = 0;
    rc = m_pNetQuery->GetPathMTU(*useLocal, remote, m_descriptor.get(), mtu);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "INetInterfaceQuery::GetPathMTU", rc);
        return 0;
    }
    return mtu;
}

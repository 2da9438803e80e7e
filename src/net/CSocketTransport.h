// CSocketTransport carries reads and writes on one socket for the thread that waits on
// its execution context, without blocking that thread: the socket is non-blocking, a read
// or write is started by a call, and when the socket would block the transport arms an
// event of the context; the thread's event wait later finds the socket ready, the
// transport continues, and the request completes through the owner's ISocketTransportCB.
// CTcpTransport, CTcpListenTransport and CUdpTransport fill in the system calls.
//
// No locks: every operation must be called on the context's thread, and every callback
// runs there. Sockets are created close-on-exec and non-blocking; writes never raise
// SIGPIPE; descriptor 0 is a valid socket (-1 means none).
#pragma once

#include "net/CAcceptedSocketInfo.h"
#include "common/CExecutionContext.h"
#include "common/CInstanceSmartPtr.h"
#include "net/CSocketSupport.h"
#include "net/CSockDataCtx.h"
#include "net/ISocketTransportCB.h"
#include "common/ITimerCB.h"
#include "common/StatusCodes.h"
#include "platform/CScopedFd.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <vector>

class CCEvent;
class CIPAddr;
class CPacketMetaData;
class INetInterfaceQuery;

VPN_GENERIC_STATUS_CODES(SOCKETTRANSPORT, 0x1E);
constexpr long SOCKETTRANSPORT_ERROR_READ = VPN_STATUS(0x1E, 10);
constexpr long SOCKETTRANSPORT_ERROR_WRITE = VPN_STATUS(0x1E, 11);
constexpr long SOCKETTRANSPORT_ERROR_CONNECT = VPN_STATUS(0x1E, 12);
constexpr long SOCKETTRANSPORT_ERROR_SOCKET_ATTRIBUTES = VPN_STATUS(0x1E, 14);
constexpr long SOCKETTRANSPORT_ERROR_SHUTDOWN_TIMEOUT = VPN_STATUS(0x1E, 15);
constexpr long SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN = VPN_STATUS(0x1E, 16);
constexpr long SOCKETTRANSPORT_ERROR_GETSOCKNAME = VPN_STATUS(0x1E, 17);
constexpr long SOCKETTRANSPORT_ERROR_MULTIPLE_READS = VPN_STATUS(0x1E, 18);
constexpr long SOCKETTRANSPORT_ERROR_LISTEN = VPN_STATUS(0x1E, 20);
constexpr long SOCKETTRANSPORT_ERROR_SOCKET_ALREADY_IN_USE = VPN_STATUS(0x1E, 21);
constexpr long SOCKETTRANSPORT_ERROR_ACCEPT = VPN_STATUS(0x1E, 22);
constexpr long SOCKETTRANSPORT_ERROR_SOCKET = VPN_STATUS(0x1E, 23);
constexpr long SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED = VPN_STATUS(0x1E, 24);
constexpr long SOCKETTRANSPORT_ERROR_SNDBUF = VPN_STATUS(0x1E, 26);
constexpr long SOCKETTRANSPORT_ERROR_RCVBUF = VPN_STATUS(0x1E, 27);
constexpr long SOCKETTRANSPORT_ERROR_TCPNODELAY = VPN_STATUS(0x1E, 29);
constexpr long SOCKETTRANSPORT_ERROR_LINGER = VPN_STATUS(0x1E, 30);
constexpr long SOCKETTRANSPORT_ERROR_REUSEADDR = VPN_STATUS(0x1E, 31);
constexpr long SOCKETTRANSPORT_ERROR_BIND = VPN_STATUS(0x1E, 32);
constexpr long SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE = VPN_STATUS(0x1E, 33);
constexpr long SOCKETTRANSPORT_ERROR_CONNECTION_PENDING = VPN_STATUS(0x1E, 34);
constexpr long SOCKETTRANSPORT_ERROR_FD_CLOEXEC = VPN_STATUS(0x1E, 35);
constexpr long SOCKETTRANSPORT_ERROR_CONNECT_TIMEOUT = VPN_STATUS(0x1E, 36);
constexpr long SOCKETTRANSPORT_ERROR_DISABLE_SIGPIPE = VPN_STATUS(0x1E, 37);
constexpr long SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK = VPN_STATUS(0x1E, 38);
constexpr long SOCKETTRANSPORT_ERROR_TRANSPORT_CLOSED = VPN_STATUS(0x1E, 41);
constexpr long SOCKETTRANSPORT_ERROR_CONNECT_CANCELED = VPN_STATUS(0x1E, 45);

class CSocketTransport : private ITimerCB
{
public:
    enum ASYNC_FLAGS : int {
        ASYNC_FLAGS_NONE = 0,
        ASYNC_FLAGS_CONNECT_EVENT = 1,
        ASYNC_FLAGS_CONNECT_TIMER = 2,
    };

    // Longest time a blocking write waits for the socket to take more bytes.
    static constexpr unsigned int BLOCKING_WRITE_TIMEOUT_MS = 60000;
    // Longest time connectTransport waits for the connection to be made or refused.
    static constexpr unsigned int CONNECT_TIMEOUT_MS = 8000;
    // Tests scale these; the defaults are the constants above.
    static unsigned int sm_blockingWriteTimeoutMs;
    static unsigned int sm_connectTimeoutMs;

    CSocketTransport(long& rc, CExecutionContext::INSTANCE_ID id, SOCKTYPE kind,
                     ISocketTransportCB* callback);
    CSocketTransport(long& rc, CAcceptedSocketInfo& info, ISocketTransportCB* callback);
    ~CSocketTransport() override;

    CSocketTransport(const CSocketTransport&) = delete;
    CSocketTransport& operator=(const CSocketTransport&) = delete;

    virtual long initiateTransport();
    virtual long terminateConnection();
    virtual long readSocket(unsigned char* buffer, unsigned int length, void* context);
    virtual long writeSocket(unsigned char* buffer, unsigned int length, void* context);
    virtual long writeSocketBlocking(unsigned char* buffer, unsigned int length) = 0;
    // Sends what the socket takes now without waiting; sent receives the byte count (0 when
    // it would block). Only when no queued write (writeSocket) is in flight, or the bytes
    // would overtake it: SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK then, nothing sent.
    long writeSocketNow(const unsigned char* buffer, unsigned int length, unsigned int& sent);

    long connectTransport(const CIPAddr& remote, unsigned short remotePort, const CIPAddr* local,
                          unsigned short localPort, const std::string& reserved,
                          const std::string& interfaceName);
    long closeConnection(bool shutdownFirst);
    long waitForSocketClose(unsigned int milliseconds);

    void setPartialReadMode(bool on);
    void SetInlineCompleteMode(bool on);
    long setLingerMode(bool on, unsigned int seconds);
    long setBufferSize(unsigned int sendSize, unsigned int receiveSize);
    long disableSigPipe();
    void setDSCPPreservationAllowed(bool allowed) { m_bDSCPPreservationAllowed = allowed; }
    long setDiffServ(const CPacketMetaData* record);
    // Path MTU from the socket's local address to its peer; 0 when it cannot be told.
    // When the local address is not one of this machine's, fallbackLocal stands in for
    // it if it is given and is one of this machine's.
    unsigned int getTransportMTU(const CIPAddr* fallbackLocal);
    long ConfigureRemoteWakeup(bool on);
    long ProtectTunnel();

    // The interface questions of getTransportMTU; the Linux default unless replaced.
    void setNetInterfaceQuery(INetInterfaceQuery* query);

    bool isConnected() const { return m_descriptor.valid(); }
    int getSocketHandle() const { return m_descriptor.get(); }
    const std::string& getDescription() const { return m_description; }
    const sockaddr_storage& getLocalAddress() const { return m_localAddress; }
    const sockaddr_storage& getRemoteAddress() const { return m_remoteAddress; }
    // Port of an AF_INET or AF_INET6 address in host order, 0 for other families.
    static unsigned short portOf(const sockaddr_storage& address);
    size_t getWriteRingSize() const { return m_writeRing.size(); }

protected:
    virtual long internalReadSocket(CSockDataCtx* ctx) = 0;
    virtual long internalWriteSocket(CSockDataCtx* ctx) = 0;
    virtual long preSocketConnectionProcessing();

    long createSocket(int family);
    long createConnectionObjects();
    void destroyConnectionObjects();
    long postConnectProcessing(ASYNC_FLAGS flags);
    void completeReadRequest(long rc, CSockDataCtx& ctx);
    void completeWriteRequest(long rc, CSockDataCtx& ctx);
    long getAvailWriteCtx(CSockDataCtx*& ctx);
    long bindSocketToInterface(const std::string& name, int family);
    long setMaxBufferSize(int option, unsigned int size, const std::string& name);
    void setDefaultValues();
    static void callbackHandler(void* transport, int value);

    // Waits until the socket can take more bytes, at most until deadlineMs (a
    // GetCurrentTimeMillis reading); 0, SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK or
    // SOCKETTRANSPORT_ERROR_WRITE.
    long waitWritable(uint32_t deadlineMs);

    // Reports a read of n bytes (n > 0) into ctx: inline completion or a signal.
    void readProgress(CSockDataCtx& ctx);
    void writeProgress(CSockDataCtx& ctx);
    // The read would block: watch the socket for readability.
    long waitForReadable();
    long waitForWritable();

    // A transport's answer to a read that moved nothing and need not wait: n == 0 (shut
    // down by the peer or the system) or n == -1 with the error err. Logs once and returns
    // the status.
    using IoFailure = long (*)(ssize_t n, int err);
    // The checks a read or write request starts with: a buffer, a socket, no connect pending.
    long checkRequest(const unsigned char* buffer, unsigned int length) const;
    // The checks internalReadSocket and internalWriteSocket start with.
    long checkIoContext(const CSockDataCtx* ctx) const;
    // Bytes one system call may move for what ctx still wants.
    static size_t chunkOf(const CSockDataCtx& ctx);
    // Finishes one non-blocking read for ctx that returned n, with errno as the call left
    // it: progress for n > 0, a wait when the socket would block, else failed.
    long readOutcome(ssize_t n, CSockDataCtx& ctx, IoFailure failed);
    // The send loop of every transport. sendChunk sends once what ctx still wants (ctx has
    // passed checkIoContext): progress, a wait for writability, or the failure.
    // sendAllBlocking checks the request and sends every byte, waiting for the socket at
    // most sm_blockingWriteTimeoutMs in all.
    long sendChunk(CSockDataCtx& ctx);
    long sendAllBlocking(const unsigned char* buffer, unsigned int length);

    bool isStream() const { return m_socketType == SOCK_STREAM; }

    CInstanceSmartPtr<CExecutionContext> m_context;
    std::unique_ptr<CCEvent> m_pReadEvent;
    std::unique_ptr<CCEvent> m_pWriteEvent;
    bool m_bReadWaiting = false;
    bool m_bInlineComplete = false;
    CSocketSupport m_socketSupport;
    CScopedFd m_descriptor;
    ISocketTransportCB* m_pCallback = nullptr;
    sockaddr_storage m_remoteAddress{};
    sockaddr_storage m_localAddress{};
    int m_socketType = 0;
    int m_protocol = 0;
    std::string m_description;
    uint8_t m_dscpValue = 0;
    bool m_bDSCPPreservationAllowed = false;
    bool m_bDSCPFailureReported = false;
    uint32_t m_writeHead = 0;
    uint32_t m_writeCount = 0;
    bool m_bPartialReadMode = false;
    bool m_bAsyncConnectPending = false;
    bool m_bTerminating = false;
    bool m_bClosed = false;
    // The write queue: m_writeCount requests from m_writeHead on, wrapping around.
    std::vector<std::unique_ptr<CSockDataCtx>> m_writeRing;
    std::unique_ptr<CSockDataCtx> m_pReadCtx;

private:
    void OnTimerExpired(void* context, unsigned long id) override;
    long mapSocketKind(SOCKTYPE kind);
    void baseConstruct(long& rc, CExecutionContext::INSTANCE_ID id, SOCKTYPE kind,
                       ISocketTransportCB* callback);
    long connectWithBound();
    // One send that moved nothing and need not wait (n == 0, or n == -1 with err): logged
    // once, answered with the status.
    long sendFailed(ssize_t n, int err) const;
    long bindLocal(const CIPAddr& local, unsigned short localPort);

    INetInterfaceQuery* m_pNetQuery = nullptr;
};

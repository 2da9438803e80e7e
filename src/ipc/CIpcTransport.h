// One end of the local IPC link between the library and the VPN agent's depot.
//
// The client side (the library's IPC thread) connects to the depot on the loopback
// address, makes sure the listener belongs to root or to this user before anything is
// sent, negotiates the message types it wants to receive, writes messages, reads each
// message in two steps (the 26-byte header, then the rest straight into the message's own
// buffer), matches responses to the requests that asked for them, and closes the
// connection in order. The depot side wraps one accepted connection of a depot: it reads
// like the client side, hands negotiation requests to the depot, answers them for it, and
// never blocks on a client: what the socket does not take at once waits in a bounded
// queue, and a client that lets the queue fill is refused further writes (the depot then
// drops it) instead of stalling the depot's thread or growing memory.
//
// Thread: every operation and every completion runs on the thread of the execution
// context given to connectIpc (the IPC thread) or of the accepted socket (the depot's),
// so the fields need no lock. Only the request-id counter is shared by every transport of
// the process; it is taken under sm_reqMsgIdGeneratorLock.
#pragma once

#include "common/CExecutionContext.h"
#include "common/CManualLock.h"
#include "ipc/CIpcMessage.h"
#include "ipc/CIpcResponseInfo.h"
#include "net/CPacketMetaData.h"
#include "net/ISocketTransportCB.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>

class CAcceptedSocketInfo;
class CTcpTransport;
class IIpcResponseCB;
class IIpcTransportBaseCB;
class IIpcTransportCB;
class IIpcTransportDepotCB;

// Depots a client can connect to.
enum IPCDEPOT_ID : unsigned int {
    IPCDEPOT_ID_VPN_AGENT = 1,
};

class CIpcTransport : public ISocketTransportCB
{
public:
    // Well-known port of the VPN agent's depot on the loopback address.
    static constexpr unsigned short VPN_AGENT_DEPOT_PORT = 29754;
    // Seconds the socket lingers on close to deliver what is still queued.
    static constexpr unsigned int LINGER_SECONDS = 5;
    // How long an orderly close waits for the peer to close its end.
    static constexpr unsigned int PEER_CLOSE_WAIT_MS = 5000;
    // Requests awaiting a response, at most. A request whose response never comes would
    // otherwise be kept for the life of the transport; past this many the oldest is
    // dropped (with a log line), and a late response to it is then dropped as unmatched.
    static constexpr size_t MAX_PENDING_RESPONSES = 256;
    // Tests scale these; the defaults are the constants above. connectIpc uses both; the
    // owner passes sm_peerCloseWaitMs to terminateIpcConnection.
    static unsigned int sm_lingerSeconds;
    static unsigned int sm_peerCloseWaitMs;
    // Bytes a depot transport keeps queued for a client that does not read; once this many
    // wait, writes to it fail with SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK. Tests scale it.
    static constexpr size_t MAX_QUEUED_WRITE_BYTES = 1024 * 1024;
    // Messages queued at most, whatever their size (each holds a slot of the socket's queue).
    static constexpr size_t MAX_QUEUED_WRITES = 4096;
    static size_t sm_maxQueuedWriteBytes;

    // Owner of the listening side of a loopback TCP connection, found by that side's own
    // end (listenerEnd: our peer) and its peer (ourEnd): 0 with the uid, or an errno value.
    using PeerOwnerLookup = int (*)(const sockaddr_storage& listenerEnd,
                                    const sockaddr_storage& ourEnd, uid_t& uid);
    // The default: the kernel's TCP tables (CTcpSocketOwner).
    static int LookupPeerOwnerInKernelTables(const sockaddr_storage& listenerEnd,
                                             const sockaddr_storage& ourEnd, uid_t& uid);

    // Client transport; the callback becomes general and client callback. context is
    // handed back as the last argument of every callback. Null callback:
    // IPCTRANSPORT_ERROR_BAD_PARAMETER.
    CIpcTransport(long& result, IIpcTransportCB* callback, void* context);
    // Depot transport over an accepted connection; the callback becomes general and depot
    // callback. Null callback: IPCTRANSPORT_ERROR_BAD_PARAMETER. The first read is armed
    // by initiateIpcReads.
    CIpcTransport(long& result, CAcceptedSocketInfo& accepted, IIpcTransportDepotCB* callback,
                  void* context);
    ~CIpcTransport() override;

    CIpcTransport(const CIpcTransport&) = delete;
    CIpcTransport& operator=(const CIpcTransport&) = delete;

    // Port of a depot: VPN_AGENT_DEPOT_PORT for IPCDEPOT_ID_VPN_AGENT; any other id:
    // IPCDEPOT_ERROR_BAD_PARAMETER.
    static long GetDepotPort(IPCDEPOT_ID depot, unsigned short& port);

    // Connects to 127.0.0.1 on port (or, when 0, on the depot's well-known port), checks
    // the listener's owner, sets lingering and arms the first read. Completions run on
    // the thread of the given context. On failure the connection is taken down again and
    // the transport stays unconnected.
    long connectIpc(CExecutionContext::INSTANCE_ID context, IPCDEPOT_ID depot,
                    unsigned short port);
    // Sends the negotiation request (no request id, no pending record); the answer
    // arrives through IIpcTransportCB::OnNegotiateMessageTypesComplete.
    long negotiateMessageTypes(unsigned int bitmap, const std::string& application,
                               unsigned int appOperatingMode);
    // Depot only: the answer to this connection's negotiation (notification false) or the
    // notice of another client's (true).
    long sendMessageTypes(bool notification, unsigned int bitmap,
                          const std::string& application, unsigned int activeClientPolicy,
                          unsigned int sameApplicationCount);
    // Writes one message (blocking). A request (not a response, cookie not 0) gets the
    // next process-wide request id in its header and a pending record; requestId, when
    // given, receives the id in the header as written.
    long writeIpc(CIpcMessage& message, unsigned int* requestId);
    // Depot only: arms the first read of an accepted connection.
    long initiateIpcReads();
    // Closes the connection: unless the peer announced its own closing, sends the closing
    // message and, if asked, waits up to timeoutMs for the peer to close its end. Returns
    // the socket transport's termination status. Pending records are kept.
    long terminateIpcConnection(bool waitForPeerClose, unsigned int timeoutMs);

    // Removes the first pending record with the cookie and request id of info (the
    // transport id is not compared): 0, or IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND.
    long verifyResponseInfo(const CIpcResponseInfo& info);
    // Removes the first pending record with that request id.
    void deregisterResponseInfo(unsigned int requestId);
    // Removes every pending record with that cookie: later responses to it are dropped.
    void deregisterResponseInfo(const IIpcResponseCB* cookie);

    // Depot only: reads what the client has sent now rather than at the next wait.
    void triggerImmediateRead();
    bool isDepotTransport() const { return m_pDepotCB != nullptr; }
    size_t getQueuedWriteBytes() const { return m_queuedWriteBytes; }
    // The peer's address (the client's end, on a depot transport); zeros while unconnected.
    const sockaddr_storage* getPeerAddress() const;
    const sockaddr_storage* getLocalAddress() const;

    // Replaces the listener-owner lookup; null restores the default.
    void setPeerOwnerLookup(PeerOwnerLookup lookup);

    bool isConnected() const { return m_pSocketTransport != nullptr; }
    // The bitmap of the last negotiation answer (0 before it and after termination).
    unsigned int getNegotiatedBitmap() const { return m_negotiatedBitmap; }
    // True while a read completion is being processed (a depot must not delete the
    // transport then).
    bool isInReadCallback() const { return m_bInReadCallback; }
    size_t getPendingResponseCount() const { return m_pendingResponses.size(); }

    // ISocketTransportCB. Connects and writes are synchronous, so the initiate and write
    // completions are not expected and are only logged.
    void OnTransportInitiateComplete(long result) override;
    void OnSocketReadComplete(long result, unsigned char* data, unsigned int count,
                              void* context) override;
    void OnSocketWriteComplete(long result, unsigned char* data, unsigned int count,
                               void* context) override;

protected:
    // Next request id: starts at 1, 0xFFFFFFFF is followed by 1, so 0 is never given.
    static uint32_t sm_requestMsgIdGenerator;
    static CManualLock sm_reqMsgIdGeneratorLock;

private:
    // What a negotiation message yielded, also when reading it failed part-way.
    struct NegotiationInfo
    {
        unsigned int bitmap = 0;
        std::string application;
        unsigned int activeClientPolicy = 0;
        unsigned int sameApplicationCount = 0;
    };

    static uint32_t takeRequestId();
    long initiateIpcReadsInternal();
    // Refuses a listener that belongs to anyone but root or this process's user.
    long checkListenerOwner();
    // Takes the connection down; the closing message is sent only when sendClosing is set
    // (never to a listener that was refused).
    long terminateInternal(bool sendClosing, bool waitForPeerClose, unsigned int timeoutMs);
    // Steps of a read completion: the checks, the payload read, the delivery. payloadArmed
    // is set when the payload read was armed (nothing is delivered yet).
    long processReadCompletion(CPacketMetaData* record, unsigned char* data, unsigned int count,
                               bool& payloadArmed, NegotiationInfo& negotiation);
    long continueIpcRead(unsigned int totalLength);
    long deliverMessage(CIpcMessage& message, NegotiationInfo& negotiation);
    long deliverNegotiation(CIpcMessage& message, NegotiationInfo& negotiation);
    // Wipes the header buffer and releases a message read in two steps.
    void releaseReadState();
    void resetConnectionState();
    void addPendingResponse(const CIpcResponseInfo& info);
    // Every write of a depot transport: what the socket takes now, the rest queued.
    long writeDepot(const CIpcMessage& message);
    // The depot side's closing message: only when nothing is queued, and never waiting.
    void writeClosingNow();
    long buildHeaderBuffer();

    // Null while unconnected. The destructor releases it before the buffers it reads into.
    std::unique_ptr<CTcpTransport> m_pSocketTransport;
    IIpcTransportBaseCB* m_pGeneralCB = nullptr;
    IIpcTransportCB* m_pClientCB = nullptr;
    IIpcTransportDepotCB* m_pDepotCB = nullptr;
    unsigned int m_negotiatedBitmap = 0;
    void* m_pCallbackContext = nullptr;
    // The target of every header read: a 26-byte message block, so that a header-only
    // message is delivered from it without a copy.
    CIpcMessagePtr m_pHeaderMessage;
    CPacketMetaData m_headerRecord;
    // The message being read in two steps and its read record; null between messages.
    CIpcMessagePtr m_pPayloadMessage;
    std::unique_ptr<CPacketMetaData> m_pPayloadRecord;
    bool m_bPeerClosing = false;
    bool m_bNegotiationPending = false;
    bool m_bInReadCallback = false;
    // Requests written and not yet answered, oldest first.
    std::deque<CIpcResponseInfo> m_pendingResponses;
    // Depot side: messages (or their unsent tails) handed to the socket's write queue, in
    // order; each is released when its write completes.
    struct QueuedWrite
    {
        CIpcMessagePtr message;
        unsigned int offset;
    };
    std::deque<QueuedWrite> m_writeQueue;
    size_t m_queuedWriteBytes = 0;
    PeerOwnerLookup m_peerOwnerLookup = &LookupPeerOwnerInKernelTables;
};

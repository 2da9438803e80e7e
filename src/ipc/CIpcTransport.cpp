// One end of the local IPC link, client or depot side; see CIpcTransport.h.
#include "ipc/CIpcTransport.h"

#include "common/CAppLog.h"
#include "ipc/CIpcClosingTlv.h"
#include "ipc/CMessageTypeBitmapTlv.h"
#include "ipc/IIpcResponseCB.h"
#include "ipc/IIpcTransportCB.h"
#include "ipc/IIpcTransportDepotCB.h"
#include "ipc/IpcTransportStatus.h"
#include "ipc/TlvStatus.h"
#include "net/CIPAddr.h"
#include "net/CTcpTransport.h"
#include "platform/CTcpSocketOwner.h"

#include <algorithm>
#include <string.h>
#include <unistd.h>

// Process-wide settings that start from the class constants and, being mutable statics, apply to
// every transport at once. connectIpc reads the first two and writeDepot the third, each at the
// moment of use, so a change reaches an existing transport on its next such call.
unsigned int CIpcTransport::sm_lingerSeconds = CIpcTransport::LINGER_SECONDS;
unsigned int CIpcTransport::sm_peerCloseWaitMs = CIpcTransport::PEER_CLOSE_WAIT_MS;
size_t CIpcTransport::sm_maxQueuedWriteBytes = CIpcTransport::MAX_QUEUED_WRITE_BYTES;
// One counter serves all transports of the process, which is why it has its own static lock. It
// starts at 1, and takeRequestId skips 0 when it wraps.
uint32_t CIpcTransport::sm_requestMsgIdGenerator = 1;
CManualLock CIpcTransport::sm_reqMsgIdGeneratorLock(500, "CIpcTransport::sm_reqMsgIdGeneratorLock");

namespace {
// deliverMessage compares a cookie with this value before it treats the cookie as a pointer: all
// ones selects the general callback and is not the address of a response object.
constexpr uint64_t IPC_GENERAL_CALLBACK_COOKIE = ~static_cast<uint64_t>(0);
}  // namespace

// Default for m_peerOwnerLookup. The listener's end goes first and ours second, so the socket
// looked up is the peer's and not our own half of the same connection. Zero means that uid was
// filled in.
int CIpcTransport::LookupPeerOwnerInKernelTables(const sockaddr_storage& listenerEnd,
                                                 const sockaddr_storage& ourEnd, uid_t& uid)
{
    return CTcpSocketOwner().FindOwner(listenerEnd, ourEnd, uid);
}

// Makes a client-side transport: setting m_pClientCB is what marks the role that later methods
// test. No socket exists yet, as connectIpc creates it. A null callback ends construction before
// the header buffer is built, so the caller must check result before using the object.
CIpcTransport::CIpcTransport(long& result, IIpcTransportCB* callback, void* context)
    : m_pGeneralCB(callback), m_pClientCB(callback), m_pCallbackContext(context)
{
    if (callback == nullptr) {
        result = IPCTRANSPORT_ERROR_BAD_PARAMETER;
        return;
    }
    result = buildHeaderBuffer();
}

// Makes a depot-side transport around a connection that is already accepted. The socket is kept in
// a local until every check has passed, so after a failure m_pSocketTransport stays null and later
// calls report that the transport is not initialized. Reading does not start here: the owner calls
// initiateIpcReads when it is ready.
CIpcTransport::CIpcTransport(long& result, CAcceptedSocketInfo& accepted,
                             IIpcTransportDepotCB* callback, void* context)
    : m_pGeneralCB(callback), m_pDepotCB(callback), m_pCallbackContext(context)
{
    if (callback == nullptr) {
        result = IPCTRANSPORT_ERROR_BAD_PARAMETER;
        return;
    }
    result = buildHeaderBuffer();
    if (result != 0) {
        return;
    }
    if (accepted.socketKind != SOCKTYPE_TCP) {
        result = SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
        CAPPLOG_RETURN_CODE('E', "CTcpTransport", result);
        return;
    }
    auto socket = std::make_unique<CTcpTransport>(result, accepted, this);
    if (result != 0) {
        CAPPLOG_RETURN_CODE('E', "CSocketTransport", result);
        return;
    }
    // Answers are small and follow requests at once: without this a client waits for the
    // delayed acknowledgement of its previous message.
    long rc = socket->setTCPNoDelayMode(true);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('W', "CTcpTransport::setTCPNoDelayMode", rc);
    }
    m_pSocketTransport = std::move(socket);
}

// Prepares the one buffer into which every message header is read. An empty message is built just
// to get a block of header size; the id and type given to it do not matter, because its bytes are
// zeroed right away. m_headerRecord points into that block, so m_pHeaderMessage must live as long
// as reads are made.
long CIpcTransport::buildHeaderBuffer()
{
    CIpcMessage* header = nullptr;
    long result = CIpcMessage::buildIpcMessage(header, 0, IPC_MESSAGE_ID_MESSAGE_TYPE_BITMAP,
                                               IPC_MESSAGE_TYPE_ACKNOWLEDGE, CIpcResponseInfo(),
                                               false);
    if (result != 0) {
        CAPPLOG_RETURN_CODE('E', "CIpcMessage::buildIpcMessage", result);
        return result;
    }
    m_pHeaderMessage.reset(header);
    explicit_bzero(header->getBytes(), CIpcMessage::HEADER_LENGTH);
    m_headerRecord.buffer = header->getBytes();
    m_headerRecord.capacity = CIpcMessage::HEADER_LENGTH;
    return 0;
}

// The socket goes first, explicitly, while the read and write buffers it may still point to exist;
// the order in which members are declared then does not matter. No closing message is sent from
// here: an owner that wants one calls terminateIpcConnection before destroying the object.
CIpcTransport::~CIpcTransport()
{
    // The socket transport's destructor closes the socket without calling back.
    m_pSocketTransport.reset();
}

// An unknown depot id leaves port untouched, so the caller must look at the return code before
// using it.
long CIpcTransport::GetDepotPort(IPCDEPOT_ID depot, unsigned short& port)
{
    if (depot != IPCDEPOT_ID_VPN_AGENT) {
        return IPCDEPOT_ERROR_BAD_PARAMETER;
    }
    port = VPN_AGENT_DEPOT_PORT;
    return 0;
}

// Null restores the kernel lookup, so this setter never leaves checkListenerOwner with a null
// function to call.
void CIpcTransport::setPeerOwnerLookup(PeerOwnerLookup lookup)
{
    m_peerOwnerLookup = lookup != nullptr ? lookup : &LookupPeerOwnerInKernelTables;
}

// ---- connecting --------------------------------------------------------------------

long CIpcTransport::connectIpc(CExecutionContext::INSTANCE_ID context, IPCDEPOT_ID depot,
                               unsigned short port)
{
    if (m_pDepotCB != nullptr) {
        return IPCTRANSPORT_ERROR_NOT_PEER_TRANSPORT;
    }
    // Both tests come before the block whose failures end in termination, so a second connect
    // attempt is turned down without harming the connection in use.
    if (m_pSocketTransport != nullptr) {
        return IPCTRANSPORT_ERROR_TRANSPORT_ALREADY_IN_USE;
    }
    long rc = 0;
    // Each failing step names itself here and breaks out, so that one place logs and cleans up.
    // refused is kept apart because that case is already logged and needs a different termination.
    const char* failed = nullptr;
    bool refused = false;
    do {
        // Kept even when its construction fails, so that the termination below releases it.
        m_pSocketTransport = std::make_unique<CTcpTransport>(rc, context, this);
        if (rc != 0) { failed = "CTcpTransport"; break; }
        CIPAddr loopback(rc, "127.0.0.1");
        if (rc != 0) { failed = "CIPAddr::setIPAddress"; break; }
        // Port 0 asks for the depot's own port. With any other value the depot id is not looked
        // at.
        if (port == 0) {
            rc = GetDepotPort(depot, port);
            if (rc != 0) { failed = "CIpcDepot::GetDepotPort"; break; }
        }
        rc = m_pSocketTransport->connectTransport(loopback, port, nullptr, 0, "", "");
        if (rc != 0) { failed = "CSocketTransport::connectTransport"; break; }
        // Any local process may listen on the port first: nothing is sent before the
        // listener is known to be root's or ours. checkListenerOwner logs its refusal.
        rc = checkListenerOwner();
        if (rc != 0) { refused = true; break; }
        rc = m_pSocketTransport->setLingerMode(true, sm_lingerSeconds);
        if (rc != 0) { failed = "CSocketTransport::setLingerMode"; break; }
        // Messages are small and written whole: without this, a message that follows
        // another unanswered one waits for the peer's delayed acknowledgement (~40 ms).
        rc = m_pSocketTransport->setTCPNoDelayMode(true);
        if (rc != 0) { failed = "CTcpTransport::setTCPNoDelayMode"; break; }
        // Reading is armed last, after the listener has been accepted and the socket options are
        // set, so no message from an unchecked listener is read.
        rc = initiateIpcReadsInternal();
        if (rc != 0) { failed = "CIpcTransport::initiateIpcReadsInternal"; break; }
        return 0;
    } while (false);

    if (failed != nullptr) {
        CAPPLOG_RETURN_CODE('E', failed, rc);
    }
    // A closing message is data too, so a refused listener does not get one; after other failures
    // it is sent if the socket did connect. The wait flag is false, so the timeout has no effect
    // here. Termination also drops the socket, which lets connectIpc be tried again, and the
    // caller gets the first failure and not trc.
    long trc = terminateInternal(!refused, false, sm_peerCloseWaitMs);
    if (trc != 0) {
        CAPPLOG_RETURN_CODE('E', "CIpcTransport::terminateIpcConnection", trc);
    }
    return rc;
}

// Decides whether the process behind the connected port may be spoken to. It needs a connected
// socket, since it identifies the listener by the two addresses of this very connection. With an
// effective uid of 1000, an owner of 0 or 1000 passes and 1001 is refused; when we run as root,
// only a listener owned by root passes.
long CIpcTransport::checkListenerOwner()
{
    const sockaddr_storage& listenerEnd = m_pSocketTransport->getRemoteAddress();
    const sockaddr_storage& ourEnd = m_pSocketTransport->getLocalAddress();
    const unsigned int port = CSocketTransport::portOf(listenerEnd);
    const uid_t self = ::geteuid();
    uid_t owner = 0;
    // IPCTRANSPORT_ERROR_BAD_HANDLE is otherwise never raised, so an owner refusal is told
    // apart from every connect and socket failure: the connection made is not one to the
    // agent.
    const int err = m_peerOwnerLookup(listenerEnd, ourEnd, owner);
    // This test must come before the one on owner: owner starts at 0, so a failed lookup would
    // otherwise read as root. An unknown owner is refused just like a wrong one.
    if (err != 0) {
        CAPPLOG_RETURN_CODE_F('E', "CTcpSocketOwner::FindOwner", err,
                              "Refusing the IPC listener on port %u: its owner is unknown, "
                              "expected root or uid %u",
                              port, static_cast<unsigned int>(self));
        return IPCTRANSPORT_ERROR_BAD_HANDLE;
    }
    if (owner != 0 && owner != self) {
        CAPPLOG_DEBUG('E',
                      "Refusing the IPC listener on port %u: it belongs to uid %u, not to root "
                      "or uid %u",
                      port, static_cast<unsigned int>(owner), static_cast<unsigned int>(self));
        return IPCTRANSPORT_ERROR_BAD_HANDLE;
    }
    return 0;
}

// Starts the read loop on the depot side. A client is turned away because connectIpc has already
// armed its first read, and a second one would share the same header buffer.
long CIpcTransport::initiateIpcReads()
{
    if (m_pDepotCB == nullptr) {
        return IPCTRANSPORT_ERROR_NOT_DEPOT_TRANSPORT;
    }
    if (m_pSocketTransport == nullptr) {
        return IPCTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    return initiateIpcReadsInternal();
}

long CIpcTransport::initiateIpcReadsInternal()
{
    if (m_pSocketTransport == nullptr) {
        return IPCTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // Each message starts with a read of exactly one header. The record is emptied first because
    // processReadCompletion tells header from payload by the accumulated length. The record's
    // address travels as the context and comes back in OnSocketReadComplete, so no other read may
    // be pending when this is called.
    m_headerRecord.resetData();
    return m_pSocketTransport->readSocket(m_headerRecord.buffer, m_headerRecord.capacity,
                                          &m_headerRecord);
}

// ---- negotiating -------------------------------------------------------------------

long CIpcTransport::negotiateMessageTypes(unsigned int bitmap, const std::string& application,
                                          unsigned int appOperatingMode)
{
    if (m_pSocketTransport == nullptr) {
        return IPCTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // From here to the write, a failure is told by the return code alone and no callback follows.
    // After success the outcome arrives later through OnNegotiateMessageTypesComplete.
    if (m_pClientCB == nullptr) {
        return IPCTRANSPORT_ERROR_NOT_PEER_TRANSPORT;
    }
    if (application.empty()) {
        return IPCTRANSPORT_ERROR_BAD_PARAMETER;
    }
    long rc = 0;
    CMessageTypeBitmapTlv request(rc, bitmap);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv", rc);
        return rc;
    }
    rc = request.SetApplicationName(application);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv::SetApplicationName", rc);
        return rc;
    }
    rc = request.SetPID(static_cast<int>(::getpid()));
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv::SetPID", rc);
        return rc;
    }
    rc = request.SetAppOperatingMode(appOperatingMode);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv::SetAppOperatingMode", rc);
        return rc;
    }
    // getIpcMessage hands over a raw pointer; it goes into a CIpcMessagePtr as soon as the call
    // has succeeded, so each later return frees it.
    CIpcMessage* raw = nullptr;
    rc = request.getIpcMessage(raw);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv::getIpcMessage", rc);
        return rc;
    }
    CIpcMessagePtr message(raw);
    // Cookie 0: written outside writeIpc, without a request id or pending record.
    rc = m_pSocketTransport->writeSocketBlocking(message->getBytes(), message->getTotalLength());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CSocketTransport::writeSocketBlocking", rc);
        return rc;
    }
    // While this is set, a read failure goes to OnNegotiateMessageTypesComplete instead of the
    // general callback. It is set after the write has succeeded, so a failed write is not reported
    // a second time.
    m_bNegotiationPending = true;
    return 0;
}

// Depot half of the exchange, used both to answer a client and to tell it about another
// application. It writes through writeDepot, so it does not block on a client that is slow to
// read, and a return of 0 can mean that the message is queued and not yet sent.
long CIpcTransport::sendMessageTypes(bool notification, unsigned int bitmap,
                                     const std::string& application,
                                     unsigned int activeClientPolicy,
                                     unsigned int sameApplicationCount)
{
    if (m_pSocketTransport == nullptr) {
        return IPCTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    if (m_pDepotCB == nullptr) {
        return IPCTRANSPORT_ERROR_NOT_DEPOT_TRANSPORT;
    }
    long rc = 0;
    CMessageTypeBitmapTlv answer(rc, bitmap);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv", rc);
        return rc;
    }
    // The flag has to be present: a client treats a message without it as the answer to its own
    // negotiation, so a notification lacking it would end that negotiation with another
    // application's bitmap.
    rc = answer.SetNotificationFlag(notification);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv::SetNotificationFlag", rc);
        return rc;
    }
    // The rest is informative: the message goes without an attribute that cannot be added.
    if (!application.empty()) {
        rc = answer.SetApplicationName(application);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv::SetApplicationName", rc);
        }
    }
    rc = answer.SetActiveClientPolicy(activeClientPolicy);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv::SetActiveClientPolicy", rc);
    }
    rc = answer.SetNumSameAppRegistration(sameApplicationCount);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv::SetNumSameAppRegistration", rc);
    }
    CIpcMessage* raw = nullptr;
    // rc is overwritten here, so a failure to add one of the informative attributes is logged but
    // not returned.
    rc = answer.getIpcMessage(raw);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv::getIpcMessage", rc);
        return rc;
    }
    CIpcMessagePtr message(raw);
    rc = writeDepot(*message);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CSocketTransport::writeSocket", rc);
    }
    return rc;
}

// Does nothing on a client transport or once the socket is gone, so the caller needs no check of
// its own.
void CIpcTransport::triggerImmediateRead()
{
    if (m_pDepotCB != nullptr && m_pSocketTransport != nullptr) {
        m_pSocketTransport->triggerImmediateRead();
    }
}

// Null when there is no socket. The pointer comes from the socket transport, so use it before the
// connection is terminated and do not keep it.
const sockaddr_storage* CIpcTransport::getPeerAddress() const
{
    return m_pSocketTransport != nullptr ? &m_pSocketTransport->getRemoteAddress() : nullptr;
}

const sockaddr_storage* CIpcTransport::getLocalAddress() const
{
    return m_pSocketTransport != nullptr ? &m_pSocketTransport->getLocalAddress() : nullptr;
}

// ---- writing -----------------------------------------------------------------------

uint32_t CIpcTransport::takeRequestId()
{
    // The generator is shared by transports that may run on different threads, so reading and
    // advancing it must be one step under the lock.
    CManualLockGuard guard(sm_reqMsgIdGeneratorLock);
    const uint32_t id = sm_requestMsgIdGenerator;
    // After 0xFFFFFFFF the next id is 1, so 0 is never handed out as a request id.
    sm_requestMsgIdGenerator = id == 0xFFFFFFFFU ? 1 : id + 1;
    return id;
}

// Keeps the list bounded when peers do not answer: at the limit the oldest record makes room for
// the new one. An answer that still arrives for the evicted request finds no record and is dropped
// in deliverMessage.
void CIpcTransport::addPendingResponse(const CIpcResponseInfo& info)
{
    if (m_pendingResponses.size() >= MAX_PENDING_RESPONSES) {
        // This reference points into the list, so it must not be used after pop_front.
        const CIpcResponseInfo& oldest = m_pendingResponses.front();
        CAPPLOG_DEBUG('W',
                      "%zu IPC requests await a response: the oldest (request id %u) is no "
                      "longer awaited",
                      m_pendingResponses.size(), oldest.GetRequestId());
        m_pendingResponses.pop_front();
    }
    m_pendingResponses.push_back(info);
}

// Common way out for requests and responses on both sides. The message is not const because a
// request that expects an answer gets its id written into it here. On the depot side, success
// means sent or queued.
long CIpcTransport::writeIpc(CIpcMessage& message, unsigned int* requestId)
{
    if (m_pSocketTransport == nullptr) {
        return IPCTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // The length written is the header's: it must lie inside the message's block.
    long rc = message.validate();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CIpcMessage::validate", rc);
        return rc;
    }
    bool registered = false;
    CIpcResponseInfo record;
    // A response keeps the id of the request it answers, and a request with cookie 0 expects no
    // answer, so neither gets a new id or a record. For the others the routing is copied after the
    // id is set, since that id is what the answer will be matched by. The record is added before
    // the write, so that it exists however soon the answer comes.
    if (!message.isResponse() && message.getResponseCookie() != 0) {
        message.setRequestId(takeRequestId());
        record = message.getResponseInfo();
        addPendingResponse(record);
        registered = true;
    }
    if (m_pDepotCB != nullptr) {
        rc = writeDepot(message);
    } else {
        rc = m_pSocketTransport->writeSocketBlocking(message.getBytes(), message.getTotalLength());
    }
    if (rc == 0) {
        // The id is reported only after success; on failure the caller's variable is left as it
        // was. For a message that was not registered, this is the id it already carried.
        if (requestId != nullptr) {
            *requestId = message.getRequestId();
        }
        return 0;
    }
    CAPPLOG_RETURN_CODE('E', "CSocketTransport::writeSocketBlocking", rc);
    // An unsent request will get no answer, so its record is taken back through the same lookup
    // that a response uses. If that lookup fails, its code is returned in place of the write
    // error.
    if (registered) {
        long vrc = verifyResponseInfo(record);
        if (vrc != 0) {
            CAPPLOG_RETURN_CODE('E', "CIpcTransport::verifyResponseInfo", vrc);
            return vrc;
        }
    }
    return rc;
}

// Sends without blocking, so that one client cannot hold up the depot. Say the message has 100
// bytes and the socket takes 40: a copy is queued with offset 40, the socket is asked to write the
// other 60, and m_queuedWriteBytes grows by 60 until OnSocketWriteComplete takes them off again.
long CIpcTransport::writeDepot(const CIpcMessage& message)
{
    const unsigned int total = message.getTotalLength();
    unsigned int sent = 0;
    // The direct attempt is allowed only with nothing queued; otherwise this message would
    // overtake, or land in the middle of, one that is still waiting.
    if (m_writeQueue.empty()) {
        long rc = m_pSocketTransport->writeSocketNow(message.getBytes(), total, sent);
        if (rc != 0) {
            return rc;
        }
        if (sent == total) {
            return 0;
        }
    } else if (m_queuedWriteBytes >= sm_maxQueuedWriteBytes ||
               m_writeQueue.size() >= MAX_QUEUED_WRITES) {
        // The client has stopped reading: no more of its messages are kept.
        CAPPLOG_DEBUG('W', "IPC client does not read: %zu bytes wait for it, message id %u refused",
                      m_queuedWriteBytes, static_cast<unsigned int>(message.getId()));
        // The limit is tested on what already waits, without the new message, so the last one
        // accepted may carry the total past sm_maxQueuedWriteBytes. No byte of the refused message
        // has been written, so the stream stays intact.
        return SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK;
    }
    // The socket took part of it (or nothing, or an earlier message still waits): the rest
    // goes out in order from the socket's write queue, from a copy that the queue owns.
    CIpcMessage* raw = nullptr;
    long rc = message.copyIpcMessage(raw);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CIpcMessage::copyIpcMessage", rc);
        return rc;
    }
    // The queue entry owns the copy through a pointer, so moving the entry into the queue does not
    // move the bytes the socket is writing from. If writeSocket fails, the entry is never queued
    // and the copy is freed on return.
    QueuedWrite queued{CIpcMessagePtr(raw), sent};
    rc = m_pSocketTransport->writeSocket(queued.message->getBytes() + sent, total - sent, nullptr);
    if (rc != 0) {
        return rc;
    }
    m_queuedWriteBytes += total - sent;
    m_writeQueue.push_back(std::move(queued));
    return 0;
}

// Best effort with a single non-blocking attempt: a short write is not followed up and a failure
// is only logged, because the connection is about to be terminated anyway. With writes still
// queued, a closing message could also fall inside a message that is partly sent.
void CIpcTransport::writeClosingNow()
{
    if (!m_writeQueue.empty()) {
        return;  // a client that does not read gets no closing message either
    }
    long rc = 0;
    CIpcClosingTlv closing(rc);
    CIpcMessage* raw = nullptr;
    if (rc == 0) {
        rc = closing.getIpcMessage(raw);
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CIpcClosingTlv::getIpcMessage", rc);
        return;
    }
    CIpcMessagePtr message(raw);
    unsigned int sent = 0;
    rc = m_pSocketTransport->writeSocketNow(message->getBytes(), message->getTotalLength(), sent);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('I', "CSocketTransport::writeSocketNow", rc);
    }
}

// ---- pending responses -------------------------------------------------------------

long CIpcTransport::verifyResponseInfo(const CIpcResponseInfo& info)
{
    // Cookie and request id must both match; the transport id is not compared. The record is
    // removed when found, so a request accepts one answer and a second one with the same pair
    // returns not found.
    auto it = std::find_if(m_pendingResponses.begin(), m_pendingResponses.end(),
                           [&info](const CIpcResponseInfo& p) {
                               return p.GetResponseCookieValue() == info.GetResponseCookieValue() &&
                                      p.GetRequestId() == info.GetRequestId();
                           });
    if (it == m_pendingResponses.end()) {
        return IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND;
    }
    m_pendingResponses.erase(it);
    return 0;
}

// Gives up waiting for one request. An unknown id is ignored, and an answer that arrives later is
// dropped in deliverMessage.
void CIpcTransport::deregisterResponseInfo(unsigned int requestId)
{
    auto it = std::find_if(m_pendingResponses.begin(), m_pendingResponses.end(),
                           [requestId](const CIpcResponseInfo& p) {
                               return p.GetRequestId() == requestId;
                           });
    if (it != m_pendingResponses.end()) {
        m_pendingResponses.erase(it);
    }
}

// Drops every request made with this cookie. A response object must be withdrawn this way before
// it is destroyed, since deliverMessage calls through the cookie of any record that still matches.
void CIpcTransport::deregisterResponseInfo(const IIpcResponseCB* cookie)
{
    std::erase_if(m_pendingResponses, [cookie](const CIpcResponseInfo& p) {
        return p.GetResponseCookie() == cookie;
    });
}

// ---- reading -----------------------------------------------------------------------

void CIpcTransport::OnSocketReadComplete(long result, unsigned char* data, unsigned int count,
                                         void* context)
{
    // Set for as long as completion handling and its callbacks run, and cleared on each way out.
    m_bInReadCallback = true;
    if (result == SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED) {
        // The connection is being terminated: end quietly.
        releaseReadState();
        m_bInReadCallback = false;
        return;
    }
    // Declared out here so that a failure report can still pass on the attributes decoded before
    // the failure.
    NegotiationInfo negotiation;
    long status = result;
    if (status != 0) {
        CAPPLOG_RETURN_CODE('E', "CSocketTransport::readSocket", status);
    } else {
        bool payloadArmed = false;
        status = processReadCompletion(static_cast<CPacketMetaData*>(context), data, count,
                                       payloadArmed, negotiation);
        // A payload read is now pending on the message and record just created, so they must not
        // be released below.
        if (status == 0 && payloadArmed) {
            m_bInReadCallback = false;
            return;
        }
    }
    // By now the callbacks have returned, and this frees or wipes the message they were given. A
    // receiver that needs the content later has to copy it.
    releaseReadState();

    if (status == 0) {
        // A callback must not terminate the transport, but reading needs a socket.
        if (m_pSocketTransport != nullptr) {
            // The next header is requested only after the current message has been delivered, so
            // messages are handled one at a time and the header buffer is free for reuse.
            long rc = initiateIpcReadsInternal();
            if (rc != 0) {
                CAPPLOG_RETURN_CODE('E', "CSocketTransport::readSocket", rc);
                m_pGeneralCB->OnIpcMessageReceived(rc, nullptr, m_pCallbackContext);
            }
        }
    } else if (m_bNegotiationPending && m_pClientCB != nullptr) {
        // Reading has ended: the failure is reported once, to whoever waits.
        m_bNegotiationPending = false;
        // The bitmap is given as 0 on failure, while the other values may be partly filled if the
        // failing message was the negotiation answer itself. A closing message from the peer also
        // ends a pending negotiation this way.
        m_pClientCB->OnNegotiateMessageTypesComplete(status, 0, negotiation.application,
                                                     negotiation.activeClientPolicy,
                                                     negotiation.sameApplicationCount,
                                                     m_pCallbackContext);
    } else {
        m_pGeneralCB->OnIpcMessageReceived(status, nullptr, m_pCallbackContext);
    }
    m_bInReadCallback = false;
}

// Turns one finished read into the next step, chosen by the bytes gathered so far. For a message
// of 100 bytes, the first completion brings the record to 26 and arms a read of 74 with
// payloadArmed set; the second brings the payload record from 26 to 100, which equals the total,
// and the message is delivered. A non-zero return ends reading on this connection.
long CIpcTransport::processReadCompletion(CPacketMetaData* record, unsigned char* data,
                                          unsigned int count, bool& payloadArmed,
                                          NegotiationInfo& negotiation)
{
    if (record == nullptr || data == nullptr || record->buffer == nullptr) {
        return IPCTRANSPORT_ERROR_NULL_POINTER;
    }
    long rc = record->addDataLength(count);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CPacketMetaData::addDataLength", rc);
        return rc;
    }
    CIpcMessage* complete = nullptr;
    if (record->dataLength == CIpcMessage::HEADER_LENGTH) {
        // A payload record starts at the header length, so it would show this length only if its
        // read brought no bytes. That is an error and must not be parsed as a new header.
        if (record != &m_headerRecord) {
            CAPPLOG_DEBUG('E', "Expected internal meta data buffer");
            return IPCTRANSPORT_ERROR_UNEXPECTED;
        }
        // Magic, a header length of 26 and a total the reader accepts (logged there).
        unsigned int total = 0;
        rc = CIpcMessage::checkIpcHeader(record->buffer, record->dataLength, total);
        if (rc != 0) {
            return rc;
        }
        if (total > CIpcMessage::HEADER_LENGTH) {
            rc = continueIpcRead(total);
            if (rc != 0) {
                CAPPLOG_RETURN_CODE('E', "CIpcMessage::continueIpcRead", rc);
                return rc;
            }
            payloadArmed = true;
            return 0;
        }
        // The total equals the header length, so there is no payload to wait for and the header
        // buffer itself is delivered as the message.
        complete = m_pHeaderMessage.get();
    } else if (record->dataLength < CIpcMessage::HEADER_LENGTH) {
        return IPCTRANSPORT_ERROR_TOO_FEW_BYTES_READ;
    } else {
        if (record != m_pPayloadRecord.get() || m_pPayloadMessage == nullptr) {
            CAPPLOG_DEBUG('E', "Unexpected IPC read record");
            return IPCTRANSPORT_ERROR_UNEXPECTED;
        }
        // A short payload is an error and is not continued: 30 of 74 expected bytes give 56, which
        // differs from the total of 100.
        if (record->dataLength != m_pPayloadMessage->getTotalLength()) {
            return IPCTRANSPORT_ERROR_MISMATCHED_BYTES_READ;
        }
        complete = m_pPayloadMessage.get();
    }
    return deliverMessage(*complete, negotiation);
}

// Second stage of a read: builds a message of the full length from the header already received and
// reads the rest into it, so the payload needs no further copy. The total must have passed
// checkIpcHeader and exceed the header length, or the subtraction below leaves nothing to read.
long CIpcTransport::continueIpcRead(unsigned int totalLength)
{
    CIpcMessage* raw = nullptr;
    long rc = CIpcMessage::buildIpcMessage(raw, m_headerRecord.buffer, CIpcMessage::HEADER_LENGTH,
                                           totalLength);
    if (rc != 0) {
        return rc;
    }
    m_pPayloadMessage.reset(raw);
    m_pPayloadRecord = std::make_unique<CPacketMetaData>();
    m_pPayloadRecord->buffer = raw->getBytes();
    m_pPayloadRecord->capacity = totalLength;
    // The header counts as already read, so that after the payload arrives the sum can be compared
    // with the message's total length.
    m_pPayloadRecord->dataLength = CIpcMessage::HEADER_LENGTH;
    // Straight into the message's own buffer, behind its header.
    rc = m_pSocketTransport->readSocket(raw->getBytes() + CIpcMessage::HEADER_LENGTH,
                                        totalLength - CIpcMessage::HEADER_LENGTH,
                                        m_pPayloadRecord.get());
    // No read was armed, so nothing else points to these two and they can go at once.
    if (rc != 0) {
        m_pPayloadRecord.reset();
        m_pPayloadMessage.reset();
    }
    return rc;
}

// Routes one complete message. Closing and bitmap messages are picked out first because neither is
// looked up among the pending responses. The return value decides whether reading goes on: zero
// for a message that was handled or dropped, non-zero to stop the loop.
long CIpcTransport::deliverMessage(CIpcMessage& message, NegotiationInfo& negotiation)
{
    const IPC_MESSAGE_ID id = message.getId();
    if (id == IPC_MESSAGE_ID_IPC_CLOSING) {
        // Makes terminateInternal skip its own closing message. The error returned next is
        // deliberate: it stops the read loop and tells the owner that the peer is leaving.
        m_bPeerClosing = true;
        return IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN;
    }
    if (id == IPC_MESSAGE_ID_MESSAGE_TYPE_BITMAP) {
        return deliverNegotiation(message, negotiation);
    }
    if (!message.isResponse()) {
        m_pGeneralCB->OnIpcMessageReceived(0, &message, m_pCallbackContext);
        return 0;
    }
    const CIpcResponseInfo routing = message.getResponseInfo();
    // The record is removed before the receiver is called, so a callback may send another request
    // or deregister its cookie without disturbing this lookup.
    long rc = verifyResponseInfo(routing);
    if (rc != 0) {
        // Answered twice, answered after it was given up, or never asked: the link stays up.
        CAPPLOG_RETURN_CODE_F('E', "CIpcTransport::verifyResponseInfo", rc,
                              "response id %u, request id %u dropped",
                              static_cast<unsigned int>(id), routing.GetRequestId());
        return 0;
    }
    // Reached only for a cookie that writeIpc registered. Since it does not register cookie 0, the
    // pointer used in the other branch cannot be null.
    if (routing.GetResponseCookieValue() == IPC_GENERAL_CALLBACK_COOKIE) {
        m_pGeneralCB->OnIpcMessageReceived(0, &message, m_pCallbackContext);
    } else {
        // The cookie matched a request this transport wrote: it is the address of the
        // requester's response object in this process.
        routing.GetResponseCookie()->OnIpcResponseReceived(&message);
    }
    return 0;
}

// Handles the bitmap message for both roles: a client's answer, a client's notification about
// another application, or a request received by the depot. What is decoded lands in the caller's
// negotiation object, also when a later attribute fails.
long CIpcTransport::deliverNegotiation(CIpcMessage& message, NegotiationInfo& negotiation)
{
    long rc = 0;
    CMessageTypeBitmapTlv answer(rc, message);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv", rc);
        return rc;
    }
    rc = answer.GetMessageTypeBitmap(negotiation.bitmap);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv::GetMessageTypeBitmap", rc);
        return rc;
    }
    // The rest is optional: an absent attribute is fine, any other failure is not.
    long status = 0;
    // Each getter is still tried after one has failed, so all failures are logged, but the first
    // one is what gets returned. A missing attribute leaves the default in place.
    auto optional = [&status](long getterRc, const char* getter) {
        if (getterRc != 0 && getterRc != TLV_ERROR_NO_ATTRIBUTE) {
            CAPPLOG_RETURN_CODE('E', getter, getterRc);
            if (status == 0) status = getterRc;
        }
    };
    bool notification = false;
    optional(answer.GetApplicationName(negotiation.application),
             "CMessageTypeBitmapTlv::GetApplicationName");
    optional(answer.GetActiveClientPolicy(negotiation.activeClientPolicy),
             "CMessageTypeBitmapTlv::GetActiveClientPolicy");
    optional(answer.GetNotificationFlag(notification),
             "CMessageTypeBitmapTlv::GetNotificationFlag");
    optional(answer.GetNumSameAppRegistration(negotiation.sameApplicationCount),
             "CMessageTypeBitmapTlv::GetNumSameAppRegistration");
    if (status != 0) {
        return status;
    }
    // A notification describes another application, so this connection's negotiated bitmap and a
    // negotiation still pending are left as they are.
    if (notification) {
        if (m_pClientCB != nullptr) {
            m_pClientCB->OnOtherApplicationNegotiation(negotiation.bitmap, negotiation.application,
                                                       m_pCallbackContext);
        } else {
            CAPPLOG_DEBUG('E', "Bitmap message notification received by a Depot transport");
        }
        return 0;
    }
    // Both fields are updated before the callback. If a client starts a new negotiation from
    // inside it, clearing the flag afterwards would wipe out the new one.
    m_negotiatedBitmap = negotiation.bitmap;
    m_bNegotiationPending = false;
    if (m_pClientCB != nullptr) {
        m_pClientCB->OnNegotiateMessageTypesComplete(0, negotiation.bitmap, negotiation.application,
                                                     negotiation.activeClientPolicy,
                                                     negotiation.sameApplicationCount,
                                                     m_pCallbackContext);
    } else if (m_pDepotCB != nullptr) {
        // The depot callback gets the message itself, which has already been decoded once without
        // error, and can answer with sendMessageTypes.
        m_pDepotCB->OnNegotiateMessageTypesRequest(message, m_pCallbackContext);
    }
    return 0;
}

// Brings the read buffers back to the state before a header read. Call it only when no read is
// pending on them: it frees the payload buffer and wipes the header. The record goes before the
// message it points into.
void CIpcTransport::releaseReadState()
{
    m_pPayloadRecord.reset();
    m_pPayloadMessage.reset();
    // Null if construction failed before the header buffer was built.
    if (m_pHeaderMessage != nullptr) {
        explicit_bzero(m_pHeaderMessage->getBytes(), CIpcMessage::HEADER_LENGTH);
    }
    m_headerRecord.resetData();
}

// connectIpc goes by the return value of connectTransport and waits for no completion, so a call
// here is unexpected and only logged.
void CIpcTransport::OnTransportInitiateComplete(long /*result*/)
{
    CAPPLOG_RETURN_CODE('E', "CIpcTransport::OnTransportInitiateComplete",
                        IPCTRANSPORT_ERROR_NOT_IMPLEMENTED);
}

void CIpcTransport::OnSocketWriteComplete(long result, unsigned char* data, unsigned int /*count*/,
                                          void* /*context*/)
{
    // The completion is matched by address: data must be where the front entry's unsent part
    // begins, so with an offset of 40 it is the start of the message plus 40. The test for an
    // empty queue has to come before front() is used.
    if (m_pDepotCB == nullptr || m_writeQueue.empty() ||
        data != m_writeQueue.front().message->getBytes() + m_writeQueue.front().offset) {
        // Client writes are blocking; a depot write completes in queue order.
        CAPPLOG_RETURN_CODE('E', "CIpcTransport::OnSocketWriteComplete",
                            IPCTRANSPORT_ERROR_NOT_IMPLEMENTED);
        return;
    }
    const QueuedWrite& front = m_writeQueue.front();
    // Takes off what writeDepot added for this entry, whatever the result or reported count, so
    // the total keeps matching the queue. The reference is dead after the pop.
    m_queuedWriteBytes -= front.message->getTotalLength() - front.offset;
    m_writeQueue.pop_front();
    if (result != 0 && result != SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED) {
        // Reported like a failed read: the owner takes the connection down.
        CAPPLOG_RETURN_CODE('E', "CSocketTransport::writeSocket", result);
        // Called last, with the queue and its byte count already consistent, so whatever the owner
        // does in response starts from a correct state.
        m_pGeneralCB->OnIpcMessageReceived(result, nullptr, m_pCallbackContext);
    }
}

// ---- closing -----------------------------------------------------------------------

long CIpcTransport::terminateIpcConnection(bool waitForPeerClose, unsigned int timeoutMs)
{
    // A closing message is asked for on this path; only connectIpc, after refusing a listener,
    // goes without it.
    return terminateInternal(true, waitForPeerClose, timeoutMs);
}

// Ends the connection in order: tell the peer, optionally wait for it to close, terminate the
// socket, then free the buffers. Trouble with the closing message or the wait is logged but does
// not stop the rest, and the result is that of terminateConnection. Calling it again, or without a
// socket, just resets the state and returns 0.
long CIpcTransport::terminateInternal(bool sendClosing, bool waitForPeerClose,
                                      unsigned int timeoutMs)
{
    if (m_pSocketTransport == nullptr) {
        resetConnectionState();
        return 0;
    }
    // Nothing to tell a peer that announced its own closing, or one never connected to.
    // The depot side never waits on a client.
    if (sendClosing && !m_bPeerClosing && m_pSocketTransport->isConnected() &&
        m_pDepotCB != nullptr) {
        // The depot uses the non-blocking form, and waitForPeerClose and timeoutMs are not used on
        // this branch.
        writeClosingNow();
    } else if (sendClosing && !m_bPeerClosing && m_pSocketTransport->isConnected()) {
        CAPPLOG_DEBUG('I', "Closing IPC connection with '%d'ms timeout for peer closure",
                      waitForPeerClose ? static_cast<int>(timeoutMs) : 0);
        bool written = false;
        long rc = 0;
        CIpcClosingTlv closing(rc);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CIpcClosingTlv", rc);
        } else {
            CIpcMessage* raw = nullptr;
            rc = closing.getIpcMessage(raw);
            if (rc != 0) {
                CAPPLOG_RETURN_CODE('E', "CIpcClosingTlv::getIpcMessage", rc);
            } else {
                CIpcMessagePtr message(raw);
                rc = m_pSocketTransport->writeSocketBlocking(message->getBytes(),
                                                             message->getTotalLength());
                if (rc != 0) {
                    CAPPLOG_RETURN_CODE('E', "CSocketTransport::writeSocketBlocking", rc);
                } else {
                    written = true;
                }
            }
        }
        // Waiting makes sense only if the closing message went out; otherwise the peer has not
        // been told to close and the whole timeout could pass for nothing.
        if (written && waitForPeerClose) {
            rc = m_pSocketTransport->waitForSocketClose(timeoutMs);
            if (rc == SOCKETTRANSPORT_ERROR_SHUTDOWN_TIMEOUT) {
                CAPPLOG_DEBUG('E',
                              "IPC peer has not closed socket. IPC connection will not "
                              "terminate cleanly. Wait timeout was %d ms",
                              static_cast<int>(timeoutMs));
            } else if (rc != 0) {
                CAPPLOG_RETURN_CODE('E', "CSocketTransport::waitForSocketClose", rc);
            }
        }
    }
    // A read still pending completes with SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED and
    // ends quietly.
    long rc = m_pSocketTransport->terminateConnection();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CSocketTransport::terminateConnection", rc);
    }
    // The socket transport must be destroyed before the reset, which frees the queued writes and
    // the read buffers it was given pointers to.
    m_pSocketTransport.reset();
    resetConnectionState();
    return rc;
}

void CIpcTransport::resetConnectionState()
{
    // The socket transport that wrote from these buffers is gone.
    m_writeQueue.clear();
    // Has to follow the queue to zero, or bytes that no longer exist would count against the write
    // limit. Clearing the flags below lets a client connect again without carrying over the old
    // peer's closing or an unfinished negotiation.
    m_queuedWriteBytes = 0;
    m_negotiatedBitmap = 0;
    m_bPeerClosing = false;
    m_bNegotiationPending = false;
    // waitForSocketClose may have taken the pending read back without completing it.
    releaseReadState();
}

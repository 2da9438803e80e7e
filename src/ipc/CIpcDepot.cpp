// The listening side of the local IPC link; see CIpcDepot.h.
#include "ipc/CIpcDepot.h"

#include "common/CAppLog.h"
#include "common/CInstanceSmartPtr.h"
#include "ipc/CAcknowledge.h"
#include "ipc/CIpcMessage.h"
#include "ipc/CMessageTypeBitmapTlv.h"
#include "ipc/IIpcDepotMessageCB.h"
#include "ipc/IpcTransportStatus.h"
#include "ipc/TlvStatus.h"
#include "net/CIPAddr.h"
#include "net/CTcpListenTransport.h"

#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

template class CRefCountedSingleton<CIpcDepot, 0x05>;

// Raised by markTransportForDeletion() and recomputed by eliminateMarkedTransports(), so that
// cleanupDepot() can tell without taking the instance whether there is work.
std::atomic<bool> CIpcDepot::sm_bTransportsToDelete{false};

namespace {

constexpr const char* LOOPBACK = "127.0.0.1";

bool holdsMaster(unsigned int bitmap)
{
    return (bitmap & CIpcDepot::MASTER_BIT) != 0;
}

bool holdsMgmt(unsigned int bitmap)
{
    return (bitmap & CIpcDepot::MGMT_BIT) != 0;
}

// An exact comparison, unlike the two bit tests above: a bitmap with one more or one fewer bit is
// not diminished.
bool isDiminished(unsigned int bitmap)
{
    return bitmap == CIpcDepot::DIMINISHED_BITMAP;
}

}  // namespace

// The effective user is the default that isPeerAllowed() compares clients with; setDepotUser()
// replaces it.
CIpcDepot::CIpcDepot() : m_listenLock(500, "CIpcDepot::m_listenLock"), m_depotUser(::geteuid()) {}

// The listener, which calls back into this object, goes before the trackers, so no client can be
// accepted while they are being dropped. The handlers are plain pointers owned elsewhere; clearing
// the map only forgets them.
CIpcDepot::~CIpcDepot()
{
    CManualLockGuard guard(m_listenLock);
    if (m_pListenTransport != nullptr) {
        long rc = m_pListenTransport->terminateListening();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CTcpListenTransport::terminateListening", rc);
        }
        m_pListenTransport.reset();
    }
    dropAllTrackers();
    m_handlers.clear();
}

long CIpcDepot::CreateSingletonInstance(CIpcDepot*& out)
{
    long rc = createInstance(out, IfRegistered::REFUSE, "CIpcDepot", [](long& result) {
        result = 0;
        return new CIpcDepot();
    });
    return rc == SINGLETON_ERROR_ALREADY_INITIALIZED ? IPCDEPOT_ERROR_INSTANCE_ALREADY_EXISTS : rc;
}

long CIpcDepot::GetDepotPort(IPCDEPOT_ID depot, unsigned short& port)
{
    return CIpcTransport::GetDepotPort(depot, port);
}

long CIpcDepot::GetDepotToken(std::string& token)
{
    CInstanceSmartPtr<CIpcDepot> depot;
    if (!depot) {
        return IPCDEPOT_ERROR_NO_INSTANCE;
    }
    CManualLockGuard guard(depot->m_listenLock);
    token = depot->m_token;
    return 0;
}

long CIpcDepot::cleanupDepot()
{
    // The common case, nothing marked, ends here on one atomic read.
    if (!sm_bTransportsToDelete.load()) {
        return 0;
    }
    CInstanceSmartPtr<CIpcDepot> depot;
    if (!depot) {
        CAPPLOG_RETURN_CODE('E', "CInstanceSmartPtr<CIpcDepot>", IPCDEPOT_ERROR_NO_INSTANCE);
        return IPCDEPOT_ERROR_NO_INSTANCE;
    }
    depot->eliminateMarkedTransports();
    return 0;
}

void CIpcDepot::setPeerOwnerLookup(CIpcTransport::PeerOwnerLookup lookup)
{
    // Null selects the kernel table lookup, so isPeerAllowed() can call the pointer without
    // testing it.
    m_peerOwnerLookup = lookup != nullptr ? lookup : &CIpcTransport::LookupPeerOwnerInKernelTables;
}

void CIpcDepot::setDepotUser(uid_t user)
{
    m_depotUser = user;
}

// ---- listening ---------------------------------------------------------------------

bool CIpcDepot::isListening() const
{
    return m_pListenTransport != nullptr && m_pListenTransport->isConnected();
}

long CIpcDepot::initiateIpcListening(CExecutionContext::INSTANCE_ID context, IPCDEPOT_ID depot)
{
    CManualLockGuard guard(m_listenLock);
    if (isListening()) {
        return IPCDEPOT_ERROR_TRANSPORT_ALREADY_IN_USE;
    }
    if (depot != IPCDEPOT_ID_VPN_AGENT) {
        return IPCDEPOT_ERROR_BAD_PARAMETER;
    }
    m_context = context;
    long rc = listenLocked();
    // A half-finished start is undone completely: the listener is destroyed and the trackers are
    // dropped. terminateIpcListening() takes m_listenLock while this method holds it, so the lock
    // has to be re-entrant for its owner.
    if (rc != 0) {
        long trc = terminateIpcListening();
        if (trc != 0) {
            CAPPLOG_RETURN_CODE('E', "CIpcDepot::terminateIpcListening", trc);
        }
    }
    return rc;
}

// Expects m_listenLock to be held. Shared by the first start and by relisten(): an existing
// listener is used again, a missing one is created. A failure is returned without any clean-up
// here, which is left to the caller.
long CIpcDepot::listenLocked()
{
    long rc = 0;
    CIPAddr loopback(rc, LOOPBACK);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CIPAddr::setIPAddress", rc);
        return rc;
    }
    if (m_pListenTransport == nullptr) {
        m_pListenTransport = std::make_unique<CTcpListenTransport>(rc, m_context, this);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CTcpListenTransport", rc);
            return rc;
        }
    }
    rc = m_pListenTransport->initiateListening(loopback, CIpcTransport::VPN_AGENT_DEPOT_PORT,
                                               LISTEN_BACKLOG);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CTcpListenTransport::initiateListening", rc);
        return rc;
    }
    // The address is read back from the listener and checked by family, address and port in turn,
    // so 0 means that the depot really is at the loopback address and port where clients look for
    // it. The family comes first because the address is then read from the structure.
    const sockaddr_storage& bound = m_pListenTransport->getLocalAddress();
    if (bound.ss_family != AF_INET && bound.ss_family != AF_INET6) {
        return IPCDEPOT_ERROR_DID_NOT_BIND_TO_CORRECT_PORT;
    }
    CIPAddr boundAddress(rc, reinterpret_cast<const sockaddr&>(bound));
    if (rc != 0 || !(boundAddress == loopback)) {
        return IPCDEPOT_ERROR_DID_NOT_BIND_TO_CORRECT_ADDRESS;
    }
    if (CTcpListenTransport::portOf(bound) != CIpcTransport::VPN_AGENT_DEPOT_PORT) {
        return IPCDEPOT_ERROR_DID_NOT_BIND_TO_CORRECT_PORT;
    }
    return 0;
}

long CIpcDepot::terminateIpcListening()
{
    CManualLockGuard guard(m_listenLock);
    CAPPLOG_DEBUG('T', "terminateIpcListening");
    long rc = 0;
    if (m_pListenTransport != nullptr) {
        rc = m_pListenTransport->terminateListening();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CTcpListenTransport::terminateListening", rc);
        }
        m_pListenTransport.reset();
    }
    // The clients go with the listener: connections accepted earlier do not outlive a stop.
    dropAllTrackers();
    return rc;
}

void CIpcDepot::dropAllTrackers()
{
    while (!m_trackers.empty()) {
        // Taken off the list before it is closed, so whatever walks m_trackers during the close no
        // longer meets it. The tracker is destroyed at the end of each round, after its connection
        // was terminated.
        std::unique_ptr<CIpcTransportTracker> tracker = std::move(m_trackers.front());
        m_trackers.pop_front();
        long rc = tracker->transport().terminateIpcConnection(false, CIpcTransport::sm_peerCloseWaitMs);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CIpcTransportTracker::terminateIpcConnection", rc);
        }
    }
}

long CIpcDepot::GetBoundDepotPort(unsigned short& port)
{
    CManualLockGuard guard(m_listenLock);
    if (!isListening()) {
        return IPCDEPOT_ERROR_NO_LISTENING_TRANSPORT;
    }
    port = CTcpListenTransport::portOf(m_pListenTransport->getLocalAddress());
    return 0;
}

void CIpcDepot::relisten()
{
    // Always the well-known port again: clients look for the depot nowhere else.
    CManualLockGuard guard(m_listenLock);
    // Terminated but not reset, so listenLocked() starts the same object again and the clients
    // already accepted stay connected. terminateIpcListening() would destroy the listener and drop
    // them all. A failed restart is only logged.
    long rc = m_pListenTransport->terminateListening();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CTcpListenTransport::terminateListening", rc);
    }
    rc = listenLocked();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CIpcDepot::initiateIpcListening", rc);
        return;
    }
    CAPPLOG_DEBUG('I', "IPC depot listens again on port %u", CIpcTransport::VPN_AGENT_DEPOT_PORT);
}

// ---- accepting ---------------------------------------------------------------------

bool CIpcDepot::isPeerAllowed(const CAcceptedSocketInfo& accepted)
{
    // The address of our end, together with the peer address, singles out one connection for the
    // owner lookup. If it cannot be read, the client is refused.
    sockaddr_storage ourEnd{};
    socklen_t length = sizeof(ourEnd);
    if (::getsockname(accepted.descriptor, reinterpret_cast<sockaddr*>(&ourEnd), &length) != 0) {
        CAPPLOG_RETURN_CODE_F('E', "::getsockname", SOCKETTRANSPORT_ERROR_GETSOCKNAME, "errno %d",
                              errno);
        return false;
    }
    const uid_t self = m_depotUser;
    uid_t owner = 0;
    // The row of the client's own end of this connection names the user who opened it.
    const int err = m_peerOwnerLookup(accepted.peer, ourEnd, owner);
    const unsigned int port = CSocketTransport::portOf(accepted.peer);
    // Refused whoever runs the depot: even as root, where any owner is served, the owner must be
    // known.
    if (err != 0) {
        CAPPLOG_RETURN_CODE_F('E', "CTcpSocketOwner::FindOwner", err,
                              "Refusing the IPC client on port %u: its owner is unknown", port);
        return false;
    }
    // Run as root, the depot is the agent of every local user's applications; run as
    // another user, it serves that user's and root's alone.
    if (self != 0 && owner != 0 && owner != self) {
        // For a depot of uid 1000, owners 0 and 1000 pass and owner 1001 ends here; for a depot of
        // uid 0 nobody does.
        CAPPLOG_DEBUG('E',
                      "Refusing the IPC client on port %u: it belongs to uid %u, not to root or "
                      "uid %u",
                      port, static_cast<unsigned int>(owner), static_cast<unsigned int>(self));
        return false;
    }
    return true;
}

// The return value settles who owns the socket. Anything but 0 leaves it with the listener; from
// the moment the tracker is constructed the result is 0, even when the first read fails, because
// closing it is then the transport's task.
long CIpcDepot::OnSocketAcceptComplete(long result, CAcceptedSocketInfo& accepted)
{
    if (result != 0) {
        CAPPLOG_RETURN_CODE_F('E', "CTcpListenTransport::OnSocketAcceptComplete", result,
                              "errno %d", accepted.error);
        // Only ECONNABORTED on a listener that still counts as connected restarts listening; other
        // accept errors are just reported to the caller.
        if (accepted.error == ECONNABORTED && isListening()) {
            relisten();
        }
        return result;
    }
    if (!isPeerAllowed(accepted)) {
        return IPCDEPOT_ERROR_BAD_HANDLE;  // the listener closes the socket
    }
    const unsigned int id = m_nextTransportId;
    long rc = 0;
    auto tracker = std::make_unique<CIpcTransportTracker>(rc, accepted, this, id);
    if (rc != 0) {
        // The socket was not taken: the listener closes it.
        CAPPLOG_RETURN_CODE('E', "CIpcTransportTracker", rc);
        return rc;
    }
    // An id is used up only when a tracker was built. After 0xFFFFFFFF the count goes on at 1, so
    // the wrap never hands out 0.
    m_nextTransportId = id == 0xFFFFFFFFU ? 1 : id + 1;
    CIpcTransportTracker* added = tracker.get();
    m_trackers.push_back(std::move(tracker));
    rc = added->transport().initiateIpcReads();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CIpcTransport::initiateIpcReads", rc);
        // The tracker is already in the list, so it is marked like any other lost client and
        // removed by the next clean-up.
        markTransportForDeletion(added);
    }
    // The tracker's transport owns the socket now, whatever followed.
    return 0;
}

void CIpcDepot::OnTransportInitiateComplete(long /*result*/)
{
    CAPPLOG_RETURN_CODE('E', "CIpcDepot::OnTransportInitiateComplete", IPCDEPOT_ERROR_NOT_IMPLEMENTED);
}

void CIpcDepot::OnSocketReadComplete(long /*result*/, unsigned char* /*data*/, unsigned int /*count*/,
                                     void* /*context*/)
{
    CAPPLOG_RETURN_CODE('E', "CIpcDepot::OnSocketReadComplete", IPCDEPOT_ERROR_NOT_IMPLEMENTED);
}

void CIpcDepot::OnSocketWriteComplete(long /*result*/, unsigned char* /*data*/, unsigned int /*count*/,
                                      void* /*context*/)
{
    CAPPLOG_RETURN_CODE('E', "CIpcDepot::OnSocketWriteComplete", IPCDEPOT_ERROR_NOT_IMPLEMENTED);
}

// ---- trackers ----------------------------------------------------------------------

CIpcDepot::CIpcTransportTracker* CIpcDepot::findTracker(const void* context)
{
    // Compares addresses and never reads through the context, so a pointer to a tracker that is
    // already gone gives nullptr instead of an access to freed memory.
    for (const std::unique_ptr<CIpcTransportTracker>& t : m_trackers) {
        if (t.get() == context) {
            return t.get();
        }
    }
    return nullptr;
}

// Only marks. Callers may be inside a loop over m_trackers or inside a callback of the very
// transport, where erasing would pull the object from under them; eliminateMarkedTransports() does
// the removal later. The pointer is looked up first, so an unknown one yields an error and is not
// touched.
long CIpcDepot::markTransportForDeletion(CIpcTransportTracker* tracker)
{
    CIpcTransportTracker* found = findTracker(tracker);
    if (found == nullptr) {
        return IPCDEPOT_ERROR_UNKNOWN_TRANSPORT;
    }
    found->markForDeletion();
    sm_bTransportsToDelete.store(true);
    return 0;
}

IIpcDepotMessageCB* CIpcDepot::linkControlHandler() const
{
    // The handler of link control messages doubles as the observer of roles: it supplies the
    // client policy and hears of master and management clients coming and going. There may be
    // none, so callers test for null.
    auto it = m_handlers.find(IPC_MESSAGE_TYPE_LINK_CONTROL);
    return it != m_handlers.end() ? it->second : nullptr;
}

// ---- negotiation -------------------------------------------------------------------

void CIpcDepot::OnNegotiateMessageTypesRequest(CIpcMessage& message, void* context)
{
    // Not yet known to be a live tracker. Until the loop below has found it in the list, it may
    // only be compared or passed to markTransportForDeletion(), which checks it as well.
    auto* requester = static_cast<CIpcTransportTracker*>(context);
    long rc = 0;
    CMessageTypeBitmapTlv request(rc, message);
    unsigned int bitmap = 0;
    const char* failed = nullptr;
    if (rc != 0) {
        failed = "CMessageTypeBitmapTlv";
    } else if ((rc = request.GetMessageTypeBitmap(bitmap)) != 0) {
        failed = "CMessageTypeBitmapTlv::GetMessageTypeBitmap";
    }
    std::string application;
    if (failed == nullptr) {
        rc = request.GetApplicationName(application);
        // The name is optional: a client that sends none still negotiates. Any other read error
        // drops it.
        if (rc == TLV_ERROR_NO_ATTRIBUTE) {
            rc = 0;
        } else if (rc != 0) {
            failed = "CMessageTypeBitmapTlv::GetApplicationName";
        }
    }
    if (failed != nullptr) {
        CAPPLOG_RETURN_CODE('E', failed, rc);
        markTransportForDeletion(requester);
        return;
    }

    // One pass over the live trackers confirms the requester, counts the other clients of the same
    // application, finds the present master and settles conflicts over the roles. Nothing is
    // stored in the requester until the pass is over, so a refusal leaves its earlier bitmap as it
    // was.
    bool found = false;
    unsigned int sameApplicationCount = 0;
    std::string masterName;
    for (const std::unique_ptr<CIpcTransportTracker>& t : m_trackers) {
        if (t->isMarkedForDeletion()) {
            continue;
        }
        if (t.get() == requester) {
            found = true;
        } else if (t->getApplicationName() == application) {
            ++sameApplicationCount;
        }
        // There is one master at a time and the earlier one keeps the role. A newcomer that asked
        // for it loses REQUEST_BIT as well as MASTER_BIT but stays connected; one that did not ask
        // loses nothing. Either way the answer carries the master's name.
        if (t.get() != requester && holdsMaster(t->getBitmap())) {
            masterName = t->getApplicationName();
            if (holdsMaster(bitmap)) {
                CAPPLOG_DEBUG('W', "Negotiation by '%s' diminished due to '%s'", application.c_str(),
                              masterName.c_str());
                t->transport().triggerImmediateRead();
                bitmap &= ~REQUEST_BIT;
            }
            bitmap &= ~MASTER_BIT;
        }
        // Stricter than the master conflict: a second management client is not reduced but
        // dropped, without an answer.
        if (t.get() != requester && holdsMgmt(t->getBitmap()) && holdsMgmt(bitmap)) {
            CAPPLOG_DEBUG('E', "A management app is already registered. Message type negotiation "
                               "request discarded");
            markTransportForDeletion(requester);
            return;
        }
    }
    // Also reached when the requester is in the list but already marked, since the loop skips
    // marked trackers.
    if (!found) {
        CAPPLOG_DEBUG('E', "Unable to validate the IPC transport. Message type negotiation request "
                           "discarded");
        rc = markTransportForDeletion(requester);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CIpcDepot::markTransportForDeletion", rc);
        }
        return;
    }
    // Both roles need all of ROLE_REQUIRED_BITS. A client that has only some of them keeps its
    // message types but loses both roles.
    if ((bitmap & ROLE_REQUIRED_BITS) != ROLE_REQUIRED_BITS) {
        bitmap &= ~(MASTER_BIT | MGMT_BIT);
    }
    unsigned int policy = 0;
    IIpcDepotMessageCB* control = linkControlHandler();
    if (control != nullptr) {
        // Without a handler the policy in the answer stays 0.
        control->QueryActiveClientPolicy(policy);
    }
    // Stored before anyone is told, because the notification takes the name from the tracker. The
    // name is set only while it is empty, so a client that negotiates again cannot rename itself.
    requester->setBitmap(bitmap);
    requester->setNegotiated();
    if (requester->getApplicationName().empty()) {
        requester->setApplicationName(application);
    }
    notifyTransportsOfNegotiation(*requester, bitmap);
    rc = requester->transport().sendMessageTypes(false, bitmap, masterName, policy, sameApplicationCount);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CIpcTransportTracker::sendMessageTypes", rc);
        markTransportForDeletion(requester);
    }
    // Reported even if the answer could not be sent: the tracker holds its role until clean-up
    // removes it, and clean-up then reports the departure of a role the handler has heard of.
    if (control != nullptr) {
        if (holdsMaster(bitmap)) {
            control->OnMasterAppRegistered(request);
        }
        if (holdsMgmt(bitmap)) {
            control->OnMgmtAppRegistered(request);
        }
    }
}

void CIpcDepot::notifyTransportsOfNegotiation(const CIpcTransportTracker& from, unsigned int bitmap)
{
    for (const std::unique_ptr<CIpcTransportTracker>& t : m_trackers) {
        // Clients that have not negotiated yet are passed over, as are marked ones and the subject
        // itself. During clean-up the subject has already left the list, so the first test matters
        // only for a live negotiation.
        if (t.get() == &from || t->isMarkedForDeletion() || !t->hasNegotiated()) {
            continue;
        }
        long rc = t->transport().sendMessageTypes(true, bitmap, from.getApplicationName(), 0, 0);
        if (rc != 0) {
            // A failed notice is logged and the client is kept, unlike a failed write in
            // writeIpc().
            CAPPLOG_RETURN_CODE('E', "CIpcTransportTracker::sendMessageTypes", rc);
        }
    }
}

// ---- receiving ---------------------------------------------------------------------

void CIpcDepot::OnIpcMessageReceived(long result, CIpcMessage* message, void* context)
{
    CIpcTransportTracker* tracker = findTracker(context);
    if (result != 0 || message == nullptr) {
        // A peer that announced its shutdown is expected to go, so this is not logged as an error;
        // its tracker is marked all the same.
        if (result != IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN) {
            CAPPLOG_RETURN_CODE_F('E', "CIpcTransport::OnSocketReadComplete", result, "remote peer: %s",
                                  tracker != nullptr ? tracker->getApplicationName().c_str() : "");
        }
        if (tracker != nullptr) {
            markTransportForDeletion(tracker);
        }
        return;
    }
    if (tracker == nullptr) {
        CAPPLOG_DEBUG('E', "Unable to validate the IPC transport. IPC message type %d, ID %d, discarded.",
                      static_cast<int>(message->getType()), static_cast<int>(message->getId()));
        return;
    }
    if (tracker->isMarkedForDeletion()) {
        return;  // what a dropped client still had in flight
    }
    // A request that wants an answer is stamped with its sender's transport id, which writeIpc()
    // later uses to bring the response back to this one client. Responses and messages without a
    // cookie need no way back.
    if (!message->isResponse() && message->getResponseCookie() != 0) {
        message->setTransportId(tracker->getTransportId());
    }
    const int type = static_cast<int>(message->getType());
    const int id = static_cast<int>(message->getId());
    auto it = m_handlers.find(message->getType());
    bool incapable = false;
    if (it == m_handlers.end()) {
        CAPPLOG_DEBUG('W', "No handler registered for message type %d, ID %d, responding with incapable message.",
                      type, id);
        incapable = true;
    } else if (it->second == nullptr) {
        CAPPLOG_DEBUG('E',
                      "Registered callback address for message type %d, ID %d, is NULL, responding with "
                      "incapable message.",
                      type, id);
        incapable = true;
    } else {
        // The roles passed on are those granted in negotiation and kept in the tracker, not
        // anything the message says about its sender.
        const unsigned int bitmap = tracker->getBitmap();
        it->second->OnIpcDepotMessage(*message, holdsMaster(bitmap), isDiminished(bitmap), holdsMgmt(bitmap),
                                      incapable);
    }
    // Three cases meet here: no handler, a null handler, or a handler that set the flag itself
    // because it cannot serve the message.
    if (incapable) {
        long rc = sendIncapableResponse(*message, *tracker);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CIpcDepot::sendIncapableResponse", rc);
        }
    }
}

long CIpcDepot::sendIncapableResponse(CIpcMessage& message, CIpcTransportTracker& tracker)
{
    long rc = 0;
    const CIpcResponseInfo routing = message.getResponseInfo();
    CAcknowledge answer(rc, IPC_MESSAGE_ID_INCAPABLE_ACK, routing);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CAcknowledge", rc);
        return rc;
    }
    // The answer has an id of its own, so the id of the message that could not be served travels
    // as the value.
    rc = answer.setAckValue(static_cast<int>(message.getId()));
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CAcknowledge::setAckValue", rc);
        return rc;
    }
    CIpcMessage* raw = nullptr;
    rc = answer.getIpcMessage(raw);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CAcknowledge::getIpcMessage", rc);
        return rc;
    }
    // From here the serialised message is freed on every way out.
    CIpcMessagePtr reply(raw);
    // Written straight to the tracker, because writeIpc() would search by transport id, which
    // OnIpcMessageReceived() sets only for requests with a cookie.
    rc = tracker.transport().writeIpc(*reply, nullptr);
    if (rc == 0) {
        return 0;
    }
    CAPPLOG_RETURN_CODE('E', "CIpcTransport::writeIpc", rc);
    // A client that cannot take the answer (gone, or not reading) is dropped.
    markTransportForDeletion(&tracker);
    // Only a full send buffer is passed on to the caller; other write errors count as settled once
    // the client is marked.
    return rc == SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK ? rc : 0;
}

// ---- handlers and clients ----------------------------------------------------------

long CIpcDepot::registerMessageCBInterface(unsigned int typeBitmap, IIpcDepotMessageCB* handler)
{
    if (typeBitmap == 0 || handler == nullptr) {
        return IPCDEPOT_ERROR_BAD_PARAMETER;
    }
    // Checks every requested type before storing any, so a conflict changes nothing. With bitmap
    // 0x28, types 3 and 5, a foreign handler on type 5 keeps type 3 from being registered too.
    // Registering the same handler again is allowed.
    for (unsigned int type = 0; type < 32; ++type) {
        if ((typeBitmap & (1U << type)) == 0) {
            continue;
        }
        auto it = m_handlers.find(type);
        if (it != m_handlers.end() && it->second != handler) {
            return IPCDEPOT_ERROR_CB_ALREADY_REGISTERED_FOR_MESSAGE_TYPE;
        }
    }
    for (unsigned int type = 0; type < 32; ++type) {
        if ((typeBitmap & (1U << type)) != 0) {
            m_handlers[type] = handler;
        }
    }
    return 0;
}

long CIpcDepot::deregisterMessageCBInterface(IIpcDepotMessageCB* handler, unsigned int typeBitmap)
{
    if (typeBitmap == 0 || handler == nullptr) {
        return IPCDEPOT_ERROR_BAD_PARAMETER;
    }
    std::erase_if(m_handlers, [&](const auto& entry) {
        // The test against 32 must come first, as shifting a 32-bit value by 32 or more is
        // undefined. An entry goes only if it belongs to this handler, so one caller cannot remove
        // another's registration.
        return entry.first < 32 && (typeBitmap & (1U << entry.first)) != 0 && entry.second == handler;
    });
    return 0;
}

bool CIpcDepot::passesFilter(unsigned int bitmap, APP_FILTER filter)
{
    switch (filter) {
    case APP_FILTER_ALL: return true;
    case APP_FILTER_NOT_MASTER: return !holdsMaster(bitmap);
    case APP_FILTER_NOT_DIMINISHED_NOR_MASTER: return !isDiminished(bitmap) && !holdsMaster(bitmap);
    case APP_FILTER_NOT_MGMT: return !holdsMgmt(bitmap);
    case APP_FILTER_MASTER_ONLY: return holdsMaster(bitmap);
    case APP_FILTER_DIMINISHED_AND_MASTER: return isDiminished(bitmap) || holdsMaster(bitmap);
    case APP_FILTER_MGMT_ONLY: return holdsMgmt(bitmap);
    }
    // A value outside the enumeration matches no client.
    return false;
}

unsigned int CIpcDepot::getRegisteredAppsCount(unsigned int typeBitmap, APP_FILTER filter) const
{
    unsigned int count = 0;
    for (const std::unique_ptr<CIpcTransportTracker>& t : m_trackers) {
        // One common type bit is enough. Marked clients still count until clean-up removes them,
        // which also holds for the two role queries below.
        if ((t->getBitmap() & typeBitmap) != 0 && passesFilter(t->getBitmap(), filter)) {
            ++count;
        }
    }
    return count;
}

bool CIpcDepot::IsMasterAppRegistered() const
{
    return std::any_of(m_trackers.begin(), m_trackers.end(),
                       [](const auto& t) { return holdsMaster(t->getBitmap()); });
}

bool CIpcDepot::IsMgmtAppRegistered() const
{
    return std::any_of(m_trackers.begin(), m_trackers.end(),
                       [](const auto& t) { return holdsMgmt(t->getBitmap()); });
}

void CIpcDepot::deregisterResponseInfo(unsigned int requestId)
{
    // Every transport is asked, since the depot keeps no record of which client a request went to.
    for (const std::unique_ptr<CIpcTransportTracker>& t : m_trackers) {
        t->transport().deregisterResponseInfo(requestId);
    }
}

void CIpcDepot::deregisterResponseInfo(const IIpcResponseCB* cookie)
{
    for (const std::unique_ptr<CIpcTransportTracker>& t : m_trackers) {
        t->transport().deregisterResponseInfo(cookie);
    }
}

// ---- writing -----------------------------------------------------------------------

long CIpcDepot::writeIpc(CIpcMessage& message, APP_FILTER filter, unsigned int* requestId, bool* sent)
{
    if (!isListening()) {
        return IPCDEPOT_ERROR_NOT_INITIALIZED;
    }
    // Cleared only after the listening check: IPCDEPOT_ERROR_NOT_INITIALIZED leaves the caller's
    // flag alone, while the refusals below report false.
    if (sent != nullptr) {
        *sent = false;
    }
    // A response has exactly one addressee, found by the transport id stamped on its request. Type
    // bits and filter play no part, and requestId is left untouched.
    if (message.isResponse()) {
        const unsigned int transportId = message.getTransportId();
        auto it = std::find_if(m_trackers.begin(), m_trackers.end(), [transportId](const auto& t) {
            return !t->isMarkedForDeletion() && t->getTransportId() == transportId;
        });
        if (it == m_trackers.end()) {
            return IPCDEPOT_ERROR_UNKNOWN_TRANSPORT;
        }
        // Set before the write, so it says that a recipient was found, not that the write
        // succeeded.
        if (sent != nullptr) {
            *sent = true;
        }
        long rc = (*it)->transport().writeIpc(message, nullptr);
        if (rc == 0) {
            return 0;
        }
        CAPPLOG_RETURN_CODE('E', "CIpcTransport::writeIpc", rc);
        // Gone, or no longer reading: dropped either way, so that it cannot hold the others up.
        markTransportForDeletion(it->get());
        return rc == SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK ? rc : 0;
    }
    // Type 5, for example, becomes bit 0x20, the form in which clients negotiate their types.
    const unsigned int typeBit = 1U << message.getType();
    if (message.getResponseCookie() != 0 && (typeBit & EXCLUSIVE_REQUEST_TYPES) == 0) {
        return IPCDEPOT_ERROR_REQUEST_FOR_NON_EXCL_MSG_TYPE;
    }
    long result = 0;
    bool wouldBlockKept = false;
    // A failed client is marked and the loop goes on, so the remaining clients still get the
    // message. Marking does not change the list, which keeps the iteration valid.
    for (const std::unique_ptr<CIpcTransportTracker>& t : m_trackers) {
        if (t->isMarkedForDeletion() || (t->getBitmap() & typeBit) == 0 || !passesFilter(t->getBitmap(), filter)) {
            continue;
        }
        if (sent != nullptr) {
            *sent = true;
        }
        long rc = t->transport().writeIpc(message, requestId);
        if (rc == 0) {
            continue;
        }
        CAPPLOG_RETURN_CODE_F('E', "CIpcTransport::writeIpc", rc, "transport id %u", t->getTransportId());
        markTransportForDeletion(t.get());
        // A blocked write is the weakest result: it is kept only until another error turns up, and
        // among those the first stays. Would-block, then error A, then error B returns A.
        if (rc == SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK) {
            if (result == 0) {
                result = rc;
                wouldBlockKept = true;
            }
        } else if (result == 0 || wouldBlockKept) {
            result = rc;
            wouldBlockKept = false;
        }
    }
    return result;
}

// ---- clean-up ----------------------------------------------------------------------

void CIpcDepot::eliminateMarkedTransports()
{
    bool masterLeft = false;
    bool mgmtLeft = false;
    for (auto it = m_trackers.begin(); it != m_trackers.end();) {
        CIpcTransportTracker& tracker = **it;
        // A transport inside its own read callback is still in use further up the call stack, so
        // it stays in the list, marked, for a later round.
        if (!tracker.isMarkedForDeletion() || tracker.transport().isInReadCallback()) {
            ++it;
            continue;
        }
        // Moved out and erased before the close, so the notices below go only to clients that
        // remain, while the tracker stays alive to supply its name and bitmap.
        std::unique_ptr<CIpcTransportTracker> gone = std::move(*it);
        it = m_trackers.erase(it);
        long rc = gone->transport().terminateIpcConnection(false, CIpcTransport::sm_peerCloseWaitMs);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CIpcTransportTracker::terminateIpcConnection", rc);
        }
        // A client that never negotiated was never announced, so its departure is not announced
        // either.
        if (gone->hasNegotiated()) {
            unsigned int bitmap = 0;
            if (holdsMaster(gone->getBitmap())) {
                // A departing master is announced with this special bitmap; for any other client
                // the notice carries 0.
                bitmap = MASTER_LEFT_BITMAP;
                masterLeft = true;
            } else if (holdsMgmt(gone->getBitmap())) {
                mgmtLeft = true;
            }
            notifyTransportsOfNegotiation(*gone, bitmap);
        }
    }
    // Recomputed, not simply cleared: a tracker skipped above because of its read callback keeps
    // the flag raised, and the next cleanupDepot() tries again.
    sm_bTransportsToDelete.store(std::any_of(m_trackers.begin(), m_trackers.end(), [](const auto& t) {
        return t->isMarkedForDeletion();
    }));
    // Told only after the loop, at most once per role, when the list is settled: a handler that
    // asks the depot for its clients no longer sees those just removed.
    IIpcDepotMessageCB* control = linkControlHandler();
    if (control != nullptr) {
        if (masterLeft) {
            control->OnMasterAppDeregistered();
        }
        if (mgmtLeft) {
            control->OnMgmtAppDeregistered();
        }
    }
}

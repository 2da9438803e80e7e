// The listening side of the local IPC link (the agent's side): a process-wide depot that
// listens on 127.0.0.1 port 29754, gives every accepted client a tracker and a transport id
// (1, 2, ... in accept order), answers each client's message-type negotiation, keeps the
// roles that one client at a time may hold (master: type 2; management: type 11), routes
// requests to the handler registered for their type or answers that it is incapable, and
// writes to one client (a response) or to every subscribed client that passes a filter.
//
// Only clients of root or of the depot's own user are served: the owner of a connecting
// socket is looked up the way the client looks up the listener's, and any other peer is
// refused at accept and logged. Writes never block on a client (see CIpcTransport): a
// client that stops reading is dropped.
//
// Thread: accepting, negotiation, receiving, writing and clean-up run on the thread of the
// execution context given to initiateIpcListening and take no lock; the owner calls
// writeIpc, the registrations and cleanupDepot on that thread. The singleton and the
// listening start and stop are guarded by locks (m_listenLock is taken after the instance
// registry's lock). The last release destroys the depot: the owner gives it after its
// thread stopped waiting, or on that thread.
#pragma once

#include "common/CExecutionContext.h"
#include "common/CManualLock.h"
#include "common/CRefCountedSingleton.h"
#include "ipc/CIpcTransport.h"
#include "ipc/CIpcTransportTracker.h"
#include "ipc/IIpcTransportDepotCB.h"
#include "ipc/IpcDepotStatusCodes.h"
#include "net/IListenSocketTransportCB.h"

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>

class CIpcMessage;
class CTcpListenTransport;
class IIpcDepotMessageCB;
class IIpcResponseCB;

class CIpcDepot : public CRefCountedSingleton<CIpcDepot, 0x05>,
                  public IListenSocketTransportCB,
                  public IIpcTransportDepotCB
{
public:
    using CIpcTransportTracker = ::CIpcTransportTracker;

    // Receivers of a broadcast, chosen by their negotiated bitmap.
    enum APP_FILTER : unsigned int {
        APP_FILTER_ALL = 0,
        APP_FILTER_NOT_MASTER = 1,
        APP_FILTER_NOT_DIMINISHED_NOR_MASTER = 2,
        APP_FILTER_NOT_MGMT = 3,
        APP_FILTER_MASTER_ONLY = 4,
        APP_FILTER_DIMINISHED_AND_MASTER = 5,
        APP_FILTER_MGMT_ONLY = 6,
    };

    static constexpr unsigned int MASTER_BIT = 1U << 2;
    static constexpr unsigned int MGMT_BIT = 1U << 11;
    static constexpr unsigned int REQUEST_BIT = 1U << 12;
    // A client that negotiated exactly this bitmap (types 0, 3, 4, 8, 10) is diminished.
    static constexpr unsigned int DIMINISHED_BITMAP = 1305;
    // The master and management roles come only with all of types 3, 4 and 12.
    static constexpr unsigned int ROLE_REQUIRED_BITS = 0x1018;
    // Types of which the depot may write requests that expect a response: 2, 11, 12.
    static constexpr unsigned int EXCLUSIVE_REQUEST_TYPES = 0x1804;
    // What a departing client's bitmap becomes in the notice to the others.
    static constexpr unsigned int MASTER_LEFT_BITMAP = 0xFFFFFFFFU;
    static constexpr int LISTEN_BACKLOG = 5;

    // Creates the depot with one acquisition; IPCDEPOT_ERROR_INSTANCE_ALREADY_EXISTS when
    // one exists.
    static long CreateSingletonInstance(CIpcDepot*& out);
    // Port of a depot: 29754 for IPCDEPOT_ID_VPN_AGENT; any other id IPCDEPOT_ERROR_BAD_PARAMETER.
    static long GetDepotPort(IPCDEPOT_ID depot, unsigned short& port);
    static long GetDepotToken(std::string& token);
    // Removes the clients marked for deletion, if any; the owner calls it from its loop on
    // the depot's thread.
    static long cleanupDepot();

    long initiateIpcListening(CExecutionContext::INSTANCE_ID context, IPCDEPOT_ID depot);
    // Stops listening and drops every client.
    long terminateIpcListening();
    long GetBoundDepotPort(unsigned short& port);

    long registerMessageCBInterface(unsigned int typeBitmap, IIpcDepotMessageCB* handler);
    long deregisterMessageCBInterface(IIpcDepotMessageCB* handler, unsigned int typeBitmap);

    unsigned int getRegisteredAppsCount(unsigned int typeBitmap, APP_FILTER filter) const;
    bool IsMasterAppRegistered() const;
    bool IsMgmtAppRegistered() const;
    void deregisterResponseInfo(unsigned int requestId);
    void deregisterResponseInfo(const IIpcResponseCB* cookie);

    // A response goes to the client whose transport id is in its header; anything else to
    // every unmarked client subscribed to the message's type that passes the filter (a
    // request that expects a response only for types 2, 11 and 12). sent, when given, tells
    // whether any client was written to.
    long writeIpc(CIpcMessage& message, APP_FILTER filter, unsigned int* requestId, bool* sent);
    long markTransportForDeletion(CIpcTransportTracker* tracker);

    // Replaces the peer-owner lookup (tests); null restores the kernel tables.
    void setPeerOwnerLookup(CIpcTransport::PeerOwnerLookup lookup);
    // Replaces the user the depot counts as running as (tests); the process's effective user
    // by default.
    void setDepotUser(uid_t user);
    size_t getTrackerCount() const { return m_trackers.size(); }

    // IListenSocketTransportCB. The depot only listens: the three socket completions are
    // not expected and are only logged.
    void OnTransportInitiateComplete(long result) override;
    void OnSocketReadComplete(long result, unsigned char* data, unsigned int count,
                              void* context) override;
    void OnSocketWriteComplete(long result, unsigned char* data, unsigned int count,
                               void* context) override;
    long OnSocketAcceptComplete(long result, CAcceptedSocketInfo& accepted) override;

    // IIpcTransportDepotCB; context is the tracker of the connection.
    void OnIpcMessageReceived(long result, CIpcMessage* message, void* context) override;
    void OnNegotiateMessageTypesRequest(CIpcMessage& message, void* context) override;

private:
    friend class CRefCountedSingleton<CIpcDepot, 0x05>;

    CIpcDepot();
    ~CIpcDepot() override;

    static bool passesFilter(unsigned int bitmap, APP_FILTER filter);
    // Listens on 127.0.0.1 port 29754 through the listening transport; under m_listenLock.
    long listenLocked();
    bool isListening() const;
    // Whether the connecting peer may be served (logged if not): a depot of root serves every
    // user, any other depot root and its own user.
    bool isPeerAllowed(const CAcceptedSocketInfo& accepted);
    void relisten();
    CIpcTransportTracker* findTracker(const void* context);
    IIpcDepotMessageCB* linkControlHandler() const;
    long sendIncapableResponse(CIpcMessage& message, CIpcTransportTracker& tracker);
    void notifyTransportsOfNegotiation(const CIpcTransportTracker& from, unsigned int bitmap);
    void eliminateMarkedTransports();
    void dropAllTrackers();

    CManualLock m_listenLock;
    std::unique_ptr<CTcpListenTransport> m_pListenTransport;
    CExecutionContext::INSTANCE_ID m_context = CExecutionContext::INSTANCE_ID_IPC_THREAD;
    unsigned int m_nextTransportId = 1;
    std::string m_token;
    std::list<std::unique_ptr<CIpcTransportTracker>> m_trackers;
    std::map<unsigned int, IIpcDepotMessageCB*> m_handlers;
    CIpcTransport::PeerOwnerLookup m_peerOwnerLookup = &CIpcTransport::LookupPeerOwnerInKernelTables;
    uid_t m_depotUser;

    static std::atomic<bool> sm_bTransportsToDelete;
};

extern template class CRefCountedSingleton<CIpcDepot, 0x05>;

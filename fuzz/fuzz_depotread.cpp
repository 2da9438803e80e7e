// Fuzz target for the depot's read path: arbitrary bytes from two clients (the input cut
// at the separator line) reach the depot through accepted stream sockets, so framing,
// negotiation and the role rules, routing to a handler, the incapable answer and the
// dropping of broken clients all meet bytes no client library would write. The depot
// runs on an execution context pumped by this thread; nothing listens on a port.
#include "FuzzSplit.h"

#include "common/CExecutionContext.h"
#include "common/CEventList.h"
#include "ipc/CIpcDepot.h"
#include "ipc/CIpcMessage.h"
#include "ipc/IIpcDepotMessageCB.h"
#include "net/CAcceptedSocketInfo.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr auto CONTEXT = static_cast<CExecutionContext::INSTANCE_ID>(44);
constexpr int PUMP_LIMIT = 20000;

// Answers incapable for odd ids, so both routes of a handled type are taken.
class Handler : public IIpcDepotMessageCB
{
public:
    void OnIpcDepotMessage(CIpcMessage& message, bool, bool, bool, bool& incapable) override
    {
        incapable = (message.getId() & 1) != 0;
    }
    void OnMasterAppRegistered(CMessageTypeBitmapTlv&) override {}
    void OnMasterAppDeregistered() override {}
    void OnMgmtAppRegistered(CMessageTypeBitmapTlv&) override {}
    void OnMgmtAppDeregistered() override {}
    void QueryActiveClientPolicy(unsigned int& policy) override { policy = 0; }
};

int OwnUser(const sockaddr_storage&, const sockaddr_storage&, uid_t& uid)
{
    uid = ::geteuid();
    return 0;
}

struct Depot
{
    Depot()
    {
        CExecutionContext::CreateMultitonInstance(context, CONTEXT);
        CIpcDepot::CreateSingletonInstance(depot);
        depot->setPeerOwnerLookup(&OwnUser);
        depot->registerMessageCBInterface((1U << 1) | (1U << 5) | (1U << 4), &handler);
    }
    CExecutionContext* context = nullptr;
    CIpcDepot* depot = nullptr;
    Handler handler;
};

Depot& TheDepot()
{
    static Depot* depot = new Depot();  // lives as long as the fuzzing process
    return *depot;
}

struct Client
{
    int ours = -1;
    std::string_view rest;
    bool open = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Depot& d = TheDepot();
    const std::vector<std::string_view> parts = fuzzSplitInput(data, size, 2);
    Client clients[2];
    for (size_t i = 0; i < parts.size(); ++i) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return 0;
        CAcceptedSocketInfo accepted;
        accepted.executionContext = CONTEXT;
        accepted.descriptor = pair[1];
        accepted.socketKind = SOCKTYPE_TCP;
        if (d.depot->OnSocketAcceptComplete(0, accepted) != 0) ::close(pair[1]);
        clients[i].ours = pair[0];
        clients[i].rest = parts[i];
    }
    char sink[65536];
    for (int round = 0; round < PUMP_LIMIT; ++round) {
        bool writing = false;
        for (Client& c : clients) {
            if (c.ours < 0) continue;
            if (!c.rest.empty() && c.open) {
                const ssize_t n = ::send(c.ours, c.rest.data(), c.rest.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0) c.rest.remove_prefix(static_cast<size_t>(n));
                if (n < 0 && errno != EAGAIN) c.open = false;
                writing = writing || !c.rest.empty();
            }
            while (::recv(c.ours, sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
        }
        const long rc = d.context->GetEventList().WaitOnEvents(0, false);
        CIpcDepot::cleanupDepot();
        // Nothing left to do: no event was ready, or the depot has dropped every client (its
        // list then holds no event, and a wait on an empty list answers 0, not a time-out).
        if (!writing && (rc == EVENT_ERROR_WAIT_TIMEOUT || d.depot->getTrackerCount() == 0)) break;
    }
    d.depot->terminateIpcListening();  // drops every client of this input
    for (Client& c : clients) {
        if (c.ours >= 0) ::close(c.ours);
    }
    return 0;
}

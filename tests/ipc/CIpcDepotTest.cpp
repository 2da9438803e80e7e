// The depot on its fixed port, each case in network namespaces of its own: plain loopback
// clients negotiate, claim roles, send requests and read what the depot answers and
// broadcasts; the depot runs on a context that the test thread pumps.
#include "ipc/CIpcDepot.h"

#include "ipc/CAcknowledge.h"
#include "ipc/IpcTransportStatus.h"
#include "net/CSocketTransport.h"

#include "IpcDepotTestSupport.h"
#include "net/NetnsTestSupport.h"
#include "platform/TcpTableTestSupport.h"

#include <cerrno>
#include <list>
#include <memory>
#include <string>
#include <sys/fsuid.h>
#include <vector>

namespace ipcdepottest {

using depottest::GENERAL_COOKIE;
using depottest::RawClient;
using depottest::Received;
using depottest::RecordingHandler;
using depottest::Wire;

// Bit n stands for message type n. FULL less DIMINISHED is 4100, bits 2 and 12, which is what a
// client loses when a master is already present. Asking for type 2 asks for the master role, and
// asking for type 11 for the management role.
constexpr unsigned int FULL = 5405;        // types 0, 2, 3, 4, 8, 10, 12
constexpr unsigned int DIMINISHED = 1305;  // types 0, 3, 4, 8, 10
constexpr unsigned int MGMT = 7449;        // types 0, 3, 4, 8, 10, 11, 12

// The depot moves on only while the test thread pumps, so after a send a test needs receive or
// pumpUntil before it looks at the depot's state.
class IpcDepotTest : public depottest::DepotFixture
{};

// ---- roles ----

TEST_F(IpcDepotTest, ASecondMasterIsDiminishedAndTheMasterLeavingIsAnnounced)
{
    // On false the test ends before a depot exists, so the fixed port is not bound outside the
    // test's own namespaces.
    if (!nettest::RunInOwnNamespaces()) return;
    StartDepot();
    RecordingHandler control;
    control.policy = 4;
    // The handler is registered for type 5, the type of negotiation messages, and is told when a
    // master comes and goes.
    ASSERT_EQ(m_depot->registerMessageCBInterface(1U << 5, &control), 0);

    RawClient gui;
    RawClient cli;
    unsigned int granted = 0;
    std::string name;
    // The order of the two negotiations decides the roles: whoever asks for FULL first becomes the
    // master.
    ASSERT_TRUE(negotiate(gui, FULL, "gui", granted, name));
    EXPECT_EQ(granted, FULL);
    EXPECT_TRUE(m_depot->IsMasterAppRegistered());
    // The same request as before now yields 1305 instead of 5405. The client is kept with fewer
    // types, not turned away.
    ASSERT_TRUE(negotiate(cli, FULL, "cli", granted, name));
    EXPECT_EQ(granted, DIMINISHED);
    EXPECT_EQ(name, "gui") << "the answer names the master";
    EXPECT_TRUE(logged("Negotiation by 'cli' diminished due to 'gui'"));
    EXPECT_EQ(control.events, (std::vector<std::string>{"master+"}));

    // The master heard of the newcomer.
    Received notice;
    ASSERT_TRUE(receive(gui, notice));
    unsigned int bitmap = 0;
    bool notification = false;
    ASSERT_TRUE(notice.negotiation(bitmap, name, notification));
    // The flag tells an announcement about another client from the answer to one's own
    // negotiation, since both have the same form.
    EXPECT_TRUE(notification);
    EXPECT_EQ(bitmap, DIMINISHED);
    EXPECT_EQ(name, "cli");

    ::shutdown(gui.fd(), SHUT_RDWR);
    // The shutdown ends the stream but keeps the descriptor open, so the client object still owns
    // it. The depot notices the end while receive pumps, then tells the remaining client.
    ASSERT_TRUE(receive(cli, notice));
    ASSERT_TRUE(notice.negotiation(bitmap, name, notification));
    EXPECT_TRUE(notification);
    // A departing master is announced with this special bitmap under its own name, not with the
    // types it held.
    EXPECT_EQ(bitmap, CIpcDepot::MASTER_LEFT_BITMAP);
    EXPECT_EQ(name, "gui");
    EXPECT_FALSE(m_depot->IsMasterAppRegistered());
    EXPECT_EQ(control.events, (std::vector<std::string>{"master+", "master-"}));
}

TEST_F(IpcDepotTest, ASecondManagementClientIsDroppedAndTheFirstKeepsItsRole)
{
    if (!nettest::RunInOwnNamespaces()) return;
    StartDepot();
    RawClient first;
    RawClient second;
    EXPECT_EQ(negotiate(first, MGMT, "mgmt"), MGMT);
    ASSERT_TRUE(second.connected);
    // Sent by hand, because negotiate waits for an answer and this client gets none.
    ASSERT_TRUE(second.send(depottest::Negotiation(MGMT, "mgmt")));
    ASSERT_TRUE(pumpUntil([&] { return !second.take(); })) << "the second one is disconnected";
    // It gets no answer, at most the closing message.
    for (Received got; second.next(got);) EXPECT_EQ(got.id(), 13U);
    EXPECT_TRUE(logged("A management app is already registered. Message type negotiation request discarded"));
    // Unlike a second master, which is kept with fewer types, a second management client loses its
    // connection. The first one's role and its place in the tracker must survive that.
    EXPECT_TRUE(m_depot->IsMgmtAppRegistered());
    EXPECT_EQ(m_depot->getTrackerCount(), 1U);
}

TEST_F(IpcDepotTest, RoleBitsComeOnlyWithTheTypesTheyNeed)
{
    if (!nettest::RunInOwnNamespaces()) return;
    StartDepot();
    // A role needs types 3, 4 and 12 in the same request. If one is absent, the role bit alone is
    // struck and the rest is granted: 0x1C asks for types 2, 3 and 4, lacks 12 and gets 0x18. For
    // 0x804 nothing is left, yet the client still receives an answer, with 0.
    const struct
    {
        unsigned int requested;
        unsigned int granted;
    } cases[] = {
        {0x804, 0},                  // master and management without 3, 4, 12
        {0x4 | 0x18, 0x18},          // master without 12
        {0x800 | 0x1010, 0x1010},    // management without 3
        {MGMT, MGMT},                // all three present
        {0x21, 0x21},                // no role asked
    };
    // The clients stay connected through the loop. The full management request in the fourth row
    // can still succeed because the earlier rows that asked for that role did not get it.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const auto& c : cases) {
        clients.push_back(std::make_unique<RawClient>());
        EXPECT_EQ(negotiate(*clients.back(), c.requested, "app"), c.granted) << std::hex << c.requested;
    }
}

// ---- routing ----

TEST_F(IpcDepotTest, ARequestWithoutHandlerGetsTheIncapableAnswerWithItsRouting)
{
    if (!nettest::RunInOwnNamespaces()) return;
    StartDepot();
    RawClient first;
    RawClient second;
    negotiate(first, DIMINISHED, "one");
    negotiate(second, DIMINISHED, "two");
    Received notice;
    // Must be read first, or the loop below would take this notice for the answer to its request.
    ASSERT_TRUE(receive(first, notice)) << "of the second one's negotiation";
    // Each accepted client's transport id (1, 2 in accept order) comes back in its answer.
    const struct
    {
        // The second request id is very large to show that the depot hands the number back without
        // interpreting it.
        RawClient* client;
        uint32_t requestId;
        uint32_t transportId;
    } cases[] = {{&first, 77, 1}, {&second, 0x7FFFFFF0, 2}};
    for (const auto& c : cases) {
        // The arguments are message id, type, body, cookie and request id. Neither client was
        // granted type 12, yet both may send a request of it: the granted types govern what a
        // client receives.
        ASSERT_TRUE(c.client->send(Wire(22, 12, "", GENERAL_COOKIE, c.requestId)));
        Received answer;
        ASSERT_TRUE(receive(*c.client, answer));
        EXPECT_EQ(answer.id(), 12U);
        // The answer travels as type 0 although the request was of type 12.
        EXPECT_EQ(answer.type(), 0U);
        EXPECT_TRUE(answer.response());
        EXPECT_EQ(answer.field<uint64_t>(8), GENERAL_COOKIE);
        EXPECT_EQ(answer.requestId(), c.requestId);
        EXPECT_EQ(answer.transportId(), c.transportId);
        long rc = -1;
        CIpcMessagePtr m = answer.message();
        ASSERT_TRUE(m);
        CAcknowledge ack(rc, *m, IPC_MESSAGE_ID_INCAPABLE_ACK);
        ASSERT_EQ(rc, 0);
        int value = -1;
        EXPECT_EQ(ack.getAckValue(value), 0);
        // The acknowledgement carries the id of the request that was refused, which tells the
        // client what the depot could not do.
        EXPECT_EQ(value, 22);
    }
    EXPECT_TRUE(logged("No handler registered for message type 12, ID 22, responding with incapable message."));
}

TEST_F(IpcDepotTest, AHandlerSeesTheSendersRolesAndItsResponseReachesOnlyTheSender)
{
    if (!nettest::RunInOwnNamespaces()) return;
    StartDepot();
    RecordingHandler handler;
    // Runs inside the depot's dispatch while the test pumps, so the reply is written before the
    // depot has finished with the request.
    handler.onMessage = [this](CIpcMessage& request) {
        // Answered at once, from the routing fields the depot stamped.
        long rc = -1;
        CAcknowledge ack(rc, IPC_MESSAGE_ID_START_PARAMETERS_ACK, request.getResponseInfo());
        // Inside the lambda an ASSERT leaves the lambda alone. The test goes on and fails where it
        // waits for the answer.
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(ack.setAckValue(static_cast<int>(request.getTransportId())), 0);
        CIpcMessagePtr reply = ipctest::serialise(ack);
        bool sent = false;
        // The filter lets everyone through, but a response is delivered by its transport id, so it
        // still goes to one client.
        EXPECT_EQ(m_depot->writeIpc(*reply, CIpcDepot::APP_FILTER_ALL, nullptr, &sent), 0);
        EXPECT_TRUE(sent);
    };
    ASSERT_EQ(m_depot->registerMessageCBInterface(1U << 1, &handler), 0);
    RawClient master;
    RawClient diminished;
    // The connection order fixes the numbers: this client has transport id 1 and the next one 2.
    negotiate(master, FULL, "gui");
    negotiate(diminished, FULL, "cli");
    Received ignored;
    ASSERT_TRUE(receive(master, ignored)) << "the notice of the second client";

    // The second client asks first, so an answer that merely went to the first client in the list
    // would be noticed.
    ASSERT_TRUE(diminished.send(Wire(1, 1, "", GENERAL_COOKIE, 5)));
    Received answer;
    ASSERT_TRUE(receive(diminished, answer));
    EXPECT_EQ(answer.id(), 3U);
    EXPECT_EQ(answer.requestId(), 5U);
    EXPECT_EQ(answer.transportId(), 2U);
    ASSERT_EQ(handler.seen.size(), 1U);
    // The roles were recorded when the handler was called. This client asked for FULL, but a
    // master was already there, so it counts as diminished.
    EXPECT_FALSE(handler.seen[0].master);
    EXPECT_TRUE(handler.seen[0].diminished);
    EXPECT_FALSE(handler.seen[0].management);

    ASSERT_TRUE(master.send(Wire(1, 1, "", GENERAL_COOKIE, 6)));
    ASSERT_TRUE(receive(master, answer));
    EXPECT_EQ(answer.transportId(), 1U);
    ASSERT_EQ(handler.seen.size(), 2U);
    EXPECT_TRUE(handler.seen[1].master);
    EXPECT_FALSE(diminished.pending()) << "the master's answer went to the master only";

    // A response for a transport id nobody has.
    long rc = -1;
    // Transport ids 1 and 2 are in use, so 42 matches no client. The write reports an error and
    // does not fall back to a broadcast.
    CAcknowledge stray(rc, IPC_MESSAGE_ID_START_PARAMETERS_ACK, CIpcResponseInfo(nullptr, 9, 42));
    ASSERT_EQ(rc, 0);
    CIpcMessagePtr m = ipctest::serialise(stray);
    EXPECT_EQ(m_depot->writeIpc(*m, CIpcDepot::APP_FILTER_ALL, nullptr, nullptr), IPCDEPOT_ERROR_UNKNOWN_TRANSPORT);
}

TEST_F(IpcDepotTest, ABroadcastReachesEverySubscriberThatPassesTheFilterAndNoOneElse)
{
    if (!nettest::RunInOwnNamespaces()) return;
    StartDepot();
    RawClient master;       // 5405: holds type 4, master
    RawClient diminished;   // 1305: holds type 4
    RawClient other;        // types 0 and 5 only
    negotiate(master, FULL, "gui");
    negotiate(diminished, FULL, "cli");
    // 0x21 is types 0 and 5. This client gets the markers, which are type 0, but not the type 4
    // broadcast.
    negotiate(other, 0x21, "tool");
    // The notices of the later negotiations.
    Received notice;
    // Each client hears of those that negotiated after it: two for the master, one for the second
    // client, none for the last. They are read off here so that the rounds below start with
    // nothing waiting.
    ASSERT_TRUE(receive(master, notice));
    ASSERT_TRUE(receive(master, notice));
    ASSERT_TRUE(receive(diminished, notice));

    // The length is given because the body contains a NUL byte, which would otherwise end the
    // string early. The four bytes are one inline attribute of type 1 with value 1.
    const std::string state = Wire(15, 4, std::string("\x80\x01\x00\x01", 4));
    CIpcMessagePtr message = Received{state}.message();
    // The body-less copy built next differs in carrying a cookie, which is what makes a message a
    // request.
    ASSERT_TRUE(message);
    // A request of a type that is not exclusive is refused before anything is written.
    CIpcMessagePtr request = Received{Wire(15, 4, "", GENERAL_COOKIE)}.message();
    bool sent = true;
    EXPECT_EQ(m_depot->writeIpc(*request, CIpcDepot::APP_FILTER_ALL, nullptr, &sent),
              IPCDEPOT_ERROR_REQUEST_FOR_NON_EXCL_MSG_TYPE);

    const struct
    {
        CIpcDepot::APP_FILTER filter;
        bool toMaster, toDiminished;
    } cases[] = {
        {CIpcDepot::APP_FILTER_ALL, true, true},
        {CIpcDepot::APP_FILTER_NOT_MASTER, false, true},
        {CIpcDepot::APP_FILTER_NOT_DIMINISHED_NOR_MASTER, false, false},
        {CIpcDepot::APP_FILTER_MASTER_ONLY, true, false},
        {CIpcDepot::APP_FILTER_DIMINISHED_AND_MASTER, true, true},
        {CIpcDepot::APP_FILTER_MGMT_ONLY, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.filter));
        sent = false;
        ASSERT_EQ(m_depot->writeIpc(*message, c.filter, nullptr, &sent), 0);
        EXPECT_EQ(sent, c.toMaster || c.toDiminished);
        // The count must apply the same filter as the broadcast, so that a caller can ask
        // beforehand whether anyone would receive it.
        EXPECT_EQ(m_depot->getRegisteredAppsCount(1U << 4, c.filter),
                  static_cast<unsigned int>(c.toMaster) + static_cast<unsigned int>(c.toDiminished));
        // A marker to everyone holding type 0 ends the round: what came before it is the broadcast.
        CIpcMessagePtr marker = Received{Wire(9, 0)}.message();
        ASSERT_EQ(m_depot->writeIpc(*marker, CIpcDepot::APP_FILTER_ALL, nullptr, nullptr), 0);
        for (auto [client, expected] : {std::pair{&master, c.toMaster}, std::pair{&diminished, c.toDiminished},
                                        std::pair{&other, false}}) {
            // A TCP stream keeps its order, so a client whose first message is the marker did not
            // get the broadcast. This proves an absence without waiting for a timeout.
            Received got;
            ASSERT_TRUE(receive(*client, got));
            if (expected) {
                // The whole message is compared, header included: a broadcast reaches the client
                // exactly as it was built.
                EXPECT_EQ(got.bytes, state);
                ASSERT_TRUE(receive(*client, got));
            }
            EXPECT_EQ(got.id(), 9U);
        }
    }
}

// With a master, a diminished and a management client all holding type 4, each filter picks
// its own receivers (the management ones included); an unknown filter reaches no one.
TEST_F(IpcDepotTest, BroadcastFiltersSeparateTheManagementClient)
{
    if (!nettest::RunInOwnNamespaces()) return;
    StartDepot();
    RawClient master;
    RawClient diminished;
    RawClient management;
    EXPECT_EQ(negotiate(master, FULL, "gui"), FULL);
    EXPECT_EQ(negotiate(diminished, FULL, "cli"), DIMINISHED);
    // The management role exists beside the master role, and both grants include type 12, so
    // holding that type is not exclusive to the master.
    EXPECT_EQ(negotiate(management, MGMT, "mgmt"), MGMT);
    Received notice;
    // Two clients negotiated after the master and one after the diminished client; the management
    // client came last and has no notice waiting.
    ASSERT_TRUE(receive(master, notice));
    ASSERT_TRUE(receive(master, notice));
    ASSERT_TRUE(receive(diminished, notice));
    EXPECT_TRUE(m_depot->IsMgmtAppRegistered());

    CIpcMessagePtr message = Received{Wire(15, 4, std::string("\x80\x01\x00\x01", 4))}.message();
    ASSERT_TRUE(message);
    const struct
    {
        // An int and not the enum, so that the last row can hold 7, a value without a filter of
        // its own.
        int filter;
        bool toMaster, toDiminished, toManagement;
    } cases[] = {
        {CIpcDepot::APP_FILTER_ALL, true, true, true},
        {CIpcDepot::APP_FILTER_NOT_MASTER, false, true, true},
        {CIpcDepot::APP_FILTER_NOT_DIMINISHED_NOR_MASTER, false, false, true},
        {CIpcDepot::APP_FILTER_NOT_MGMT, true, true, false},
        {CIpcDepot::APP_FILTER_MASTER_ONLY, true, false, false},
        {CIpcDepot::APP_FILTER_DIMINISHED_AND_MASTER, true, true, false},
        {CIpcDepot::APP_FILTER_MGMT_ONLY, false, false, true},
        {7, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        const auto filter = static_cast<CIpcDepot::APP_FILTER>(c.filter);
        // Starts as the opposite of what is expected, so the depot has to write the flag in both
        // outcomes, including when nobody receives the message.
        bool sent = !(c.toMaster || c.toDiminished || c.toManagement);
        ASSERT_EQ(m_depot->writeIpc(*message, filter, nullptr, &sent), 0);
        EXPECT_EQ(sent, c.toMaster || c.toDiminished || c.toManagement);
        EXPECT_EQ(m_depot->getRegisteredAppsCount(1U << 4, filter),
                  static_cast<unsigned int>(c.toMaster) + static_cast<unsigned int>(c.toDiminished) +
                      static_cast<unsigned int>(c.toManagement));
        CIpcMessagePtr marker = Received{Wire(9, 0)}.message();
        ASSERT_EQ(m_depot->writeIpc(*marker, CIpcDepot::APP_FILTER_ALL, nullptr, nullptr), 0);
        for (auto [client, expected] : {std::pair{&master, c.toMaster}, std::pair{&diminished, c.toDiminished},
                                        std::pair{&management, c.toManagement}}) {
            Received got;
            ASSERT_TRUE(receive(*client, got));
            if (expected) {
                ASSERT_EQ(got.id(), 15U);
                ASSERT_TRUE(receive(*client, got));
            }
            EXPECT_EQ(got.id(), 9U);
        }
    }
}

// A handler that declines a request makes the depot answer with the incapable acknowledgement
// (carrying the request's id and routing), and it saw the sender's management role.
TEST_F(IpcDepotTest, AHandlerThatSetsIncapableGetsTheIncapableAnswerSent)
{
    if (!nettest::RunInOwnNamespaces()) return;
    StartDepot();
    RecordingHandler handler;
    handler.answerIncapable = true;
    // Type 11 is among the types of the management role, and the handler is registered for that
    // one type.
    ASSERT_EQ(m_depot->registerMessageCBInterface(1U << 11, &handler), 0);
    RawClient management;
    EXPECT_EQ(negotiate(management, MGMT, "mgmt"), MGMT);
    ASSERT_TRUE(management.send(Wire(40, 11, "", GENERAL_COOKIE, 31)));
    Received answer;
    ASSERT_TRUE(receive(management, answer));
    ASSERT_EQ(handler.seen.size(), 1U);
    EXPECT_TRUE(handler.seen[0].management);
    EXPECT_FALSE(handler.seen[0].master);
    EXPECT_FALSE(handler.seen[0].diminished);
    // The same answer as for a request without a handler: id 12, the sender's routing, and as its
    // value the id of the declined request, here 40.
    EXPECT_EQ(answer.id(), 12U);
    EXPECT_TRUE(answer.response());
    EXPECT_EQ(answer.requestId(), 31U);
    EXPECT_EQ(answer.transportId(), 1U);
    CIpcMessagePtr m = answer.message();
    ASSERT_TRUE(m);
    long rc = -1;
    CAcknowledge ack(rc, *m, IPC_MESSAGE_ID_INCAPABLE_ACK);
    ASSERT_EQ(rc, 0);
    int value = -1;
    EXPECT_EQ(ack.getAckValue(value), 0);
    EXPECT_EQ(value, 40);

    // Declining nothing: no answer of the depot's own.
    handler.answerIncapable = false;
    ASSERT_TRUE(management.send(Wire(41, 11, "", GENERAL_COOKIE, 32)));
    // Waiting for the handler's second call makes sure the request has been handled; the extra
    // pumps then give an unwanted answer time to arrive before its absence is checked.
    ASSERT_TRUE(pumpUntil([&] { return handler.seen.size() == 2; }));
    for (int i = 0; i < 5; ++i) pumpOnce();
    EXPECT_FALSE(management.pending());
}

// ---- peers and failures ----

// The owner the kernel's tables would name for the next client, set by each case.
uid_t g_nextPeerOwner = 0;

// Stands in for the lookup in the kernel's tables. The depot takes a plain function, which cannot
// carry a value of its own, so the uid comes from the global.
int SocketOfTheCasesUser(const sockaddr_storage&, const sockaddr_storage&, uid_t& uid)
{
    uid = g_nextPeerOwner;
    return 0;
}

int SocketOfNoKnownUser(const sockaddr_storage&, const sockaddr_storage&, uid_t&)
{
    // A non-zero result is an error number, and the uid is left unwritten.
    return ENOENT;
}

// The agent runs as root for the applications of every local user; a depot run by an
// ordinary user serves that user and root alone.
TEST_F(IpcDepotTest, ADepotOfRootServesEveryUserAndAnyOtherItsOwnAndRoots)
{
    if (!nettest::RunInOwnNamespaces()) return;
    StartDepot();
    struct Case
    {
        const char* what;
        uid_t depot;
        uid_t peer;
        bool served;
    };
    // The depot's user and the client's owner are compared at accept time. A depot of uid 0 serves
    // everyone; one of uid 1000 serves 1000 and 0 and turns 1001 away.
    const Case cases[] = {
        {"root's depot, an ordinary user's client", 0, 1000, true},
        {"root's depot, root's client", 0, 0, true},
        {"a user's depot, that user's client", 1000, 1000, true},
        {"a user's depot, root's client", 1000, 0, true},
        {"a user's depot, another user's client", 1000, 1001, false},
    };
    m_depot->setPeerOwnerLookup(&SocketOfTheCasesUser);
    // Every client stays connected: the depot keeps each it served.
    std::list<RawClient> clients;
    size_t served = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Depot user and peer owner are set before the client connects, because the check happens
        // when the depot accepts the connection.
        m_depot->setDepotUser(c.depot);
        g_nextPeerOwner = c.peer;
        RawClient& client = clients.emplace_back();
        // True for the refused client as well: the kernel completes the connection from the listen
        // queue before the depot accepts it.
        ASSERT_TRUE(client.connected);
        if (c.served) {
            EXPECT_EQ(negotiate(client, DIMINISHED, "cli"), DIMINISHED);
            ++served;
        } else {
            ASSERT_TRUE(pumpUntil([&] { return !client.take(); })) << "closed at once";
            EXPECT_TRUE(logged("Refusing the IPC client on port"));
            // The text names the uids of the last row, the one refused case. A new refused row
            // with other uids would need its own text here.
            EXPECT_TRUE(logged("it belongs to uid 1001, not to root or uid 1000"));
        }
        // Clients served earlier remain although the depot's user has changed since, as their
        // owner is not checked a second time.
        EXPECT_EQ(m_depot->getTrackerCount(), served);
    }
}

TEST_F(IpcDepotTest, APeerOfNoKnownUserIsRefusedAndLogged)
{
    if (!nettest::RunInOwnNamespaces()) return;
    StartDepot();
    // Even a depot of root, which serves every user, refuses a client whose owner cannot be found.
    for (const uid_t depotUser : {0U, 1000U}) {
        SCOPED_TRACE(depotUser);
        m_depot->setDepotUser(depotUser);
        m_depot->setPeerOwnerLookup(&SocketOfNoKnownUser);
        RawClient stranger;
        ASSERT_TRUE(stranger.connected);
        ASSERT_TRUE(pumpUntil([&] { return !stranger.take(); })) << "closed at once";
        EXPECT_TRUE(logged("Refusing the IPC client on port"));
        EXPECT_EQ(m_depot->getTrackerCount(), 0U);
    }

    // The kernel's tables name this process's own user: served.
    m_depot->setDepotUser(::geteuid());
    // A null lookup puts the kernel's tables back in use, and these name the real owner of the
    // test's socket.
    m_depot->setPeerOwnerLookup(nullptr);
    RawClient own;
    EXPECT_EQ(negotiate(own, DIMINISHED, "cli"), DIMINISHED);
}

// A client of another user that sends and closes before the depot accepts it leaves its end
// in FIN_WAIT2, which the kernel shows with uid 0: the depot of an ordinary user must not
// take it for root's client and serve it.
TEST_F(IpcDepotTest, AnotherUsersClientThatSentAndClosedBeforeTheAcceptIsRefused)
{
    // Changing the file-system uid to a foreign one takes a privilege that an ordinary user lacks.
    if (::geteuid() != 0) GTEST_SKIP() << "a socket of another user needs root";
    if (!nettest::RunInOwnNamespaces()) return;
    StartDepot();
    m_depot->setDepotUser(1000);
    m_depot->setPeerOwnerLookup(nullptr);  // the kernel's answer

    // The client's socket belongs to uid 1001 (the file-system uid it was made under).
    const uid_t previous = static_cast<uid_t>(::setfsuid(1001));
    auto client = std::make_unique<RawClient>();
    ::setfsuid(previous);
    ASSERT_TRUE(client->connected);
    // Both addresses are fetched while the socket is open, since the descriptor is gone after the
    // reset and the row in the kernel's table is found by them.
    sockaddr_storage clientEnd{};
    sockaddr_storage depotEnd{};
    socklen_t length = sizeof clientEnd;
    ASSERT_EQ(::getsockname(client->fd(), reinterpret_cast<sockaddr*>(&clientEnd), &length), 0);
    // The earlier call wrote the address size into length, so the full capacity is set again.
    length = sizeof depotEnd;
    ASSERT_EQ(::getpeername(client->fd(), reinterpret_cast<sockaddr*>(&depotEnd), &length), 0);
    // Negotiation and request go out together. If the depot wrongly served the client, the request
    // would leave a log line about the absent handler, which the checks below look for.
    ASSERT_TRUE(client->send(depottest::Negotiation(DIMINISHED, "cli") + Wire(22, 12, "", GENERAL_COOKIE, 1)));
    client.reset();
    // The depot has not accepted yet: its side acknowledged the client's end of stream.
    ASSERT_TRUE(tcptabletest::WaitForRowState(clientEnd, depotEnd, 5)) << "FIN_WAIT2";

    // Waits for either outcome, so a depot that serves the client fails the test at once and not
    // by a timeout.
    ASSERT_TRUE(pumpUntil([&] {
        return logged("Refusing the IPC client on port") || logged("No handler registered for message type");
    }));
    // The refusal must be for an unknown owner: the uid 0 shown for a socket in this state is not
    // accepted as root's.
    EXPECT_TRUE(logged("its owner is unknown"));
    EXPECT_FALSE(logged("No handler registered for message type")) << "the client's request was served";
    EXPECT_EQ(m_depot->getTrackerCount(), 0U);
}

TEST_F(IpcDepotTest, AfterAFailedAcceptTheDepotListensAgainOnItsPort)
{
    if (!nettest::RunInOwnNamespaces()) return;
    StartDepot();
    RawClient before;
    // Takes transport id 1 and stays connected, so the depot listens again while a connection from
    // the first listen is still up.
    negotiate(before, DIMINISHED, "cli");
    CAcceptedSocketInfo failed;
    failed.error = ECONNABORTED;
    // The failed accept is simulated by calling the completion callback directly. It passes the
    // error status back even though it has started listening again.
    EXPECT_EQ(m_depot->OnSocketAcceptComplete(SOCKETTRANSPORT_ERROR_ACCEPT, failed), SOCKETTRANSPORT_ERROR_ACCEPT);
    EXPECT_TRUE(logged("IPC depot listens again on port 29754"));
    unsigned short port = 0;
    ASSERT_EQ(m_depot->GetBoundDepotPort(port), 0);
    EXPECT_EQ(port, CIpcTransport::VPN_AGENT_DEPOT_PORT);
    RawClient after;
    EXPECT_EQ(negotiate(after, DIMINISHED, "cli"), DIMINISHED);
    Received answer;
    ASSERT_TRUE(after.send(Wire(22, 12, "", GENERAL_COOKIE, 1)));
    ASSERT_TRUE(receive(after, answer));
    EXPECT_EQ(answer.transportId(), 2U) << "ids go on from the first listen";
}

TEST_F(IpcDepotTest, AClientThatStopsReadingIsDroppedWithoutHoldingUpTheOthers)
{
    if (!nettest::RunInOwnNamespaces()) return;
    StartDepot();
    // A static limit shared by all depot connections, lowered so the drop comes early and put back
    // on the test's last line. One broadcast is 26 + 4 + 60000 = 60030 bytes: four waiting ones
    // make 240120, and a fifth would go past 262144.
    CIpcTransport::sm_maxQueuedWriteBytes = 256 * 1024;
    RawClient stalled;
    RawClient reader;
    negotiate(stalled, DIMINISHED, "stalled");
    negotiate(reader, DIMINISHED, "reader");
    Received notice;
    // The last thing read from this client. From here on its socket fills up, and then the depot's
    // queue for it.
    ASSERT_TRUE(receive(stalled, notice));

    const std::string big(60000, 'x');
    CIpcMessagePtr message = Received{Wire(4, 8, std::string("\x00\x01\xea\x5c", 4) + big)}.message();
    ASSERT_TRUE(message);
    size_t delivered = 0;
    size_t written = 0;
    // Messages with id 0 seen by the reader are announcements about other clients; those with id 4
    // are the large broadcasts.
    std::vector<Received> leftNotices;
    // Far more than any socket buffer takes: the stalled client must be given up on.
    for (int round = 0; round < 2000 && m_depot->getRegisteredAppsCount(1U << 8, CIpcDepot::APP_FILTER_ALL) == 2;
         ++round) {
        // A write may report another error in the round in which the stalled client is given up,
        // so just the code that would mean the depot is gone ends the test.
        ASSERT_NE(m_depot->writeIpc(*message, CIpcDepot::APP_FILTER_ALL, nullptr, nullptr),
                  IPCDEPOT_ERROR_NOT_INITIALIZED);
        ++written;
        pumpOnce(0);
        Received got;
        // The reader is emptied in each round, so its own queue does not grow to the limit as
        // well.
        while (reader.next(got)) {
            if (got.id() == 4) ++delivered;
            if (got.id() == 0) leftNotices.push_back(got);
        }
    }
    // Two clients held type 8 and one remains. The loop's 2000 rounds are a bound for the case
    // that the client is not dropped.
    EXPECT_EQ(m_depot->getRegisteredAppsCount(1U << 8, CIpcDepot::APP_FILTER_ALL), 1U)
        << "dropped after " << written << " broadcasts, " << delivered << " delivered";
    EXPECT_TRUE(logged("IPC client does not read"));
    // The reader gets every broadcast and the notice that the other one left.
    Received got;
    // Some broadcasts may still be on their way when the loop ends. The two totals must match,
    // including the round in which the other client was dropped.
    ASSERT_TRUE(pumpUntil([&] {
        while (reader.next(got)) {
            if (got.id() == 4) ++delivered;
            if (got.id() == 0) leftNotices.push_back(got);
        }
        return delivered == written && !leftNotices.empty();
    })) << delivered << " of " << written;
    // Starts at 1 so that the 0 has to come from the notice: a client that was not the master is
    // announced as gone with an empty bitmap and its name.
    unsigned int bitmap = 1;
    std::string name;
    bool notification = false;
    ASSERT_TRUE(leftNotices[0].negotiation(bitmap, name, notification));
    EXPECT_EQ(bitmap, 0U);
    EXPECT_EQ(name, "stalled");
    EXPECT_TRUE(notification);
    CIpcTransport::sm_maxQueuedWriteBytes = CIpcTransport::MAX_QUEUED_WRITE_BYTES;
}

TEST_F(IpcDepotTest, MalformedNegotiationDropsTheClient)
{
    if (!nettest::RunInOwnNamespaces()) return;
    StartDepot();
    RawClient broken;
    ASSERT_TRUE(broken.connected);
    // A negotiation message without its bitmap.
    ASSERT_TRUE(broken.send(Wire(0, 5, std::string("\x00\x02\x00\x02\x61\x00", 6))));
    ASSERT_TRUE(pumpUntil([&] { return !broken.take(); }));
    EXPECT_TRUE(logged("CMessageTypeBitmapTlv::GetMessageTypeBitmap"));
    // One bad client must cost the depot nothing but that connection, so a correct one still gets
    // its types afterwards.
    RawClient good;
    EXPECT_EQ(negotiate(good, DIMINISHED, "cli"), DIMINISHED);
}

// ---- without listening ----

class IpcDepotRegistryTest : public CapturedLogTest
{};

TEST_F(IpcDepotRegistryTest, SingletonHandlersAndStatusesFollowTheirRules)
{
    startLog();
    CIpcDepot* depot = nullptr;
    ASSERT_EQ(CIpcDepot::CreateSingletonInstance(depot), 0);
    CIpcDepot* second = nullptr;
    // One depot may exist at a time, and a second creation fails until the first is released.
    EXPECT_EQ(CIpcDepot::CreateSingletonInstance(second), IPCDEPOT_ERROR_INSTANCE_ALREADY_EXISTS);
    std::string token = "x";
    EXPECT_EQ(CIpcDepot::GetDepotToken(token), 0);
    EXPECT_EQ(token, "");

    RecordingHandler a;
    RecordingHandler b;
    // An empty type mask and a null handler are both refused as bad parameters.
    EXPECT_EQ(depot->registerMessageCBInterface(0, &a), IPCDEPOT_ERROR_BAD_PARAMETER);
    EXPECT_EQ(depot->registerMessageCBInterface(1U << 12, nullptr), IPCDEPOT_ERROR_BAD_PARAMETER);
    EXPECT_EQ(depot->registerMessageCBInterface((1U << 12) | (1U << 1), &a), 0);
    EXPECT_EQ(depot->registerMessageCBInterface(1U << 12, &a), 0) << "the same handler again";
    // Type 12 belongs to the first handler, so the whole request fails although type 6 is free.
    EXPECT_EQ(depot->registerMessageCBInterface((1U << 6) | (1U << 12), &b),
              IPCDEPOT_ERROR_CB_ALREADY_REGISTERED_FOR_MESSAGE_TYPE);
    // The arguments stand in the reverse order of the registration: handler first, then mask.
    // Giving up type 12 leaves the first handler with type 1.
    EXPECT_EQ(depot->deregisterMessageCBInterface(&a, 1U << 12), 0);
    EXPECT_EQ(depot->registerMessageCBInterface((1U << 6) | (1U << 12), &b), 0) << "type 6 was left free";
    EXPECT_EQ(depot->deregisterMessageCBInterface(nullptr, 1), IPCDEPOT_ERROR_BAD_PARAMETER);

    unsigned short port = 0;
    // The port can be asked for by depot id without a listening depot, whereas the bound port
    // below needs one and fails here.
    EXPECT_EQ(CIpcDepot::GetDepotPort(IPCDEPOT_ID_VPN_AGENT, port), 0);
    EXPECT_EQ(port, 29754);
    EXPECT_EQ(CIpcDepot::GetDepotPort(static_cast<IPCDEPOT_ID>(2), port), IPCDEPOT_ERROR_BAD_PARAMETER);
    EXPECT_EQ(depot->GetBoundDepotPort(port), IPCDEPOT_ERROR_NO_LISTENING_TRANSPORT);
    EXPECT_EQ(depot->initiateIpcListening(CExecutionContext::INSTANCE_ID_IPC_THREAD, static_cast<IPCDEPOT_ID>(2)),
              IPCDEPOT_ERROR_BAD_PARAMETER);
    CIpcMessagePtr m = Received{Wire(15, 4)}.message();
    EXPECT_EQ(depot->writeIpc(*m, CIpcDepot::APP_FILTER_ALL, nullptr, nullptr), IPCDEPOT_ERROR_NOT_INITIALIZED);
    // A null transport counts as one the depot does not know, not as a bad parameter.
    EXPECT_EQ(depot->markTransportForDeletion(nullptr), IPCDEPOT_ERROR_UNKNOWN_TRANSPORT);
    // Has to come last, as the depot pointer is used up to here. Afterwards the static calls
    // report that there is no instance.
    EXPECT_EQ(depot->releaseInstance(), 0);
    EXPECT_EQ(CIpcDepot::GetDepotToken(token), IPCDEPOT_ERROR_NO_INSTANCE);
}

}  // namespace ipcdepottest

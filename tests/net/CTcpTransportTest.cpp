/*
 * Drives CTcpTransport over real sockets, either loopback TCP connections or one end of a local
 * stream pair, and checks both its return codes and the completions it reports to a recording
 * owner. A test starts reads or writes, plays the peer with plain socket calls, and pumps the
 * context until the expected completion shows up in m_owner.events. That list holds reads and
 * writes together in order of arrival, so its indexes matter. Buffers and context markers have to
 * stay alive until their completion, because the tests expect the same pointers back.
 */
#include "net/CTcpTransport.h"
#include "net/INetInterfaceQuery.h"
#include "common/WaitTestSupport.h"
#include "net/CIPAddr.h"

#include "SocketTestSupport.h"

#include <fcntl.h>
#include <memory>
#include <numeric>

namespace {

using socktest::ConnectLoopback;
using socktest::Loopback;
using socktest::LoopbackListener;
using socktest::RecordingOwner;
using socktest::RecvExactly;
using socktest::SendAll;

class TcpTransportTest : public socktest::ContextTest
{
protected:
    void TearDown() override
    {
        // The transport goes before the base teardown, so it never outlives what the base fixture
        // set up for it.
        m_transport.reset();
        // This timeout is static and so shared by all transports; a test that shortens it would
        // otherwise change the tests that run after it.
        CSocketTransport::sm_blockingWriteTimeoutMs = CSocketTransport::BLOCKING_WRITE_TIMEOUT_MS;
        socktest::ContextTest::TearDown();
    }
    void makeTransport()
    {
        // Starts at a failure value, so the check below passes only if the constructor itself
        // stores 0.
        long rc = -1;
        m_transport = std::make_unique<CTcpTransport>(rc, socktest::CONTEXT_ID, &m_owner);
        ASSERT_EQ(rc, 0);
    }
    // A connected transport over one end of a local stream pair; the test keeps the other.
    void makePairTransport(waittest::SocketPair& pair)
    {
        // Checked before the descriptor is used; a failed ASSERT leaves only this helper, not the
        // test that called it.
        ASSERT_TRUE(pair.ok);
        CAcceptedSocketInfo info;
        info.executionContext = socktest::CONTEXT_ID;
        info.descriptor = pair.fd[0];
        info.socketKind = SOCKTYPE_STREAM;
        info.peer.ss_family = AF_UNIX;
        long rc = -1;
        m_transport = std::make_unique<CTcpTransport>(rc, info, &m_owner);
        ASSERT_EQ(rc, 0);
        pair.fd[0] = -1;  // the transport owns it now
    }
    // Connects a fresh transport to a loopback listener; returns the accepted peer.
    int connectToListener(LoopbackListener& listener)
    {
        makeTransport();
        // EXPECT is used because ASSERT works only in functions returning void; callers check the
        // returned descriptor with ASSERT_GE instead.
        EXPECT_EQ(m_transport->connectTransport(Loopback(), listener.port, nullptr, 0, "", ""), 0);
        return listener.Accept();
    }

    // Declared before the transport, which holds a pointer to it, so that member destruction also
    // removes the transport first.
    RecordingOwner m_owner;
    std::unique_ptr<CTcpTransport> m_transport;
};

TEST_F(TcpTransportTest, ConnectsWritesAndReadsThroughCallbacksOnTheContext)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.ok);
    int peer = connectToListener(listener);
    ASSERT_GE(peer, 0);

    // The connect passed local port 0, so the system picked the port; it has to be read back to
    // build the expected description.
    unsigned short local = CSocketTransport::portOf(m_transport->getLocalAddress());
    EXPECT_EQ(m_transport->getDescription(),
              "Local Addr: [127.0.0.1]:" + std::to_string(local) +
                  ", Remote Addr: [127.0.0.1]:" + std::to_string(listener.port));

    // Non-blocking and close-on-exec from the start.
    int fd = m_transport->getSocketHandle();
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);

    unsigned char out[] = "hello";
    int marker = 7;
    ASSERT_EQ(m_transport->writeSocket(out, 5, &marker), 0);
    // Nothing has been pumped since writeSocket returned, so a count of 0 shows that it does not
    // call the owner from inside itself, even for five bytes that fit at once.
    EXPECT_EQ(m_owner.count('w'), 0u) << "completions come from the event wait";
    ASSERT_TRUE(pumpUntil([&] { return m_owner.count('w') == 1; }));
    EXPECT_EQ(m_owner.events[0].rc, 0);
    EXPECT_EQ(m_owner.events[0].bytes, 5u);
    EXPECT_EQ(m_owner.events[0].buffer, out);
    EXPECT_EQ(m_owner.events[0].context, &marker);
    EXPECT_EQ(RecvExactly(peer, 5), "hello");

    unsigned char in[6] = {};
    // The read is started before the peer has sent anything, so it has to stay pending and
    // complete through the pump.
    ASSERT_EQ(m_transport->readSocket(in, 6, &marker), 0);
    ASSERT_TRUE(SendAll(peer, "world!"));
    ASSERT_TRUE(pumpUntil([&] { return m_owner.count('r') == 1; }));
    // Index 1, because the write's completion already took index 0 in the shared list.
    EXPECT_EQ(m_owner.events[1].rc, 0);
    EXPECT_EQ(m_owner.events[1].bytes, 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 6), "world!");

    // The owner's buffers were used in place: nothing pending is left behind.
    EXPECT_EQ(m_transport->terminateConnection(), 0);
    // terminateConnection reports a pending request as a failed completion, so a count still at 2
    // proves that neither the read nor the write was left queued.
    EXPECT_EQ(m_owner.events.size(), 2u);
    ::close(peer);
}

TEST_F(TcpTransportTest, PeerClosingCompletesTheOutstandingReadWithShutdown)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.ok);
    int peer = connectToListener(listener);
    ASSERT_GE(peer, 0);
    unsigned char in[26];
    // The read asks for 26 bytes and only 3 will come, so the data alone cannot complete it. The
    // end of the stream does, and the completion carries the error together with the 3 bytes
    // already stored.
    ASSERT_EQ(m_transport->readSocket(in, sizeof(in), nullptr), 0);
    ASSERT_TRUE(SendAll(peer, "abc"));
    ::close(peer);
    ASSERT_TRUE(pumpUntil([&] { return m_owner.count('r') == 1; }));
    EXPECT_EQ(m_owner.events[0].rc, SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN);
    EXPECT_EQ(m_owner.events[0].bytes, 3u);
}

TEST_F(TcpTransportTest, RefusedConnectLeavesTheTransportReadyForAnother)
{
    LoopbackListener bound(false);  // bound but not listening: connects are refused
    ASSERT_TRUE(bound.ok);
    makeTransport();
    EXPECT_EQ(m_transport->connectTransport(Loopback(), bound.port, nullptr, 0, "", ""),
              SOCKETTRANSPORT_ERROR_CONNECT);
    // A failed connect has to drop its socket and addresses again. The second connect below runs
    // on the same object with no terminateConnection in between, unlike the case after
    // closeConnection, where that call is required.
    EXPECT_FALSE(m_transport->isConnected());
    EXPECT_EQ(m_transport->getDescription(), "Local Addr: unknown, Remote Addr: unknown");

    LoopbackListener listener;
    ASSERT_TRUE(listener.ok);
    EXPECT_EQ(m_transport->connectTransport(Loopback(), listener.port, nullptr, 0, "", ""), 0);
    int peer = listener.Accept();
    EXPECT_GE(peer, 0);
    if (peer >= 0) ::close(peer);
}

TEST_F(TcpTransportTest, ConnectRefusesBadRequestsWithoutOpeningASocket)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.ok);
    makeTransport();
    CIPAddr local = Loopback();
    // A local address together with a nonzero local port is refused for TCP; the same pair of
    // arguments is accepted by CUdpTransport.
    EXPECT_EQ(m_transport->connectTransport(Loopback(), listener.port, &local, 5000, "", ""),
              SOCKETTRANSPORT_ERROR_BAD_PARAMETER);
    EXPECT_FALSE(m_transport->isConnected());
    // A non-empty fifth argument is refused with a different code than the bad local port, and
    // again no socket may be left behind.
    EXPECT_EQ(m_transport->connectTransport(Loopback(), listener.port, nullptr, 0, "x", ""),
              SOCKETTRANSPORT_ERROR_UNEXPECTED);
    EXPECT_FALSE(m_transport->isConnected());
    // With local port 0 the local address is ignored.
    EXPECT_EQ(m_transport->connectTransport(Loopback(), listener.port, &local, 0, "", ""), 0);
    // Closed, the transport refuses to connect again until terminated.
    EXPECT_EQ(m_transport->closeConnection(true), 0);
    // closeConnection leaves a state of its own: the transport is not connected, yet a new connect
    // fails until terminateConnection resets it.
    EXPECT_EQ(m_transport->connectTransport(Loopback(), listener.port, nullptr, 0, "", ""),
              SOCKETTRANSPORT_ERROR_TRANSPORT_CLOSED);
    EXPECT_EQ(m_transport->terminateConnection(), 0);
    EXPECT_EQ(m_transport->connectTransport(Loopback(), listener.port, nullptr, 0, "", ""), 0);
}

TEST_F(TcpTransportTest, ConstructionRefusesAnUnknownKindAndAMissingContext)
{
    // Starts at the success value, so the first check passes only if the constructor stores an
    // error. Failures are reported through rc and not by an exception, which is why the objects
    // still exist afterwards and isConnected can be called on the last one.
    long rc = 0;
    CTcpTransport noContext(rc, static_cast<CExecutionContext::INSTANCE_ID>(42), &m_owner);
    EXPECT_EQ(rc, EXECUTIONCONTEXT_ERROR_NO_INSTANCE);
    CTcpTransport noCallback(rc, socktest::CONTEXT_ID, nullptr);
    EXPECT_EQ(rc, SOCKETTRANSPORT_ERROR_BAD_PARAMETER);
    CAcceptedSocketInfo info;
    info.executionContext = socktest::CONTEXT_ID;
    info.socketKind = static_cast<SOCKTYPE>(3);
    info.descriptor = 5;
    CTcpTransport badKind(rc, info, &m_owner);
    EXPECT_EQ(rc, SOCKETTRANSPORT_ERROR_BAD_PARAMETER);
    EXPECT_FALSE(badKind.isConnected());
}

// One way of cutting a message into separate sends. The name becomes the test's suffix, and the
// chunk sizes add up to the length of the read.
struct ChunkCase
{
    const char* name;
    std::vector<size_t> chunks;
    bool partial;
};

// Adds the parameter to the ordinary fixture, so the parameterised test can use makePairTransport
// and the owner unchanged.
class TcpTransportChunkTest : public TcpTransportTest,
                              public ::testing::WithParamInterface<ChunkCase>
{
};

// A read of the whole length completes once, after the last chunk; in partial mode it
// completes with the first chunk.
TEST_P(TcpTransportChunkTest, ReadCompletesWhenTheRequestedBytesHaveArrived)
{
    const ChunkCase& c = GetParam();
    waittest::SocketPair pair;
    makePairTransport(pair);
    m_transport->setPartialReadMode(c.partial);
    // The size_t start value makes accumulate add in size_t; a plain 0 would make it add in int.
    size_t total = std::accumulate(c.chunks.begin(), c.chunks.end(), size_t{0});
    std::string message;
    // The totals in the table are 13 or 26, so no letter repeats within a message and a misplaced
    // byte shows up in the comparison.
    for (size_t i = 0; i < total; ++i) message += static_cast<char>('a' + i % 26);

    std::vector<unsigned char> in(total);
    ASSERT_EQ(m_transport->readSocket(in.data(), static_cast<unsigned int>(total), nullptr), 0);
    size_t sent = 0;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
        ASSERT_TRUE(SendAll(pair.fd[1], message.substr(sent, c.chunks[i])));
        sent += c.chunks[i];
        // In partial mode the rest is not sent. If it were, it could arrive before the read is
        // served and the count would no longer be exactly the first chunk, 10 bytes for {10, 16}.
        if (c.partial) break;
        // After each chunk but the last, the pending events are run and the read must still be
        // open. For {1, 2, 3, 7} that is checked after 1, 3 and 6 bytes; the seven last ones then
        // complete all 13.
        if (i + 1 < c.chunks.size()) {
            drain();
            EXPECT_EQ(m_owner.count('r'), 0u) << "completed after " << sent << " bytes";
        }
    }
    ASSERT_TRUE(pumpUntil([&] { return m_owner.count('r') == 1; }));
    size_t expected = c.partial ? c.chunks[0] : total;
    EXPECT_EQ(m_owner.events[0].rc, 0);
    EXPECT_EQ(m_owner.events[0].bytes, expected);
    EXPECT_EQ(std::string(in.begin(), in.begin() + static_cast<long>(expected)),
              message.substr(0, expected));
    // Runs whatever is still queued, so that a second completion of the same read would be
    // noticed.
    drain();
    EXPECT_EQ(m_owner.count('r'), 1u);
}

// The closing lambda names each instance after its case, so a failure shows a name such as
// HeaderInTwo and not just an index.
INSTANTIATE_TEST_SUITE_P(
    Chunks, TcpTransportChunkTest,
    ::testing::Values(ChunkCase{"OneTwoThreeSeven", {1, 2, 3, 7}, false},
                      ChunkCase{"SevenThreeTwoOne", {7, 3, 2, 1}, false},
                      ChunkCase{"HeaderInTwo", {10, 16}, false},
                      ChunkCase{"Whole", {26}, false},
                      ChunkCase{"PartialFirstChunk", {10, 16}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Several messages sent in one go are taken apart by a reader that reads a 4-byte length
// header, then the body, starting each read from the previous one's completion.
TEST_F(TcpTransportTest, MergedMessagesAreSplitByConsecutiveReads)
{
    waittest::SocketPair pair;
    makePairTransport(pair);
    const std::vector<std::string> bodies = {"x", "two", "a longer third message", "end"};
    std::string wire;
    for (auto& b : bodies) {
        // Four digits and the terminating NUL that snprintf writes. The 22 characters of the third
        // body give "0022"; only the four digits go on the wire.
        char header[5];
        std::snprintf(header, sizeof(header), "%04zu", b.size());
        wire += std::string(header, 4) + b;
    }
    unsigned char header[4];
    std::vector<unsigned char> body(64);
    std::vector<std::string> received;
    // Tells the callback which of the two alternating reads has just completed; it is flipped
    // before the next read is started, so it is already right if that read completes.
    bool wantHeader = true;
    m_owner.onRead = [&](long rc, unsigned char*, unsigned int bytes) {
        ASSERT_EQ(rc, 0);
        if (wantHeader) {
            // The header buffer has no NUL at its end, so the string is built with an explicit
            // length of 4 before it is parsed.
            unsigned int length = std::stoi(std::string(reinterpret_cast<char*>(header), 4));
            wantHeader = false;
            // Started from inside the completion of the previous read. This works only if the
            // transport has already released that read, since a second outstanding one is refused
            // with SOCKETTRANSPORT_ERROR_MULTIPLE_READS.
            ASSERT_EQ(m_transport->readSocket(body.data(), length, nullptr), 0);
        } else {
            received.emplace_back(reinterpret_cast<char*>(body.data()), bytes);
            wantHeader = true;
            // No read is started after the last body. The callback refers to locals of this test
            // while m_owner lives longer, so a read left pending could call back after they are
            // gone.
            if (received.size() < bodies.size()) {
                ASSERT_EQ(m_transport->readSocket(header, 4, nullptr), 0);
            }
        }
    };
    ASSERT_EQ(m_transport->readSocket(header, 4, nullptr), 0);
    ASSERT_TRUE(SendAll(pair.fd[1], wire));
    ASSERT_TRUE(pumpUntil([&] { return received.size() == bodies.size(); }));
    EXPECT_EQ(received, bodies);
}

TEST_F(TcpTransportTest, InlineCompletionRunsTheCallbackInsideReadSocket)
{
    waittest::SocketPair pair;
    makePairTransport(pair);
    m_transport->SetInlineCompleteMode(true);
    // The data is sent before the read starts, so the read finds all five bytes waiting and can
    // finish at once.
    ASSERT_TRUE(SendAll(pair.fd[1], "ready"));
    unsigned char in[5];
    ASSERT_EQ(m_transport->readSocket(in, 5, nullptr), 0);
    // There is no pump between readSocket and this check, so the callback must have run inside the
    // call.
    ASSERT_EQ(m_owner.count('r'), 1u);
    EXPECT_EQ(m_owner.events[0].bytes, 5u);
}

TEST_F(TcpTransportTest, SecondReadIsRefusedAndTheFirstOneStillCompletes)
{
    waittest::SocketPair pair;
    makePairTransport(pair);
    unsigned char first[4];
    unsigned char second[4];
    ASSERT_EQ(m_transport->readSocket(first, 4, nullptr), 0);
    // The refused call must leave the first request alone: the data below still lands in the first
    // buffer, and only one completion is recorded.
    EXPECT_EQ(m_transport->readSocket(second, 4, nullptr), SOCKETTRANSPORT_ERROR_MULTIPLE_READS);
    ASSERT_TRUE(SendAll(pair.fd[1], "1234"));
    ASSERT_TRUE(pumpUntil([&] { return m_owner.count('r') == 1; }));
    EXPECT_EQ(m_owner.events[0].buffer, first);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first), 4), "1234");
}

TEST_F(TcpTransportTest, BadArgumentsAndNoSocketAreRefused)
{
    makeTransport();
    unsigned char b[4];
    // The arguments are checked before the socket. On this unconnected transport a null buffer or
    // a zero length gives the parameter error, while valid arguments get as far as the missing
    // socket.
    EXPECT_EQ(m_transport->readSocket(nullptr, 4, nullptr), SOCKETTRANSPORT_ERROR_BAD_PARAMETER);
    EXPECT_EQ(m_transport->readSocket(b, 0, nullptr), SOCKETTRANSPORT_ERROR_BAD_PARAMETER);
    EXPECT_EQ(m_transport->readSocket(b, 4, nullptr), SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE);
    EXPECT_EQ(m_transport->writeSocket(b, 4, nullptr), SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE);
    EXPECT_EQ(m_transport->writeSocketBlocking(b, 4), SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE);
    EXPECT_EQ(m_transport->setLingerMode(true, 5), SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE);
    EXPECT_EQ(m_transport->waitForSocketClose(10), SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE);
    EXPECT_EQ(m_transport->initiateTransport(), SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(m_transport->terminateConnection(), 0);
    // A request that is refused by its return code is not reported to the owner as well.
    EXPECT_EQ(m_owner.events.size(), 0u);
}

// Fills the peer-less direction of a pair until a queued write has to wait.
class TcpTransportFullSocketTest : public TcpTransportTest
{
protected:
    void SetUp() override
    {
        TcpTransportTest::SetUp();
        makePairTransport(m_pair);
        // The kernel may adjust the requested size, so the tests do not rely on 4096 exactly. The
        // block of 4 << 20, or 4,194,304 bytes, is far larger than what the socket takes while
        // nobody reads the other end.
        int small = 4096;
        ::setsockopt(m_transport->getSocketHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
        m_big.assign(4 << 20, 'b');
    }
    waittest::SocketPair m_pair;
    std::vector<unsigned char> m_big;
};

TEST_F(TcpTransportFullSocketTest, TerminateFailsQueuedWritesInOrderThenTheRead)
{
    unsigned char w2[] = "two", w3[] = "three", in[8];
    int c1 = 1, c2 = 2, c3 = 3;
    ASSERT_EQ(m_transport->writeSocket(m_big.data(), static_cast<unsigned int>(m_big.size()), &c1), 0);
    ASSERT_EQ(m_transport->writeSocket(w2, 3, &c2), 0);
    ASSERT_EQ(m_transport->writeSocket(w3, 5, &c3), 0);
    // The read is started last, and it can only wait, as the peer sends nothing in this test.
    ASSERT_EQ(m_transport->readSocket(in, sizeof(in), nullptr), 0);
    drain();
    ASSERT_EQ(m_owner.events.size(), 0u);
    EXPECT_EQ(m_transport->terminateConnection(), 0);
    // No pump runs after terminateConnection, so all four completions have to be delivered inside
    // that call.
    ASSERT_EQ(m_owner.events.size(), 4u);
    // The context pointers identify the writes, so comparing them in this order proves that the
    // queue is failed from its oldest entry on, with the read after it.
    const int* order[] = {&c1, &c2, &c3};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m_owner.events[i].kind, 'w');
        EXPECT_EQ(m_owner.events[i].rc, SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED);
        EXPECT_EQ(m_owner.events[i].context, order[i]);
    }
    EXPECT_EQ(m_owner.events[3].kind, 'r');
    EXPECT_EQ(m_owner.events[3].rc, SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED);
    EXPECT_FALSE(m_transport->isConnected());
}

TEST_F(TcpTransportFullSocketTest, QueuedWritesGrowTheRingAndCompleteInOrder)
{
    std::vector<std::string> small = {"one", "two", "three", "four"};
    std::vector<int> ids = {0, 1, 2, 3, 4};
    ASSERT_EQ(m_transport->writeSocket(m_big.data(), static_cast<unsigned int>(m_big.size()), &ids[0]), 0);
    for (size_t i = 0; i < small.size(); ++i) {
        ASSERT_EQ(m_transport->writeSocket(reinterpret_cast<unsigned char*>(small[i].data()),
                                           static_cast<unsigned int>(small[i].size()), &ids[i + 1]),
                  0);
    }
    // One large and four small writes are outstanding together, and the ring has grown to exactly
    // one slot for each.
    EXPECT_EQ(m_transport->getWriteRingSize(), 5u);
    // The peer reads everything; the writes finish in the order queued.
    size_t expected = m_big.size() + 3 + 3 + 5 + 4;
    size_t got = 0;
    std::string tail;
    // The condition also plays the peer: the writes only move on as the other end is emptied, so
    // reading has to alternate with pumping.
    ASSERT_TRUE(pumpUntil([&] {
        char buf[65536];
        ssize_t n;
        // MSG_DONTWAIT ends the loop when the socket is empty; a blocking recv would stop the pump
        // that has to send the rest.
        while ((n = ::recv(m_pair.fd[1], buf, sizeof(buf), MSG_DONTWAIT)) > 0) {
            got += static_cast<size_t>(n);
            tail = (tail + std::string(buf, static_cast<size_t>(n)));
            // Keeps just the last 64 bytes of the 4 MiB stream, which is enough for the 15 bytes
            // compared at the end.
            if (tail.size() > 64) tail.erase(0, tail.size() - 64);
        }
        // Both conditions are needed, because a write completes when the kernel has taken its
        // bytes, which can be before the peer has read them.
        return m_owner.count('w') == 5 && got == expected;
    }));
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(m_owner.events[i].rc, 0);
        EXPECT_EQ(m_owner.events[i].context, &ids[i]);
    }
    EXPECT_EQ(tail.substr(tail.size() - 15), "onetwothreefour");
}

TEST_F(TcpTransportFullSocketTest, RingGrowingBehindAnAdvancedHeadKeepsTheQueueOrder)
{
    size_t got = 0;
    std::string tail;
    // The byte count and the tail run on through both rounds of this test, so the second round
    // waits for the total of all five writes.
    auto readPeer = [&] {
        char buf[65536];
        ssize_t n;
        while ((n = ::recv(m_pair.fd[1], buf, sizeof(buf), MSG_DONTWAIT)) > 0) {
            got += static_cast<size_t>(n);
            tail += std::string(buf, static_cast<size_t>(n));
            if (tail.size() > 64) tail.erase(0, tail.size() - 64);
        }
    };
    std::vector<std::string> small = {"two", "three", "four"};
    std::vector<int> ids = {0, 1, 2, 3, 4};
    const auto bigSize = static_cast<unsigned int>(m_big.size());
    auto writeSmall = [&](size_t i, int* id) {
        return m_transport->writeSocket(reinterpret_cast<unsigned char*>(small[i].data()),
                                        static_cast<unsigned int>(small[i].size()), id);
    };

    // Two writes through a ring of two leave the head on its second slot.
    ASSERT_EQ(m_transport->writeSocket(m_big.data(), bigSize, &ids[0]), 0);
    ASSERT_EQ(writeSmall(0, &ids[1]), 0);
    ASSERT_EQ(m_transport->getWriteRingSize(), 2u);
    // Waits until both writes are done and the queue is empty, so the second round starts with the
    // ring still at two slots but its head moved.
    ASSERT_TRUE(pumpUntil([&] {
        readPeer();
        return m_owner.count('w') == 2 && got == m_big.size() + 3;
    }));

    // The ring is full with its head on slot 1 when the third write arrives: the new slot
    // must go behind the queue's tail, not between its head and the rest.
    ASSERT_EQ(m_transport->writeSocket(m_big.data(), bigSize, &ids[2]), 0);
    ASSERT_EQ(writeSmall(1, &ids[3]), 0);
    ASSERT_EQ(writeSmall(2, &ids[4]), 0);
    // Two outstanding writes fit the two slots, and the third makes the ring grow by one. If the
    // new slot were put in the wrong place, the ids and the closing "threefour" below would come
    // out in another order.
    EXPECT_EQ(m_transport->getWriteRingSize(), 3u);
    ASSERT_TRUE(pumpUntil([&] {
        readPeer();
        return m_owner.count('w') == 5 && got == 2 * m_big.size() + 3 + 5 + 4;
    }));
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(m_owner.events[i].rc, 0);
        EXPECT_EQ(m_owner.events[i].context, &ids[i]);
    }
    EXPECT_EQ(tail.substr(tail.size() - 9), "threefour");
}

TEST_F(TcpTransportFullSocketTest, BlockedBlockingWriteFailsAfterItsBound)
{
    // Lowers the shared limit so the test ends quickly. Nobody reads the peer's end, so the large
    // block cannot be sent in full and the call has to give up; TearDown restores the value.
    CSocketTransport::sm_blockingWriteTimeoutMs = 50;
    EXPECT_EQ(m_transport->writeSocketBlocking(m_big.data(), static_cast<unsigned int>(m_big.size())),
              SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK);
}

TEST_F(TcpTransportTest, WritingToAClosedPeerFailsWithoutSigpipe)
{
    waittest::SocketPair pair;
    makePairTransport(pair);
    ::close(pair.fd[1]);
    pair.fd[1] = -1;
    unsigned char data[] = "gone";
    // By default SIGPIPE would end the whole test process, so getting an error code back also
    // shows that the signal was not raised.
    EXPECT_EQ(m_transport->writeSocketBlocking(data, 4), SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN);
    // The queued variant tries to send at once and reports the failure by its return value.
    EXPECT_EQ(m_transport->writeSocket(data, 4, nullptr), SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN);
}

TEST_F(TcpTransportTest, DescriptorZeroIsAUsableSocket)
{
    waittest::SocketPair pair;
    ASSERT_TRUE(pair.ok);
    // Zero is a valid descriptor, so the transport may only treat negative values as having no
    // socket; a check such as fd > 0 would fail this test.
    waittest::AtDescriptorZero zero(pair.fd[0]);
    ASSERT_TRUE(zero.ok);
    CAcceptedSocketInfo info;
    info.executionContext = socktest::CONTEXT_ID;
    info.descriptor = 0;
    info.socketKind = SOCKTYPE_STREAM;
    long rc = -1;
    {
        CTcpTransport transport(rc, info, &m_owner);
        ASSERT_EQ(rc, 0);
        unsigned char in[3];
        ASSERT_EQ(transport.readSocket(in, 3, nullptr), 0);
        ASSERT_TRUE(SendAll(pair.fd[1], "zer"));
        ASSERT_TRUE(pumpUntil([&] { return m_owner.count('r') == 1; }));
        EXPECT_EQ(m_owner.events[0].bytes, 3u);
        transport.terminateConnection();  // closes descriptor 0
    }
}

TEST_F(TcpTransportTest, WaitForSocketCloseReturnsWhenThePeerCloses)
{
    waittest::SocketPair pair;
    makePairTransport(pair);
    unsigned char header[26];
    // Leaves a 26-byte read open that the 9 bytes sent below cannot fill, so the wait has to deal
    // with a request already in progress.
    ASSERT_EQ(m_transport->readSocket(header, sizeof(header), nullptr), 0);
    ASSERT_TRUE(SendAll(pair.fd[1], "discarded"));
    ::shutdown(pair.fd[1], SHUT_WR);
    // The timeout is only an upper bound. The peer has shut down its sending side, so the wait
    // reads past the data, meets the end of the stream and returns early.
    EXPECT_EQ(m_transport->waitForSocketClose(30000), 0);
    EXPECT_EQ(m_owner.events.size(), 0u) << "the owner's read is taken over, not completed";
}

TEST_F(TcpTransportTest, WaitForSocketCloseTimesOutWhenThePeerStays)
{
    waittest::SocketPair pair;
    makePairTransport(pair);
    EXPECT_EQ(m_transport->waitForSocketClose(30), SOCKETTRANSPORT_ERROR_SHUTDOWN_TIMEOUT);
    // The local buffer of the wait is no longer referenced: a new read works.
    unsigned char in[2];
    drain();
    // If the wait had left its own read outstanding, this call would be refused with
    // SOCKETTRANSPORT_ERROR_MULTIPLE_READS.
    EXPECT_EQ(m_transport->readSocket(in, 2, nullptr), 0);
}

TEST_F(TcpTransportTest, OptionsApplyToAConnectedSocket)
{
    // A real TCP connection is needed here, as the no-delay option does not exist on a local
    // stream pair.
    LoopbackListener listener;
    ASSERT_TRUE(listener.ok);
    int peer = connectToListener(listener);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(m_transport->setLingerMode(true, 5), 0);
    EXPECT_EQ(m_transport->setTCPNoDelayMode(true), 0);
    EXPECT_EQ(m_transport->setBufferSize(1 << 16, 1 << 16), 0);
    EXPECT_EQ(m_transport->disableSigPipe(), 0);
    // Loopback interfaces are not among the machine's interface addresses: no path MTU.
    EXPECT_EQ(m_transport->getTransportMTU(nullptr), 0u);
    ::close(peer);
}

// A machine whose only address is 10.1.2.3 (the loopback socket's own address is not).
class FakeInterfaces : public INetInterfaceQuery
{
public:
    bool IsValidInterface(const CIPAddr& address) override
    {
        return std::string(address.getIPAddrStr()) == "10.1.2.3";
    }
    // Records which local address it was asked about and answers with a fixed value, so a result
    // of 1380 can only have come through here.
    long GetPathMTU(const CIPAddr& local, const CIPAddr&, int, unsigned int& mtu) override
    {
        usedLocal = local.getIPAddrStr();
        mtu = 1380;
        return 0;
    }
    // Stays empty as long as GetPathMTU has not been called.
    std::string usedLocal;
};

TEST_F(TcpTransportTest, PathMtuFallsBackOnlyToALocalAddressOfThisMachine)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.ok);
    int peer = connectToListener(listener);
    ASSERT_GE(peer, 0);
    FakeInterfaces fake;
    m_transport->setNetInterfaceQuery(&fake);
    struct Case
    {
        const char* fallback;  // null: none given
        unsigned int mtu;
    } cases[] = {
        {nullptr, 0},
        {"10.9.9.9", 0},   // not an address of this machine
        {"0.0.0.0", 0},
        {"10.1.2.3", 1380},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so an address left from an earlier one cannot pass for a new
        // query.
        fake.usedLocal.clear();
        long rc = -1;
        // The address object is built in every case and needs text it can parse; when no fallback
        // is given, it is not used and a null pointer is passed instead.
        CIPAddr fallback(rc, c.fallback != nullptr ? c.fallback : "0.0.0.0");
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(m_transport->getTransportMTU(c.fallback != nullptr ? &fallback : nullptr), c.mtu)
            << (c.fallback != nullptr ? c.fallback : "none");
        EXPECT_EQ(fake.usedLocal, c.mtu != 0 ? c.fallback : "")
            << (c.fallback != nullptr ? c.fallback : "none");
    }
    ::close(peer);
}

}  // namespace

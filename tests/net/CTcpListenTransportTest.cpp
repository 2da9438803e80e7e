/*
 * Runs the TCP listener against real loopback sockets. Clients connect with plain descriptors, the
 * listener reports each connection to its owner's accept callback, and the callback either wraps
 * the socket in a CTcpTransport and returns 0 or refuses it with another code. Most tests drive
 * the context on the test thread through pumpUntil, so callbacks and checks don't overlap. The
 * last test moves the listener, its connections and the waiting to a worker thread. Setting up,
 * refusing, failing to bind and stopping are each checked for what they leave behind.
 */
#include "common/CCEvent.h"
#include "net/CTcpListenTransport.h"
#include "net/CTcpTransport.h"
#include "common/WaitTestSupport.h"

#include "SocketTestSupport.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <fcntl.h>
#include <memory>
#include <thread>

namespace {

using socktest::ConnectLoopback;
using socktest::Loopback;
using socktest::LoopbackListener;
using socktest::RecordingOwner;
using socktest::RecvExactly;
using socktest::SendAll;

// Gives every test a listener that is built but not yet listening, with one owner for accepts and
// another for the traffic of accepted connections.
class TcpListenTransportTest : public socktest::ContextTest
{
protected:
    void SetUp() override
    {
        socktest::ContextTest::SetUp();
        // The constructor reports through rc; starting at -1 means a constructor that never wrote
        // it would fail the check.
        long rc = -1;
        m_listener = std::make_unique<CTcpListenTransport>(rc, socktest::CONTEXT_ID, &m_owner);
        ASSERT_EQ(rc, 0);
    }
    void TearDown() override
    {
        // Transports and listener go before the base class tears down the context they were
        // created on. The retry pause is static and shared by all tests, so it must be put back
        // here even if a test shortened it and then failed.
        m_accepted.clear();
        m_listener.reset();
        CTcpListenTransport::sm_bindRetryPauseMs = CTcpListenTransport::BIND_RETRY_PAUSE_MS;
        socktest::ContextTest::TearDown();
    }
    // Port 0 lets the system choose a free port, so tests don't collide; the real port is then
    // read back from the local address. Returns that port in host order, ready for
    // ConnectLoopback.
    unsigned short listen()
    {
        EXPECT_EQ(m_listener->initiateListening(Loopback(), 0, 5), 0);
        return CSocketTransport::portOf(m_listener->getLocalAddress());
    }
    // The owner takes every good connection into a transport of its own.
    void takeConnections()
    {
        m_owner.onAccept = [this](long rc, CAcceptedSocketInfo& info) -> long {
            // Any result other than 0 refuses the connection. An error passed in is handed
            // straight back, and a transport that fails to construct is dropped here.
            if (rc != 0) return rc;
            long trc = -1;
            auto t = std::make_unique<CTcpTransport>(trc, info, &m_readers);
            if (trc != 0) return trc;
            m_accepted.push_back(std::move(t));
            return 0;
        };
    }

    // The owners are declared before the listener and the transports that point to them, so they
    // are destroyed after them.
    RecordingOwner m_owner;
    RecordingOwner m_readers;
    std::unique_ptr<CTcpListenTransport> m_listener;
    std::vector<std::unique_ptr<CTcpTransport>> m_accepted;
};

TEST_F(TcpListenTransportTest, AcceptsSeveralClientsAndHandsEachToTheOwner)
{
    unsigned short port = listen();
    ASSERT_NE(port, 0) << "the local address holds the port the system chose";
    takeConnections();
    const int clients = 4;
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) {
        fds.push_back(ConnectLoopback(port));
        ASSERT_GE(fds.back(), 0);
    }
    ASSERT_TRUE(pumpUntil([&] { return m_accepted.size() == clients; }));
    // The transports are still alive in m_accepted, so the recorded descriptors are open and their
    // flags can be queried: close-on-exec and non-blocking must both be set.
    for (auto& [rc, info] : m_owner.accepts) {
        EXPECT_EQ(rc, 0);
        EXPECT_GE(info.descriptor, 0);
        EXPECT_EQ(info.executionContext, socktest::CONTEXT_ID);
        EXPECT_EQ(info.peer.ss_family, AF_INET);
        EXPECT_TRUE(::fcntl(info.descriptor, F_GETFD) & FD_CLOEXEC);
        EXPECT_TRUE(::fcntl(info.descriptor, F_GETFL) & O_NONBLOCK);
    }
    // Each accepted transport carries its own client's bytes.
    std::vector<std::array<unsigned char, 5>> buffers(clients);
    // Reads are posted before anything is sent and ask for 5 bytes, the exact length of "cli-0".
    // Each buffer must stay in place until its read completes, which is why the vector gets its
    // full size up front.
    for (int i = 0; i < clients; ++i) {
        ASSERT_EQ(m_accepted[i]->readSocket(buffers[i].data(), 5, &buffers[i]), 0);
    }
    for (int i = 0; i < clients; ++i) {
        // The order of acceptance follows the order of connection on one listener.
        ASSERT_TRUE(SendAll(fds[i], "cli-" + std::to_string(i)));
    }
    ASSERT_TRUE(pumpUntil([&] { return m_readers.count('r') == clients; }));
    // A set compares the messages without relying on the order in which the reads completed.
    std::set<std::string> got;
    for (auto& b : buffers) got.insert(std::string(b.begin(), b.end()));
    EXPECT_EQ(got, (std::set<std::string>{"cli-0", "cli-1", "cli-2", "cli-3"}));
    for (int fd : fds) ::close(fd);
    EXPECT_EQ(m_listener->terminateListening(), 0);
    EXPECT_FALSE(m_listener->isConnected());
}

TEST_F(TcpListenTransportTest, RefusedConnectionIsClosedAndListeningGoesOn)
{
    unsigned short port = listen();
    // m_owner refuses by default.
    int refused = ConnectLoopback(port);
    ASSERT_GE(refused, 0);
    ASSERT_TRUE(pumpUntil([&] { return m_owner.accepts.size() == 1; }));
    EXPECT_EQ(RecvExactly(refused, 1), "") << "the listener closed the refused socket";
    ::close(refused);

    // Swaps the callback while the listener is running, which proves that one refusal did not stop
    // it from accepting.
    takeConnections();
    int taken = ConnectLoopback(port);
    ASSERT_GE(taken, 0);
    ASSERT_TRUE(pumpUntil([&] { return m_accepted.size() == 1; }));
    ::close(taken);
}

TEST_F(TcpListenTransportTest, PeerThatLeavesAtOnceIsHandedOverAndReadsShutdown)
{
    unsigned short port = listen();
    takeConnections();
    int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // The client has already closed its end before the context runs, yet the connection must still
    // reach the owner as a good one.
    ASSERT_TRUE(pumpUntil([&] { return m_accepted.size() == 1; }));
    unsigned char in[4];
    // The end of the stream shows on the first read: at once, or through its completion.
    long rc = m_accepted[0]->readSocket(in, 4, nullptr);
    // A return of 0 means only that the read was started; its real result then arrives in the
    // recorded event.
    if (rc == 0) {
        ASSERT_TRUE(pumpUntil([&] { return m_readers.count('r') == 1; }));
        rc = m_readers.events[0].rc;
    }
    EXPECT_EQ(rc, SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN);
}

TEST_F(TcpListenTransportTest, BusyPortFailsAfterTheBindAttemptsAndCleansUp)
{
    // Holds a port for the whole test so that every bind to it fails.
    LoopbackListener other;
    ASSERT_TRUE(other.ok);
    CTcpListenTransport::sm_bindRetryPauseMs = 1;
    // Drops earlier log entries, so that the counts below cover this one call.
    m_store->Clear();
    EXPECT_EQ(m_listener->initiateListening(Loopback(), other.port, 5), SOCKETTRANSPORT_ERROR_BIND);
    EXPECT_FALSE(m_listener->isConnected());
    size_t retries = 0, final = 0;
    std::string wanted = "unable to bind to [127.0.0.1]:" + std::to_string(other.port);
    // Each failed attempt: the error number as the code and the system's text for it.
    const std::string retryText =
        "\nfailed attempt (" + std::string(std::strerror(EADDRINUSE)) + "), attempting again";
    // The log shows the decimal code followed by its hexadecimal form. With an error number of 98,
    // the field has to begin with "98 (0x"; rfind with position 0 tests just that prefix.
    const std::string retryCode = std::to_string(EADDRINUSE) + " (0x";
    for (auto& e : entries()) {
        if (e.text.find("attempting again") != std::string::npos) {
            ++retries;
            EXPECT_EQ(e.Field("Invoked Function"), "::bind");
            EXPECT_EQ(e.Field("Return Code").rfind(retryCode, 0), 0u) << e.text;
            EXPECT_TRUE(e.text.ends_with(retryText)) << e.text;
        }
        final += e.text.find(wanted) != std::string::npos ? 1 : 0;
    }
    // Every attempt logs one retry entry, the last one included, and the summary naming the
    // address and port appears once.
    EXPECT_EQ(retries, CTcpListenTransport::BIND_ATTEMPTS);
    EXPECT_EQ(final, 1u);
    // It can listen again afterwards.
    EXPECT_NE(listen(), 0);
}

TEST_F(TcpListenTransportTest, TerminatingAListenerThatNeverListenedSucceeds)
{
    // Terminating before any listening is a successful no-op and must leave the listener usable,
    // as the next call shows.
    EXPECT_EQ(m_listener->terminateListening(), 0);
    listen();
    // A second start on a listener that is already listening is refused.
    EXPECT_EQ(m_listener->initiateListening(Loopback(), 0, 5),
              SOCKETTRANSPORT_ERROR_SOCKET_ALREADY_IN_USE);
}

// The listener and its connections live on a worker thread that waits on the context;
// clients on the test thread talk to it, and the worker is stopped through an event.
TEST_F(TcpListenTransportTest, EchoServerOnAWorkerThreadServesSeveralClients)
{
    // The fixture's listener is not needed; the worker creates its own on the same context.
    m_listener.reset();
    // Owns the connections and their buffers. The context pointer given to each read is the
    // transport itself, which is how the completion finds the connection to answer on.
    struct Echo : public RecordingOwner
    {
        std::vector<std::unique_ptr<CTcpTransport>> conns;
        std::vector<std::unique_ptr<std::array<unsigned char, 4>>> bufs;
        void OnSocketReadComplete(long rc, unsigned char* buffer, unsigned int bytes, void* ctx) override
        {
            auto* t = static_cast<CTcpTransport*>(ctx);
            // A failed read, such as the client closing, ends the connection and posts no further
            // read. The transport object stays in conns until the worker clears it, so it is not
            // destroyed inside its own callback.
            if (rc != 0) {
                t->terminateConnection();
                return;
            }
            // The blocking write comes first because the next read reuses the same buffer and
            // could overwrite bytes not yet sent.
            t->writeSocketBlocking(buffer, bytes);
            t->readSocket(buffer, 4, t);
        }
    } echo;
    echo.onAccept = [&echo](long rc, CAcceptedSocketInfo& info) -> long {
        if (rc != 0) return rc;
        long trc = -1;
        auto t = std::make_unique<CTcpTransport>(trc, info, &echo);
        if (trc != 0) return trc;
        // Each buffer is allocated on its own, so its address stays valid for the pending read
        // when the vector grows.
        echo.bufs.push_back(std::make_unique<std::array<unsigned char, 4>>());
        if (t->readSocket(echo.bufs.back()->data(), 4, t.get()) != 0) return 1;
        echo.conns.push_back(std::move(t));
        return 0;
    };

    waittest::Condition ready;
    unsigned short port = 0;
    CCEvent* stopEvent = nullptr;
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        long rc = -1;
        CTcpListenTransport listener(rc, socktest::CONTEXT_ID, &echo);
        rc = rc != 0 ? rc : listener.initiateListening(Loopback(), 0, 5);
        // Signalling this event wakes the worker's wait and runs the callback, which sets the stop
        // flag.
        CCEvent* ev = new CCEvent(rc, &m_context->GetEventList(), CCEvent::EVENT_TYPE_LIST,
                                  [](void* flag, int) { static_cast<std::atomic<bool>*>(flag)->store(true); },
                                  &stop, 0, -1, CCEvent::EVENT_HANDLE_NONE, "stop");
        // Port and event are published together, so once the test thread sees a non-null event it
        // can also use the port.
        ready.Update([&] {
            port = CSocketTransport::portOf(listener.getLocalAddress());
            stopEvent = ev;
        });
        // The wait has no time limit, so setting the flag alone would not end the loop; the event
        // is needed to wake it.
        while (!stop.load()) {
            if (m_context->WaitOnTimersAndEvents(CExecutionContext::INFINITE_WAIT, false) != 0) break;
        }
        // Connections are destroyed on the thread that served them, before the listener stops and
        // while the context still exists.
        echo.conns.clear();
        listener.terminateListening();
        delete ev;
    });
    ASSERT_TRUE(ready.WaitFor([&] { return stopEvent != nullptr; }));
    ASSERT_NE(port, 0);
    std::vector<int> fds;
    for (int i = 0; i < 3; ++i) {
        fds.push_back(ConnectLoopback(port));
        ASSERT_GE(fds.back(), 0);
    }
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < fds.size(); ++i) {
            // Messages such as "c0r1" are 4 bytes long, matching the size of the server's reads,
            // so each one comes back as a single echo. The second round shows that the read is
            // posted again after an echo.
            std::string msg = "c" + std::to_string(i) + "r" + std::to_string(round);
            ASSERT_TRUE(SendAll(fds[i], msg));
            EXPECT_EQ(RecvExactly(fds[i], 4), msg);
        }
    }
    for (int fd : fds) ::close(fd);
    stopEvent->SetEvent(true);
    worker.join();
}

}  // namespace

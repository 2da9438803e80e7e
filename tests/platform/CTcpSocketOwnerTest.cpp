#include "platform/CTcpSocketOwner.h"

#include "platform/CScopedFd.h"

#include "../common/TempDir.h"
#include "TcpTableTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <chrono>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Rows as the kernel prints them on a little-endian machine: 127.0.0.1 is 0100007F, ::1 is
// 00000000000000000000000001000000, and ::ffff:127.0.0.1 ends in FFFF00000100007F.
const char* const TCP_HEADING =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode";
const char* const TCP6_HEADING =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode";

sockaddr_storage ownerTestAddress(const char* text, uint16_t port)
{
    sockaddr_storage out{};
    if (std::strchr(text, ':') != nullptr) {
        auto& a = reinterpret_cast<sockaddr_in6&>(out);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        EXPECT_EQ(::inet_pton(AF_INET6, text, &a.sin6_addr), 1) << text;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(out);
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        EXPECT_EQ(::inet_pton(AF_INET, text, &a.sin_addr), 1) << text;
    }
    return out;
}

CTcpSocketOwner::Endpoint ownerTestEndpoint(const char* text, uint16_t port)
{
    CTcpSocketOwner::Endpoint e{};
    EXPECT_TRUE(CTcpSocketOwner::ToEndpoint(ownerTestAddress(text, port), e));
    return e;
}

class TcpSocketOwnerTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if constexpr (std::endian::native != std::endian::little) {
            GTEST_SKIP() << "the fixture rows are written as a little-endian kernel prints them";
        }
    }
};

}  // namespace

TEST_F(TcpSocketOwnerTable, RowsOfBothTablesAreReadAsTheKernelPrintsThem)
{
    struct Case
    {
        const char* line;
        bool ok;
        const char* local;
        uint16_t localPort;
        const char* remote;
        uint16_t remotePort;
        unsigned int state;
        uid_t uid;
    };
    const Case cases[] = {
        // A listener on 0.0.0.0:2024 owned by root.
        {"   0: 00000000:07E8 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
         "0 2291 1 000000001195d7a4 100 0 0 10 0",
         true, "0.0.0.0", 2024, "0.0.0.0", 0, 0x0A, 0},
        // The agent's side of a connection: 127.0.0.1:29754 to 127.0.0.1:50768, uid 1000.
        {"  12: 0100007F:743A 0100007F:C650 01 00000000:00000000 00:00000000 00000000  1000        "
         "0 45678 1 0000000000000000 20 4 30 10 -1",
         true, "127.0.0.1", 29754, "127.0.0.1", 50768, 1, 1000},
        // Lower-case hex and a large uid.
        {"1: 0100a8c0:01bb 0200a8c0:d431 08 00000000:00000000 00:00000000 00000000 4294967294 0 1",
         true, "192.168.0.1", 443, "192.168.0.2", 54321, 8, 4294967294u},
        // IPv6 loopback.
        {"   3: 00000000000000000000000001000000:743A 00000000000000000000000001000000:C650 01 "
         "00000000:00000000 00:00000000 00000000   501        0 5678 1 0000000000000000 20 4 30 10 -1",
         true, "::1", 29754, "::1", 50768, 1, 501},
        // A dual-stack socket's IPv4 connection: mapped addresses, equal to the IPv4 form.
        {"   4: 0000000000000000FFFF00000100007F:743A 0000000000000000FFFF00000100007F:C650 01 "
         "00000000:00000000 00:00000000 00000000     0        0 5679 1 0000000000000000 20 4 30 10 -1",
         true, "127.0.0.1", 29754, "127.0.0.1", 50768, 1, 0},
        // 2001:db8::5, printed word by word.
        {"   5: B80D0120000000000000000005000000:0016 B80D0120000000000000000006000000:E000 01 "
         "00000000:00000000 00:00000000 00000000    33        0 1 1 0",
         true, "2001:db8::5", 22, "2001:db8::6", 0xE000, 1, 33},
        {TCP_HEADING, false, "", 0, "", 0, 0, 0},
        {TCP6_HEADING, false, "", 0, "", 0, 0, 0},
        {"", false, "", 0, "", 0, 0, 0},
        // No uid column.
        {"   2: 0100007F:743A 0100007F:C650 01 00000000:00000000 00:00000000 00000000", false, "",
         0, "", 0, 0, 0},
        // An address of nine digits, a port of three, a letter that is not hex.
        {"   2: 0100007F0:743A 0100007F:C650 01 00000000:00000000 00:00000000 00000000 0", false,
         "", 0, "", 0, 0, 0},
        {"   2: 0100007F:43A 0100007F:C650 01 00000000:00000000 00:00000000 00000000 0", false, "",
         0, "", 0, 0, 0},
        {"   2: 0100007G:743A 0100007F:C650 01 00000000:00000000 00:00000000 00000000 0", false,
         "", 0, "", 0, 0, 0},
        // A uid past 32 bits, a uid with a sign, a row number without its colon.
        {"   2: 0100007F:743A 0100007F:C650 01 00000000:00000000 00:00000000 00000000 4294967296",
         false, "", 0, "", 0, 0, 0},
        {"   2: 0100007F:743A 0100007F:C650 01 00000000:00000000 00:00000000 00000000 -1", false,
         "", 0, "", 0, 0, 0},
        {"   2 0100007F:743A 0100007F:C650 01 00000000:00000000 00:00000000 00000000 0", false, "",
         0, "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CTcpSocketOwner::Entry entry{};
        ASSERT_EQ(CTcpSocketOwner::ParseLine(c.line, std::strlen(c.line), entry), c.ok);
        if (!c.ok) continue;
        EXPECT_TRUE(entry.local == ownerTestEndpoint(c.local, c.localPort));
        EXPECT_TRUE(entry.remote == ownerTestEndpoint(c.remote, c.remotePort));
        EXPECT_EQ(entry.state, c.state);
        EXPECT_EQ(entry.uid, c.uid);
    }
}

TEST_F(TcpSocketOwnerTable, TheRowOfTheListenersSideNamesTheOwner)
{
    const auto agent = ownerTestEndpoint("127.0.0.1", 29754);
    const auto client = ownerTestEndpoint("127.0.0.1", 50768);
    // Our own socket (uid 1000) has the ends the other way round; a time-wait leftover of an
    // earlier connection with the same ends shows uid 0 and must not pass for root.
    const std::string ours =
        "   7: 0100007F:C650 0100007F:743A 01 00000000:00000000 00:00000000 00000000  1000 0 9 1\n";
    const std::string timeWait =
        "   8: 0100007F:743A 0100007F:C650 06 00000000:00000000 03:000015BA 00000000     0 0 0 3\n";
    const std::string agentRow =
        "   9: 0100007F:743A 0100007F:C650 01 00000000:00000000 00:00000000 00000000  1001 0 7 1\n";
    struct Case
    {
        std::string table;
        bool found;
        uid_t uid;
    };
    const Case cases[] = {
        {std::string(TCP_HEADING) + "\n" + ours + timeWait + agentRow, true, 1001},
        {std::string(TCP_HEADING) + "\n" + ours + timeWait, false, 0},
        // The last row without its line feed still counts.
        {ours + agentRow.substr(0, agentRow.size() - 1), true, 1001},
        // An overlong line is skipped whole; the row after it is read.
        {std::string(2000, 'x') + "\n" + agentRow, true, 1001},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        uid_t uid = 77;
        ASSERT_EQ(CTcpSocketOwner::FindInTable(c.table.data(), c.table.size(), agent, client, uid),
                  c.found);
        if (c.found) {
            EXPECT_EQ(uid, c.uid);
        }
    }
}

// A row names the owner of this connection only while the connection is open; a socket
// that has begun to close shows uid 0 once its process let go of it (FIN_WAIT2 of a client
// that sent and closed), and no closing row may pass for root's or for anyone's.
TEST_F(TcpSocketOwnerTable, OnlyARowOfAnOpenConnectionNamesTheOwner)
{
    const auto client = ownerTestEndpoint("127.0.0.1", 50768);
    const auto agent = ownerTestEndpoint("127.0.0.1", 29754);
    struct Case
    {
        const char* state;
        const char* uid;
        bool found;
    };
    const Case cases[] = {
        {"01", "1001", true},   // established
        {"01", "0", true},      // established, root's
        {"03", "1001", true},   // a half-open request shows its listener's user
        {"04", "1001", false},  // FIN_WAIT1
        {"05", "0", false},     // FIN_WAIT2 of a closed socket: no owner shown
        {"05", "1001", false},  // FIN_WAIT2 of a half-closed socket
        {"06", "0", false},     // TIME_WAIT
        {"07", "1001", false},  // CLOSE
        {"08", "1001", false},  // CLOSE_WAIT
        {"09", "1001", false},  // LAST_ACK
        {"0A", "1001", false},  // LISTEN
        {"0B", "0", false},     // CLOSING
        {"02", "1001", false},  // SYN_SENT
    };
    for (const Case& c : cases) {
        const std::string row = std::string("   3: 0100007F:C650 0100007F:743A ") + c.state +
                                " 00000000:00000000 00:00000000 00000000 " + c.uid + " 0 0 3\n";
        SCOPED_TRACE(row);
        uid_t uid = 77;
        ASSERT_EQ(CTcpSocketOwner::FindInTable(row.data(), row.size(), client, agent, uid), c.found);
        EXPECT_EQ(uid, c.found ? static_cast<uid_t>(std::stoul(c.uid)) : 77u);
        // The same row before an established one of the same ends (a reused port): the open
        // connection is the one found.
        const std::string both = row + "   4: 0100007F:C650 0100007F:743A 01 00000000:00000000 "
                                       "00:00000000 00000000  1002 0 9 1\n";
        uid = 77;
        ASSERT_TRUE(CTcpSocketOwner::FindInTable(both.data(), both.size(), client, agent, uid));
        EXPECT_EQ(uid, c.found ? static_cast<uid_t>(std::stoul(c.uid)) : 1002u);
    }
}

TEST_F(TcpSocketOwnerTable, FindOwnerLooksInBothTablesOfTheProcRoot)
{
    TempDir root;
    std::filesystem::create_directories(root.Path("net"));
    const sockaddr_storage agent = ownerTestAddress("127.0.0.1", 29754);
    const sockaddr_storage client = ownerTestAddress("127.0.0.1", 50768);
    CTcpSocketOwner owner(root.Root(), false);
    uid_t uid = 77;

    // No tables at all.
    EXPECT_EQ(owner.FindOwner(agent, client, uid), ENOENT);

    // A dual-stack listener: the agent's side is only in tcp6, in mapped form.
    root.Write("net/tcp", std::string(TCP_HEADING) +
                              "\n   0: 0100007F:C650 0100007F:743A 01 00000000:00000000 "
                              "00:00000000 00000000  1000 0 9 1\n");
    root.Write("net/tcp6", std::string(TCP6_HEADING) +
                               "\n   0: 0000000000000000FFFF00000100007F:743A "
                               "0000000000000000FFFF00000100007F:C650 01 00000000:00000000 "
                               "00:00000000 00000000   123 0 5 1\n");
    ASSERT_EQ(owner.FindOwner(agent, client, uid), 0);
    EXPECT_EQ(uid, 123u);
    // Our own side, asked for the other way round, is in tcp.
    ASSERT_EQ(owner.FindOwner(client, agent, uid), 0);
    EXPECT_EQ(uid, 1000u);
    // No socket with these ends.
    EXPECT_EQ(owner.FindOwner(agent, ownerTestAddress("127.0.0.1", 50769), uid), ENOENT);

    sockaddr_storage local{};
    local.ss_family = AF_UNIX;
    EXPECT_EQ(owner.FindOwner(local, client, uid), EAFNOSUPPORT);
}

TEST(CTcpSocketOwner, BothSidesOfARealLoopbackConnectionBelongToThisUser)
{
    if (!std::filesystem::exists("/proc/net/tcp")) GTEST_SKIP() << "no /proc/net/tcp";
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_storage bound = ownerTestAddress("127.0.0.1", 0);
    socklen_t length = sizeof(sockaddr_in);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&bound), length), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&bound), sizeof(sockaddr_in)), 0);
    sockaddr_storage clientEnd{};
    length = sizeof(clientEnd);
    ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&clientEnd), &length), 0);

    // Not accepted yet: the listener's side waits in the accept queue and is found anyway.
    CTcpSocketOwner owner;
    uid_t uid = 77;
    ASSERT_EQ(owner.FindOwner(bound, clientEnd, uid), 0);
    EXPECT_EQ(uid, ::geteuid());
    uid = 77;
    ASSERT_EQ(owner.FindOwner(clientEnd, bound, uid), 0);
    EXPECT_EQ(uid, ::geteuid());
    ::close(client);
    ::close(listener);
}

namespace {

// One loopback connection: a listener (made with a chosen owner), a client connected to
// it and, when asked, the listener's accepted side.
struct LoopbackConnection
{
    CScopedFd listener;
    CScopedFd client;
    CScopedFd accepted;
    sockaddr_storage listenerEnd{};
    sockaddr_storage clientEnd{};
};

// listenAt "::" makes a dual-stack listener; connectTo is the address the client dials.
// A socket belongs to the file-system uid of the thread that creates (or accepts) it.
void openLoopbackConnection(const char* listenAt, const char* connectTo, uid_t owner,
                            bool accept, LoopbackConnection& c)
{
    const bool v6 = std::strchr(listenAt, ':') != nullptr;
    const uid_t previous = static_cast<uid_t>(::setfsuid(owner));
    c.listener.reset(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::setfsuid(previous);
    ASSERT_TRUE(c.listener.valid());
    if (v6) {
        const int no = 0;
        ASSERT_EQ(::setsockopt(c.listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no), 0);
    }
    sockaddr_storage bound = ownerTestAddress(listenAt, 0);
    socklen_t length = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    ASSERT_EQ(::bind(c.listener.get(), reinterpret_cast<sockaddr*>(&bound), length), 0);
    ASSERT_EQ(::getsockname(c.listener.get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    ASSERT_EQ(::listen(c.listener.get(), 1), 0);
    const uint16_t port = ntohs(v6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                   : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
    c.listenerEnd = ownerTestAddress(connectTo, port);
    const bool clientV6 = std::strchr(connectTo, ':') != nullptr;
    c.client.reset(::socket(clientV6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(c.client.valid());
    const socklen_t peerLength = clientV6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    ASSERT_EQ(::connect(c.client.get(), reinterpret_cast<const sockaddr*>(&c.listenerEnd), peerLength), 0);
    length = sizeof c.clientEnd;
    ASSERT_EQ(::getsockname(c.client.get(), reinterpret_cast<sockaddr*>(&c.clientEnd), &length), 0);
    if (accept) {
        // Accepting gives the connection to the accepting thread's file-system uid.
        const uid_t before = static_cast<uid_t>(::setfsuid(owner));
        c.accepted.reset(::accept4(c.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ::setfsuid(before);
        ASSERT_TRUE(c.accepted.valid());
    }
}

}  // namespace

// The kernel query and the tables are two ways to the same answer: for the listener's side
// and for the client's, in both families and through a dual-stack listener, for a socket
// still in the accept queue, for a listener of another user, and for ends no socket has.
TEST(CTcpSocketOwner, KernelQueryAndTablesAgree)
{
    if (!std::filesystem::exists("/proc/net/tcp")) GTEST_SKIP() << "no /proc/net/tcp";
    const uid_t self = ::geteuid();
    // Only root can make a socket of another user (through its file-system uid).
    const uid_t other = self == 0 ? 65534 : self;
    struct Case
    {
        const char* listenAt;
        const char* connectTo;
        uid_t owner;
        bool accept;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", self, true},
        {"127.0.0.1", "127.0.0.1", self, false},
        {"127.0.0.1", "127.0.0.1", other, true},
        {"::1", "::1", self, true},
        {"::1", "::1", other, false},
        {"::", "127.0.0.1", other, true},
        {"::", "127.0.0.1", self, false},
    };
    CTcpSocketOwner owner;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.listenAt) + " <- " + c.connectTo + " owner " + std::to_string(c.owner) +
                     (c.accept ? " accepted" : " queued"));
        LoopbackConnection link;
        openLoopbackConnection(c.listenAt, c.connectTo, c.owner, c.accept, link);
        if (HasFatalFailure()) return;
        CTcpSocketOwner::Endpoint listenerSide{};
        CTcpSocketOwner::Endpoint clientSide{};
        ASSERT_TRUE(CTcpSocketOwner::ToEndpoint(link.listenerEnd, listenerSide));
        ASSERT_TRUE(CTcpSocketOwner::ToEndpoint(link.clientEnd, clientSide));
        CTcpSocketOwner::Endpoint nobodysSide = clientSide;
        nobodysSide.port = static_cast<uint16_t>(clientSide.port == 1 ? 2 : clientSide.port - 1);

        struct Ask
        {
            CTcpSocketOwner::Endpoint own;
            CTcpSocketOwner::Endpoint peer;
            int rc;
            uid_t uid;
        };
        const Ask asks[] = {
            {listenerSide, clientSide, 0, c.owner},
            {clientSide, listenerSide, 0, self},
            {listenerSide, nobodysSide, ENOENT, 0},
        };
        for (const Ask& a : asks) {
            uid_t fromKernel = 77;
            uid_t fromTables = 77;
            ASSERT_EQ(owner.QueryKernel(a.own, a.peer, fromKernel), a.rc);
            ASSERT_EQ(owner.ReadTables(a.own, a.peer, fromTables), a.rc);
            if (a.rc == 0) {
                EXPECT_EQ(fromKernel, a.uid);
                EXPECT_EQ(fromTables, a.uid);
            }
        }
        uid_t found = 77;
        EXPECT_EQ(owner.FindOwner(link.listenerEnd, link.clientEnd, found), 0);
        EXPECT_EQ(found, c.owner);
    }
}

// The side that closes first is left in time-wait, which the kernel shows with uid 0: in
// neither way may it pass for a socket of root's.
TEST(CTcpSocketOwner, TimeWaitLeftoverIsFoundInNeitherWay)
{
    if (!std::filesystem::exists("/proc/net/tcp")) GTEST_SKIP() << "no /proc/net/tcp";
    LoopbackConnection link;
    openLoopbackConnection("127.0.0.1", "127.0.0.1", ::geteuid(), true, link);
    if (HasFatalFailure()) return;
    CTcpSocketOwner::Endpoint listenerSide{};
    CTcpSocketOwner::Endpoint clientSide{};
    ASSERT_TRUE(CTcpSocketOwner::ToEndpoint(link.listenerEnd, listenerSide));
    ASSERT_TRUE(CTcpSocketOwner::ToEndpoint(link.clientEnd, clientSide));
    link.accepted.reset();
    // The client reads the end of the stream, then closes its side too.
    pollfd readable{link.client.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 5000), 1);
    char byte = 0;
    ASSERT_EQ(::recv(link.client.get(), &byte, 1, 0), 0);
    link.client.reset();
    CTcpSocketOwner owner;
    uid_t uid = 77;
    // The last acknowledgement moves the accepted side to time-wait; wait for that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int kernel = owner.QueryKernel(listenerSide, clientSide, uid);
    while (kernel == 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 1);
        kernel = owner.QueryKernel(listenerSide, clientSide, uid);
    }
    EXPECT_EQ(kernel, ENOENT);
    EXPECT_EQ(owner.ReadTables(listenerSide, clientSide, uid), ENOENT);
    EXPECT_EQ(uid, 77u);
}

// A client that sends and closes at once leaves its end in FIN_WAIT2, which the kernel shows
// with uid 0 once the socket is closed: in neither way may that pass for root's socket.
TEST(CTcpSocketOwner, AClientThatSentAndClosedHasNoOwner)
{
    if (!std::filesystem::exists("/proc/net/tcp")) GTEST_SKIP() << "no /proc/net/tcp";
    // Only root can make a socket of another user (through its file-system uid).
    const uid_t client = ::geteuid() == 0 ? 1001 : ::geteuid();
    for (const char* at : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(at);
        LoopbackConnection link;
        const uid_t previous = static_cast<uid_t>(::setfsuid(client));
        openLoopbackConnection(at, at, ::geteuid(), false, link);
        ::setfsuid(previous);
        if (HasFatalFailure()) return;
        // The client's socket was made under the file-system uid above.
        CTcpSocketOwner owner;
        uid_t uid = 77;
        ASSERT_EQ(owner.FindOwner(link.clientEnd, link.listenerEnd, uid), 0);
        EXPECT_EQ(uid, client);

        const char request[] = "hello";
        ASSERT_EQ(::send(link.client.get(), request, sizeof request, MSG_NOSIGNAL),
                  static_cast<ssize_t>(sizeof request));
        link.client.reset();
        ASSERT_TRUE(tcptabletest::WaitForRowState(link.clientEnd, link.listenerEnd, 5)) << "FIN_WAIT2";
        CTcpSocketOwner::Endpoint clientSide{};
        CTcpSocketOwner::Endpoint listenerSide{};
        ASSERT_TRUE(CTcpSocketOwner::ToEndpoint(link.clientEnd, clientSide));
        ASSERT_TRUE(CTcpSocketOwner::ToEndpoint(link.listenerEnd, listenerSide));
        uid = 77;
        EXPECT_EQ(owner.QueryKernel(clientSide, listenerSide, uid), ENOENT);
        EXPECT_EQ(owner.ReadTables(clientSide, listenerSide, uid), ENOENT);
        EXPECT_EQ(owner.FindOwner(link.clientEnd, link.listenerEnd, uid), ENOENT);
        EXPECT_EQ(uid, 77u);
    }
}

// The netlink answer as the kernel lays it out, and answers that must not be believed.
TEST(CTcpSocketOwner, DiagAnswersAreReadStrictly)
{
    const auto agent = ownerTestEndpoint("127.0.0.1", 29754);
    const auto client = ownerTestEndpoint("127.0.0.1", 50768);
    auto record = [&](uint32_t seq, uint8_t family, uint8_t state, uint16_t dport, uint32_t uid) {
        std::vector<unsigned char> out(NLMSG_LENGTH(sizeof(inet_diag_msg)));
        nlmsghdr header{};
        header.nlmsg_len = static_cast<uint32_t>(out.size());
        header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        header.nlmsg_seq = seq;
        inet_diag_msg m{};
        m.idiag_family = family;
        m.idiag_state = state;
        m.id.idiag_sport = htons(29754);
        m.id.idiag_dport = htons(dport);
        if (family == AF_INET) {
            m.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
            m.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
        } else {
            // A dual-stack socket's IPv4 connection: mapped addresses.
            unsigned char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
            std::memcpy(m.id.idiag_src, mapped, 16);
            std::memcpy(m.id.idiag_dst, mapped, 16);
        }
        m.idiag_uid = uid;
        std::memcpy(out.data(), &header, sizeof header);
        std::memcpy(out.data() + NLMSG_HDRLEN, &m, sizeof m);
        return out;
    };
    auto error = [](uint32_t seq, int err) {
        std::vector<unsigned char> out(NLMSG_LENGTH(sizeof(nlmsgerr)));
        nlmsghdr header{};
        header.nlmsg_len = static_cast<uint32_t>(out.size());
        header.nlmsg_type = NLMSG_ERROR;
        header.nlmsg_seq = seq;
        nlmsgerr e{};
        e.error = err;
        std::memcpy(out.data(), &header, sizeof header);
        std::memcpy(out.data() + NLMSG_HDRLEN, &e, sizeof e);
        return out;
    };
    auto join = [](std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<unsigned char> live = record(9, AF_INET, 1, 50768, 1000);
    struct Case
    {
        const char* what;
        std::vector<unsigned char> bytes;
        int rc;
        uid_t uid;
    };
    const Case cases[] = {
        {"established", live, 0, 1000},
        {"dual-stack socket", record(9, AF_INET6, 1, 50768, 0), 0, 0},
        {"answer to another request first", join(record(8, AF_INET, 1, 50768, 5), live), 0, 1000},
        {"time-wait leftover", record(9, AF_INET, 6, 50768, 0), ENOENT, 0},
        {"fin-wait-2 leftover of a client that sent and closed", record(9, AF_INET, 5, 50768, 0), ENOENT, 0},
        {"fin-wait-1", record(9, AF_INET, 4, 50768, 1000), ENOENT, 0},
        {"close-wait", record(9, AF_INET, 8, 50768, 1000), ENOENT, 0},
        {"last-ack", record(9, AF_INET, 9, 50768, 1000), ENOENT, 0},
        {"closing", record(9, AF_INET, 11, 50768, 0), ENOENT, 0},
        {"half-open request", record(9, AF_INET, 3, 50768, 0), EINPROGRESS, 0},
        {"the listener instead", record(9, AF_INET, 10, 0, 1000), ENOENT, 0},
        {"kernel error", error(9, -ENOENT), ENOENT, 0},
        {"acknowledgement", error(9, 0), EBADMSG, 0},
        {"unknown family", record(9, AF_UNIX, 1, 50768, 0), EBADMSG, 0},
        {"cut short", std::vector<unsigned char>(live.begin(), live.end() - 1), EBADMSG, 0},
        {"only another request's", record(8, AF_INET, 1, 50768, 0), EAGAIN, 0},
        {"empty", {}, EAGAIN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uid_t uid = 77;
        ASSERT_EQ(CTcpSocketOwner::ParseDiagAnswer(c.bytes.data(), c.bytes.size(), 9, agent, client, uid), c.rc);
        EXPECT_EQ(uid, c.rc == 0 ? c.uid : 77u);
    }
}

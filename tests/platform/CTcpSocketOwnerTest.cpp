#include "platform/CTcpSocketOwner.h"

#include "../common/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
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

TEST_F(TcpSocketOwnerTable, FindOwnerLooksInBothTablesOfTheProcRoot)
{
    TempDir root;
    std::filesystem::create_directories(root.Path("net"));
    const sockaddr_storage agent = ownerTestAddress("127.0.0.1", 29754);
    const sockaddr_storage client = ownerTestAddress("127.0.0.1", 50768);
    CTcpSocketOwner owner(root.Root());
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

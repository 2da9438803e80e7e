// The Linux interface questions: which addresses are this machine's, and the path MTU
// with its fallback to the MTU of the local address's interface.
#include "net/INetInterfaceQuery.h"

#include "net/CIPAddr.h"

#include "NetTestSupport.h"
#include "common/LogTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using nettest::parse;

namespace {

class NetInterfaceQueryTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
    }
    void TearDown() override
    {
        if (m_socket >= 0) {
            ::close(m_socket);
        }
        CapturedLogTest::TearDown();
    }

    INetInterfaceQuery& m_query = DefaultNetInterfaceQuery();
    int m_socket = -1;
};

unsigned int loopbackMtu()
{
    std::ifstream in("/sys/class/net/lo/mtu");
    unsigned int mtu = 0;
    in >> mtu;
    return mtu;
}

}  // namespace

TEST_F(NetInterfaceQueryTest, AddressesOfThisMachine)
{
    EXPECT_TRUE(m_query.IsValidInterface(parse("127.0.0.1")));
    EXPECT_FALSE(m_query.IsValidInterface(parse("0.0.0.0")));
    EXPECT_FALSE(m_query.IsValidInterface(parse("192.0.2.1")));  // documentation range
}

TEST_F(NetInterfaceQueryTest, UnconnectedSocketFallsBackToTheInterfaceMtu)
{
    const unsigned int expected = loopbackMtu();
    ASSERT_GT(expected, 0u);
    // Without a peer the socket has no path MTU of its own.
    m_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(m_socket, 0);
    unsigned int mtu = 7;
    EXPECT_EQ(m_query.GetPathMTU(parse("127.0.0.1"), parse("127.0.0.2"), m_socket, mtu), 0);
    EXPECT_EQ(mtu, expected);
    bool warned = false;
    for (const auto& e : entries()) {
        warned = warned || (e.importance == 'W' &&
                            e.Body() == "Failed to get path MTU from route table [127.0.0.1 -> 127.0.0.2]");
    }
    EXPECT_TRUE(warned);
}

TEST_F(NetInterfaceQueryTest, FailuresAnswerZero)
{
    m_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(m_socket, 0);
    struct Case
    {
        const char* what;
        const char* local;
        bool validSocket;
        long status;
    } cases[] = {
        {"local address not on this machine", "192.0.2.1", true, NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND},
        {"no socket to ask", "127.0.0.1", false, NETINTERFACE_ERROR_GETADAPTERINFO_FAILED},
    };
    for (const Case& c : cases) {
        unsigned int mtu = 7;
        EXPECT_EQ(m_query.GetPathMTU(parse(c.local), parse("127.0.0.2"), c.validSocket ? m_socket : -1, mtu),
                  c.status)
            << c.what;
        EXPECT_EQ(mtu, 0u) << c.what;
    }
}

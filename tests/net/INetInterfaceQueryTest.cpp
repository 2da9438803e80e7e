// The socket transports' default interface questions go to the interface enumerator: in
// namespaces of their own, a veth address is one of the machine's and loopback is not, the
// path MTU is the route's (mtu lock 1300) or the interface's, and failures answer 0.
#include "net/INetInterfaceQuery.h"

#include "net/CIPAddr.h"

#include "NetTestSupport.h"
#include "NetnsTestSupport.h"
#include "common/LogTestSupport.h"

#include <gtest/gtest.h>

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

TEST_F(NetInterfaceQueryTest, AnswersFromTheInterfaceEnumerator)
{
    if (!nettest::RunInOwnNamespaces()) return;
    nettest::NamespaceRoot root;
    nettest::IpBatch({
        {"link", "add", "q-a", "type", "veth", "peer", "name", "q-b"},
        {"link", "set", "q-a", "mtu", "1480"},
        {"link", "set", "q-a", "up"},
        {"link", "set", "q-b", "up"},
        {"addr", "add", "10.1.0.1/24", "dev", "q-a"},
        {"route", "add", "10.1.0.77/32", "via", "10.1.0.254", "dev", "q-a", "mtu", "lock", "1300"},
    });
    ASSERT_TRUE(nettest::WaitUntilRunning({"q-a"}));

    EXPECT_TRUE(m_query.IsValidInterface(parse("10.1.0.1")));
    EXPECT_FALSE(m_query.IsValidInterface(parse("127.0.0.1"))) << "loopback interfaces are left out";
    EXPECT_FALSE(m_query.IsValidInterface(parse("0.0.0.0")));
    EXPECT_FALSE(m_query.IsValidInterface(parse("192.0.2.1")));  // documentation range

    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(m_socket, 0);
    struct Case
    {
        const char* what;
        const char* local;
        const char* remote;
        bool validSocket;
        long status;
        unsigned int mtu;
    } cases[] = {
        {"the route's MTU", "10.1.0.1", "10.1.0.77", true, 0, 1300},
        {"the interface's MTU", "10.1.0.1", "10.1.0.50", true, 0, 1480},
        {"local address not on this machine", "192.0.2.1", "10.1.0.77", true, NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND,
         0},
        {"no socket to ask", "10.1.0.1", "10.1.0.50", false, NETINTERFACE_ERROR_GETADAPTERINFO_FAILED, 0},
    };
    for (const Case& c : cases) {
        unsigned int mtu = 7;
        EXPECT_EQ(m_query.GetPathMTU(parse(c.local), parse(c.remote), c.validSocket ? m_socket : -1, mtu), c.status)
            << c.what;
        EXPECT_EQ(mtu, c.mtu) << c.what;
    }
}

}  // namespace

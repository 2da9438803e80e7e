/*
 * Drives CUdpTransport against a plain UDP socket on the loopback address. The fixture creates the
 * transport unconnected, and each test connects it to the peer, starts reads or writes, and pumps
 * the context until the owner has recorded the completion. The tests mainly check that datagram
 * boundaries survive, since one read or write stands for one datagram, and that addresses and
 * packet metadata take effect.
 */
#include "net/CPacketMetaData.h"
#include "net/CUdpTransport.h"
#include "net/CIPAddr.h"

#include "SocketTestSupport.h"

#include <memory>
#include <netinet/ip.h>

namespace {

using socktest::Loopback;
using socktest::RecordingOwner;

// The far end of the tests: a bound loopback socket that it closes itself. Whoever closes fd early
// has to set it to -1.
struct UdpPeer
{
    UdpPeer() { ok = socktest::BindLoopback(SOCK_DGRAM, fd, port); }
    ~UdpPeer() { ::close(fd); }
    bool SendTo(const sockaddr_storage& to, const std::string& data)
    {
        // The address length is that of IPv4, which is what the loopback socket uses; a short send
        // counts as a failure.
        return ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                        sizeof(sockaddr_in)) == static_cast<ssize_t>(data.size());
    }
    std::string Recv()
    {
        char buf[2048];
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        // An error and an empty datagram both give an empty string.
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
    int fd = -1;
    unsigned short port = 0;
    bool ok = false;
};

class UdpTransportTest : public socktest::ContextTest
{
protected:
    void SetUp() override
    {
        socktest::ContextTest::SetUp();
        ASSERT_TRUE(m_peer.ok);
        long rc = -1;
        m_transport = std::make_unique<CUdpTransport>(rc, socktest::CONTEXT_ID, &m_owner);
        ASSERT_EQ(rc, 0);
    }
    void TearDown() override
    {
        m_transport.reset();
        socktest::ContextTest::TearDown();
    }
    RecordingOwner m_owner;
    UdpPeer m_peer;
    std::unique_ptr<CUdpTransport> m_transport;
};

TEST_F(UdpTransportTest, ReadCompletesWithOneDatagramAndRemembersItsSender)
{
    ASSERT_EQ(m_transport->connectTransport(Loopback(), m_peer.port, nullptr, 0, "", ""), 0);
    std::vector<unsigned char> in(1500);
    ASSERT_EQ(m_transport->readSocket(in.data(), 1500, nullptr), 0);
    ASSERT_TRUE(m_peer.SendTo(m_transport->getLocalAddress(), std::string(37, 'd')));
    // Both datagrams are sent before the pump runs, so the first read could wrongly merge them. It
    // has to report 37 bytes, not 43, although the buffer has room for 1500.
    ASSERT_TRUE(m_peer.SendTo(m_transport->getLocalAddress(), "second"));
    ASSERT_TRUE(pumpUntil([&] { return m_owner.count('r') == 1; }));
    EXPECT_EQ(m_owner.events[0].rc, 0);
    EXPECT_EQ(m_owner.events[0].bytes, 37u);
    EXPECT_EQ(CSocketTransport::portOf(m_transport->getSender()), m_peer.port);

    // Each read takes exactly one datagram.
    ASSERT_EQ(m_transport->readSocket(in.data(), 1500, nullptr), 0);
    ASSERT_TRUE(pumpUntil([&] { return m_owner.count('r') == 2; }));
    EXPECT_EQ(std::string(in.begin(), in.begin() + m_owner.events[1].bytes), "second");
}

TEST_F(UdpTransportTest, WritesSendOneDatagramEach)
{
    ASSERT_EQ(m_transport->connectTransport(Loopback(), m_peer.port, nullptr, 0, "", ""), 0);
    unsigned char first[] = "queued";
    ASSERT_EQ(m_transport->writeSocket(first, 6, nullptr), 0);
    ASSERT_TRUE(pumpUntil([&] { return m_owner.count('w') == 1; }));
    EXPECT_EQ(m_owner.events[0].bytes, 6u);
    EXPECT_EQ(m_peer.Recv(), "queued");
    unsigned char second[] = "blocking";
    EXPECT_EQ(m_transport->writeSocketBlocking(second, 8), 0);
    EXPECT_EQ(m_peer.Recv(), "blocking");
}

TEST_F(UdpTransportTest, LocalAddressAndPortAreTakenByTheConnectingSocket)
{
    UdpPeer spare;  // a port nobody else holds once spare lets it go
    unsigned short localPort = spare.port;
    ::close(spare.fd);
    // The number may soon be given to the transport's own socket, and the destructor of spare
    // would then close that one.
    spare.fd = -1;
    CIPAddr local = Loopback();
    ASSERT_EQ(m_transport->connectTransport(Loopback(), m_peer.port, &local, localPort, "", ""), 0);
    EXPECT_EQ(CSocketTransport::portOf(m_transport->getLocalAddress()), localPort);
    unsigned char data[] = "x";
    EXPECT_EQ(m_transport->writeSocketBlocking(data, 1), 0);
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    char buf[4];
    ASSERT_EQ(::recvfrom(m_peer.fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len), 1);
    // The port is checked as the receiver sees it, in network byte order, and not just as the
    // transport reports it.
    EXPECT_EQ(ntohs(from.sin_port), localPort);
}

TEST_F(UdpTransportTest, PacketMetadataSetsTheDscpOnlyWhenAllowed)
{
    ASSERT_EQ(m_transport->connectTransport(Loopback(), m_peer.port, nullptr, 0, "", ""), 0);
    auto tos = [&] {
        // Starts at -1 so that a failed getsockopt is not mistaken for a TOS of 0.
        int v = -1;
        socklen_t l = sizeof(v);
        ::getsockopt(m_transport->getSocketHandle(), IPPROTO_IP, IP_TOS, &v, &l);
        return v;
    };
    // The write's context pointer carries this record, so it has to live until the write has
    // completed.
    CPacketMetaData record;
    record.packetId = 9;
    record.dscp = 0x20;
    unsigned char data[] = "p";
    ASSERT_EQ(m_transport->writeSocket(data, 1, &record), 0);
    ASSERT_TRUE(pumpUntil([&] { return m_owner.count('w') == 1; }));
    // The record asks for 0x20, but without permission the socket option stays untouched.
    EXPECT_EQ(tos(), 0);
    m_transport->setDSCPPreservationAllowed(true);
    // Has a DSCP but no packet id set, unlike the record above, and is therefore passed over even
    // though marking is now allowed.
    CPacketMetaData empty;
    empty.dscp = 0x40;
    ASSERT_EQ(m_transport->writeSocket(data, 1, &empty), 0);
    ASSERT_TRUE(pumpUntil([&] { return m_owner.count('w') == 2; }));
    EXPECT_EQ(tos(), 0) << "an empty record is ignored";
    ASSERT_EQ(m_transport->writeSocket(data, 1, &record), 0);
    ASSERT_TRUE(pumpUntil([&] { return m_owner.count('w') == 3; }));
    EXPECT_EQ(tos(), 0x20);
}

TEST_F(UdpTransportTest, WaitForSocketCloseIsOnlyForStreams)
{
    ASSERT_EQ(m_transport->connectTransport(Loopback(), m_peer.port, nullptr, 0, "", ""), 0);
    // The socket is connected here, so the error comes from the kind of transport and not from a
    // missing socket.
    EXPECT_EQ(m_transport->waitForSocketClose(10), SOCKETTRANSPORT_ERROR_UNEXPECTED);
}

}  // namespace

// getifaddrs records: link-layer addresses at the length the entry gives (none, Ethernet,
// InfiniBand), addresses with masks, a point-to-point peer (none when it names the address
// itself), the broadcast address never taken as a peer, other families left out.
#include "platform/CInterfaceAddressReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstddef>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// A link-layer socket address with room for glibc's longest link-layer address.
struct LinkAddressStorage
{
    // sockaddr_ll itself has room for eight address bytes at its end; a longer address runs on
    // into the array that follows.
    sockaddr_ll link;
    unsigned char more[CInterfaceAddressReader::MAX_LINK_ADDRESS];
};

// Builds an AF_PACKET address whose sll_halen is the number of bytes given. The bytes must fit
// into the eight of sll_addr plus MAX_LINK_ADDRESS.
LinkAddressStorage linkAddress(std::vector<uint8_t> bytes)
{
    LinkAddressStorage storage{};
    storage.link.sll_family = AF_PACKET;
    storage.link.sll_halen = static_cast<unsigned char>(bytes.size());
    // The target is reckoned from the start of the whole storage, not from sll_addr, because the
    // copy may pass the end of that array: of 20 bytes, 8 land in sll_addr and 12 in more.
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<uint8_t*>(&storage) + offsetof(sockaddr_ll, sll_addr));
    return storage;
}

sockaddr_in v4(const char* text)
{
    sockaddr_in in{};
    in.sin_family = AF_INET;
    inet_pton(AF_INET, text, &in.sin_addr);
    return in;
}

sockaddr_in6 v6(const char* text)
{
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &in6.sin6_addr);
    return in6;
}

// The expected value in network byte order, 4 bytes for IPv4 and 16 for IPv6; the buffer has room
// for either.
std::vector<uint8_t> bytesOf(int family, const char* text)
{
    uint8_t buffer[16];
    inet_pton(family, text, buffer);
    return {buffer, buffer + (family == AF_INET ? 4 : 16)};
}

TEST(InterfaceAddressReaderTest, ConvertsEntriesAtTheirRealLengths)
{
    std::vector<uint8_t> infiniband(20);
    // The bytes run from 0xA0 to 0xB3 and are all different, so an address cut short or shifted
    // would not compare equal.
    for (size_t i = 0; i < infiniband.size(); ++i) infiniband[i] = static_cast<uint8_t>(0xA0 + i);
    LinkAddressStorage ib = linkAddress(infiniband);
    LinkAddressStorage ether = linkAddress({0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e});
    LinkAddressStorage none = linkAddress({});
    sockaddr_in ethAddr = v4("10.1.0.1"), ethMask = v4("255.255.255.0"), ethBroadcast = v4("10.1.0.255");
    sockaddr_in6 ibAddr = v6("2001:db8::1"), ibMask = v6("ffff:ffff:ffff:ffff::");
    sockaddr_in tunAddr = v4("10.9.0.1"), tunPeer = v4("10.9.0.2"), tunMask = v4("255.255.255.255");
    // Used below as both address and destination of one entry, which is how a point-to-point
    // interface without a separate peer appears.
    sockaddr_in selfAddr = v4("10.9.1.1");
    sockaddr other{};
    other.sa_family = AF_UNIX;

    char eth0[] = "eth0", ib0[] = "ib0", tun0[] = "tun0", weird[] = "weird";
    const unsigned int ethFlags = IFF_UP | IFF_RUNNING | IFF_BROADCAST;
    const unsigned int tunFlags = IFF_UP | IFF_RUNNING | IFF_POINTOPOINT;
    // The order matters, since the checks below go by index: three link-layer entries, four with
    // IP addresses, then two to be left out, one of another family and one with no address at all.
    ifaddrs entries[] = {
        {nullptr, eth0, ethFlags, reinterpret_cast<sockaddr*>(&ether), nullptr, {}, nullptr},
        {nullptr, ib0, ethFlags, reinterpret_cast<sockaddr*>(&ib), nullptr, {}, nullptr},
        {nullptr, tun0, tunFlags, reinterpret_cast<sockaddr*>(&none), nullptr, {}, nullptr},
        {nullptr, eth0, ethFlags, reinterpret_cast<sockaddr*>(&ethAddr), reinterpret_cast<sockaddr*>(&ethMask),
         {reinterpret_cast<sockaddr*>(&ethBroadcast)}, nullptr},
        {nullptr, ib0, ethFlags, reinterpret_cast<sockaddr*>(&ibAddr), reinterpret_cast<sockaddr*>(&ibMask), {},
         nullptr},
        {nullptr, tun0, tunFlags, reinterpret_cast<sockaddr*>(&tunAddr), reinterpret_cast<sockaddr*>(&tunMask),
         {reinterpret_cast<sockaddr*>(&tunPeer)}, nullptr},
        {nullptr, tun0, tunFlags, reinterpret_cast<sockaddr*>(&selfAddr), reinterpret_cast<sockaddr*>(&tunMask),
         {reinterpret_cast<sockaddr*>(&selfAddr)}, nullptr},
        {nullptr, weird, ethFlags, &other, nullptr, {}, nullptr},
        {nullptr, weird, ethFlags, nullptr, nullptr, {}, nullptr},
    };
    // Chains the array into the list getifaddrs would return. The last entry keeps its null
    // ifa_next, which ends the list.
    for (size_t i = 0; i + 1 < std::size(entries); ++i) entries[i].ifa_next = &entries[i + 1];

    std::vector<PlatformInterfaceAddress> out;
    CInterfaceAddressReader::Convert(entries, out);
    // Nine entries go in; the AF_UNIX one and the one with a null address are dropped.
    ASSERT_EQ(out.size(), 7u);

    EXPECT_EQ(out[0].family, AF_PACKET);
    EXPECT_EQ(out[0].address, (std::vector<uint8_t>{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}));
    EXPECT_EQ(out[1].address, infiniband);
    // A link-layer entry of length zero is kept as a record with an empty address, not dropped.
    EXPECT_TRUE(out[2].address.empty());

    EXPECT_EQ(out[3].name, "eth0");
    EXPECT_EQ(out[3].flags, ethFlags);
    EXPECT_EQ(out[3].address, bytesOf(AF_INET, "10.1.0.1"));
    EXPECT_EQ(out[3].netmask, bytesOf(AF_INET, "255.255.255.0"));
    // Broadcast and destination address share one union in ifaddrs, so the pointer alone does not
    // tell which it is; the interface flags do. eth0 has IFF_BROADCAST and no IFF_POINTOPOINT.
    EXPECT_TRUE(out[3].peer.empty()) << "a broadcast address is no peer";

    EXPECT_EQ(out[4].family, AF_INET6);
    EXPECT_EQ(out[4].address, bytesOf(AF_INET6, "2001:db8::1"));
    EXPECT_EQ(out[4].netmask, bytesOf(AF_INET6, "ffff:ffff:ffff:ffff::"));

    // tun0 has IFF_POINTOPOINT, so here the same union field is read as the peer.
    EXPECT_EQ(out[5].peer, bytesOf(AF_INET, "10.9.0.2"));
    EXPECT_TRUE(out[6].peer.empty()) << "a point-to-point address without a peer names itself";
}

// Runs against the real system, so it asks only for what is normally there: a loopback interface
// carrying 127.0.0.1.
TEST(InterfaceAddressReaderTest, ReadsTheMachinesList)
{
    std::vector<PlatformInterfaceAddress> out;
    ASSERT_EQ(CInterfaceAddressReader().Read(out), 0);
    bool loopback = false;
    for (const PlatformInterfaceAddress& entry : out) {
        // Family, address and flag must match in the same entry; once one has matched, the result
        // stays true.
        loopback = loopback || (entry.family == AF_INET && entry.address == bytesOf(AF_INET, "127.0.0.1") &&
                                (entry.flags & IFF_LOOPBACK) != 0);
    }
    EXPECT_TRUE(loopback);
}

}  // namespace

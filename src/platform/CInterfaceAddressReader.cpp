// getifaddrs reader; see CInterfaceAddressReader.h.
#include "platform/CInterfaceAddressReader.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

struct IfaddrsFree
{
    void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

// The 4 or 16 address bytes of an AF_INET or AF_INET6 socket address of the given family;
// empty for anything else.
std::vector<uint8_t> ifaddrBytes(const sockaddr* address, int family)
{
    if (address == nullptr || address->sa_family != family) return {};
    if (family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&in->sin_addr);
        return {bytes, bytes + 4};
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&in6->sin6_addr);
    return {bytes, bytes + 16};
}

}  // namespace

int CInterfaceAddressReader::Read(std::vector<PlatformInterfaceAddress>& out) const
{
    out.clear();
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) return errno;
    const std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);
    Convert(list.get(), out);
    return 0;
}

void CInterfaceAddressReader::Convert(const ifaddrs* list, std::vector<PlatformInterfaceAddress>& out)
{
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
        PlatformInterfaceAddress record;
        record.name = entry->ifa_name;
        record.flags = entry->ifa_flags;
        record.family = entry->ifa_addr->sa_family;
        if (record.family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            const unsigned int length = std::min<unsigned int>(link->sll_halen, MAX_LINK_ADDRESS);
            // Past the 8 bytes that sockaddr_ll declares when the address is longer.
            const auto* bytes = reinterpret_cast<const uint8_t*>(link) + offsetof(sockaddr_ll, sll_addr);
            record.address.assign(bytes, bytes + length);
        } else if (record.family == AF_INET || record.family == AF_INET6) {
            record.address = ifaddrBytes(entry->ifa_addr, record.family);
            record.netmask = ifaddrBytes(entry->ifa_netmask, record.family);
            // ifa_dstaddr shares its storage with the broadcast address: a peer only on a
            // point-to-point interface, where an address without a peer names itself.
            if ((entry->ifa_flags & IFF_POINTOPOINT) != 0) {
                record.peer = ifaddrBytes(entry->ifa_ifu.ifu_dstaddr, record.family);
                if (record.peer == record.address) record.peer.clear();
            }
        } else {
            continue;
        }
        out.push_back(std::move(record));
    }
}

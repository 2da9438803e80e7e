// Linux answer to the socket transports' interface questions; see INetInterfaceQuery.h.
#include "net/INetInterfaceQuery.h"

#include "net/CIPAddr.h"

#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

class CLinuxNetInterfaceQuery : public INetInterfaceQuery
{
public:
    bool IsValidInterface(const CIPAddr& address) override
    {
        if (address.isZero()) {
            return false;
        }
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) {
            return false;
        }
        bool found = false;
        for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr) {
                continue;
            }
            int family = entry->ifa_addr->sa_family;
            if (family == AF_INET && !address.isIPv6()) {
                const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
                found = std::memcmp(&in->sin_addr, &address.getAddressBytes(), 4) == 0;
            } else if (family == AF_INET6 && address.isIPv6()) {
                const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
                found = std::memcmp(&in6->sin6_addr, &address.getAddressBytes(), 16) == 0;
            }
        }
        ::freeifaddrs(list);
        return found;
    }

    long GetPathMTU(const CIPAddr& /*local*/, const CIPAddr& remote, int descriptor,
                    unsigned int& mtu) override
    {
        int value = 0;
        socklen_t length = sizeof(value);
        int rc = remote.isIPv6()
                     ? ::getsockopt(descriptor, IPPROTO_IPV6, IPV6_MTU, &value, &length)
                     : ::getsockopt(descriptor, IPPROTO_IP, IP_MTU, &value, &length);
        mtu = (rc == 0 && value > 0) ? static_cast<unsigned int>(value) : DEFAULT_PATH_MTU;
        return 0;
    }
};

}  // namespace

INetInterfaceQuery& DefaultNetInterfaceQuery()
{
    static CLinuxNetInterfaceQuery query;
    return query;
}

// Linux answer to the socket transports' interface questions; see INetInterfaceQuery.h.
#include "net/INetInterfaceQuery.h"

#include "common/CAppLog.h"
#include "net/CIPAddr.h"

#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

bool sameAddress(const sockaddr* entry, const CIPAddr& address)
{
    if (entry == nullptr) {
        return false;
    }
    if (entry->sa_family == AF_INET && !address.isIPv6()) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry);
        return std::memcmp(&in->sin_addr, &address.getAddressBytes(), 4) == 0;
    }
    if (entry->sa_family == AF_INET6 && address.isIPv6()) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry);
        return std::memcmp(&in6->sin6_addr, &address.getAddressBytes(), 16) == 0;
    }
    return false;
}

// Name of the first interface that carries the address; false when none does.
bool interfaceCarrying(const CIPAddr& address, std::string& name)
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        const int error = errno;
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "::getifaddrs", error);
        return false;
    }
    bool found = false;
    for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if (sameAddress(entry->ifa_addr, address)) {
            name = entry->ifa_name != nullptr ? entry->ifa_name : "";
            found = true;
        }
    }
    ::freeifaddrs(list);
    return found;
}

class CLinuxNetInterfaceQuery : public INetInterfaceQuery
{
public:
    bool IsValidInterface(const CIPAddr& address) override
    {
        std::string name;
        return !address.isZero() && interfaceCarrying(address, name);
    }

    // The kernel's path MTU of the connected socket (taken from its route to the peer),
    // else the MTU of the interface that carries the local address.
    long GetPathMTU(const CIPAddr& local, const CIPAddr& remote, int descriptor,
                    unsigned int& mtu) override
    {
        mtu = 0;
        std::string name;
        if (!interfaceCarrying(local, name)) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNetInterface::GetAssociatedInterfaceName",
                                NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND);
            return NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND;
        }
        int value = 0;
        socklen_t length = sizeof(value);
        const int rc = remote.isIPv6()
                           ? ::getsockopt(descriptor, IPPROTO_IPV6, IPV6_MTU, &value, &length)
                           : ::getsockopt(descriptor, IPPROTO_IP, IP_MTU, &value, &length);
        if (rc == 0 && value > 0) {
            mtu = static_cast<unsigned int>(value);
            return 0;
        }
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Failed to get path MTU from route table [%s -> %s]",
                      local.getIPAddrStr(), remote.getIPAddrStr());

        ifreq request{};
        std::strncpy(request.ifr_name, name.c_str(), sizeof(request.ifr_name) - 1);
        if (::ioctl(descriptor, SIOCGIFMTU, &request) != 0) {
            const int error = errno;
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ioctl (SIOCGIFMTU)", error, "%s",
                                  std::strerror(error));
            return NETINTERFACE_ERROR_GETADAPTERINFO_FAILED;
        }
        mtu = static_cast<unsigned int>(request.ifr_mtu);
        return 0;
    }
};

}  // namespace

INetInterfaceQuery& DefaultNetInterfaceQuery()
{
    static CLinuxNetInterfaceQuery query;
    return query;
}

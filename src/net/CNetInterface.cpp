// The Linux interface enumerator; see CNetInterface.h.
#include "net/CNetInterface.h"

#include "common/CAppLog.h"
#include "platform/CInterfaceAddressReader.h"
#include "platform/CRouteNetlinkReader.h"
#include "platform/CScopedFd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// The reader is built on first use and lives until the process ends, so enumerators may keep a
// reference to it.
const CInterfaceAddressReader& systemInterfaceAddresses()
{
    static const CInterfaceAddressReader reader;
    return reader;
}

const CRouteNetlinkReader& systemRoutes()
{
    static const CRouteNetlinkReader reader;
    return reader;
}

// Shared by enumerators that are constructed without sources of their own.
const NetInterfaceSources& systemNetSources()
{
    static const NetInterfaceSources sources;
    return sources;
}

// An interface name in the 16-byte field of an interface request, cut when longer.
void netifRequestName(ifreq& request, const std::string& name)
{
    // Zeroing the whole request also supplies the terminator, because strncpy below writes at most
    // 15 of the 16 name bytes and adds no terminator to a name that fills them.
    std::memset(&request, 0, sizeof(request));
    std::strncpy(request.ifr_name, name.c_str(), sizeof(request.ifr_name) - 1);
}

}  // namespace

CNetInterface::CNetInterface(long& result, IDNSConfigSanitizer* sanitizer)
    : CNetInterface(result, systemNetSources(), sanitizer)
{
}

// The walk stores its address reader by reference, so an injected reader must outlive this object.
// A source pointer left null selects the shared system reader. The walk also refers to m_sysfs, a
// member of this same object.
CNetInterface::CNetInterface(long& result, const NetInterfaceSources& sources, IDNSConfigSanitizer* sanitizer)
    : m_pDnsConfigSanitizer(sanitizer),
      m_sysfs(sources.sysfsNetRoot),
      m_walk(sources.addresses != nullptr ? *sources.addresses : systemInterfaceAddresses(), m_sysfs),
      m_dns(sources.resolvConfPath),
      m_routes(sources.routes != nullptr ? *sources.routes : systemRoutes())
{
    // Construction reads nothing from the system and has no failure of its own; errors show up in
    // the later calls.
    result = 0;
}

CNetInterface::~CNetInterface() = default;

// ---- DNS configuration -------------------------------------------------------------------

long CNetInterface::getDnsConfiguration(const std::string& interfaceName, ADDR_FAMILY family,
                                        std::string& domain, std::vector<CIPAddr>& servers) const
{
    // Cleared first, so the early returns below leave both outputs empty.
    domain.clear();
    servers.clear();
    // resolv.conf is both the global configuration and that of every interface there is;
    // a name that no interface has (letter case counts) has none.
    if (interfaceName != "Global") {
        std::vector<IFACE> walked;
        // Loopback is included so that its name counts as known. The walk sees only interfaces
        // that are up, running and have an address, so the name of an interface that is down is
        // treated like an unknown one.
        const long rc = m_walk.Walk(walked, false);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInterfaceWalk::Walk", rc);
            return rc;
        }
        const bool known = std::any_of(walked.begin(), walked.end(),
                                       [&interfaceName](const IFACE& record) { return record.name == interfaceName; });
        // An unknown name is not an error: the caller gets success with an empty domain and no
        // servers.
        if (!known) {
            return 0;
        }
    }
    return m_dns.Read(family, domain, servers);
}

// ---- Enumeration ---------------------------------------------------------------------------

long CNetInterface::getInterfacesInternal(std::list<IFACE>& records, bool excludeLoopback) const
{
    records.clear();
    std::vector<IFACE> walked;
    const long rc = m_walk.Walk(walked, excludeLoopback);
    if (rc != 0) return rc;
    // The records are moved out of the temporary vector, which is discarded right after, so their
    // strings are not copied.
    records.assign(std::make_move_iterator(walked.begin()), std::make_move_iterator(walked.end()));
    return 0;
}

long CNetInterface::getInterfaces(std::list<IFACE>& records, bool excludeLoopback)
{
    records.clear();
    // Without caching, each call walks the system again and the loopback filter is applied during
    // the walk.
    if (!m_bUseCachedAdapterAddresses) {
        const long rc = getInterfacesInternal(records, excludeLoopback);
        if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNetInterface::getInterfacesInternal", rc);
        return rc;
    }
    // The cache is filled with loopback interfaces included, whatever this caller asked for, so
    // that one cache serves both kinds of request. An empty cache counts as not yet filled, so a
    // walk that found nothing is repeated on the next call.
    if (m_cachedInterfaces.empty()) {
        const long rc = getInterfacesInternal(m_cachedInterfaces, false);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNetInterface::getInterfacesInternal", rc);
            return rc;
        }
    }
    // The caller gets a copy, and loopback records are removed from that copy only; filtering the
    // cache itself would hide them from later callers.
    records = m_cachedInterfaces;
    if (excludeLoopback) records.remove_if(isLoopbackIf);
    return 0;
}

bool CNetInterface::isLoopbackIf(const IFACE& record)
{
    return (record.flags & IFF_LOOPBACK) != 0;
}

long CNetInterface::EnumerateInterfaces(std::vector<CInterfaceInfo>& interfaces, bool withDns, bool excludeLoopback,
                                        bool /*reserved*/)
{
    interfaces.clear();
    std::list<IFACE> records;
    long rc = getInterfaces(records, excludeLoopback);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNetInterface::getInterfaces", rc);
        return rc;
    }
    // One entry is made per address, not per interface: an interface with an IPv4 and an IPv6
    // address appears twice under the same name.
    for (const IFACE& record : records) {
        CInterfaceInfo entry;
        entry.m_ipAddress = record.address;
        // The walk returns only interfaces that are up and running, so no test is needed here.
        entry.m_bOperational = true;
        entry.m_macAddress = record.linkLevelText;
        std::strncpy(entry.m_szName, record.name.c_str(), CInterfaceInfo::NAME_SIZE - 1);
        // Only the length of the mask is kept; GetAssociatedIPMask rebuilds the mask from it.
        entry.m_prefixLength = record.mask.getPrefixLength();
        // Only the index of the address's own family is filled in. Lookups by index therefore have
        // to compare both fields.
        if (record.address.isIPv6()) {
            entry.m_ipv6Index = record.index;
        } else {
            entry.m_ipv4Index = record.index;
        }
        entry.m_bPhysical = record.physical;
        entry.m_bInternalCoprocessor = record.internalCoprocessor;
        entry.m_bBridge = record.bridge;
        entry.m_bPointToPoint = (record.flags & IFF_POINTOPOINT) != 0;
        if (withDns) {
            // The record's interface exists: the resolver's configuration is its own.
            rc = m_dns.Read(ADDR_FAMILY_ANY, entry.m_dnsDomain, entry.m_dnsServers);
            // A resolver failure costs only the DNS data of this entry. It is logged as a warning,
            // the entry is still added, and the function returns 0 at the end.
            if (rc != 0) {
                CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "CNetInterface::getDnsConfiguration", rc, "%s",
                                      record.name.c_str());
            }
        }
        interfaces.push_back(std::move(entry));
    }
    return 0;
}

// Shared lookup behind the queries by address and by index. It enumerates, returns the first entry
// that match accepts, and gives back the caller's notFound code when there is none. An enumeration
// error is passed on unchanged, so callers can tell it from a missing entry.
long CNetInterface::findEntry(const std::function<bool(const CInterfaceInfo&)>& match, long notFound,
                              CInterfaceInfo& found)
{
    std::vector<CInterfaceInfo> list;
    const long rc = enumerateLogged(list, false, true);
    if (rc != 0) return rc;
    for (CInterfaceInfo& entry : list) {
        if (match(entry)) {
            // The list is local, so the entry can be moved out of it; found is written only on a
            // match.
            found = std::move(entry);
            return 0;
        }
    }
    return notFound;
}

long CNetInterface::GetAssociatedIPMask(const CIPAddr& address, CIPAddr& mask)
{
    CInterfaceInfo entry;
    // Equality of IPv6 addresses includes the prefix length, so the same bytes with a different
    // prefix length do not match here.
    long rc = findEntry([&address](const CInterfaceInfo& e) { return e.m_ipAddress == address; },
                        NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND, entry);
    if (rc != 0) return rc;
    if (entry.m_ipAddress.isIPv6()) {
        // The mask is rebuilt from the entry's prefix length; for IPv4 a length of 24 gives
        // 255.255.255.0. When the lookup fails, mask keeps the caller's value.
        const in6_addr bytes = CIPAddr::ConvertPrefixLengthToIPv6Mask(entry.m_prefixLength);
        rc = mask.setIPAddress(&bytes, 16);
    } else {
        const uint32_t bytes = CIPAddr::ConvertPrefixLengthToIPv4Mask(entry.m_prefixLength);
        rc = mask.setIPAddress(&bytes, 4);
    }
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIPAddr::setIPAddress", rc);
    return rc;
}

long CNetInterface::GetAssociatedInterfaceName(const CIPAddr& address, std::string& name)
{
    CInterfaceInfo entry;
    const long rc = findEntry([&address](const CInterfaceInfo& e) { return e.m_ipAddress == address; },
                              NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND, entry);
    // On failure name is left as the caller passed it.
    if (rc == 0) name = entry.m_szName;
    return rc;
}

long CNetInterface::GetAssociatedInterfaceName(unsigned long index, std::string& name)
{
    // Index 0 names no interface; an entry without an index of one family holds 0 there.
    if (index == 0) {
        return NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE;
    }
    CInterfaceInfo entry;
    // An entry carries the index of one family only, so either field may hold the match. The first
    // entry of the interface is enough because all its entries have the same name.
    const long rc = findEntry(
        [index](const CInterfaceInfo& e) { return e.m_ipv4Index == index || e.m_ipv6Index == index; },
        NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE, entry);
    if (rc == 0) name = entry.m_szName;
    return rc;
}

long CNetInterface::GetDhcpServerAddress(const CIPAddr& /*address*/, CIPAddr& server)
{
    // The output is reset even though the query is not implemented, so no old address survives in
    // it.
    server = CIPAddr();
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

void CNetInterface::ClearCachedAdapterAddresses()
{
    // After this the next getInterfaces call walks the system again. With caching switched off the
    // cache is neither read nor filled, so there is nothing to do.
    if (m_bUseCachedAdapterAddresses && !m_cachedInterfaces.empty()) m_cachedInterfaces.clear();
}

long CNetInterface::enumeratePPPInterfaces(std::vector<PPP_INTERFACE_INFO>& links)
{
    links.clear();
    std::list<IFACE> records;
    const long rc = getInterfaces(records, true);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNetInterface::getInterfaces", rc);
        return rc;
    }
    for (const IFACE& record : records) {
        // A point-to-point interface without a peer address keeps the default destination from the
        // walk; it is left out, since a link needs both ends.
        if ((record.flags & IFF_POINTOPOINT) == 0 || record.destination.isZero()) continue;
        links.push_back({record.address, record.destination});
    }
    return 0;
}

long CNetInterface::EnableInterface(const std::string& name) const
{
    return enableInterface(name, true);
}

long CNetInterface::DisableInterface(const std::string& name) const
{
    return enableInterface(name, false);
}

long CNetInterface::enableInterface(const std::string& name, bool up) const
{
    // The flag requests need a socket only as a handle to the network stack; nothing is sent
    // through it. CScopedFd closes it on every return path.
    const CScopedFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket) {
        // Saved at once, because the logging calls may change errno.
        const int error = errno;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "socket AF_INET", error, "failed to create AF_INET socket: %s",
                              std::strerror(error));
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    ifreq request;
    netifRequestName(request, name);
    // SIOCSIFFLAGS replaces the whole flag word, so the current flags are read first and only
    // IFF_UP is altered. Writing IFF_UP alone would ask the kernel to drop the other changeable
    // flags.
    if (::ioctl(socket.get(), SIOCGIFFLAGS, &request) != 0) {
        const int error = errno;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ioctl SIOCGIFFLAGS", error, "if=%s, errno=%s", name.c_str(),
                              std::strerror(error));
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    if (up) {
        // The or-operation widens the short field to int, hence the cast back. With flags 0x1002
        // the result is 0x1003; taking the interface down clears that lowest bit again.
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    } else {
        request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
    }
    // The kernel accepts this request only from a process with the right to administer the network
    // (CAP_NET_ADMIN); reading the flags above needs no such right.
    if (::ioctl(socket.get(), SIOCSIFFLAGS, &request) != 0) {
        const int error = errno;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ioctl SIOCSIFFLAGS", error, "if=%s, errno=%s", name.c_str(),
                              std::strerror(error));
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    return 0;
}

// ---- Gateways, primary interface and services --------------------------------------------

long CNetInterface::GetGatewayAddress(const CIPAddr& address, CIPAddr& gateway)
{
    gateway = CIPAddr();
    // A link-local address is not routed beyond its link, so the answer is success with the
    // default address as gateway.
    if (address.IsLinkLocalAddress()) return 0;
    unsigned int index = 0;
    long rc = GetIndex(address, index);
    // The caller asked about an address, so a missing interface is reported as a missing address.
    if (rc == NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE) rc = NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND;
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNetInterface::GetAssociatedInterfaceName", rc);
        return rc;
    }
    PlatformRoute route;
    rc = m_routes.DefaultRoute(address.getFamily(), index, route);
    // An interface without a default route is a valid state: the result is 0 and gateway keeps the
    // default address, so callers must look at the address and not only at the code.
    if (rc == NETINTERFACE_ERROR_GLOBAL_IP_CONFIG_NOT_FOUND) return 0;  // no router for this interface
    if (rc != 0) return rc;
    // The result is not tested: a default route that names no gateway also counts as success here,
    // whereas GetPrimaryGatewayAddress reports it as an error.
    CRouteTable::GatewayOf(route, gateway);
    return 0;
}

long CNetInterface::GetPrimaryGatewayAddress(ADDR_FAMILY family, CIPAddr& gateway) const
{
    gateway = CIPAddr();
    // The routing table is asked for one family at a time, so ADDR_FAMILY_ANY is refused.
    if (family != ADDR_FAMILY_IPV4 && family != ADDR_FAMILY_IPV6) return NETINTERFACE_ERROR_BAD_PARAMETER;
    PlatformRoute route;
    // Index 0 names no interface, so the lookup is not tied to one, unlike the call in
    // GetGatewayAddress.
    const long rc = m_routes.DefaultRoute(family, 0, route);
    // Only logs; the return for this code and every other error follows below.
    if (rc == NETINTERFACE_ERROR_GLOBAL_IP_CONFIG_NOT_FOUND) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unable to get global IPv%c information from the routing table.",
                      family == ADDR_FAMILY_IPV6 ? '6' : '4');
    }
    if (rc != 0) return rc;
    // A default route can lead straight out of an interface with no router behind it, as on a
    // point-to-point link. Such a route gives no gateway to report.
    if (!CRouteTable::GatewayOf(route, gateway)) return NETINTERFACE_ERROR_GATEWAY_NOT_FOUND;
    return 0;
}

long CNetInterface::primaryInterfaceName(ADDR_FAMILY family, std::string& name) const
{
    name.clear();
    PlatformRoute route;
    // The primary interface is the one through which the default route of the family leaves.
    const long rc = m_routes.DefaultRoute(family, 0, route);
    if (rc != 0) {
        if (rc == NETINTERFACE_ERROR_GLOBAL_IP_CONFIG_NOT_FOUND) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "Unable to get global IPv%c information from the routing table.",
                          family == ADDR_FAMILY_IPV6 ? '6' : '4');
        }
        return rc;
    }
    // IF_NAMESIZE includes the terminator, so the buffer holds the longest name that
    // if_indextoname can write.
    char buffer[IF_NAMESIZE] = {};
    if (route.outputIndex == 0 || ::if_indextoname(route.outputIndex, buffer) == nullptr) {
        // With index 0 the system call is skipped and errno would hold an unrelated older value,
        // so ENODEV stands in for it.
        const int error = route.outputIndex == 0 ? ENODEV : errno;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "if_indextoname", error,
                              "Could not find the IPv%c primary interface", family == ADDR_FAMILY_IPV6 ? '6' : '4');
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    name = buffer;
    return 0;
}

long CNetInterface::GetPrimaryInterfaceIndex(ADDR_FAMILY family, unsigned int& index)
{
    index = 0;
    if (family != ADDR_FAMILY_IPV4 && family != ADDR_FAMILY_IPV6) return NETINTERFACE_ERROR_BAD_PARAMETER;
    std::string primary;
    long rc = primaryInterfaceName(family, primary);
    if (rc != 0) return rc;
    std::vector<CInterfaceInfo> list;
    rc = enumerateLogged(list, false, true);
    if (rc != 0) return rc;
    for (const CInterfaceInfo& entry : list) {
        // The name alone is not enough: the interface may have entries of both families, and an
        // entry holds the index only for its own.
        if (primary == entry.m_szName && entry.m_ipAddress.getFamily() == family) {
            index = static_cast<unsigned int>(entry.InterfaceIndex());
            return 0;
        }
    }
    // Reached when the default route's interface has no listed address of this family.
    return NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND;
}

long CNetInterface::GetServiceIdForInterface(const CIPAddr& address, std::string& serviceId)
{
    serviceId.clear();
    // On Linux the interface name itself serves as the service ID.
    const long rc = GetAssociatedInterfaceName(address, serviceId);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNetInterface::GetAssociatedInterfaceName", rc);
        return rc;
    }
    return serviceId.empty() ? NETINTERFACE_ERROR_SERVICE_ID_NOT_FOUND : 0;
}

long CNetInterface::GetPrimaryServiceID(ADDR_FAMILY family, std::string& serviceId)
{
    // ANY is treated as IPv6, and every value other than ANY and IPv6 as IPv4. There is no second
    // attempt with the other family when the lookup fails.
    const ADDR_FAMILY entity =
        family == ADDR_FAMILY_ANY || family == ADDR_FAMILY_IPV6 ? ADDR_FAMILY_IPV6 : ADDR_FAMILY_IPV4;
    const long rc = primaryInterfaceName(entity, serviceId);
    if (rc != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to get the primary service ID for %s",
                      entity == ADDR_FAMILY_IPV6 ? "IPv6" : "IPv4");
        // The detailed cause is dropped: a missing default route and an interface that cannot be
        // named both reach the caller as this one code.
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    return 0;
}

bool CNetInterface::IsBackToMyMacEnabled()
{
    return false;
}

// ---- Path MTU ------------------------------------------------------------------------------

long CNetInterface::GetPathMTU(const CIPAddr& localAddress, const CIPAddr& remoteAddress, int socket,
                               unsigned int& mtu)
{
    mtu = 0;
    std::string name;
    // The local address selects the interface, and both MTU sources below depend on its name.
    // Without it the function fails and mtu stays 0.
    long rc = GetAssociatedInterfaceName(localAddress, name);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNetInterface::GetAssociatedInterfaceName", rc);
        return rc;
    }
    rc = getPathMtuFromRouteTable(name, remoteAddress, mtu);
    // The route's MTU is preferred because it applies to this destination; the interface's MTU is
    // only the fallback.
    if (rc == 0) return 0;

    CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "CNetInterface::getPathMtuFromRouteTable", rc,
                          "Failed to get path MTU from route table [%s -> %s]", localAddress.getIPAddrStr(),
                          remoteAddress.getIPAddrStr());
    ifreq request;
    netifRequestName(request, name);
    // The caller's socket is used for the request and stays open. It must be valid whenever the
    // route table gives no answer.
    if (::ioctl(socket, SIOCGIFMTU, &request) != 0) {
        const int error = errno;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ioctl (SIOCGIFMTU)", error, "%s", std::strerror(error));
        return NETINTERFACE_ERROR_GETADAPTERINFO_FAILED;
    }
    // This is the limit of the local link; a hop further along the path may have a smaller one.
    mtu = static_cast<unsigned int>(request.ifr_mtu);
    return 0;
}

long CNetInterface::getPathMtuFromRouteTable(const std::string& interfaceName, const CIPAddr& destination,
                                             unsigned int& mtu) const
{
    mtu = 0;
    PlatformRoute route;
    // The table picks the route by destination alone, so the interface has to be compared
    // afterwards.
    const long rc = m_routes.RouteTo(destination, route);
    if (rc != 0) return rc;
    // Only a route that leaves through the local address's interface tells that path's MTU.
    const unsigned int index = ::if_nametoindex(interfaceName.c_str());
    // An MTU of 0 means the route states none. If the local address is on index 2 and the route
    // leaves through index 5, the result is not found, and GetPathMTU falls back to the MTU of
    // interface 2.
    if (index == 0 || route.outputIndex != index || route.mtu == 0) {
        return NETINTERFACE_ERROR_MATCHING_ROUTE_NOT_FOUND;
    }
    mtu = route.mtu;
    return 0;
}

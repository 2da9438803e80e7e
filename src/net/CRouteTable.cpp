// Routing questions over rtnetlink; see CRouteTable.h.
#include "net/CRouteTable.h"

#include "common/CAppLog.h"
#include "net/NetInterfaceStatusCodes.h"

#include <cerrno>
#include <cstring>
#include <linux/rtnetlink.h>
#include <vector>

// Answers routing questions by one of two paths: dumping a family's routes and choosing the
// default here, or letting the kernel choose for one destination. The reader is held by reference,
// so it must outlive this object. Both paths log when the query itself fails, but not when there
// is simply no route.
CRouteTable::CRouteTable(const CRouteNetlinkReader& reader) : m_reader(reader) {}

long CRouteTable::DefaultRoute(ADDR_FAMILY family, unsigned int interfaceIndex, PlatformRoute& route) const
{
    route = PlatformRoute();
    if (family != ADDR_FAMILY_IPV4 && family != ADDR_FAMILY_IPV6) {
        return NETINTERFACE_ERROR_BAD_PARAMETER;
    }
    std::vector<PlatformRoute> routes;
    const int error = m_reader.DumpRoutes(family == ADDR_FAMILY_IPV6 ? AF_INET6 : AF_INET, routes);
    if (error != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "RTM_GETROUTE", error, "%s", std::strerror(error));
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    const PlatformRoute* best = nullptr;
    for (const PlatformRoute& candidate : routes) {
        if (!candidate.IsDefault() || candidate.table != RT_TABLE_MAIN || candidate.type != RTN_UNICAST) continue;
        if (interfaceIndex != 0 && candidate.outputIndex != interfaceIndex) continue;
        // Strictly less keeps the first of equal metrics: with priorities 100, 50, 50 the second
        // route wins. best points into routes, so that vector must stay unchanged until the copy
        // below.
        if (best == nullptr || candidate.priority < best->priority) best = &candidate;
    }
    if (best == nullptr) {
        return NETINTERFACE_ERROR_GLOBAL_IP_CONFIG_NOT_FOUND;
    }
    route = *best;
    return 0;
}

long CRouteTable::RouteTo(const CIPAddr& destination, PlatformRoute& route) const
{
    const int error =
        m_reader.GetRoute(destination.getAddressBytes().s6_addr, destination.getAddressLength(), route);
    // The kernel reports a missing route as an error, so these codes are an ordinary answer and
    // are not logged.
    if (error == ENETUNREACH || error == EHOSTUNREACH || error == ENETDOWN) {
        return NETINTERFACE_ERROR_MATCHING_ROUTE_NOT_FOUND;
    }
    if (error != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "RTM_GETROUTE", error, "%s", std::strerror(error));
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    return 0;
}

bool CRouteTable::GatewayOf(const PlatformRoute& route, CIPAddr& gateway)
{
    gateway = CIPAddr();
    if (route.gateway.empty()) return false;
    // A gateway whose bytes setIPAddress refuses also gives false.
    return gateway.setIPAddress(route.gateway.data(), static_cast<unsigned int>(route.gateway.size())) == 0;
}

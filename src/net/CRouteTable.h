// The routing questions of the interface enumerator (CNetInterface), answered from the
// kernel's routing table through rtnetlink: the default route of a family (the one with
// the lowest metric in the main table), the default route on one interface, and the
// route the kernel picks towards a destination. Used by the thread of its enumerator;
// holds nothing between calls.
#pragma once

#include "net/CIPAddr.h"
#include "platform/CRouteNetlinkReader.h"

class CRouteTable
{
public:
    explicit CRouteTable(const CRouteNetlinkReader& reader);

    // The unicast default route of the main table with the lowest metric (the first of
    // equal ones), of family ADDR_FAMILY_IPV4 or ADDR_FAMILY_IPV6; with an index other
    // than 0 only routes leaving through that interface count. 0;
    // NETINTERFACE_ERROR_GLOBAL_IP_CONFIG_NOT_FOUND when there is none;
    // NETINTERFACE_ERROR_BAD_PARAMETER for another family; NETINTERFACE_ERROR_UNEXPECTED
    // when the table cannot be read (logged).
    long DefaultRoute(ADDR_FAMILY family, unsigned int interfaceIndex, PlatformRoute& route) const;

    // The route the kernel picks towards destination. 0;
    // NETINTERFACE_ERROR_MATCHING_ROUTE_NOT_FOUND when it has none;
    // NETINTERFACE_ERROR_UNEXPECTED when it cannot be asked (logged).
    long RouteTo(const CIPAddr& destination, PlatformRoute& route) const;

    // The gateway of a route; false (gateway reset) when it has none.
    static bool GatewayOf(const PlatformRoute& route, CIPAddr& gateway);

private:
    const CRouteNetlinkReader& m_reader;
};

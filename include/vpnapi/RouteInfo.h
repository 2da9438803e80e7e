// One route that the tunnel carries or excludes, as the statistics model reports it: the
// network address text, the prefix length text and, for a dynamic route, the host names
// behind it. A plain value; no locks (the statistics model guards its lists).
#pragma once

#include "vpnapi/Export.h"

#include <cstdint>
#include <list>
#include <ostream>
#include <string>

class VPNAPI_EXPORT RouteInfo
{
public:
    // A copy of other's texts; null gives three empty texts.
    explicit RouteInfo(const RouteInfo* other);
    RouteInfo(const std::string& network, const std::string& subnet);
    RouteInfo(const std::string& network, const std::string& subnet, const std::string& hostNames);

    const std::string& getNetwork() const { return m_network; }
    const std::string& getSubnet() const { return m_subnet; }
    const std::string& getHostNames() const { return m_hostNames; }

    // Equal routes hash equally within one run of the program.
    uint64_t getHashCode() const;
    // Hash of a whole route list in list order; null routes are skipped, an empty list is 0.
    static uint64_t HashCombine(const std::list<RouteInfo*>& routes);

    // Printed width of the network column, and the longest texts that fit the layout.
    static constexpr size_t NETWORK_COLUMN_WIDTH = 40;
    static constexpr size_t SUBNET_COLUMN_WIDTH = 4;
    static constexpr size_t MAX_SUBNET_LENGTH = 3;

private:
    std::string m_network;
    std::string m_subnet;
    std::string m_hostNames;
};

// The route as one line fragment without a line end; nothing when it does not fit the layout.
VPNAPI_EXPORT std::ostream& operator<<(std::ostream& os, const RouteInfo& route);

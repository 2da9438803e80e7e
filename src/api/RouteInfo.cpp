// Route records; see vpnapi/RouteInfo.h.
#include "vpnapi/RouteInfo.h"

#include <boost/container_hash/hash.hpp>

RouteInfo::RouteInfo(const RouteInfo* other)
{
    if (other != nullptr) {
        m_network = other->m_network.c_str();
        m_subnet = other->m_subnet.c_str();
        m_hostNames = other->m_hostNames.c_str();
    }
}

RouteInfo::RouteInfo(const std::string& network, const std::string& subnet)
    : m_network(network.c_str()), m_subnet(subnet.c_str())
{
}

RouteInfo::RouteInfo(const std::string& network, const std::string& subnet, const std::string& hostNames)
    : m_network(network.c_str()), m_subnet(subnet.c_str()), m_hostNames(hostNames.c_str())
{
}

uint64_t RouteInfo::getHashCode() const
{
    std::size_t seed = 0;
    boost::hash_combine(seed, boost::hash<std::string>()(m_network));
    boost::hash_combine(seed, boost::hash<std::string>()(m_subnet));
    boost::hash_combine(seed, boost::hash<std::string>()(m_hostNames));
    return seed;
}

uint64_t RouteInfo::HashCombine(const std::list<RouteInfo*>& routes)
{
    std::size_t seed = 0;
    for (const RouteInfo* route : routes) {
        if (route != nullptr) {
            boost::hash_combine(seed, route->getHashCode());
        }
    }
    return seed;
}

std::ostream& operator<<(std::ostream& os, const RouteInfo& route)
{
    const std::string& network = route.getNetwork();
    const std::string& subnet = route.getSubnet();
    if (subnet.length() > RouteInfo::MAX_SUBNET_LENGTH || network.length() >= RouteInfo::NETWORK_COLUMN_WIDTH) {
        return os;
    }
    os << network << std::string(RouteInfo::NETWORK_COLUMN_WIDTH - network.length(), ' ') << subnet;
    if (!route.getHostNames().empty()) {
        os << std::string(RouteInfo::SUBNET_COLUMN_WIDTH - subnet.length(), ' ') << "(" << route.getHostNames()
           << ")";
    }
    return os;
}

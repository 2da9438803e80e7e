// Route records; see vpnapi/RouteInfo.h.
#include "vpnapi/RouteInfo.h"

#include <boost/container_hash/hash.hpp>

RouteInfo::RouteInfo(const RouteInfo* other)
{
    // A null source leaves all three strings empty.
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

namespace {

// The 64-bit combining step of Boost's hash_combine as Boost 1.81 defines it. Spelled out
// because older Boost releases combine differently, and applications compare these
// hashes whatever Boost the library was built with.
uint64_t combineRouteHash(uint64_t seed, uint64_t value)
{
    // Unsigned arithmetic wraps modulo 2^64, which this mixing relies on. The constants, shifts
    // and their order all shape the result, so changing one changes the hash of each route.
    uint64_t x = seed + 0x9E3779B9ULL + value;
    x ^= x >> 32;
    x *= 0x0E9846AF9B1A615DULL;
    x ^= x >> 32;
    x *= 0x0E9846AF9B1A615DULL;
    x ^= x >> 28;
    return x;
}

}  // namespace

uint64_t RouteInfo::getHashCode() const
{
    uint64_t seed = 0;
    // Each step feeds the previous result in as the seed, so position counts: swapping network and
    // subnet generally gives another hash.
    seed = combineRouteHash(seed, boost::hash<std::string>()(m_network));
    seed = combineRouteHash(seed, boost::hash<std::string>()(m_subnet));
    seed = combineRouteHash(seed, boost::hash<std::string>()(m_hostNames));
    return seed;
}

uint64_t RouteInfo::HashCombine(const std::list<RouteInfo*>& routes)
{
    uint64_t seed = 0;
    for (const RouteInfo* route : routes) {
        // Null entries are skipped and leave no trace, so a list with one hashes like the same
        // list without it. An empty list gives 0, and the order of the routes matters.
        if (route != nullptr) {
            seed = combineRouteHash(seed, route->getHashCode());
        }
    }
    return seed;
}

std::ostream& operator<<(std::ostream& os, const RouteInfo& route)
{
    const std::string& network = route.getNetwork();
    const std::string& subnet = route.getSubnet();
    // A route that does not fit prints nothing at all. The network must be strictly shorter than
    // its column: this leaves at least one space before the subnet and keeps the unsigned
    // subtraction below from wrapping to a huge count.
    if (subnet.length() > RouteInfo::MAX_SUBNET_LENGTH || network.length() >= RouteInfo::NETWORK_COLUMN_WIDTH) {
        return os;
    }
    os << network << std::string(RouteInfo::NETWORK_COLUMN_WIDTH - network.length(), ' ') << subnet;
    if (!route.getHostNames().empty()) {
        // The subnet is padded only when host names follow, so a route without them ends with no
        // trailing spaces. The subtraction relies on MAX_SUBNET_LENGTH being no greater than
        // SUBNET_COLUMN_WIDTH.
        os << std::string(RouteInfo::SUBNET_COLUMN_WIDTH - subnet.length(), ' ') << "(" << route.getHostNames()
           << ")";
    }
    return os;
}

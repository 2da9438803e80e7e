// CNetInterface is the Linux network-interface enumerator: CNetInterfaceBase's list of
// interface addresses from getifaddrs and sysfs (CInterfaceWalk), the DNS domain and
// servers from resolv.conf (CDnsConfiguration, which serves every interface and the
// "Global" configuration alike; an interface's "service id" is its name), gateways, the
// primary interface and path MTUs from the kernel's routing table over rtnetlink
// (CRouteTable), the interface MTU and the up/down switch through interface ioctls.
//
// Its sources are injectable (NetInterfaceSources) so tests read fixtures. Callers build
// one on the stack, ask a few questions and drop it. No locks: an object is used by one
// thread at a time (the kept list of UseCachedAdapterAddresses is unguarded).
#pragma once

#include "net/CDnsConfiguration.h"
#include "net/CInterfaceWalk.h"
#include "net/CNetInterfaceBase.h"
#include "net/CRouteTable.h"
#include "platform/CSysfsNetReader.h"

#include <functional>
#include <list>
#include <string>
#include <vector>

class CInterfaceAddressReader;
class CRouteNetlinkReader;
class IDNSConfigSanitizer;

// Where an enumerator reads the machine's network; the defaults are the system's.
struct NetInterfaceSources
{
    const CInterfaceAddressReader* addresses = nullptr;  // null: getifaddrs
    const CRouteNetlinkReader* routes = nullptr;         // null: the kernel over rtnetlink
    std::string sysfsNetRoot = "/sys/class/net";
    std::string resolvConfPath = "/etc/resolv.conf";
};

class CNetInterface : public CNetInterfaceBase
{
public:
    using IFACE = NetInterfaceRecord;

    // The local address and the peer of one point-to-point interface address.
    struct PPP_INTERFACE_INFO
    {
        CIPAddr localAddress;
        CIPAddr destinationAddress;
    };

    // The system's sources. result is always 0; the sanitizer is kept, not used.
    CNetInterface(long& result, IDNSConfigSanitizer* sanitizer = nullptr);
    CNetInterface(long& result, const NetInterfaceSources& sources, IDNSConfigSanitizer* sanitizer = nullptr);
    ~CNetInterface() override;

    // The gateway of the default route on the interface that carries the address; the
    // default address (and 0) for a link-local address or an interface without one.
    long GetGatewayAddress(const CIPAddr& address, CIPAddr& gateway) override;
    // Resets server; NETINTERFACE_ERROR_NOT_IMPLEMENTED.
    long GetDhcpServerAddress(const CIPAddr& address, CIPAddr& server) override;
    // NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND (mask untouched) when no interface carries it.
    long GetAssociatedIPMask(const CIPAddr& address, CIPAddr& mask) override;
    long GetAssociatedInterfaceName(const CIPAddr& address, std::string& name) override;
    long EnumerateInterfaces(std::vector<CInterfaceInfo>& interfaces, bool withDns, bool excludeLoopback,
                             bool reserved) override;
    void ClearCachedAdapterAddresses() override;
    long EnableInterface(const std::string& name) const override;
    long DisableInterface(const std::string& name) const override;

    // The gateway of the primary (lowest-metric) default route of ADDR_FAMILY_IPV4 or
    // ADDR_FAMILY_IPV6: NETINTERFACE_ERROR_GLOBAL_IP_CONFIG_NOT_FOUND without a default
    // route, NETINTERFACE_ERROR_GATEWAY_NOT_FOUND when it has no gateway (a device route).
    virtual long GetPrimaryGatewayAddress(ADDR_FAMILY family, CIPAddr& gateway) const;
    // The index of the primary interface when it carries an address of the family.
    virtual long GetPrimaryInterfaceIndex(ADDR_FAMILY family, unsigned int& index);
    // NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE when no listed address has the index.
    virtual long GetAssociatedInterfaceName(unsigned long index, std::string& name);
    // The MTU of the path from local to remote: the MTU of the kernel's route to remote
    // when that route leaves through local's interface and carries one, else the MTU of
    // that interface (SIOCGIFMTU on socket). 0 with the MTU; on failure the MTU is 0.
    virtual long GetPathMTU(const CIPAddr& localAddress, const CIPAddr& remoteAddress, int socket,
                            unsigned int& mtu);
    // The service of an address's interface: the interface's name.
    virtual long GetServiceIdForInterface(const CIPAddr& address, std::string& serviceId);
    // The primary interface's name: of IPv6 for ADDR_FAMILY_ANY and ADDR_FAMILY_IPV6, else of IPv4.
    virtual long GetPrimaryServiceID(ADDR_FAMILY family, std::string& serviceId);

    // The DNS domain and servers of the named interface, or of "Global": resolv.conf's for
    // an interface that exists, nothing for one that does not.
    long getDnsConfiguration(const std::string& interfaceName, ADDR_FAMILY family, std::string& domain,
                             std::vector<CIPAddr>& servers) const;
    long getInterfaces(std::list<IFACE>& records, bool excludeLoopback);
    long getInterfacesInternal(std::list<IFACE>& records, bool excludeLoopback) const;
    static bool isLoopbackIf(const IFACE& record);
    // The point-to-point addresses that have a peer other than the zero address.
    long enumeratePPPInterfaces(std::vector<PPP_INTERFACE_INFO>& links);
    // Sets or clears IFF_UP of the interface.
    long enableInterface(const std::string& name, bool up) const;
    // The MTU of the kernel's route to destination when it leaves through the named
    // interface and carries one; NETINTERFACE_ERROR_MATCHING_ROUTE_NOT_FOUND otherwise.
    long getPathMtuFromRouteTable(const std::string& interfaceName, const CIPAddr& destination,
                                  unsigned int& mtu) const;
    // There is no such service on Linux: false.
    static bool IsBackToMyMacEnabled();

private:
    long primaryInterfaceName(ADDR_FAMILY family, std::string& name) const;
    // The first entry (loopback left out) that match accepts; notFound when there is none.
    long findEntry(const std::function<bool(const CInterfaceInfo&)>& match, long notFound, CInterfaceInfo& found);

    std::list<IFACE> m_cachedInterfaces;
    [[maybe_unused]] IDNSConfigSanitizer* m_pDnsConfigSanitizer;
    CSysfsNetReader m_sysfs;
    CInterfaceWalk m_walk;
    CDnsConfiguration m_dns;
    CRouteTable m_routes;
};

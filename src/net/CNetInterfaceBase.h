// CNetInterfaceBase is the platform-neutral half of the network-interface enumerator: the
// questions the rest of the library asks about the machine's network (which addresses are
// its own, which DNS servers serve an address, which index and mask an address has, what
// the loopback interface is called, which interfaces are physical), answered from the list
// of interface addresses that the platform class (CNetInterface) enumerates.
// CInterfaceInfo is one address of one interface, as every user of the enumeration sees it.
//
// Callers build an enumerator on the stack, ask a question or two and drop it. No locks: an
// object is used by one thread at a time (the platform's kept list is unguarded); separate
// objects on separate threads are independent.
#pragma once

#include "net/CIPAddr.h"
#include "net/NetInterfaceStatusCodes.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class CIPAddrList;

class CNetInterfaceBase
{
public:
    // One address of one interface. An interface with several addresses gives one entry per
    // address, all with the same name, index, flags, link-layer text and DNS data.
    class CInterfaceInfo
    {
    public:
        CInterfaceInfo();

        // The interface index of the entry: m_ipv6Index for an IPv6 address, else m_ipv4Index.
        uint64_t InterfaceIndex() const { return m_ipAddress.isIPv6() ? m_ipv6Index : m_ipv4Index; }

        static constexpr size_t NAME_SIZE = 260;

        CIPAddr m_ipAddress;
        std::string m_dnsDomain;            // empty when none or not asked for
        std::vector<CIPAddr> m_dnsServers;  // both families, in configuration order
        bool m_bOperational;                // true in every entry an enumeration gives
        std::string m_macAddress;           // see convertMacCharArrayToTstring; empty when none
        uint64_t m_ipv4Index;               // the interface index for an IPv4 address, else 0
        uint64_t m_ipv6Index;               // the interface index for an IPv6 address, else 0
        uint32_t m_prefixLength;            // of the mask of this address
        char m_szName[NAME_SIZE];           // NUL-terminated, at most 259 characters
        bool m_bPointToPoint;
        bool m_bPhysical;
        bool m_bInternalCoprocessor;  // a link to an internal co-processor; none on Linux
        bool m_bBridge;
    };

    CNetInterfaceBase() = default;
    virtual ~CNetInterfaceBase() = default;
    CNetInterfaceBase(const CNetInterfaceBase&) = delete;
    CNetInterfaceBase& operator=(const CNetInterfaceBase&) = delete;

    virtual long GetGatewayAddress(const CIPAddr& address, CIPAddr& gateway) = 0;
    // Not available on this platform: NETINTERFACE_ERROR_NOT_IMPLEMENTED, output untouched.
    virtual long GetDhcpServerAddress(const CIPAddr& address, CIPAddr& server);
    virtual long GetPhysicalOrDhcpEnabledAdapterNames(std::vector<std::string>& names);
    virtual long GetAssociatedIPMask(const CIPAddr& address, CIPAddr& mask) = 0;
    virtual long GetAssociatedInterfaceName(const CIPAddr& address, std::string& name) = 0;
    // The platform's list; reserved is ignored.
    virtual long EnumerateInterfaces(std::vector<CInterfaceInfo>& interfaces, bool withDns, bool excludeLoopback,
                                     bool reserved) = 0;

    // Every interface address (no loopback), without duplicates.
    virtual long EnumerateInterfaceAddr(CIPAddrList& addresses);
    // The indexes of the physical interfaces.
    virtual long EnumeratePhysicalInterfaceIndexes(std::set<unsigned int>& indexes);
    // The DNS servers, of the address's own family, of the interface that carries the
    // address; 0 with nothing when no interface does. An enumeration failure gives
    // NETINTERFACE_ERROR_IF_ENUM_FAILED.
    virtual long GetDnsServers(const CIPAddr& address, std::vector<CIPAddr>& servers);
    // The same for every interface address contained in the list.
    virtual long GetDnsServers(const CIPAddrList& addresses, std::vector<CIPAddr>& servers);
    // The address is one of this machine's (loopback interfaces left out).
    virtual bool IsValidInterface(const CIPAddr& address);
    // Marks each key true when it is one of this machine's addresses; true when all are.
    virtual bool AreValidInterfaces(std::map<CIPAddr, bool>& addresses);
    // The addresses of one interface index, of a family (ANY, IPV4 or IPV6; another value
    // gives nothing).
    virtual long GetAdapterAddresses(unsigned int index, ADDR_FAMILY family, CIPAddrList& addresses);
    // NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE when no interface carries the address.
    virtual long GetIndex(const CIPAddr& address, unsigned int& index);
    // The interface that carries 127.0.0.1; NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND.
    virtual long GetLoopbackInfo(unsigned int& index, std::string& name);
    // With DNS data, without loopback interfaces and IPv6 link-local addresses.
    virtual long EnumerateActiveInterfaces(std::vector<CInterfaceInfo>& interfaces);
    // From now on the platform keeps the first list it reads and answers from it.
    virtual void UseCachedAdapterAddresses();
    virtual void ClearCachedAdapterAddresses();
    virtual long EnableInterface(const std::string& name) const = 0;
    virtual long DisableInterface(const std::string& name) const = 0;

    // One of the three well-known IPv6 site-local DNS server addresses (fec0:0:0:ffff::1..3).
    static bool IsOSGeneratedDnsServer(const CIPAddr& address);
    // Link-layer bytes as two lower-case hexadecimal digits each, joined by "-".
    void convertMacCharArrayToTstring(const unsigned char* bytes, unsigned int count, std::string& text) const;
    static std::string LinkAddressText(const unsigned char* bytes, size_t count);

protected:
    // EnumerateInterfaces, its failure logged here.
    long enumerateLogged(std::vector<CInterfaceInfo>& list, bool withDns, bool excludeLoopback);

    bool m_bUseCachedAdapterAddresses = false;
};

// One firewall rule that the gateway pushed, with the texts the statistics report prints
// for it. A plain value; no locks (the statistics model guards its lists).
#pragma once

#include "vpnapi/Export.h"

#include <cstdint>
#include <ostream>
#include <string>

enum FW_Interface : uint32_t {
    FW_INTERFACE_PUBLIC = 1,
    FW_INTERFACE_PRIVATE = 2,
};

enum FW_Permission : uint32_t {
    FW_PERMISSION_ALLOW = 1,
    FW_PERMISSION_DENY = 2,
};

enum FW_Protocol : uint32_t {
    FW_PROTOCOL_TCP = 1,
    FW_PROTOCOL_UDP = 2,
    FW_PROTOCOL_ICMP = 3,
    FW_PROTOCOL_ANY = 4,
};

class VPNAPI_EXPORT FirewallInfo
{
public:
    FirewallInfo(FW_Interface interface, FW_Permission permission, FW_Protocol protocol, unsigned short srcPortStart,
                 unsigned short srcPortEnd, unsigned short dstPortStart, unsigned short dstPortEnd,
                 std::string dstAddress, unsigned int dstPrefixLength);
    FirewallInfo(const FirewallInfo& other) = default;
    FirewallInfo& operator=(const FirewallInfo& other) = default;

    std::string getInterface() const;
    std::string getPermission() const;
    std::string getProtocol() const;
    // "start" when start equals end, else "start-end".
    std::string getSrcPortRange() const;
    std::string getDstPortRange() const;
    // The destination address, "/" and the prefix length.
    std::string getDstAddr() const;

private:
    static std::string portRange(uint32_t start, uint32_t end);

    FW_Interface m_interface;
    FW_Permission m_permission;
    FW_Protocol m_protocol;
    uint32_t m_srcPortStart;
    uint32_t m_srcPortEnd;
    uint32_t m_dstPortStart;
    uint32_t m_dstPortEnd;
    std::string m_dstAddress;
    uint32_t m_dstPrefixLength;
};

// The rule as one line fragment: each field followed by one blank, no line end.
VPNAPI_EXPORT std::ostream& operator<<(std::ostream& os, const FirewallInfo& rule);

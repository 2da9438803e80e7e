// The two questions a socket transport asks of the machine's interfaces: is an address
// one of this machine's own, and what is the path MTU of a connected socket. The full
// interface enumerator answers them elsewhere; DefaultNetInterfaceQuery() is the Linux
// answer used until an owner installs another (getifaddrs for the addresses; the kernel's
// IP_MTU / IPV6_MTU of the connected socket, else the MTU of the interface that carries
// the local address).
// Re-entrant; no shared state.
#pragma once

#include "common/StatusCodes.h"

class CIPAddr;

// The interface enumerator's codes (component 0x0E) that the path MTU answers.
constexpr long NETINTERFACE_ERROR_GETADAPTERINFO_FAILED = VPN_STATUS(0x0E, 0x0A);
constexpr long NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND = VPN_STATUS(0x0E, 0x13);

class INetInterfaceQuery
{
public:
    virtual bool IsValidInterface(const CIPAddr& address) = 0;
    // 0 with the MTU; with a failure status the MTU is 0: 0xFE0E0013 when no interface
    // carries the local address, 0xFE0E000A when the interface MTU cannot be read.
    virtual long GetPathMTU(const CIPAddr& local, const CIPAddr& remote, int descriptor,
                            unsigned int& mtu) = 0;
    virtual ~INetInterfaceQuery() = default;
};

INetInterfaceQuery& DefaultNetInterfaceQuery();

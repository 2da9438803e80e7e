// The two questions a socket transport asks of the machine's interfaces: is an address
// one of this machine's own, and what is the path MTU of a connected socket. The full
// interface enumerator answers them elsewhere; DefaultNetInterfaceQuery() is the Linux
// answer used until an owner installs another (getifaddrs for the addresses; the kernel's
// IP_MTU / IPV6_MTU of the connected socket, else DEFAULT_PATH_MTU).
// Re-entrant; no shared state.
#pragma once

#include "common/StatusCodes.h"

class CIPAddr;

class INetInterfaceQuery
{
public:
    static constexpr unsigned int DEFAULT_PATH_MTU = 1500;

    virtual bool IsValidInterface(const CIPAddr& address) = 0;
    virtual long GetPathMTU(const CIPAddr& local, const CIPAddr& remote, int descriptor,
                            unsigned int& mtu) = 0;
    virtual ~INetInterfaceQuery() = default;
};

INetInterfaceQuery& DefaultNetInterfaceQuery();

// The two questions a socket transport asks of the machine's interfaces: is an address
// one of this machine's own (loopback interfaces left out), and what is the path MTU
// from a local address to a peer. DefaultNetInterfaceQuery() answers each with a fresh
// interface enumerator (CNetInterface); tests install a double instead.
// Re-entrant; no shared state.
#pragma once

#include "net/NetInterfaceStatusCodes.h"

class CIPAddr;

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

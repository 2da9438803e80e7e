// What an application may tell the public-proxy service about its network: the DNS servers
// that resolve proxy names, whether a proxy address may be used, and which IP protocols.
// Called on the thread that uses the service (the connect thread).
#pragma once

#include "net/CIPAddr.h"

class CIPAddrList;

class IPublicProxiesCB
{
public:
    virtual long GetDnsServersForNameResolution(CIPAddrList& servers) = 0;
    virtual bool IsProxyConnectionFeasible(const CIPAddr& addr) = 0;
    virtual long GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary) = 0;
    virtual ~IPublicProxiesCB() = default;
};

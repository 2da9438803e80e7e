// A public-proxies callback for tests that walk proxies on loopback: every proxy is
// reachable, by any address family, and no DNS servers are given.
#pragma once

#include "common/StatusCodes.h"
#include "proxy/IPublicProxiesCB.h"

namespace proxy_test {

class AnyFamilyPublicProxies : public IPublicProxiesCB
{
public:
    long GetDnsServersForNameResolution(CIPAddrList&) override { return GLOBAL_ERROR_NOT_IMPLEMENTED; }
    bool IsProxyConnectionFeasible(const CIPAddr&) override { return true; }
    long GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary) override
    {
        primary = ADDR_FAMILY_ANY;
        secondary = ADDR_FAMILY_ANY;
        return 0;
    }
};

}  // namespace proxy_test

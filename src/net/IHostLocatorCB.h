// The callback interface of a host locator (CHostLocator): an owner that knows which DNS
// servers should resolve its hosts. A locator keeps the pointer (not owned) and never
// calls it: resolution always uses the system resolver.
#pragma once

class CIPAddrList;

class IHostLocatorCB
{
public:
    virtual long GetDnsServersForNameResolution(CIPAddrList& servers) = 0;
    virtual ~IHostLocatorCB() = default;
};

// The client API's public-proxy service: the process-wide proxy object (CPublicProxiesCommon)
// whose three questions (may a proxy address be used, which IP protocols, which DNS
// servers) an optional application callback answers, falling back to the preferences
// without one. It also turns the proxy preferences ("ProxySettings", "PublicProxyServer
// Address", the remembered proxy of the global preference file) into the proxy settings.
// Holders keep it in a CInstanceSmartPtr<CPublicProxies>. Connect thread.
#pragma once

#include "proxy/CPublicProxiesCommon.h"

class IPublicProxiesCB;

class CPublicProxies : public CPublicProxiesCommon
{
public:
    // Creates the singleton with this callback (may be null), or joins the one another
    // holder keeps and empties its list (the callback then replaces the old one). out is
    // the caller's acquisition; null on failure.
    static long CreateSingletonInstance(CPublicProxies*& out, IPublicProxiesCB* callback);

    long ObtainProxySettings(bool unused);

    long GetDnsServersForNameResolution(CIPAddrList& servers) override;
    bool IsProxyConnectionFeasible(const CIPAddr& addr) override;
    long GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary) override;

private:
    CPublicProxies(long& rc, IPublicProxiesCB* callback);
    ~CPublicProxies() override;

    IPublicProxiesCB* m_pCallback;  // not owned; may be null
};

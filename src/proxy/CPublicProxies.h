// The client API's public-proxy service: the process-wide proxy object (CPublicProxiesCommon)
// whose three questions (may a proxy address be used, which IP protocols, which DNS
// servers) an optional application callback answers, falling back to the preferences
// without one. It also turns the proxy preferences ("ProxySettings", "PublicProxyServer
// Address", the remembered proxy of the global preference file) into the proxy settings.
// Holders keep it in a CInstanceSmartPtr<CPublicProxies>. Connect thread.
#pragma once

#include "common/CInstanceSmartPtr.h"
#include "proxy/CPublicProxiesCommon.h"

#include <string>

class IPublicProxiesCB;

class CPublicProxies : public CPublicProxiesCommon
{
public:
    // Creates the singleton with this callback (may be null), or joins the one another
    // holder keeps and empties its list (the callback then replaces the old one). out is
    // the caller's acquisition; null on failure.
    static long CreateSingletonInstance(CPublicProxies*& out, IPublicProxiesCB* callback);

    long ObtainProxySettings(bool unused);

    // The connection manager's part of the agent's answer to the connect notification:
    // the holding kept from the last answer is given back; with determineProxy, a
    // non-empty agent list becomes the singleton's list (resolved), and without one the
    // system's proxy settings of the preferences are asked, with the gateway's bypass
    // decided by their exception list. holder keeps the singleton while it lists proxies;
    // proxyText is the list the gateway dialogue is to use (empty: go direct).
    static long TakeConnectAnswer(CInstanceSmartPtr<CPublicProxies>& holder, bool determineProxy,
                                  const std::string& agentProxyText, const std::string& gatewayURL,
                                  const std::string& gatewayAddress, std::string& proxyText);

    long GetDnsServersForNameResolution(CIPAddrList& servers) override;
    bool IsProxyConnectionFeasible(const CIPAddr& addr) override;
    long GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary) override;

private:
    CPublicProxies(long& rc, IPublicProxiesCB* callback);
    ~CPublicProxies() override;

    IPublicProxiesCB* m_pCallback;  // not owned; may be null
};

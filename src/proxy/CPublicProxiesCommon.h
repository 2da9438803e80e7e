// The proxies of the public network (the one the machine is on before the tunnel exists)
// as one process-wide, reference-counted object (CRefCountedSingleton): the connection
// manager creates it from the agent's proxy list, the gateway dialogue acquires it and
// walks the list. Creation while another holder still keeps the object joins it and
// replaces its contents, so a new list from the agent is never dropped.
// Created, filled, walked and released on the connect thread.
#pragma once

#include "common/CRefCountedSingleton.h"
#include "proxy/CProxyCommonInfo.h"

constexpr unsigned int PUBLICPROXIES_COMPONENT = 0x0A;

// X(index, name): the codes past the shared ones; the name table is made from the same list.
#define PUBLICPROXIES_OWN_STATUS_LIST(X)  \
    X(0x0A, ERROR_INSTANCE_ALREADY_EXISTS) \
    X(0x0B, ERROR_NO_INSTANCE)             \
    X(0x0C, ERROR_UNKNOWN)

VPN_GENERIC_STATUS_CODES(PUBLICPROXIES, 0x0A);
#define PUBLICPROXIES_STATUS_CONSTANT_(index, name) \
    constexpr long PUBLICPROXIES_##name = VPN_STATUS(PUBLICPROXIES_COMPONENT, index);
PUBLICPROXIES_OWN_STATUS_LIST(PUBLICPROXIES_STATUS_CONSTANT_)
#undef PUBLICPROXIES_STATUS_CONSTANT_

class CPublicProxiesCommon : public CProxyCommonInfo,
                             public CRefCountedSingleton<CPublicProxiesCommon, PUBLICPROXIES_COMPONENT>
{
public:
    using CRefCountedSingleton::acquireInstance;
    using CRefCountedSingleton::releaseInstance;

protected:
    explicit CPublicProxiesCommon(long& rc);
    ~CPublicProxiesCommon() override;
    // Back to an empty list and settings, for a creator that joined a held instance.
    void ReplaceContents();

    friend class CRefCountedSingleton<CPublicProxiesCommon, PUBLICPROXIES_COMPONENT>;
};

extern template class CRefCountedSingleton<CPublicProxiesCommon, PUBLICPROXIES_COMPONENT>;

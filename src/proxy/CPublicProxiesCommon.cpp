// The public-proxy singleton; see CPublicProxiesCommon.h.
#include "proxy/CPublicProxiesCommon.h"

// Instantiates the singleton template once for the whole program, matching the header's extern
// declaration, and clears the credentials both on destruction and on reuse.
template class CRefCountedSingleton<CPublicProxiesCommon, PUBLICPROXIES_COMPONENT>;

CPublicProxiesCommon::CPublicProxiesCommon(long& rc) : CProxyCommonInfo(rc) {}

CPublicProxiesCommon::~CPublicProxiesCommon()
{
    ClearProxyCredentials();
}

void CPublicProxiesCommon::ReplaceContents()
{
    ClearCachedProxySettings();
    ResetProxyState();
    ClearProxyCredentials();
}

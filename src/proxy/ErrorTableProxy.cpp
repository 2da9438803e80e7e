// Names of the proxy components' status codes (PROXYCOMMON 0x65, PUBLICPROXIES 0x0A,
// MACPROXYUTILITY 0xB9), each table made from the list of its codes.
#include "common/ErrorTables.h"
#include "proxy/CMacProxyUtility.h"
#include "proxy/CProxyCommonInfo.h"
#include "proxy/CPublicProxiesCommon.h"

#include <iterator>

namespace {

// Builds one array of name strings per component from its status list and registers the three
// arrays during static initialisation. The generic rows come first and the component's own rows
// follow, so a name's position in the array stands for its code's index. The row macros drop the
// index argument, so the order of a list alone decides which name a code gets.
#define PROXYCOMMON_STATUS_ROW_(index, name) "PROXYCOMMON_" #name,
const char* errorTableProxyCommon[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(PROXYCOMMON)
    PROXYCOMMON_OWN_STATUS_LIST(PROXYCOMMON_STATUS_ROW_)
};
#undef PROXYCOMMON_STATUS_ROW_
static_assert(std::size(errorTableProxyCommon) == 0x10, "one row per index, none missing");

#define PUBLICPROXIES_STATUS_ROW_(index, name) "PUBLICPROXIES_" #name,
const char* errorTablePublicProxies[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(PUBLICPROXIES)
    PUBLICPROXIES_OWN_STATUS_LIST(PUBLICPROXIES_STATUS_ROW_)
};
#undef PUBLICPROXIES_STATUS_ROW_
// The own codes 0x0A, 0x0B and 0x0C follow ten generic rows: 10 + 3 = 0x0D.
static_assert(std::size(errorTablePublicProxies) == 0x0D, "one row per index, none missing");

#define MACPROXYUTILITY_STATUS_ROW_(index, name) "MACPROXYUTILITY_" #name,
const char* errorTableMacProxyUtility[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(MACPROXYUTILITY)
    MACPROXYUTILITY_OWN_STATUS_LIST(MACPROXYUTILITY_STATUS_ROW_)
};
#undef MACPROXYUTILITY_STATUS_ROW_
static_assert(std::size(errorTableMacProxyUtility) == 0x10, "one row per index, none missing");

const KVNAGENT::ErrorTableRegistration registerProxyCommon(PROXYCOMMON_COMPONENT, errorTableProxyCommon);
const KVNAGENT::ErrorTableRegistration registerPublicProxies(PUBLICPROXIES_COMPONENT, errorTablePublicProxies);
const KVNAGENT::ErrorTableRegistration registerMacProxyUtility(MACPROXYUTILITY_COMPONENT, errorTableMacProxyUtility);

}  // namespace

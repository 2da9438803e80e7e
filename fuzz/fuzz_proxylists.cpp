// Fuzz target: the proxy texts from outside - a proxy list string, an exception list, the
// environment's proxy URL, a host to match against the exceptions, and the environment's
// proxy variables (https_proxy, all_proxy, no_proxy as given). Input: the parts separated
// by FUZZ_PART_SEPARATOR.
// Every listed proxy has a name without blanks and a port; the state says "listed"
// exactly when entries were added; the normalised exception list holds no comma; a parsed
// proxy URL has a host and a port; "*" exempts every host; the environment's proxy string
// is empty or one "https=" entry whose host has no blank.
#include "FuzzSplit.h"
#include "net/CHostLocator.h"
#include "proxy/CMacProxyUtility.h"
#include "proxy/CProxyCommonInfo.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace {

class FuzzProxyInfo : public CProxyCommonInfo
{
public:
    FuzzProxyInfo() : CProxyCommonInfo(m_rc) {}
    long GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary) override
    {
        primary = ADDR_FAMILY_IPV4;
        secondary = ADDR_FAMILY_IPV6;
        return 0;
    }

private:
    long m_rc = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto parts = fuzzSplitInput(data, size, 5);
    const std::string list(parts[0]);
    const std::string exceptionsIn(parts.size() > 1 ? parts[1] : std::string_view());
    const std::string url(parts.size() > 2 ? parts[2] : std::string_view());
    const std::string host(parts.size() > 3 ? parts[3] : std::string_view());
    const std::string allProxy(parts.size() > 4 ? parts[4] : std::string_view());

    FuzzProxyInfo info;
    (void)info.AddProxyServersToList(list, false);
    for (const CProxyServer& server : info.GetProxyServers()) {
        if (server.GetHostName().empty() || server.GetPort() == 0 ||
            server.GetHostName().find_first_of(" \t\r\n") != std::string::npos) {
            __builtin_trap();
        }
    }
    const bool listed = info.GetProxyServerCount() != 0;
    if (listed != (info.GetProxyState() == PROXY_STATE_LISTED)) {
        __builtin_trap();
    }
    (void)info.GetProxyServerList();

    std::string exceptions = exceptionsIn;
    (void)CProxyCommonInfo::convertNoProxyStringFormat(exceptions);
    if (exceptions.find(',') != std::string::npos || exceptions.size() > 2 * exceptionsIn.size()) {
        __builtin_trap();
    }
    long rc = 0;
    CIPAddr address(rc, "10.2.3.4");
    const CHostLocator gateway(rc, "vpn.corp.example:443", &address, nullptr, false, nullptr, ADDR_FAMILY_ANY, 1000);
    if (!exceptions.empty() && listed) {
        (void)info.determineSGProxyBypass(gateway, exceptions);
        const uint32_t state = info.GetProxyState();
        if (state != PROXY_STATE_LISTED && state != PROXY_STATE_BYPASS) {
            __builtin_trap();
        }
    }

    (void)CProxyCommonInfo::NoProxyEntryMatches(exceptionsIn, host);
    if (!host.empty() && !CProxyCommonInfo::NoProxyEntryMatches("*", host)) {
        __builtin_trap();
    }

    const std::map<std::string, std::string> environment = {
        {"https_proxy", url}, {"all_proxy", allProxy}, {"no_proxy", exceptionsIn}};
    const CMacProxyUtility system(CProxyEnvironmentReader([&environment](const std::string& name) {
        const auto it = environment.find(name);
        return it == environment.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
    }));
    std::string systemProxies;
    std::string systemExceptions;
    (void)system.GetMacSystemProxyStrings(systemProxies, systemExceptions);
    if (system.IsMacProxySettingFixedLocal() != !systemProxies.empty() ||
        (!systemProxies.empty() &&
         (systemProxies.rfind("https=", 0) != 0 || systemProxies.find_first_of(" \t\r\n") != std::string::npos))) {
        __builtin_trap();
    }

    CMacProxyUtility::ProxyUrl parsed;
    if (CMacProxyUtility::ParseProxyUrl(url, parsed) == 0 && (parsed.host.empty() || parsed.port == 0)) {
        __builtin_trap();
    }
    return 0;
}

// Fuzz target: the proxy facts of the agent's answer to the connect-host notification as the
// connection manager takes them (CPublicProxies::TakeConnectAnswer: the agent's proxy list,
// or without one the system's settings with the gateway's bypass), and the proxy settings
// derived from the preferences (CPublicProxies::ObtainProxySettings: "ProxySettings",
// "PublicProxyServerAddress", the remembered proxy host and port of the global preference
// file) and from the environment's https_proxy and no_proxy.
// Input: the parts separated by FUZZ_PART_SEPARATOR: the agent's proxy list, the gateway
// URL, the gateway address the agent gave, the profile (its client initialisation holds the
// proxy preferences), the global preference file, https_proxy, no_proxy (an empty part: no
// file, no variable). No network: no name look-up is started, so a proxy name is one the
// resolver could not answer.
//
// Checked: with determine-proxy the dialogue gets the agent's list as it was sent, without
// it nothing is held; a list the system's settings gave is the held singleton's list; every
// listed proxy has a name and a port and no list carries a user name or password; the
// derived preference is the one the preferences name; no holding outlives its holder.
#include "FuzzSplit.h"
#include "FuzzStorageRoot.h"
#include "common/CInstanceSmartPtr.h"
#include "common/CStoragePath.h"
#include "common/VpnTunnelScope.h"
#include "net/CHostLocator.h"
#include "net/CTimedNameLookup.h"
#include "prefs/PreferenceMgr.h"
#include "prefs/ProfileMgr.h"
#include "prefs/UserPreferences.h"
#include "proxy/CProxyCommonInfo.h"
#include "proxy/CPublicProxies.h"
#include "vpnapi/Preference.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Folders
{
    std::string global;
    std::string profiles;
};

const Folders& setUpOnce()
{
    static const Folders folders = [] {
        (void)fuzzStorageRoot();
        // Only the variables of the input count.
        for (const char* name : {"HTTPS_PROXY", "all_proxy", "ALL_PROXY", "NO_PROXY"}) {
            ::unsetenv(name);
        }
        // No name look-up is started: a proxy name of the input is one the resolver could not
        // answer (no query leaves the machine, and no look-up thread outlives its input).
        CTimedNameLookup::SetMaxRunningLookups(0);
        Folders made;
        CInstanceSmartPtr<CStoragePath> storage;
        if (!storage ||
            storage->GetPreferencePath(false, PREFERENCE_SUBPATH_VPN, std::string(), false, made.global) != 0) {
            __builtin_trap();
        }
        made.profiles = ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE_USER);
        std::error_code ec;
        std::filesystem::create_directories(made.global, ec);
        std::filesystem::create_directories(made.profiles, ec);
        return made;
    }();
    return folders;
}

void writeFile(const std::string& path, std::string_view text)
{
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (!text.empty()) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
}

void setVariable(const char* name, std::string_view value)
{
    if (value.empty()) {
        ::unsetenv(name);
    } else {
        ::setenv(name, std::string(value).c_str(), 1);
    }
}

std::string_view part(const std::vector<std::string_view>& parts, size_t index)
{
    return index < parts.size() ? parts[index] : std::string_view();
}

void checkListed(CPublicProxies& proxies)
{
    for (const CProxyServer& server : proxies.GetProxyServers()) {
        if (server.GetHostName().empty() || server.GetPort() == 0) __builtin_trap();
    }
    if ((proxies.GetProxyServerCount() != 0) != (proxies.GetProxyState() == PROXY_STATE_LISTED)) __builtin_trap();
    if (proxies.GetProxyServerList().find('@') != std::string::npos) __builtin_trap();
}

void checkNoneLeft()
{
    if (CPublicProxiesCommon* left = CPublicProxies::acquireInstance()) {
        (void)left->releaseInstance();
        __builtin_trap();
    }
}

void takeConnectAnswer(const std::string& agentList, const std::string& gatewayURL, const std::string& gatewayAddress)
{
    CInstanceSmartPtr<CPublicProxies> holder{CInstanceSmartPtr<CPublicProxies>::Empty{}};
    std::string proxyText = "stale";
    // Without determine-proxy (IKEv2) the list only passes through.
    if (CPublicProxies::TakeConnectAnswer(holder, false, agentList, gatewayURL, gatewayAddress, proxyText) != 0 ||
        holder || proxyText != agentList) {
        __builtin_trap();
    }
    const long rc = CPublicProxies::TakeConnectAnswer(holder, true, agentList, gatewayURL, gatewayAddress, proxyText);
    if (!agentList.empty()) {
        if (proxyText != agentList || !holder) __builtin_trap();
        if (rc == 0) checkListed(*holder);
    } else {
        if (rc != 0) __builtin_trap();
        if (proxyText.empty() == static_cast<bool>(holder)) __builtin_trap();  // held exactly while it lists
        if (holder) {
            checkListed(*holder);
            if (holder->GetProxyState() != PROXY_STATE_LISTED || proxyText != holder->GetProxyServerList()) {
                __builtin_trap();
            }
        }
    }
    // A second answer gives back what the first one held.
    if (CPublicProxies::TakeConnectAnswer(holder, false, std::string(), gatewayURL, gatewayAddress, proxyText) != 0 ||
        holder) {
        __builtin_trap();
    }
    checkNoneLeft();
}

void obtainProxySettings(PreferenceMgr& prefs, const std::string& gatewayURL)
{
    CPublicProxies* created = nullptr;
    if (CPublicProxies::CreateSingletonInstance(created, nullptr) != 0 || created == nullptr) __builtin_trap();
    CInstanceSmartPtr<CPublicProxies> holder{CInstanceSmartPtr<CPublicProxies>::Empty{}};
    holder.Attach(created);
    if (holder->ObtainProxySettings(false) == 0) {
        std::string named;
        if (prefs.getPreferenceValue(ProxySettings, named) != 0) {
            named = PreferenceBase::ProxyIgnoreProxy;  // not a preference of this platform
        }
        const PROXY_PREFERENCE derived = holder->GetPreference();
        const bool fits = named == PreferenceBase::ProxyOverride
                              ? derived == PROXY_PREFERENCE_OVERRIDE || derived == PROXY_PREFERENCE_NATIVE
                              : derived == (named == PreferenceBase::ProxyIgnoreProxy ? PROXY_PREFERENCE_IGNORE
                                                                                      : PROXY_PREFERENCE_NATIVE);
        if (!fits || (derived == PROXY_PREFERENCE_OVERRIDE &&
                      (holder->GetOverrideList().empty() || holder->GetSettingsType() != PROXY_SETTINGS_FIXED_PROXY))) {
            __builtin_trap();
        }
        long locatorRc = 0;
        const CHostLocator gateway(locatorRc, gatewayURL.c_str(), nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY,
                                   CHostLocator::DEFAULT_TIME_LIMIT_MS);
        (void)holder->DetermineProxyServers(locatorRc == 0 ? &gateway : nullptr, false);
        const uint32_t state = holder->GetProxyState();
        if (derived == PROXY_PREFERENCE_IGNORE && state != PROXY_STATE_NO_PROXY) __builtin_trap();
        if (state != PROXY_STATE_BYPASS) checkListed(*holder);
    }
    holder.Release();
    checkNoneLeft();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Folders& folders = setUpOnce();
    const std::vector<std::string_view> parts = fuzzSplitInput(data, size, 7);
    const std::string agentList(part(parts, 0));
    const std::string gatewayURL(part(parts, 1));
    const std::string gatewayAddress(part(parts, 2));
    std::error_code ec;
    std::filesystem::remove_all(folders.profiles, ec);
    std::filesystem::create_directories(folders.profiles, ec);
    writeFile(folders.profiles + "profile.xml", part(parts, 3));
    writeFile(folders.global + UserPreferences::GLOBAL_PREFERENCES_FILE_NAME, part(parts, 4));
    setVariable("https_proxy", part(parts, 5));
    setVariable("no_proxy", part(parts, 6));

    PreferenceMgr* prefs = nullptr;
    (void)PreferenceMgr::createSingletonInstance(prefs, false, nullptr, VPN_TUNNEL_SCOPE_USER, false,
                                                 std::weak_ptr<IProfilesCB>());
    if (prefs == nullptr) __builtin_trap();  // the previous input's instance was not released
    std::shared_ptr<ProfileMgr> profiles;
    std::string host;
    if (prefs->getProfileMgr(profiles) == 0 && profiles && !profiles->getHosts().empty()) {
        host = profiles->getHosts().front();
    }
    (void)prefs->loadPreferencesForHost(host, VPN_TUNNEL_SCOPE_USER);

    takeConnectAnswer(agentList, gatewayURL, gatewayAddress);
    obtainProxySettings(*prefs, gatewayURL);

    prefs->releaseInstance();
    return 0;
}

// The client API's public-proxy service; see CPublicProxies.h.
#include "proxy/CPublicProxies.h"

#include "common/CAppLog.h"
#include "common/CInstanceSmartPtr.h"
#include "net/CHostLocator.h"
#include "net/CIPAddrList.h"
#include "net/URL.h"
#include "prefs/PreferenceMgr.h"
#include "prefs/UserPreferences.h"
#include "proxy/IPublicProxiesCB.h"
#include "vpnapi/Preference.h"

#include <new>

// Decides which public proxies a client connection uses and keeps the answer in one shared object.
// CreateSingletonInstance creates or joins that object, and ObtainProxySettings turns the stored
// preferences into an override list or the system's settings for the base class. TakeConnectAnswer
// drives both after a connect: it fills the list from the agent's text or, without one, obtains
// the settings first and then determines the servers for the gateway. An optional callback answers
// questions about DNS servers, feasible addresses and IP protocols; without it the methods here
// use their own fallbacks.
CPublicProxies::CPublicProxies(long& rc, IPublicProxiesCB* callback)
    : CPublicProxiesCommon(rc), m_pCallback(callback)
{
}

CPublicProxies::~CPublicProxies() = default;

// On success the caller owns one reference to the shared object; on failure out is null and there
// is nothing to release.
long CPublicProxies::CreateSingletonInstance(CPublicProxies*& out, IPublicProxiesCB* callback)
{
    out = nullptr;
    CPublicProxiesCommon* common = nullptr;
    const long rc = createInstance(common, IfRegistered::JOIN, "CPublicProxies", [callback](long& result) {
        return static_cast<CPublicProxiesCommon*>(new (std::nothrow) CPublicProxies(result, callback));
    });
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CPublicProxies", rc);
        return rc;
    }
    // The instance is handed out as the common base type, so a joined object may be of another
    // derived class. The cast then yields null, and the reference just gained is given back before
    // the error is returned.
    out = dynamic_cast<CPublicProxies*>(common);
    if (out == nullptr) {
        common->releaseInstance();
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CPublicProxies", PUBLICPROXIES_ERROR_UNEXPECTED);
        return PUBLICPROXIES_ERROR_UNEXPECTED;
    }
    if (GetAcquisitionCount() > 1) {
        // Another holder keeps the old object: it gets the new contents as well.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Public proxies still held elsewhere: their list is replaced.");
        out->ReplaceContents();
        // The newest caller's callback wins for all holders, even when it is null.
        out->m_pCallback = callback;
    }
    return 0;
}

long CPublicProxies::GetDnsServersForNameResolution(CIPAddrList& servers)
{
    // Emptied first, so a caller that ignores the not-implemented code sees no stale servers.
    servers = CIPAddrList();
    if (m_pCallback == nullptr) {
        return GLOBAL_ERROR_NOT_IMPLEMENTED;
    }
    return m_pCallback->GetDnsServersForNameResolution(servers);
}

bool CPublicProxies::IsProxyConnectionFeasible(const CIPAddr& addr)
{
    // Without a callback every address counts as feasible.
    return m_pCallback == nullptr || m_pCallback->IsProxyConnectionFeasible(addr);
}

long CPublicProxies::GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary)
{
    // These defaults, IPv4 with no second family, are what the caller is left with when no
    // preference manager can be had.
    primary = ADDR_FAMILY_IPV4;
    secondary = ADDR_FAMILY_NONE;
    if (m_pCallback != nullptr) {
        return m_pCallback->GetProxySupportedIPProtocols(primary, secondary);
    }
    CInstanceSmartPtr<PreferenceMgr> prefs;
    if (!prefs) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>",
                            PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    // The call demands these two flags, but their values are not used here.
    bool ipv6OnlyOverridden = false;
    bool ipv6FallbackDropped = false;
    const long rc = prefs->GetSupportedIPProtocols(primary, secondary, ipv6OnlyOverridden, ipv6FallbackDropped);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "PreferenceMgr::GetSupportedIPProtocols", rc);
    }
    return rc;
}

long CPublicProxies::ObtainProxySettings(bool unused)
{
    // Clearing comes before the first early return, so a failed preference read does not leave the
    // previous settings in force.
    ClearCachedProxySettings();
    ResetProxyState();
    std::string overrideList;
    PROXY_PREFERENCE preference = PROXY_PREFERENCE_NATIVE;
    {
        // The inner block ends the hold on the preference manager before the base class is called.
        CInstanceSmartPtr<PreferenceMgr> prefs;
        if (!prefs) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>",
                                PREFERENCEMGR_ERROR_NO_INSTANCE);
            return PREFERENCEMGR_ERROR_NO_INSTANCE;
        }
        std::string value;
        long rc = prefs->getPreferenceValue(ProxySettings, value);
        // A platform that does not support the preference is treated as if the user had chosen to
        // ignore proxies; any other read failure goes back to the caller.
        if (rc == PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND && !PreferenceBase::isValidPreference(ProxySettings)) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "ProxySettings preference not supported on this platform.");
            value = PreferenceBase::ProxyIgnoreProxy;
        } else if (rc != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", rc, "%s",
                                  "ProxySettings");
            return rc;
        }
        if (value == PreferenceBase::ProxyIgnoreProxy) {
            // Success without reaching the base class call: the settings simply stay as the two
            // clearing calls left them.
            return 0;
        }
        if (value == PreferenceBase::ProxyOverride) {
            std::shared_ptr<const Preference> address;
            rc = prefs->getPreference(PublicProxyServerAddress, address);
            if (rc != 0 || !address) {
                // A zero code with a null pointer becomes not-found, so the caller cannot take a
                // missing preference for success.
                rc = rc != 0 ? rc : PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND;
                CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreference", rc, "%s",
                                      "PublicProxyServerAddress");
                return rc;
            }
            overrideList = address->getPreferenceValue();
            // The proxy host from the global preferences is consulted only when the user may
            // control the address and none is set; a configured address takes precedence.
            if (address->getPreferenceAttribute(UserControllable) && overrideList.empty()) {
                std::shared_ptr<UserPreferences> global;
                rc = prefs->getParsedPreferenceFile(GlobalPreferenceScope, global);
                if (rc != 0) {
                    CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getParsedPreferenceFile", rc);
                    return rc;
                }
                const std::string host = global ? global->getProxyHost() : std::string();
                if (!host.empty()) {
                    const URL url(rc, host);
                    if (rc != 0) {
                        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "URL", rc, "Invalid proxy host %s",
                                              URL::Redacted(host).c_str());
                        return rc;
                    }
                    // Builds the list syntax the base class parses: host fragment proxyhost and
                    // port 8080 become "proxyhost:8080;", and without a port "proxyhost;".
                    overrideList = url.getHostFragment();
                    const std::string port = global->getProxyPort();
                    if (!port.empty()) {
                        overrideList += ":" + port;
                    }
                    overrideList += ";";
                }
            }
            if (overrideList.empty()) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                              "Invalid public proxy settings, Proxy Override selected without a valid proxy address");
            }
            // An override without an address falls back to the system's settings instead of
            // failing. The list is therefore non-empty only together with the override preference.
            preference = overrideList.empty() ? PROXY_PREFERENCE_NATIVE : PROXY_PREFERENCE_OVERRIDE;
        }
    }
    const long rc = CProxyCommonInfo::ObtainProxySettings(overrideList, preference, unused);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_INFO, "CPublicProxiesCommon::ObtainProxySettings", rc);
    }
    return rc;
}

// On return the holder is attached if a proxy list was built or adding the agent's text failed; it
// is empty if no determination was asked for, creation failed or no proxy applies. A zero result
// with empty proxyText means no proxy was found or asked for.
long CPublicProxies::TakeConnectAnswer(CInstanceSmartPtr<CPublicProxies>& holder, bool determineProxy,
                                       const std::string& agentProxyText, const std::string& gatewayURL,
                                       const std::string& gatewayAddress, std::string& proxyText)
{
    // Giving up the old hold first keeps it out of the acquisition count that
    // CreateSingletonInstance checks for other holders.
    holder.Release();
    proxyText = agentProxyText;
    if (!determineProxy) {
        return 0;
    }
    CPublicProxies* created = nullptr;
    // With a null callback, the protocol question is answered from the preferences during the
    // steps below.
    long rc = CreateSingletonInstance(created, nullptr);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CPublicProxies::createSingletonInstance", rc);
        return rc;
    }
    // The holder takes over the reference from creation, so the returns below need no release of
    // their own.
    holder.Attach(created);
    if (!agentProxyText.empty()) {
        rc = created->AddProxyServersToList(agentProxyText, true);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CPublicProxies::AddProxyServersToListFromString", rc);
        }
        return rc;
    }
    // The agent named no proxy: the system's settings decide.
    if (created->ObtainProxySettings(false) == 0) {
        long addressRc = 0;
        const CIPAddr address(addressRc, gatewayAddress.c_str());
        // An empty address text counts as unknown whatever the parser says; the locator then gets
        // only the URL.
        const bool known = addressRc == 0 && !gatewayAddress.empty();
        long locatorRc = 0;
        // The address goes into the slot of its own family and the other slot stays null; an
        // unknown address leaves both null.
        const CHostLocator gateway(locatorRc, gatewayURL.c_str(), known && !address.isIPv6() ? &address : nullptr,
                                   known && address.isIPv6() ? &address : nullptr, false, nullptr, ADDR_FAMILY_ANY,
                                   CHostLocator::DEFAULT_TIME_LIMIT_MS);
        // A locator that failed to build is passed as null, so the proxies are determined without
        // a gateway.
        const long found = created->DetermineProxyServers(locatorRc == 0 ? &gateway : nullptr, true);
        // Both checks are needed: a zero code can also come with a state such as bypass, where
        // there is no list to report.
        if (found == 0 && created->GetProxyState() == PROXY_STATE_LISTED) {
            proxyText = created->GetProxyServerList();
            return 0;
        }
        if (created->GetProxyState() == PROXY_STATE_BYPASS) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "The gateway is exempt from the system's proxies.");
        }
    }
    // Reached when the settings could not be obtained, the determination failed or no proxy is
    // listed. None of these is reported as an error: proxyText is still empty here, and the unused
    // object is let go.
    holder.Release();
    return 0;
}

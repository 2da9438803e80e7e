// What the library knows about the proxies between this machine and the secure gateway:
// the proxy preference (the system's settings, none, or an override list), the list of
// proxy servers to try (built from a proxy list string such as "https=proxyhost:8080;" or
// "10.1.1.1:3128"), the proxy state that tells the gateway dialogue whether to walk the
// list or go direct, and cached encrypted credentials for the proxy in use. It decides by
// the system's exception list whether the gateway bypasses the proxies, and tells whether
// a proxy runs on this machine.
//
// The proxy state: 0 not determined; 1 no proxy to use; 2 proxies listed, try them; 3 the
// gateway bypasses them; 4 walking, the current entry is valid; 5 walk exhausted.
//
// User names and passwords written into a proxy list entry ("user:pw@host") are dropped
// before the entry is parsed or logged; proxy credentials only travel encrypted.
// One thread at a time (the connect thread fills and then walks it); no locks.
#pragma once

#include "common/StatusCodes.h"
#include "net/CIPAddr.h"
#include "net/IHostLocatorCB.h"
#include "proxy/CProxyServerList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CHostLocator;
class CIPAddrList;

constexpr unsigned int PROXYCOMMON_COMPONENT = 0x65;

// X(index, name): the codes past the shared ones; the name table is made from the same list.
#define PROXYCOMMON_OWN_STATUS_LIST(X)       \
    X(0x0A, ERROR_NO_PROXY_SERVER)           \
    X(0x0B, ERROR_PROXY_NO_HTTPS_PROTOCOL)   \
    X(0x0C, ERROR_NO_PROXY_SERVER_NAME)      \
    X(0x0D, ERROR_INVALID_PROXY_PORT_NUMBER) \
    X(0x0E, ERROR_PROXY_SETTINGS_IGNORED)    \
    X(0x0F, ERROR_UNKNOWN)

VPN_GENERIC_STATUS_CODES(PROXYCOMMON, 0x65);
#define PROXYCOMMON_STATUS_CONSTANT_(index, name) \
    constexpr long PROXYCOMMON_##name = VPN_STATUS(PROXYCOMMON_COMPONENT, index);
PROXYCOMMON_OWN_STATUS_LIST(PROXYCOMMON_STATUS_CONSTANT_)
#undef PROXYCOMMON_STATUS_CONSTANT_

enum PROXY_SETTINGS_TYPE : uint32_t {
    PROXY_SETTINGS_NOT_DETERMINED = 0,
    PROXY_SETTINGS_NO_FIXED_PROXY = 1,
    PROXY_SETTINGS_FIXED_PROXY = 2,
};

enum PROXY_PREFERENCE : uint32_t {
    PROXY_PREFERENCE_NATIVE = 0,
    PROXY_PREFERENCE_IGNORE = 1,
    PROXY_PREFERENCE_OVERRIDE = 2,
};

enum PROXY_STATE : uint32_t {
    PROXY_STATE_NOT_DETERMINED = 0,
    PROXY_STATE_NO_PROXY = 1,
    PROXY_STATE_LISTED = 2,
    PROXY_STATE_BYPASS = 3,
    PROXY_STATE_WALKING = 4,
    PROXY_STATE_EXHAUSTED = 5,
};

// A length and that many opaque (already protected) bytes.
struct _ENCRYPTEDDATA
{
    uint32_t length = 0;
    unsigned char* data = nullptr;
};

class CProxyCommonInfo : public CProxyServerList, public IHostLocatorCB
{
public:
    // How long the name of a listed proxy may take to resolve.
    static unsigned long sm_resolveTimeLimitMs;

    // Construction cannot fail; rc is not written.
    explicit CProxyCommonInfo(long& rc);
    ~CProxyCommonInfo() override;
    CProxyCommonInfo(const CProxyCommonInfo&) = delete;
    CProxyCommonInfo& operator=(const CProxyCommonInfo&) = delete;

    // The questions a holder may answer differently.
    virtual bool IsProxyConnectionFeasible(const CIPAddr& addr);
    virtual long GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary);
    long GetDnsServersForNameResolution(CIPAddrList& servers) override;

    long ObtainProxySettings(const std::string& list, PROXY_PREFERENCE preference, bool unused);
    long getNativeProxySetting(PROXY_SETTINGS_TYPE& type, bool unused);
    void ClearCachedProxySettings();
    void ResetProxyState();
    long DetermineProxyServers(const CHostLocator* gateway, bool resolve);
    long getProxyStrings(const CHostLocator* unused, std::string& proxies, std::string& exceptions);
    static long convertNoProxyStringFormat(std::string& text);
    long AddProxyServersToList(const std::string& list, bool resolve);
    static long getProxyNamePort(std::string& entry, std::string& name, unsigned short& port);
    static bool IsLocalProxy(const std::string& host, bool resolve);
    long determineSGProxyBypass(const CHostLocator& gateway, std::string& exceptions);
    // One exception entry read as libcurl reads a no_proxy entry against a URL's host: a
    // name matches itself and every name below it ("corp.example" and ".corp.example", as
    // well as the "*.corp.example" the normalisation makes of the latter, match corp.example
    // and vpn.corp.example), letter case and a trailing dot aside; "*" matches every host;
    // an address host matches an address entry of its family, with a "/bits" network part
    // (IPv6 without brackets, as libcurl has them; brackets are taken too).
    static bool NoProxyEntryMatches(const std::string& entry, const std::string& host);
    // The walk, with proxy state 4 (an entry) or 5 (none).
    bool NextProxyServer(bool& reset);
    long CacheProxyCredentials(const _ENCRYPTEDDATA* a, const _ENCRYPTEDDATA* b, const _ENCRYPTEDDATA* c);
    bool AreCachedCredsForCurProxy() const;
    void ClearProxyCredentials();
    void ClearLocalProxyServers();
    void ClearRemoteProxyServers();
    std::string GetProxyServerList() const;

    uint32_t GetProxyState() const { return m_proxyState; }
    void SetProxyState(uint32_t state) { m_proxyState = state; }
    PROXY_SETTINGS_TYPE GetSettingsType() const { return m_settingsType; }
    PROXY_PREFERENCE GetPreference() const { return m_preference; }
    const std::string& GetOverrideList() const { return m_overrideList; }
    bool HasLocalProxy() const { return m_hasLocalProxy; }
    bool HasRemoteProxy() const { return m_hasRemoteProxy; }
    // The cached item of slot 0, 1 or 2 (null when empty).
    const _ENCRYPTEDDATA* GetCachedCredential(unsigned int slot) const;

    // The family filter of the list building for these supported protocols: 0 none,
    // 1 IPv4 only, 2 IPv6 only, 3 no family at all.
    static ADDR_FAMILY FamilyFilter(ADDR_FAMILY primary, ADDR_FAMILY secondary);

private:
    struct EncryptedCopy
    {
        _ENCRYPTEDDATA record;
        std::vector<unsigned char> bytes;
    };
    // Appends the records of one entry; true when at least one was appended.
    bool addEntry(const std::string& name, unsigned short port, ADDR_FAMILY filter, bool resolve);
    void appendServer(const std::string& name, unsigned short port, const CIPAddr& address, bool local);

    PROXY_SETTINGS_TYPE m_settingsType = PROXY_SETTINGS_NOT_DETERMINED;
    std::string m_overrideList;
    PROXY_PREFERENCE m_preference = PROXY_PREFERENCE_IGNORE;
    uint32_t m_proxyState = PROXY_STATE_NOT_DETERMINED;
    CProxyServer m_cachedCredsProxy;
    std::unique_ptr<EncryptedCopy> m_cachedCreds[3];
    bool m_hasLocalProxy = false;
    bool m_hasRemoteProxy = false;
    bool m_lastAppendedLocal = false;
};

// The local policy record: the settings of the machine's local policy file (FIPS mode,
// downloader bypass, web-deploy and web-launch restrictions, certificate trust and
// revocation, excluded certificate stores, preference-caching and tunnel-protocol
// restrictions, where updates may come from). The policy reader fills one; the preference
// manager hands copies to every subsystem that honours the policy. A record is a plain
// value without a lock: its owner serialises use, readers work on their own copy.
#pragma once

#include <list>
#include <map>
#include <string>
#include <vector>

// One preference-caching restriction; the texts are those of the policy file.
enum RestrictPrefCachingOption : int {
    RESTRICT_PREF_CACHING_NONE = 0,                        // "false"
    RESTRICT_PREF_CACHING_CREDENTIALS = 1,                 // "Credentials"
    RESTRICT_PREF_CACHING_THUMBPRINTS = 2,                 // "Thumbprints"
    RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS = 3, // "CredentialsAndThumbprints"
    RESTRICT_PREF_CACHING_AUTOMATIC_SERVER_SELECTION = 4,  // "AutomaticServerSelection"
    RESTRICT_PREF_CACHING_ALL = 5,                         // "All"
    RESTRICT_PREF_CACHING_OPTION_COUNT = 6,
};

// Tunnel protocols the policy allows.
enum RestrictTunnelProtocolOption : int {
    RESTRICT_TUNNEL_PROTOCOL_NONE = 0,
    RESTRICT_TUNNEL_PROTOCOL_TLS_ONLY = 1,
    RESTRICT_TUNNEL_PROTOCOL_IPSEC_ONLY = 2,
};

// Option -> its text in the policy file; six rows, filled before main runs, read only.
extern const std::map<RestrictPrefCachingOption, std::string> sg_restrictPrefCachingOptionToStrMap;

// Store-mask groups that the policy file can exclude; the single bits belong to the
// certificate layer.
constexpr unsigned int EXCLUDE_FIREFOX_NSS_CERT_STORES = 0x8;
constexpr unsigned int EXCLUDE_PEM_FILE_CERT_STORES = 0xC00;
constexpr unsigned int EXCLUDE_MAC_NATIVE_CERT_STORES = 0x2104;
constexpr unsigned int EXCLUDE_WIN_NATIVE_CERT_STORES = 0xC3;

class LocalQPPolicyInfo
{
public:
    LocalQPPolicyInfo();
    LocalQPPolicyInfo(const LocalQPPolicyInfo& other) = default;
    virtual ~LocalQPPolicyInfo() = default;
    virtual LocalQPPolicyInfo& operator=(const LocalQPPolicyInfo& other) = default;

    bool operator==(const LocalQPPolicyInfo& other) const = default;

    // Back to the defaults: nothing restricted, updates allowed from any server.
    void Reset();

    // The reading that applies when a policy file exists but cannot be read: on top of
    // whatever was read, web deployment and web launch are refused, strict certificate
    // trust is on, nothing is cached and no update comes from an unlisted server. Settings
    // that choose crypto, stores or protocols (and could make connecting impossible) stay
    // as read.
    void ApplyFailClosed();

    const std::string& GetQPVersion() const { return m_qpVersion; }
    void QPVersion(const std::string& version) { m_qpVersion = version; }

    void UseFIPSMode(bool on) { m_fipsMode = on; }
    bool UseFIPSMode() const { return m_fipsMode; }
    void BypassDownloader(bool on) { m_bypassDownloader = on; }
    bool BypassDownloader() const { return m_bypassDownloader; }
    void RestrictScriptWebDeploy(bool on) { m_restrictScriptWebDeploy = on; }
    bool RestrictScriptWebDeploy() const { return m_restrictScriptWebDeploy; }
    void RestrictHelpWebDeploy(bool on) { m_restrictHelpWebDeploy = on; }
    bool RestrictHelpWebDeploy() const { return m_restrictHelpWebDeploy; }
    void RestrictResourceWebDeploy(bool on) { m_restrictResourceWebDeploy = on; }
    bool RestrictResourceWebDeploy() const { return m_restrictResourceWebDeploy; }
    void RestrictLocalizationWebDeploy(bool on) { m_restrictLocalizationWebDeploy = on; }
    bool RestrictLocalizationWebDeploy() const { return m_restrictLocalizationWebDeploy; }
    void RestrictWebLaunchMode(bool on) { m_restrictWebLaunch = on; }
    bool RestrictWebLaunchMode() const { return m_restrictWebLaunch; }
    void EnableCRLCheck(bool on) { m_crlCheck = on; }
    bool IsCRLCheckEnabled() const { return m_crlCheck; }
    void EnableOCSPRevocation(bool on) { m_ocspRevocation = on; }
    bool IsOCSPRevocationEnabled() const { return m_ocspRevocation; }
    void StrictCertTrustMode(bool on) { m_strictCertTrust = on; }
    // True when strict certificate trust or the server-certificate-store restriction is set.
    bool StrictCertTrustMode() const { return m_strictCertTrust || m_restrictServerCertStore; }
    // The strict-trust setting alone, as the file gave it.
    bool StrictCertTrustSetting() const { return m_strictCertTrust; }

    void SetRestrictServerCertStore(bool on) { m_restrictServerCertStore = on; }
    bool IsRestrictServerCertStore() const { return m_restrictServerCertStore; }

    // Option 0 clears every restriction; any other option adds its bit.
    void RestrictPrefCaching(RestrictPrefCachingOption option);
    std::vector<bool> RestrictPrefCaching() const { return m_restrictPrefCaching; }
    // Texts of the set bits in option order, joined by ",".
    std::string RestrictPrefCachingStr() const;

    void RestrictTunnelProtocols(RestrictTunnelProtocolOption option) { m_restrictTunnelProtocol = option; }
    RestrictTunnelProtocolOption RestrictTunnelProtocols() const { return m_restrictTunnelProtocol; }

    // ORs the bits into the excluded-store mask; bits are never cleared.
    void ExcludeCertStores(unsigned int mask) { m_excludedCertStores |= mask; }
    unsigned int ExcludeCertStores() const { return m_excludedCertStores; }
    bool ExcludeFirefoxNSSCertStores() const { return (m_excludedCertStores & EXCLUDE_FIREFOX_NSS_CERT_STORES) != 0; }
    bool ExcludePemFileCertStores() const { return (m_excludedCertStores & EXCLUDE_PEM_FILE_CERT_STORES) != 0; }
    bool ExcludeMacNativeCertStores() const { return (m_excludedCertStores & EXCLUDE_MAC_NATIVE_CERT_STORES) != 0; }
    bool ExcludeWinNativeCertStores() const { return (m_excludedCertStores & EXCLUDE_WIN_NATIVE_CERT_STORES) != 0; }

    // The argument is the updates-from-any-server flag: true means allowed.
    void SetSoftwareUpdateLock(bool allowed) { m_softwareUpdates = allowed; }
    void SetComplianceModuleSoftwareUpdateLock(bool allowed) { m_complianceModuleUpdates = allowed; }
    void SetVPNProfileUpdateLock(bool allowed) { m_vpnProfileUpdates = allowed; }
    void SetMgmtVPNProfileUpdateLock(bool allowed) { m_mgmtVpnProfileUpdates = allowed; }
    void SetYRMProfileUpdateLock(bool allowed) { m_yrmProfileUpdates = allowed; }
    void SetServiceProfileUpdateLock(bool allowed) { m_serviceProfileUpdates = allowed; }
    void SetScriptUpdateLock(bool allowed) { m_scriptUpdates = allowed; }
    void SetHelpUpdateLock(bool allowed) { m_helpUpdates = allowed; }
    void SetResourceUpdateLock(bool allowed) { m_resourceUpdates = allowed; }
    void SetLocalizationUpdateLock(bool allowed) { m_localizationUpdates = allowed; }
    bool IsSoftwareUpdateAllowed() const { return m_softwareUpdates; }
    bool IsComplianceModuleSoftwareUpdateAllowed() const { return m_complianceModuleUpdates; }
    bool IsVPNProfileUpdateAllowed() const { return m_vpnProfileUpdates; }
    bool IsMgmtVPNProfileUpdateAllowed() const { return m_mgmtVpnProfileUpdates; }
    bool IsYRMProfileUpdateAllowed() const { return m_yrmProfileUpdates; }
    bool IsServiceProfileUpdateAllowed() const { return m_serviceProfileUpdates; }
    bool IsScriptUpdateAllowed() const { return m_scriptUpdates; }
    bool IsHelpUpdateAllowed() const { return m_helpUpdates; }
    bool IsResourceUpdateAllowed() const { return m_resourceUpdates; }
    bool IsLocalizationUpdateAllowed() const { return m_localizationUpdates; }

    // Appends the server (duplicates kept).
    void AddToAuthorizedServerList(const std::string& server) { m_authorizedServers.push_back(server); }
    const std::list<std::string>& GetAuthorizedServerList() const { return m_authorizedServers; }

private:
    std::string m_qpVersion;
    bool m_fipsMode;
    bool m_bypassDownloader;
    bool m_restrictScriptWebDeploy;
    bool m_restrictHelpWebDeploy;
    bool m_restrictResourceWebDeploy;
    bool m_restrictLocalizationWebDeploy;
    bool m_restrictWebLaunch;
    bool m_strictCertTrust;
    bool m_crlCheck;
    bool m_ocspRevocation;
    std::vector<bool> m_restrictPrefCaching;
    RestrictTunnelProtocolOption m_restrictTunnelProtocol;
    unsigned int m_excludedCertStores;
    bool m_restrictServerCertStore;
    bool m_softwareUpdates;
    bool m_complianceModuleUpdates;
    bool m_vpnProfileUpdates;
    bool m_mgmtVpnProfileUpdates;
    bool m_yrmProfileUpdates;
    bool m_serviceProfileUpdates;
    bool m_scriptUpdates;
    bool m_helpUpdates;
    bool m_resourceUpdates;
    bool m_localizationUpdates;
    std::list<std::string> m_authorizedServers;
};

// One live client preference (identifier, value presented through a PromptEntry, scope,
// attribute flags, child preferences) and the static lookups over the compiled-in table of
// every preference the client knows (names, defaults, scopes, flags, options, hierarchy,
// platforms). The table is immutable and may be read from any thread; a live preference
// carries no lock and belongs to the one preference set that owns it.
#pragma once

#include "vpnapi/Export.h"
#include "vpnapi/PromptEntry.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

// Row index of the preference table; UnknownPreference also means "none" and "top level".
enum PreferenceId : int {
    ServiceDisable = 0,
    CertificateStoreOverride,
    CertificateStore,
    CertificateStoreMac,
    CertificateStoreLinux,
    ShowPreConnectMessage,
    AutoConnectOnStart,
    MinimizeOnConnect,
    LocalLanAccess,
    DisableCaptivePortalDetection,
    AutoReconnect,                      // 10
    AutoReconnectBehavior,
    SuspendOnConnectedStandby,
    UseStartBeforeLogon,
    AutoUpdate,
    RSASecurIDIntegration,
    WindowsLogonEnforcement,
    WindowsVPNEstablishment,
    LinuxLogonEnforcement,
    LinuxVPNEstablishment,
    ProxySettings,                      // 20
    AllowLocalProxyConnections,
    PPPExclusion,
    PPPExclusionServerIP,
    AutomaticVPNPolicy,
    TrustedNetworkPolicy,
    UntrustedNetworkPolicy,
    BypassConnectUponSessionTimeout,
    TrustedDNSDomains,
    TrustedDNSServers,
    TrustedHttpsServerList,             // 30
    DisableUntrustedInterfaces,
    AlwaysOn,
    ConnectFailurePolicy,
    AllowCaptivePortalRemediation,
    CaptivePortalRemediationTimeout,
    ApplyLastVPNLocalResourceRules,
    AllowVPNDisconnect,
    AllowedHosts,
    EnableScripting,
    TerminateScriptOnNextEvent,         // 40
    EnablePostSBLOnConnectScript,
    AutomaticCertSelection,
    RetainVpnOnLogoff,
    UserEnforcement,
    DeviceLockRequired,
    DeviceLockMaximumTimeoutMinutes,
    DeviceLockMinimumPasswordLength,
    DeviceLockPasswordComplexity,
    EnableAutomaticServerSelection,
    AutoServerSelectionImprovement,     // 50
    AutoServerSelectionSuspendTime,
    AuthenticationTimeout,
    SafeWordSofTokenIntegration,
    AllowIPsecOverSSL,
    ClearSmartcardPin,
    IPProtocolSupport,
    CaptivePortalRemediationBrowserFailover,
    AllowManualHostInput,
    BlockUntrustedServers,
    PublicProxyServerAddress,           // 60
    CertificatePinning,
    UnknownPreference,                  // 62: sentinel
};

// The preference file that holds a preference.
enum PreferenceScope : int {
    UserPreferenceScope = 0,
    GlobalPreferenceScope = 1,
    UserAndGlobalPreferenceScope = 2,
};

enum PreferenceAttribute : int {
    Available = 0,
    UserControllable = 1,
    UserControlAllowed = 2,
    PostAuthVerification = 3,
    UnknownPreferenceAttribute = 4,  // only produced by the name lookup
};

class Preference;

class VPNAPI_EXPORT PreferenceBase
{
public:
    static constexpr unsigned int MAX_PREFERENCE_OPTIONS = 10;
    static constexpr unsigned int NUM_PREFERENCE_ATTRIBUTES = 4;
    static constexpr int LAST_PREFERENCE_ID = CertificatePinning;
    // This build's platform bits; a row exists here when its mask has one of them.
    static constexpr uint32_t PLATFORM_MASK_THIS_BUILD = 0x20 | 0x40;

    struct DefaultPreference
    {
        PreferenceId id;
        const char* name;
        const char* description;  // message id
        PromptType promptType;
        const char* defaultValue;
        PreferenceScope scope;
        bool attributes[NUM_PREFERENCE_ATTRIBUTES];
        unsigned int optionCount;
        const char* optionLabels[MAX_PREFERENCE_OPTIONS];  // message ids
        const char* optionValues[MAX_PREFERENCE_OPTIONS];
        PreferenceId parent;
        uint32_t platformMask;
    };
    static const DefaultPreference sm_defaultPreferences[UnknownPreference + 1];
    static const char* const sm_attributeStrs[NUM_PREFERENCE_ATTRIBUTES];

    PreferenceBase(PreferenceId id, const std::string& description, PromptType type,
                   const std::string& value, std::map<std::string, std::string>* options,
                   Preference* parent);
    PreferenceBase(const PreferenceBase&) = delete;
    PreferenceBase& operator=(const PreferenceBase&) = delete;
    virtual ~PreferenceBase();

    bool setPreferenceValue(const std::string& value);
    const std::string& getPreferenceValue() const;
    const PreferenceId& getPreferenceId() const { return m_id; }
    PreferenceScope getPreferenceScope() const { return m_scope; }
    PromptEntry* getPromptEntry() const { return m_promptEntry.get(); }
    const std::list<Preference*>& getChildren() const { return m_children; }

    void addChildPreference(Preference* child);
    void removeChildPreference(Preference* child);

    bool getPreferenceAttribute(const PreferenceAttribute& attribute) const;
    void setPreferenceAttribute(const PreferenceAttribute& attribute, bool value);

    // Copies everything but the children (the set that copies re-links them).
    PreferenceBase& deepCopy(const PreferenceBase& other);

    static bool isPreferenceDefined(PreferenceId id);
    static bool isValidPreference(PreferenceId id);
    static PreferenceId getPreferenceIdFromName(const std::string& name);
    static std::string getPreferenceNameFromId(PreferenceId id);
    static PreferenceScope getPreferenceScopeFromId(PreferenceId id);
    static PreferenceId getParentId(PreferenceId id);
    static bool isParentPreference(PreferenceId id);
    static PreferenceAttribute getAttributeIdFromName(const std::string& name);
    static std::string getAttributeNameFromId(PreferenceAttribute attribute);
    // A new preference at its default for a row valid here, else null; the caller owns it.
    static Preference* createPreferenceFromId(PreferenceId id);

    // Stored values that other code compares against.
    static const std::string PreferenceEnabled;
    static const std::string PreferenceDisabled;
    static const std::string DisconnectOnSuspend;
    static const std::string ReconnectAfterResume;
    static const std::string AllStores;
    static const std::string MachineStore;
    static const std::string UserStore;
    static const std::string SystemStore;
    static const std::string LoginStore;
    static const std::string UserFirefoxNSS;
    static const std::string UserPEMFile;
    static const std::string Automatic;
    static const std::string SoftwareToken;
    static const std::string HardwareToken;
    static const std::string SingleLogon;
    static const std::string SingleLocalLogon;
    static const std::string SingleLogonNoRemote;
    static const std::string LocalUsersOnly;
    static const std::string AllowRemoteUsers;
    static const std::string ProxyNative;
    static const std::string ProxyIgnoreProxy;
    static const std::string ProxyOverride;
    static const std::string PPPExclusionAutomatic;
    static const std::string PPPExclusionDisable;
    static const std::string PPPExclusionOverride;
    static const std::string Connect;
    static const std::string Pause;
    static const std::string Disconnect;
    static const std::string DoNothing;
    static const std::string SameUserOnly;
    static const std::string AnyUser;
    static const std::string PasswordComplexityAlpha;
    static const std::string PasswordComplexityPin;
    static const std::string PasswordComplexityStrong;
    static const std::string Open;
    static const std::string Closed;
    static const std::string IPv4;
    static const std::string IPv6;
    static const std::string IPv4_IPv6;
    static const std::string IPv6_IPv4;

private:
    PreferenceId m_id;
    std::unique_ptr<PromptEntry> m_promptEntry;
    std::list<Preference*> m_children;  // owned by the preference set, not by the parent
    PreferenceScope m_scope = UserPreferenceScope;
    bool m_attributes[NUM_PREFERENCE_ATTRIBUTES] = {false, false, false, false};
};

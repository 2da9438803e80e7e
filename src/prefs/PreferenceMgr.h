// The process-wide preference service. It owns the profile manager of the process, the
// current user's two preference files (global and per-user) and a private local policy
// reader; it loads and merges them, answers the effective value of every preference
// (per-user file, then global file, then the current profile's client-initialisation
// settings), builds the sets an application may show and edit, takes edited values back
// into the files' sets, writes the files, and tells the registered update callbacks when
// a load has finished, letting them override values first.
//
// A reference-counted singleton (CRefCountedSingleton); any thread may call.
//
// Lock order, always in this direction and never the other way round:
//     m_callbackLock  ->  m_mainLock  ->  a preference file's lock, the profile manager's lock
// The update callbacks run with m_callbackLock held and m_mainLock released (every load,
// the local-policy reload included, releases the main lock before it calls them), so a
// callback may call back into the manager; no path takes m_callbackLock while it holds
// m_mainLock. Nothing else is called out with a lock of ours held: the profile manager is
// built and loads its profiles (telling the profiles callback) before the main lock is
// taken, and the global-preferences saver is called with no lock held. (A load that an
// update callback starts runs inside that pass, so there the callback lock is held.) The
// registry's instance lock is taken only around the registration and the construction.
// Every helper named "...Locked" expects its caller to hold m_mainLock and never takes it
// again; the public operations take it once.
//
// Objects handed to other threads stay valid for as long as the holder keeps them: the
// preference files, the profile manager and the current profile's settings are shared, so
// a load that replaces them does not free them under a holder, and getPreference hands
// out a private copy of the preference rather than the live entry of a set that later
// updates change.
#pragma once

#include "common/CManualLock.h"
#include "common/CRefCountedSingleton.h"
#include "common/StatusCodes.h"
#include "common/VpnTunnelScope.h"
#include "common/AgentStateTypes.h"
#include "net/CIPAddr.h"
#include "prefs/IGlobalPreferencesSaver.h"
#include "prefs/IPreferenceUpdateCB.h"
#include "prefs/LocalQPPolicyInfo.h"
#include "vpnapi/PreferenceInfo.h"
#include "prefs/UserPreferences.h"

#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CNetworkList;
class HostInitSettings;
class IProfilesCB;
class ProfileMgr;
class XmlLocalQPPolMgr;

constexpr unsigned int PREFERENCEMGR_COMPONENT = 0x32;
VPN_GENERIC_STATUS_CODES(PREFERENCEMGR, 0x32);
constexpr long PREFERENCEMGR_ERROR_NO_INSTANCE = VPN_STATUS(0x32, 10);
constexpr long PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND = VPN_STATUS(0x32, 11);
constexpr long PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED = VPN_STATUS(0x32, 12);
constexpr long PREFERENCEMGR_ERROR_NO_USER = VPN_STATUS(0x32, 13);
constexpr long PREFERENCEMGR_ERROR_NOT_IN_PRIVILEGED_MODE = VPN_STATUS(0x32, 14);
constexpr long PREFERENCEMGR_ERROR_NOT_ALLOWED = VPN_STATUS(0x32, 15);
constexpr long PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED = VPN_STATUS(0x32, 16);
constexpr long PREFERENCEMGR_ERROR_DUPLICATE_CB_IFC = VPN_STATUS(0x32, 17);
constexpr long PREFERENCEMGR_ERROR_GET_LOCAL_POLICY_LOCATION_FAILED = VPN_STATUS(0x32, 18);
constexpr long PREFERENCEMGR_ERROR_UNKNOWN = VPN_STATUS(0x32, 19);

class PreferenceMgr : public CRefCountedSingleton<PreferenceMgr, PREFERENCEMGR_COMPONENT>
{
public:
    // Profile loaded for the management tunnel when none is named.
    static constexpr const char* MGMT_TUNNEL_PROFILE = "VpnMgmtTunProfile.xml";
    // At most this many pieces of the AllowedHosts value are used.
    static constexpr unsigned int MAX_ALLOWED_HOSTS = 500;

    static const std::string EmptyString;

    // Creates the process-wide instance (CRefCountedSingleton); PREFERENCEMGR_ERROR_ALREADY_
    // INITIALIZED when one exists. The initial load (unless skipped) runs after the instance
    // is registered, outside the instance lock, so its callbacks may acquire the instance;
    // when it fails, the creator's acquisition is given back and out stays null.
    static long createSingletonInstance(PreferenceMgr*& out, bool privileged,
                                        IPreferenceUpdateCB* callback, VPN_TUNNEL_SCOPE scope,
                                        bool skipInitialLoad,
                                        const std::weak_ptr<IProfilesCB>& profilesCB);

    PreferenceMgr(const PreferenceMgr&) = delete;
    PreferenceMgr& operator=(const PreferenceMgr&) = delete;

    // Loads. Each runs the update callbacks when it loaded something.
    long loadPreferences(const std::string& userName, const std::string& profileName,
                         bool forceReload, VPN_TUNNEL_SCOPE scope);
    long loadPreferencesForHost(const std::string& host, VPN_TUNNEL_SCOPE scope);
    long reloadLocalPolicy();

    // The local policy. When the policy file exists but cannot be used, info holds the
    // restrictive reading and the result is PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED.
    long getLocalPolicyInfo(LocalQPPolicyInfo& info);

    // The effective preference, as a private copy (no children) that the caller may keep.
    long getPreference(PreferenceId id, std::shared_ptr<const Preference>& out);
    long getPreferenceValue(PreferenceId id, std::string& value);
    // The user-controllable, available preferences of a file (scope 2: both) with their
    // effective values, in the profile's display order.
    long getPreferenceInfo(PreferenceScope scope, PreferenceInfo& out);
    // Reads each preference file again that changed on disk since it was read or written
    // here (another client saved), keeping this process's unsaved changes on top.
    long refreshPreferenceFiles();
    // Changes the loaded sets only; savePreferences writes them.
    long updatePreference(PreferenceId id, const std::string& value, bool force);
    // Scope 0 writes the per-user file. Scope 1 writes the global file; an unprivileged
    // manager may not (0xFE32000E) and asks the saver with requestGlobalPreferencesSave.
    long savePreferences(PreferenceScope scope);
    // Unprivileged: hands the global part (the user-controllable preferences with their
    // effective values, the profile name and the headend-selection cache) to the saver and
    // answers its status; 0xFE32000C before a load, 0xFE320005 without a saver. A
    // privileged manager writes the global file itself (savePreferences with scope 1).
    long requestGlobalPreferencesSave();

    long AddPreferenceUpdateCB(IPreferenceUpdateCB* callback);
    long RemovePreferenceUpdateCB(IPreferenceUpdateCB* callback);
    // The agent link registers itself here; null unregisters.
    void SetGlobalPreferencesSaver(std::shared_ptr<IGlobalPreferencesSaver> saver);

    // Scope 0 the per-user file (not loaded: PREFERENCES_NOT_LOADED), scope 1 the global
    // file (status 0 also when it is not loaded). The file stays valid while held.
    long getParsedPreferenceFile(PreferenceScope scope, std::shared_ptr<UserPreferences>& out);
    long getProfileMgr(std::shared_ptr<ProfileMgr>& out);
    std::string getCurrentProfile();
    void setCurrentProfile(const std::string& profile);
    VPN_TUNNEL_SCOPE getTunnelScope();
    bool isPrivileged() const { return m_bPrivileged; }

    static std::string getFileNameNoPath(const std::string& path);

    // Derived queries.
    void GetAlwaysOnPreferences(bool& connectFailurePolicyOpen,
                                bool& applyLastVPNLocalResourceRules,
                                bool& allowCaptivePortalRemediation,
                                unsigned long& captivePortalRemediationTimeout,
                                std::list<std::string>& allowedHostNames,
                                CNetworkList& allowedNetworks);
    long GetSupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary,
                                 bool& ipv6OnlyOverridden, bool& ipv6FallbackDropped);
    // The mapping behind GetSupportedIPProtocols for a given value and IPv6 capability.
    static long MapIPProtocolSupport(const std::string& value, bool ipv6Supported,
                                     ADDR_FAMILY& primary, ADDR_FAMILY& secondary,
                                     bool& ipv6OnlyOverridden, bool& ipv6FallbackDropped);
    std::list<std::string> GetCertificatePins(const std::string& address,
                                              ConnectProtocolType protocol);
    std::string GetAdministrativeDomain();
    bool IsPrefStoredControllablePref(PreferenceId id);
    bool FipsModeModifiedOnDisk();
    long getAutomaticPreferenceValue(PreferenceScope scope, AutoPreferenceId id,
                                     std::string& value);
    long setAutomaticPreferenceValue(PreferenceScope scope, AutoPreferenceId id,
                                     const std::string& value);

private:
    PreferenceMgr(bool privileged, IPreferenceUpdateCB* callback, VPN_TUNNEL_SCOPE scope,
                  const std::weak_ptr<IProfilesCB>& profilesCB);
    ~PreferenceMgr() override;

    // The current profile manager when it serves the scope, else null.
    std::shared_ptr<ProfileMgr> profileMgrOfScope(VPN_TUNNEL_SCOPE scope);
    // The load itself, with the profile manager the caller prepared (and loaded) without
    // the main lock; loaded tells whether the callbacks are due (they never run from here).
    long loadPreferencesLocked(const std::string& userName, const std::string& profileName,
                               bool forceReload, VPN_TUNNEL_SCOPE scope,
                               const std::shared_ptr<ProfileMgr>& profiles, bool profilesChanged,
                               bool& loaded);
    // The current profile's preference set; null before the first load. m_mainLock held.
    PreferenceInfo* profileSet();
    // The live effective preference. The helpers below all run with m_mainLock held.
    long getPreferenceLocked(PreferenceId id, Preference*& out);
    long getPreferenceInfoLocked(PreferenceScope scope, PreferenceInfo& out);
    long getParsedPreferenceFileLocked(PreferenceScope scope, std::shared_ptr<UserPreferences>& out);
    long getLocalPolicyInfoLocked(LocalQPPolicyInfo& info);
    long updatePreferenceLocked(PreferenceId id, const std::string& value, bool force);
    long addToFileLocked(PreferenceScope target, Preference& profilePreference,
                         const std::string& value);
    long buildGlobalUpdateLocked(GlobalPreferenceUpdate& update);
    // The global or the per-user file (null before a load), taken under m_mainLock.
    std::shared_ptr<UserPreferences> preferenceFile(PreferenceScope scope);

    // A new preference file of the scope in slot (left there when the merge fails), its
    // set merged with the profile's under the file's lock.
    long openPreferenceFile(PreferenceScope scope, const std::vector<bool>& restrictions,
                            const std::string& userName, PreferenceInfo& profile,
                            std::shared_ptr<UserPreferences>& slot);
    long mergePreferences(PreferenceInfo& profileSet, PreferenceInfo& fileSet,
                          PreferenceScope scope);
    void invokePreferenceUpdateCBs();
    void logPreferences();
    void copyLegacyFileIfNewFileUnavailable() const;
    // The load's callbacks and log, with no lock held.
    void afterLoad();
    void copyUserValuesToGlobalLocked();

    std::weak_ptr<IProfilesCB> m_profilesCB;
    std::shared_ptr<ProfileMgr> m_pProfileMgr;
    // The current profile's settings as the last load took them.
    std::shared_ptr<const HostInitSettings> m_profileSettings;
    std::shared_ptr<UserPreferences> m_pGlobalPreferences;
    std::shared_ptr<UserPreferences> m_pUserPreferences;
    std::set<IPreferenceUpdateCB*> m_preferenceUpdateCBs;  // guarded by m_callbackLock
    std::unique_ptr<XmlLocalQPPolMgr> m_pLocalPolicyMgr;
    const bool m_bPrivileged;
    VPN_TUNNEL_SCOPE m_tunnelScope;
    std::string m_userName;
    std::string m_currentProfile;
    std::shared_ptr<IGlobalPreferencesSaver> m_globalSaver;
    // Guards every member above but the callback set.
    CManualLock m_mainLock{500, "PreferenceMgr main"};
    // Guards the callback set; held while the update callbacks run.
    CManualLock m_callbackLock{500, "PreferenceMgr callbacks"};
};

extern template class CRefCountedSingleton<PreferenceMgr, PREFERENCEMGR_COMPONENT>;

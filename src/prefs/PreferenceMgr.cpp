// The process-wide preference service; see the header for the lock order and for which
// objects outlive a reload.
#include "prefs/PreferenceMgr.h"

#include "common/CAppLog.h"
#include "common/CInstalledManifestInfo.h"
#include "common/CInstanceSmartPtr.h"
#include "net/CIPv6Util.h"
#include "common/CStoragePath.h"
#include "common/CStringUtils.h"
#include "common/SysUtils.h"
#include "net/CURIUtility.h"
#include "net/CIPAddrUtil.h"
#include "net/CNetworkList.h"
#include "platform/CThreadFileIdentity.h"
#include "prefs/HostInitSettings.h"
#include "prefs/ProfileMgr.h"
#include "prefs/XmlLocalQPPolMgr.h"

#include <cstring>
#include <new>
#include <optional>
#include <vector>

namespace {

// Keeps one process-wide view of the preferences, put together from a profile, a global file and a
// per-user file. A load readies the profile manager without the main lock, opens the files under
// it, and then lets registered callbacks override values. A look-up asks the user file, then the
// global file, then the profile. Updates change the sets in memory, and saving is a separate call.
// Methods ending in Locked expect the caller to hold the main lock; where a file's lock is needed
// too, it is taken inside the main lock.
constexpr Logging::MessageID MID_KVNAPI_I_LOADING_DEFAULT_PREFERENCES = 3000;
constexpr Logging::MessageID MID_KVNAPI_I_LOADING_PREFERENCES_FOR_USER_FROM_PROFILE = 3001;
constexpr Logging::MessageID MID_KVNAPI_I_CURRENT_PREFERENCES = 3010;

// Logging component of the local policy's verbose entries.
constexpr CUST_LOG_COMPONENT LOG_COMPONENT_LOCAL_POLICY = 12;
constexpr CUST_LOG_LEVEL LOG_LEVEL_LOCAL_POLICY = 3;

// Every scope other than the global one reads "User", the combined scope included, so this suits
// only messages about a single file.
const char* scopeText(PreferenceScope scope)
{
    return scope == GlobalPreferenceScope ? "Global" : "User";
}

std::string nameOf(PreferenceId id)
{
    return PreferenceBase::getPreferenceNameFromId(id);
}

// A value up to its first NUL.
std::string valueOf(const Preference& preference)
{
    const std::string& value = preference.getPreferenceValue();
    return std::string(value.c_str(), ::strnlen(value.c_str(), value.size()));
}

// The leading decimal integer of a text, read as a signed 32-bit number the way atoi
// does (leading white space and one sign, stops at the first non-digit, 0 without
// digits); out-of-range values are clamped rather than left undefined.
int32_t leadingInt32(const std::string& text)
{
    // Skips the space character and the control characters from tab to carriage return, the set
    // that atoi treats as white space in the C locale.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        // Stops once the magnitude passes 2147483648, long before the 64-bit product could
        // overflow. That number itself is let through because its negative is a valid result.
        // "99999999999" stops at 9999999999 and is clamped below.
        if (magnitude > static_cast<int64_t>(INT32_MAX) + 1) break;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    // "-12abc" arrives here as -12 and "abc" as 0. "2147483648" becomes 2147483647, while
    // "-2147483648" passes unchanged.
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

const std::string PreferenceMgr::EmptyString;

// Explicit instantiation: the singleton template's members for this class are generated in this
// translation unit.
template class CRefCountedSingleton<PreferenceMgr, PREFERENCEMGR_COMPONENT>;

// ---------------------------------------------------------------------------------------
// Singleton

long PreferenceMgr::createSingletonInstance(PreferenceMgr*& out, bool privileged,
                                            IPreferenceUpdateCB* callback,
                                            VPN_TUNNEL_SCOPE scope, bool skipInitialLoad,
                                            const std::weak_ptr<IProfilesCB>& profilesCB)
{
    PreferenceMgr* created = nullptr;
    // The constructor has no way to report an error, so the result is set to success before the
    // allocation; the nothrow form gives null instead of throwing when memory is short.
    const long rc = createInstance(created, IfRegistered::REFUSE, "new PreferenceMgr", [&](long& result) {
        result = PREFERENCEMGR_SUCCESS;
        return new (std::nothrow) PreferenceMgr(privileged, callback, scope, profilesCB);
    });
    // With skipInitialLoad the instance is handed out without preferences. Until a load succeeds,
    // look-ups return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED.
    if (rc != PREFERENCEMGR_SUCCESS || skipInitialLoad) {
        out = created;
        return rc;
    }
    // The creator's acquisition keeps the instance alive through the load; the instance
    // lock is not held, so callbacks of the load may acquire the instance themselves.
    const std::string profile =
        scope == VPN_TUNNEL_SCOPE_MANAGEMENT ? std::string(MGMT_TUNNEL_PROFILE) : EmptyString;
    // No force is needed: a new instance has no profile manager yet, so loadPreferences builds one
    // and loads everything from it.
    const long loadRc = created->loadPreferences(EmptyString, profile, false, scope);
    if (loadRc != PREFERENCEMGR_SUCCESS) {
        // A failed creation hands nothing out: the creator's acquisition is given back.
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::loadPreferences", loadRc);
        // The instance may be gone after this call, so created must not be used again. out is not
        // written on this path; callers have to go by the return code.
        created->releaseInstance();
        return loadRc;
    }
    out = created;
    return PREFERENCEMGR_SUCCESS;
}

PreferenceMgr::PreferenceMgr(bool privileged, IPreferenceUpdateCB* callback,
                             VPN_TUNNEL_SCOPE scope, const std::weak_ptr<IProfilesCB>& profilesCB)
    : m_profilesCB(profilesCB), m_bPrivileged(privileged), m_tunnelScope(scope)
{
    // Not shared yet: no lock (the registry's instance lock is held around construction).
    if (callback != nullptr) {
        // Registered before the initial load, so that this callback can already override values in
        // it.
        m_preferenceUpdateCBs.insert(callback);
    }
    // Done in the constructor, ahead of the first load, so that a copied user file is in place
    // when the preference files are opened.
    if (!CInstalledManifestInfo::IsInstalledVersionCindralOrEarlier()) {
        copyLegacyFileIfNewFileUnavailable();
    }
}

PreferenceMgr::~PreferenceMgr()
{
    CManualLockGuard guard(m_mainLock);
    // The explicit resets fix the order of release, with the settings going before the profile
    // manager that handed them out.
    m_profileSettings.reset();
    m_pProfileMgr.reset();
    m_pGlobalPreferences.reset();
    m_pUserPreferences.reset();
    m_pLocalPolicyMgr.reset();
    m_globalSaver.reset();
}

// Copies the user's preference file from the legacy folder when the new folder has none. Each
// early return simply gives up; only a missing storage instance is logged, as the caller gets no
// result.
void PreferenceMgr::copyLegacyFileIfNewFileUnavailable() const
{
    CInstanceSmartPtr<CStoragePath> storage;
    if (!storage) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<CStoragePath>",
                            CSTORAGEPATH_ERROR_NO_INSTANCE);
        return;
    }
    std::string newDir;
    std::string legacyDir;
    // Without a home directory there is nothing to move (and no path may be made up).
    if (storage->GetPreferencePath(true, PREFERENCE_SUBPATH_VPN, EmptyString, false, newDir) != 0 ||
        newDir.empty()) {
        return;
    }
    const std::string fileName = UserPreferences::USER_PREFERENCES_FILE_NAME;
    {
        // Asked as the user, as the copy is made.
        std::optional<CThreadFileIdentity> asUser;
        // If the thread cannot act as the user, nothing is copied. A file already in the new
        // folder wins over the legacy one. The identity object lives only to the end of this block
        // and is gone when CopyLegacyFile runs.
        if (!UserPreferences::ActAsStartingUser(asUser) || fileExists(newDir + fileName)) {
            return;
        }
        // The same request as above except for the fourth argument, which selects the legacy
        // folder.
        if (storage->GetPreferencePath(true, PREFERENCE_SUBPATH_VPN, EmptyString, true, legacyDir) != 0 ||
            legacyDir.empty() || !fileExists(legacyDir + fileName)) {
            return;
        }
    }
    // The user's file and its folder get the user's own modes and owner, also when root runs
    // this on the user's behalf.
    UserPreferences::CopyLegacyFile(legacyDir, newDir, fileName, EmptyString);
}

// ---------------------------------------------------------------------------------------
// Loading
//
// The profile manager is built and its profiles loaded before the main lock is taken: its
// load tells the profiles callback, which is promised that no lock of ours is held. The
// rest of a load runs under the main lock with the manager it was given.

std::shared_ptr<ProfileMgr> PreferenceMgr::profileMgrOfScope(VPN_TUNNEL_SCOPE scope)
{
    CManualLockGuard guard(m_mainLock);
    // Null tells the caller to build a manager: either none exists yet or the present one serves
    // another scope.
    return m_pProfileMgr != nullptr && scope == m_tunnelScope ? m_pProfileMgr : nullptr;
}

// Picks or builds the profile manager, brings its profiles up to date without the main lock, and
// leaves the rest to loadPreferencesLocked. Success does not imply that something was loaded: an
// unforced call that finds the same profile and user in place changes nothing and runs no
// callbacks.
long PreferenceMgr::loadPreferences(const std::string& userName, const std::string& profileName,
                                    bool forceReload, VPN_TUNNEL_SCOPE scope)
{
    std::shared_ptr<ProfileMgr> profiles;
    bool changed = false;
    {
        CManualLockGuard guard(m_mainLock);
        if (m_pProfileMgr != nullptr && scope == m_tunnelScope) {
            // The default profile is in use and asked for again, so this returns without looking
            // at the profiles on disk. With a name on either side, loadProfiles first has to
            // report whether they changed.
            if (!forceReload && m_currentProfile.empty() && profileName.empty()) {
                CAppLog::LogMessage(MID_KVNAPI_I_LOADING_DEFAULT_PREFERENCES);
                return PREFERENCEMGR_SUCCESS;
            }
            // The shared copy keeps the manager alive once the lock is released, even if another
            // thread replaces it meanwhile.
            profiles = m_pProfileMgr;
        }
    }
    if (profiles == nullptr) {
        // First load or another scope: a new manager, which loads the profiles at once.
        profiles = std::make_shared<ProfileMgr>(m_profilesCB, scope);
        changed = true;
    } else {
        const long rc = profiles->loadProfiles(changed);
        if (rc != 0) {
            // Nothing has been swapped yet, so the preference files in use stay as they were.
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ProfileMgr::loadProfiles", rc);
            return rc;
        }
    }

    bool loaded = false;
    long rc;
    {
        CManualLockGuard guard(m_mainLock);
        rc = loadPreferencesLocked(userName, profileName, forceReload, scope, profiles, changed, loaded);
    }
    // The flag decides, not rc: a call that returned early with success must not offer the values
    // for override again. This stands outside the guarded block because callbacks must run without
    // the main lock.
    if (loaded) {
        afterLoad();
    }
    return rc;
}

// Expects the main lock to be held. Changes are not rolled back on failure: if the merge of the
// user file fails, for example, the new profile name and the new global file are already in use.
// loaded becomes true only on the two paths that complete.
long PreferenceMgr::loadPreferencesLocked(const std::string& userName,
                                          const std::string& profileName, bool forceReload,
                                          VPN_TUNNEL_SCOPE scope,
                                          const std::shared_ptr<ProfileMgr>& profiles,
                                          bool profilesChanged, bool& loaded)
{
    loaded = false;
    if (m_pProfileMgr != profiles) {
        // A new manager, or another thread replaced ours meanwhile: the one this load
        // prepared serves the scope asked for, and everything is loaded from it.
        m_pProfileMgr = profiles;
        // Scope and manager change together, because later calls take the manager as usable only
        // if this scope matches theirs.
        m_tunnelScope = scope;
    } else {
        // Names are compared without their folders, so "/x/a.xml" and "a.xml" count as the same
        // profile. A change that loadProfiles reported forces the load even when the names match.
        if (!forceReload && !profilesChanged &&
            getFileNameNoPath(m_currentProfile) == getFileNameNoPath(profileName) &&
            m_userName == userName) {
            return PREFERENCEMGR_SUCCESS;
        }
        if (!profileName.empty()) {
            CAppLog::LogMessage(MID_KVNAPI_I_LOADING_PREFERENCES_FOR_USER_FROM_PROFILE,
                                userName.empty() ? "the current user" : userName.c_str(),
                                profileName.c_str());
        } else {
            CAppLog::LogMessage(MID_KVNAPI_I_LOADING_DEFAULT_PREFERENCES);
        }
    }

    // The folder is dropped here, so the member can be compared with names from other folders
    // later.
    m_currentProfile = getFileNameNoPath(profileName);
    m_userName = userName;
    // Held until the next load, also when the profile manager reloads meanwhile.
    m_profileSettings = m_pProfileMgr->getHostInitSettings(m_currentProfile, true);
    // The pointer belongs to m_profileSettings, which stays in place while the main lock is held,
    // so it can be used through the rest of this load.
    PreferenceInfo* profile = profileSet();
    if (profile == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ProfileMgr::getHostInitSettings",
                            PREFERENCEMGR_ERROR_UNEXPECTED);
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }

    // A policy that cannot be read leaves its restrictive reading in the record.
    LocalQPPolicyInfo policy;
    long rc = getLocalPolicyInfoLocked(policy);
    if (rc != PREFERENCEMGR_SUCCESS) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "PreferenceMgr::getLocalPolicyInfo", rc);
    }
    // One flag for each RestrictPrefCachingOption. Both files are opened with the same
    // restrictions, those of the restrictive reading included when the policy failed to load.
    const std::vector<bool> restrictions = policy.RestrictPrefCaching();

    // Gives up only this manager's reference; code that obtained the old file object earlier can
    // go on using it.
    m_pGlobalPreferences.reset();
    rc = openPreferenceFile(GlobalPreferenceScope, restrictions, EmptyString, *profile,
                            m_pGlobalPreferences);
    if (rc != PREFERENCEMGR_SUCCESS) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::mergePreferences", rc);
        return rc;
    }

    m_pUserPreferences.reset();
    // A privileged process without a user name has no user file. The pointer stays null, look-ups
    // go on to the global file and the profile, and the load counts as complete.
    if (m_bPrivileged && m_userName.empty()) {
        loaded = true;
        return PREFERENCEMGR_SUCCESS;
    }
    rc = openPreferenceFile(UserPreferenceScope, restrictions, m_userName, *profile,
                            m_pUserPreferences);
    if (rc != PREFERENCEMGR_SUCCESS) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::mergePreferences", rc);
        return rc;
    }

    // Has to come after both files are opened and merged, because it reads one set and writes the
    // other.
    copyUserValuesToGlobalLocked();
    loaded = true;
    return PREFERENCEMGR_SUCCESS;
}

// A preference kept in both files takes the per-user value in the global set too.
void PreferenceMgr::copyUserValuesToGlobalLocked()
{
    // The user file is missing in a privileged process without a user name; the global values then
    // stand as read.
    if (m_pGlobalPreferences == nullptr || m_pUserPreferences == nullptr) {
        return;
    }
    {
        UserPreferences& global = *m_pGlobalPreferences;
        UserPreferences& user = *m_pUserPreferences;
        // The global file's lock is taken before the user file's. Other code that needs both at
        // once must keep this order, or two threads can block each other.
        CManualLockGuard globalGuard(global.getLock());
        CManualLockGuard userGuard(user.getLock());
        PreferenceInfo* userSet = user.getControllablePreferences();
        for (Preference* preference : global.getControllablePreferences()->getAllPreferences()) {
            // Only preferences of the combined scope are copied; a global-only preference keeps
            // the value of its own file.
            if (preference == nullptr || preference->getPreferenceScope() != UserAndGlobalPreferenceScope) {
                continue;
            }
            const PreferenceId id = preference->getPreferenceId();
            Preference* userPreference = nullptr;
            // The combined scope suggests an entry in both files, but the user file may lack it.
            // The global value is then kept and the loop goes on.
            if (!userSet->getPreference(id, userPreference) || userPreference == nullptr) {
                CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "PreferenceInfo::getPreference",
                                      PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND, "%s",
                                      nameOf(id).c_str());
                continue;
            }
            // A refused value is logged and does not stop the copying of the remaining
            // preferences.
            if (!preference->setPreferenceValue(valueOf(*userPreference))) {
                CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "Preference::setPreferenceValue",
                                      PREFERENCEMGR_ERROR_UNEXPECTED, "%s", nameOf(id).c_str());
            }
        }
    }
}

// The files as they are on disk now (another client may have saved since they were read):
// each file that changed is read again with this process's unsaved changes kept on top,
// and the profile's rules apply to it as at a load. A file that did not change is not read.
long PreferenceMgr::refreshPreferenceFiles()
{
    // Shared copies keep both objects alive during the unlocked refresh and allow the comparison
    // further down to notice a load that replaced them.
    std::shared_ptr<UserPreferences> global;
    std::shared_ptr<UserPreferences> user;
    {
        CManualLockGuard guard(m_mainLock);
        global = m_pGlobalPreferences;
        user = m_pUserPreferences;
    }
    // Read with the main lock released: readers of the manager do not wait for the files.
    const bool globalRead = global != nullptr && global->refresh();
    // A statement of its own: joining the two calls with || would skip the user file whenever the
    // global one had changed.
    const bool userRead = user != nullptr && user->refresh();
    if (!globalRead && !userRead) {
        return PREFERENCEMGR_SUCCESS;
    }
    CManualLockGuard guard(m_mainLock);
    // Comparing addresses is enough, because the copies held here keep the old objects alive and
    // so prevent their addresses from being reused.
    if (m_pGlobalPreferences != global || m_pUserPreferences != user) {
        return PREFERENCEMGR_SUCCESS;  // a load read them anew meanwhile
    }
    PreferenceInfo* profile = profileSet();
    if (profile == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ProfileMgr::getHostInitSettings", PREFERENCEMGR_ERROR_UNEXPECTED);
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    // A file read again may bring back entries that the profile does not leave to the user, so the
    // merge is repeated. A file that was not read passes through it as well; entries removed
    // earlier are simply not found.
    for (const std::shared_ptr<UserPreferences>& file : {global, user}) {
        if (file == nullptr) {
            continue;
        }
        // mergePreferences takes no lock itself, so the file's lock must cover the whole edit of
        // its set.
        CManualLockGuard fileGuard(file->getLock());
        const long rc = mergePreferences(*profile, *file->getControllablePreferences(), file->getScope());
        if (rc != PREFERENCEMGR_SUCCESS) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::mergePreferences", rc);
            return rc;
        }
    }
    // The per-user value has to win again over a global value just read. Unlike a load, this path
    // runs no callbacks, so the values are not offered for override.
    copyUserValuesToGlobalLocked();
    return PREFERENCEMGR_SUCCESS;
}

void PreferenceMgr::afterLoad()
{
    // Comes before the logging, so that the log shows the values after the callbacks' overrides.
    invokePreferenceUpdateCBs();
    logPreferences();
}

// Brings the profiles up to date, finds the profile that belongs to the host, and passes its name
// to loadPreferences. The profile look-up needs current profiles, which is why they are loaded
// before the name is asked for.
long PreferenceMgr::loadPreferencesForHost(const std::string& host, VPN_TUNNEL_SCOPE scope)
{
    std::shared_ptr<ProfileMgr> profiles = profileMgrOfScope(scope);
    bool force = false;
    if (profiles == nullptr) {
        // A new profile manager (first load or another scope) must be followed by a real
        // load: the files and the callbacks' overrides belong to the scope.
        profiles = std::make_shared<ProfileMgr>(m_profilesCB, scope);
        force = true;
        CManualLockGuard guard(m_mainLock);
        // Put in place before loadPreferences is called, which would otherwise find no manager for
        // this scope and build a second one.
        m_pProfileMgr = profiles;
        m_tunnelScope = scope;
    } else {
        bool changed = false;
        const long rc = profiles->loadProfiles(changed);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ProfileMgr::loadProfiles", rc);
            return rc;
        }
    }
    {
        CManualLockGuard guard(m_mainLock);
        // No global file means that no load has got as far as opening it. Without force,
        // loadPreferences could take two empty profile names for a finished load and return
        // success with nothing loaded.
        if (m_pGlobalPreferences == nullptr) {
            force = true;
        }
    }
    // Asked without the main lock; the shared pointer keeps the manager valid even if another load
    // replaces it.
    const std::string profile = profiles->getProfileNameFromHost(host);
    const long rc = loadPreferences(EmptyString, profile, force, scope);
    if (rc != PREFERENCEMGR_SUCCESS) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::loadPreferences", rc);
    }
    return rc;
}

// Reads the policy again with the existing reader and then forces a full load for the same user,
// profile and scope. A failed policy read does not stop that load; it is reported only if the load
// itself succeeds.
long PreferenceMgr::reloadLocalPolicy()
{
    long result = PREFERENCEMGR_SUCCESS;
    std::string userName;
    std::string profile;
    VPN_TUNNEL_SCOPE scope;
    {
        CManualLockGuard guard(m_mainLock);
        // The reader is created when the policy is first asked for, so before that there is
        // nothing to reload.
        if (m_pLocalPolicyMgr == nullptr) {
            return PREFERENCEMGR_ERROR_NULL_POINTER;
        }
        CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, LOG_COMPONENT_LOCAL_POLICY, LOG_LEVEL_LOCAL_POLICY,
                        "Reloading local policy settings");
        const long rc = m_pLocalPolicyMgr->LoadLocalQuellaportPolicy();
        if (rc != 0) {
            // The policy reader now holds the restrictive reading; the reload below applies
            // it to the preference files, and the caller still learns of the failure.
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "XmlLocalQPPolMgr::LoadLocalQuellaportPolicy", rc);
            result = PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED;
        }
        // The three values are copied in one hold of the lock, so they belong to the same load and
        // stay unchanged while the load below runs unlocked.
        userName = m_userName;
        profile = getFileNameNoPath(m_currentProfile);
        scope = m_tunnelScope;
    }
    // The files are loaded again under the new policy; the callbacks run after the main
    // lock is released (see the lock order).
    const long rc = loadPreferences(userName, profile, true, scope);
    if (rc != PREFERENCEMGR_SUCCESS) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::loadPreferences", rc);
        // A failed load takes precedence over a policy failure noted earlier in result.
        return rc;
    }
    return result;
}

// Fills info with a copy of the policy in force. The policy file is read only if no reader exists
// yet, so later edits on disk show up after reloadLocalPolicy.
long PreferenceMgr::getLocalPolicyInfo(LocalQPPolicyInfo& info)
{
    CManualLockGuard guard(m_mainLock);
    return getLocalPolicyInfoLocked(info);
}

long PreferenceMgr::getLocalPolicyInfoLocked(LocalQPPolicyInfo& info)
{
    // Clears what the caller's record held before, so no old setting can mix with the policy's.
    info.Reset();
    // The reader is created once and kept. Later calls take its record without reading the file
    // again.
    if (m_pLocalPolicyMgr == nullptr) {
        m_pLocalPolicyMgr = std::make_unique<XmlLocalQPPolMgr>();
        CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, LOG_COMPONENT_LOCAL_POLICY, LOG_LEVEL_LOCAL_POLICY,
                        "Loading local policy settings");
        const long rc = m_pLocalPolicyMgr->LoadLocalQuellaportPolicy();
        // Logged but not returned here, because the caller should still receive the record; the
        // check below passes the failure on.
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "XmlLocalQPPolMgr::LoadLocalQuellaportPolicy", rc);
        }
    }
    // After a failed load the reader's record is the restrictive reading; every later
    // call reports the failure too, until a reload succeeds.
    if (m_pLocalPolicyMgr->GetLocalPolicyInfo(info) != 0) {
        return PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED;
    }
    return PREFERENCEMGR_SUCCESS;
}

// Expects the main lock to be held. The new file object goes into slot before the merge, so a
// failed merge leaves it there with its entries only partly checked against the profile.
long PreferenceMgr::openPreferenceFile(PreferenceScope scope, const std::vector<bool>& restrictions,
                                       const std::string& userName, PreferenceInfo& profile,
                                       std::shared_ptr<UserPreferences>& slot)
{
    slot = std::make_shared<UserPreferences>(scope, restrictions, userName);
    // Held through the merge, which removes entries from this set.
    CManualLockGuard fileGuard(slot->getLock());
    return mergePreferences(profile, *slot->getControllablePreferences(), scope);
}

// Makes the profile win where the user has no control: for each profile preference not marked
// UserControllable, the file's entry is removed from the set in memory. If the profile fixes a
// setting to "true" and the file says "false", the "false" goes and a look-up falls through to
// "true". The caller holds the file's lock.
long PreferenceMgr::mergePreferences(PreferenceInfo& profile, PreferenceInfo& fileSet,
                                     PreferenceScope /*scope*/)
{
    for (Preference* preference : profile.getAllPreferences()) {
        if (preference == nullptr || preference->getPreferenceAttribute(UserControllable)) {
            continue;
        }
        const PreferenceId id = preference->getPreferenceId();
        Preference* stored = nullptr;
        // Most often there is nothing to enforce, since a file need not contain an entry for each
        // preference of the profile.
        if (!fileSet.getPreference(id, stored) || stored == nullptr) {
            continue;
        }
        if (!fileSet.removeAndDeletePreference(id, false)) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "PreferenceInfo::removeAndDeletePreference",
                                  PREFERENCEMGR_ERROR_UNEXPECTED, "%s", nameOf(id).c_str());
            // Reported as an error, because an entry left behind would hide the profile's value in
            // look-ups.
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }
    }
    return PREFERENCEMGR_SUCCESS;
}

// For each valid id, the first registered callback that claims it may replace the value; the
// others are not asked about that id. Overrides change sets in memory, and no file is written
// here.
void PreferenceMgr::invokePreferenceUpdateCBs()
{
    // The callback lock comes first, with short holds of the main lock inside it. This must not be
    // called with the main lock held, or the order would be reversed and two threads could block
    // each other.
    CManualLockGuard callbackGuard(m_callbackLock);
    if (m_preferenceUpdateCBs.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Callback interface address set is empty.");
        return;
    }
    // A callback may register or remove callbacks (this thread holds the recursive
    // callback lock); walk a copy and skip any that has been removed meanwhile.
    const std::vector<IPreferenceUpdateCB*> callbacks(m_preferenceUpdateCBs.begin(),
                                                      m_preferenceUpdateCBs.end());
    // Asked anew in each turn of the loops, because a callback removed during the pass may already
    // be destroyed and its pointer must not be used.
    auto registered = [this](IPreferenceUpdateCB* cb) { return m_preferenceUpdateCBs.count(cb) != 0; };

    // The last id is itself a preference, hence <=. Numbers that name no preference are skipped.
    for (int i = 0; i <= PreferenceBase::LAST_PREFERENCE_ID; ++i) {
        const auto id = static_cast<PreferenceId>(i);
        if (!PreferenceBase::isValidPreference(id)) {
            continue;
        }
        IPreferenceUpdateCB* overrider = nullptr;
        for (IPreferenceUpdateCB* cb : callbacks) {
            if (registered(cb) && cb->IsPreferenceOverridable(id)) {
                overrider = cb;
                break;
            }
        }
        if (overrider == nullptr) {
            continue;
        }
        std::string oldValue;
        {
            CManualLockGuard guard(m_mainLock);
            Preference* preference = nullptr;
            const long rc = getPreferenceLocked(id, preference);
            if (rc != PREFERENCEMGR_SUCCESS) {
                // A preference that neither the files nor the profile contain is an ordinary case
                // and is skipped quietly; other failures are logged.
                if (rc != PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND) {
                    CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreference", rc);
                }
                continue;
            }
            // Only the text is taken out of this block; the pointer into the live set must not be
            // used once the main lock is released.
            oldValue = valueOf(*preference);
        }
        // The callback runs without the main lock, so it may call into the manager.
        std::string newValue = oldValue;
        bool changed = false;
        overrider->OverridePreferenceValue(id, newValue, changed);
        // The flag counts, not the text: a new value is ignored if the callback leaves changed
        // false.
        if (!changed) {
            continue;
        }
        bool accepted = false;
        {
            // The preference is looked up again, because the callback or another thread may have
            // replaced the sets while the lock was released.
            CManualLockGuard guard(m_mainLock);
            Preference* preference = nullptr;
            // The value goes into the set that answers the look-up. With no entry in either file,
            // that is the profile's own set.
            accepted = getPreferenceLocked(id, preference) == PREFERENCEMGR_SUCCESS &&
                       preference->setPreferenceValue(newValue);
        }
        // accepted is false both when the preference has disappeared meanwhile and when it refuses
        // the value; both are logged alike.
        if (accepted) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Overrided value for preference %s (from %s to %s)",
                          nameOf(id).c_str(), oldValue.c_str(), newValue.c_str());
        } else {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to override value for preference %s (from %s to %s)",
                          nameOf(id).c_str(), oldValue.c_str(), newValue.c_str());
        }
    }
    // Sent only after the loop over the ids, so each callback that is still registered sees the
    // final values.
    for (IPreferenceUpdateCB* cb : callbacks) {
        if (registered(cb)) {
            cb->OnLoadPreferencesComplete();
        }
    }
}

void PreferenceMgr::logPreferences()
{
    std::string text;
    for (int i = 0; i <= PreferenceBase::LAST_PREFERENCE_ID; ++i) {
        const auto id = static_cast<PreferenceId>(i);
        if (!PreferenceBase::isValidPreference(id)) {
            continue;
        }
        std::string value;
        // The result is not checked: getPreferenceValue clears the text first, so a preference
        // that is not found is logged with nothing after the colon.
        getPreferenceValue(id, value);
        text += nameOf(id) + ": " + value + "\n";
    }
    // The text is gathered first and logged as one message. Each value is read under its own hold
    // of the main lock, so an update made meanwhile may show in part of the list.
    CAppLog::LogMessage(MID_KVNAPI_I_CURRENT_PREFERENCES, text.c_str());
}

// ---------------------------------------------------------------------------------------
// Look-ups

PreferenceInfo* PreferenceMgr::profileSet()
{
    // The set is owned by m_profileSettings, which a load may replace, so the result is good only
    // while the main lock is held. Null means that no profile has been loaded.
    return m_profileSettings != nullptr ? m_profileSettings->getPreferenceInfo() : nullptr;
}

// Finds the value in force: the user file comes first, then the global file, then the profile, so
// an entry in both files yields the user's. Expects the main lock to be held. out points into a
// live set and may be used only until that lock is released or the entry is removed.
long PreferenceMgr::getPreferenceLocked(PreferenceId id, Preference*& out)
{
    out = nullptr;
    if (m_pUserPreferences != nullptr) {
        CManualLockGuard fileGuard(m_pUserPreferences->getLock());
        // An entry that is present but null counts as absent, and the next set is asked.
        if (m_pUserPreferences->getControllablePreferences()->getPreference(id, out) && out != nullptr) {
            return PREFERENCEMGR_SUCCESS;
        }
    }
    // Without the global file the state counts as not loaded, so callers can tell this apart from
    // a preference that does not exist.
    if (m_pGlobalPreferences == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Global preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    {
        CManualLockGuard fileGuard(m_pGlobalPreferences->getLock());
        if (m_pGlobalPreferences->getControllablePreferences()->getPreference(id, out) && out != nullptr) {
            return PREFERENCEMGR_SUCCESS;
        }
    }
    PreferenceInfo* profile = profileSet();
    if (profile == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Profile preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    if (profile->getPreference(id, out) && out != nullptr) {
        return PREFERENCEMGR_SUCCESS;
    }
    // A failed look-up must not leave a pointer behind for callers that test out instead of the
    // code.
    out = nullptr;
    return PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND;
}

// Hands out a deep copy, not the live object, so the caller can keep it after the main lock is
// released and after later loads.
long PreferenceMgr::getPreference(PreferenceId id, std::shared_ptr<const Preference>& out)
{
    // Emptied first, so each failure path leaves the caller with null rather than an older
    // preference.
    out.reset();
    CManualLockGuard guard(m_mainLock);
    Preference* live = nullptr;
    const long rc = getPreferenceLocked(id, live);
    if (rc != PREFERENCEMGR_SUCCESS) {
        return rc;
    }
    // The copy has to be created for the same id before deepCopy can fill it from the live one.
    std::unique_ptr<Preference> copy(PreferenceBase::createPreferenceFromId(id));
    if (copy == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceBase::createPreferenceFromId",
                            PREFERENCEMGR_ERROR_UNEXPECTED);
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    copy->deepCopy(*live);
    // Ownership passes to the caller as const, since changes to the copy would never reach the
    // manager; updatePreference is the way to do that.
    out = std::shared_ptr<const Preference>(copy.release());
    return PREFERENCEMGR_SUCCESS;
}

long PreferenceMgr::getPreferenceValue(PreferenceId id, std::string& value)
{
    // A failure therefore gives an empty value, never the text of an earlier call.
    value.clear();
    CManualLockGuard guard(m_mainLock);
    Preference* preference = nullptr;
    const long rc = getPreferenceLocked(id, preference);
    if (rc == PREFERENCEMGR_SUCCESS) {
        value = valueOf(*preference);
    } else if (rc != PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreference", rc, "%s",
                              nameOf(id).c_str());
    }
    return rc;
}

long PreferenceMgr::getPreferenceInfo(PreferenceScope scope, PreferenceInfo& out)
{
    CManualLockGuard guard(m_mainLock);
    return getPreferenceInfoLocked(scope, out);
}

// Lists in out the preferences that the user may control in the given scope. The profile decides
// which ones are listed, while getPreferenceLocked supplies the value in force for each. The main
// lock must be held, and on failure out may be partly filled.
long PreferenceMgr::getPreferenceInfoLocked(PreferenceScope scope, PreferenceInfo& out)
{
    PreferenceInfo* profile = profileSet();
    if (profile == nullptr || m_pGlobalPreferences == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Profile or global preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    out.setPreferencesType(scope);
    out.setPreferenceHeading("Preferences");
    // Only a warning: the values then come from the global file or the profile. A privileged
    // process may well have no user file, so it is not warned.
    if ((scope == UserPreferenceScope || scope == UserAndGlobalPreferenceScope) &&
        m_pUserPreferences == nullptr && !m_bPrivileged) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "User preferences have not been loaded.");
    }
    for (Preference* preference : profile->getAllPreferences()) {
        // Both attributes must be set in the profile: the user may change the preference, and it
        // is available.
        if (preference == nullptr || !preference->getPreferenceAttribute(UserControllable) ||
            !preference->getPreferenceAttribute(Available)) {
            continue;
        }
        const PreferenceScope own = preference->getPreferenceScope();
        // Asked for the user scope, preferences of the user and combined scopes pass and
        // global-only ones do not. Asked for the combined scope, each one passes.
        if (!(scope == UserAndGlobalPreferenceScope || own == UserAndGlobalPreferenceScope || own == scope)) {
            continue;
        }
        const PreferenceId id = preference->getPreferenceId();
        Preference* effective = nullptr;
        const long rc = getPreferenceLocked(id, effective);
        if (rc != PREFERENCEMGR_SUCCESS) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreference", rc, "%s",
                                  nameOf(id).c_str());
            // One failed look-up ends the whole call, so a caller never mistakes a shortened list
            // for a complete one.
            return rc;
        }
        std::map<std::string, std::string> options;
        if (!out.addNewPreference(nameOf(id), valueOf(*effective), options, EmptyString)) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Error adding preference %s", nameOf(id).c_str());
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }
    }
    unsigned int position = 0;
    // Moves the entries of the profile's list to the front of out in the list's order. position
    // advances only for entries that out contains: for A, B, C with B filtered out, A goes to 0
    // and C to 1.
    for (Preference* top : profile->getListPreferences()) {
        if (top == nullptr) {
            continue;
        }
        Preference* taken = nullptr;
        if (!out.getPreference(top->getPreferenceId(), taken) || taken == nullptr) {
            continue;
        }
        if (!out.movePreference(taken, position)) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Error moving preference %s",
                          nameOf(top->getPreferenceId()).c_str());
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }
        ++position;
    }
    return PREFERENCEMGR_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Updates and saving

long PreferenceMgr::updatePreference(PreferenceId id, const std::string& value, bool force)
{
    // Changes the sets in memory under one hold of the main lock; writing them to disk takes a
    // separate save.
    CManualLockGuard guard(m_mainLock);
    return updatePreferenceLocked(id, value, force);
}

// Sets the value where an entry already exists in the files of the preference's scope. Only if one
// is missing does it turn to the profile, check the permission and add an entry. Expects the main
// lock to be held, and calls itself once for the parent of a child preference.
long PreferenceMgr::updatePreferenceLocked(PreferenceId id, const std::string& value, bool force)
{
    // The scope follows from the id, so the caller cannot choose the file.
    const PreferenceScope scope = PreferenceBase::getPreferenceScopeFromId(id);
    bool done = false;
    bool alsoUser = false;

    // Returns whether the file has an entry for the id, which is what the choice of target below
    // rests on. The lock is held for one file at a time.
    auto setIn = [&](UserPreferences& file) -> bool {
        CManualLockGuard fileGuard(file.getLock());
        Preference* stored = nullptr;
        if (!file.getControllablePreferences()->getPreference(id, stored) || stored == nullptr) {
            return false;
        }
        if (!stored->setPreferenceValue(value)) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "Preference::setPreferenceValue",
                                  PREFERENCEMGR_ERROR_UNEXPECTED, "%s", nameOf(id).c_str());
        }
        return true;
    };

    if (scope == UserPreferenceScope || scope == UserAndGlobalPreferenceScope) {
        // Stays true as long as the user set still lacks the entry; the last step reads it to
        // decide whether the user file needs one too.
        alsoUser = true;
        if (m_pUserPreferences != nullptr && setIn(*m_pUserPreferences)) {
            alsoUser = false;
            // A user-only preference is finished at this point; one of the combined scope still
            // needs its global entry.
            if (scope == UserPreferenceScope) {
                return PREFERENCEMGR_SUCCESS;
            }
            done = true;
        }
    } else {
        // No user entry is wanted for a global preference, so that half counts as settled.
        done = true;
    }
    if (m_pGlobalPreferences == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Global preferences not loaded");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    // For the combined scope there are four cases. Entries in both files: finished. Only the
    // global one: add to the user file. Only the user one: add to the global file. Neither: add to
    // the global file, and then to the user file because alsoUser is still true.
    PreferenceScope target;
    if (scope == GlobalPreferenceScope || scope == UserAndGlobalPreferenceScope) {
        if (setIn(*m_pGlobalPreferences)) {
            if (done) {
                return PREFERENCEMGR_SUCCESS;
            }
            target = UserPreferenceScope;
        } else {
            target = GlobalPreferenceScope;
        }
    } else {
        // A user preference gets here only when its entry was not found, so done is false for it.
        // It is true only for a scope that is none of the three, and that has nothing to store.
        if (done) {
            return PREFERENCEMGR_SUCCESS;
        }
        target = UserPreferenceScope;
    }

    PreferenceInfo* profile = profileSet();
    if (profile == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Profile preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    Preference* profilePreference = nullptr;
    if (!profile->getPreference(id, profilePreference) || profilePreference == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to get preference %s", nameOf(id).c_str());
        return PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND;
    }
    // No entry is added for a value equal to the profile's, since a look-up with no entry in the
    // files ends at the profile anyway. force asks for the entry nevertheless.
    if (!force && profilePreference->getPreferenceValue() == value) {
        return PREFERENCEMGR_SUCCESS;
    }
    // A new entry needs the profile's permission, and force does not bypass this check.
    if (!profilePreference->getPreferenceAttribute(UserControlAllowed)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Attempt to allow user control.");
        return PREFERENCEMGR_ERROR_NOT_ALLOWED;
    }
    if (!PreferenceBase::isParentPreference(id)) {
        // A child entry is always preceded by its parent in the file's set.
        const PreferenceId parent = PreferenceBase::getParentId(id);
        Preference* parentPreference = nullptr;
        long rc = getPreferenceLocked(parent, parentPreference);
        if (rc != PREFERENCEMGR_SUCCESS) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreference", rc, "%s",
                                  nameOf(parent).c_str());
            return rc;
        }
        // The parent keeps the value in force and only has to be present in the file. It is copied
        // as text, so it does not depend on the live object during the update.
        const std::string parentValue = valueOf(*parentPreference);
        // force is needed because the value is often just the profile's own, for which no entry
        // would be added. The recursion ends when it reaches a preference that is a parent.
        rc = updatePreferenceLocked(parent, parentValue, true);
        if (rc != PREFERENCEMGR_SUCCESS) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::updatePreference", rc);
            return rc;
        }
    }
    long rc = addToFileLocked(target, *profilePreference, value);
    if (rc != PREFERENCEMGR_SUCCESS) {
        return rc;
    }
    // Neither file had the entry. The global one has just been added; if adding the user one
    // fails, the global entry stays and the error is returned.
    if (target == GlobalPreferenceScope && alsoUser) {
        rc = addToFileLocked(UserPreferenceScope, *profilePreference, value);
    }
    return rc;
}

// Creates an entry in the set of the target file and gives it the profile's control attributes. It
// is meant for an id that the file does not contain yet. Expects the main lock to be held and
// takes the file's lock itself.
long PreferenceMgr::addToFileLocked(PreferenceScope target, Preference& profilePreference,
                                    const std::string& value)
{
    std::shared_ptr<UserPreferences> file;
    long rc = getParsedPreferenceFileLocked(target, file);
    // For the global scope the look-up returns success even with a null file, so null is turned
    // into an error here.
    if (rc == PREFERENCEMGR_SUCCESS && file == nullptr) {
        rc = PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    if (rc != PREFERENCEMGR_SUCCESS) {
        // A privileged process without a user name has no user file to add to. This counts as
        // success, so an update of a combined preference does not fail for lack of one.
        if (target == UserPreferenceScope && m_bPrivileged && m_userName.empty()) {
            return PREFERENCEMGR_SUCCESS;
        }
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getParsedPreferenceFile", rc,
                              "%s preferences", scopeText(target));
        return rc;
    }
    const PreferenceId id = profilePreference.getPreferenceId();
    const std::string name = nameOf(id);
    CManualLockGuard fileGuard(file->getLock());
    PreferenceInfo* set = file->getControllablePreferences();
    std::map<std::string, std::string> options;
    if (!set->addNewPreference(name, value, options, EmptyString)) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "PreferenceInfo::addNewPreference",
                              PREFERENCEMGR_ERROR_UNEXPECTED, "%s to %s preferences", name.c_str(),
                              scopeText(target));
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    Preference* added = nullptr;
    // addNewPreference takes a name and reports only success, so the new entry is fetched by id to
    // set its attributes.
    if (!set->getPreference(id, added) || added == nullptr) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "PreferenceInfo::getPreference",
                              PREFERENCEMGR_ERROR_UNEXPECTED, "%s from %s preferences", name.c_str(),
                              scopeText(target));
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    // Without these, the entry in the file would not carry the profile's control rules, which
    // callers read from the preference that a look-up returns.
    for (PreferenceAttribute attribute : {Available, UserControllable, UserControlAllowed, PostAuthVerification}) {
        added->setPreferenceAttribute(attribute, profilePreference.getPreferenceAttribute(attribute));
    }
    return PREFERENCEMGR_SUCCESS;
}

// The file is written with the main lock released: the store may wait for another
// process's lock on the file, and no reader of the manager waits with it.
long PreferenceMgr::savePreferences(PreferenceScope scope)
{
    // The shared copy keeps the file object alive during the store, even if a load replaces it in
    // the manager.
    std::shared_ptr<UserPreferences> file;
    if (scope == GlobalPreferenceScope) {
        {
            CManualLockGuard guard(m_mainLock);
            if (m_pGlobalPreferences == nullptr) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Global preferences have not been loaded.");
                return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
            }
            // Only a privileged process writes the global file itself; others can pass the values
            // on through requestGlobalPreferencesSave.
            if (!m_bPrivileged) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                              "Attempt to write global preferences while not in privileged mode.");
                return PREFERENCEMGR_ERROR_NOT_IN_PRIVILEGED_MODE;
            }
            file = m_pGlobalPreferences;
        }
        file->hasUpdates(true);
        // Runs after the guard's block has ended; only the choice of the file needed the main
        // lock.
        if (!file->storeControllablePreferences()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Error storing global preferences.");
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }
        return PREFERENCEMGR_SUCCESS;
    }
    if (scope == UserPreferenceScope) {
        {
            CManualLockGuard guard(m_mainLock);
            if (m_pUserPreferences == nullptr) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "User preferences have not been loaded.");
                return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
            }
            if (m_bPrivileged && m_userName.empty()) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "The user name has not been specified.");
                return PREFERENCEMGR_SUCCESS;
            }
            file = m_pUserPreferences;
        }
        file->hasUpdates(true);
        if (!file->storeControllablePreferences()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Error storing user controllable preferences.");
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }
        return PREFERENCEMGR_SUCCESS;
    }
    // The combined scope ends here with nothing written, so a caller that changed both files has
    // to save each by its own scope.
    return PREFERENCEMGR_SUCCESS;
}

// Collects the values under the main lock and passes them to the registered saver after releasing
// it. The saver receives copies of the values and no pointers into the live sets.
long PreferenceMgr::requestGlobalPreferencesSave()
{
    std::shared_ptr<IGlobalPreferencesSaver> saver;
    GlobalPreferenceUpdate update;
    {
        CManualLockGuard guard(m_mainLock);
        if (m_pGlobalPreferences == nullptr) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Global preferences have not been loaded.");
            return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
        }
        // Without a registered saver there is nobody to take the values, so the call fails before
        // the update is built.
        if (m_globalSaver == nullptr) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "No saver to hand the global preferences to.");
            return PREFERENCEMGR_ERROR_NULL_POINTER;
        }
        // Keeps the saver alive through its call, even if SetGlobalPreferencesSaver replaces it
        // meanwhile.
        saver = m_globalSaver;
        const long rc = buildGlobalUpdateLocked(update);
        if (rc != PREFERENCEMGR_SUCCESS) {
            return rc;
        }
    }
    // The agent may take its time to acknowledge: no lock of ours is held meanwhile.
    const long rc = saver->SaveGlobalPreferences(update);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "IGlobalPreferencesSaver::SaveGlobalPreferences", rc);
    }
    // The saver's own code is returned unchanged, so callers should test for zero and not for
    // particular codes of this class.
    return rc;
}

// Fills the update with the user-controllable values, the profile name and the headend selection
// cache. Expects the main lock to be held and the global file to be loaded;
// getPreferenceInfoLocked fails before the file is used if it is missing.
long PreferenceMgr::buildGlobalUpdateLocked(GlobalPreferenceUpdate& update)
{
    PreferenceInfo info;
    // The combined scope lets preferences of each scope through, so the update holds user values
    // as well as global ones.
    const long rc = getPreferenceInfoLocked(UserAndGlobalPreferenceScope, info);
    if (rc != PREFERENCEMGR_SUCCESS) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceInfo", rc);
        return rc;
    }
    // The list holds pointers into info, a local object, so the texts are copied into the update
    // before it goes away.
    std::list<std::pair<Preference*, unsigned int>> sorted;
    info.getAllPreferencesSorted(sorted);
    for (const auto& entry : sorted) {
        if (entry.first != nullptr) {
            update.preferences.emplace_back(entry.first->getPreferenceId(), valueOf(*entry.first));
        }
    }
    update.profileName = getFileNameNoPath(m_currentProfile);
    update.headendSelectionCache = m_pGlobalPreferences->getAutomaticPreferenceValue(AUTO_PREFERENCE_HEADEND_SELECTION_CACHE);
    return PREFERENCEMGR_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Callbacks and accessors

long PreferenceMgr::AddPreferenceUpdateCB(IPreferenceUpdateCB* callback)
{
    if (callback == nullptr) {
        return PREFERENCEMGR_ERROR_BAD_PARAMETER;
    }
    // Another thread waits here for a running callback pass. A callback registered from within a
    // pass is not in the copied list and is first called at the next load.
    CManualLockGuard guard(m_callbackLock);
    // insert reports false if the pointer is already present; the earlier registration stays.
    if (!m_preferenceUpdateCBs.insert(callback).second) {
        return PREFERENCEMGR_ERROR_DUPLICATE_CB_IFC;
    }
    return PREFERENCEMGR_SUCCESS;
}

long PreferenceMgr::RemovePreferenceUpdateCB(IPreferenceUpdateCB* callback)
{
    if (callback == nullptr) {
        return PREFERENCEMGR_ERROR_BAD_PARAMETER;
    }
    // Waits for a callback pass running on another thread, so the caller may destroy the
    // callback once this returns.
    CManualLockGuard guard(m_callbackLock);
    // Erasing an unknown callback does nothing and still counts as success. Called from within a
    // callback, this does not wait, since the thread already holds the recursive lock, and the
    // pass skips the removed entry.
    m_preferenceUpdateCBs.erase(callback);
    return PREFERENCEMGR_SUCCESS;
}

void PreferenceMgr::SetGlobalPreferencesSaver(std::shared_ptr<IGlobalPreferencesSaver> saver)
{
    CManualLockGuard guard(m_mainLock);
    // Passing null takes the saver away; requestGlobalPreferencesSave then returns
    // PREFERENCEMGR_ERROR_NULL_POINTER.
    m_globalSaver = std::move(saver);
}

// Hands out the live file object and not a copy, so the caller must hold its getLock() while
// working on its set. After the next load, the manager uses another object.
long PreferenceMgr::getParsedPreferenceFile(PreferenceScope scope, std::shared_ptr<UserPreferences>& out)
{
    CManualLockGuard guard(m_mainLock);
    return getParsedPreferenceFileLocked(scope, out);
}

long PreferenceMgr::getParsedPreferenceFileLocked(PreferenceScope scope,
                                                  std::shared_ptr<UserPreferences>& out)
{
    // Cleared first, so an error never leaves an older file in out.
    out.reset();
    switch (scope) {
    case UserPreferenceScope:
        if (m_pUserPreferences == nullptr) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "User preferences have not been loaded.");
            return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
        }
        out = m_pUserPreferences;
        return PREFERENCEMGR_SUCCESS;
    case GlobalPreferenceScope:
        // May be null before a load, still with success, so callers have to test the pointer too.
        out = m_pGlobalPreferences;
        return PREFERENCEMGR_SUCCESS;
    // The combined scope ends here, as it does not name a single file.
    default:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown preference scope.");
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
}

// The caller shares ownership, so the manager object remains usable even after a load for another
// scope has replaced it here.
long PreferenceMgr::getProfileMgr(std::shared_ptr<ProfileMgr>& out)
{
    CManualLockGuard guard(m_mainLock);
    out = m_pProfileMgr;
    if (out == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Profile preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    return PREFERENCEMGR_SUCCESS;
}

std::string PreferenceMgr::getCurrentProfile()
{
    CManualLockGuard guard(m_mainLock);
    return getFileNameNoPath(m_currentProfile);
}

// Only records the name: the profile settings and the preference files stay those of the last
// load.
void PreferenceMgr::setCurrentProfile(const std::string& profile)
{
    CManualLockGuard guard(m_mainLock);
    m_currentProfile = getFileNameNoPath(profile);
}

VPN_TUNNEL_SCOPE PreferenceMgr::getTunnelScope()
{
    CManualLockGuard guard(m_mainLock);
    return m_tunnelScope;
}

std::string PreferenceMgr::getFileNameNoPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // "/a/b.xml" gives "b.xml", a name without a slash is returned as it is, and a path ending in
    // a slash gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---------------------------------------------------------------------------------------
// Derived queries. Each value is read with its own hold of the main lock, so one call may
// see values of two loads.

void PreferenceMgr::GetAlwaysOnPreferences(bool& connectFailurePolicyOpen,
                                           bool& applyLastVPNLocalResourceRules,
                                           bool& allowCaptivePortalRemediation,
                                           unsigned long& captivePortalRemediationTimeout,
                                           std::list<std::string>& allowedHostNames,
                                           CNetworkList& allowedNetworks)
{
    // The outputs get their restrictive defaults first. A setting that cannot be read then means a
    // closed failure policy, no remediation and empty lists.
    connectFailurePolicyOpen = false;
    applyLastVPNLocalResourceRules = false;
    allowCaptivePortalRemediation = false;
    captivePortalRemediationTimeout = 0;
    allowedHostNames.clear();
    allowedNetworks.ResetNetworkList();

    std::string value;
    // value is shared between the calls, so each result has to be used before the next read
    // overwrites it. On false, the caller leaves the default in place.
    auto read = [&](PreferenceId id) {
        const long rc = getPreferenceValue(id, value);
        if (rc != PREFERENCEMGR_SUCCESS) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", rc,
                                  "%s", nameOf(id).c_str());
            return false;
        }
        return true;
    };
    if (read(ConnectFailurePolicy)) {
        // Only the exact text of Open opens the policy; other texts count as closed.
        connectFailurePolicyOpen = value == PreferenceBase::Open;
    }
    if (read(ApplyLastVPNLocalResourceRules)) {
        applyLastVPNLocalResourceRules = value == PreferenceBase::PreferenceEnabled;
    }
    if (read(AllowCaptivePortalRemediation)) {
        allowCaptivePortalRemediation = value == PreferenceBase::PreferenceEnabled;
    }
    if (read(CaptivePortalRemediationTimeout)) {
        // Sign-extended: a negative number gives a very long time-out, as it always did.
        captivePortalRemediationTimeout =
            static_cast<unsigned long>(static_cast<long>(leadingInt32(value)));
    }
    // Read last, so that returning here skips nothing but the host list.
    if (!read(AllowedHosts)) {
        return;
    }
    // Lower-cased before the split, so the host names come out in one spelling.
    const std::vector<std::string> pieces = CStringUtils::tokenize(CStringUtils::toLower(value), ',');
    unsigned int used = 0;
    for (const std::string& raw : pieces) {
        // The count goes up before a piece is examined, so blank and invalid pieces use up places
        // in the limit as well.
        if (used++ >= MAX_ALLOWED_HOSTS) {
            break;
        }
        const std::string piece = CStringUtils::removeLeadingAndTrailingWhitespaces(raw);
        if (piece.empty()) {
            continue;
        }
        // Names are tried first; what is not a valid host name is then read as an address or
        // network.
        if (CURIUtility::ValidateFQDN(piece)) {
            allowedHostNames.push_back(piece);
            continue;
        }
        NETWORK network;
        long rc = CIPAddrUtil::ConvertAddressToNetwork(piece.c_str(), network);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CIPAddrUtil::ConvertAddressToNetwork", rc,
                                  "%s", piece.c_str());
            // One unusable piece is logged and skipped, and the rest of the list still counts.
            continue;
        }
        rc = allowedNetworks.AddNetwork(network.address, network.mask);
        // A network listed twice is no error. Repeated host names are not filtered and appear
        // twice in their list.
        if (rc != 0 && rc != NETWORKLIST_ERROR_ALREADY_IN_LIST) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CNetworkList::AddNetwork", rc, "%s",
                                  piece.c_str());
        }
    }
}

// Combines the IPProtocolSupport setting with what the endpoint supports. If the setting cannot be
// read, the error is returned while the outputs already hold usable defaults: IPv4 first, and IPv6
// second where it is supported.
long PreferenceMgr::GetSupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary,
                                            bool& ipv6OnlyOverridden, bool& ipv6FallbackDropped)
{
    const bool supported = CIPv6Util::IsIPv6VpnConnectionSupported();
    primary = ADDR_FAMILY_IPV4;
    secondary = supported ? ADDR_FAMILY_IPV6 : ADDR_FAMILY_NONE;
    ipv6OnlyOverridden = false;
    ipv6FallbackDropped = false;
    std::string value;
    const long rc = getPreferenceValue(IPProtocolSupport, value);
    if (rc != PREFERENCEMGR_SUCCESS) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "PreferenceMgr::getPreferenceValue", rc,
                              "IPProtocolSupport");
        return rc;
    }
    return MapIPProtocolSupport(value, supported, primary, secondary, ipv6OnlyOverridden,
                                ipv6FallbackDropped);
}

// Turns the setting's text into a first and a second address family, using only its arguments and
// no lock. IPv4_IPv6 gives IPv4 and then IPv6 on an endpoint with IPv6; without it, the result is
// IPv4 alone with ipv6FallbackDropped set.
long PreferenceMgr::MapIPProtocolSupport(const std::string& value, bool ipv6Supported,
                                         ADDR_FAMILY& primary, ADDR_FAMILY& secondary,
                                         bool& ipv6OnlyOverridden, bool& ipv6FallbackDropped)
{
    // These defaults stand for a text that matches none of the four known values.
    primary = ADDR_FAMILY_IPV4;
    secondary = ipv6Supported ? ADDR_FAMILY_IPV6 : ADDR_FAMILY_NONE;
    ipv6OnlyOverridden = false;
    ipv6FallbackDropped = false;
    const bool wantsIPv6 = value == PreferenceBase::IPv6 || value == PreferenceBase::IPv4_IPv6 ||
                           value == PreferenceBase::IPv6_IPv4;
    // Tested ahead of the plain mapping, which would otherwise choose IPv6 on an endpoint that
    // cannot use it.
    if (!ipv6Supported && wantsIPv6) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "The endpoint does not fully support IPv6. IPProtocolSupport value %s is being "
                      "overridden and only IPv4 will be used.",
                      value.c_str());
        primary = ADDR_FAMILY_IPV4;
        secondary = ADDR_FAMILY_NONE;
        // The two flags let the caller tell the cases apart: a setting of IPv6 alone was replaced
        // altogether, while a mixed setting lost only its IPv6 half.
        if (value == PreferenceBase::IPv6) {
            ipv6OnlyOverridden = true;
        } else {
            ipv6FallbackDropped = true;
        }
    } else if (value == PreferenceBase::IPv4) {
        primary = ADDR_FAMILY_IPV4;
        secondary = ADDR_FAMILY_NONE;
    } else if (value == PreferenceBase::IPv6) {
        primary = ADDR_FAMILY_IPV6;
        secondary = ADDR_FAMILY_NONE;
    } else if (value == PreferenceBase::IPv4_IPv6) {
        primary = ADDR_FAMILY_IPV4;
        secondary = ADDR_FAMILY_IPV6;
    } else if (value == PreferenceBase::IPv6_IPv4) {
        primary = ADDR_FAMILY_IPV6;
        secondary = ADDR_FAMILY_IPV4;
    }
    // The assignments above satisfy this check and the two after it; they matter when a branch is
    // added or changed.
    if (primary == secondary) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Primary and secondary IP protocols cannot be the same.");
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    if (primary != ADDR_FAMILY_IPV4 && primary != ADDR_FAMILY_IPV6) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid primary IP protocol [%i]", static_cast<int>(primary));
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    if (secondary != ADDR_FAMILY_IPV4 && secondary != ADDR_FAMILY_IPV6 && secondary != ADDR_FAMILY_NONE) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid secondary IP protocol [%i]", static_cast<int>(secondary));
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    return PREFERENCEMGR_SUCCESS;
}

// Collects the pins of the matching host entry, followed by those of the profile as a whole;
// duplicates are kept. The list is empty if no profile fits or the profile does not enable
// pinning. A missing host entry alone does not stop the profile's pins from being returned.
std::list<std::string> PreferenceMgr::GetCertificatePins(const std::string& address,
                                                         ConnectProtocolType protocol)
{
    std::list<std::string> pins;
    // The whole look-up runs under the main lock: the settings it reads belong to the
    // profile manager, which a concurrent load may replace.
    CManualLockGuard guard(m_mainLock);
    if (m_pProfileMgr == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Profile preferences have not been loaded.");
        return pins;
    }
    const std::string name = getFileNameNoPath(m_currentProfile);
    std::string path;
    // A profile in use settles the path directly. Only without one is the profile searched by
    // server address, with the path as output.
    if (!name.empty()) {
        // The profile folder of the scope in use: the management tunnel's profile lives
        // in its own folder and is registered under that path.
        path = ProfileMgr::getProfileDir(m_tunnelScope) + name;
    } else if (m_pProfileMgr->GetProfileNameFromAddress(address, protocol, path) != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "ProfileMgr::GetProfileNameFromAddress",
                              PROFILEMGR_ERROR_HOST_ADDRESS_NOT_FOUND_IN_ANY_PROFILE,
                              "Server address %s not found in any profile.", address.c_str());
        return pins;
    }
    const std::shared_ptr<const HostInitSettings> settings = m_pProfileMgr->getHostInitSettings(path, true);
    // With pinning disabled, the list stays empty even if the profile contains pins.
    if (settings == nullptr || !settings->isEnabled(CertificatePinning)) {
        return pins;
    }
    // A local copy of the map, which must live as long as found and the host list taken from it
    // are in use.
    const std::map<std::string, HostProfileList> lists = m_pProfileMgr->getProfileHostListMap();
    const auto found = lists.find(path);
    // The map uses the same path as the settings. Without a host list under it, the call ends
    // here, before the profile's own pins are added.
    if (found == lists.end()) {
        return pins;
    }
    HostProfilePtr host;
    const long rc = ProfileMgr::GetHostProfileFromList(found->second, address, protocol, host);
    if (rc == 0 && host != nullptr) {
        const std::list<std::string>& hostPins = host->getCertificatePinList();
        pins.insert(pins.end(), hostPins.begin(), hostPins.end());
    } else {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "ProfileMgr::GetHostProfileFromList", rc,
                              "Host entry %s not found in %s profile.", address.c_str(), path.c_str());
    }
    // Reached with or without a host entry, so a host that is not listed still gets the profile's
    // pins.
    const std::list<std::string>& profilePins = settings->getCertificatePins();
    pins.insert(pins.end(), profilePins.begin(), profilePins.end());
    return pins;
}

// Derives its answer from the policy's list of authorized servers alone: one entry is enough for
// "Admin Defined". A policy that cannot be read gives "Undefined", the same as an empty list.
std::string PreferenceMgr::GetAdministrativeDomain()
{
    LocalQPPolicyInfo info;
    const long rc = getLocalPolicyInfo(info);
    if (rc != PREFERENCEMGR_SUCCESS) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getLocalPolicyInfo", rc);
        return "Undefined";
    }
    return info.GetAuthorizedServerList().empty() ? "Undefined" : "Admin Defined";
}

// Tells whether one of the two files holds an entry for the id. Unlike getPreferenceLocked it does
// not go on to the profile, so a preference set only there gives false.
bool PreferenceMgr::IsPrefStoredControllablePref(PreferenceId id)
{
    CManualLockGuard guard(m_mainLock);
    for (const auto& file : {m_pUserPreferences, m_pGlobalPreferences}) {
        if (file == nullptr) {
            continue;
        }
        // The guard belongs to the loop body, so one file's lock is released before the other's is
        // taken.
        CManualLockGuard fileGuard(file->getLock());
        Preference* stored = nullptr;
        if (file->getControllablePreferences()->getPreference(id, stored) && stored != nullptr) {
            return true;
        }
    }
    return false;
}

bool PreferenceMgr::FipsModeModifiedOnDisk()
{
    CManualLockGuard guard(m_mainLock);
    return false;
}

std::shared_ptr<UserPreferences> PreferenceMgr::preferenceFile(PreferenceScope scope)
{
    CManualLockGuard guard(m_mainLock);
    // Each scope other than the global one yields the user file, so callers sort out the combined
    // scope beforehand. The result is null if the file is not loaded.
    return scope == GlobalPreferenceScope ? m_pGlobalPreferences : m_pUserPreferences;
}

long PreferenceMgr::getAutomaticPreferenceValue(PreferenceScope scope, AutoPreferenceId id,
                                                std::string& value)
{
    // The combined scope names no single file: the call reports success and leaves value as the
    // caller passed it.
    if (scope != UserPreferenceScope && scope != GlobalPreferenceScope) {
        return PREFERENCEMGR_SUCCESS;
    }
    const std::shared_ptr<UserPreferences> file = preferenceFile(scope);
    if (file == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "getAutomaticPreferenceValue",
                            PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    // Read without the main lock; the shared pointer keeps the file object alive if a load
    // replaces it meanwhile.
    value = file->getAutomaticPreferenceValue(id);
    return PREFERENCEMGR_SUCCESS;
}

long PreferenceMgr::setAutomaticPreferenceValue(PreferenceScope scope, AutoPreferenceId id,
                                                const std::string& value)
{
    // As in the getter, the combined scope is accepted but changes nothing, so a caller has to
    // name one of the two files.
    if (scope != UserPreferenceScope && scope != GlobalPreferenceScope) {
        return PREFERENCEMGR_SUCCESS;
    }
    const std::shared_ptr<UserPreferences> file = preferenceFile(scope);
    if (file == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "%s preferences have not been loaded.", scopeText(scope));
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    file->setAutomaticPreferenceValue(id, value);
    return PREFERENCEMGR_SUCCESS;
}

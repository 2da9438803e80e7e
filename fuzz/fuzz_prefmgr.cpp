// Fuzz target: the global and the per-user preference file loaded and merged by the
// preference manager. The input is cut (see FuzzSplit.h) into the global file, the
// per-user file and, optionally, a profile whose client-initialisation settings decide
// which stored values the merge keeps. The manager is created and loaded as the API does
// it, with an update callback that takes part in every preference, then loaded again for
// the profile's first host, and every effective value and derived query is read. When the
// per-user file read cleanly, saving it and reloading must leave every effective value as
// it was.
#include "common/AgentStateTypes.h"
#include "common/CInstanceSmartPtr.h"
#include "common/CStoragePath.h"
#include "common/VpnTunnelScope.h"
#include "net/CNetworkList.h"
#include "prefs/IPreferenceUpdateCB.h"
#include "prefs/PreferenceMgr.h"
#include "prefs/ProfileMgr.h"
#include "prefs/UserPreferences.h"
#include "vpnapi/PreferenceInfo.h"

#include "FuzzSplit.h"
#include "FuzzStorageRoot.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Asks to override every preference and changes none, so the manager's override pass
// reads each value with the callback lock held and the main lock released.
class ReadingUpdateCB : public IPreferenceUpdateCB
{
public:
    void OnLoadPreferencesComplete() override {}
    bool IsPreferenceOverridable(PreferenceId) override { return true; }
    void OverridePreferenceValue(PreferenceId, std::string&, bool& changed) override { changed = false; }
};

using EffectiveValues = std::vector<std::pair<long, std::string>>;

EffectiveValues effectiveValues(PreferenceMgr& mgr)
{
    EffectiveValues values;
    for (int i = 0; i <= PreferenceBase::LAST_PREFERENCE_ID; ++i) {
        const auto id = static_cast<PreferenceId>(i);
        std::string value;
        const long rc = mgr.getPreferenceValue(id, value);
        values.emplace_back(rc, value);
        std::shared_ptr<const Preference> copy;
        if ((mgr.getPreference(id, copy) == 0) != (rc == 0) || (rc == 0 && !copy)) {
            __builtin_trap();  // both look-ups find the same preferences
        }
        (void)mgr.IsPrefStoredControllablePref(id);
    }
    return values;
}

void queryEverything(PreferenceMgr& mgr, const std::string& hostAddress)
{
    for (PreferenceScope scope : {UserPreferenceScope, GlobalPreferenceScope, UserAndGlobalPreferenceScope}) {
        PreferenceInfo info;
        if (mgr.getPreferenceInfo(scope, info) == 0) {
            (void)info.getString();
        }
    }
    for (PreferenceScope scope : {UserPreferenceScope, GlobalPreferenceScope}) {
        std::string value;
        (void)mgr.getAutomaticPreferenceValue(scope, AUTO_PREFERENCE_HEADEND_SELECTION_CACHE, value);
    }
    bool open = false, applyLast = false, remediation = false;
    unsigned long timeout = 0;
    std::list<std::string> allowedHosts;
    CNetworkList allowedNetworks;
    mgr.GetAlwaysOnPreferences(open, applyLast, remediation, timeout, allowedHosts, allowedNetworks);
    ADDR_FAMILY primary = ADDR_FAMILY_ANY, secondary = ADDR_FAMILY_ANY;
    bool overridden = false, dropped = false;
    (void)mgr.GetSupportedIPProtocols(primary, secondary, overridden, dropped);
    (void)mgr.GetAdministrativeDomain();
    if (!hostAddress.empty()) {
        (void)mgr.GetCertificatePins(hostAddress, PROTOCOL_TYPE_SSL);
    }
}

// An empty piece stands for a missing file.
void writeFile(const std::string& path, std::string_view text)
{
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (!text.empty()) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)fuzzStorageRoot();
    std::string globalDir, userDir;
    {
        CInstanceSmartPtr<CStoragePath> storage;
        if (!storage ||
            storage->GetPreferencePath(false, PREFERENCE_SUBPATH_VPN, std::string(), false, globalDir) != 0 ||
            storage->GetPreferencePath(true, PREFERENCE_SUBPATH_VPN, std::string(), false, userDir) != 0) {
            __builtin_trap();
        }
    }
    const std::string profileDir = ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE_USER);
    std::error_code ec;
    std::filesystem::remove_all(profileDir, ec);
    std::filesystem::create_directories(profileDir, ec);
    std::filesystem::create_directories(userDir, ec);

    const std::vector<std::string_view> parts = fuzzSplitInput(data, size, 3);
    writeFile(globalDir + UserPreferences::GLOBAL_PREFERENCES_FILE_NAME, parts[0]);
    writeFile(userDir + UserPreferences::USER_PREFERENCES_FILE_NAME, parts.size() > 1 ? parts[1] : "");
    if (parts.size() > 2) {
        writeFile(profileDir + "profile.xml", parts[2]);
    }

    ReadingUpdateCB callback;
    PreferenceMgr* mgr = nullptr;
    (void)PreferenceMgr::createSingletonInstance(mgr, false, &callback, VPN_TUNNEL_SCOPE_USER, false,
                                                 std::weak_ptr<IProfilesCB>());
    if (mgr == nullptr) {
        __builtin_trap();  // the previous input's instance was not released
    }

    std::string host, hostAddress;
    std::shared_ptr<ProfileMgr> profiles;
    if (mgr->getProfileMgr(profiles) == 0 && profiles) {
        const std::list<std::string> hosts = profiles->getHosts();
        if (!hosts.empty()) {
            host = hosts.front();
            hostAddress = profiles->GetHostAddressFromName(host);
        }
    }
    (void)mgr->loadPreferencesForHost(host, VPN_TUNNEL_SCOPE_USER);
    queryEverything(*mgr, hostAddress);
    const EffectiveValues before = effectiveValues(*mgr);

    std::shared_ptr<UserPreferences> userFile;
    if (mgr->getParsedPreferenceFile(UserPreferenceScope, userFile) == 0 && userFile &&
        !userFile->hasUpdates()) {
        userFile.reset();
        if (mgr->savePreferences(UserPreferenceScope) == 0 &&
            mgr->loadPreferences(std::string(), mgr->getCurrentProfile(), true, VPN_TUNNEL_SCOPE_USER) == 0 &&
            effectiveValues(*mgr) != before) {
            __builtin_trap();  // a clean per-user file must survive a save and a reload
        }
    }

    mgr->releaseInstance();
    return 0;
}

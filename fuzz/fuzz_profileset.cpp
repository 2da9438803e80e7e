// Fuzz target: a folder of client profiles loaded and merged by the profile manager. The
// input is cut into up to six profile files (see FuzzSplit.h) whose names differ only in
// case for some pairs, so the case-folded path order of the merge is reached too. Every
// look-up the library makes of the result runs, the host list is checked against the host
// map, and after one file is removed a reload must notice it and a second reload must not.
#include "common/AgentStateTypes.h"
#include "common/CStringUtils.h"
#include "common/VpnTunnelScope.h"
#include "net/URL.h"
#include "prefs/HostInitSettings.h"
#include "prefs/ProfileMgr.h"

#include "FuzzSplit.h"
#include "FuzzStorageRoot.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr const char* PROFILE_SET_NAMES[] = {"a.xml", "B.xml", "A.xml", "b.xml", "c.xml", "Z.xml"};
constexpr size_t PROFILE_SET_MAX = sizeof(PROFILE_SET_NAMES) / sizeof(PROFILE_SET_NAMES[0]);

// Takes whatever handle the manager hands out for a profile's settings.
void readSettings(const auto& settings)
{
    if (!settings) {
        __builtin_trap();  // documented as never null
    }
    if (const PreferenceInfo* set = settings->getPreferenceInfo()) {
        for (const Preference* preference : set->getAllPreferences()) {
            (void)preference->getPreferenceValue().size();
        }
    }
    (void)settings->getBackupServers().size();
    (void)settings->getCertificatePins().size();
}

void lookUpEverything(ProfileMgr& mgr)
{
    const std::list<std::string> loaded = mgr.getLoadedProfiles();
    const std::list<std::string> hosts = mgr.getHosts();
    // Every listed host is a distinct key of the host map (duplicates are discarded).
    if (hosts.size() != mgr.getHostProfileMap().size()) {
        __builtin_trap();
    }
    for (const std::string& name : hosts) {
        const HostProfilePtr entry = mgr.getHostProfile(name);
        if (!entry || CStringUtils::toLower(entry->getHostName()) != CStringUtils::toLower(name)) {
            __builtin_trap();
        }
        const std::string address = entry->getHostAddress();
        if (address.empty() || mgr.GetHostAddressFromName(name) != address) {
            __builtin_trap();  // a listed host always has its address
        }
        const std::string profile = mgr.getProfileNameFromHost(name);
        if (std::find(loaded.begin(), loaded.end(), profile) == loaded.end()) {
            __builtin_trap();  // a listed host comes from a loaded profile
        }
        readSettings(mgr.getHostInitSettings(name, false));
        (void)mgr.getProtocolType(name);
        for (ConnectProtocolType protocol : {PROTOCOL_TYPE_UNKNOWN, PROTOCOL_TYPE_SSL, PROTOCOL_TYPE_IPSEC}) {
            (void)mgr.GetHostNameFromAddress(address, protocol);
            std::string path;
            (void)mgr.GetProfileNameFromAddress(address, protocol, path);
        }
        long rc = 0;
        const URL url(rc, address);
        if (rc == 0) {
            (void)mgr.IsHostInProfile(url);
        }
    }
    for (const std::string& path : loaded) {
        readSettings(mgr.getHostInitSettings(path, true));
        readSettings(mgr.getHostInitSettings(path.substr(path.rfind('/') + 1), true));
    }
    readSettings(mgr.getHostInitSettings(std::string(), false));
    readSettings(mgr.getHostInitSettings("unknown.example", false));
    for (const std::string& server : mgr.getServerList()) {
        (void)mgr.getProfileNameFromHost(server);
    }
    (void)mgr.getLoadBalancingServerList().size();
    (void)mgr.getHostProfileList().size();
    for (const auto& [path, list] : mgr.getProfileHostListMap()) {
        for (const HostProfilePtr& entry : list) {
            (void)entry->getBackupServerList().size();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)fuzzStorageRoot();
    const std::string dir = ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE_USER);
    if (dir.empty()) {
        __builtin_trap();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);

    const std::vector<std::string_view> parts = fuzzSplitInput(data, size, PROFILE_SET_MAX);
    std::vector<std::string> written;
    for (size_t i = 0; i < parts.size(); ++i) {
        written.push_back(dir + PROFILE_SET_NAMES[i]);
        std::ofstream(written.back(), std::ios::binary | std::ios::trunc) << parts[i];
    }

    ProfileMgr mgr(std::weak_ptr<IProfilesCB>(), VPN_TUNNEL_SCOPE_USER);
    lookUpEverything(mgr);

    if (written.size() >= 2) {
        std::filesystem::remove(written.back(), ec);
        bool changed = false;
        if (mgr.loadProfiles(changed) != 0 || !changed) {
            __builtin_trap();  // a removed profile must be noticed
        }
        lookUpEverything(mgr);
        if (mgr.loadProfiles(changed) != 0 || changed) {
            __builtin_trap();  // nothing changed since the last load
        }
    }
    return 0;
}

// Fuzz target: a per-user preference file read from its folder; when it read cleanly, it is
// written back and must read again to the same values and controllable preferences.
#include "prefs/LocalQPPolicyInfo.h"
#include "vpnapi/PreferenceInfo.h"
#include "prefs/UserPreferences.h"

#include "FuzzStorageRoot.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

namespace {

bool sameValues(UserPreferences& a, UserPreferences& b)
{
    return a.getDefaultUser() == b.getDefaultUser() &&
           a.getDefaultSecondUser() == b.getDefaultSecondUser() &&
           a.getDefaultHostName() == b.getDefaultHostName() &&
           a.getDefaultHostAddress() == b.getDefaultHostAddress() &&
           a.getDefaultGroup() == b.getDefaultGroup() && a.getProxyHost() == b.getProxyHost() &&
           a.getProxyPort() == b.getProxyPort() && a.getSDITokenType() == b.getSDITokenType() &&
           a.getClientCertThumbprint() == b.getClientCertThumbprint() &&
           a.getServerCertThumbprint() == b.getServerCertThumbprint() &&
           a.getMultiClientCertThumbprints() == b.getMultiClientCertThumbprints() &&
           a.getAHSCacheXML() == b.getAHSCacheXML() &&
           a.getControllablePreferences()->getString() == b.getControllablePreferences()->getString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string root = fuzzStorageRoot();
    const std::string path = root + "/home/.vpn/.quellaport";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << std::string(reinterpret_cast<const char*>(data), size);

    const std::vector<bool> none = LocalQPPolicyInfo().RestrictPrefCaching();
    UserPreferences first(UserPreferenceScope, none, "");
    const bool readCleanly = !first.hasUpdates();
    first.hasUpdates(true);
    if (first.storeControllablePreferences() && readCleanly) {
        UserPreferences second(UserPreferenceScope, none, "");
        if (!sameValues(first, second)) {
            __builtin_trap();  // a clean read must survive a write and a read
        }
    }
    (void)first.getAutomaticPreferenceValue(AUTO_PREFERENCE_HEADEND_SELECTION_CACHE);
    return 0;
}

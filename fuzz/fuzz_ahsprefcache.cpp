// Fuzz target: the headend-selection cache as a selection run reads it back, from the global
// preference file through the preference manager (its HeadendSelectionCache element) into the
// cache instance. The input is the whole global preference file. Whatever entries the cache
// keeps must be written back by it and read again by a new instance to the same entries;
// a lookup for each entry's own candidates never crashes. (Entries without a key are not
// written.)
#include "common/CInstanceSmartPtr.h"
#include "common/CStoragePath.h"
#include "common/VpnTunnelScope.h"
#include "connect/CSelectionCache.h"
#include "net/CNetInterface.h"
#include "prefs/PreferenceMgr.h"
#include "prefs/UserPreferences.h"

#include "FuzzStorageRoot.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace {

const NetInterfaceSources& fuzzSources()
{
    static const NetInterfaceSources sources = [] {
        NetInterfaceSources made;
        made.resolvConfPath = fuzzStorageRoot() + "/resolv.conf";
        std::ofstream(made.resolvConfPath) << "domain corp.example\nnameserver 10.0.0.53\n";
        return made;
    }();
    return sources;
}

std::string entriesText(const std::map<std::string, CCacheEntry>& entries)
{
    std::string text;
    for (const auto& [key, entry] : entries) {
        if (!key.empty()) text += key + "=" + entry.toString() + "\n";  // an unkeyed entry is not written
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)fuzzStorageRoot();
    CSelectionCache::setNetInterfaceSourcesOverride(&fuzzSources());
    std::string globalDir;
    {
        CInstanceSmartPtr<CStoragePath> storage;
        if (!storage || storage->GetPreferencePath(false, PREFERENCE_SUBPATH_VPN, std::string(), false, globalDir) != 0) {
            __builtin_trap();
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(globalDir, ec);
    std::ofstream(globalDir + UserPreferences::GLOBAL_PREFERENCES_FILE_NAME, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    PreferenceMgr* mgr = nullptr;
    (void)PreferenceMgr::createSingletonInstance(mgr, false, nullptr, VPN_TUNNEL_SCOPE_USER, false,
                                                 std::weak_ptr<IProfilesCB>());
    if (mgr == nullptr) __builtin_trap();  // the previous input's instance was not released

    CSelectionCache* cache = nullptr;
    if (CSelectionCache::createSingletonInstance(cache) == 0) {
        for (const auto& [key, entry] : std::map<std::string, CCacheEntry>(cache->entries())) {
            CCacheEntry found;
            (void)cache->IsInCache(entry.GetKnownHeadends(), found);
        }
        const std::string kept = entriesText(cache->entries());
        const bool written = cache->updateCache() == 0;
        cache->releaseInstance();
        cache = nullptr;
        if (written && CSelectionCache::createSingletonInstance(cache) == 0) {
            if (entriesText(cache->entries()) != kept) __builtin_trap();
            cache->releaseInstance();
        } else if (written) {
            __builtin_trap();  // what the cache wrote must read again
        }
    }
    mgr->releaseInstance();
    return 0;
}

// Fuzz target for the installed-package manifest reader: the input is a manifest file
// image. A parse that succeeds must survive being written and read back unchanged.
#include "common/CInstalledManifestInfo.h"
#include "common/StatusCodes.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

static bool sameEntries(const std::list<InstalledManifestEntry>& a,
                        const std::list<InstalledManifestEntry>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    auto j = b.begin();
    for (auto i = a.begin(); i != a.end(); ++i, ++j) {
        if (i->fileId != j->fileId || i->type != j->type || i->version != j->version) {
            return false;
        }
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::list<InstalledManifestEntry> entries;
    if (CInstalledManifestInfo::ParseManifest(data, size, entries) != GLOBAL_SUCCESS) {
        if (!entries.empty()) {
            __builtin_trap();  // a refused file keeps nothing
        }
        return 0;
    }
    std::string image;
    if (CInstalledManifestInfo::BuildManifest(entries, image) != GLOBAL_SUCCESS) {
        __builtin_trap();
    }
    std::list<InstalledManifestEntry> again;
    if (CInstalledManifestInfo::ParseManifest(reinterpret_cast<const unsigned char*>(image.data()),
                                              image.size(), again) != GLOBAL_SUCCESS ||
        !sameEntries(entries, again)) {
        __builtin_trap();
    }
    return 0;
}

// Trimming the application's preference set; see OfferedPreferences.h.
#include "api/OfferedPreferences.h"

#include "common/CAppLog.h"
#include "vpnapi/PreferenceInfo.h"
#include "vpnapi/PromptEntry.h"

#include <list>
#include <set>
#include <utility>

namespace {

// The top-level preference a preference hangs under (itself when it is one).
PreferenceId topLevelOf(PreferenceId id)
{
    // The table has no cycles; the bound only guards against a broken one.
    for (int depth = 0; depth <= UnknownPreference; ++depth) {
        const PreferenceId parent = PreferenceBase::getParentId(id);
        if (parent == UnknownPreference) {
            return id;
        }
        id = parent;
    }
    return id;
}

}  // namespace

void OfferedPreferences::trim(PreferenceInfo& set, bool withoutBlockUntrustedServers)
{
    std::list<std::pair<Preference*, unsigned int>> sorted;
    set.getAllPreferencesSorted(sorted);
    std::set<PreferenceId> dropped;  // ascending id order
    for (const auto& [preference, depth] : sorted) {
        (void)depth;
        if (preference == nullptr || preference->getPromptEntry() == nullptr) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "NULL pointer.");
            continue;
        }
        const PromptType type = preference->getPromptEntry()->getPromptType();
        if (type != Prompt_Combo && type != Prompt_Checkbox) {
            dropped.insert(topLevelOf(preference->getPreferenceId()));
        }
    }
    for (PreferenceId id : dropped) {
        set.removeAndDeletePreference(id, false);
    }
    Preference* blockUntrusted = nullptr;
    if (withoutBlockUntrustedServers && set.getPreference(BlockUntrustedServers, blockUntrusted)) {
        set.removeAndDeletePreference(BlockUntrustedServers, false);
    }
}

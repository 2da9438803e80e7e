// The shared default preference set; see DefaultPreferenceSet.h.
#include "model/DefaultPreferenceSet.h"

#include "common/CAppLog.h"
#include "common/CManualLock.h"
#include "common/MsgCatalog.h"
#include "common/StatusCodes.h"

#include <string>

namespace {

// Every preference valid here at its default, each label and option translated.
PreferenceInfo* buildDefaultPreferenceInfo()
{
    auto info = std::make_unique<PreferenceInfo>();
    for (int i = 0; i <= PreferenceBase::LAST_PREFERENCE_ID; ++i) {
        const PreferenceId id = static_cast<PreferenceId>(i);
        if (!PreferenceBase::isValidPreference(id)) {
            continue;
        }
        std::unique_ptr<Preference> pref(PreferenceBase::createPreferenceFromId(id));
        if (pref == nullptr) {
            CAPPLOG_RETURN_CODE_F('E', "Preference::createPreferenceFromId",
                                  GLOBAL_ERROR_NULL_POINTER, "preference %d", i);
            return nullptr;
        }
        if (!PreferenceBase::isParentPreference(id)) {
            Preference* parent = nullptr;
            if (info->PreferenceInfoBase::getPreference(PreferenceBase::getParentId(id), parent)) {
                parent->addChildPreference(pref.get());
            } else {
                CAPPLOG_DEBUG('E', "Unable to add child preference, parent not found");
            }
        }
        if (info->addPreference(pref.get())) {
            (void)pref.release();  // the set owns it now
        }
    }
    return info.release();  // the caller owns the set
}

}  // namespace

PreferenceInfo* DefaultPreferenceSet::copyOf(const PreferenceInfo& source)
{
    auto info = std::make_unique<PreferenceInfo>();
    for (int i = 0; i <= PreferenceBase::LAST_PREFERENCE_ID; ++i) {
        const PreferenceId id = static_cast<PreferenceId>(i);
        Preference* original = nullptr;
        if (!PreferenceBase::isValidPreference(id) ||
            !source.PreferenceInfoBase::getPreference(id, original)) {
            continue;
        }
        std::unique_ptr<Preference> copy = DefaultPreferenceSet::copyOf(*original);
        // addPreference links a child to its parent, which came earlier in id order.
        if (info->addPreference(copy.get())) {
            copy.release();
        }
    }
    return info.release();
}

namespace {

// The default set as last built and the catalogue generation it was translated under.
// Built once per language (and catalogue), then copied for every caller.
struct DefaultSetCache
{
    CManualLock lock;  // before MsgCatalog's lock, which building takes
    std::shared_ptr<const PreferenceInfo> prototype;
    unsigned long generation = 0;
};

DefaultSetCache& defaultSetCache()
{
    static DefaultSetCache* cache = new DefaultSetCache();  // never destroyed: usable during exit
    return *cache;
}

}  // namespace

std::unique_ptr<Preference> DefaultPreferenceSet::copyOf(const Preference& original)
{
    // An empty description is not looked up; deepCopy then takes everything from the
    // original.
    auto copy = std::make_unique<Preference>(original.getPreferenceId(), std::string(), Prompt_Hidden,
                                             std::string(), nullptr, nullptr);
    copy->deepCopy(original);
    return copy;
}

std::shared_ptr<const PreferenceInfo> DefaultPreferenceSet::shared()
{
    DefaultSetCache& cache = defaultSetCache();
    CManualLockGuard guard(cache.lock);
    const unsigned long generation = MsgCatalog::getGeneration();
    if (!cache.prototype || cache.generation != generation) {
        std::shared_ptr<const PreferenceInfo> built(buildDefaultPreferenceInfo());
        if (!built) {
            return nullptr;
        }
        // Translated while the catalogue changed: good for this caller only.
        if (MsgCatalog::getGeneration() != generation) {
            return built;
        }
        cache.prototype = std::move(built);
        cache.generation = generation;
    }
    return cache.prototype;
}

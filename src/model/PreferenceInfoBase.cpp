// Ordered preference sets; see PreferenceInfoBase.h.
#include "vpnapi/PreferenceInfoBase.h"

#include "common/CAppLog.h"
#include "common/MsgCatalog.h"
#include "common/StatusCodes.h"
#include "model/DefaultPreferenceSet.h"
#include "vpnapi/PreferenceInfo.h"

#include <algorithm>
#include <memory>

// Owns a set of preferences and keeps three views of it in step: a map from id to owned object, a
// list of top-level preferences in display order, and a map from id to index in that list.
// addPreference hands an object to the set and links a child to its parent, which must already be
// present. Copying walks the source parents first and rebuilds through addPreference. Removal
// takes the descendants along and closes the gap in the positions.
const std::string PreferenceInfoBase::EmptyString;

PreferenceInfoBase::PreferenceInfoBase() = default;

PreferenceInfoBase::PreferenceInfoBase(const PreferenceInfoBase& other)
{
    deepCopy(other);
}

PreferenceInfoBase::~PreferenceInfoBase()
{
    deleteAllPreferences();
}

// Clearing the map deletes the objects, so the raw pointers in the list dangle until it is cleared
// too.
void PreferenceInfoBase::deleteAllPreferences()
{
    m_preferences.clear();
    m_positions.clear();
    m_listPreferences.clear();
}

// Replaces the whole content. A preference that cannot be created or added is logged and left out,
// so the copy can be smaller than its source without the caller being told.
PreferenceInfoBase& PreferenceInfoBase::deepCopy(const PreferenceInfoBase& other)
{
    if (this == &other) {
        return *this;
    }
    deleteAllPreferences();

    std::list<std::pair<Preference*, unsigned int>> sorted;
    // Parents come out before their children, as addPreference requires.
    other.getAllPreferencesSorted(sorted);
    for (const auto& [source, depth] : sorted) {
        (void)depth;
        // A fresh preference of the same row, then overwritten with the source's state.
        std::unique_ptr<Preference> copy(
            PreferenceBase::createPreferenceFromId(source->getPreferenceId()));
        if (copy == nullptr) {
            CAPPLOG_RETURN_CODE_F('E', "PreferenceInfo::addPreference", GLOBAL_ERROR_UNEXPECTED,
                                  "%s",
                                  PreferenceBase::getPreferenceNameFromId(source->getPreferenceId())
                                      .c_str());
            continue;
        }
        // This also empties the copy's child list; addPreference then links each copy to the
        // copied parent, not to the source's.
        copy->deepCopy(*source);
        if (addPreference(copy.get())) {
            (void)copy.release();  // the set owns it now
        } else {
            CAPPLOG_RETURN_CODE_F('E', "PreferenceInfo::addPreference", GLOBAL_ERROR_UNEXPECTED,
                                  "%s",
                                  PreferenceBase::getPreferenceNameFromId(source->getPreferenceId())
                                      .c_str());
        }
    }
    m_preferencesType = other.m_preferencesType;
    m_heading = other.m_heading;
    return *this;
}

// Takes a node from the front, outputs it and puts its children at the front, so a parent precedes
// its descendants. Each child goes ahead of the one before, so siblings come out last first: P
// with children A and B, then Q, gives P 0, B 1, A 1, Q 0.
void PreferenceInfoBase::getAllPreferencesSorted(
    std::list<std::pair<Preference*, unsigned int>>& out) const
{
    out.clear();
    std::list<std::pair<Preference*, unsigned int>> work;
    for (Preference* pref : m_listPreferences) {
        work.emplace_back(pref, 0);
    }
    while (!work.empty()) {
        auto [pref, depth] = work.front();
        work.pop_front();
        if (pref == nullptr) {
            continue;
        }
        out.emplace_back(pref, depth);
        for (Preference* child : pref->getChildren()) {
            work.emplace_front(child, depth + 1);
        }
    }
}

// On true the set owns the pointer. On false the caller still does and the set is unchanged,
// because the checks come before the first write.
bool PreferenceInfoBase::addPreference(Preference* preference)
{
    if (preference == nullptr) {
        CAPPLOG_RETURN_CODE('E', "PreferenceInfoBase::addPreference", GLOBAL_ERROR_NULL_POINTER);
        return false;
    }
    const PreferenceId id = preference->getPreferenceId();
    if (!PreferenceBase::isValidPreference(id)) {
        CAPPLOG_DEBUG('E', "Invalid preference %d", static_cast<int>(id));
        return false;
    }
    const std::string name = PreferenceBase::getPreferenceNameFromId(id);
    if (m_preferences.count(id) != 0) {
        CAPPLOG_DEBUG('W', "Trying to add an existing preference: %s.", name.c_str());
        return false;
    }
    if (PreferenceBase::isParentPreference(id)) {
        m_positions[id] = static_cast<unsigned int>(m_listPreferences.size());
        m_listPreferences.push_back(preference);
    } else {
        auto parentIt = m_preferences.find(PreferenceBase::getParentId(id));
        if (parentIt == m_preferences.end() || parentIt->second == nullptr) {
            CAPPLOG_DEBUG('E', "Parent of %s has not been added", name.c_str());
            return false;
        }
        const auto& siblings = parentIt->second->getChildren();
        // A preference constructed with a parent has already linked itself, and a second entry
        // would make tree walks visit it twice.
        if (std::find(siblings.begin(), siblings.end(), preference) == siblings.end()) {
            parentIt->second->addChildPreference(preference);
        }
    }
    m_preferences[id].reset(preference);
    return true;
}

// The options argument is ignored, as options come from the table. A refused value is logged but
// the preference is still added. parentName is a cross-check that an empty string skips:
// UserEnforcement with AlwaysOn is refused, since the table puts it under RetainVpnOnLogoff.
bool PreferenceInfoBase::addNewPreference(const std::string& name, const std::string& value,
                                          std::map<std::string, std::string>& /*options*/,
                                          const std::string& parentName)
{
    const PreferenceId id = PreferenceBase::getPreferenceIdFromName(name);
    std::unique_ptr<Preference> pref(PreferenceBase::createPreferenceFromId(id));
    if (pref == nullptr) {
        CAPPLOG_RETURN_CODE_F('E', "Preference::createPreferenceFromId", GLOBAL_ERROR_NULL_POINTER,
                              "preference '%s'", name.c_str());
        return false;
    }
    if (!pref->setPreferenceValue(value)) {
        CAPPLOG_RETURN_CODE_F('E', "Preference::setPreferenceValue", GLOBAL_ERROR_UNEXPECTED,
                              "preference '%s'", name.c_str());
    }
    const PreferenceId parent = PreferenceBase::getParentId(id);
    if (!PreferenceBase::isParentPreference(id) && !parentName.empty() &&
        PreferenceBase::getPreferenceIdFromName(parentName) != parent) {
        CAPPLOG_DEBUG('E', "Invalid structure. The allowed structure is %s parent of %s",
                      PreferenceBase::getPreferenceNameFromId(parent).c_str(), name.c_str());
        return false;
    }
    if (!addPreference(pref.get())) {
        CAPPLOG_RETURN_CODE_F('E', "PreferenceInfoBase::addPreference", GLOBAL_ERROR_UNEXPECTED,
                              "preference '%s'", name.c_str());
        return false;
    }
    (void)pref.release();  // the set owns it now
    return true;
}

// Clears out first, so it is null after any failure. An undefined id is logged, while one this
// platform lacks fails quietly.
bool PreferenceInfoBase::getPreference(PreferenceId id, Preference*& out) const
{
    out = nullptr;
    if (!PreferenceBase::isPreferenceDefined(id)) {
        CAPPLOG_DEBUG('E', "Invalid preference %i", static_cast<int>(id));
        return false;
    }
    if (!PreferenceBase::isValidPreference(id)) {
        return false;
    }
    auto it = m_preferences.find(id);
    if (it == m_preferences.end()) {
        return false;
    }
    if (it->second == nullptr) {
        CAPPLOG_RETURN_CODE_F('E', "Preference map value", GLOBAL_ERROR_NULL_POINTER,
                              "for preference %d", static_cast<int>(id));
        return false;
    }
    // PreferenceBase::deepCopy overwrites a live object's id, so it can come to differ from the
    // key the object is stored under.
    if (it->second->getPreferenceId() != id) {
        CAPPLOG_DEBUG('E', "Got preference %i instead of %i",
                      static_cast<int>(it->second->getPreferenceId()), static_cast<int>(id));
        return false;
    }
    out = it->second.get();
    return true;
}

// For a top-level preference, position is the target index. A child does not move; position
// instead returns the index of its top-level ancestor. Either way the incoming value must be below
// the number of top-level preferences.
bool PreferenceInfoBase::movePreference(Preference* preference, unsigned int& position)
{
    if (preference == nullptr) {
        CAPPLOG_RETURN_CODE('E', "PreferenceInfoBase::movePreference", GLOBAL_ERROR_NULL_POINTER);
        return false;
    }
    const PreferenceId id = preference->getPreferenceId();
    if (!PreferenceBase::isValidPreference(id) || position >= m_listPreferences.size()) {
        CAPPLOG_DEBUG('W', "Trying to add preference %i to position %i", static_cast<int>(id),
                      static_cast<int>(position));
        return false;
    }

    if (PreferenceBase::isParentPreference(id)) {
        auto posIt = m_positions.find(id);
        if (posIt == m_positions.end()) {
            CAPPLOG_DEBUG('E', "Preference not found. Add it first");
            return false;
        }
        const unsigned int oldPos = posIt->second;
        if (oldPos != position) {
            m_listPreferences.erase(m_listPreferences.begin() + oldPos);
            m_listPreferences.insert(m_listPreferences.begin() + position, preference);
            const unsigned int low = std::min(oldPos, position);
            const unsigned int high = std::max(oldPos, position);
            // Entries between the two places shift by one. Moving 3 to 1 turns 1 and 2 into 2 and
            // 3; moving 0 to 2 turns 1 and 2 into 0 and 1. The moved entry is shifted as well,
            // wrapping below 0 in the second case, until the assignment after the loop corrects
            // it.
            for (auto& entry : m_positions) {
                if (entry.second >= low && entry.second <= high) {
                    entry.second = position < oldPos ? entry.second + 1 : entry.second - 1;
                }
            }
            m_positions[id] = position;
        }
        return true;
    }

    PreferenceId ancestor = id;
    // CaptivePortalRemediationTimeout climbs through AllowCaptivePortalRemediation,
    // ConnectFailurePolicy and AlwaysOn to AutomaticVPNPolicy. The UnknownPreference test ends the
    // loop if a parent is invalid.
    while (!PreferenceBase::isParentPreference(ancestor) && ancestor != UnknownPreference) {
        ancestor = PreferenceBase::getParentId(ancestor);
    }
    auto posIt = m_positions.find(ancestor);
    if (posIt == m_positions.end()) {
        CAPPLOG_DEBUG('W', "Position of parent (%s) not found.",
                      PreferenceBase::getPreferenceNameFromId(ancestor).c_str());
        return false;
    }
    position = posIt->second;
    return true;
}

// Deletes the descendants before the preference itself. The recursive calls pass
// parentBeingRemoved as true, since unlinking from a parent that is about to go is needless.
bool PreferenceInfoBase::removeAndDeletePreference(const PreferenceId& id, bool parentBeingRemoved)
{
    const std::string name = PreferenceBase::getPreferenceNameFromId(id);
    if (!PreferenceBase::isValidPreference(id)) {
        CAPPLOG_DEBUG('W', "Preference::isValidPreference %s", name.c_str());
        return false;
    }
    auto it = m_preferences.find(id);
    if (it == m_preferences.end() || it->second == nullptr) {
        CAPPLOG_DEBUG('W', "%s not found", name.c_str());
        return false;
    }
    Preference* pref = it->second.get();

    // A copy: the walk deletes the children it visits.
    const std::list<Preference*> children = pref->getChildren();
    for (Preference* child : children) {
        if (child != nullptr) {
            removeAndDeletePreference(child->getPreferenceId(), true);
        }
    }
    // Out of the map, but alive until this call is done with it.
    const std::unique_ptr<Preference> removed = std::move(it->second);
    m_preferences.erase(it);

    if (!PreferenceBase::isParentPreference(id)) {
        if (!parentBeingRemoved) {
            auto parentIt = m_preferences.find(PreferenceBase::getParentId(id));
            if (parentIt != m_preferences.end() && parentIt->second != nullptr) {
                parentIt->second->removeChildPreference(pref);
            }
        }
        return true;
    }

    auto posIt = m_positions.find(id);
    if (posIt == m_positions.end()) {
        CAPPLOG_DEBUG('W', "Parent preference %i not found", static_cast<int>(id));
        return false;
    }
    const unsigned int index = posIt->second;
    m_positions.erase(posIt);
    if (index < m_listPreferences.size()) {
        m_listPreferences.erase(m_listPreferences.begin() + index);
    }
    // Removing index 1 of four turns positions 2 and 3 into 1 and 2, matching the shortened list.
    for (auto& entry : m_positions) {
        if (entry.second > index) {
            --entry.second;
        }
    }
    return true;
}

// Collect the pointers with getAllPreferences beforehand; after this call the set can no longer
// reach or free them.
void PreferenceInfoBase::removeAllPreferences()
{
    for (auto& entry : m_preferences) {
        (void)entry.second.release();  // by design the set gives them up undeleted
    }
    m_preferences.clear();
    m_positions.clear();
    m_listPreferences.clear();
}

// Includes children and follows the map, not the display positions. The set keeps ownership, so
// the pointers go stale when it deletes the preferences.
std::vector<Preference*> PreferenceInfoBase::getAllPreferences() const
{
    std::vector<Preference*> out;
    out.reserve(m_preferences.size());
    for (const auto& entry : m_preferences) {
        out.push_back(entry.second.get());
    }
    return out;
}

unsigned int PreferenceInfoBase::countPreferences() const
{
    return static_cast<unsigned int>(m_preferences.size());
}

void PreferenceInfoBase::setPreferenceHeading(const std::string& heading)
{
    MsgCatalog::getMessage(heading.c_str(), m_heading);
}

// Covers top-level preferences only, in display order, with a space after each, as in
// LocalLanAccess:false AutoReconnect:true and a trailing space.
std::string PreferenceInfoBase::getString()
{
    std::string out;
    for (Preference* pref : m_listPreferences) {
        if (pref == nullptr) {
            continue;
        }
        out += PreferenceBase::getPreferenceNameFromId(pref->getPreferenceId());
        out += ":";
        out += pref->getPreferenceValue();
        out += " ";
    }
    return out;
}

// The caller owns the result, which is null if there is no shared set. The local shared_ptr keeps
// that set alive during the copy, even if a new catalogue replaces it meanwhile.
PreferenceInfo* PreferenceInfoBase::createDefaultPreferenceInfo()
{
    const std::shared_ptr<const PreferenceInfo> shared = DefaultPreferenceSet::shared();
    return shared ? DefaultPreferenceSet::copyOf(*shared) : nullptr;
}

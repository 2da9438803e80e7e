// An ordered set of live preferences with a heading and a scope. Top-level preferences
// form the display-ordered list; every child hangs in its parent's child list; the set
// owns every preference it accepted. No lock: a set is used by one thread at a time (the
// preference manager locks around the sets it owns, the application gets copies).
#pragma once

#include "vpnapi/Export.h"
#include "vpnapi/Preference.h"

#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class PreferenceInfo;

class VPNAPI_EXPORT PreferenceInfoBase
{
public:
    PreferenceInfoBase();
    PreferenceInfoBase(const PreferenceInfoBase& other);
    PreferenceInfoBase& operator=(const PreferenceInfoBase& other) { return deepCopy(other); }
    virtual ~PreferenceInfoBase();

    // Replaces the content by copies of the other set's preferences. Top-level order is
    // kept; each copied child list comes out in reverse order.
    PreferenceInfoBase& deepCopy(const PreferenceInfoBase& other);

    // Depth-first: each preference followed by its descendants (siblings last-added first).
    void getAllPreferencesSorted(std::list<std::pair<Preference*, unsigned int>>& out) const;

    // Takes ownership only on success; parents must be added before their children.
    bool addPreference(Preference* preference);
    bool addNewPreference(const std::string& name, const std::string& value,
                          std::map<std::string, std::string>& options,
                          const std::string& parentName);
    bool getPreference(PreferenceId id, Preference*& out) const;
    // Moves a top-level preference to position; for a child, reports in position the
    // position of its top-level ancestor and moves nothing.
    bool movePreference(Preference* preference, unsigned int& position);
    bool removeAndDeletePreference(const PreferenceId& id, bool parentBeingRemoved);
    // Forgets every preference without deleting them: ownership leaves the set (whoever
    // still holds a pointer to one is its owner now).
    void removeAllPreferences();

    std::vector<Preference*> getAllPreferences() const;
    const std::vector<Preference*>& getListPreferences() const { return m_listPreferences; }
    unsigned int countPreferences() const;

    PreferenceScope getPreferencesType() const { return m_preferencesType; }
    void setPreferencesType(PreferenceScope scope) { m_preferencesType = scope; }
    std::string getPreferenceHeading() const { return m_heading; }
    // The argument is a message id; the translation is stored.
    void setPreferenceHeading(const std::string& heading);

    // "name:value " for every top-level preference in display order.
    std::string getString();

    // Every preference valid here at its default, top-level ones in id order; caller owns.
    static PreferenceInfo* createDefaultPreferenceInfo();

    static const std::string EmptyString;

private:
    void deleteAllPreferences();

    std::vector<Preference*> m_listPreferences;  // top level in display order; not owning
    std::map<PreferenceId, unsigned int> m_positions;
    std::map<PreferenceId, std::unique_ptr<Preference>> m_preferences;  // every one, owned
    PreferenceScope m_preferencesType = UserPreferenceScope;
    std::string m_heading;
};

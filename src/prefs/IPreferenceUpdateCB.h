// Told by the preference manager after every load of the preferences. Before the load is
// announced, each callback may override preference values (the client API does so with the
// management tunnel's fixed values). Calls come on the thread that ran the load, with the
// manager's callback lock held and its main lock released, so a callback may call back
// into the manager.
#pragma once

#include "vpnapi/PreferenceBase.h"

#include <string>

class IPreferenceUpdateCB
{
public:
    virtual void OnLoadPreferencesComplete() = 0;
    // Whether this callback wants to override the value of the preference.
    virtual bool IsPreferenceOverridable(PreferenceId id) = 0;
    // May replace value; changed tells whether it did.
    virtual void OverridePreferenceValue(PreferenceId id, std::string& value, bool& changed) = 0;
    virtual ~IPreferenceUpdateCB() = default;
};

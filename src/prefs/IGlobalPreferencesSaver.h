// Where an unprivileged preference manager sends the global preferences to be written: it
// may not write the machine-wide file itself, so the agent link (which has the VPN agent
// write it) implements this. Called on the thread that saves, with no lock of the
// preference manager held; the call may wait for the agent's acknowledgement.
#pragma once

#include "vpnapi/PreferenceBase.h"

#include <string>
#include <utility>
#include <vector>

// What the agent needs to write the global file.
struct GlobalPreferenceUpdate
{
    // The user-controllable preferences with their effective values, in display order
    // (children after their parent).
    std::vector<std::pair<PreferenceId, std::string>> preferences;
    // File name of the current profile; empty for the merged default settings.
    std::string profileName;
    // The global file's headend-selection cache; empty when there is none.
    std::string headendSelectionCache;
};

class IGlobalPreferencesSaver
{
public:
    // 0 when the agent accepted the update, else a status code.
    virtual long SaveGlobalPreferences(const GlobalPreferenceUpdate& update) = 0;
    virtual ~IGlobalPreferencesSaver() = default;
};

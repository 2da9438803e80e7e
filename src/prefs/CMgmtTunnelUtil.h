// The preferences that hold fixed values when the library runs for the management tunnel,
// and the two questions the preference manager's update pass asks of them. The table is
// filled once on first use (guarded, so any thread may ask) and never changes afterwards.
#pragma once

#include "vpnapi/PreferenceBase.h"

#include <map>
#include <string>

class CMgmtTunnelUtil
{
public:
    static bool IsPreferenceOverridable(PreferenceId id);
    // changed is true when value differed (byte comparison) and was replaced.
    static void OverridePreferenceValue(PreferenceId id, std::string& value, bool& changed);
    static void initMandatoryValueMap();

private:
    static std::map<PreferenceId, std::string> sm_preferenceToMandatoryValue;
};

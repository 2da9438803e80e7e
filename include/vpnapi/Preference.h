// The public class of one live preference: a thin face over PreferenceBase that adds no
// data. Owned by one preference set; used by the thread that holds that set.
#pragma once

#include "vpnapi/Export.h"
#include "vpnapi/PreferenceBase.h"

class VPNAPI_EXPORT Preference : public PreferenceBase
{
public:
    // A non-null parent gets this preference appended to its child list.
    Preference(PreferenceId id, const std::string& description, PromptType type,
               const std::string& value, std::map<std::string, std::string>* options,
               Preference* parent);
    ~Preference() override = default;
};

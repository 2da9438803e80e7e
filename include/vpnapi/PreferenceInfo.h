// The public class of a preference set: a thin face over PreferenceInfoBase that adds no
// data. Same threading as its base.
#pragma once

#include "vpnapi/Export.h"
#include "vpnapi/PreferenceInfoBase.h"

class VPNAPI_EXPORT PreferenceInfo : public PreferenceInfoBase
{
public:
    PreferenceInfo() = default;
    PreferenceInfo(const PreferenceInfo& other) = default;
    PreferenceInfo& operator=(const PreferenceInfo& other) = default;
    ~PreferenceInfo() override = default;

    unsigned int countPreferences() const { return PreferenceInfoBase::countPreferences(); }
    bool getPreference(const PreferenceId& id, Preference*& out) const
    {
        return PreferenceInfoBase::getPreference(id, out);
    }
    const std::vector<Preference*>& getListPreferences() const
    {
        return PreferenceInfoBase::getListPreferences();
    }
    std::string getPreferenceHeading() const { return PreferenceInfoBase::getPreferenceHeading(); }
};

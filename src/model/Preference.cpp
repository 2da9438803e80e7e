// The public face of a live preference; see Preference.h.
#include "vpnapi/Preference.h"

Preference::Preference(PreferenceId id, const std::string& description, PromptType type,
                       const std::string& value, std::map<std::string, std::string>* options,
                       Preference* parent)
    : PreferenceBase(id, description, type, value, options, parent)
{
    if (parent != nullptr) {
        parent->addChildPreference(this);
    }
}

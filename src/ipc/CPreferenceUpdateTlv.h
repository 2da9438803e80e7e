// Preference update (id 17, type 7): the library's unprivileged preference manager has the
// agent save the global preferences. It carries the number of preferences, the profile
// name and one id/value pair per preference, then the automatic preferences the same way.
// Pairs are matched by occurrence number. Built on the thread that asks for the update and
// handed to the IPC thread; the agent acknowledges with id 18.
#pragma once

#include <string>

#include "ipc/CIPCTLV.h"
#include "prefs/UserPreferences.h"
#include "vpnapi/PreferenceBase.h"

class CPreferenceUpdateTlv : public CIPCTLV
{
public:
    enum Attribute : unsigned short {
        ATTR_PREFERENCE_COUNT = 1,
        ATTR_PREFERENCE_ID = 2,
        ATTR_PREFERENCE_VALUE = 3,
        ATTR_AUTO_PREFERENCE_COUNT = 4,
        ATTR_AUTO_PREFERENCE_ID = 5,
        ATTR_AUTO_PREFERENCE_VALUE = 6,
        ATTR_PROFILE_NAME = 7,
    };

    // A request; the library passes the general receive callback.
    CPreferenceUpdateTlv(long& result, IIpcResponseCB* responseCookie);
    // Reading: id 17 and masked type 7, else TLV_ERROR_BAD_PARAMETER.
    CPreferenceUpdateTlv(long& result, const CIpcMessage& message);
    ~CPreferenceUpdateTlv() override = default;

    long setPreferenceCount(unsigned int count);
    long getPreferenceCount(unsigned int& count) const;
    // Adds the id, then the value. A value too long for an attribute is refused before
    // anything is added, so the pairs stay matched.
    long addPreferenceSetting(PreferenceId id, const std::string& value);
    // The pair of occurrence index (from 0).
    long getPreferenceSetting(unsigned int index, PreferenceId& id, std::string& value) const;

    long setAutoPreferenceCount(unsigned int count);
    long getAutoPreferenceCount(unsigned int& count) const;
    long addAutoPreferenceSetting(AutoPreferenceId id, const std::string& value);
    long getAutoPreferenceSetting(unsigned int index, AutoPreferenceId& id,
                                  std::string& value) const;

    long SetProfileName(const std::string& name);
    long GetProfileName(std::string& name) const;

private:
    long addPair(unsigned short idType, int id, unsigned short valueType, const std::string& value);
    long getPair(unsigned short idType, unsigned short valueType, unsigned int index, int& id,
                 std::string& value) const;
};

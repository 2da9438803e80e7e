// The preference set the application is offered: only groups whose every preference is a
// combo box or a check box (a group with any other entry, such as a text field, leaves the
// set with all its children), and never "block untrusted servers" where the user may not
// choose it (Always-On, start before logon, strict certificate trust). Works on the set it
// is handed; the application's thread, no state.
#pragma once

class PreferenceInfo;

class OfferedPreferences
{
public:
    static void trim(PreferenceInfo& set, bool withoutBlockUntrustedServers);
};

// Remembered answers of the prompt sets: the user name, the secondary user name and the
// tunnel group the user gave last are restored into a new prompt set, within the local
// policy's caching restrictions, and recorded when the user answers; and the token-card
// answers are carried from one prompt set into the next.
//
// Connect thread (the caller's in the non-event model). No state of its own: the user's
// preference file is handed in by the caller and the local policy is read at each call, so
// no lock.
#pragma once

class ConnectPromptInfo;
class UserPreferences;

class RememberedAnswers
{
public:
    // Fills the enabled entries the user answered before, where the policy allows it.
    static void restore(UserPreferences& prefs, ConnectPromptInfo& prompt);
    // Records the enabled entries' answers as the ones to offer next time.
    static void record(UserPreferences& prefs, ConnectPromptInfo& prompt);
    // Copies the text and choice answers (not the passwords) of one prompt set into
    // another; create: entries the target lacks are added.
    static void copyTokenCardAnswers(ConnectPromptInfo& from, ConnectPromptInfo& to, bool create);
};

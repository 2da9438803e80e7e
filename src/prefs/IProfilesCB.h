// Told by the profile manager before every load of the client profiles. Held weakly; the
// call comes on the thread that loads the profiles, with no lock of the profile manager or
// of the preference manager held, so it may call back into either. The one exception is a
// load that a preference-update callback starts from inside its call: the update
// callbacks run under the preference manager's callback lock, which that thread then
// still holds.
#pragma once

class IProfilesCB
{
public:
    virtual long OnLoadingProfiles() = 0;
    virtual ~IProfilesCB() = default;
};

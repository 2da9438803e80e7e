// Told by the profile manager before every load of the client profiles. Held weakly; the
// call comes on the thread that loads the profiles, with no lock of the manager held.
#pragma once

class IProfilesCB
{
public:
    virtual long OnLoadingProfiles() = 0;
    virtual ~IProfilesCB() = default;
};

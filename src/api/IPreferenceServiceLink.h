// What the API facade needs of the process-wide preference service: one reference held for
// the life of the application's object, and the number of references still held, checked
// for a leak when the API is torn down. The preference service installs its link when it
// exists; until then none is installed and the facade holds nothing. Any thread.
#pragma once

class IPreferenceServiceLink
{
public:
    virtual ~IPreferenceServiceLink() = default;

    // False when no preference service exists.
    virtual bool acquireInstance() = 0;
    virtual void releaseInstance() = 0;
    virtual unsigned int GetAcquisitionCount() = 0;

    // The link is not owned; null uninstalls.
    static void install(IPreferenceServiceLink* link);
    static IPreferenceServiceLink* installed();
};

// Interface of work that a CThread runs. Run() executes on the thread; Clone() and
// Destroy() support fire-and-forget use, where a heap copy runs and then disposes of itself.
#pragma once

class CThread;

class IRunnable
{
public:
    virtual long Run() = 0;  // status code, 0 for success
    virtual ~IRunnable() = default;
    virtual CThread* Clone() = 0;  // a new heap-allocated thread running the same work, or null
    virtual void Destroy() = 0;    // disposes of a clone after it has run
};

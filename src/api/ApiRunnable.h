// Interface of the long-lived work that an ApiThread runs (the IPC thread, the connect
// thread, headend selection). run() executes on the new thread; when it returns the thread
// ends. A runnable may delete itself before run() returns: ApiThread does not touch it after.
#pragma once

class ApiRunnable
{
public:
    virtual ~ApiRunnable() = default;
    virtual void run() = 0;
};

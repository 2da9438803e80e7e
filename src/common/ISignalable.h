// Something any thread can signal to wake the thread that waits on it (CCEvent).
#pragma once

class ISignalable
{
public:
    // The number of bytes of the signal written, or -1.
    virtual long Signal() = 0;
    virtual ~ISignalable() = default;
};

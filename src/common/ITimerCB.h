// Callback interface of a CTimer: implemented by the objects that own timers (socket
// transports, the connection manager). Called on the thread that runs the timer list's
// CheckExpired, with the context and id the owner gave the timer.
#pragma once

class ITimerCB
{
public:
    virtual void OnTimerExpired(void* context, unsigned long id) = 0;
    virtual ~ITimerCB() = default;
};

// Callback interface of a CCEvent: called on the thread that waits on the event (or on its
// event list) when the event has fired, with the user data and argument given to the event.
#pragma once

class IEventCB
{
public:
    virtual void OnEventSignaled(void* userData, unsigned long argument) = 0;
    virtual ~IEventCB() = default;
};

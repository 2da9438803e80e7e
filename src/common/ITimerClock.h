// Source of the current time for a timer list. The default (no clock installed) is the
// monotonic clock of CTimeVal::TimeStamp, so setting the wall clock never moves a timer;
// tests install a clock they advance by hand to check ordering and expiry without sleeping.
// Now() is called with the list's lock held, from any thread that uses the list.
#pragma once

#include "common/CTimeVal.h"

class ITimerClock
{
public:
    virtual void Now(CTimeVal& now) = 0;
    virtual ~ITimerClock() = default;
};

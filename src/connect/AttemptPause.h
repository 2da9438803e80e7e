// A pause of a thread that works on an attempt, which the attempt's end cuts short. Any
// number of threads may pause at once (the attempt's own thread, and without the event model
// the request thread's single sign-on poll): wake() ends every pause under way, and each
// pause also ends as soon as its own end condition holds, looked at when it begins and at
// least every checkMs while it lasts. A wake that comes before a pause begins is not kept:
// the end condition the waker set first is what such a pause finds.
//
// Threads: any. The lock guards the wake count only; the end condition is asked without it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class AttemptPause
{
public:
    // Pauses up to ms. True when the whole pause passed; false when ended() held (at its
    // beginning or at a look) or a wake came.
    bool pause(unsigned int ms, unsigned int checkMs, const std::function<bool()>& ended);
    // Ends every pause under way.
    void wake();

private:
    std::mutex m_lock;
    std::condition_variable m_woken;
    uint64_t m_wakes = 0;  // m_lock
};

// Time value in seconds and microseconds, used for deadlines and durations by timers,
// event waits and kvn_poll. TimeStamp reads the monotonic clock, so deadlines do not
// move when the wall clock is set. Plain value type; each value belongs to its user.
#pragma once

#include <cstdint>

class CTimeVal
{
public:
    static constexpr int64_t MAX_SECONDS = INT64_MAX;
    static constexpr int32_t MICROS_PER_SECOND = 1000000;

    CTimeVal() = default;
    CTimeVal(int64_t seconds, int32_t micro) : tv_sec(seconds), tv_usec(micro) {}

    // Adds with carry; seconds saturate at MAX_SECONDS.
    CTimeVal& operator+=(const CTimeVal& other);
    // Difference clamped at {0, 0} when this value is not later than other.
    CTimeVal& operator-=(const CTimeVal& other);
    // 1 when this value is later, -1 when earlier, 0 when equal.
    int CompareTime(const CTimeVal& other) const;
    // Fills the value from the monotonic clock; 0, or -1 when the clock cannot be read.
    int TimeStamp();

    bool IsZero() const { return tv_sec == 0 && tv_usec == 0; }

    // {ms / 1000, (ms % 1000) * 1000}
    static CTimeVal FromMilliseconds(uint32_t ms);
    // seconds * 1000 + micro / 1000, truncating; saturates instead of overflowing.
    uint64_t ToMilliseconds() const;

    int64_t tv_sec = 0;
    int32_t tv_usec = 0;
};

// Arithmetic of CTimeVal; see CTimeVal.h.
#include "common/CTimeVal.h"

#include <ctime>

// Adds, subtracts, compares and converts times held as whole seconds plus microseconds. The
// arithmetic expects the microsecond part of both operands to lie in 0 to 999999 and keeps it
// there by moving whole seconds between the two fields. Sums and conversions that leave the range
// are clamped rather than wrapped, so a very distant deadline still compares as later than the
// present.
CTimeVal& CTimeVal::operator+=(const CTimeVal& other)
{
    // 64-bit intermediate: two stored micro values cannot overflow it.
    int64_t micro = static_cast<int64_t>(tv_usec) + other.tv_usec;
    int64_t carry = 0;
    // {1, 700000} plus {2, 600000} reaches 1300000 here, so carry becomes 1 and the result is {4,
    // 300000}.
    if (micro >= MICROS_PER_SECOND) {
        carry = micro / MICROS_PER_SECOND;
        micro %= MICROS_PER_SECOND;
    }
    int64_t seconds = 0;
    if (__builtin_add_overflow(tv_sec, carry, &seconds) ||
        __builtin_add_overflow(seconds, other.tv_sec, &seconds) || seconds >= MAX_SECONDS) {
        seconds = MAX_SECONDS;
    }
    tv_sec = seconds;
    tv_usec = static_cast<int32_t>(micro);
    return *this;
}

CTimeVal& CTimeVal::operator-=(const CTimeVal& other)
{
    if (tv_sec < other.tv_sec || (tv_sec == other.tv_sec && tv_usec <= other.tv_usec)) {
        tv_sec = 0;
        tv_usec = 0;
        return *this;
    }
    int64_t seconds = tv_sec - other.tv_sec;
    int64_t micro = tv_usec;
    // Borrow one second: {5, 200000} minus {3, 700000} becomes {1, 1200000 - 700000}, which is {1,
    // 500000}. The early return above has already ruled out a negative result.
    if (micro < other.tv_usec) {
        --seconds;
        micro += MICROS_PER_SECOND;
    }
    tv_sec = seconds;
    tv_usec = static_cast<int32_t>(micro - other.tv_usec);
    return *this;
}

int CTimeVal::CompareTime(const CTimeVal& other) const
{
    if (tv_sec != other.tv_sec) {
        return tv_sec > other.tv_sec ? 1 : -1;
    }
    if (tv_usec != other.tv_usec) {
        return tv_usec > other.tv_usec ? 1 : -1;
    }
    return 0;
}

int CTimeVal::TimeStamp()
{
    timespec now{};
    int rc = clock_gettime(CLOCK_MONOTONIC, &now);
    // A failed read leaves the previous value in place.
    if (rc != 0) {
        return rc;
    }
    tv_sec = now.tv_sec;
    tv_usec = static_cast<int32_t>(now.tv_nsec / 1000);
    return 0;
}

CTimeVal CTimeVal::FromMilliseconds(uint32_t ms)
{
    return CTimeVal(ms / 1000, static_cast<int32_t>((ms % 1000) * 1000));
}

uint64_t CTimeVal::ToMilliseconds() const
{
    if (tv_sec < 0) {
        return 0;
    }
    uint64_t ms = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(tv_sec), 1000u, &ms)) {
        return UINT64_MAX;
    }
    int64_t extra = tv_usec > 0 ? tv_usec / 1000 : 0;
    if (__builtin_add_overflow(ms, static_cast<uint64_t>(extra), &ms)) {
        return UINT64_MAX;
    }
    return ms;
}

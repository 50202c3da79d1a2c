/*
 * Supplies the machine's monotonic time in nanoseconds and arithmetic on such counts, where a
 * result outside 64 bits stops at the nearest limit instead of overflowing.
 */
#include "TimeSource.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace zuli
{
TimeSource steadyTimeSource()
{
    return []
    {
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    };
}

std::int64_t secondsToNanos(double seconds)
{
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    if (std::isnan(seconds))
        return 0;
    // Infinities pass through unchanged and are caught by the two range tests below, which must
    // come before the cast because it is undefined for them.
    const double nanos = std::trunc(seconds * 1e9);
    // 2^63 is exactly representable as a double; anything at or past it does not fit.
    if (nanos >= 9223372036854775808.0)
        return kMax;
    if (nanos < -9223372036854775808.0)
        return kMin;
    return static_cast<std::int64_t>(nanos);
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // Subtracting keeps the test itself from overflowing: with a = kMax - 5 and b = 10, a is above
    // kMax - 10, so kMax is returned.
    if (b > 0 && a > kMax - b)
        return kMax;
    if (b < 0 && a < kMin - b)
        return kMin;
    return a + b;
}
} // namespace zuli

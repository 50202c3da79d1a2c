#pragma once

#include <cstdint>
#include <functional>

namespace zuli
{
// A monotonic clock as a 64-bit count of nanoseconds. The schedulers read time only through one of these, so
// tests can drive them on simulated time instead of sleeping.
using TimeSource = std::function<std::int64_t()>;

// The steady clock of the machine.
TimeSource steadyTimeSource();

// Seconds to nanoseconds, truncated toward zero. Durations beyond the 64-bit range saturate and NaN counts as 0,
// so no script value can make the conversion undefined.
std::int64_t secondsToNanos(double seconds);

// Adds without wrapping past the 64-bit range.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);
} // namespace zuli

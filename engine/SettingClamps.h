#pragma once

#include <algorithm>
#include <cmath>

namespace kovo
{
constexpr double kMinFilterFrequencyHz = 20.0;
constexpr double kMaxFilterFrequencyHz = 20000.0;

// A switchable filter's frequency: a positive finite value is clamped to 20..20000 Hz, anything else
// (0, negative, NaN, infinity) is 0, meaning off.
inline double clampFrequencyOrOff(double hz) noexcept
{
    if (!(hz > 0.0) || !std::isfinite(hz))
        return 0.0;
    return std::clamp(hz, kMinFilterFrequencyHz, kMaxFilterFrequencyHz);
}

inline bool isFrequencyOff(double hz) noexcept
{
    return !(hz > 0.0) || !std::isfinite(hz);
}

inline bool allFinite() noexcept
{
    return true;
}

// True when every argument is a finite number: settings refuse NaN and infinity so neither reaches the tape.
template <typename... Rest> bool allFinite(double first, Rest... rest) noexcept
{
    return std::isfinite(first) && allFinite(rest...);
}
} // namespace kovo

#pragma once

#include <cmath>

namespace kovo
{
// -inf dB is silence; NaN stays NaN so that callers can refuse it.
inline double dbToGain(double db) noexcept
{
    if (std::isinf(db) && db < 0.0)
        return 0.0;
    return std::pow(10.0, db / 20.0);
}
} // namespace kovo

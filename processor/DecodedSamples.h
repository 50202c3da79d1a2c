#pragma once

#include <cmath>

// A decoded sample as a loop holds it. Files from outside may hold NaN, infinities or values no audio reaches; a
// loop plays them to the output and into every loop fed from it, so they become silence or the bound. Real
// material (within 80 dB over full scale) passes unchanged. Any thread.
constexpr double kMaxDecodedSampleMagnitude = 10000.0;

inline double loopSampleOf(float sample) noexcept
{
    if (!std::isfinite(sample))
        return 0.0;
    return std::fmax(-kMaxDecodedSampleMagnitude, std::fmin(kMaxDecodedSampleMagnitude, static_cast<double>(sample)));
}

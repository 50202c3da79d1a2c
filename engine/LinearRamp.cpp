/*
 * Sets up the ramp that next() walks: a step per sample, with position counting up to length,
 * where position equal to length means that no ramp is running.
 */
#include "LinearRamp.h"

#include <algorithm>
#include <cmath>

namespace kovo
{
void LinearRamp::setTarget(double value) noexcept
{
    target = value;
    if (length < 2 || std::abs(value - current) <= threshold)
    {
        current = value;
        position = length;
        step = 0.0;
        return;
    }
    // From 0 to 1 over 4 samples the step is 0.25; next() assigns the target itself on the fourth,
    // so no rounding error remains.
    step = (value - current) / length;
    position = 0;
}

void LinearRamp::setRampSeconds(double seconds, double sampleRate) noexcept
{
    seconds = std::max(seconds, 0.0);
    if (seconds <= 0.0 || sampleRate <= 0.0)
    {
        length = 1;
        position = 1;
        step = 0.0;
        current = target;
        return;
    }
    const auto samples = static_cast<std::uint32_t>(std::llround(seconds * sampleRate));
    length = std::max<std::uint32_t>(1, samples);
    if (samples > 1)
    {
        position = 0;
        step = (target - current) / length;
    }
    else
    {
        current = target;
        position = length;
        step = 0.0;
    }
}

void LinearRamp::reset(double value) noexcept
{
    current = value;
    target = value;
    step = 0.0;
    position = length;
}
} // namespace kovo

/*
 * Winds a voice's speed from one value to another: start fixes the logs and the step of a ramp,
 * advance moves along it, and setNow ends it or jumps, leaving rampActive false so that next
 * answers tapeSpeed unchanged.
 */
#include "TapeSpeedRamp.h"

#include <algorithm>
#include <cmath>

namespace kovo
{
namespace
{
constexpr double kSpeedEpsilon = 1e-12;

double clampSpeed(double speed) noexcept
{
    return std::clamp(speed, TapeSpeedRamp::kMinSpeed, TapeSpeedRamp::kMaxSpeed);
}
} // namespace

void TapeSpeedRamp::setNow(double speed) noexcept
{
    const double s = clampSpeed(speed);
    tapeSpeed = targetSpeed = s;
    progress = increment = 1.0;
    logStart = std::log(s);
    logDelta = 0.0;
    rampActive = false;
}

void TapeSpeedRamp::start(double from, double to, double rampSeconds, double sampleRate) noexcept
{
    from = clampSpeed(from);
    to = clampSpeed(to);
    targetSpeed = to;
    tapeSpeed = from;
    if (rampSeconds > 0.0 && sampleRate > 0.0 && std::abs(to - from) > kSpeedEpsilon)
    {
        const double samples = rampSeconds * sampleRate;
        progress = 0.0;
        increment = samples > 0.0 ? 1.0 / samples : 0.0;
        logStart = std::log(from);
        logDelta = std::log(to) - std::log(from);
        rampActive = true;
        return;
    }
    setNow(to);
}

double TapeSpeedRamp::advance() noexcept
{
    const double p = std::clamp(progress, 0.0, 1.0);
    // From 1 to 1/128, p = 0.5 gives a weight of 0.5 and a speed of exp(-log(128) / 2), about
    // 0.088.
    tapeSpeed = std::exp(logStart + (3.0 - 2.0 * p) * p * p * logDelta);
    if (p >= 1.0 || increment <= 0.0)
        setNow(targetSpeed);
    else
    {
        progress = std::min(1.0, progress + increment);
        // The ramp's last sample answers the exact target, not the rounded exp of its log.
        if (progress >= 1.0)
            setNow(targetSpeed);
    }
    return tapeSpeed;
}
} // namespace kovo

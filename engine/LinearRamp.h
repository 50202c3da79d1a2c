#pragma once

#include <cmath>
#include <cstdint>

namespace kovo
{
// The smoother of the master levels, the voices' settings and the reverb bus. A new target restarts a
// full-length linear ramp from the current value. Fields are written by setters on any thread and read
// by the audio thread; a sample that sees a half-written ramp is settled by the next call to next().
struct LinearRamp
{
    static constexpr double kArrivalThreshold = 1e-12;

    double current = 0.0;
    double target = 0.0;
    double step = 0.0;
    std::uint32_t length = 1;
    std::uint32_t position = 1;
    double threshold = kArrivalThreshold;

    // Called once per sample: inline, and only a comparison while the ramp has arrived.
    double next() noexcept
    {
        if (length > 1 && position < length && std::abs(target - current) > threshold)
        {
            ++position;
            current += step;
            if (position >= length || std::abs(target - current) <= threshold)
                current = target;
            return current;
        }
        current = target;
        position = length;
        return target;
    }
    // True while next() hands out the target without moving: the ramp has arrived (or has no length).
    bool isSettled() const noexcept
    {
        return !(length > 1 && position < length && (target - current > threshold || current - target > threshold));
    }
    // True when next() changes nothing at all: the target reached and the ramp's run over.
    bool isAtRest() const noexcept { return current == target && (length <= 1 || position >= length); }
    void setTarget(double value) noexcept;
    void setRampSeconds(double seconds, double sampleRate) noexcept;

    // Jump straight to a value with no ramp in progress; the ramp length is kept.
    void reset(double value) noexcept;
};
} // namespace kovo

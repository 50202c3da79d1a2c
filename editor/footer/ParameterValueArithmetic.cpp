/*
 * Moves rates and frequencies by drags and steps, converts between frequencies and notes, and
 * evaluates or re-phases an LFO. A rate moves in semitones of its magnitude until it is close to
 * zero, where it moves linearly because a logarithmic step can't reach or cross zero. Frequencies
 * move by a constant ratio. rephaseLfo inverts the angle formula of lfoAngleAt, so both must keep
 * the same period floor and phase term.
 */
#include "ParameterValueArithmetic.h"

#include "ControlKinds.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kMinimumPeriodSeconds = 0.001;
constexpr double kMinRate = -4.0;
constexpr double kMaxRate = 4.0;
// Below this magnitude the rate steps linearly, so it can pass through zero into reverse.
constexpr double kLinearRateZone = 0.125;

// The ratio is about 1.0595 up and 0.9439 down. A direction of 0 counts as down, so callers deal
// with zero first.
double semitoneRatio(double direction) noexcept
{
    return std::pow(2.0, (direction > 0.0 ? 1.0 : -1.0) / 12.0);
}
} // namespace

double roundHalfAwayFromZero(double value) noexcept
{
    return std::round(value);
}

double roundHalfToEven(double value) noexcept
{
    // std::nearbyint follows the current rounding mode; ties go to even in the default one, so
    // 36.5 gives 36 where std::round gives 37.
    return std::nearbyint(value);
}

double lfoValueAt(const LfoState& lfo, double seconds) noexcept
{
    LfoState evaluated = lfo;
    evaluated.initialized = true;
    return lfoValue(evaluated, seconds);
}

double lfoAngleAt(const LfoState& lfo, double seconds) noexcept
{
    return seconds * kTwoPi / std::max(lfo.period, kMinimumPeriodSeconds) + lfo.phase;
}

void rephaseLfo(LfoState& lfo, double seconds, double target, double referenceAngle) noexcept
{
    const double lo = std::min(lfo.min, lfo.max);
    const double hi = std::max(lfo.min, lfo.max);
    if (hi - lo <= 1e-9)
        return;
    const double normalised = std::clamp((std::clamp(target, lo, hi) - lo) / (hi - lo), 0.0, 1.0);
    // asin yields the rising branch, and kPi - theta has the same sine on the falling one. For a
    // range of 0..10 and target 7.5, the sine is 0.5 and the candidates are 30 and 150 degrees.
    const double theta = std::asin(std::clamp(2.0 * normalised - 1.0, -1.0, 1.0));
    // atan2 wraps the difference to half a turn at most, so whole turns in referenceAngle don't
    // matter.
    const auto distance = [referenceAngle](double angle)
    { return std::abs(std::atan2(std::sin(referenceAngle - angle), std::cos(referenceAngle - angle))); };
    const double mirrored = kPi - theta;
    const double chosen = distance(theta) <= distance(mirrored) ? theta : mirrored;
    // Removing the angle accumulated by this time makes lfoAngleAt return the chosen angle at the
    // same seconds.
    lfo.phase = chosen - seconds * kTwoPi / std::max(lfo.period, kMinimumPeriodSeconds);
}

double rateFromPosition(double position) noexcept
{
    constexpr std::array<double, 6> kDetents = {1.0, 0.5, 0.25, -0.25, -0.5, -1.0};
    constexpr double kSnapDistance = 0.025;
    constexpr double kPullDistance = 0.18;
    constexpr double kPullStrength = 0.72;

    const double p = std::clamp(position, 0.0, 1.0);
    double rate = 4.0 - 8.0 * p;
    double detent = kDetents[0];
    for (const double candidate : kDetents)
        if (std::abs(rate - candidate) < std::abs(rate - detent))
            detent = candidate;
    const double distance = std::abs(rate - detent);
    if (distance <= kSnapDistance)
        rate = detent;
    else if (distance < kPullDistance)
    {
        // The pull fades out smoothly and is gone at kPullDistance, so the rate doesn't jump
        // there. At rate 1.09, c and smooth are 0.5, the offset is scaled by 0.64 and the result
        // is 1.0576.
        const double c = std::clamp(distance / kPullDistance, 0.0, 1.0);
        const double smooth = c * c * (3.0 - 2.0 * c);
        rate = detent + (rate - detent) * (1.0 - (1.0 - smooth) * kPullStrength);
    }
    return std::clamp(rate, kMinRate, kMaxRate);
}

double stepRateFine(double rate, double steps) noexcept
{
    const double current = std::clamp(rate, kMinRate, kMaxRate);
    if (steps == 0.0)
        return current;
    const double direction = steps > 0.0 ? 1.0 : -1.0;
    const double count = std::max(1.0, std::floor(std::abs(steps) + 1e-9));
    const double sign = current >= 0.0 ? 1.0 : -1.0;
    const bool towardsZero = sign * direction < 0.0;
    // At the zone's edge the direction decides: towards zero is linear, away from it is in
    // semitones. From 0.01, two steps down give -0.01.
    if (std::abs(current) < kLinearRateZone || (std::abs(current) <= kLinearRateZone + 1e-9 && towardsZero))
        return std::clamp(roundHalfAwayFromZero((current + direction * 0.01 * count) * 100.0) / 100.0, kMinRate,
                          kMaxRate);
    double semis = std::abs(current) > 1e-12 ? 12.0 * std::log2(std::abs(current)) : 0.0;
    // The magnitude snaps to the 0.1-semitone grid before moving. With a negative rate, a step up
    // shrinks the magnitude: -1 becomes about -0.994. The lower clamp stops a large step at 0.125
    // instead of letting it skip the linear zone.
    semis = roundHalfAwayFromZero(semis / 0.1) * 0.1 + sign * direction * count * 0.1;
    return std::clamp(sign * std::clamp(std::pow(2.0, semis / 12.0), kLinearRateZone, kMaxRate), kMinRate, kMaxRate);
}

double stepFrequency(double value, double direction, double min, double max) noexcept
{
    const double current = std::clamp(value > 0.0 ? value : min, min, max);
    if (direction == 0.0)
        return current;
    return std::clamp(current * semitoneRatio(direction), min, max);
}

double stepKeepFrequency(double value, double steps, double off, double min, double max) noexcept
{
    if (steps == 0.0)
        return value;
    const bool up = steps > 0.0;
    const int count = static_cast<int>(std::min(std::floor(std::abs(steps) + 1e-9), 1e6));
    const bool on = value > 0.0 && std::isfinite(value);
    double g = 0.0;
    int n = 0;
    // Off acts as the position above max. From off, a step up stays off, the first step down lands
    // on max, and the other count - 1 steps are semitones; three steps down end two semitones
    // below max.
    if (on)
    {
        g = std::clamp(value, min, max);
        n = std::max(1, count);
    }
    else
    {
        if (up)
            return off;
        if (count <= 1)
            return max;
        g = max;
        n = count - 1;
    }
    for (int i = 0; i < n; ++i)
    {
        g = std::clamp(g > 0.0 ? g : min, min, max);
        g = std::clamp(g * semitoneRatio(up ? 1.0 : -1.0), min, max);
        if (up && g >= max - 1e-9)
            return off;
    }
    return std::clamp(g, min, max);
}

int frequencyToMidiNote(double hz) noexcept
{
    constexpr double kLowestNote = 24.0;
    constexpr double kHighestNote = 60.0;
    constexpr int kDefaultNote = 36;
    if (!(hz > 0.0))
        return kDefaultNote;
    const double note = roundHalfToEven(12.0 * std::log2(hz / 440.0) + 69.0);
    return static_cast<int>(std::clamp(note, kLowestNote, kHighestNote));
}

double midiNoteToFrequency(int note) noexcept
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

double semitonesOf(double ratio) noexcept
{
    return ratio <= 1e-12 ? 0.0 : 12.0 * std::log2(ratio);
}

bool approximatelyEqual(double a, double b) noexcept
{
    return std::abs(a - b) <= 1e-6;
}

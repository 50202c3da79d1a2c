/*
 * Works out a parameter's next value, either from a number of steps or from a position between 0
 * and 1. steppedParameterValue and parameterValueFromPosition pick a rule by kind; kinds without a
 * rule of their own move by their table step or along a straight line. FooterQuantize turns tempo
 * and mode into a grid in seconds, which the quantised rules receive as q, with 0 meaning no grid.
 * KeyStepAccelerator and WindowPushThrottle are the stateful part: each compares a call with what
 * it remembered from an earlier one.
 */
#include "ParameterStepRules.h"

#include "FooterParameterKinds.h"
#include "ParameterValueArithmetic.h"

#include "ControlKinds.h"
#include "GlobalSettings.h"
#include "LoopSettings.h"

#include <algorithm>
#include <cmath>

namespace
{
namespace k = control_kind;

constexpr double kMaxQuantizedLengthSeconds = 600.0;
constexpr double kMaxResetEverySeconds = 60.0;
constexpr double kLengthKneeSeconds = 2.0;
constexpr double kMinRate = -4.0;
constexpr double kMaxRate = 4.0;
// Rates closer to zero than this step linearly, because a scale in octaves never reaches zero.
constexpr double kLinearRateZone = 0.125;
// A scale tone is searched this many octaves either side of the current one.
constexpr int kScaleSearchOctaves = 8;

double wholeMilliseconds(double seconds) noexcept
{
    return roundHalfAwayFromZero(seconds * 1000.0) / 1000.0;
}

// Drops the fraction but answers at least 1: 0.3 gives 1 and 2.7 gives 2. The small offset saves a
// count that rounding left just under a whole number, and the cap keeps the cast within int.
int wholeSteps(double steps) noexcept
{
    return static_cast<int>(std::clamp(std::floor(std::abs(steps) + 1e-9), 1.0, 1e6));
}

// The rate scale's tones (12 j + degree) around the octave of m, in rising order.
std::vector<double> scaleTonesAround(double m, int rateScaleMode)
{
    std::vector<double> tones;
    // floor, not truncation, so that negative m finds its octave: -5 lies in octave -1.
    const int octave = static_cast<int>(std::floor(m / 12.0));
    for (int j = octave - kScaleSearchOctaves; j <= octave + kScaleSearchOctaves; ++j)
        for (const int degree : rateScaleDegrees(rateScaleMode))
            tones.push_back(12.0 * j + degree);
    std::sort(tones.begin(), tones.end());
    // Degree 12 of one octave equals degree 0 of the next. Both are exact whole numbers, so after
    // sorting unique removes the repeats.
    tones.erase(std::unique(tones.begin(), tones.end()), tones.end());
    return tones;
}

// One scale degree from m: first onto the nearest tone when m lies between tones, then to the next tone up
// (growing) or down. m stays when no tone is found.
double stepScaleTone(double m, bool growing, int rateScaleMode)
{
    const auto tones = scaleTonesAround(m, rateScaleMode);
    double nearest = m;
    double nearestDistance = INFINITY;
    bool onTone = false;
    for (const double tone : tones)
    {
        const double distance = std::abs(tone - m);
        if (distance <= 1e-6)
            onTone = true;
        // Between two equally near tones the one in the direction of the step wins.
        const bool tie = std::abs(distance - nearestDistance) <= 1e-6;
        if ((!tie && distance < nearestDistance) || (tie && growing && tone > nearest))
        {
            nearest = tone;
            nearestDistance = distance;
        }
    }
    // In the major scale m = 3 is equally near 2 and 4. Growing snaps to 4 and returns 5;
    // shrinking snaps to 2 and returns 0.
    if (!onTone && nearestDistance < INFINITY)
        m = nearest;
    if (growing)
    {
        for (const double tone : tones)
            if (tone > m + 1e-6)
                return tone;
        return m;
    }
    for (auto it = tones.rbegin(); it != tones.rend(); ++it)
        if (*it < m - 1e-6)
            return *it;
    return m;
}

double stepQuantizedUnits(double value, int direction, double q, double lowest, double highest) noexcept
{
    // Rounds in the direction of travel: with q = 0.5, 1.2 goes up to 1.5 or down to 1.0. The 1e-9
    // keeps a value already on the grid from slipping a further unit through rounding error.
    const double units = direction > 0 ? std::ceil(value / q - 1e-9) : std::floor(value / q + 1e-9);
    return std::max(lowest, std::min(units * q, highest));
}
} // namespace

double FooterQuantize::beatsPerMinute() const noexcept
{
    // Whole beats per minute from 1 to 300, so 119.6 counts as 120 and the divisions by this tempo
    // never meet zero.
    return roundHalfAwayFromZero(std::clamp(bpm, 1.0, 300.0));
}

double FooterQuantize::stepSeconds() const noexcept
{
    if (mode == 0)
        return 0.0;
    const auto clampedMode = static_cast<std::uint8_t>(clampLengthQuantizeMode(mode));
    // The fraction is of a bar of four beats: a quarter of it at 120 BPM is 0.25 * 4 * 60 / 120 =
    // 0.5 s.
    return lengthQuantizeFraction(clampedMode) * 4.0 * 60.0 / beatsPerMinute();
}

double FooterQuantize::beatsOf(double seconds) const noexcept
{
    return beatsPerMinute() * seconds / 60.0;
}

double FooterQuantize::secondsOfBeats(double beats) const noexcept
{
    return beats * 60.0 / beatsPerMinute();
}

double quantizeLoopLength(double seconds, double q) noexcept
{
    if (q > 0.0)
    {
        // With q = 0.5, 1.3 s is 2.6 units, rounds to 3 and gives 1.5 s. The result is at least
        // one unit, so a quantised length cannot become 0.
        const double units = roundHalfAwayFromZero(std::clamp(seconds, q, kMaxQuantizedLengthSeconds) / q);
        return std::max(q, std::min(units * q, kMaxQuantizedLengthSeconds));
    }
    if (seconds < 0.0)
        return 0.0;
    return std::min(seconds, kMaxQuantizedLengthSeconds);
}

double quantizeResetEvery(double seconds, double q) noexcept
{
    const double a = std::clamp(seconds, 0.0, kMaxResetEverySeconds);
    if (!(q > 0.0))
        return a;
    // Unlike a length, this may be 0: with q = 2, 1.0 s falls to 0 while 1.1 s becomes 2 s.
    if (a <= q / 2.0)
        return 0.0;
    // A unit longer than the 60 s limit is cut to that limit.
    return std::max(std::min(q, kMaxResetEverySeconds),
                    std::min(roundHalfAwayFromZero(a / q) * q, kMaxResetEverySeconds));
}

double stepLoopLength(double current, int direction, int steps, double minimum, double maximum) noexcept
{
    const double lo = std::min(minimum, maximum);
    const double hi = std::max(minimum, maximum);
    // Steps are 1 ms below the knee and 0.1 s above it. The clamp moves the knee to the nearest
    // limit when 2 s lies outside the allowed lengths.
    const double knee = std::clamp(kLengthKneeSeconds, lo, hi);
    double g = std::clamp(current, lo, hi);
    // Taken one step at a time, since the step size can change on the way: from 2.05 s two steps
    // down stop at the knee, 2.0, and then reach 1.999.
    for (int i = 0; i < steps; ++i)
    {
        if (direction < 0)
            g = g > knee + 1e-12 ? std::max(knee, g - 0.1) : g - 0.001;
        else
            g = g < knee - 1e-12 ? std::min(knee, g + 0.001) : g + 0.1;
        g = std::clamp(g, lo, hi);
    }
    // Removes the error that repeated additions of 0.001 build up. Lengths above the knee are not
    // rounded.
    if (g <= knee + 1e-12)
        g = std::clamp(wholeMilliseconds(g), lo, knee);
    return std::clamp(g, lo, hi);
}

double stepQuantizedLoopLength(double current, int direction, int steps, double q) noexcept
{
    // The current length is snapped first and moved afterwards: with q = 0.5, 1.3 s counts as 1.5
    // and one step up gives 2.0.
    const double target = quantizeLoopLength(current, q) + direction * q * steps;
    if (!(q > 0.0))
        return std::clamp(target, 0.0, kMaxQuantizedLengthSeconds);
    const double bounded = target < q ? q : std::min(target, kMaxQuantizedLengthSeconds);
    // The 600 s limit need not lie on the grid. With q = 7 a step down from 600 reaches 593, which
    // is floored to 588, a multiple of q again.
    return stepQuantizedUnits(bounded, direction, q, q, kMaxQuantizedLengthSeconds);
}

double stepQuantizedResetEvery(double current, int direction, int steps, double q) noexcept
{
    double e = std::clamp(quantizeResetEvery(current, q) + direction * q * steps, 0.0, kMaxResetEverySeconds);
    if (!(q > 0.0))
        return e;
    const double oneUnit = std::min(kMaxResetEverySeconds, q);
    if (direction > 0 && e <= 0.0)
        return oneUnit;
    // A step down from one unit has to end at 0; the clamp to oneUnit below would otherwise lift
    // it back up.
    if (direction < 0 && e < q - 1e-9)
        return 0.0;
    return stepQuantizedUnits(std::clamp(e, oneUnit, kMaxResetEverySeconds), direction, q, oneUnit,
                              kMaxResetEverySeconds);
}

// Semitones above the octave's root, with both ends included. Any mode other than 2 or 3 gets the
// major scale. The lists are static, so the returned reference stays valid.
const std::vector<int>& rateScaleDegrees(int rateScaleMode) noexcept
{
    static const std::vector<int> kMajor = {0, 2, 4, 5, 7, 9, 11, 12};
    static const std::vector<int> kNaturalMinor = {0, 2, 3, 5, 7, 8, 10, 12};
    static const std::vector<int> kMajorSeventh = {0, 4, 7, 11, 12};
    if (rateScaleMode == 2)
        return kNaturalMinor;
    if (rateScaleMode == 3)
        return kMajorSeventh;
    return kMajor;
}

double stepRateOnScale(double rate, double steps, int rateScaleMode) noexcept
{
    if (rateScaleMode == 0)
        return stepRateFine(rate, steps);
    const double r = std::clamp(rate, kMinRate, kMaxRate);
    if (steps == 0.0)
        return r;
    const double d = steps > 0.0 ? 1.0 : -1.0;
    const int n = wholeSteps(steps);
    const double s = r >= 0.0 ? 1.0 : -1.0;
    // Near zero the rate moves in hundredths and can change sign: 0.01 with two steps down becomes
    // -0.01. Exactly at the edge only a step towards zero is linear; a step outwards uses the
    // scale.
    if (std::abs(r) < kLinearRateZone || (std::abs(r) <= kLinearRateZone + 1e-9 && s * d < 0.0))
        return std::clamp(roundHalfAwayFromZero((r + d * 0.01 * n) * 100.0) / 100.0, kMinRate, kMaxRate);
    // Semitones relative to a rate of 1, ignoring the sign: 2.0 is 12 and 0.5 is -12.
    double m = std::abs(r) > 1e-12 ? 12.0 * std::log2(std::abs(r)) : 0.0;
    // Growing refers to the magnitude. A step up from -1 shrinks it, so the major scale goes to
    // semitone -1 and the rate to about -0.944.
    const bool growing = s * d >= 0.0;
    for (int i = 0; i < n; ++i)
        m = stepScaleTone(m, growing, rateScaleMode);
    // Scale steps stop at a magnitude of 0.125, and the sign taken off earlier is put back.
    return std::clamp(s * std::clamp(std::pow(2.0, m / 12.0), kLinearRateZone, kMaxRate), kMinRate, kMaxRate);
}

std::optional<double> steppedParameterValue(int kind, double current, double steps, const StepContext& context)
{
    const int direction = steps >= 0.0 ? 1 : -1;
    // Kinds that use n move by whole units, while the table rule at the end takes fractional steps
    // as they are.
    const int n = wholeSteps(steps);
    const double q = context.quantize.stepSeconds();
    switch (kind)
    {
    case k::kPreset:
        return std::nullopt;
    case k::kQuantizeResolution:
        return std::clamp(current + direction * n, 0.0, 6.0);
    case k::kLoopLength:
        if (context.quantize.isOn())
            return stepQuantizedLoopLength(current, direction, n, q);
        // The upper limit depends on where the window starts, so that the stepped length still
        // fits in the loop.
        return stepLoopLength(current, direction, n, kMinLoopLengthSeconds,
                              loopLengthMaximum(context.loopDurationSeconds, context.loopStartSeconds));
    case k::kResetEvery:
        if (context.quantize.isOn())
            return stepQuantizedResetEvery(current, direction, n, q);
        break;
    case k::kRate:
        return stepRateOnScale(current, steps, context.rateScaleMode);
    case k::kBassFrequency:
        // Moves by 1 however many steps are asked for, so acceleration has no effect on it.
        return current + (steps > 0.0 ? 1.0 : -1.0);
    case k::kPostLowpass:
    case k::kPostHighpass:
    case k::kReverbInputLowpass:
    case k::kReverbInputHighpass:
    case k::kReverbDamping:
    case k::kReverbModFrequency:
        return stepFrequency(current, steps, parameterMinimum(kind), tableMaximum(kind));
    case k::kRecordKeepFrequency:
        return stepKeepFrequency(current, steps, 0.0, parameterMinimum(kind), tableMaximum(kind));
    default:
        break;
    }
    // Not limited to the kind's range, unlike the length and frequency rules above; the caller has
    // to bound it.
    return current + parameterStep(kind) * steps;
}

double volumeDbFromPosition(double position) noexcept
{
    constexpr double kTopDb = 12.0;
    const double p = std::clamp(position, 0.0, 1.0);
    // The upper half is linear in decibels: 0 gives 12 dB, 0.25 gives 6 and 0.5 gives 0. The lower
    // half is linear in gain, so 0.75 is a gain of 0.5, about -6 dB. Both halves meet at 0 dB.
    if (p <= 0.5)
        return kTopDb - 2.0 * kTopDb * p;
    const double gain = 1.0 - 2.0 * (p - 0.5);
    // The logarithm of a zero gain would be minus infinity, so the bottom of the travel answers
    // the lowest volume directly.
    if (gain <= 1e-8)
        return kMinVolumeDb;
    return std::max(20.0 * std::log10(gain), kMinVolumeDb);
}

std::optional<double> parameterValueFromPosition(int kind, double position, double minimum, double maximum,
                                                 const FooterQuantize& quantize)
{
    const double p = std::clamp(position, 0.0, 1.0);
    // Position 0 is the maximum and 1 the minimum.
    const double linear = minimum + (maximum - minimum) * (1.0 - p);
    switch (kind)
    {
    case k::kPreset:
        return std::nullopt;
    case k::kRate:
        return rateFromPosition(p);
    case k::kVolume:
        return volumeDbFromPosition(p);
    case k::kLoopLength:
    {
        // A quantised length comes back straight from the line without rounding to the grid,
        // whereas Reset Every is rounded here.
        if (quantize.isOn())
            return linear;
        // The top 70 % of the drag sweeps the long lengths, the bottom 30 % the short ones below the knee.
        constexpr double kLongShare = 0.7;
        const double knee = std::clamp(kLengthKneeSeconds, minimum, maximum);
        double value = linear;
        // With a maximum of 10 s and the knee at 2 s, position 0.35 is halfway through the long
        // share and gives 6 s. When the maximum does not exceed the knee, the whole travel stays
        // linear.
        if (maximum > knee + 1e-12)
            value = p <= kLongShare ? maximum - (maximum - knee) * p / kLongShare
                                    : knee - (knee - minimum) * (p - kLongShare) / (1.0 - kLongShare);
        if (value <= knee + 1e-12)
            value = std::clamp(wholeMilliseconds(value), minimum, knee);
        return value;
    }
    case k::kResetEvery:
        if (quantize.isOn())
            return quantizeResetEvery(linear, quantize.stepSeconds());
        return linear;
    default:
        return linear;
    }
}

double KeyStepAccelerator::accelerate(double step, int directionId, double nowMilliseconds) noexcept
{
    constexpr double kRepeatWindowMilliseconds = 160.0;
    // The factor stops growing at 28 repeats; counting further only risks overflow.
    constexpr int kMostCountedRepeats = 1000;
    // Only the same direction within 160 ms of the previous step counts as a repeat. The factor
    // grows by 0.25 each time, so the fifth quick step in a row is doubled, and it stops at 8.
    if (directionId == lastDirectionId && nowMilliseconds - lastStepMilliseconds < kRepeatWindowMilliseconds)
        repeatCount = std::min(repeatCount + 1, kMostCountedRepeats);
    else
    {
        lastDirectionId = directionId;
        repeatCount = 0;
    }
    // Updated on every call, so the window measures the gap between neighbouring steps and not the
    // time since the first.
    lastStepMilliseconds = nowMilliseconds;
    return step * std::clamp(1.0 + 0.25 * repeatCount, 1.0, 8.0);
}

bool WindowPushThrottle::shouldPush(bool windowEdited, double now, double startSeconds, double lengthSeconds,
                                    double spanSeconds) const noexcept
{
    constexpr double kPushIntervalSeconds = 0.125;
    // The first push, and any push not caused by a window edit, goes through at once.
    if (!windowEdited || !pushed)
        return true;
    const bool waited = now - lastPushSeconds >= kPushIntervalSeconds;
    // Movement of either edge value is enough, but it is measured from the last push, so slow
    // changes add up until they reach spanSeconds.
    const bool moved = std::abs(startSeconds - lastStartSeconds) >= spanSeconds ||
                       std::abs(lengthSeconds - lastLengthSeconds) >= spanSeconds;
    return waited && moved;
}

// Has to follow each push that is made, because shouldPush records nothing; without it the
// interval and movement would be compared with an older push.
void WindowPushThrottle::notePush(double now, double startSeconds, double lengthSeconds) noexcept
{
    pushed = true;
    lastPushSeconds = now;
    lastStartSeconds = startSeconds;
    lastLengthSeconds = lengthSeconds;
}

/*
 * Edits the range, period and phase of an LfoState that the caller owns; nothing is kept here
 * between calls. The swing is a sine centred between min and max, and its angle at a time is phase
 * plus time multiplied by 2 pi / period. A change of period or range therefore moves the output
 * unless the phase is corrected too, which is why the period, bound and drag edits all take the
 * current time.
 */
#include "ParameterLfoEditing.h"

#include "FooterParameterKinds.h"
#include "ParameterValueArithmetic.h"

#include <algorithm>
#include <cmath>

namespace
{
namespace k = control_kind;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kShortestPeriodSeconds = 0.1;
constexpr double kLongestPeriodSeconds = 120.0;
constexpr double kFirstPeriodSeconds = 20.0;
constexpr double kFirstPeriodSpreadSeconds = 20.0;
constexpr double kVolumeSwingDb = 3.6;
constexpr double kShortestSweptLengthSeconds = 1.0;

void orderBounds(LfoState& lfo)
{
    if (lfo.min > lfo.max)
        std::swap(lfo.min, lfo.max);
}

// Radians per second. The floor on the period keeps a period of 0 from dividing by zero.
double angleRate(double period, double shortest)
{
    return kTwoPi / std::max(period, shortest);
}
} // namespace

void initializeLfoAround(LfoState& lfo, int kind, double value, double minimum, double maximum, juce::Random& random)
{
    // A range that already exists is kept, so calling this again is harmless.
    if (lfo.initialized)
        return;
    const double c = std::clamp(value, minimum, maximum);
    if (kind == k::kLoopLength)
    {
        const double shortest = std::max(kShortestSweptLengthSeconds, minimum);
        lfo.min = c < shortest ? shortest : std::min(maximum, c);
        lfo.max = maximum;
    }
    else if (kind == k::kRate && std::abs(c) > 1e-12)
    {
        // Rate moves by a ratio, not a difference: 1.0 gets about 0.9942 to 1.0058. For a negative
        // rate the two products come out in reverse order, which orderBounds puts right. A rate of
        // 0 would get no width this way and takes the general branch.
        const double tenthOfSemitone = std::pow(2.0, 1.0 / 120.0);
        lfo.min = std::clamp(c / tenthOfSemitone, minimum, maximum);
        lfo.max = std::clamp(c * tenthOfSemitone, minimum, maximum);
    }
    else if (kind == k::kVolume)
    {
        lfo.min = std::clamp(c - kVolumeSwingDb, minimum, maximum);
        lfo.max = std::clamp(c + kVolumeSwingDb, minimum, maximum);
    }
    else
    {
        // A range of 0..60 gives a width of 6 when the step is smaller, so a value of 3 starts
        // with 0..9 after clamping.
        const double width = std::max(parameterStep(kind), 0.1 * std::max(maximum - minimum, 1e-6));
        lfo.min = std::clamp(c - width, minimum, maximum);
        lfo.max = std::clamp(c + width, minimum, maximum);
    }
    orderBounds(lfo);
    lfo.period = kFirstPeriodSeconds + kFirstPeriodSpreadSeconds * random.nextDouble();
    lfo.phase = kTwoPi * random.nextDouble();
    lfo.initialized = true;
}

void widenLfoRange(LfoState& lfo, int kind, double value, double minimum, double maximum)
{
    if (!isLfoCapable(kind) || lfo.enabled || !lfo.initialized)
        return;
    const double lo = std::min(minimum, maximum);
    const double hi = std::max(minimum, maximum);
    lfo.min = std::clamp(std::min(value, lfo.min), lo, hi);
    lfo.max = std::clamp(std::max(value, lfo.max), lo, hi);
    orderBounds(lfo);
}

bool copyLfoIfChanged(const LfoState& source, LfoState& target)
{
    // Written as a negated comparison so that a NaN counts as different and gets copied.
    const auto differs = [](double a, double b) { return !(std::abs(a - b) <= 1e-9); };
    const bool changed = source.enabled != target.enabled || source.initialized != target.initialized ||
                         differs(source.min, target.min) || differs(source.max, target.max) ||
                         differs(source.period, target.period) || differs(source.phase, target.phase);
    if (changed)
        target = source;
    return changed;
}

void adjustLfoPeriod(LfoState& lfo, double steps, double now)
{
    constexpr double kShortestEvaluatedPeriod = 0.001;
    const double period = lfo.period;
    const double adjusted = std::clamp(period + 0.1 * steps, kShortestPeriodSeconds, kLongestPeriodSeconds);
    // Adds the old angle at now and takes off the new one. At now = 10 a period going from 20 to
    // 25 s turns pi into 0.8 pi, so the phase gains 0.2 pi.
    lfo.phase +=
        now * angleRate(period, kShortestEvaluatedPeriod) - now * angleRate(adjusted, kShortestEvaluatedPeriod);
    lfo.period = adjusted;
}

void adjustLfoBound(LfoState& lfo, LfoBound bound, double steps, double step, double minimum, double maximum,
                    double value, double now)
{
    if (bound == LfoBound::maximum)
    {
        lfo.max = std::clamp(lfo.max + step * steps, minimum, maximum);
        // With min 2 and max 3, two steps of -1 bring max to 1 and pull min down to 1 as well.
        if (lfo.max < lfo.min)
            lfo.min = lfo.max;
    }
    else
    {
        lfo.min = std::clamp(lfo.min + step * steps, minimum, maximum);
        if (lfo.min > lfo.max)
            lfo.max = lfo.min;
    }
    // Comes last because the phase has to fit the final bounds.
    rephaseLfo(lfo, now, value, lfoAngleAt(lfo, now));
}

void resumeLfoAfterDrag(LfoState& lfo, double x, double minimum, double maximum, double step, double now)
{
    constexpr double kShortestResumedPeriod = 1e-6;
    double a = std::clamp(std::min(x, lfo.min), minimum, maximum);
    double b = std::clamp(std::max(x, lfo.max), minimum, maximum);
    if (a > b)
        std::swap(a, b);
    // A range without width cannot be inverted below. If a already sits at maximum, b cannot grow
    // and the phase stays as it was.
    if (b - a < 1e-9)
        b = std::clamp(a + step, minimum, maximum);
    const double half = (b - a) / 2.0;
    // Solves centre + half * sin(angle) = x. In a range of 0..10, x = 7.5 gives asin(0.5), or pi /
    // 6. asin answers within -pi/2..pi/2, where the sine rises, and the clamp keeps its argument
    // valid when x lies outside the limits.
    if (half > 1e-9)
        lfo.phase = std::asin(std::clamp((x - (a + b) / 2.0) / half, -1.0, 1.0)) -
                    now * angleRate(lfo.period, kShortestResumedPeriod);
    lfo.min = a;
    lfo.max = b;
    lfo.enabled = true;
}

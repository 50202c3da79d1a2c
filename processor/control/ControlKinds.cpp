#include "ControlKinds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace
{
using G = GlobalSettingsPatch;

constexpr int kFirstGlobalKind = 50;
constexpr std::array<std::optional<double> G::*, 16> kGlobalFields = {
    &G::recordThresholdDb,
    &G::lengthQuantizeBpm,
    &G::inputDb,
    &G::dryDb,
    &G::wetDb,
    &G::reverbPredelayMs,
    &G::reverbInputAmountPercent,
    &G::reverbInputLowpassHz,
    &G::reverbInputHighpassHz,
    &G::reverbDampingHz,
    &G::reverbModFrequencyHz,
    &G::reverbModDepthMs,
    nullptr, // global LFO
    nullptr, // rate scale
    nullptr, // record truncation
    &G::reverbShimmerPercent,
};
} // namespace

std::optional<double> GlobalSettingsPatch::*globalKindField(int kind) noexcept
{
    if (kind < kFirstGlobalKind || kind > control_kind::kLastKind)
        return nullptr;
    return kGlobalFields[static_cast<std::size_t>(kind - kFirstGlobalKind)];
}

namespace
{
constexpr double kTwoPi = 6.283185307179586;
constexpr double kMinimumPeriodSeconds = 0.001;

double midiNoteToHz(double note) noexcept
{
    return 440.0 * std::pow(2.0, (std::nearbyint(note) - 69.0) / 12.0);
}

std::int32_t roundedToEven(double value) noexcept
{
    const double rounded = std::nearbyint(value);
    if (std::isnan(rounded))
        return 0;
    return static_cast<std::int32_t>(std::clamp(rounded, -2147483648.0, 2147483647.0));
}
} // namespace

WindowWrite setLoopControlFromParameter(LoopControlValues& values, int kind, double value,
                                        std::optional<int> inputSourceLoopNumber) noexcept
{
    switch (kind)
    {
    case control_kind::kBassFrequency:
        values.tapeBassFrequency = midiNoteToHz(value);
        return WindowWrite::none;
    case control_kind::kTapeStop:
        values.tapeStopMode = roundedToEven(value);
        return WindowWrite::none;
    case control_kind::kMidiChannel:
        values.midiChannelMode = roundedToEven(value);
        return WindowWrite::none;
    case control_kind::kNoteMode:
        values.noteMode = roundedToEven(value);
        return WindowWrite::none;
    case control_kind::kRecordMode:
        values.recordMode = roundedToEven(value);
        return WindowWrite::none;
    case control_kind::kDawSync:
        values.dawSyncEnabled = value >= 0.5;
        return WindowWrite::none;
    default:
        control_kind_detail::writeSharedKind(values, kind, value, inputSourceLoopNumber);
        return control_kind_detail::windowWriteOf(kind);
    }
}

double loopParameterValue(const LoopControlValues& values, int kind, std::optional<int> inputSourceLoopNumber) noexcept
{
    switch (kind)
    {
    case control_kind::kBassFrequency:
        return values.tapeBassFrequency > 0.0
                   ? std::nearbyint(69.0 + 12.0 * std::log2(values.tapeBassFrequency / 440.0))
                   : 0.0;
    case control_kind::kTapeStop:
        return values.tapeStopMode;
    case control_kind::kMidiChannel:
        return values.midiChannelMode;
    case control_kind::kNoteMode:
        return values.noteMode;
    case control_kind::kRecordMode:
        return values.recordMode;
    case control_kind::kDawSync:
        return values.dawSyncEnabled ? 1.0 : 0.0;
    default:
        break;
    }
    if (kind >= control_kind::kFirstInputSlot && kind <= control_kind::kLastInputSlot)
    {
        const auto source = inputSourceLoopNumber.value_or(0);
        return source >= 1 && source <= static_cast<int>(kMaxLoops)
                   ? values.loopInputPercentByLoopNumber[static_cast<std::size_t>(source - 1)]
                   : 0.0;
    }
    if (const auto field = loopKindField(kind))
        return values.*field;
    return 0.0;
}

std::optional<int> parameterKindForIndex(int index) noexcept
{
    // Parameter order and footer order differ in the first twenty-four parameters.
    constexpr std::array<int, 24> kFirstKinds = {0,  1,  5,  4,  3,  2,  8,  6,  10, 11, 12, 13,
                                                 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 7,  9};
    if (index < 0 || index > control_kind::kLastLoopKind)
        return std::nullopt;
    if (index < static_cast<int>(kFirstKinds.size()))
        return kFirstKinds[static_cast<std::size_t>(index)];
    return index;
}

namespace
{
// sin(2π · turns) without std::sin, which at a clock's large arguments costs a slow reduction and a switch of the
// rounding mode on every call: the whole turns are dropped and the rest folded into the quarter turn either side of
// zero, where the odd Taylor terms up to x^21 leave an error far below 1e-15. The same on every machine.
double sineOfTurns(double turns) noexcept
{
    // Past this no fraction of a turn is left to keep; NaN and infinities answer NaN there as before.
    constexpr double kWholeTurnsLimit = 1e15;
    if (!(std::abs(turns) < kWholeTurnsLimit))
        return std::sin(kTwoPi * turns);
    double t = turns - static_cast<double>(static_cast<std::int64_t>(turns));
    if (t > 0.5)
        t -= 1.0;
    else if (t < -0.5)
        t += 1.0;
    // sin(π - x) = sin(x): from here |x| <= π/2.
    if (t > 0.25)
        t = 0.5 - t;
    else if (t < -0.25)
        t = -0.5 - t;
    const double x = kTwoPi * t;
    const double y = x * x;
    // The series is x + x·y·(c0 + c1·y + … + c9·y^9) with c_k = ±1/(2k+3)!, summed in independent pairs rather
    // than in one chain of ten steps, which on this path would be longer than the call it replaces.
    constexpr double c[] = {-1.0 / 6.0,
                            1.0 / 120.0,
                            -1.0 / 5040.0,
                            1.0 / 362880.0,
                            -1.0 / 39916800.0,
                            1.0 / 6227020800.0,
                            -1.0 / 1307674368000.0,
                            1.0 / 355687428096000.0,
                            -1.0 / 121645100408832000.0,
                            1.0 / 51090942171709440000.0};
    const double y2 = y * y;
    const double y4 = y2 * y2;
    const double low = (c[0] + c[1] * y) + (c[2] + c[3] * y) * y2;
    const double middle = (c[4] + c[5] * y) + (c[6] + c[7] * y) * y2;
    const double high = c[8] + c[9] * y;
    return x + x * y * (low + (middle + high * y4) * y4);
}
} // namespace

double lfoValue(const LfoState& lfo, double seconds) noexcept
{
    if (!lfo.initialized)
        return 0.0;
    const double hi = std::max(lfo.min, lfo.max);
    const double lo = std::min(lfo.min, lfo.max);
    const double half = (hi - lo) / 2.0;
    const double centre = (hi + lo) / 2.0;
    if (!(half > 0.0))
        return centre;
    return sineOfTurns(seconds / std::max(lfo.period, kMinimumPeriodSeconds) + lfo.phase / kTwoPi) * half + centre;
}

void takeOverLfoRange(LfoState& lfo, double min, double max, double currentValue, double now) noexcept
{
    constexpr double kPi = 3.141592653589793;
    constexpr double kDefaultTakeOverPeriodSeconds = 10.0;
    lfo.enabled = true;
    lfo.initialized = true;
    lfo.min = min;
    lfo.max = max;
    if (!(lfo.period > 0.0))
        lfo.period = kDefaultTakeOverPeriodSeconds;

    const double hi = std::max(min, max);
    const double lo = std::min(min, max);
    const double half = (hi - lo) / 2.0;
    const double centre = (hi + lo) / 2.0;
    const double x = std::clamp((currentValue - centre) / std::max(half, 1e-9), -1.0, 1.0);
    const double theta = std::asin(x);
    const double base = kTwoPi * now / std::max(lfo.period, kMinimumPeriodSeconds);
    const double current = base + lfo.phase;
    const auto distance = [current](double angle)
    {
        const double d = angle - current;
        return std::abs(std::atan2(std::sin(d), std::cos(d)));
    };
    const double mirrored = kPi - theta;
    lfo.phase = (distance(mirrored) < distance(theta) ? mirrored : theta) - base;
}

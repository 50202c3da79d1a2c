/*
 * Finds the field a parameter number drives and converts between host parameter units and stored
 * ones. Writing and reading a loop parameter mirror each other: a switch handles the kinds that
 * need conversion and the header's field table serves the rest, so a conversion changed in one
 * must change in the other. The last function fits an oscillator's phase so that lfoValue carries
 * on from a control's present value.
 */
#include "ControlKinds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace
{
using G = GlobalSettingsPatch;

// Kind 50 is element 0 of the table below, which is ordered by kind; the nulls hold the places of
// 62 to 64, so that kind 65 reaches element 15.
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
using control_kind_detail::kMinimumPeriodSeconds;
using control_kind_detail::kTwoPi;

double midiNoteToHz(double note) noexcept
{
    // Rounding comes first, so a value between notes lands on a semitone: 36.4 becomes 36 and
    // gives 440 · 2^(-33/12), about 65.41 Hz.
    return 440.0 * std::pow(2.0, (std::nearbyint(note) - 69.0) / 12.0);
}

std::int32_t roundedToEven(double value) noexcept
{
    const double rounded = std::nearbyint(value);
    // NaN would pass through the clamp, and casting it or an out-of-range value to an integer is
    // undefined.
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
    // Caught before the default because the field table lists this kind too and would store the
    // note number as Hz.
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
        // The logarithm needs a positive frequency; zero, negative and NaN read as 0.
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
        // A slot that refers to no loop becomes 0, which fails the range test; loop number 3 reads
        // element 2.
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
    // The table only reorders 0 to 23 among themselves, so from 24 on index and kind agree: index
    // 2 gives kind 5, index 30 gives 30.
    if (index < static_cast<int>(kFirstKinds.size()))
        return kFirstKinds[static_cast<std::size_t>(index)];
    return index;
}

void takeOverLfoRange(LfoState& lfo, double min, double max, double currentValue, double now) noexcept
{
    constexpr double kPi = 3.141592653589793;
    constexpr double kDefaultTakeOverPeriodSeconds = 10.0;
    lfo.enabled = true;
    lfo.initialized = true;
    lfo.min = min;
    lfo.max = max;
    // Written as a negation so that a NaN period is replaced too.
    if (!(lfo.period > 0.0))
        lfo.period = kDefaultTakeOverPeriodSeconds;

    const double hi = std::max(min, max);
    const double lo = std::min(min, max);
    const double half = (hi - lo) / 2.0;
    const double centre = (hi + lo) / 2.0;
    // A value outside the range starts at the nearer end, and the floor keeps a zero-width range
    // from dividing by zero. For 0 to 10 and a value of 7.5, x is 0.5.
    const double x = std::clamp((currentValue - centre) / std::max(half, 1e-9), -1.0, 1.0);
    const double theta = std::asin(x);
    // Needs the same period floor as lfoValue, or the fitted phase would miss the value.
    const double base = kTwoPi * now / std::max(lfo.period, kMinimumPeriodSeconds);
    const double current = base + lfo.phase;
    const auto distance = [current](double angle)
    {
        const double d = angle - current;
        // Wraps the difference into -π..π, so angles whole turns apart count as equal.
        return std::abs(std::atan2(std::sin(d), std::cos(d)));
    };
    // Both angles have the sine x, one on the rising and one on the falling half: 30° and 150° for
    // x = 0.5. The one nearer the present angle wins, theta on a tie.
    const double mirrored = kPi - theta;
    lfo.phase = (distance(mirrored) < distance(theta) ? mirrored : theta) - base;
}

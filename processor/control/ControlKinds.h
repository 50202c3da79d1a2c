#pragma once

#include "ControlRecords.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

// The footer parameter kinds that index the LFO arrays: 0..46 drive one loop, 48..65 the instrument. This is where a
// kind finds the field it drives.
namespace control_kind
{
constexpr int kPan = 0;
constexpr int kVolume = 1;
constexpr int kRecordKeep = 2;
constexpr int kRecordNew = 3;
constexpr int kLoopLength = 4;
constexpr int kLoopStart = 5;
constexpr int kRate = 6;
constexpr int kFadeTime = 7;
constexpr int kReverbSend = 8;
constexpr int kTapeStop = 9;
constexpr int kTapeBias = 10;
constexpr int kTapeGain = 11;
constexpr int kBassFrequency = 12;
constexpr int kBassBoost = 13;
constexpr int kBassQ = 14;
constexpr int kPostLowpass = 15;
constexpr int kPostLowpassQ = 16;
constexpr int kPostHighpass = 17;
constexpr int kPostHighpassQ = 18;
constexpr int kNoteAttack = 19;
constexpr int kNoteDecay = 20;
constexpr int kNoteSustain = 21;
constexpr int kNoteRelease = 22;
constexpr int kNoteStartPercent = 23;
constexpr int kDawSync = 24;
constexpr int kMidiChannel = 25;
constexpr int kNoteMode = 26;
constexpr int kRecordMode = 27;
constexpr int kFirstInputSlot = 28;
constexpr int kLastInputSlot = 42;
constexpr int kResetEvery = 43;
constexpr int kResetTo = 44;
constexpr int kRecordKeepFrequency = 45;
constexpr int kInputLive = 46;
constexpr int kLastLoopKind = 46;
constexpr int kPreset = 47;
constexpr int kQuantizeResolution = 48;
constexpr int kRecordChain = 49;
constexpr int kRecordThreshold = 50;
constexpr int kQuantizeBpm = 51;
constexpr int kInput = 52;
constexpr int kDry = 53;
constexpr int kWet = 54;
constexpr int kReverbPredelay = 55;
constexpr int kReverbInput = 56;
constexpr int kReverbInputLowpass = 57;
constexpr int kReverbInputHighpass = 58;
constexpr int kReverbDamping = 59;
constexpr int kReverbModFrequency = 60;
constexpr int kReverbModDepth = 61;
constexpr int kGlobalLfo = 62;
constexpr int kRateScale = 63;
constexpr int kRecordTruncation = 64;
constexpr int kReverbShimmer = 65;
constexpr int kLastKind = 65;
} // namespace control_kind

// Inline, because the audio callback writes every running oscillator through them in every block.
namespace control_kind_detail
{
using V = LoopControlValues;

// Indexed by kind; null where the kind is not a plain number of its own.
inline constexpr std::array<double V::*, control_kind::kLastLoopKind + 1> kLoopFields = {
    &V::pan,
    &V::volumeDb,
    &V::bufferKeepGain,
    &V::inputWriteGain,
    &V::loopLengthSeconds,
    &V::loopStartSeconds,
    &V::playbackRate,
    &V::fadeTimeSeconds,
    &V::sendBus1,
    nullptr, // tape stop mode
    &V::tapeBias,
    &V::tapePregain,
    &V::tapeBassFrequency,
    &V::tapeBassBoost,
    &V::tapeBassQ,
    &V::postLowpassFrequencyHz,
    &V::postLowpassQ,
    &V::postHighpassFrequencyHz,
    &V::postHighpassQ,
    &V::noteAttackSeconds,
    &V::noteDecaySeconds,
    &V::noteSustainLevel,
    &V::noteReleaseSeconds,
    &V::noteStartPercent,
    nullptr, // DAW sync
    nullptr, // MIDI channel mode
    nullptr, // note mode
    nullptr, // record mode
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr, // input slots 1..8
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr, // input slots 9..15
    &V::resetEverySeconds,
    &V::resetToPercent,
    &V::bufferKeepFilterCutoffHz,
    &V::inputLivePercent,
};
static_assert(kLoopFields[control_kind::kInputLive] == &V::inputLivePercent, "one field per kind");
} // namespace control_kind_detail

// The plain number a loop kind drives, or null for the kinds that are integers, switches or input slots.
inline double LoopControlValues::*loopKindField(int kind) noexcept
{
    if (kind < 0 || kind > control_kind::kLastLoopKind)
        return nullptr;
    return control_kind_detail::kLoopFields[static_cast<std::size_t>(kind)];
}

// The global setting a kind drives: kinds 50..61 and 65; null for every other kind.
std::optional<double> GlobalSettingsPatch::*globalKindField(int kind) noexcept;

// Kinds whose values are whole numbers or switches: no LFO ever drives them.
constexpr bool isLfoDrivenLoopKind(int kind) noexcept
{
    return kind >= 0 && kind <= control_kind::kLastLoopKind && kind != control_kind::kTapeStop &&
           (kind < control_kind::kDawSync || kind > control_kind::kRecordMode);
}

// What writing a kind told about the loop window.
enum class WindowWrite
{
    none,
    length,
    start,
};

// Writes a host parameter's value into the field of its kind: "Bass Freq" arrives as a MIDI note and is stored in
// Hz, whole-number kinds are rounded (ties to even), "DAW Sync" is on from 0.5, input slots and "Input Live" are
// clamped to 0..100 %. An input slot writes the element of the loop it refers to (inputSourceLoopNumber), or
// nothing when it refers to none.
WindowWrite setLoopControlFromParameter(LoopControlValues& values, int kind, double value,
                                        std::optional<int> inputSourceLoopNumber) noexcept;

// What the host parameter of a kind reads for these values, in the parameter's own units; the way back of
// setLoopControlFromParameter: "Bass Freq" as the nearest MIDI note, switches and whole-number kinds as numbers, an
// input slot as the element of the loop it refers to (0 when it refers to none).
double loopParameterValue(const LoopControlValues& values, int kind, std::optional<int> inputSourceLoopNumber) noexcept;

namespace control_kind_detail
{
inline WindowWrite windowWriteOf(int kind) noexcept
{
    if (kind == control_kind::kLoopLength)
        return WindowWrite::length;
    if (kind == control_kind::kLoopStart)
        return WindowWrite::start;
    return WindowWrite::none;
}

// The write both forms share: plain numbers, input slots and the live input.
inline bool writeSharedKind(LoopControlValues& values, int kind, double value, std::optional<int> source) noexcept
{
    if (kind >= control_kind::kFirstInputSlot && kind <= control_kind::kLastInputSlot)
    {
        if (source && *source >= 1 && *source <= static_cast<int>(kMaxLoops))
            values.loopInputPercentByLoopNumber[static_cast<std::size_t>(*source - 1)] = std::clamp(value, 0.0, 100.0);
        return true;
    }
    if (kind == control_kind::kInputLive)
    {
        values.inputLivePercent = std::clamp(value, 0.0, 100.0);
        return true;
    }
    if (auto field = loopKindField(kind))
    {
        values.*field = value;
        return true;
    }
    return false;
}
} // namespace control_kind_detail

// Writes an oscillator's output into the field of its kind and marks a window change; the whole-number kinds are
// never written.
inline WindowWrite setLoopControlFromLfo(LoopControlState& state, int kind, double value,
                                         std::optional<int> inputSourceLoopNumber) noexcept
{
    if (!isLfoDrivenLoopKind(kind))
        return WindowWrite::none;
    control_kind_detail::writeSharedKind(state, kind, value, inputSourceLoopNumber);
    const auto written = control_kind_detail::windowWriteOf(kind);
    if (written == WindowWrite::length)
        state.windowLengthChanged = true;
    else if (written == WindowWrite::start)
        state.windowStartChanged = true;
    return written;
}

// The footer kind a host parameter drives; nothing for indexes outside 0..46.
std::optional<int> parameterKindForIndex(int index) noexcept;

namespace control_kind_detail
{
constexpr double kTwoPi = 6.283185307179586;
constexpr double kMinimumPeriodSeconds = 0.001;

// sin(2π · turns) without std::sin, which at a clock's large arguments costs a slow reduction and a switch of the
// rounding mode on every call: the whole turns are dropped and the rest folded into the quarter turn either side of
// zero, where the odd Taylor terms up to x^21 leave an error far below 1e-15. The same on every machine.
inline double sineOfTurns(double turns) noexcept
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
} // namespace control_kind_detail

// An oscillator's output at an absolute time in seconds: 0 when not initialized, else a sine over its range. Inline:
// the audio callback evaluates every running oscillator in every block.
inline double lfoValue(const LfoState& lfo, double seconds) noexcept
{
    using namespace control_kind_detail;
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

// Gives an oscillator a range and a phase such that its output at now is the control's current value, moving in
// the direction nearest to its present motion. A period not above 0 becomes 10 s.
void takeOverLfoRange(LfoState& lfo, double min, double max, double currentValue, double now) noexcept;

/*
 * Reads, writes and converts the control values of one loop. A write by kind clamps the value,
 * applies the rule of its kind and marks the loop window when start or length was written. Those
 * marks travel with the values to the processor and are replaced when a published state is merged
 * back. Copies from the processor pass through one helper that snaps the bass frequency to a note.
 */
#include "FooterLoopState.h"

#include "FooterParameterKinds.h"
#include "ParameterLfoEditing.h"
#include "ParameterValueArithmetic.h"

#include "ControlKinds.h"
#include "LoopHelpers.h"
#include "SettingClamps.h"

#include <algorithm>

namespace
{
namespace k = control_kind;

constexpr double kMaxResetEverySeconds = 60.0;

void copyValues(LoopControlValues& target, const LoopControlValues& source) noexcept
{
    target = source;
    // Going to a note and back makes the stored frequency agree with the note that tapeBassNote
    // reports for it.
    target.tapeBassFrequency = midiNoteToFrequency(frequencyToMidiNote(source.tapeBassFrequency));
}
} // namespace

int tapeBassNote(const LoopControlValues& values) noexcept
{
    return frequencyToMidiNote(values.tapeBassFrequency);
}

std::optional<double> loopKindValue(const LoopControlValues& values, int kind,
                                    std::optional<int> inputSourceLoopNumber) noexcept
{
    // Input slots come first because their value sits in an array indexed by source loop, not in a
    // field of their own.
    if (inputSlotOf(kind))
    {
        if (!inputSourceLoopNumber || *inputSourceLoopNumber < 1 ||
            *inputSourceLoopNumber > static_cast<int>(kMaxLoops))
            return std::nullopt;
        // Loop numbers start at 1 and the array at 0, so loop 3 reads index 2.
        return values.loopInputPercentByLoopNumber[static_cast<std::size_t>(*inputSourceLoopNumber - 1)];
    }
    switch (kind)
    {
    case k::kTapeStop:
        return values.tapeStopMode;
    case k::kBassFrequency:
        return tapeBassNote(values);
    case k::kDawSync:
        return values.dawSyncEnabled ? 1.0 : 0.0;
    case k::kMidiChannel:
        return values.midiChannelMode;
    case k::kNoteMode:
        return values.noteMode;
    case k::kRecordMode:
        return values.recordMode;
    default:
        break;
    }
    // The kinds left over are plain doubles reached through a member pointer.
    if (const auto field = loopKindField(kind))
        return values.*field;
    return std::nullopt;
}

void setFooterLoopStateValue(FooterLoopValues& values, int kind, double x, double durationSeconds,
                             const FooterQuantize& quantize, std::optional<int> inputSourceLoopNumber) noexcept
{
    if (!isLoopKind(kind))
        return;
    const double lo = parameterMinimum(kind);
    // The limit is taken from the window as stored before this write, so the order in which start
    // and length are written can matter.
    const double hi = boundedMaximum(kind, durationSeconds, values.loopStartSeconds, values.loopLengthSeconds);
    // Anything not at or above the minimum, NaN included, is the minimum: never louder or faster by accident.
    double v = !(x >= lo) ? lo : std::min(hi, x);
    // Both rules run after the clamp and so work on a value already within the bounds.
    if (kind == k::kResetEvery && quantize.isOn())
        v = quantizeResetEvery(v, quantize.stepSeconds());
    else if (kind == k::kRecordKeepFrequency)
        v = kovo::clampFrequencyOrOff(v);

    // The marks are set here but not cleared, so an earlier write to the other end of the window
    // stays recorded.
    const auto written = setLoopControlFromParameter(values, kind, v, inputSourceLoopNumber);
    if (written == WindowWrite::length)
        values.lengthChanged = true;
    else if (written == WindowWrite::start)
        values.startChanged = true;
}

void clampFooterLoopValues(FooterLoopValues& values, double durationSeconds) noexcept
{
    // A duration below the shortest window is raised to it, so the length chosen next fits inside.
    const double duration = std::max(durationSeconds, kMinLoopLengthSeconds);
    values.loopLengthSeconds = values.loopLengthSeconds < kMinLoopLengthSeconds
                                   ? kMinLoopLengthSeconds
                                   : std::min(duration, values.loopLengthSeconds);
    // The length must be settled first, since it limits the start: in a loop of 10 s with length
    // 4, a start of 8 moves to 6.
    values.loopStartSeconds =
        std::clamp(values.loopStartSeconds, 0.0, std::max(0.0, duration - values.loopLengthSeconds));
    values.resetEverySeconds = std::clamp(values.resetEverySeconds, 0.0, kMaxResetEverySeconds);
    values.resetToPercent = std::clamp(values.resetToPercent, 0.0, 100.0);
    values.inputLivePercent = std::clamp(values.inputLivePercent, 0.0, 100.0);
    clampStoredModes(values);
}

LoopControlValues toLoopControlValues(const FooterLoopState& entry) noexcept
{
    // Takes the base part alone, dropping the window marks and the LFOs.
    return static_cast<const LoopControlValues&>(entry);
}

LoopControlState toLoopControlState(const FooterLoopState& entry) noexcept
{
    LoopControlState state;
    // The cast assigns just the shared values. The window marks have other names in the
    // processor's record and are copied by hand.
    static_cast<LoopControlValues&>(state) = toLoopControlValues(entry);
    state.windowLengthChanged = entry.lengthChanged;
    state.windowStartChanged = entry.startChanged;
    state.lfos = entry.lfos;
    return state;
}

bool mergePublishedLoopControlState(const LoopControlState& published, FooterLoopState& entry) noexcept
{
    copyValues(entry, published);
    entry.lengthChanged = published.windowLengthChanged;
    entry.startChanged = published.windowStartChanged;
    bool lfoChanged = false;
    // The copy stands left of the "or" so that it still runs for the remaining LFOs after one has
    // differed.
    for (std::size_t kind = 0; kind < kLoopLfoCount; ++kind)
        lfoChanged = copyLfoIfChanged(published.lfos[kind], entry.lfos[kind]) || lfoChanged;
    return lfoChanged;
}

void overlayLoopSettings(FooterLoopValues& entry, const LoopSettings& settings) noexcept
{
    // The window marks and LFOs of the entry stay untouched, because the helper writes the base
    // values alone.
    copyValues(entry, settings);
}

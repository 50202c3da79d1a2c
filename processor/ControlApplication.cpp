/*
 * Carries control changes to the engine from three sides: host parameters, grid range commands and
 * oscillators. Parameter movements are applied straight to the active loop, while grid commands
 * change a loop's live record or go into the queue. applyControlStateToEngine then evaluates the
 * oscillators, writes their outputs into the live records, limits and paces the loop windows,
 * pushes what changed and ends with the global settings. The live state of controlState is shared
 * by these steps, and its dirty and window flags tell the later ones what still has to be sent.
 */
#include "ControlKinds.h"
#include "KovoProcessor.h"
#include "LoopPushArguments.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

namespace
{
// A smaller step is not taken over as the last value, so a slow drift adds up until it passes this
// threshold and is then applied in one go.
constexpr float kParameterMovement = 0.0001f;
constexpr double kMinimumWindowSeconds = 0.000001;
constexpr double kWindowMoved = 0.000001;
// Stands in for the time of the last push when a loop has none, so the interval test cannot hold
// back its first window.
constexpr double kNeverPushedSeconds = -1e12;
constexpr double kWindowPacingRate = 16384.0;

// Samples between window pushes, by control profile.
double windowPacingSamples(ControlProfile profile) noexcept
{
    // Used twice by applyControlStateToEngine: divided by the sample rate it gives the smallest
    // window change worth sending, divided by kWindowPacingRate the shortest time between two
    // pushes. The default 2048 gives about 42.7 ms of change at 48000 Hz and an interval of 0.125
    // s at any sample rate.
    switch (profile)
    {
    case ControlProfile::Smooth:
        return 1024.0;
    case ControlProfile::LowCpu:
        return 4096.0;
    case ControlProfile::Default:
        break;
    }
    return 2048.0;
}

WindowUpdate windowUpdateFor(bool start, bool length) noexcept
{
    if (start && length)
        return WindowUpdate::StartAndLength;
    if (start)
        return WindowUpdate::Start;
    return length ? WindowUpdate::Length : WindowUpdate::None;
}

// Both ends are input slots, hence the added one.
constexpr int kInputSlotKinds = control_kind::kLastInputSlot - control_kind::kFirstInputSlot + 1;

// One bit per loop kind, so that an AND with the switched-on oscillators leaves those that drive a
// loop value. The mask has room for kinds 0 to 63.
constexpr std::uint64_t lfoDrivenLoopKinds() noexcept
{
    std::uint64_t kinds = 0;
    for (int kind = 0; kind < static_cast<int>(kLoopLfoCount); ++kind)
        if (isLfoDrivenLoopKind(kind))
            kinds |= std::uint64_t{1} << kind;
    return kinds;
}
} // namespace

double KovoProcessor::controlNowSeconds() const noexcept
{
    // A clock set in controlClock replaces the system one and must answer seconds too; the
    // fallback counts milliseconds, hence the division.
    const auto clock = controlClock.load(std::memory_order_relaxed);
    return clock != nullptr ? clock() : juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

std::optional<int> KovoProcessor::inputSourceForKind(kovo::VoiceHandle loop, int kind) const
{
    // The first input slot's kind becomes slot 0. Kinds outside the slots end here, before the
    // cast to unsigned could turn a negative slot into a huge one.
    const int slot = kind - control_kind::kFirstInputSlot;
    if (slot < 0 || slot >= kInputSlotKinds)
        return std::nullopt;
    return loopEntries.getInputSourceLoopNumber(loop, static_cast<unsigned>(slot));
}

// Answers true only when a moved parameter that has a control kind was written to the active loop.
// The first call with an active loop just records the baseline, so a loop is not overwritten by
// where the host's parameters happen to stand.
bool KovoProcessor::applyPendingLoopControls()
{
    auto& live = controlState.live();
    if (!live.state.activeLoop)
    {
        // Forgetting the baseline here means that parameters moved while no loop is active are not
        // applied later to the loop that becomes active.
        live.parameterBaselineCaptured = false;
        return false;
    }
    // In most blocks no parameter took a value; the loop is looked up only once one did.
    if (live.parameterBaselineCaptured && !hostParametersMoved.load(std::memory_order_acquire))
        return false;
    const auto active = *live.state.activeLoop;
    if (findLoopEntry(active) == nullptr)
        return false;
    if (!live.parameterBaselineCaptured)
    {
        // The flag is cleared before the values are read: a parameter that moves during the
        // reading raises it again and is compared in the next block.
        hostParametersMoved.store(false, std::memory_order_release);
        for (int i = 0; i < kNumHostParameters; ++i)
            lastParameterValues[static_cast<std::size_t>(i)] = parameters[static_cast<std::size_t>(i)]->get();
        live.parameterBaselineCaptured = true;
        return false;
    }
    // The values are read only when one of them took a value since the last look; in most blocks none did.
    if (!hostParametersMoved.exchange(false, std::memory_order_acq_rel))
        return false;
    // The loop's values are read only once a parameter moved.
    std::optional<LoopControlValues> values;
    bool written = false, start = false, length = false;
    std::uint64_t moved = 0;
    for (int i = 0; i < kNumHostParameters; ++i)
    {
        auto& last = lastParameterValues[static_cast<std::size_t>(i)];
        const float current = parameters[static_cast<std::size_t>(i)]->get();
        if (std::abs(current - last) <= kParameterMovement)
            continue;
        // Only the first moved parameter can find the values missing, so a failure here comes
        // before any last value was replaced and no movement is lost.
        if (!values && !(values = buildLoopControlState(active)))
        {
            // The movement is looked at again in the next block.
            hostParametersMoved.store(true, std::memory_order_release);
            return false;
        }
        // Taken over even when the parameter has no control kind, otherwise it would count as
        // moved in each later look.
        last = current;
        moved |= std::uint64_t{1} << i;
        const auto kind = parameterKindForIndex(i);
        if (!kind)
            continue;
        const auto wrote = setLoopControlFromParameter(*values, *kind, current, inputSourceForKind(active, *kind));
        // One parameter may move the start and another the length, so both are gathered over the
        // whole pass and sent as a single window update.
        start |= wrote == WindowWrite::start;
        length |= wrote == WindowWrite::length;
        written = true;
    }
    if (!written)
        return false;
    noteHostValuesKeptDifferently(moved, *values, active);
    applyLoopControlState(active, *values, windowUpdateFor(start, length), true);
    if (const auto record = live.state.loops.find(voiceHandleKey(active)); record != live.state.loops.end())
    {
        // Only the LoopControlValues part of the live record is replaced. Its window flags are
        // dropped because the window has just gone out with applyLoopControlState and would
        // otherwise be sent a second time.
        static_cast<LoopControlValues&>(record->second) = *values;
        record->second.windowLengthChanged = false;
        record->second.windowStartChanged = false;
    }
    return true;
}

void KovoProcessor::takeGridRangeCommands(std::vector<GridRangeCommand>& commands)
{
    gridController.takeRangeCommands(commands);
}

// Answers true when at least one command found a state to act on, even if that command carried
// neither a value nor a range. Commands for a loop whose values cannot be built are skipped.
bool KovoProcessor::applyGridRangeCommands(double now)
{
    takeGridRangeCommands(gridRangeCommands);
    auto& loops = controlState.live().state.loops;
    bool reached = false;
    for (const auto& command : gridRangeCommands)
    {
        const auto key = voiceHandleKey(command.loop);
        auto record = loops.find(key);
        LoopControlState queued;
        LoopControlState* state = nullptr;
        if (record != loops.end())
            state = &record->second;
        else if (const auto values = buildLoopControlState(command.loop))
        {
            // A loop without a live record starts from its current values, so the fields a command
            // leaves out keep what the loop has.
            queued = makeDefaultLoopSettings(*values);
            if (controlState.isApplyingControls())
            {
                // The stored record is looked up again because queued is only the local copy;
                // changes to that copy would not reach the live state. If storing fails, state
                // stays null and the command is dropped.
                if (controlState.live().storeLoop(key, queued, loopEntries))
                    state = &loops.find(key)->second;
            }
            else
                state = &queued;
        }
        if (state == nullptr)
            continue;

        // The rows refer to the command's own optionals, so the table must not outlive this pass.
        // The kind is also the index of the oscillator that belongs to the field.
        const struct
        {
            const std::optional<double>& value;
            const std::optional<GridLfoRange>& range;
            double LoopControlValues::*field;
            int kind;
        } targets[] = {{command.pan, command.panLfo, &LoopControlValues::pan, control_kind::kPan},
                       {command.volumeDb, command.volumeLfo, &LoopControlValues::volumeDb, control_kind::kVolume},
                       {command.playbackRate, command.rateLfo, &LoopControlValues::playbackRate, control_kind::kRate}};
        for (const auto& target : targets)
        {
            if (target.value)
            {
                state->*target.field = *target.value;
                state->dirty = true;
            }
        }
        // Ranges come after all values because takeOverLfoRange is given the field as it stands
        // now: a command with pan 0.5 and a pan range hands over 0.5, not the earlier pan.
        for (const auto& target : targets)
        {
            if (!target.range)
                continue;
            auto& lfo = state->lfos[static_cast<std::size_t>(target.kind)];
            if (target.range->on)
                takeOverLfoRange(lfo, target.range->min, target.range->max, state->*target.field, now);
            else
                lfo.enabled = false;
        }
        // Queued only after every target was written, so the update carries the complete command.
        if (state == &queued)
            queueLoopControlUpdate(command.loop, queued);
        reached = true;
    }
    return reached;
}

bool KovoProcessor::applyControlStateToEngine(double sampleRate)
{
    auto& live = controlState.live().state;
    // The 66 oscillators are looked through only when nothing else decides.
    const auto globalLfoRuns = [&live]
    {
        return std::any_of(live.global.lfos.begin(), live.global.lfos.end(),
                           [](const LfoState& lfo) { return lfo.enabled; });
    };
    // Without loop records, a dirty global state or a running global oscillator the block ends
    // here, before the clock is read.
    if (!live.global.dirty && live.loops.empty() && !globalLfoRuns())
        return false;

    const double now = controlNowSeconds();
    const double pacing = windowPacingSamples(getControlProfile());
    // The change limit depends on the sample rate, the interval below does not. The lower bound of
    // 1.0 keeps a zero rate from dividing.
    const double minWindowChangeSeconds = pacing / std::max(sampleRate, 1.0);
    const double minWindowIntervalSeconds = pacing / kWindowPacingRate;
    // Every running oscillator of every loop first: then the sines do not wait on one another or on the pushes.
    std::size_t listIndex = 0;
    for (const auto& entry : loopEntries)
    {
        if (listIndex == blockOscillators.size())
            break;
        auto& oscillators = blockOscillators[listIndex];
        const auto record = live.loops.find(voiceHandleKey(entry.handle), listIndex);
        // The storage is kept between blocks, so the pointer is set to null for a loop without a
        // record; the second pass would otherwise use the record of an earlier block.
        oscillators.state = record != live.loops.end() ? &record->second : nullptr;
        if (oscillators.state != nullptr)
            evaluateLoopOscillators(*oscillators.state, now, oscillators);
        ++listIndex;
    }
    bool changed = false;
    listIndex = 0;
    LoopOscillatorOutputs beyond;
    for (const auto& entry : loopEntries)
    {
        // Both passes must walk loopEntries in the same order, as the position alone links a loop
        // to its outputs. Loops past the end of the storage share one spare set, which is filled
        // just before it is used.
        auto* oscillators = listIndex < blockOscillators.size() ? &blockOscillators[listIndex] : &beyond;
        if (oscillators == &beyond)
        {
            const auto record = live.loops.find(voiceHandleKey(entry.handle));
            beyond.state = record != live.loops.end() ? &record->second : nullptr;
            if (beyond.state != nullptr)
                evaluateLoopOscillators(*beyond.state, now, beyond);
        }
        if (oscillators->state != nullptr)
            changed |= applyLoopControlsToEngine(entry.handle, listIndex, *oscillators->state, *oscillators, now,
                                                 minWindowChangeSeconds, minWindowIntervalSeconds);
        ++listIndex;
    }
    changed |= applyGlobalControlsToEngine(now);
    return changed;
}

void KovoProcessor::evaluateLoopOscillators(LoopControlState& state, double now,
                                            LoopOscillatorOutputs& into) const noexcept
{
    // Outputs are written only for the kinds in this mask and the others keep old values, so a
    // reader has to go by running. Each step of the loop clears the lowest set bit: 10100 in
    // binary gives kind 2, then kind 4, then ends.
    into.running = state.lfos.switchedOn() & lfoDrivenLoopKinds();
    for (auto kinds = into.running; kinds != 0; kinds &= kinds - 1)
    {
        const auto kind = lowestBit(kinds);
        // Read-only: a mutable access would have the oscillators counted again.
        into.outputs[kind] = lfoValue(std::as_const(state.lfos)[kind], now);
    }
}

bool KovoProcessor::applyLoopControlsToEngine(kovo::VoiceHandle loop, std::size_t listIndex, LoopControlState& state,
                                              const LoopOscillatorOutputs& oscillators, double now,
                                              double minWindowChangeSeconds, double minWindowIntervalSeconds)
{
    const std::uint64_t running = oscillators.running;
    const bool lfoApplied = running != 0;
    for (auto kinds = running; kinds != 0; kinds &= kinds - 1)
    {
        const int kind = lowestKind(kinds);
        // Only an input slot names a source loop; looking one up for the other kinds finds none.
        const bool inputSlot = kind >= control_kind::kFirstInputSlot && kind <= control_kind::kLastInputSlot;
        setLoopControlFromLfo(state, kind, oscillators.outputs[static_cast<std::size_t>(kind)],
                              inputSlot ? inputSourceForKind(loop, kind) : std::nullopt);
    }

    // The window stays inside the recorded material.
    const auto range = engine.getLoopRangeSeconds(loop);
    // NaN marks a window length the engine could not give.
    const double engineLength = range.status == kovo::Status::ok ? range.windowEndSeconds - range.windowStartSeconds
                                                                 : std::numeric_limits<double>::quiet_NaN();
    const double s = range.rangeStartSeconds;
    const double e = range.rangeEndSeconds;
    if (range.status == kovo::Status::ok && std::isfinite(s) && std::isfinite(e) && s < e)
    {
        const double windowLength = range.windowEndSeconds - range.windowStartSeconds;
        // A missing or non-positive length falls back to the engine's present window. With a range
        // of 0 to 10 s, a wanted start of 8 s and a length of 4 s, the length stays 4 and the
        // start moves back to 6, so the window ends at 10.
        double length = std::isfinite(state.loopLengthSeconds) && state.loopLengthSeconds > 0.0
                            ? state.loopLengthSeconds
                            : std::max(windowLength, kMinimumWindowSeconds);
        length = length < kMinimumWindowSeconds ? kMinimumWindowSeconds : std::min(length, e - s);
        const double wanted = std::isfinite(state.loopStartSeconds) ? state.loopStartSeconds : s;
        const double start = wanted < s ? s : std::min(wanted, std::max(e - length, s));
        // Written as a negated comparison so that a stored NaN, for which every comparison is
        // false, counts as moved.
        if (!(std::abs(length - state.loopLengthSeconds) <= kWindowMoved))
            state.windowLengthChanged = true;
        if (!(std::abs(start - state.loopStartSeconds) <= kWindowMoved))
            state.windowStartChanged = true;
        state.loopLengthSeconds = length;
        state.loopStartSeconds = start;
    }
    if (!lfoApplied && !state.windowStartChanged && !state.windowLengthChanged && !state.dirty)
        return false;

    auto& live = controlState.live();
    const auto key = voiceHandleKey(loop);
    auto update = windowUpdateFor(state.windowStartChanged, state.windowLengthChanged);
    if (update != WindowUpdate::None)
    {
        const auto pushed = live.lastWindowUpdateSeconds.find(key, listIndex);
        const double lastPush = pushed != live.lastWindowUpdateSeconds.end() ? pushed->second : kNeverPushedSeconds;
        // Two tests can hold a window back: too little time since the last push, or a start and a
        // length that both differ too little from what was sent. With the default profile at 48000
        // Hz, a push at 10.0 s blocks one at 10.1 s; at 10.2 s a start moved by 30 ms is still
        // below 42.7 ms. The loop's other values are pushed regardless.
        if (now - lastPush < minWindowIntervalSeconds)
            update = WindowUpdate::None;
        else if (const auto sent = live.lastWindowSent.find(key, listIndex);
                 sent != live.lastWindowSent.end() &&
                 std::abs(state.loopStartSeconds - sent->second.startSeconds) < minWindowChangeSeconds &&
                 std::abs(state.loopLengthSeconds - sent->second.lengthSeconds) < minWindowChangeSeconds)
            update = WindowUpdate::None;
    }
    // Since this record's last push only what its oscillators wrote has moved, unless something marked it dirty.
    if (!pushLoopValues(loop, state, update, true, nullptr, engineLength,
                        LiveRecordPush{state.dirty, running, listIndex}))
        return false;
    // Noted only for a window that was really sent, so the next comparison is with what the engine
    // got and not with a held-back value.
    if (update != WindowUpdate::None)
    {
        live.lastWindowUpdateSeconds[key] = now;
        live.lastWindowSent[key] = {state.loopStartSeconds, state.loopLengthSeconds};
    }
    // A failed push returned above with the flags still set, so the next block tries again.
    state.windowLengthChanged = false;
    state.windowStartChanged = false;
    state.dirty = false;
    return true;
}

bool KovoProcessor::applyGlobalControlsToEngine(double now)
{
    // These kinds index the oscillators and select the field through globalKindField. An enabled
    // oscillator of a kind not listed, such as 62, does not cause a push here.
    constexpr int kDrivenGlobalKinds[] = {50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 65};
    auto& global = controlState.live().state.global;
    const bool lfoApplied = std::any_of(std::begin(kDrivenGlobalKinds), std::end(kDrivenGlobalKinds),
                                        [&](int kind) { return global.lfos[static_cast<std::size_t>(kind)].enabled; });
    // The engine holds these values already: in most blocks nothing is copied.
    if (!lfoApplied && !global.dirty)
        return false;
    GlobalSettingsPatch settings = global;
    for (int kind : kDrivenGlobalKinds)
    {
        const auto& lfo = global.lfos[static_cast<std::size_t>(kind)];
        if (!lfo.enabled)
            continue;
        const double value = lfoValue(lfo, now);
        // The tempo is kept to whole beats per minute: an output of 120.4 becomes 120.
        settings.*globalKindField(kind) = kind == control_kind::kQuantizeBpm ? std::round(value) : value;
    }
    // Writes the oscillator outputs back into the live state through the patch part alone, which
    // leaves the oscillators and the dirty flag untouched.
    static_cast<GlobalSettingsPatch&>(global) = settings;

    const struct
    {
        const std::optional<double>& value;
        kovo::Status (kovo::LooperEngine::*set)(double) noexcept;
    } setters[] = {
        {settings.inputDb, &kovo::LooperEngine::setInputDb},
        {settings.dryDb, &kovo::LooperEngine::setDryDb},
        {settings.wetDb, &kovo::LooperEngine::setWetDb},
        {settings.reverbPredelayMs, &kovo::LooperEngine::setReverbPredelayMs},
        {settings.reverbInputAmountPercent, &kovo::LooperEngine::setReverbInputAmountPercent},
        {settings.reverbInputLowpassHz, &kovo::LooperEngine::setReverbInputLowpassHz},
        {settings.reverbInputHighpassHz, &kovo::LooperEngine::setReverbInputHighpassHz},
        {settings.reverbDampingHz, &kovo::LooperEngine::setReverbDampingHz},
        {settings.reverbModFrequencyHz, &kovo::LooperEngine::setReverbModFrequencyHz},
        {settings.reverbModDepthMs, &kovo::LooperEngine::setReverbModDepthMs},
        {settings.reverbShimmerPercent, &kovo::LooperEngine::setReverbShimmerPercent},
    };
    // An empty optional leaves the engine's present setting as it is.
    for (const auto& setter : setters)
        if (setter.value)
            (engine.*setter.set)(*setter.value);
    if (settings.recordChainEnabled)
        setRecordChainEnabled(*settings.recordChainEnabled);
    if (settings.autoTruncationEnabled)
        setAutoTruncationEnabled(*settings.autoTruncationEnabled);
    if (settings.recordThresholdDb)
        setRecordThresholdDb(*settings.recordThresholdDb);
    applyGlobalSettings(settings);
    global.dirty = false;
    return true;
}

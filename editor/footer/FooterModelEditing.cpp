/*
 * Turns footer gestures into edits of the loop and global parameter model. A key step, background
 * drag or typed value finds its kind, stores the new value through the clamping setter and then
 * commits, in that order, because the later steps read the stored value back. Loop-view drags of
 * pan and volume take another path: they edit a copy of the loop's state, pause its LFOs and leave
 * a drag record that finishIdlePanVolumeDrags has to close. LFO edits are made in place, in the
 * selected loop's entry or the working copy, and committed afterwards.
 */
#include "FooterModel.h"

#include "FooterParameterKinds.h"
#include "ParameterLfoEditing.h"
#include "ParameterValueArithmetic.h"

#include "KovoProcessor.h"

#include <algorithm>
#include <cmath>
#include <utility>

// The footer's gestures: key steps, background drags, typed values, loop-view drags of pan and volume, and the
// LFO keys. Each stores through the model's setters and commits by the footer's rule.

namespace
{
namespace k = control_kind;

constexpr double kDragIdleSeconds = 0.2;
// The throttle's interval is this many frames divided by the sample rate: about 0.043 s at 48000
// Hz and about 0.021 s at 96000 Hz.
constexpr double kWindowPushFrames = 2048.0;
// Used while the processor reports a sample rate of zero or less, so the interval division in
// pushWindowDuringDrag stays finite.
constexpr double kFallbackSampleRate = 48000.0;

bool isPanOrVolume(int kind)
{
    return kind == k::kPan || kind == k::kVolume;
}
} // namespace

// The model's clock counts seconds and the accelerator is handed milliseconds, so 1.25 s is passed
// as 1250.
double FooterModel::accelerateKeyStep(double step, int directionId)
{
    return keyAccelerator.accelerate(step, directionId, now() * 1000.0);
}

void FooterModel::adjustSelectedParameter(double steps)
{
    // A selected input slot may have lost its source loop, so the selection is corrected before
    // the kind is read; otherwise the step could land on a slot that is no longer selectable.
    if (isLoopPanelActive())
        validateSelectedLoopParameter();
    const int kind = selectedParameterKind();
    if (kind == k::kPreset)
    {
        const int direction = steps >= 0.0 ? 1 : -1;
        // Presets move by whole slots. The step's size is floored, with 1e-9 added so that
        // 2.9999999999 counts as 3, and then held to 1..1000: 0.25 still moves one slot, and -3.0
        // moves three slots backwards.
        const int count = static_cast<int>(std::clamp(std::floor(std::abs(steps) + 1e-9), 1.0, 1000.0));
        for (int i = 0; i < count && hooks.selectPresetRelative; ++i)
            hooks.selectPresetRelative(direction);
        return;
    }

    StepContext context;
    context.quantize = quantize();
    context.rateScaleMode = clampRateScaleMode(cachedGlobals.rateScaleMode);
    context.loopDurationSeconds = selectedLoopDurationSeconds();
    context.loopStartSeconds = footerLoop.loopStartSeconds;
    // An empty result means this kind has no step to make here, and the method leaves without
    // storing, committing or repainting.
    const auto stepped = steppedParameterValue(kind, parameterValue(kind), steps, context);
    if (!stepped)
        return;
    setParameterValue(kind, *stepped);
    commitKind(kind);
    repaint();
}

void FooterModel::setSelectedParameterFromPosition(double position)
{
    // Background drags are ignored while a value is being typed, so they cannot change the
    // parameter under the open editor.
    if (hooks.isValueEditorActive && hooks.isValueEditorActive())
        return;
    if (isLoopPanelActive())
        validateSelectedLoopParameter();
    const int kind = selectedParameterKind();
    const auto value =
        parameterValueFromPosition(kind, position, parameterMinimum(kind), parameterMaximum(kind), quantize());
    if (!value)
        return;
    setParameterValue(kind, *value);
    // Both values are read back after storing, so the view gets the clamped one, and the one not
    // being dragged keeps its current value.
    if (isPanOrVolume(kind))
        placeSelectedLoop(parameterValue(k::kPan), parameterValue(k::kVolume));
    if (!isLoopKind(kind))
    {
        commitGlobalControls();
        repaint();
        return;
    }
    // Window edits go through the throttle, while the other loop kinds commit at each position.
    // The host parameter below is updated either way, even when the window push is held back.
    if (kind == k::kLoopLength || kind == k::kLoopStart)
        pushWindowDuringDrag();
    else
        commitSelectedLoopControls();
    commitHostParameter(kind);
    repaint();
}

// A push that is held back is not lost: the window stays in the footer, and finishParameterDrag
// commits it if a changed flag is still set when the drag ends.
void FooterModel::pushWindowDuringDrag()
{
    const double sampleRate = processor.getSampleRate() > 0.0 ? processor.getSampleRate() : kFallbackSampleRate;
    const double time = now();
    if (!windowThrottle.shouldPush(footerLoop.lengthChanged || footerLoop.startChanged, time,
                                   footerLoop.loopStartSeconds, footerLoop.loopLengthSeconds,
                                   kWindowPushFrames / sampleRate))
        return;
    commitSelectedLoopControls();
    // Noted only after the commit, so the throttle's record is of a window that was sent, not
    // merely dragged through.
    windowThrottle.notePush(time, footerLoop.loopStartSeconds, footerLoop.loopLengthSeconds);
}

// Call it after the last drag position. It sends the final window without asking the throttle,
// then resets the throttle so the next drag starts without this one's timing.
void FooterModel::finishParameterDrag()
{
    if (isLoopPanelActive() && (footerLoop.lengthChanged || footerLoop.startChanged))
        commitSelectedLoopControls();
    windowThrottle.reset();
}

// Discrete kinds are refused before anything is stored. For the rest the setter clamps first, so
// 20 typed for Volume is committed as 12.
void FooterModel::applyTypedValue(int kind, double value)
{
    if (!acceptsTypedValue(kind))
        return;
    setParameterValue(kind, value);
    if (isPanOrVolume(kind))
        placeSelectedLoop(parameterValue(k::kPan), parameterValue(k::kVolume));
    commitKind(kind);
}

// Pan and volume go into the footer before footerToLoopState copies it, so the copy carries the
// new position. Without a selected loop they stay in the footer and nothing is sent.
void FooterModel::dragSelectedLoopPanVolume(double pan, double volumeDb)
{
    // A pan that is not a number stays centred rather than reaching the host as NaN.
    footerLoop.pan = std::isnan(pan) ? 0.0 : std::clamp(pan, -1.0, 1.0);
    footerLoop.volumeDb = clampVolumeDb(volumeDb);
    if (!selectedLoop)
    {
        repaint();
        return;
    }
    const auto handle = *selectedLoop;
    auto entry = footerToLoopState();
    const double duration = loopDurationSeconds(handle);
    // Widens both LFO ranges to take in the dragged values, using this loop's own duration and
    // window for the bounds.
    for (const int kind : {k::kPan, k::kVolume})
        widenLfoRange(entry.lfos[static_cast<std::size_t>(kind)], kind, kind == k::kPan ? entry.pan : entry.volumeDb,
                      boundedMinimum(kind, duration), boundedMaximumFor(kind, duration, entry));

    auto& drag = panVolumeDrags[voiceHandleKey(handle)];
    // The first move opens the host gesture and records which LFOs were running. This has to come
    // before they are switched off below: later moves find them off, and recording then would lose
    // the fact that they must resume.
    if (!drag.active)
    {
        drag.active = true;
        processor.beginPanVolumeGesture();
        drag.panLfoWasOn = entry.lfos[k::kPan].enabled;
        drag.volumeLfoWasOn = entry.lfos[k::kVolume].enabled;
    }
    // Each move restarts the idle wait that ends the gesture.
    drag.lastMoveSeconds = now();
    processor.setPanVolumeFromUi(static_cast<float>(entry.pan), static_cast<float>(entry.volumeDb));
    if (drag.panLfoWasOn)
        entry.lfos[k::kPan].enabled = false;
    if (drag.volumeLfoWasOn)
        entry.lfos[k::kVolume].enabled = false;

    // The entry is a local copy, so it must be written to the map and loaded into the footer
    // before the commit, which takes no arguments and works from what the model holds.
    footerLoopStates[voiceHandleKey(handle)] = entry;
    loadFooterFromLoopState(entry);
    commitSelectedLoopControls();
    repaint();
}

// A drag last moved at 10.0 s is kept at 10.1 s and closed at 10.25 s.
void FooterModel::finishIdlePanVolumeDrags(double time)
{
    if (panVolumeDrags.empty())
        return;
    // Tells drags of removed loops apart. Their LFOs are not resumed and no state is sent, yet
    // their host gesture is still ended, which keeps begin and end calls paired.
    LoopKeySet live;
    for (const auto handle : processor.getLoopHandles())
        live.insert(voiceHandleKey(handle));
    for (auto it = panVolumeDrags.begin(); it != panVolumeDrags.end();)
    {
        const auto& drag = it->second;
        if (drag.active && time - drag.lastMoveSeconds < kDragIdleSeconds)
        {
            ++it;
            continue;
        }
        if (drag.active)
        {
            const auto handle = voiceHandleOfKey(it->first);
            auto* entry = live.count(it->first) != 0 ? findFooterLoopState(handle) : nullptr;
            // Both LFOs resume before the single send, so one queued state carries both changes.
            // The footer is reloaded only when it shows this loop.
            if (entry != nullptr)
            {
                const double duration = loopDurationSeconds(handle);
                resumeLfoAfterDrag(*entry, k::kPan, entry->pan, drag.panLfoWasOn, duration, time);
                resumeLfoAfterDrag(*entry, k::kVolume, entry->volumeDb, drag.volumeLfoWasOn, duration, time);
                sendLoopState(handle, *entry);
                if (selectedLoop && sameVoiceHandle(*selectedLoop, handle))
                    loadFooterFromLoopState(*entry);
            }
            processor.endPanVolumeGesture();
        }
        // Erasing returns the next element, so the loop goes on without touching the removed one;
        // the drag reference is invalid from here on.
        it = panVolumeDrags.erase(it);
    }
}

// The leading :: is needed because this method hides the free function of the same name. The
// bounds come from the entry, since the loop need not be the selected one.
void FooterModel::resumeLfoAfterDrag(FooterLoopState& entry, int kind, double x, bool wasOn, double duration,
                                     double time)
{
    if (!wasOn)
        return;
    ::resumeLfoAfterDrag(entry.lfos[static_cast<std::size_t>(kind)], x, boundedMinimum(kind, duration),
                         boundedMaximumFor(kind, duration, entry), parameterStep(kind), time);
}

const LfoState& FooterModel::selectedLfo(int kind) const
{
    if (isLoopKind(kind))
        if (const auto* entry = findSelectedFooterLoopState())
            return entry->lfos[static_cast<std::size_t>(kind)];
    return lfoStates[static_cast<std::size_t>(lfoIndexOf(kind))];
}

// The cast is valid because this method is non-const and the LFO lives in one of the model's own
// members. Edits through the reference change the LFO the footer shows, with no copy to write
// back.
LfoState& FooterModel::editableLfo(int kind)
{
    return const_cast<LfoState&>(std::as_const(*this).selectedLfo(kind));
}

bool FooterModel::isLfoEnabled(int kind) const
{
    return selectedLfo(kind).enabled;
}

// For a loop kind the edit already sits in the entry, so the entry is loaded into the footer first
// and both agree when the state is stored. Without an entry nothing is stored.
void FooterModel::commitLfoEdit(int kind)
{
    if (!isLoopKind(kind))
    {
        commitGlobalControls();
        return;
    }
    if (const auto* entry = findSelectedFooterLoopState())
    {
        loadFooterFromLoopState(*entry);
        storeSelectedLoopState();
    }
}

void FooterModel::toggleLfoOnSelectedParameter()
{
    if (isLoopPanelActive())
        validateSelectedLoopParameter();
    const int kind = selectedParameterKind();
    if (!isLfoCapable(kind))
        return;
    auto& lfo = editableLfo(kind);
    lfo.enabled = !lfo.enabled;
    // The range is laid around the current value before the phase is set for that value, so the
    // sweep begins where the parameter stands.
    if (lfo.enabled)
    {
        const double time = now();
        const double value = parameterValue(kind);
        initializeLfoAround(lfo, kind, value, parameterMinimum(kind), parameterMaximum(kind));
        rephaseLfo(lfo, time, value, lfoAngleAt(lfo, time));
    }
    else if (kind == k::kLoopLength || kind == k::kLoopStart)
    {
        // With its LFO off the footer follows the processor's window again.
        auto clearFlag = [kind](FooterLoopValues& values)
        { (kind == k::kLoopLength ? values.lengthChanged : values.startChanged) = false; };
        clearFlag(footerLoop);
        auto* entry = findSelectedFooterLoopState();
        if (entry == nullptr)
            return;
        // The entry's flag is cleared too, because loading the entry into the footer next would
        // otherwise bring the old flag back.
        clearFlag(*entry);
        loadFooterFromLoopState(*entry);
    }
    commitLfoEdit(kind);
    repaint();
}

void FooterModel::adjustLfoBounds(double steps, int which)
{
    if (isLoopPanelActive())
        validateSelectedLoopParameter();
    const int kind = selectedParameterKind();
    auto& lfo = editableLfo(kind);
    if (!lfo.enabled)
        return;
    const double time = now();
    if (which == 2)
        adjustLfoPeriod(lfo, steps, time);
    else
        adjustLfoBound(lfo, which == 1 ? LfoBound::maximum : LfoBound::minimum, steps, parameterStep(kind),
                       parameterMinimum(kind), parameterMaximum(kind), parameterValue(kind), time);
    commitLfoEdit(kind);
    repaint();
}

// Covers each loop the processor reports, not just the selected one. The footer's bounds serve
// them all because the pan and volume ranges do not depend on a loop's window.
void FooterModel::enablePanVolumeLfos()
{
    const double time = now();
    for (const auto handle : processor.getLoopHandles())
    {
        auto* entry = getOrCreateFooterLoopState(handle);
        if (entry == nullptr)
            continue;
        for (const int kind : {k::kPan, k::kVolume})
        {
            auto& lfo = entry->lfos[static_cast<std::size_t>(kind)];
            const double value = kind == k::kPan ? entry->pan : entry->volumeDb;
            const bool wasOn = lfo.enabled;
            lfo.enabled = true;
            initializeLfoAround(lfo, kind, value, parameterMinimum(kind), parameterMaximum(kind));
            // An LFO that was already running keeps its phase; only one switched on here is
            // aligned with the current value.
            if (!wasOn)
                rephaseLfo(lfo, time, value, lfoAngleAt(lfo, time));
        }
        if (selectedLoop && sameVoiceHandle(*selectedLoop, handle))
        {
            loadFooterFromLoopState(*entry);
            placeSelectedLoop(entry->pan, entry->volumeDb);
        }
        sendLoopState(handle, *entry);
    }
}

void FooterModel::switchOffPanVolumeLfos()
{
    for (const auto handle : processor.getLoopHandles())
    {
        auto* entry = getOrCreateFooterLoopState(handle);
        if (entry == nullptr)
            continue;
        entry->lfos[k::kPan].enabled = false;
        entry->lfos[k::kVolume].enabled = false;
        if (selectedLoop && sameVoiceHandle(*selectedLoop, handle))
        {
            loadFooterFromLoopState(*entry);
            placeSelectedLoop(entry->pan, entry->volumeDb);
        }
        sendLoopState(handle, *entry);
    }
}

bool FooterModel::syncGlobalLfos(const GlobalControlState& published)
{
    bool changed = false;
    // Slots below kLoopLfoCount are left alone. The copy stands to the left of || so it runs for
    // each slot; with the operands swapped, the first change would short-circuit the remaining
    // copies.
    for (std::size_t kind = kLoopLfoCount; kind < kGlobalLfoCount; ++kind)
        changed = copyLfoIfChanged(published.lfos[kind], lfoStates[kind]) || changed;
    return changed;
}

void FooterModel::initializeGlobalLfos()
{
    for (int kind = kLoopParameterCount; kind < kFooterParameterCount; ++kind)
    {
        auto& lfo = lfoStates[static_cast<std::size_t>(kind)];
        initializeLfoAround(lfo, kind, parameterValue(kind), parameterMinimum(kind), parameterMaximum(kind));
        lfo.enabled = false;
    }
}

void FooterModel::adoptPublishedGlobals()
{
    // One snapshot feeds both the values and the LFOs, so they come from the same publication.
    const auto published = processor.getPublishedGlobalControlState();
    overlayPresentGlobalSettings(cachedGlobals, published);
    syncGlobalLfos(published);
}

/*
 * Bounds a loop's values as they are stored and derives what the engine receives from them. Both
 * ways of filling LoopSettings, a whole control state or a partial update, end in
 * clampStoredModes, so stored modes stay in range. Volume, fade and note envelope get their final
 * form in separate functions that leave the stored values alone.
 */
#include "LoopSettings.h"

#include "SettingClamps.h"

#include <algorithm>
#include <cmath>
#include <limits>

double clampVolumeDb(double db) noexcept
{
    // NaN needs its own answer because std::clamp would pass it through. Infinities simply land on
    // the nearer limit.
    if (std::isnan(db))
        return 0.0;
    return std::clamp(db, kMinVolumeDb, kMaxVolumeDb);
}

double clampLoopLengthSeconds(double seconds) noexcept
{
    // NaN, infinity and anything too short all become the minimum; a finite length has no upper
    // limit here.
    return std::isfinite(seconds) && seconds > kMinLoopLengthSeconds ? seconds : kMinLoopLengthSeconds;
}

double sanitizeVolumeDb(double db) noexcept
{
    if (std::isnan(db))
        return 0.0;
    // The bottom of the range becomes true silence, since minus infinity dB is a gain of zero. The
    // threshold lies a hair above -160, so a -160 that picked up a rounding error still counts.
    if (db <= -159.999999999)
        return -std::numeric_limits<double>::infinity();
    return std::min(db, kMaxVolumeDb);
}

void clampStoredModes(LoopControlValues& values) noexcept
{
    values.tapeStopMode = clampTapeStopMode(values.tapeStopMode);
    values.midiChannelMode = clampMidiChannelMode(values.midiChannelMode);
    values.noteMode = clampBinaryMode(values.noteMode);
    values.recordMode = clampBinaryMode(values.recordMode);
    values.inputLivePercent = std::clamp(values.inputLivePercent, 0.0, 100.0);
}

LoopSettings loopSettingsFromControlState(const LoopControlValues& values) noexcept
{
    LoopSettings settings;
    // Only the shared base part is assigned; any members LoopSettings adds keep their defaults.
    static_cast<LoopControlValues&>(settings) = values;
    clampStoredModes(settings);
    return settings;
}

namespace
{
template <typename T> void store(T& field, const std::optional<T>& value) noexcept
{
    // An absent value leaves the field alone, while a present 0 or false is stored like any other.
    if (value.has_value())
        field = *value;
}
} // namespace

void applyLoopSettingsUpdate(LoopSettings& s, const LoopSettingsUpdate& u) noexcept
{
    store(s.pan, u.pan);
    store(s.panSlewSeconds, u.panSlewSeconds);
    store(s.volumeDb, u.volumeDb);
    store(s.volumeSlewSeconds, u.volumeSlewSeconds);
    store(s.inputWriteGain, u.inputWriteGain);
    store(s.bufferKeepGain, u.bufferKeepGain);
    // The cutoff is bounded before it is stored, so it cannot go through the plain store used for
    // its neighbours.
    if (u.bufferKeepFilterCutoffHz)
        s.bufferKeepFilterCutoffHz = kovo::clampFrequencyOrOff(*u.bufferKeepFilterCutoffHz);
    store(s.loopStartSeconds, u.loopStartSeconds);
    store(s.loopLengthSeconds, u.loopLengthSeconds);
    store(s.playbackRate, u.playbackRate);
    store(s.fadeTimeSeconds, u.fadeTimeSeconds);
    store(s.sendBus1, u.sendBus1);
    store(s.tapeBias, u.tapeBias);
    store(s.tapePregain, u.tapePregain);
    store(s.tapeBassFrequency, u.tapeBassFrequency);
    store(s.tapeBassBoost, u.tapeBassBoost);
    store(s.tapeBassQ, u.tapeBassQ);
    store(s.tapeStopMode, u.tapeStopMode);
    store(s.postLowpassFrequencyHz, u.postLowpassFrequencyHz);
    store(s.postLowpassQ, u.postLowpassQ);
    store(s.postHighpassFrequencyHz, u.postHighpassFrequencyHz);
    store(s.postHighpassQ, u.postHighpassQ);
    store(s.noteAttackSeconds, u.noteAttackSeconds);
    store(s.noteDecaySeconds, u.noteDecaySeconds);
    store(s.noteSustainLevel, u.noteSustainLevel);
    store(s.noteReleaseSeconds, u.noteReleaseSeconds);
    store(s.noteStartPercent, u.noteStartPercent);
    store(s.resetEverySeconds, u.resetEverySeconds);
    store(s.resetToPercent, u.resetToPercent);
    store(s.midiChannelMode, u.midiChannelMode);
    store(s.noteMode, u.noteMode);
    store(s.recordMode, u.recordMode);
    store(s.inputLivePercent, u.inputLivePercent);
    store(s.dawSyncEnabled, u.dawSyncEnabled);
    // This runs after all the stores, so it covers the new modes and the kept ones alike.
    clampStoredModes(s);
}

double boundedFadeSeconds(double fadeTimeSeconds, double loopLengthSeconds) noexcept
{
    const double limit = std::isfinite(fadeTimeSeconds) ? std::clamp(fadeTimeSeconds, 0.0, 10.0) : 0.0;
    // The fade takes at most a quarter of the loop and never more than 10 seconds. A 5 s fade on
    // an 8 s loop becomes 2 s; a 20 s fade on a 60 s loop becomes 10 s. A fade that is not finite
    // becomes 0, and an unusable length counts as the minimum length.
    return std::min(clampLoopLengthSeconds(loopLengthSeconds) / 4.0, limit);
}

kovo::NoteEnvelope loopNoteEnvelope(const LoopControlValues& values) noexcept
{
    kovo::NoteEnvelope envelope;
    envelope.noteAttackSeconds = values.noteAttackSeconds;
    envelope.noteDecaySeconds = values.noteDecaySeconds;
    envelope.noteSustainLevel = values.noteSustainLevel;
    envelope.noteReleaseSeconds = values.noteReleaseSeconds;
    // The stored mode and the engine's flag run opposite ways: 0 sets kStartAtLastNote, and 1
    // sends 0.
    envelope.noteMode = values.noteMode <= 0 ? kovo::NoteEnvelope::kStartAtLastNote : 0;
    envelope.noteStartPercent = values.noteStartPercent;
    envelope.resetEverySeconds = values.resetEverySeconds;
    envelope.resetToPercent = values.resetToPercent;
    return envelope;
}

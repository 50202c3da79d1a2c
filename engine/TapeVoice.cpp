/*
 * Plays, overdubs and loops one stereo tape held in buffers the caller owns, then colours the
 * result with saturation, filters, volume and pan. Setters only check values and store targets;
 * the sound changes when render reads them. render first fills the output through renderTape,
 * either as one steady block or sample by sample, and then runs the output chain or lets it rest.
 * The heads, the writer, the gate and the tail share one window, one rate and one tape, so changes
 * to these go through helpers that update them together. prepare must succeed before anything
 * renders, and rest and restOn stand in for render while the voice is idle.
 */
#include "TapeVoice.h"

#include "CommandQueue.h"
#include "HeadDebug.h"
#include "SettingClamps.h"
#include "WindowFold.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kovo
{
namespace
{
constexpr std::uint32_t kSeedMultiplier = 747796405u;
constexpr std::uint32_t kSeedMix = 0x9E3779B9u;
constexpr double kPeriodicDebugSeconds = 0.25;
constexpr double kPercent = 100.0;

// Gives a ramp one sample long that already sits at its value. prepare builds its ramps this way,
// so slew times set earlier are lost there and have to be set again afterwards.
LinearRamp makeSettledRamp(double value) noexcept
{
    LinearRamp ramp;
    ramp.length = 1;
    ramp.reset(value);
    return ramp;
}

// The processor pushes a loop's whole settings again while an oscillator drives one of them. Setting a ramp's own
// target, or the length it already has, again would restart a ramp in progress from where it is, so a value that is
// not moving would only arrive once the pushes stop: an unchanged value leaves the ramp alone.
Status setClampedTarget(LinearRamp& ramp, double value, double low, double high) noexcept
{
    // Checked before the clamp because std::clamp hands NaN through unchanged, and an infinity
    // would silently become one of the limits.
    if (!std::isfinite(value))
        return Status::invalid_argument;
    value = std::clamp(value, low, high);
    if (value != ramp.target)
        ramp.setTarget(value);
    return Status::ok;
}

Status setSlewSeconds(LinearRamp& ramp, double seconds, double sampleRate) noexcept
{
    if (!std::isfinite(seconds))
        return Status::invalid_argument;
    // The ramp length in whole samples, never below one: 0.01 s at 48 kHz gives 480, while zero or
    // negative seconds give 1. It is worked out here only to compare it with the length in use;
    // the ramp gets the seconds themselves.
    const double samples = seconds > 0.0 && sampleRate > 0.0 ? std::llround(seconds * sampleRate) : 1.0;
    if (std::max(1.0, samples) != static_cast<double>(ramp.length))
        ramp.setRampSeconds(seconds, sampleRate);
    return Status::ok;
}
} // namespace

const char* tapeStopModeName(TapeStopMode mode) noexcept
{
    // None and a value outside the enumeration both leave the switch and give "None". The names
    // are string literals, so the caller has nothing to free.
    switch (mode)
    {
    case TapeStopMode::Start:
        return "Start";
    case TapeStopMode::Stop:
        return "Stop";
    case TapeStopMode::StartStop:
        return "Start+Stop";
    case TapeStopMode::None:
        break;
    }
    return "None";
}

TapeVoice::TapeVoice() noexcept
    : rateRamp(makeSettledRamp(1.0)), keepRamp(makeSettledRamp(1.0)), writeRamp(makeSettledRamp(1.0)),
      volumeRamp(makeSettledRamp(1.0)), panRamp(makeSettledRamp(0.0))
{
}

// Every check comes before the first assignment, so a refused config leaves the voice as it was.
// The comparison with the sample rate is negated so that NaN is refused too. The buffers are
// borrowed: only their pointers are kept, their content is not cleared, and they must outlive the
// voice's use of them.
Status TapeVoice::prepare(const VoiceConfig& config) noexcept
{
    if (config.bufferLeft == nullptr || config.bufferRight == nullptr || config.capacityFrames == 0 ||
        !(config.sampleRate > 0.0) || config.windowStartFrame >= config.windowEndFrame ||
        config.windowEndFrame > config.capacityFrames)
        return Status::invalid_argument;

    sampleRate = config.sampleRate;
    bufferLeft = config.bufferLeft;
    bufferRight = config.bufferRight;
    capacityFrames = config.capacityFrames;
    windowStartFrame = config.windowStartFrame;
    windowEndFrame = config.windowEndFrame;
    // The recorded range starts out as the whole window, while the separate flag says that no take
    // or loaded audio stands behind it yet.
    recorded = {windowStartFrame, windowEndFrame};
    recordedWindowValid = false;
    recordedWindowStartFrame = windowStartFrame;
    recordedWindowEndFrame = windowEndFrame;
    tail.reset(windowEndFrame);
    wrapCount.value.store(0, std::memory_order_relaxed);
    nextDebugSample = 0;

    voiceIndex = config.voiceIndex;
    // The multiplication binds before the exclusive or, so voice 0 starts from kSeedMix itself.
    // The seed depends on the voice index alone: preparing the same voice again restarts the same
    // sequence. A seed of zero is replaced by 1.
    rng = voiceIndex * kSeedMultiplier ^ kSeedMix;
    if (rng == 0)
        rng = 1;

    // A fade time that is not finite keeps the one the voice already has; a finite one is clamped
    // to the allowed range.
    const double fade = std::isfinite(config.fadeTimeSeconds) ? std::clamp(config.fadeTimeSeconds, 0.0, kMaxFadeSeconds)
                                                              : fadeTimeSeconds;
    // Needs the buffers, capacity, window and sample rate stored above, because it passes those
    // fields on to the heads and the writer.
    initHeadsAndWriter(fade);
    fadeTimeSeconds = fade;
    gate.prepare(sampleRate);

    rateRamp = makeSettledRamp(1.0);
    playbackRate = 1.0;
    rateRatio = 1.0;
    bufferKeepFilterCutoffHz = 0.0;

    resetCounter = 0;
    nextResetSample = 0;
    setTapeSpeedNow(1.0);

    // Passes the voice's own envelope through the checks and the clamp again. The sample rate is
    // already the new one here, so the setter compares two periods at that rate and usually sees
    // no change; that is why the reset is scheduled explicitly below.
    setNoteEnvelope(noteEnvelope);
    if (playbackEnabled)
    {
        resetCounter = 0;
        scheduleNextReset();
    }
    releaseAllNotes();
    notes.forgetLastPosition(windowStartFrame);

    keepRamp = makeSettledRamp(1.0);
    writeRamp = makeSettledRamp(1.0);
    volumeRamp = makeSettledRamp(1.0);
    panRamp = makeSettledRamp(0.0);

    filters.prepare(sampleRate);
    stage.prepare(sampleRate);

    // The playback switch outlives a prepare, so the freshly initialised heads have to be told
    // about it. If it is off they are parked straight away.
    heads.setPlaybackEnabled(playbackEnabled);
    if (!playbackEnabled)
        heads.holdAndPark();

    prepared = true;
    updateWriterActive();
    return Status::ok;
}

void TapeVoice::initHeadsAndWriter(double fadeSeconds) noexcept
{
    heads.init(capacityFrames, windowStartFrame, windowEndFrame, sampleRate, fadeSeconds);
    writer.init(bufferLeft, bufferRight, capacityFrames, sampleRate);
    setWindows(windowStartFrame, windowEndFrame);
}

// Silences the whole tape, not just the window, and forgets what was recorded. The window, the
// head position and the settings stay, so a playing voice keeps running over silence. The time
// taken grows with the tape's capacity.
Status TapeVoice::clear() noexcept
{
    if (!prepared)
        return Status::invalid_state;
    std::fill(bufferLeft, bufferLeft + capacityFrames, 0.0);
    std::fill(bufferRight, bufferRight + capacityFrames, 0.0);
    recorded = {windowStartFrame, windowEndFrame};
    recordedWindowValid = false;
    recordedWindowStartFrame = windowStartFrame;
    recordedWindowEndFrame = windowEndFrame;
    forgetTapeContent();
    return Status::ok;
}

Status TapeVoice::loadAudio(const double* left, const double* right, std::uint32_t frames) noexcept
{
    if (!prepared)
        return Status::invalid_state;
    if (left == nullptr || right == nullptr)
        return Status::null_pointer;
    if (frames == 0 || frames > capacityFrames)
        return Status::invalid_argument;
    std::copy(left, left + frames, bufferLeft);
    std::copy(right, right + frames, bufferRight);
    // What lies behind the loaded audio is zeroed, so no old material appears if the loop is later
    // widened past it.
    std::fill(bufferLeft + frames, bufferLeft + capacityFrames, 0.0);
    std::fill(bufferRight + frames, bufferRight + capacityFrames, 0.0);
    windowStartFrame = 0;
    windowEndFrame = frames;
    recorded = {0, frames};
    recordedWindowValid = true;
    recordedWindowStartFrame = 0;
    recordedWindowEndFrame = frames;
    // Comes after the window fields are set, because it resets the tail and the notes' last
    // position from them.
    forgetTapeContent();
    setWindows(0, frames);
    // The head keeps its rate and starts at the edge it will play away from: frame 0 when running
    // forwards, the end of the audio when running backwards.
    const double rate = heads.active().rate;
    cutToFrame(rate < 0.0 ? frames : 0.0, rate);
    return Status::ok;
}

// Restores only the record of which frames hold a take. The tape's samples, the loop window and
// the heads are left alone, so the audio itself has to be put back separately.
Status TapeVoice::restoreRecordedRange(std::uint32_t start, std::uint32_t end) noexcept
{
    if (!prepared)
        return Status::invalid_state;
    if (!(start < end && end <= capacityFrames))
        return Status::invalid_argument;
    recorded = {start, end};
    recordedWindowValid = true;
    recordedWindowStartFrame = start;
    recordedWindowEndFrame = end;
    return Status::ok;
}

// Drops what was derived from the old content: the wrap count, the tail's progress, sounding notes
// and the remembered note position. It reads the window fields, so callers that move the window
// must store the new one first.
void TapeVoice::forgetTapeContent() noexcept
{
    wrapCount.value.store(0, std::memory_order_relaxed);
    tail.reset(windowEndFrame);
    releaseAllNotes();
    notes.forgetLastPosition(windowStartFrame);
}

void TapeVoice::resetTakeState() noexcept
{
    tail.resetTakeState();
}

void TapeVoice::releaseAllNotes() noexcept
{
    notes.releaseAll();
}

// Takes a snapshot of the main head's rate and position and of the window at the moment of the key
// press, so the new note head can be placed relative to them. The envelope is passed as a pointer
// to the voice's own member rather than as a copy.
Status TapeVoice::noteOn(std::uint8_t note) noexcept
{
    if (!prepared)
        return Status::invalid_state;
    if (note >= NoteHeads::kNoteCount)
        return Status::invalid_argument;
    NoteStart start;
    start.envelope = &noteEnvelope;
    start.headRate = heads.active().rate;
    start.headPosition = heads.active().position;
    start.windowStart = windowStartFrame;
    start.windowEnd = windowEndFrame;
    notes.start(note, start, rng);
    return Status::ok;
}

Status TapeVoice::noteOff(std::uint8_t note) noexcept
{
    if (!prepared)
        return Status::invalid_state;
    if (note >= NoteHeads::kNoteCount)
        return Status::invalid_argument;
    notes.release(note);
    return Status::ok;
}

// Forces a window of at least one frame inside the tape before the heads and the writer see it,
// and gives both the same one. With a capacity of 100, a request for 150 to 200 becomes 99 to 100,
// and 50 to 20 becomes 50 to 51. The voice's own window fields are not touched here.
void TapeVoice::setWindows(std::uint32_t start, std::uint32_t end) noexcept
{
    const auto c = capacityFrames;
    std::uint32_t s = 0;
    std::uint32_t e = 1;
    if (c > 0)
    {
        s = std::min(c - 1, start);
        e = std::min(c, end);
        if (s >= e)
            e = std::min(c, s + 1);
    }
    heads.setWindow(s, e);
    writer.setWindow(s, e);
}

Status TapeVoice::setRate(double rate) noexcept
{
    if (!std::isfinite(rate))
        return Status::invalid_argument;
    playbackRate = std::clamp(rate, -kMaxRate, kMaxRate);
    updateRateTarget();
    return Status::ok;
}

Status TapeVoice::setRateRatio(double ratio) noexcept
{
    // NaN and values not above 0 mean "same rate as the engine"; an infinite ratio has no meaning.
    if (std::isinf(ratio) && ratio > 0.0)
        return Status::invalid_argument;
    rateRatio = ratio > 0.0 ? ratio : 1.0;
    updateRateTarget();
    return Status::ok;
}

// The rate and the ratio are stored apart and multiplied here, so either can change without losing
// the other. The product is clamped once more, since two values that are each acceptable can still
// exceed kMaxRate together.
void TapeVoice::updateRateTarget() noexcept
{
    rateRamp.setTarget(std::clamp(playbackRate * rateRatio, -kMaxRate, kMaxRate));
}

Status TapeVoice::setBufferKeepGain(double gain) noexcept
{
    return setClampedTarget(keepRamp, gain, 0.0, 1.0);
}

Status TapeVoice::setBufferKeepSlew(double seconds) noexcept
{
    return setSlewSeconds(keepRamp, seconds, sampleRate);
}

Status TapeVoice::setInputWriteGain(double gain) noexcept
{
    return setClampedTarget(writeRamp, gain, 0.0, 1.0);
}

Status TapeVoice::setInputWriteSlew(double seconds) noexcept
{
    return setSlewSeconds(writeRamp, seconds, sampleRate);
}

// Only stored here. The value goes to the writer with each write, so a change is heard from the
// next sample or steady block on.
Status TapeVoice::setBufferKeepFilterCutoffHz(double hz) noexcept
{
    bufferKeepFilterCutoffHz = clampFrequencyOrOff(hz);
    return Status::ok;
}

Status TapeVoice::setFadeTimeSeconds(double seconds) noexcept
{
    if (!std::isfinite(seconds))
        return Status::invalid_argument;
    const double fade = std::clamp(seconds, 0.0, kMaxFadeSeconds);
    // Both copies are compared, the voice's and the heads', and the heads are left alone only when
    // neither would change. The tape speed ramp and the note heads use the voice's copy as well.
    if (fade == fadeTimeSeconds && fade == heads.getFadeSeconds())
        return Status::ok;
    fadeTimeSeconds = fade;
    heads.setFadeSeconds(fadeTimeSeconds);
    return Status::ok;
}

Status TapeVoice::setPostHighpassHz(double hz) noexcept
{
    return filters.setHighpassHz(hz);
}

Status TapeVoice::setPostHighpassQ(double q) noexcept
{
    return filters.setHighpassQ(q);
}

Status TapeVoice::setPostLowpassHz(double hz) noexcept
{
    return filters.setLowpassHz(hz);
}

Status TapeVoice::setPostLowpassQ(double q) noexcept
{
    return filters.setLowpassQ(q);
}

Status TapeVoice::setPostRollSeconds(double seconds) noexcept
{
    if (!std::isfinite(seconds))
        return Status::invalid_argument;
    gate.setPostRollSeconds(seconds);
    return Status::ok;
}

// Keeps the low eight bits of the mode: 257 arrives at the gate as 1, and -1 as 255.
void TapeVoice::setRecordMode(int mode) noexcept
{
    gate.setMode(static_cast<std::uint8_t>(mode & 0xFF));
}

Status TapeVoice::setRecordLengthFrames(std::uint64_t frames) noexcept
{
    return gate.setRecordLengthFrames(frames);
}

// The stored gain is the clamped target, not the value the ramp has reached, so it is already the
// final one while the volume is still sliding. A refused value changes neither.
Status TapeVoice::setVolumeGain(double gain) noexcept
{
    const auto status = setClampedTarget(volumeRamp, gain, 0.0, kMaxVolumeGain);
    if (status == Status::ok)
        volumeGain = volumeRamp.target;
    return status;
}

Status TapeVoice::setVolumeSlewSeconds(double seconds) noexcept
{
    return setSlewSeconds(volumeRamp, seconds, sampleRate);
}

Status TapeVoice::setPan(double value) noexcept
{
    const auto status = setClampedTarget(panRamp, value, -1.0, 1.0);
    if (status == Status::ok)
        pan = panRamp.target;
    return status;
}

Status TapeVoice::setPanSlewSeconds(double seconds) noexcept
{
    return setSlewSeconds(panRamp, seconds, sampleRate);
}

// A stop may have left the tape wound down to its lowest speed. With no mode left that would ramp
// it up again, the speed has to return to normal here, or the next playback would stay slow.
void TapeVoice::setTapeStopMode(TapeStopMode mode) noexcept
{
    tapeStopMode = mode;
    if (mode == TapeStopMode::None)
        setTapeSpeedNow(1.0);
}

Status TapeVoice::setNoteEnvelope(const NoteEnvelope& envelope) noexcept
{
    if (!isNoteEnvelopeFinite(envelope))
        return Status::invalid_argument;
    // Compares the period in whole frames before and after, so editing another part of the
    // envelope while playing does not move the next reset.
    const auto oldPeriod = resetPeriodFrames();
    noteEnvelope = clampNoteEnvelope(envelope);
    if (playbackEnabled && resetPeriodFrames() != oldPeriod)
        scheduleNextReset();
    return Status::ok;
}

void TapeVoice::setTapeSpeedNow(double speed) noexcept
{
    tapeSpeed.setNow(speed);
}

void TapeVoice::startTapeRamp(double from, double to) noexcept
{
    tapeSpeed.start(from, to, fadeTimeSeconds, sampleRate);
}

// Zero means that no periodic reset is wanted; the negated comparisons give it for NaN too. Any
// positive time gives at least one frame, and half a second at 48 kHz gives 24000.
std::uint64_t TapeVoice::resetPeriodFrames() const noexcept
{
    if (!(sampleRate > 0.0) || !(noteEnvelope.resetEverySeconds > 0.0))
        return 0;
    return static_cast<std::uint64_t>(
        std::max<long long>(1, std::llround(noteEnvelope.resetEverySeconds * sampleRate)));
}

void TapeVoice::scheduleNextReset() noexcept
{
    const auto period = resetPeriodFrames();
    // Picks the next multiple of the period strictly after the counter. With a period of 1000, a
    // counter of 2500 gives 3000 and a counter of exactly 3000 gives 4000. Zero is kept to mean
    // that nothing is scheduled.
    nextResetSample = period == 0 ? 0 : resetCounter + period - resetCounter % period;
}

// Counts one played sample and, when the scheduled one is reached, cuts the head to a place inside
// the window given in percent: 25 percent of a window from 1000 to 5000 is frame 2000.
// renderSteadyBlock declines blocks that would contain such a moment, so the cut happens here.
void TapeVoice::tickResetEvery(double rate) noexcept
{
    ++resetCounter;
    const auto period = resetPeriodFrames();
    if (period == 0 || nextResetSample == 0 || resetCounter < nextResetSample)
        return;
    if (windowEndFrame != windowStartFrame)
        cutToFrame(windowStartFrame + noteEnvelope.resetToPercent / kPercent * (windowEndFrame - windowStartFrame),
                   rate);
    // Advances by whole periods, so the resets stay on one grid. The period cannot be zero at this
    // point, so the loop ends.
    while (nextResetSample <= resetCounter)
        nextResetSample += period;
}

void TapeVoice::setPlaybackEnabled(bool on) noexcept
{
    if (headDebugEnabled())
        std::fprintf(stderr, "[HEADDBG_CMD voice=%u t=%.3fs setPlaybackEnabled(%d) prev=%d\n", voiceIndex,
                     clockSeconds(), on ? 1 : 0, playbackEnabled ? 1 : 0);
    const bool old = playbackEnabled;
    playbackEnabled = on;
    heads.setPlaybackEnabled(on);
    if (on != old)
    {
        // The tape speed is touched only when the switch really changes; pushing the same state
        // again must not restart a ramp under way.
        const bool rampsOnStop = tapeStopMode == TapeStopMode::Stop || tapeStopMode == TapeStopMode::StartStop;
        const bool rampsOnStart = tapeStopMode == TapeStopMode::Start || tapeStopMode == TapeStopMode::StartStop;
        if (!on)
        {
            // The tape winds down while the heads fade out over the same time.
            if (rampsOnStop)
                startTapeRamp(tapeSpeed.tapeSpeed, TapeSpeedRamp::kMinSpeed);
        }
        else
        {
            // The count begins again with playback, so the first reset comes a full period after
            // the start and not at a moment left over from an earlier run.
            resetCounter = 0;
            scheduleNextReset();
            if (rampsOnStart)
                startTapeRamp(TapeSpeedRamp::kMinSpeed, 1.0);
            else if (tapeStopMode == TapeStopMode::Stop)
                setTapeSpeedNow(1.0);
        }
    }
    updateWriterActive();
    // Only marks the change. The event is pushed by the next renderTape, at offset 0 of its block.
    if (on != old)
        transportChanged = true;
}

void TapeVoice::setRecordEnabled(bool on) noexcept
{
    if (headDebugEnabled())
        std::fprintf(stderr, "[HEADDBG_CMD voice=%u t=%.3fs setRecordEnabled(%d) prev=%d state=%d\n", voiceIndex,
                     clockSeconds(), on ? 1 : 0, recordEnabled ? 1 : 0, static_cast<int>(gate.state()));
    const bool old = recordEnabled;
    recordEnabled = on;
    gate.setEnabled(on);
    // Only a fresh switch-on begins a new take. Repeating the command during a take must not wipe
    // the tail's progress.
    if (on && !old)
        resetTakeState();
    updateWriterActive();
    if (on != old)
        transportChanged = true;
}

// Keeps the writer active between blocks while a post-roll is still due, even though recording is
// already switched off. While rendering, both paths overwrite this with whether the gate is
// recording at that moment.
void TapeVoice::updateWriterActive() noexcept
{
    writer.setActive(recordEnabled || gate.state() == RecordGateState::PostRoll);
}

// The writer and the heads get the same clamped rate, so what is written stays in step with what
// is played. The target is not compared with the loop window here; callers that need it inside
// compute it that way.
Status TapeVoice::cutToFrame(double targetFrame, double rate) noexcept
{
    if (!std::isfinite(targetFrame) || !std::isfinite(rate))
        return Status::invalid_argument;
    rate = std::clamp(rate, -kMaxRate, kMaxRate);
    writer.setRate(rate);
    heads.cut(targetFrame, rate);
    return Status::ok;
}

// Seconds count from frame 0 of the tape, not from the loop start: 2 s at 48 kHz is frame 96000
// wherever the window lies.
Status TapeVoice::seekToSeconds(double seconds, double rate) noexcept
{
    if (!std::isfinite(seconds) || !std::isfinite(rate))
        return Status::invalid_argument;
    if (sampleRate > 0.0)
        return cutToFrame(sampleRate * seconds, std::clamp(rate, -kMaxRate, kMaxRate));
    return Status::ok;
}

Status TapeVoice::seekNormalised(double fraction) noexcept
{
    if (!prepared || !(sampleRate > 0.0))
        return Status::invalid_state;
    if (!std::isfinite(fraction) || fraction < 0.0 || fraction > 1.0)
        return Status::invalid_argument;
    if (windowEndFrame <= windowStartFrame)
        return Status::invalid_state;
    // The fraction is taken over the window, so 0.5 of a loop from 1000 to 3000 is frame 2000. The
    // head keeps the rate it has.
    return cutToFrame(windowStartFrame + fraction * (windowEndFrame - windowStartFrame), heads.active().rate);
}

Status TapeVoice::setLoopBounds(std::uint64_t startFrame, std::uint64_t endFrame) noexcept
{
    if (!prepared)
        return Status::invalid_state;
    // Compared while still 64 bits wide. Since the end may not exceed the capacity, the casts
    // below cannot lose anything.
    if (startFrame >= endFrame || endFrame > capacityFrames)
        return Status::invalid_argument;
    const auto start = static_cast<std::uint32_t>(startFrame);
    const auto end = static_cast<std::uint32_t>(endFrame);
    windowStartFrame = start;
    windowEndFrame = end;
    resetTakeState();
    setWindows(start, end);
    // Sounding notes are moved into the new window as well, so they do not depend on the main head
    // being outside it.
    notes.foldInto(start, end);

    const auto& lead = heads.active();
    const double p = lead.position;
    // The window is half open: for a loop from 1000 to 2000, a head at exactly 2000 counts as
    // outside and is folded back.
    const bool outside = p < start || p >= end;
    // A head already fading out is left to finish outside the new window.
    const bool forceCut = outside && lead.state != HeadState::FadeOut;
    if (headDebugEnabled())
    {
        std::fprintf(stderr,
                     "[HEADDBG_BOUNDARY_SET voice=%u t=%.3fs loop=[%u,%u) phase=%.2f outside=%d forceCut=%d "
                     "activeState=%s activeRate=%.4f]\n",
                     voiceIndex, clockSeconds(), start, end, p, outside ? 1 : 0, forceCut ? 1 : 0,
                     headStateName(lead.state), lead.rate);
        if (outside)
            std::fprintf(stderr,
                         "[HEADDBG_BOUNDARY voice=%u t=%.3fs outside=1 forceCut=%d phase=%.2f loop=[%u,%u) "
                         "activeState=%s activeRate=%.4f\n",
                         voiceIndex, clockSeconds(), forceCut ? 1 : 0, p, start, end, headStateName(lead.state),
                         lead.rate);
    }
    if (forceCut)
    {
        // The active head is asked for again instead of going through the reference taken above,
        // because a cut may hand the lead to the other head. If a post-roll is running, its tail
        // has to go on from the new position.
        cutToFrame(foldIntoWindow(p, start, end), heads.active().rate);
        if (gate.state() == RecordGateState::PostRoll)
            tail.restartFrom(tapeView(), heads.active().position, heads.active().rate < 0.0);
    }
    // Stretches a recorded range that lies wholly to one side of the new loop until it covers the
    // loop. With a loop from 1000 to 2000, a range from 5000 to 6000 becomes 1000 to 6000, and one
    // from 100 to 200 becomes 100 to 2000.
    if (recorded.startFrame > end)
        recorded.startFrame = start;
    if (recorded.endFrame < start)
        recorded.endFrame = end;
    return Status::ok;
}

double TapeVoice::phaseOf(double position) const noexcept
{
    if (windowEndFrame <= windowStartFrame)
        return 0.0;
    const double length = static_cast<double>(windowEndFrame - windowStartFrame);
    double phase = (position - windowStartFrame) / length;
    // Folds positions outside the window too: in a window from 100 to 200, position 90 gives -0.1
    // and then 0.9. A tiny negative value can round up to exactly 1.0, which the return turns into
    // 0 to keep the result below one.
    phase -= std::floor(phase);
    return phase >= 1.0 ? 0.0 : phase;
}

double TapeVoice::wrapIntoWindow(double position) const noexcept
{
    return foldIntoWindow(position, windowStartFrame, windowEndFrame);
}

PlayHeadSnapshot TapeVoice::describeHead(const PlayHead& head, std::uint8_t kind) const noexcept
{
    PlayHeadSnapshot snapshot;
    snapshot.kind = kind;
    snapshot.state = head.state;
    snapshot.positionSeconds = sampleRate > 0.0 ? head.position / sampleRate : 0.0;
    snapshot.phase = phaseOf(head.position);
    snapshot.rate = head.rate;
    // Tells only whether the head is running, not how far a fade has come; a head fading out still
    // reports 1 and is marked by the flag below.
    snapshot.gain = head.isStopped() ? 0.0 : 1.0;
    snapshot.fadingOut = head.state == HeadState::FadeOut;
    return snapshot;
}

void TapeVoice::describePlayHeads(PlayHeadSnapshot& active, PlayHeadSnapshot& inactive) const noexcept
{
    active = describeHead(heads.active(), PlayHeadSnapshot::kActiveHead);
    inactive = describeHead(heads.inactive(), PlayHeadSnapshot::kInactiveHead);
}

// Writes at most capacity entries and returns how many it wrote. Position and phase are filled in
// here because they depend on the voice's sample rate and window.
std::uint32_t TapeVoice::describeNoteHeads(PlayHeadSnapshot* out, std::uint32_t capacity) const noexcept
{
    const auto count = std::min(capacity, notes.soundingCount());
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const auto& slot = notes.slot(notes.soundingNote(i));
        auto snapshot = describeNoteHead(slot, heads.active().rate);
        snapshot.positionSeconds = sampleRate > 0.0 ? slot.position / sampleRate : 0.0;
        snapshot.phase = phaseOf(slot.position);
        out[i] = snapshot;
    }
    return count;
}

// The two main heads come first, then the sounding notes. It allocates a vector, unlike the two
// describe methods it calls, which fill memory the caller provides.
std::vector<PlayHeadSnapshot> TapeVoice::getPlayHeads() const
{
    std::vector<PlayHeadSnapshot> list(2 + notes.soundingCount());
    describePlayHeads(list[0], list[1]);
    describeNoteHeads(list.data() + 2, notes.soundingCount());
    return list;
}

double TapeVoice::getActivePositionSeconds() const noexcept
{
    return sampleRate > 0.0 ? heads.active().position / sampleRate : 0.0;
}

double TapeVoice::getPublishedPositionSeconds() const noexcept
{
    return sampleRate > 0.0 ? heads.publishedState().publishedPosition / sampleRate : 0.0;
}

double TapeVoice::clockSeconds() const noexcept
{
    return sampleRate > 0.0 ? static_cast<double>(sampleClock) / sampleRate : 0.0;
}

void TapeVoice::setWriteRate(double rate) noexcept
{
    writer.setRate(rate);
    heads.setActiveRate(rate);
}

// The clock moves on only at the end of renderTape, so during a block it still names the first
// sample. With the clock at 4800, an offset of 12 is reported as sample 4812.
void TapeVoice::pushEvent(EngineEventKind kind, std::uint32_t sampleOffset) noexcept
{
    // A full ring drops the event and counts it; rendering goes on.
    if (eventSink != nullptr && voiceIndex != kNoVoice)
        eventSink->pushEvent(kind, voiceIndex, sampleOffset, sampleClock + sampleOffset);
}

TapeView TapeVoice::tapeView() const noexcept
{
    return {bufferLeft, bufferRight, capacityFrames, windowStartFrame, windowEndFrame};
}

// The post-roll time in frames, never less than one and capped to what 32 bits hold. 0.05 s at 48
// kHz gives 2400.
std::uint32_t TapeVoice::mirrorLengthFrames() const noexcept
{
    const double seconds = gate.getPostRollSeconds();
    if (!(seconds > 0.0) || !(sampleRate > 0.0))
        return 1;
    const auto frames = std::max<long long>(1, std::llround(seconds * sampleRate));
    return static_cast<std::uint32_t>(std::min<long long>(frames, 0xFFFFFFFFll));
}

// Called on the sample where recording stops. It notes the loop the take was made in, which later
// changes of the loop bounds do not alter, and lets the tail go on from the head's position in the
// take's direction.
void TapeVoice::startTail(double headPosition, bool reverse) noexcept
{
    recordedWindowValid = true;
    recordedWindowStartFrame = windowStartFrame;
    recordedWindowEndFrame = windowEndFrame;
    tail.start(tapeView(), reverse, headPosition, mirrorLengthFrames());
}

StereoPair TapeVoice::renderHeadsAndWrite(StereoPair input, const RecordGateTick& gateTick) noexcept
{
    writer.clearWritten();
    // Read before the heads advance, because the write belongs to the place they play now. Playing
    // first also means the old sound is heard before the new input is laid over it.
    const double position = heads.active().position;
    const double rate = heads.active().rate;
    const auto out = heads.renderAndAdvance(bufferLeft, bufferRight, capacityFrames);
    writer.write(position, rate, input, gateTick.keepFactor, gateTick.writeFactor, bufferKeepFilterCutoffHz, recorded);
    return out;
}

NoteRenderContext TapeVoice::noteContext(double rate) const noexcept
{
    NoteRenderContext context;
    context.tape = tapeView();
    context.sampleRate = sampleRate;
    context.fadeSeconds = fadeTimeSeconds;
    context.rate = rate;
    return context;
}

void TapeVoice::renderNoteHeads(double rate, StereoPair& sum) noexcept
{
    if (notes.soundingCount() > 0)
        notes.render(noteContext(rate), noteEnvelope, sum);
}

// Changes nothing in the voice and nothing in the result; it only asks for the tape to be brought
// closer. The main head is skipped while it is silent.
void TapeVoice::prefetchTapeAhead(std::uint32_t frames) const noexcept
{
    if (heads.isAudible())
        prefetchTapeSpan(bufferLeft, bufferRight, capacityFrames, heads.active().position, heads.active().rate, frames);
    notes.prefetch(tapeView(), heads.active().rate, frames);
}

void TapeVoice::applyVolumeAndPan(double* left, double* right, std::uint32_t frames) noexcept
{
    if (volumeRamp.isSettled() && panRamp.isSettled())
    {
        // Both ramps hand out their targets for the whole block.
        const double gain = volumeRamp.next();
        panLaw.moveTo(panRamp.next());
        const double panLeft = panLaw.left, panRight = panLaw.right;
        for (std::uint32_t i = 0; i < frames; ++i)
        {
            // The same products, in the same order, as the moving case below.
            left[i] = left[i] * panLeft * gain;
            right[i] = right[i] * panRight * gain;
        }
        return;
    }
    // While the pan ramp moves by its fixed step, the pan law's angle moves by a fixed turn: the gains are rotated by
    // it instead of taking a cosine and a sine every sample. The first sample of a block, and any other move, is
    // worked out exactly, so the rotation's rounding never builds up beyond one block (below 1e-13).
    constexpr double kQuarterPi = 0.7853981633974483;
    const double step = panRamp.step;
    const double turnCos = std::cos(step * kQuarterPi);
    const double turnSin = std::sin(step * kQuarterPi);
    // The ramps and the law in locals, which the output's stores cannot alias.
    auto volume = volumeRamp;
    auto panning = panRamp;
    auto law = panLaw;
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        const double gain = volume.next();
        const double panNow = panning.next();
        // The exact comparison fails when the ramp lands on its target with a step of another
        // size; that sample is then worked out by moveTo. Otherwise a pan step of 0.001 turns the
        // gains by about 0.000785 radians.
        if (i > 0 && panNow != law.position && panNow == law.position + step)
        {
            // Held aside because the new right gain still needs the old left one.
            const double rotatedLeft = law.left * turnCos - law.right * turnSin;
            law.right = law.right * turnCos + law.left * turnSin;
            law.left = rotatedLeft;
            law.position = panNow;
        }
        else
            law.moveTo(panNow);
        left[i] = left[i] * law.left * gain;
        right[i] = right[i] * law.right * gain;
    }
    // Without storing the locals back, the next block would begin the same ramps again from where
    // this one began.
    volumeRamp = volume;
    panRamp = panning;
    panLaw = law;
}

void TapeVoice::applyOutputChain(double* left, double* right, std::uint32_t frames) noexcept
{
    // renderTape accepts an empty job without looking at its pointers, so they may be null here.
    if (frames == 0)
        return;
    stage.processBlock(left, right, frames);
    filters.processBlock(left, right, frames);
    applyVolumeAndPan(left, right, frames);
}

void TapeVoice::applyOutputChainQuad(TapeVoice* const* voices, double* const* left, double* const* right,
                                     QuadLanesSlot* scratch, std::uint32_t frames) noexcept
{
    if (frames == 0)
        return;
    // Missing voices run silence through a stage and filters of their own, at their defaults, and are left out.
    TapeStage idleStage;
    PostFilters idleFilters;
    TapeStage* stages[4];
    PostFilters* filters[4];
    for (std::size_t v = 0; v < 4; ++v)
    {
        // If several voices are missing, their lanes share the one idle stage and the one set of
        // idle filters, both of which are dropped when the call ends.
        stages[v] = voices[v] != nullptr ? &voices[v]->stage : &idleStage;
        filters[v] = voices[v] != nullptr ? &voices[v]->filters : &idleFilters;
    }
    interleaveQuads(left, right, scratch, frames);
    TapeStage::processQuad(stages, scratch, frames);
    PostFilters::processQuad(filters, scratch, frames);
    deinterleaveQuads(scratch, left, right, frames);
    // Volume and pan follow each voice's own ramps, which may be settled for one and moving for
    // another, so this step runs voice by voice after the lanes are split up again.
    for (std::size_t v = 0; v < 4; ++v)
        if (voices[v] != nullptr)
            voices[v]->applyVolumeAndPan(left[v], right[v], frames);
}

void TapeVoice::applyOutputChainPair(TapeVoice& first, double* firstLeft, double* firstRight, TapeVoice& second,
                                     double* secondLeft, double* secondRight, PairLanes* scratch,
                                     std::uint32_t frames) noexcept
{
    if (frames == 0)
        return;
    interleavePairs(firstLeft, firstRight, secondLeft, secondRight, scratch, frames);
    TapeStage::processPair(first.stage, second.stage, scratch, frames);
    PostFilters::processPair(first.filters, second.filters, scratch, frames);
    deinterleavePairs(scratch, firstLeft, firstRight, secondLeft, secondRight, frames);
    first.applyVolumeAndPan(firstLeft, firstRight, frames);
    second.applyVolumeAndPan(secondLeft, secondRight, frames);
}

// Meaningful only after renderTape, which sets the silence flag for the block just made. A ramp
// still moving prevents the rest, because it has to be advanced sample by sample.
bool TapeVoice::outputChainRests() const noexcept
{
    return tapeBlockSilent && stage.isAtRest() && filters.isAtRest() && volumeRamp.isSettled() && panRamp.isSettled();
}

// The output is not touched: a silent steady block has already filled it with zeros, and the chain
// would leave them below the silence floor.
void TapeVoice::restOutputChain(std::uint32_t frames) noexcept
{
    // What the chain's volume and pan step does to settled ramps, without the block it scales.
    stage.restFor(frames);
    filters.rest();
    ++chainRestCount;
    volumeRamp.next();
    panLaw.moveTo(panRamp.next());
}

// True when a whole block of render would change nothing that rest does not cover. A pending
// transport change keeps the voice rendering, because renderTape is what pushes that event, and so
// does head debugging with its periodic print. The silence flag still describes the last rendered
// block.
bool TapeVoice::restsThroughBlock() const noexcept
{
    return prepared && blockRunsAllowed && !playbackEnabled && !transportChanged && !heads.isAudible() &&
           notes.soundingCount() == 0 && !tapeSpeed.rampActive && rateRamp.isAtRest() && keepRamp.isAtRest() &&
           writeRamp.isAtRest() && gate.state() == RecordGateState::Idle && !gate.isEnabled() && outputChainRests() &&
           volumeRamp.isAtRest() && panRamp.isAtRest() && !headDebugEnabled();
}

// Writes no audio, so the caller must supply the silence. The ramps are read through their current
// values instead of being advanced, which is enough because restsThroughBlock has found them at
// rest.
void TapeVoice::rest(std::uint32_t frames) noexcept
{
    // What a steady block does to a voice that neither plays nor records, in its order.
    setWriteRate(std::clamp(rateRamp.current * tapeSpeed.tapeSpeed, -kMaxRate, kMaxRate));
    gate.setKeepGain(keepRamp.current);
    gate.setWriteGain(writeRamp.current);
    gate.skipSteadyTicks(frames);
    writer.setActive(false);
    restOutputChain(frames);
    sampleClock += frames;
}

void TapeVoice::restOn(std::uint64_t frames, std::uint32_t blocks) noexcept
{
    gate.skipSteadyTicks(frames);
    // A follower at zero stays there, however long the rest.
    for (auto left = frames; left > 0 && !stage.isFollowerAtZero();)
    {
        // The stage counts frames in 32 bits, so a longer rest is split: 5000000000 frames become
        // 4294967295 and then 705032705.
        const auto part = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, 0xFFFFFFFFu));
        stage.restFor(part);
        left -= part;
    }
    chainRestCount += blocks;
    sampleClock += frames;
}

Status TapeVoice::render(const VoiceRenderJob& job) noexcept
{
    const auto status = renderTape(job);
    // Runs before the status is looked at, so the writer is settled after a refused job as well.
    writer.settleAntiAlias();
    if (status != Status::ok)
        return status;
    if (outputChainRests())
        restOutputChain(job.frameCount);
    else
        applyOutputChain(job.outputLeft, job.outputRight, job.frameCount);
    return status;
}

Status TapeVoice::renderTape(const VoiceRenderJob& job) noexcept
{
    if (!prepared)
        return Status::invalid_state;
    if (job.frameCount == 0)
        return Status::ok;
    // The live input is required even when a separate input is given, because either channel falls
    // back to it on its own.
    if (job.liveLeft == nullptr || job.liveRight == nullptr || job.outputLeft == nullptr || job.outputRight == nullptr)
        return Status::null_pointer;

    prefetchTapeAhead(job.frameCount);
    if (transportChanged)
    {
        pushEvent(EngineEventKind::TransportChanged, 0);
        transportChanged = false;
    }
    // Taken before rendering because a head may fall silent in the middle of the block; asking
    // only afterwards would call a block silent that began with sound.
    const bool silentBefore = !heads.isAudible() && notes.soundingCount() == 0;
    const bool steady = renderSteadyBlock(job);
    if (!steady)
        for (std::uint32_t i = 0; i < job.frameCount; ++i)
            renderSample(job, i);
    // A steady block in which no head is audible and no note sounds wrote zeros only.
    tapeBlockSilent = steady && silentBefore && !heads.isAudible() && notes.soundingCount() == 0;

    if (headDebugEnabled() && sampleRate > 0.0 &&
        (nextDebugSample == 0 || sampleClock + job.frameCount >= nextDebugSample))
        printPeriodicState(job.frameCount);
    sampleClock += job.frameCount;
    return Status::ok;
}

// Renders the block in one go if nothing in it can change, and otherwise returns false so that
// renderTape goes sample by sample. Up to the last refusal it only asks settled ramps for values
// they will give again and sets a rate that renderSample sets anyway, so giving up late does no
// harm.
bool TapeVoice::renderSteadyBlock(const VoiceRenderJob& job) noexcept
{
    const auto frames = job.frameCount;
    if (!blockRunsAllowed || tapeSpeed.rampActive || !rateRamp.isSettled() || !keepRamp.isSettled() ||
        !writeRamp.isSettled() || !gate.isSteadyFor(frames))
        return false;
    if (playbackEnabled)
    {
        const auto period = resetPeriodFrames();
        // A reset falls due when the counter reaches the scheduled sample. With the counter at 900
        // and a reset at 1000, a block of 99 frames may run whole, but one of 100 may not.
        if (period != 0 && nextResetSample != 0 && resetCounter + frames >= nextResetSample)
            return false;
    }
    // Each of these hands out the same value for every sample of the block; sample by sample would give it again.
    const double speed = tapeSpeed.next();
    const double u = std::clamp(rateRamp.next() * speed, -kMaxRate, kMaxRate);
    // Set before the heads are asked, because whether they stay steady over the block depends on
    // the rate they will move at.
    setWriteRate(u);
    if (!heads.isSteadyFor(frames, bufferLeft, bufferRight, capacityFrames))
        return false;
    const bool recording = gate.steadyTick().state == RecordGateState::Recording;
    writer.clearWritten();
    // Note heads read the tape the writer changes sample by sample.
    if (recording && (notes.soundingCount() > 0 || !writer.canWriteRun(frames)))
        return false;

    // From here on the block is certain to run. The gate needs its gains before the tick that
    // yields the keep and write factors, and its clock and the reset counter then advance by the
    // whole block.
    gate.setKeepGain(keepRamp.next());
    gate.setWriteGain(writeRamp.next());
    const auto gateTick = gate.steadyTick();
    gate.skipSteadyTicks(frames);
    if (playbackEnabled)
        resetCounter += frames;
    recordEnabled = gate.isEnabled();
    writer.setActive(recording);

    // The heads read nothing the run writes, so they may play the whole block before it is recorded.
    const double headStart = heads.active().position;
    const double headStep =
        heads.renderRun(bufferLeft, bufferRight, capacityFrames, job.outputLeft, job.outputRight, frames);
    if (recording)
    {
        writer.writeRun(headStart, headStep, heads.active().rate,
                        job.inputLeft != nullptr ? job.inputLeft : job.liveLeft,
                        job.inputRight != nullptr ? job.inputRight : job.liveRight, frames, gateTick.keepFactor,
                        gateTick.writeFactor, bufferKeepFilterCutoffHz, recorded, job.leaveWriterFilterOwed);
        tail.mirrorWrittenFrames(tapeView(), writer.writtenFrames(), writer.writtenCount(),
                                 tail.needsFallbackMirrorLength() ? mirrorLengthFrames() : 0, recorded);
    }
    // Notes are added on top of what the heads have written to the output. If they cannot be
    // rendered as a run, they are added sample by sample at the same rate.
    if (notes.soundingCount() > 0 &&
        !notes.renderRun(noteContext(u), noteEnvelope, job.outputLeft, job.outputRight, frames))
        for (std::uint32_t i = 0; i < frames; ++i)
        {
            auto sum = loadStereo(job.outputLeft + i, job.outputRight + i);
            renderNoteHeads(u, sum);
            storeStereo(job.outputLeft + i, job.outputRight + i, sum);
        }
    ++blockRunCount;
    return true;
}

void TapeVoice::renderSample(const VoiceRenderJob& job, std::uint32_t i) noexcept
{
    // Read before anything can move the head. It serves as the place where a tail begins and as
    // the reference for noticing a wrap.
    const double before = heads.active().position;
    const double speed = tapeSpeed.next();
    const double u = std::clamp(rateRamp.next() * speed, -kMaxRate, kMaxRate);
    gate.setKeepGain(keepRamp.next());
    gate.setWriteGain(writeRamp.next());
    setWriteRate(u);
    // Comes before the heads render, so a reset due now is already heard in this sample.
    if (playbackEnabled)
        tickResetEvery(u);

    // The gate's state on both sides of its tick shows the transitions: leaving Idle for Recording
    // begins a take, and arriving at Idle from another state ends one.
    const auto stateBefore = gate.state();
    const auto gateTick = gate.tick(u);
    const auto stateAfter = gate.state();
    // Taken back from the gate, whose own switch may have changed during the tick, so that the
    // voice's flag does not contradict it.
    recordEnabled = gate.isEnabled();
    const bool finishesTake = stateBefore != RecordGateState::Idle && stateAfter == RecordGateState::Idle;
    if (stateBefore == RecordGateState::Idle && stateAfter == RecordGateState::Recording)
        tail.beginTake(u < 0.0, mirrorLengthFrames());
    const bool recording = gateTick.state == RecordGateState::Recording;
    const bool postRoll = gateTick.state == RecordGateState::PostRoll;
    writer.setActive(recording);

    const double* inLeft = job.inputLeft != nullptr ? job.inputLeft + i : job.liveLeft + i;
    const double* inRight = job.inputRight != nullptr ? job.inputRight + i : job.liveRight + i;
    const StereoPair input = loadStereo(inLeft, inRight);
    const double inputLeft = leftOf(input);
    const double inputRight = rightOf(input);
    if (gateTick.stoppedNow)
        pushEvent(EngineEventKind::RecordStopped, i);
    if (finishesTake)
        pushEvent(EngineEventKind::RecordFinished, i);

    const auto tape = tapeView();
    bool wroteGapFrame = false;
    // On the sample where recording stops, the tail must be started before the post-roll steps
    // below use it.
    if (gateTick.stoppedNow)
        startTail(before, gateTick.reverse);
    if (postRoll)
        wroteGapFrame = tail.extendAndFillGap(tape, writer, inputLeft, inputRight, gateTick.keepFactor,
                                              gateTick.writeFactor, bufferKeepFilterCutoffHz, recorded);
    auto sum = renderHeadsAndWrite(input, gateTick);
    // In a post-roll sample the cursor is written only if the gap was not, so the input goes down
    // through one of the two paths and not both.
    if (postRoll && !wroteGapFrame)
        tail.writeCursor(tape, writer, inputLeft, inputRight, gateTick.keepFactor, gateTick.writeFactor,
                         bufferKeepFilterCutoffHz, recorded);
    renderNoteHeads(u, sum);
    storeStereo(job.outputLeft + i, job.outputRight + i, sum);

    const double after = heads.active().position;
    // A move against the playing direction by more than half a frame means the head went round the
    // loop. At rate 1, going from 999.5 to 0.5 counts, while a tiny backward difference from
    // rounding does not. At rate 0 nothing counts.
    const bool wrapped = (u > 0.0 && before > after + 0.5) || (u < 0.0 && after > before + 0.5);
    if (wrapped)
    {
        // Once recording has gone round the loop, the fade-in is declared complete, so the second
        // pass does not continue the fade of the first.
        if (stateBefore == RecordGateState::Recording)
        {
            tail.setMirrorOn();
            gate.completeFadeIn();
        }
        wrapCount.value.fetch_add(1, std::memory_order_relaxed);
        pushEvent(EngineEventKind::LoopWrapped, i);
    }
    // Follows the write above, whose list of written frames was emptied first and so holds only
    // this sample's.
    if (recording)
        tail.mirrorWrittenFrames(tape, writer.writtenFrames(), writer.writtenCount(),
                                 tail.needsFallbackMirrorLength() ? mirrorLengthFrames() : 0, recorded);
    // Left to the end so that the tail calls above still find the state of the take.
    if (finishesTake)
        tail.resetTakeState();
}

void TapeVoice::printPeriodicState(std::uint32_t frameCount) noexcept
{
    // The clock has not moved yet, so the block is added to give the time at its end. The next
    // print comes at least 0.25 s later, which is 12000 samples at 48 kHz, and then at the end of
    // the block that reaches it.
    const auto end = sampleClock + frameCount;
    const auto published = heads.publishedState();
    const auto& lead = heads.active();
    const auto& other = heads.inactive();
    std::fprintf(stderr,
                 "[HEADDBG voice=%u t=%.3fs req=%d aud=%d fullStop=%d recEn=%d recState=%d loop=[%u,%u) "
                 "active{phase=%.2f rate=%.4f state=%s} inactive{phase=%.2f rate=%.4f state=%s}\n",
                 voiceIndex, static_cast<double>(end) / sampleRate, published.playRequested ? 1 : 0,
                 published.audible ? 1 : 0, published.fullStop ? 1 : 0, recordEnabled ? 1 : 0,
                 static_cast<int>(gate.state()), windowStartFrame, windowEndFrame, lead.position, lead.rate,
                 headStateName(lead.state), other.position, other.rate, headStateName(other.state));
    nextDebugSample =
        end + static_cast<std::uint64_t>(std::max<long long>(1, std::llround(kPeriodicDebugSeconds * sampleRate)));
}
} // namespace kovo

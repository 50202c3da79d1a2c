// Loop lifecycle, transport, seeks, loads and queries of the LooperEngine.
#include "LooperEngine.h"

#include "Decibels.h"
#include "LoopSnapshotFiles.h"

#include <algorithm>
#include <cmath>

namespace kovo
{
namespace
{
// The largest frame number that fits in 32 bits, 4294967295. createLoop works in 64 bits and holds
// its results to this before it narrows them.
constexpr std::uint64_t kMaxFrameNumber = 0xFFFFFFFFull;
// Stands in for the minus infinity that the logarithm of a zero gain would give, so that
// getLoopInfo reports a finite level.
constexpr double kSilentDb = -160.0;

// Amplitude gain to decibels: 1.0 gives 0 dB, 0.5 about -6.02 dB. Zero, a negative gain and NaN
// all fail the comparison and give kSilentDb.
double gainToDb(double gain) noexcept
{
    return gain > 0.0 ? 20.0 * std::log10(gain) : kSilentDb;
}

// Wrapped into [0, 1); 0 for an empty span.
double wrappedPhase(double position, double start, double end) noexcept
{
    const double length = end - start;
    // Written as a negated comparison so that a NaN length also ends here instead of reaching the
    // division.
    if (!(length > 0.0))
        return 0.0;
    double phase = (position - start) / length;
    // Subtracting the floor wraps both ways. In a window from 2 s to 4 s, position 7 gives 2.5 and
    // then 0.5; position 1 gives -0.5 and then 0.5 as well.
    phase -= std::floor(phase);
    if (phase < 0.0)
        phase += 1.0;
    // A tiny negative phase can round to exactly 1.0 once the floor is subtracted; it becomes 0 to
    // keep the upper end exclusive.
    return phase >= 1.0 ? 0.0 : phase;
}

// The answer of a failed query: it carries the status and leaves the other fields at LoopInfo's
// own defaults.
LoopInfo neutralLoopInfo(Status status) noexcept
{
    LoopInfo info;
    info.status = status;
    return info;
}
} // namespace

// The gate that the per-loop calls pass before they index voices by slot. The prepared test must
// come first, because slotTable is an owning pointer that starts out null. An unprepared engine
// answers invalid_state, a handle the table refuses invalid_voice_id.
Status LooperEngine::checkLoop(VoiceHandle handle) const noexcept
{
    if (!prepared)
        return Status::invalid_state;
    return slotTable->isValid(handle) ? Status::ok : Status::invalid_voice_id;
}

// Copies what the queries need out of the voice into the slot's sequence-locked readouts. The
// calls that change a voice directly finish with this, or queries on other threads would keep
// reading the former state until the next publish. noteHeadScratch is a single member shared by
// all slots, so two threads must not publish at once.
void LooperEngine::publishReadout(std::uint32_t slotIndex) noexcept
{
    const auto& voice = voices[slotIndex];
    VoiceReadout readout;
    readout.isPlaying = voice.isPlaybackEnabled();
    readout.isRecording = voice.isRecordEnabled();
    readout.recordedWindowValid = voice.hasRecordedWindow();
    readout.recordedWindowStartFrame = voice.getRecordedWindowStartFrame();
    readout.recordedWindowEndFrame = voice.getRecordedWindowEndFrame();
    readout.windowStartFrame = voice.getWindowStartFrame();
    readout.windowEndFrame = voice.getWindowEndFrame();
    readout.capacityFrames = voice.getCapacityFrames();
    readout.rateRatio = voice.getRateRatio();
    readout.activeRate = voice.getActiveRate();
    readout.panCurrent = voice.getCurrentPan();
    readout.pan = voice.getPan();
    readout.volumeCurrent = voice.getCurrentVolumeGain();
    readout.volume = voice.getVolumeGain();
    voice.describePlayHeads(readout.activeHead, readout.inactiveHead);
    readouts[slotIndex].write(readout);
    // The returned count says how much of the scratch array is filled, and only that part is
    // handed on. Note heads have a lock of their own, apart from the readout written above.
    const auto notes = voice.describeNoteHeads(noteHeadScratch.data(), kMaxNoteHeads);
    noteHeadReadouts[slotIndex].write(noteHeadScratch.data(), notes);
}

VoiceReadout LooperEngine::readReadout(std::uint32_t slotIndex) const noexcept
{
    return readouts[slotIndex].read();
}

// Publishes a position between blocks, stamped with the current sample clock, so that readers see
// a stop or a seek without waiting for the next block.
void LooperEngine::publishPositionNow(VoiceHandle handle, double seconds) noexcept
{
    slotTable->publishPosition(handle, seconds, sampleClock.load(std::memory_order_relaxed));
}

// Allocates a voice, applies the settings of the spec one after another and ends with
// resetLoopWindow, which leaves the loop stopped at its start. The first failure skips the
// remaining steps and becomes the result.
HandleAndStatus LooperEngine::createLoop(const LoopCreateSpec& spec)
{
    // The creation request is checked before anything else, even on an unprepared engine.
    if (!(sampleRate > 0.0) || !(spec.startSeconds >= 0.0) || !(spec.lengthSeconds > 0.0) ||
        !std::isfinite(spec.startSeconds) || !std::isfinite(spec.lengthSeconds))
        return {Status::invalid_argument, VoiceHandle::none()};
    // Seconds are rounded to the nearest frame: 0.5 s at 48000 Hz is frame 24000.
    const auto startFrame = static_cast<std::uint64_t>(std::llround(spec.startSeconds * sampleRate));
    const auto lengthFrames = static_cast<std::uint64_t>(std::llround(spec.lengthSeconds * sampleRate));
    // A positive length can still round to no frames: 0.00001 s at 48000 Hz is 0.48 of a frame,
    // hence 0. The sums are made in 64 bits, so they cannot wrap before they are compared, and the
    // 32-bit casts below lose nothing.
    if (lengthFrames == 0 || lengthFrames > spec.capacityFrames || startFrame + lengthFrames > spec.capacityFrames ||
        startFrame > kMaxFrameNumber || lengthFrames > kMaxFrameNumber || startFrame + lengthFrames > kMaxFrameNumber)
        return {Status::invalid_argument, VoiceHandle::none()};

    const auto allocated =
        allocateVoice(spec.bufferLeft, spec.bufferRight, spec.capacityFrames, static_cast<std::uint32_t>(startFrame),
                      static_cast<std::uint32_t>(startFrame + lengthFrames), spec.fadeSeconds);
    if (allocated.status != Status::ok)
        return {allocated.status, VoiceHandle::none()};
    const auto handle = allocated.handle;
    auto& voice = voices[handle.slotIndex()];

    // From here on status holds the first failure, and each later step runs only while it is still
    // ok.
    auto status = setLiveInputGain(handle, spec.liveInputGainLeft, spec.liveInputGainRight);
    if (status == Status::ok)
        status = setInputWriteGain(handle, spec.inputWriteGain);
    if (status == Status::ok)
        status = setBufferKeepGain(handle, spec.bufferKeepGain);
    if (status == Status::ok)
        status = setBufferKeepFilterCutoffHz(handle, spec.bufferKeepFilterCutoffHz);
    if (status == Status::ok)
        status = voice.setNoteEnvelope(normalisedNoteEnvelope(spec.noteEnvelope));
    if (status == Status::ok)
    {
        // A mode outside the known range does not fail the creation; it becomes
        // TapeStopMode::None.
        voice.setTapeStopMode(normalisedTapeStopMode(spec.tapeStopMode));
        status = resetLoopWindow(handle, spec.startSeconds, spec.lengthSeconds);
    }
    if (status != Status::ok)
    {
        // Gives the slot back, so a failed creation does not leave a half-configured voice
        // allocated without a handle in the caller's hands.
        releaseVoice(handle);
        return {status, VoiceHandle::none()};
    }
    // The note envelope and the tape stop mode were set on the voice directly, so the readout is
    // published once more after them.
    publishReadout(handle.slotIndex());
    return {Status::ok, handle};
}

Status LooperEngine::deleteLoop(VoiceHandle handle)
{
    return releaseVoice(handle);
}

Status LooperEngine::clearLoop(VoiceHandle handle)
{
    if (const auto status = checkLoop(handle); status != Status::ok)
        return status;
    const auto status = voices[handle.slotIndex()].clear();
    // Published whether or not the clear succeeded, so that the readout matches the voice in
    // either case.
    publishReadout(handle.slotIndex());
    return status;
}

// Turns a transport command into play and record switches on the voice. The raw byte is checked
// before it is cast to the enum, and before the handle, so an unknown command answers
// invalid_argument even for a stale handle.
Status LooperEngine::transport(VoiceHandle handle, std::uint8_t command) noexcept
{
    if (!isTransportCommand(command))
        return Status::invalid_argument;
    if (const auto status = checkLoop(handle); status != Status::ok)
        return status;
    auto& voice = voices[handle.slotIndex()];
    // Both states are read before anything changes, so a toggle decides by the state it found and
    // not by one it has just set.
    const bool playing = voice.isPlaybackEnabled();
    const bool recording = voice.isRecordEnabled();
    switch (static_cast<TransportCommand>(command))
    {
    case TransportCommand::TogglePlay:
        // While the loop plays and records, the first toggle only ends the recording and playback
        // goes on; a second one then stops playback. In the other states the toggle flips playback
        // alone.
        if (playing && recording)
            voice.setRecordEnabled(false);
        else
            voice.setPlaybackEnabled(!playing);
        break;
    case TransportCommand::ToggleRecord:
        if (recording)
        {
            // Leaving record asks for playback as well, so a loop that recorded without playing
            // goes on as a playing loop.
            voice.setRecordEnabled(false);
            voice.setPlaybackEnabled(true);
        }
        else
        {
            // Playback is switched on ahead of recording, the same order as in PlayAndRecord
            // below.
            if (!playing)
                voice.setPlaybackEnabled(true);
            voice.setRecordEnabled(true);
        }
        break;
    case TransportCommand::Play:
        voice.setPlaybackEnabled(true);
        break;
    case TransportCommand::Stop:
        // Stopping also has to publish the position, which setPlaybackEnabled does. It publishes
        // the readout too, so returning here skips nothing.
        return setPlaybackEnabled(handle, false);
    case TransportCommand::PlayAndRecord:
        voice.setPlaybackEnabled(true);
        voice.setRecordEnabled(true);
        break;
    case TransportCommand::RecordOff:
        voice.setRecordEnabled(false);
        break;
    }
    publishReadout(handle.slotIndex());
    return Status::ok;
}

Status LooperEngine::transport(VoiceHandle handle, TransportCommand command) noexcept
{
    // Goes through the byte overload so that an enum value cast from an arbitrary number meets the
    // same check.
    return transport(handle, static_cast<std::uint8_t>(command));
}

// Switches playback and, when switching it off, publishes the position the voice then reports, so
// that readers have the place where the loop stopped.
Status LooperEngine::setPlaybackEnabled(VoiceHandle handle, bool on) noexcept
{
    if (const auto status = checkLoop(handle); status != Status::ok)
        return status;
    auto& voice = voices[handle.slotIndex()];
    voice.setPlaybackEnabled(on);
    if (!on)
        publishPositionNow(handle, voice.getPublishedPositionSeconds());
    publishReadout(handle.slotIndex());
    return Status::ok;
}

Status LooperEngine::seekNormalised(VoiceHandle handle, double fraction) noexcept
{
    if (const auto status = checkLoop(handle); status != Status::ok)
        return status;
    auto& voice = voices[handle.slotIndex()];
    // A refused seek returns before anything is published, so readers keep the earlier position.
    if (const auto status = voice.seekNormalised(fraction); status != Status::ok)
        return status;
    publishReadout(handle.slotIndex());
    // The fraction is not a time, so the position in seconds is read back from the voice after the
    // seek.
    return slotTable->publishPosition(handle, voice.getActivePositionSeconds(),
                                      sampleClock.load(std::memory_order_relaxed));
}

// Seeks by a fraction of the reference range, which is the recorded window when there is one and
// the loop window otherwise. With a recorded window from 2 s to 10 s, 0.25 seeks to 4 s, even if
// the loop window lies elsewhere. Fractions outside 0..1 are clamped to the ends.
Status LooperEngine::seekToRecordedFraction(VoiceHandle handle, double fraction) noexcept
{
    // Clamping would let NaN through, so values that are not finite are refused first.
    if (!std::isfinite(fraction))
        return Status::invalid_argument;
    const auto window = getLoopBoundsSeconds(handle);
    if (window.status != Status::ok)
        return window.status;
    const auto range = referenceRangeSeconds(handle.slotIndex(), window.start, window.end);
    if (!(range.end > range.start))
        return Status::invalid_state;
    return seekToSeconds(handle, range.start + std::clamp(fraction, 0.0, 1.0) * (range.end - range.start));
}

Status LooperEngine::seekToSeconds(VoiceHandle handle, double seconds) noexcept
{
    if (const auto status = checkLoop(handle); status != Status::ok)
        return status;
    if (!std::isfinite(seconds))
        return Status::invalid_argument;
    auto& voice = voices[handle.slotIndex()];
    voice.seekToSeconds(seconds, voice.getActiveRate());
    // Publishes the requested time itself, not one read back from the voice.
    publishPositionNow(handle, seconds);
    publishReadout(handle.slotIndex());
    return Status::ok;
}

// Stops the loop, gives it a new window and seeks to the window's start. The arguments are all
// checked before the loop is touched, so a bad request leaves it running as it was.
Status LooperEngine::resetLoopWindow(VoiceHandle handle, double startSeconds, double lengthSeconds) noexcept
{
    if (const auto status = checkLoop(handle); status != Status::ok)
        return status;
    auto& voice = voices[handle.slotIndex()];
    if (!(sampleRate > 0.0) || !(startSeconds >= 0.0) || !(lengthSeconds > 0.0) || !std::isfinite(startSeconds) ||
        !std::isfinite(lengthSeconds))
        return Status::invalid_argument;
    // The rounded frames are turned back into seconds further down, so the window and the seek use
    // the same frame. At 48000 Hz a start of 1.00001 s is 48000.48 frames, becomes 48000 and goes
    // on as exactly 1 s.
    const auto startFrame = static_cast<std::uint64_t>(std::llround(startSeconds * sampleRate));
    const auto lengthFrames = static_cast<std::uint64_t>(std::llround(lengthSeconds * sampleRate));
    // Widened to 64 bits to match the frame sums it is compared with.
    const std::uint64_t capacity = voice.getCapacityFrames();
    if (lengthFrames == 0 || startFrame > capacity || lengthFrames > capacity || startFrame + lengthFrames > capacity)
        return Status::invalid_argument;

    voice.setRecordEnabled(false);
    voice.setPlaybackEnabled(false);
    publishPositionNow(handle, voice.getPublishedPositionSeconds());
    publishReadout(handle.slotIndex());

    // If the window change is refused, the loop stays stopped and the seek is not made.
    if (const auto status =
            setLoopBoundsSeconds(handle, startFrame / sampleRate, (startFrame + lengthFrames) / sampleRate);
        status != Status::ok)
        return status;
    // The seek acts on the voice now, while the window change above waits for the start of the
    // next block.
    return seekToSeconds(handle, startFrame / sampleRate);
}

// Replaces the loop's audio and makes the whole of it both the loop window and the recorded range.
// Recording and playback end before the buffer is written. A failure in a later step does not undo
// the earlier ones: the loop stays stopped and may already hold the new audio.
Status LooperEngine::loadLoopAudio(VoiceHandle handle, const LoopAudioBuffer& audio)
{
    if (const auto status = checkLoop(handle); status != Status::ok)
        return status;
    if (audio.bufferLeft == nullptr || audio.bufferRight == nullptr)
        return Status::null_pointer;
    const auto index = handle.slotIndex();
    auto& voice = voices[index];
    if (audio.frames == 0 || audio.frames > voice.getCapacityFrames())
        return Status::invalid_argument;

    voice.setRecordEnabled(false);
    voice.setPlaybackEnabled(false);
    publishPositionNow(handle, voice.getPublishedPositionSeconds());

    auto status = voice.loadAudio(audio.bufferLeft, audio.bufferRight, audio.frames);
    if (status != Status::ok)
    {
        publishReadout(index);
        return status;
    }
    // A source rate of zero, below zero or NaN means the engine's own rate, which makes the ratio
    // 1.
    const double sourceRate = audio.sourceSampleRate > 0.0 ? audio.sourceSampleRate : sampleRate;
    // The samples are loaded without being told their rate; the ratio carries the difference
    // instead. Audio at 44100 Hz in a 48000 Hz engine gets 44100 / 48000 = 0.91875.
    voice.setRateRatio(sourceRate / sampleRate);

    // The frames count in the engine's rate here, whatever the source rate: 96000 frames at 48000
    // Hz make a window of 2 s.
    status = regionStore->setLoopFrames(index, 0, audio.frames);
    if (status == Status::ok)
        status = setLoopBoundsSeconds(handle, 0.0, audio.frames / sampleRate);
    if (status == Status::ok)
        status = regionStore->setRecordedRange(index, 0, audio.frames);
    if (status == Status::ok)
        publishPositionNow(handle, 0.0);
    // Reached on failure too, since the voice has changed by now in any case.
    publishReadout(index);
    return status;
}

// Checks a dump's frame numbers without needing an engine and hands back ranges that count from
// the first frame of its audio. The output is written only on success.
Status checkLoopDumpFrames(const LoopDump& dump, LoopDumpFrames& frames) noexcept
{
    // A source rate of 0 means the dump does not name one, and its sample rate is used instead.
    const std::uint32_t sourceRate = dump.sourceSampleRateHz != 0 ? dump.sourceSampleRateHz : dump.sampleRateHz;
    if (dump.frames == 0 || dump.sampleRateHz == 0 || sourceRate == 0)
        return Status::invalid_argument;

    auto loopStart = dump.loopStartFrame;
    auto loopEnd = dump.loopEndFrame;
    auto recordedStart = dump.recordedStartFrame;
    auto recordedEnd = dump.recordedEndFrame;
    // Both ranges must be non-empty, and the loop must lie within the recorded range. This also
    // keeps the subtractions below from wrapping under zero.
    if (!(recordedStart < recordedEnd && loopStart < loopEnd && recordedStart <= loopStart && loopEnd <= recordedEnd))
        return Status::invalid_argument;
    // Frame numbers that count from before the given audio are accepted when the audio is exactly the recorded range.
    if (loopEnd > dump.frames || recordedEnd > dump.frames)
    {
        if (recordedEnd - recordedStart != dump.frames)
            return Status::invalid_argument;
        // With 1000 frames of audio, a recorded range of 5000..6000 and a loop of 5200..5800, the
        // loop becomes 200..800 and the recorded range 0..1000. The loop must be shifted before
        // recordedStart is set to 0, or the offset would be lost.
        loopStart -= recordedStart;
        loopEnd -= recordedStart;
        recordedStart = 0;
        recordedEnd = dump.frames;
        if (!(loopStart < loopEnd && loopEnd <= dump.frames))
            return Status::invalid_argument;
    }
    frames = {loopStart, loopEnd, recordedStart, recordedEnd, sourceRate};
    return Status::ok;
}

// Loads the audio first, which spreads the loop window and the recorded range over all of it, and
// then narrows both to the dump's own ranges. The order matters: loadLoopAudio would overwrite
// ranges set before it. The dump is checked in full before the loop is touched.
Status LooperEngine::loadLoopDump(VoiceHandle handle, const LoopDump& dump)
{
    if (dump.left == nullptr || dump.right == nullptr)
        return Status::null_pointer;
    LoopDumpFrames checked;
    if (const auto status = checkLoopDumpFrames(dump, checked); status != Status::ok)
        return status;
    const auto loopStart = checked.loopStartFrame;
    const auto loopEnd = checked.loopEndFrame;
    const auto recordedStart = checked.recordedStartFrame;
    const auto recordedEnd = checked.recordedEndFrame;

    if (const auto status = loadLoopAudio(
            handle, {dump.left, dump.right, dump.frames, static_cast<double>(checked.sourceSampleRateHz)});
        status != Status::ok)
        return status;
    if (!slotTable->isValid(handle))
        return Status::invalid_voice_id;
    const auto index = handle.slotIndex();
    auto status = regionStore->setLoopFrames(index, loopStart, loopEnd);
    if (status == Status::ok)
        status = setLoopBoundsSeconds(handle, loopStart / sampleRate, loopEnd / sampleRate);
    // The region store and the voice each keep a recorded range, so both are given the dump's; the
    // voice's is the one published in the readout.
    if (status == Status::ok)
        status = regionStore->setRecordedRange(index, recordedStart, recordedEnd);
    // The dump's recorded range stays the loop's reference range, so a loop saved and loaded again reads as it did.
    if (status == Status::ok)
        status = voices[index].restoreRecordedRange(recordedStart, recordedEnd);
    // Comes before the status test so that a load that failed halfway is still published as the
    // voice now stands.
    publishReadout(index);
    if (status != Status::ok)
        return status;
    // Replaces the position 0 that loadLoopAudio published with the start of the dump's loop.
    publishPositionNow(handle, loopStart / sampleRate);
    return Status::ok;
}

Status LooperEngine::noteOn(VoiceHandle handle, std::uint8_t note, std::uint8_t) noexcept
{
    if (const auto status = checkLoop(handle); status != Status::ok)
        return status;
    if (note > 127)
        return Status::invalid_argument;
    const auto status = voices[handle.slotIndex()].noteOn(note);
    // Published at once, so getPlayHeads can show the change in note heads before another block is
    // processed.
    publishReadout(handle.slotIndex());
    return status;
}

Status LooperEngine::noteOff(VoiceHandle handle, std::uint8_t note) noexcept
{
    if (const auto status = checkLoop(handle); status != Status::ok)
        return status;
    if (note > 127)
        return Status::invalid_argument;
    const auto status = voices[handle.slotIndex()].noteOff(note);
    publishReadout(handle.slotIndex());
    return status;
}

// Copies the loop once and writes both files from that copy. The WAV comes first; if the JSON then
// fails, the WAV stays on disk and the failure is returned.
Status LooperEngine::exportLoopSnapshot(VoiceHandle handle, const std::string& wavPath, const std::string& jsonPath)
{
    if (!prepared)
        return Status::invalid_state;
    if (wavPath.empty() || jsonPath.empty())
        return Status::invalid_argument;
    if (!slotTable->isValid(handle))
        return Status::invalid_voice_id;
    const auto snapshot = regionStore->snapshot(handle.slotIndex());
    if (snapshot.status != Status::ok)
        return snapshot.status;
    if (const auto status = writeLoopSnapshotWav(wavPath, snapshot.left, snapshot.right, sampleRate);
        status != Status::ok)
        return status;
    // Taken from the sequence-locked readout, not from the voice, because process() may be running
    // during an export.
    const auto rateRatio = readReadout(handle.slotIndex()).rateRatio;
    // The ratio times the engine rate gives back the source rate that loadLoopAudio divided:
    // 0.91875 * 48000 = 44100.
    return writeLoopSnapshotJson(jsonPath, snapshot, sampleRate, rateRatio * sampleRate);
}

// The range that fractions refer to: the recorded window if it is valid and not empty, otherwise
// the window passed in. It reads the readout, so it suits the queries that any thread may make.
LooperEngine::Range LooperEngine::referenceRangeSeconds(std::uint32_t slotIndex, double windowStart,
                                                        double windowEnd) const noexcept
{
    const auto readout = readReadout(slotIndex);
    if (readout.recordedWindowValid && readout.recordedWindowStartFrame < readout.recordedWindowEndFrame)
        return {readout.recordedWindowStartFrame / sampleRate, readout.recordedWindowEndFrame / sampleRate};
    return {windowStart, windowEnd};
}

// Puts the answer together from separate reads of the readout, the position and the window. While
// process() runs, these can come from neighbouring blocks.
LoopInfo LooperEngine::getLoopInfo(VoiceHandle handle) const noexcept
{
    if (const auto status = checkLoop(handle); status != Status::ok)
        return neutralLoopInfo(status);
    const auto index = handle.slotIndex();
    const auto readout = readReadout(index);
    const auto position = slotTable->readPosition(handle);
    const auto window = getLoopBoundsSeconds(handle);
    // If both reads failed, the position's status is the one reported.
    if (position.status != Status::ok || window.status != Status::ok)
        return neutralLoopInfo(position.status != Status::ok ? position.status : window.status);
    const auto range = referenceRangeSeconds(index, window.start, window.end);

    LoopInfo info;
    info.isPlaying = readout.isPlaying;
    info.isRecording = readout.isRecording;
    info.positionSeconds = position.positionSeconds;
    info.loopLengthSeconds = window.end - window.start;
    info.bufferSeconds = readout.capacityFrames / sampleRate;
    info.phase = wrappedPhase(position.positionSeconds, window.start, window.end);
    info.rangeStartSeconds = range.start;
    info.rangeEndSeconds = range.end;
    const double rangeLength = range.end - range.start;
    // Unlike phase, this is not wrapped: position 12 s in a range from 2 s to 10 s gives 1.25, and
    // a position ahead of the range gives a negative value.
    info.rangePhase = rangeLength > 0.0 ? (position.positionSeconds - range.start) / rangeLength : 0.0;
    info.rateRatio = readout.rateRatio;
    info.rate = readout.activeRate;
    info.panCurrent = readout.panCurrent;
    info.pan = readout.pan;
    info.volumeCurrentDb = gainToDb(readout.volumeCurrent);
    info.volumeDb = gainToDb(readout.volume);
    return info;
}

LoopRangeResult LooperEngine::getLoopRangeSeconds(VoiceHandle handle) const noexcept
{
    const auto window = getLoopBoundsSeconds(handle);
    if (window.status != Status::ok)
        return {window.status, 0.0, 0.0, 0.0, 0.0};
    // Between blocks the voice's recorded window is what its readout holds: read it there, not through the lock.
    const auto& voice = voices[handle.slotIndex()];
    // The same choice as in referenceRangeSeconds; the two must stay in step, or this query and
    // getLoopInfo would report different ranges.
    if (voice.hasRecordedWindow() && voice.getRecordedWindowStartFrame() < voice.getRecordedWindowEndFrame())
        return {Status::ok, window.start, window.end, voice.getRecordedWindowStartFrame() / sampleRate,
                voice.getRecordedWindowEndFrame() / sampleRate};
    return {Status::ok, window.start, window.end, window.start, window.end};
}

// The first two entries are the active and the inactive head, in that order, and the note heads
// follow. The list is allocated on the heap.
PlayHeadsResult LooperEngine::getPlayHeads(VoiceHandle handle) const
{
    if (const auto status = checkLoop(handle); status != Status::ok)
        return {status, {}};
    const auto index = handle.slotIndex();
    const auto readout = readReadout(index);
    // Sized for the most heads there can be, 2 + 128 = 130, so that the read below has room for a
    // full list.
    std::vector<PlayHeadSnapshot> heads(2 + kMaxNoteHeads);
    heads[0] = readout.activeHead;
    heads[1] = readout.inactiveHead;
    // The read fills the entries from index 2 and returns their count before resize runs, so the
    // resize only cuts off the unused tail.
    heads.resize(2 + noteHeadReadouts[index].read(heads.data() + 2));
    return {Status::ok, std::move(heads)};
}

LoopBoundsResult LooperEngine::getLoopBoundsSeconds(VoiceHandle handle) const noexcept
{
    if (const auto status = checkLoop(handle); status != Status::ok)
        return {status, 0.0, 0.0};
    const auto frames = regionStore->getLoopFrames(handle.slotIndex());
    if (frames.status != Status::ok)
        return {frames.status, 0.0, 0.0};
    return {Status::ok, frames.start / sampleRate, frames.end / sampleRate};
}

// The window as fractions of the reference range: a window from 4 s to 6 s in a recorded range
// from 2 s to 10 s gives 0.25 and 0.5. On failure the bounds are the full range, 0 and 1.
LoopBoundsResult LooperEngine::getLoopBoundsNormalised(VoiceHandle handle) const noexcept
{
    const auto window = getLoopBoundsSeconds(handle);
    if (window.status != Status::ok)
        return {window.status, 0.0, 1.0};
    const auto range = referenceRangeSeconds(handle.slotIndex(), window.start, window.end);
    const double length = range.end - range.start;
    if (!(length > 0.0))
        return {Status::invalid_state, 0.0, 1.0};
    return {Status::ok, (window.start - range.start) / length, (window.end - range.start) / length};
}

SecondsResult LooperEngine::getLoopLengthSeconds(VoiceHandle handle) const noexcept
{
    const auto window = getLoopBoundsSeconds(handle);
    if (window.status != Status::ok)
        return {window.status, 0.0};
    return {Status::ok, window.end - window.start};
}

CountResult LooperEngine::getLoopWrapCount(VoiceHandle handle) const noexcept
{
    if (const auto status = checkLoop(handle); status != Status::ok)
        return {status, 0};
    return {Status::ok, voices[handle.slotIndex()].getWrapCount()};
}

FlagResult LooperEngine::isRecordEnabled(VoiceHandle handle) const noexcept
{
    if (const auto status = checkLoop(handle); status != Status::ok)
        return {status, false};
    return {Status::ok, readReadout(handle.slotIndex()).isRecording};
}

FlagResult LooperEngine::loopHoldsAudio(VoiceHandle handle) const noexcept
{
    if (const auto status = checkLoop(handle); status != Status::ok)
        return {status, false};
    // A recording loop counts as holding audio even while its buffer is still silent, and this
    // answer needs no look at the buffer.
    if (readReadout(handle.slotIndex()).isRecording)
        return {Status::ok, true};
    FlagResult result;
    // The region store fills in the value and returns the status, so both parts of the result come
    // from this call.
    result.status = regionStore->holdsSound(handle.slotIndex(), result.value);
    return result;
}

NoteEnvelope LooperEngine::normalisedNoteEnvelope(NoteEnvelope envelope) noexcept
{
    // Any mode other than kStartAtLastNote becomes 0, so the voice is handed one of two values.
    envelope.noteMode = envelope.noteMode == NoteEnvelope::kStartAtLastNote ? NoteEnvelope::kStartAtLastNote : 0;
    return envelope;
}

TapeStopMode LooperEngine::normalisedTapeStopMode(int mode) noexcept
{
    // Only 1 to 3 are cast to the enum; 0, negative numbers and 4 or more become None.
    return mode >= 1 && mode <= 3 ? static_cast<TapeStopMode>(mode) : TapeStopMode::None;
}
} // namespace kovo

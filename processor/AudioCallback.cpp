/*
 * Carries audio, notes and transport changes from the host to the engine, one callback at a time.
 * prepareToPlay readies the engine and reserves the work buffers whose capacity later sets how
 * much of a block is taken at once. Each callback then either rests or applies control changes,
 * serves the grid and renders, in that order, so new settings are heard in the same block.
 * Rendering is cut at note events, at the start of an armed recording and at the engine's block
 * size. A failed render ends the callback early.
 */
#include "KovoProcessor.h"
#include "ProcessingSuspension.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace
{
constexpr double kFallbackSampleRate = 48000.0;
constexpr double kControlPublishInterval = 1.0 / 30.0;
constexpr double kOverrunReportInterval = 0.1;

double clockSeconds() noexcept
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

// An event's place in the block, clamped into 0..n.
std::size_t clampedPosition(int samplePosition, std::size_t frames) noexcept
{
    // The signed 64-bit type keeps a negative position from wrapping to a huge one. With 512
    // frames, -5 becomes 0 and 700 becomes 512, one past the last sample.
    return static_cast<std::size_t>(std::clamp<std::int64_t>(samplePosition, 0, static_cast<std::int64_t>(frames)));
}
} // namespace

void KovoProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    juce::Logger::writeToLog("[lifecycle] prepareToPlay wrapper=" + wrapperName() +
                             " sampleRate=" + juce::String(sampleRate, 3) + " block=" + juce::String(samplesPerBlock));
    loadMeasurer.reset(sampleRate, samplesPerBlock);
    // 512 samples at 48000 Hz store about 0.0107 seconds. Zero stands for an unknown length and
    // avoids dividing by a zero rate.
    audioBlockSeconds.store(sampleRate > 0.0 && samplesPerBlock > 0 ? samplesPerBlock / sampleRate : 0.0,
                            std::memory_order_relaxed);
    // Held until the function returns, so the engine, the work buffers and the control state all
    // change within one suspension.
    ProcessingSuspension suspension(*this);
    prepareEngine(sampleRate, samplesPerBlock);
    // The device's rate is the one every time, filter and imported pitch must be right at.
    if (engine.isPrepared() && sampleRate > 0.0 && sampleRate != engine.getSampleRate())
        moveEngineToSampleRate(sampleRate);

    // The largest of the three sizes is reserved, so resizing the work buffers within this
    // capacity in processBlock does not allocate on the audio thread.
    const auto capacity = static_cast<std::size_t>(
        std::max({samplesPerBlock, kConstructionBlockSize, static_cast<int>(engine.getBlockSize())}));
    for (auto* buffer : {&inputLeft, &inputRight, &outputLeft, &outputRight})
        buffer->reserve(capacity);

    if (drainPendingControlChanges())
        markControlStateDirty();
    readControlProfileFromEnvironment(*this);
    if (controlState.live().controlStateDirty)
        publishControlStateSnapshot();
    ensureMonomeRuntime();
    // Set with release order after the setup above, so a thread that reads true with acquire order
    // also sees that setup.
    audioRunning.store(true, std::memory_order_release);
    announceHostParameterValues();
}

void KovoProcessor::releaseResources()
{
    juce::Logger::writeToLog("[lifecycle] releaseResources wrapper=" + wrapperName());
    audioRunning.store(false, std::memory_order_release);
}

void KovoProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Counted ahead of the early returns, so rested blocks and blocks without a ready engine are
    // included.
    audioBlocksStarted.fetch_add(1, std::memory_order_acq_rel);
    const int n = buffer.getNumSamples();
    const bool reportOverruns = isDebugOverrunsEnabled();
    const double startSeconds = reportOverruns ? clockSeconds() : 0.0;
    // Before the rest too: a resting loop's stage follower decays as it does in a whole block.
    juce::ScopedNoDenormals noDenormals;

    // Output channels without a matching input may arrive holding leftovers, and the early returns
    // below would pass those on to the host.
    for (int channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear(channel, 0, n);
    if (restThroughBlock(buffer, midi))
    {
        // A rested block costs next to nothing: it counts as no load, without two readings of the clock.
        loadMeasurer.registerRenderTime(0.0, n);
        if (reportOverruns)
            reportOverrun(startSeconds, n, getSampleRate() > 0.0 ? getSampleRate() : kFallbackSampleRate);
        return;
    }
    juce::AudioProcessLoadMeasurer::ScopedTimer timer(loadMeasurer, n);
    // The count goes on only once a whole block has shown itself quiet to its end.
    const auto quietBefore = std::exchange(blockRest.quietBlocks, 0u);

    const LiveStateScope liveState(static_cast<const juce::AudioProcessor*>(this),
                                   LiveStateScope::Holder::audioCallback);
    runHandedOverRecordRequests();
    if (!isEngineReady())
        return;

    followHostTransport();
    const double sampleRate = getSampleRate() > 0.0 ? getSampleRate() : kFallbackSampleRate;
    const double now = controlNowSeconds();
    const auto frames = static_cast<std::size_t>(std::max(n, 0));
    const double blockSeconds = frames > 0 ? static_cast<double>(frames) / sampleRate : 0.0;

    controlState.setApplyingControls(true);
    // The pushes below republish each loop's readout once at the end rather than after every setter.
    engine.beginSettingsBatch();
    // Only one try at the lock is asked for, unlike in prepareToPlay, because waiting here could
    // make the block late.
    bool changed = drainPendingControlChanges(LockWait::tryOnce);
    // The |= operator does not short-circuit, so the later steps run even when an earlier one has
    // already reported a change.
    changed |= applyPendingLoopControls();
    changed |= applyGridRangeCommands(now);
    changed |= applyControlStateToEngine(sampleRate);
    // A block follows at once, and its end republishes every loop's readout.
    if (frames > 0 && buffer.getNumChannels() > 0)
        engine.endSettingsBatchBeforeBlock();
    else
        engine.endSettingsBatch();
    controlState.setApplyingControls(false);
    if (changed)
        markControlStateDirty();
    auto& live = controlState.live();
    // Limits snapshots to about 30 a second: after one at 10.000 s the next is due at 10.033 s. A
    // change in between stays marked as dirty and is picked up by a later block.
    if (live.controlStateDirty && now >= live.nextControlPublishSeconds)
    {
        publishControlStateSnapshot();
        live.nextControlPublishSeconds = now + kControlPublishInterval;
    }

    if (gridController.needsConnectionSync())
        syncMonomeConnection();
    // Pattern advance is asked about after the events are dispatched, so it takes account of what
    // they have just changed.
    if (gridController.hasWork())
    {
        tickGridAssignHold(now);
        dispatchGridEvents();
        if (gridController.needsPatternAdvance())
            advanceGridPatterns(blockSeconds);
    }

    // A block without samples or channels has still had its controls and grid work done. Nothing
    // is rendered, and the quiet count stays at zero.
    if (frames == 0 || buffer.getNumChannels() == 0)
        return;

    // A host block longer than the work buffers (which prepareToPlay sized for the announced block) is taken in
    // parts of their size; every part is rendered in pieces the engine accepts.
    const std::size_t part = std::max<std::size_t>(1, inputLeft.capacity());
    const bool mono = buffer.getNumChannels() < 2;
    // The iterator lives outside the loop over parts, so each part goes on where the last one
    // stopped and no event is routed twice. This relies on the buffer keeping its events in time
    // order.
    auto event = midi.cbegin();
    for (std::size_t partStart = 0; partStart < frames; partStart += part)
    {
        const std::size_t length = std::min(part, frames - partStart);
        const bool lastPart = partStart + length == frames;
        // Sized to exactly this part, because the copy back to the host runs from begin to end of
        // the output buffers.
        for (auto* work : {&inputLeft, &inputRight, &outputLeft, &outputRight})
            work->resize(length, 0.0);
        const float* inLeft = buffer.getReadPointer(0, static_cast<int>(partStart));
        const float* inRight = mono ? inLeft : buffer.getReadPointer(1, static_cast<int>(partStart));
        std::copy(inLeft, inLeft + length, inputLeft.begin());
        std::copy(inRight, inRight + length, inputRight.begin());

        // Armed recordings start at the first sample over the threshold; rendering splits there and at events.
        int split = findRecordThresholdSplit(length);
        std::size_t cursor = 0;
        for (; event != midi.cend(); ++event)
        {
            const auto metadata = *event;
            const auto position = clampedPosition(metadata.samplePosition, frames);
            // An event on the boundary belongs to the next part, at its position 0. With two parts
            // of 512, one at 512 waits for the second part; one at 1024 has no later part, so it
            // is routed after the last sample.
            if (position >= partStart + length && !(lastPart && position == frames))
                break;
            // Audio before the event is rendered first, so the note takes effect at its own
            // sample. The subtraction cannot go below zero, as earlier parts have used up the
            // events before partStart.
            if (!renderUpTo(cursor, position - partStart, split))
                return;
            routeMidiEvent(metadata.data, metadata.numBytes);
        }
        // Renders what is left after the last event, and also starts an armed recording whose
        // split lies there.
        if (!renderUpTo(cursor, length, split))
            return;

        buffer.setNotClear();
        std::copy(outputLeft.begin(), outputLeft.end(), buffer.getWritePointer(0, static_cast<int>(partStart)));
        if (!mono)
            std::copy(outputRight.begin(), outputRight.end(), buffer.getWritePointer(1, static_cast<int>(partStart)));
    }
    advanceRecordChain();
    noteFooterWaveformBlock();
    noteFullBlockForRest(!changed && midi.isEmpty(), quietBefore);

    if (reportOverruns)
        reportOverrun(startSeconds, n, sampleRate);
}

// Renders from cursor to end and moves cursor along, starting the armed recording on the way; a
// negative split means there is none. With cursor 0, end 300 and split 120, it renders 0 to 120,
// starts the recording, renders 120 to 300 and leaves split at -1. A split equal to end starts the
// recording before the caller routes the event there.
bool KovoProcessor::renderUpTo(std::size_t& cursor, std::size_t end, int& split) noexcept
{
    if (split >= 0 && static_cast<std::size_t>(split) <= end)
    {
        // Rendered samples cannot be taken back, so a split behind the cursor takes effect at the
        // cursor.
        const auto at = std::max(cursor, static_cast<std::size_t>(split));
        if (!renderRange(cursor, at))
            return false;
        cursor = at;
        startThresholdArmedRecording();
        split = -1;
    }
    if (!renderRange(cursor, end))
        return false;
    cursor = std::max(cursor, end);
    return true;
}

// Feeds the engine pieces no longer than its block size. With a size of 256, the range 100 to 700
// goes in as 256, 256 and 88 samples. An empty range succeeds without calling the engine.
bool KovoProcessor::renderRange(std::size_t from, std::size_t to) noexcept
{
    const std::size_t piece = std::max<std::uint32_t>(engine.getBlockSize(), 1);
    for (std::size_t start = from; start < to; start += piece)
    {
        kovo::ProcessBlock block;
        block.inputLeft = inputLeft.data() + start;
        block.inputRight = inputRight.data() + start;
        block.outputLeft = outputLeft.data() + start;
        block.outputRight = outputRight.data() + start;
        block.numSamples = static_cast<std::uint32_t>(std::min(piece, to - start));
        if (engine.process(block) != kovo::Status::ok)
            return false;
    }
    return true;
}

void KovoProcessor::routeMidiEvent(const juce::uint8* data, int size) noexcept
{
    if (data == nullptr || size < 3)
        return;
    // The high half of the status byte is the message kind and the low half the channel: 0x93 is a
    // note-on for channel 4, counted from 1.
    const int kind = data[0] & 0xF0;
    if (kind != 0x90 && kind != 0x80)
        return;
    const int channel = (data[0] & 0x0F) + 1;
    const int note = data[1];
    if (note > 127)
        return;
    const int velocity = std::min<int>(data[2], 127);
    // By MIDI convention a note-on with velocity 0 is a note-off, so it must release the note.
    const bool noteOn = kind == 0x90 && velocity > 0;
    // The search does not stop at the first match: loops that listen to the same channel all get
    // the note.
    for (const auto& entry : loopEntries)
    {
        if (!midiChannelModeMatches(entry.midiChannelMode, channel))
            continue;
        if (noteOn)
            engine.noteOn(entry.handle, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity));
        else
            engine.noteOff(entry.handle, static_cast<std::uint8_t>(note));
    }
}

void KovoProcessor::reportOverrun(double startSeconds, int frames, double sampleRate) noexcept
{
    if (frames <= 0)
        return;
    // The callers replace a missing sample rate with the fallback, so this never divides by zero.
    // 512 frames at 48000 Hz allow 10.667 ms; taking 12.8 ms gives a ratio of 1.20.
    const double blockSeconds = frames / sampleRate;
    const double endSeconds = clockSeconds();
    const double elapsed = endSeconds - startSeconds;
    // The second test spaces the lines at least 0.1 s apart, so that writing them does not itself
    // slow a run of late blocks.
    if (elapsed <= blockSeconds || endSeconds < nextOverrunReportSeconds)
        return;
    std::fprintf(stderr, "[OVERRUN blockMs=%.3f elapsedMs=%.3f ratio=%.2f sr=%.1f frames=%d load=%d%%]\n",
                 blockSeconds * 1000.0, elapsed * 1000.0, elapsed / blockSeconds, sampleRate, frames,
                 static_cast<int>(std::lround(loadMeasurer.getLoadAsPercentage())));
    nextOverrunReportSeconds = endSeconds + kOverrunReportInterval;
}

// An empty result means the host gives no position, which the callers must keep apart from a
// stopped transport.
std::optional<bool> KovoProcessor::readHostPlaying() const
{
    const auto* playHead = getPlayHead();
    const auto position =
        playHead != nullptr ? playHead->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>{};
    if (!position.hasValue())
        return std::nullopt;
    return position->getIsPlaying();
}

// True when there is nothing to act on. Losing the reading also forgets the known state, so the
// next reading counts as a first one and not as a change.
bool KovoProcessor::hostTransportIsStill(std::optional<bool> playing) noexcept
{
    if (!playing)
        hostPlayStateKnown = false;
    return !playing || (hostPlayStateKnown && *playing == lastHostPlaying);
}

void KovoProcessor::followHostTransport()
{
    const auto reading = readHostPlaying();
    if (hostTransportIsStill(reading))
        return;
    const bool playing = *reading;
    // The first reading only sets the baseline: loops do not start merely because the host was
    // already playing. Readings of stopped and then playing start them at the second.
    if (!hostPlayStateKnown)
    {
        lastHostPlaying = playing;
        hostPlayStateKnown = true;
        return;
    }
    lastHostPlaying = playing;
    for (const auto& entry : loopEntries)
    {
        const auto settings = loopSettings.find(voiceHandleKey(entry.handle));
        if (settings == loopSettings.end() || !settings->second.dawSyncEnabled)
            continue;
        // The loop's own state is asked for, so one already playing or stopped as wanted is sent
        // no command.
        const auto info = engine.getLoopInfo(entry.handle);
        if (info.status != kovo::Status::ok)
            continue;
        if (playing && !info.isPlaying)
            engine.transport(entry.handle, kovo::TransportCommand::Play);
        else if (!playing && info.isPlaying)
            engine.transport(entry.handle, kovo::TransportCommand::Stop);
    }
}

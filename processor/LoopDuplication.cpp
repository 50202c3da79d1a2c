/*
 * Makes a second loop with the source's samples, window, settings, position and transport state.
 * duplicateLoop finds the source, allocates, and creates the new loop through createLoopFrom;
 * copyLoopInto then fills it and answers false at the first refused step, upon which duplicateLoop
 * erases the copy. Once audio is held up, each way out of duplicateLoop publishes the control
 * state.
 */
#include "KovoProcessor.h"
#include "LoopFrames.h"
#include "ProcessingSuspension.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Floor for the engine's rate ratio, so that dividing by it below never meets zero or a negative
// number.
constexpr double kMinimumRateRatio = 1e-6;
} // namespace

std::optional<kovo::VoiceHandle> KovoProcessor::duplicateLoop(kovo::VoiceHandle source)
{
    if (!engine.isPrepared())
        return std::nullopt;
    // The copy's memory is allocated before audio is held up, from the size the published list gives.
    std::optional<LoopBuffers> buffers;
    // The source may change size before audio is held up. makeLoopVoice compares the buffers with
    // the frames asked for and allocates anew when they differ.
    if (const auto* listed = loadPublishedLoopList()->find(source); listed != nullptr && listed->frames > 0)
    {
        std::string failure;
        buffers = allocateLoopBuffers(listed->frames, failure);
    }

    // Declared before the suspension: a rolled-back copy's memory is freed once audio runs again.
    std::optional<LoopEntry> rolledBack;
    ProcessingSuspension suspension(*this);
    const auto* entry = findLoopEntry(source);
    // The shorter channel sets the length, so neither is read past its end. An unlisted source
    // counts as zero frames and leaves by the same exit as an empty one.
    const auto frames = entry != nullptr ? std::min(entry->left.size(), entry->right.size()) : std::size_t{0};
    if (frames == 0 || frames > std::numeric_limits<std::uint32_t>::max())
    {
        publishControlState();
        return std::nullopt;
    }
    // The source's samples stay where they are while the copy is made; its entry may move in the list.
    const double* sourceLeft = entry->left.data();
    const double* sourceRight = entry->right.data();
    const auto capacity = static_cast<std::uint32_t>(frames);

    const auto copy =
        createLoopFrom({capacity, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, std::move(buffers), nullptr);
    if (!copy || findLoopEntry(*copy) == nullptr)
    {
        publishControlState();
        return std::nullopt;
    }
    if (!copyLoopInto(source, *copy, capacity, sourceLeft, sourceRight))
    {
        // A failed duplication changes nothing: the half-made copy goes again.
        rolledBack = eraseLoop(*copy);
        publishControlState();
        return std::nullopt;
    }
    publishControlState();
    return copy;
}

// Expects audio to be held up and the copy to be listed already. The order matters: the samples
// and window go in first, then the controls, then position and transport, which act on the loaded
// material.
bool KovoProcessor::copyLoopInto(kovo::VoiceHandle source, kovo::VoiceHandle copy, std::uint32_t frames,
                                 const double* sourceLeft, const double* sourceRight)
{
    // The copy's own new-loop values, replaced by the source's settings.
    LoopControlValues values = buildLoopControlState(copy).value_or(LoopControlValues{});
    if (const auto settings = buildLoopControlState(source))
        values = *settings;

    const auto info = engine.getLoopInfo(source);
    if (info.status != kovo::Status::ok)
        return false;
    const double fallbackRate = getSampleRate() > 0.0 ? getSampleRate() : 48000.0;
    // The buffer's rate comes from its length: 480000 frames lasting 10 s give 48000 Hz. A buffer
    // without a duration uses the host's rate, or 48000.
    const double sourceSampleRate = info.bufferSeconds > 0.0 ? frames / info.bufferSeconds : fallbackRate;
    const double baseRatio = std::max(info.rateRatio, kMinimumRateRatio);
    // The engine's rate includes the material's ratio, so it is divided out to get the playback
    // rate setting: 0.459375 with a ratio of 0.91875 gives 0.5.
    values.playbackRate = info.rate / baseRatio;
    const double materialRate = baseRatio * sourceSampleRate;

    const auto bounds = engine.getLoopBoundsSeconds(source);
    if (bounds.status != kovo::Status::ok)
        return false;

    const auto f =
        dumpFramesOf(info.rangeStartSeconds, info.rangeEndSeconds, bounds.start, bounds.end, sourceSampleRate, frames);

    kovo::LoopDump dump;
    dump.left = sourceLeft;
    dump.right = sourceRight;
    dump.frames = frames;
    dump.loopStartFrame = f.windowStart;
    dump.loopEndFrame = f.windowEnd;
    dump.recordedStartFrame = f.recordedStart;
    dump.recordedEndFrame = f.recordedEnd;
    dump.sampleRateHz = wholeRateHz(sourceSampleRate);
    dump.sourceSampleRateHz =
        wholeRateHz(materialRate > 0.0 && std::isfinite(materialRate) ? materialRate : sourceSampleRate);
    if (engine.loadLoopDump(copy, dump) != kovo::Status::ok)
        return false;

    // The window comes from the engine's current bounds, not the source's stored settings, so the
    // controls applied next agree with the dump just loaded.
    values.loopStartSeconds = bounds.start;
    values.loopLengthSeconds = clampLoopLengthSeconds(bounds.end - bounds.start);
    if (!applyLoopControlState(copy, values, WindowUpdate::StartAndLength, true))
        return false;
    setLoopControlState(copy, makeDefaultLoopSettings(values));
    reapplyLoopInputRouting();

    if (engine.seekToSeconds(copy, info.positionSeconds) != kovo::Status::ok)
        return false;
    // From here on a refusal no longer undoes the copy: the results of Play and startRecording do
    // not affect the answer.
    if (info.isPlaying)
        engine.transport(copy, kovo::TransportCommand::Play);
    if (info.isRecording)
        startRecording(copy);

    if (isDebugDuplicateEnabled())
    {
        juce::String line =
            "[DUPDBG srcBase=" + juce::String(info.rateRatio, 6) + " srcActive=" + juce::String(info.rate, 6) +
            " uiRate=" + juce::String(values.playbackRate, 6) + " srcSampleRate=" + juce::String(materialRate, 3);
        const auto copied = engine.getLoopInfo(copy);
        if (copied.status != kovo::Status::ok)
            line << " dstSnapshotErr=" << static_cast<int>(copied.status);
        else
            line << " dstBase=" << juce::String(copied.rateRatio, 6) << " dstActive=" << juce::String(copied.rate, 6);
        juce::Logger::writeToLog(line + "]");
    }
    return true;
}

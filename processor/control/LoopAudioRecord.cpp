/*
 * Turns a saved loop into separate left and right buffers at the engine's rate. The saved frame
 * numbers are first clamped into a consistent set. When the rates match, those numbers stand and
 * the samples are only split by channel; otherwise one resampler converts the samples and maps the
 * numbers, which are then clamped again because mapping can make neighbours meet.
 */
#include "LoopAudioRecord.h"

#include "LoopResampler.h"

#include <algorithm>

namespace
{
// The record's frames, clamped the way a loaded loop needs them; comparisons are unsigned.
LoopDumpFrames consistentFrames(const LoopAudioRecord& record)
{
    const auto frames = record.frames;
    LoopDumpFrames f;
    // With 0 frames the subtraction would wrap to 4294967295, so the caller must rule that out.
    // For 100 frames, a content start of 250 and a content end of 0 become 99 and 100.
    f.recordedStart = std::min(record.contentStartFrame, frames - 1);
    f.recordedEnd = std::min(frames, std::max(record.contentEndFrame, f.recordedStart + 1));
    f.windowStart = record.windowStartFrame < f.recordedStart ? f.recordedStart
                                                              : std::min(record.windowStartFrame, f.recordedEnd - 1);
    f.windowEnd = std::min(f.recordedEnd, std::max(record.windowEndFrame, f.windowStart + 1));
    return f;
}

std::uint32_t mapped(const LoopResampler& resampler, std::uint32_t frame, std::uint32_t lo, std::uint32_t hi)
{
    const auto at = resampler.mapFrame(frame);
    // Clamping before the cast keeps a large mapped frame from wrapping. The upper bound is raised
    // to lo when needed, because std::clamp requires ordered bounds.
    return static_cast<std::uint32_t>(std::clamp<std::size_t>(at, lo, std::max(lo, hi)));
}
} // namespace

LoopAudioAtRate loopAudioAtRate(const LoopAudioRecord& record, std::uint32_t engineRate)
{
    LoopAudioAtRate audio;
    const auto f = consistentFrames(record);
    const auto savedRate = std::max<std::uint32_t>(record.sampleRate, 1);
    const auto sourceRate = std::max<std::uint32_t>(record.sourceSampleRate, 1);
    engineRate = std::max<std::uint32_t>(engineRate, 1);

    if (savedRate == engineRate)
    {
        audio.frames = record.frames;
        audio.ranges = f;
        audio.sampleRate = savedRate;
        audio.sourceSampleRate = sourceRate;
        audio.buffers.left.resize(record.frames);
        audio.buffers.right.resize(record.frames);
        for (std::size_t i = 0; i < record.frames; ++i)
        {
            audio.buffers.left[i] = record.samples[2 * i];
            audio.buffers.right[i] = record.samples[2 * i + 1];
        }
        return audio;
    }

    const LoopResampler resampler(savedRate, engineRate);
    const auto frames =
        static_cast<std::uint32_t>(std::min<std::size_t>(resampler.outputLength(record.frames), 4294967295u));
    audio.frames = frames;
    audio.sampleRate = engineRate;
    audio.sourceSampleRate = wholeRateHz(sourceRate * resampler.getRatio());
    audio.buffers.left.resize(frames);
    audio.buffers.right.resize(frames);
    // Both channels are read from the interleaved samples in steps of 2; the right one starts one
    // sample later.
    resampler.process(record.samples.data(), record.frames, 2, audio.buffers.left.data(), frames);
    resampler.process(record.samples.data() + 1, record.frames, 2, audio.buffers.right.data(), frames);

    auto& r = audio.ranges;
    // The order matters: each result bounds the next. If the recorded start and end both map to 5,
    // the end is raised to 6 and the range keeps one frame.
    r.recordedStart = mapped(resampler, f.recordedStart, 0, frames - 1);
    r.recordedEnd = mapped(resampler, f.recordedEnd, r.recordedStart + 1, frames);
    r.windowStart = mapped(resampler, f.windowStart, r.recordedStart, r.recordedEnd - 1);
    r.windowEnd = mapped(resampler, f.windowEnd, r.windowStart + 1, r.recordedEnd);
    return audio;
}

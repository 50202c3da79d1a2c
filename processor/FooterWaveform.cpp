/*
 * Turns the selected loop's samples into a drawable curve and hands it to readers through two
 * buffers behind a spin lock. Selecting another loop and processed blocks advance a generation
 * counter; the refresh compares it with the last built one to decide whether to draw again. A
 * build fills a local snapshot first, then copies it to the back buffer and flips the front index
 * under the lock. Each refresh settles a pending clear before anything else, so the old picture is
 * gone before a new one is built.
 */
#include "FooterWaveform.h"
#include "KovoProcessor.h"
#include "ProcessingSuspension.h"

#include "realtime/SharedSamples.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kRebuildIntervalSeconds = 0.05;
// At or below this peak the curve stays unscaled, so near silence is not blown up to full height.
constexpr float kSilentPeak = 0.000001f;
constexpr double kFallbackSampleRate = 48000.0;

// The engine may be writing this sample right now: it is read once as a whole value, and a value that cannot
// be drawn reads as silence.
float readSampleForDrawing(const double* sample) noexcept
{
    // Narrowing comes before the test, so a double too large for float, which becomes infinity, is
    // caught as well.
    const auto narrowed = static_cast<float>(kovo::realtime::loadSharedSample(sample));
    return std::isfinite(narrowed) ? narrowed : 0.0f;
}
} // namespace

void drawFooterWaveformCurve(const double* samples, std::size_t count,
                             std::array<float, kFooterWaveformPoints>& points) noexcept
{
    points.fill(0.0f);
    if (samples == nullptr || count == 0)
        return;
    const std::size_t last = count - 1;
    float peak = 0.0f;
    for (std::size_t i = 0; i < kFooterWaveformPoints; ++i)
    {
        // Maps the first point to sample 0 and the last to the final sample. With count 2, point
        // 1024 gives f of about 0.5002, so it lies about halfway between both samples. With count
        // 204701 the step is 100 samples, and most samples in between are not looked at.
        const double f =
            static_cast<double>(i) / static_cast<double>(kFooterWaveformPoints - 1) * static_cast<double>(last);
        const std::size_t k = std::min(last, static_cast<std::size_t>(std::floor(f)));
        // At the final sample k + 1 would lie past the buffer, so k1 stays on last.
        const std::size_t k1 = std::min(last, k + 1);
        const float a = readSampleForDrawing(samples + k);
        const float b = readSampleForDrawing(samples + k1);
        points[i] = (b - a) * static_cast<float>(f - static_cast<double>(k)) + a;
        peak = std::max(peak, std::abs(points[i]));
    }
    if (!(peak > kSilentPeak))
        return;
    // The peak is that of the drawn points, not of the whole buffer. A peak of 0.25 gives a scale
    // of 4, so -0.1 becomes -0.4; the clamp absorbs rounding in the reciprocal.
    const float scale = 1.0f / peak;
    for (auto& point : points)
        point = std::clamp(point * scale, -1.0f, 1.0f);
}

void KovoProcessor::setFooterWaveformLoop(std::optional<kovo::VoiceHandle> loop) noexcept
{
    const auto key = loop ? voiceHandleKey(*loop) : kNoFooterLoopKey;
    if (footerWaveformSelectedKey.exchange(key, std::memory_order_acq_rel) != key)
        footerWaveformGeneration.fetch_add(1, std::memory_order_relaxed);
    if (key != kNoFooterLoopKey)
        return;
    // Dropping the picture touches message-thread fields; from the audio thread it is only marked here, and
    // readers treat the mark as no picture until the next refresh finishes the job.
    footerWaveformClearPending.store(true, std::memory_order_release);
    if (!LiveStateScope::isAudioCallbackOf(static_cast<const juce::AudioProcessor*>(this)))
        settleFooterWaveformClear();
}

void KovoProcessor::settleFooterWaveformClear() noexcept
{
    if (!footerWaveformClearPending.load(std::memory_order_acquire))
        return;
    {
        kovo::realtime::SpinLockGuard guard(footerWaveformLock);
        footerWaveformValid = false;
        footerWaveformLoopKey = kNoFooterLoopKey;
        // Lowered inside the lock and after the valid flag, so no reader finds the mark gone while
        // the old picture still counts.
        footerWaveformClearPending.store(false, std::memory_order_release);
    }
    // Forgetting the built key makes the next selection count as new, even of the same loop, so it
    // is drawn without waiting for the interval.
    footerWaveformBuiltKey = kNoFooterLoopKey;
    footerWaveformBuiltGeneration = footerWaveformGeneration.load(std::memory_order_relaxed);
    footerWaveformNextRebuildSeconds = 0.0;
}

void KovoProcessor::refreshFooterWaveformSnapshot()
{
    refreshFooterWaveformSnapshotAt(juce::Time::getMillisecondCounterHiRes() / 1000.0);
}

void KovoProcessor::refreshFooterWaveformSnapshotAt(double nowSeconds)
{
    settleFooterWaveformClear();
    const auto key = footerWaveformSelectedKey.load(std::memory_order_acquire);
    if (key == kNoFooterLoopKey)
        return;
    // Read before the build: a block that runs during it leaves a newer generation, and the loop
    // is drawn again later.
    const int generation = footerWaveformGeneration.load(std::memory_order_relaxed);
    // A newly selected loop is drawn at once; the same loop again only after blocks ran, and not too often.
    if (key == footerWaveformBuiltKey &&
        (generation == footerWaveformBuiltGeneration || footerWaveformNextRebuildSeconds > nowSeconds))
        return;
    buildFooterWaveformSnapshot();
    footerWaveformBuiltKey = key;
    footerWaveformBuiltGeneration = generation;
    // After a build at 10.00 s, a refresh at 10.03 s for the same loop is skipped even if blocks
    // ran; from 10.05 s on it may build.
    footerWaveformNextRebuildSeconds = nowSeconds + kRebuildIntervalSeconds;
}

void KovoProcessor::buildFooterWaveformSnapshot()
{
    const auto key = footerWaveformSelectedKey.load(std::memory_order_acquire);
    if (key == kNoFooterLoopKey)
        return;
    const auto samples = loopDirectory->samplesOf(key);
    // The shorter channel sets the length, although only the left one is drawn.
    const auto count = std::min(samples.leftFrames, samples.rightFrames);
    if (count == 0 || samples.left == nullptr)
        return;

    FooterWaveformSnapshot local;
    local.sampleRate = getSampleRate() > 0.0 ? getSampleRate() : kFallbackSampleRate;
    if (count == 1)
        local.windowEnd = 0.0f;
    const auto loop = voiceHandleOfKey(key);
    const auto bounds = engine.getLoopBoundsSeconds(loop);
    const auto info = engine.getLoopInfo(loop);
    const double bufferSeconds = info.bufferSeconds;
    // If one of these checks fails, the window keeps its default: the whole buffer, or an empty
    // window for a single sample.
    if (bounds.status == kovo::Status::ok && info.status == kovo::Status::ok && bufferSeconds > 0.0 &&
        std::isfinite(bounds.start) && std::isfinite(bounds.end))
    {
        // Raising start to 0 and then end to start keeps the window from running backwards. In an
        // 8 s buffer, bounds 2 and 6 give 0.25 and 0.75, while 6 and 2 give an empty window at
        // 0.75.
        const double start = std::max(bounds.start, 0.0);
        const double end = std::max(bounds.end, start);
        local.windowStart = static_cast<float>(std::clamp(start / bufferSeconds, 0.0, 1.0));
        local.windowEnd = static_cast<float>(std::clamp(end / bufferSeconds, 0.0, 1.0));
    }
    drawFooterWaveformCurve(samples.left, count, local.points);

    // The builder never waits for a reader: a busy lock drops this build, and a later refresh builds again.
    if (!footerWaveformLock.tryLock())
        return;
    const int back = 1 - footerWaveformFront;
    footerWaveformBuffers[static_cast<std::size_t>(back)] = local;
    footerWaveformFront = back;
    footerWaveformValid = true;
    footerWaveformLoopKey = key;
    footerWaveformLock.unlock();
}

FooterWaveformRead KovoProcessor::getFooterWaveformSnapshot(kovo::VoiceHandle loop) const noexcept
{
    FooterWaveformRead read;
    const auto key = voiceHandleKey(loop);
    kovo::realtime::SpinLockGuard guard(footerWaveformLock);
    if (footerWaveformValid && footerWaveformLoopKey == key &&
        !footerWaveformClearPending.load(std::memory_order_acquire))
    {
        // Copied while the lock is held, so the builder cannot overwrite or swap the buffers
        // halfway through.
        read.snapshot = footerWaveformBuffers[static_cast<std::size_t>(footerWaveformFront)];
        read.valid = true;
    }
    return read;
}

void KovoProcessor::noteFooterWaveformBlock() noexcept
{
    // The counter is only compared for equality, so relaxed order is enough and its size means
    // nothing.
    if (footerWaveformSelectedKey.load(std::memory_order_relaxed) != kNoFooterLoopKey)
        footerWaveformGeneration.fetch_add(1, std::memory_order_relaxed);
}

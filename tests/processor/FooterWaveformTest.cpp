/*
 * Tests the curve that the footer draws for one chosen loop. setFooterWaveformLoop picks the loop,
 * refreshFooterWaveformSnapshotAt builds and publishes its curve, and getFooterWaveformSnapshot
 * reads it back, valid only for the loop it was built for. The time of a refresh is passed in as
 * seconds, so the tests control the redraw interval without waiting. The last test lets a builder,
 * a reader and a recording audio thread run at once.
 */
#include "FooterWaveform.h"
#include "KovoProcessor.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

using kovo::VoiceHandle;
using kovo::test::BlockRunner;
using kovo::test::kTestRate;
using kovo::test::leftSamplesOf;
using kovo::test::makeLoopOfSeconds;
using kovo::test::removeAllLoops;

namespace
{
// The curve the footer should draw: samples joined linearly at 2048 evenly spaced points, scaled to a peak of 1.
std::vector<float> expectedCurve(const std::vector<double>& samples)
{
    // The samples must not be empty, or this would wrap around to a huge index.
    const std::size_t last = samples.size() - 1;
    std::vector<float> points(kFooterWaveformPoints);
    float peak = 0.0f;
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        // With ten samples last is 9, so point 1024 lies at 1024 * 9 / 2047 = 4.502: k is 4, k1 is
        // 5 and the fraction is 0.502. The final point 2047 lies exactly at 9, where k1 is held at
        // last instead of reading past the end.
        const double at = static_cast<double>(i) * static_cast<double>(last) / 2047.0;
        const auto k = std::min(last, static_cast<std::size_t>(at));
        const auto k1 = std::min(last, k + 1);
        const auto fraction = static_cast<float>(at - static_cast<double>(k));
        points[i] = static_cast<float>(samples[k]) +
                    (static_cast<float>(samples[k1]) - static_cast<float>(samples[k])) * fraction;
        peak = std::max(peak, std::abs(points[i]));
    }
    // A silent loop has a peak of 0, and dividing by it would give NaN. Such a curve is left as it
    // is.
    if (peak > 1e-6f)
        for (auto& point : points)
            point /= peak;
    return points;
}

std::string bytesOf(const FooterWaveformSnapshot& snapshot)
{
    // The fields are packed one by one, so padding inside the struct cannot make equal snapshots
    // differ. With 2048 points that is 8192 bytes of points, 8 for the rate and 4 for each window
    // edge, 8208 in all.
    std::string bytes(sizeof(float) * kFooterWaveformPoints + sizeof(double) + 2 * sizeof(float), '\0');
    auto* out = bytes.data();
    std::memcpy(out, snapshot.points.data(), sizeof(float) * kFooterWaveformPoints);
    out += sizeof(float) * kFooterWaveformPoints;
    std::memcpy(out, &snapshot.sampleRate, sizeof(double));
    std::memcpy(out + sizeof(double), &snapshot.windowStart, sizeof(float));
    std::memcpy(out + sizeof(double) + sizeof(float), &snapshot.windowEnd, sizeof(float));
    return bytes;
}
} // namespace

TEST(FooterWaveformTest, TheCurveJoinsTheLoopsSamplesAndIsScaledToItsPeak)
{
    struct Case
    {
        const char* label;
        std::uint32_t frames;
        std::function<double(std::uint32_t)> sample;
        float expectedPeak;
    };
    const Case cases[] = {
        {"ten samples spread over the whole curve", 10, [](std::uint32_t k) { return (k - 4.5) / 4.5; }, 1.0f},
        {"a quiet loop is scaled up to full height", 4800, [](std::uint32_t k) { return 0.25 * std::sin(0.01 * k); },
         1.0f},
        {"a silent loop stays flat", 4800, [](std::uint32_t) { return 0.0; }, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        KovoProcessor processor;
        removeAllLoops(processor);
        const auto loop = makeLoopOfSeconds(processor, 1, c.frames / kTestRate, c.frames);
        // This is a reference to the loop's own samples, so the writes below go straight into it.
        // No audio runs in this test, so nothing else touches them.
        auto& left = leftSamplesOf(processor, loop);
        for (std::uint32_t k = 0; k < c.frames; ++k)
            left[k] = c.sample(k);

        processor.setFooterWaveformLoop(loop);
        processor.refreshFooterWaveformSnapshotAt(1.0);
        const auto read = processor.getFooterWaveformSnapshot(loop);
        ASSERT_TRUE(read.valid);

        const auto expected = expectedCurve(left);
        float peak = 0.0f;
        for (std::size_t i = 0; i < kFooterWaveformPoints; ++i)
        {
            EXPECT_NEAR(read.snapshot.points[i], expected[i], 1e-5f) << "point " << i;
            peak = std::max(peak, std::abs(read.snapshot.points[i]));
        }
        EXPECT_NEAR(peak, c.expectedPeak, 1e-6f);
        // The first and last points are the first and last samples, scaled like the rest.
        const float scale = c.expectedPeak > 0.0f ? static_cast<float>(1.0 / c.sample(c.frames - 1)) : 0.0f;
        // For ten samples the function gives -1 at k = 0 and +1 at k = 9. The scale is therefore
        // 1, and the curve has to run from -1 to 1 without missing either end.
        if (c.frames == 10)
        {
            EXPECT_FLOAT_EQ(read.snapshot.points.front(), static_cast<float>(c.sample(0)) * scale);
            EXPECT_FLOAT_EQ(read.snapshot.points.back(), 1.0f);
        }
        EXPECT_EQ(read.snapshot.sampleRate, 48000.0);
    }
}

TEST(FooterWaveformTest, TheWindowIsMarkedAsFractionsOfTheBuffer)
{
    KovoProcessor processor;
    removeAllLoops(processor);
    const auto loop = makeLoopOfSeconds(processor, 1, 4.0, static_cast<std::uint32_t>(10 * kTestRate));
    ASSERT_EQ(processor.getEngine().setLoopBoundsSeconds(loop, 2.0, 6.0), kovo::Status::ok);
    BlockRunner(processor).run(480, nullptr);

    processor.setFooterWaveformLoop(loop);
    processor.refreshFooterWaveformSnapshotAt(1.0);
    const auto read = processor.getFooterWaveformSnapshot(loop);
    ASSERT_TRUE(read.valid);
    // The fractions are taken of the whole buffer of 10 s: 2 / 10 = 0.2 and 6 / 10 = 0.6.
    EXPECT_NEAR(read.snapshot.windowStart, 0.2f, 1e-6f);
    EXPECT_NEAR(read.snapshot.windowEnd, 0.6f, 1e-6f);
}

TEST(FooterWaveformTest, ACurveIsOnlyHandedOutForTheLoopItWasBuiltFor)
{
    KovoProcessor processor;
    removeAllLoops(processor);
    const auto first = makeLoopOfSeconds(processor, 1, 0.1);
    const auto second = makeLoopOfSeconds(processor, 2, 0.1);

    processor.setFooterWaveformLoop(first);
    processor.refreshFooterWaveformSnapshotAt(1.0);
    EXPECT_TRUE(processor.getFooterWaveformSnapshot(first).valid);
    EXPECT_FALSE(processor.getFooterWaveformSnapshot(second).valid);

    // Until the other loop's curve is built, the first one's stays.
    processor.setFooterWaveformLoop(second);
    EXPECT_TRUE(processor.getFooterWaveformSnapshot(first).valid);
    // Only 1 ms after the last drawing and with no block run, the new loop's curve must be built
    // all the same: the limits on redrawing apply to the same loop only.
    processor.refreshFooterWaveformSnapshotAt(1.001);
    EXPECT_FALSE(processor.getFooterWaveformSnapshot(first).valid);
    EXPECT_TRUE(processor.getFooterWaveformSnapshot(second).valid);

    // Choosing no loop takes effect at once, without a refresh.
    processor.setFooterWaveformLoop(std::nullopt);
    EXPECT_FALSE(processor.getFooterWaveformSnapshot(first).valid);
    EXPECT_FALSE(processor.getFooterWaveformSnapshot(second).valid);
}

TEST(FooterWaveformTest, TheSameLoopIsRedrawnOnlyAfterBlocksRanAndNotTooOften)
{
    KovoProcessor processor;
    removeAllLoops(processor);
    const auto loop = makeLoopOfSeconds(processor, 1, 0.1);
    auto& left = leftSamplesOf(processor, loop);
    BlockRunner runner(processor);
    // Only the first sample sounds, so the curve starts at +1 or -1 with its sign.
    const auto drawnSign = [&] { return processor.getFooterWaveformSnapshot(loop).snapshot.points[0]; };

    left[0] = 1.0;
    processor.setFooterWaveformLoop(loop);
    processor.refreshFooterWaveformSnapshotAt(10.0);
    ASSERT_FLOAT_EQ(drawnSign(), 1.0f);

    struct Step
    {
        const char* label;
        bool selectAgain;
        int blocks;
        double refreshAt;
        bool redrawn;
    };
    // The steps build on each other. The block run in the first step is still undrawn in the
    // second, which comes 0.06 s after the drawing at 10.0 and so redraws. That uses the block up,
    // so the last two steps have nothing new to draw, however late they come.
    const Step steps[] = {
        {"blocks ran, but within 0.05 s of the last drawing", false, 1, 10.04, false},
        {"the interval has passed since", false, 0, 10.06, true},
        {"selecting the same loop again changes nothing", true, 0, 11.0, false},
        {"no block since the last drawing", false, 0, 12.0, false},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.label);
        const float before = drawnSign();
        // The sample gets the sign opposite to the drawn one, so a redraw shows as a flip. In the
        // first step +1 is drawn and the sample becomes -1: the curve stays at +1, and the second
        // step then draws -1.
        left[0] = -before;
        if (step.selectAgain)
            processor.setFooterWaveformLoop(loop);
        for (int b = 0; b < step.blocks; ++b)
            runner.run(480, nullptr);
        processor.refreshFooterWaveformSnapshotAt(step.refreshAt);
        EXPECT_FLOAT_EQ(drawnSign(), step.redrawn ? -before : before);
    }
}

TEST(FooterWaveformTest, ReadersSeeOnlyWholeCurvesWhileTheAudioThreadRecordsIntoTheLoop)
{
    KovoProcessor processor;
    removeAllLoops(processor);
    const auto loop = makeLoopOfSeconds(processor, 1, 0.5);
    processor.setFooterWaveformLoop(loop);
    ASSERT_TRUE(processor.toggleRecord(loop));

    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            // The runner lives on the thread that uses it. The loop was set to record before this
            // thread started, so the tone goes into its samples while curves are being built from
            // them.
            BlockRunner runner(processor);
            while (!stop)
                runner.run(480, [](std::uint64_t frame, int) { return static_cast<float>(std::sin(0.003 * frame)); });
        });

    // Every curve the builder publishes is read back at once by the builder itself, which alone publishes:
    // that is exactly what it put in the front buffer. A reader on another thread must only ever see those.
    std::unordered_set<std::string> published;
    // Only the reader thread writes this list, and it is read only after that thread is joined, so
    // it needs no lock.
    std::vector<std::string> seen;
    std::atomic<bool> building{true};
    std::thread reader(
        [&]
        {
            while (building)
            {
                const auto read = processor.getFooterWaveformSnapshot(loop);
                if (!read.valid)
                    continue;
                auto bytes = bytesOf(read.snapshot);
                // Only a repeat of the last curve is dropped, which keeps the list short while the
                // reader polls faster than the builder publishes.
                if (seen.empty() || seen.back() != bytes)
                    seen.push_back(std::move(bytes));
            }
        });
    double now = 1.0;
    for (int build = 0; build < 20000 && published.size() < 50; ++build)
    {
        // Each step of 0.1 s is longer than the redraw interval of 0.05 s, so only a lack of new
        // blocks can hold a drawing back. The sleep below gives the audio thread time to run some.
        now += 0.1;
        processor.refreshFooterWaveformSnapshotAt(now);
        // Each refresh must be read back before the next one, or a curve that the reader saw could
        // be absent from the set and count as unknown.
        const auto read = processor.getFooterWaveformSnapshot(loop);
        if (read.valid)
            published.insert(bytesOf(read.snapshot));
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // The reader is stopped before the audio thread, so its reads fall while recording goes on.
    // Nothing is published after the loop above, so the set is complete by now.
    building = false;
    reader.join();
    stop = true;
    audio.join();

    // At least two different curves are needed: if the curve never changed, a mix of two could not
    // be noticed.
    EXPECT_GT(published.size(), 1u);
    ASSERT_FALSE(seen.empty());
    std::size_t unknown = 0;
    // A read that mixed parts of two curves would match none of the published ones byte for byte,
    // and so be counted here.
    for (const auto& snapshot : seen)
        unknown += published.count(snapshot) == 0 ? 1 : 0;
    EXPECT_EQ(unknown, 0u);
}

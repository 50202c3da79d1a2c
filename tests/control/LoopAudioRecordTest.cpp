/*
 * Checks that a stored stereo recording comes out of loopAudioAtRate with valid frame ranges, the
 * requested rate and unchanged material, and that times in seconds become frames inside given
 * bounds. Each record starts out fully consistent from recordOf; a test then overrides just the
 * fields it is about. Ranges are repaired before any rate conversion matters, so the first test
 * keeps both rates equal and the second one changes them.
 */
#include "LoopAudioRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// The samples are interleaved, left at 2 * i and right at 2 * i + 1. The right channel is the
// negated left, so swapped channels show up as a wrong sign.
LoopAudioRecord recordOf(std::uint32_t frames, std::uint32_t rate)
{
    LoopAudioRecord record;
    record.frames = frames;
    record.sampleRate = rate;
    record.sourceSampleRate = rate;
    record.contentStartFrame = 0;
    record.contentEndFrame = frames;
    record.windowStartFrame = 0;
    record.windowEndFrame = frames;
    record.samples.resize(2u * frames);
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        record.samples[2 * i] = static_cast<float>(std::sin(0.02 * i));
        record.samples[2 * i + 1] = -record.samples[2 * i];
    }
    return record;
}
} // namespace

TEST(LoopAudioRecordTest, FramesAreMadeConsistentBeforeLoading)
{
    struct Case
    {
        std::uint32_t contentStart, contentEnd, windowStart, windowEnd;
        LoopDumpFrames expected;
    };
    // With 1000 frames, a start of 5000 is pulled to 999 and its end to 1000, so one frame
    // survives. An end at or before its start becomes start + 1: 700..300 turns into 700..701. The
    // window is also held inside the recorded range, which is why 50..2000 becomes 100..900.
    const Case cases[] = {
        {100, 900, 200, 800, {100, 900, 200, 800}}, {5000, 6000, 5200, 5800, {999, 1000, 999, 1000}},
        {100, 900, 50, 2000, {100, 900, 100, 900}}, {100, 900, 700, 300, {100, 900, 700, 701}},
        {300, 200, 250, 260, {300, 301, 300, 301}},
    };
    for (const auto& c : cases)
    {
        auto record = recordOf(1000, 48000);
        record.contentStartFrame = c.contentStart;
        record.contentEndFrame = c.contentEnd;
        record.windowStartFrame = c.windowStart;
        record.windowEndFrame = c.windowEnd;
        const auto audio = loopAudioAtRate(record, 48000);
        SCOPED_TRACE(c.windowStart);
        EXPECT_EQ(audio.ranges.recordedStart, c.expected.recordedStart);
        EXPECT_EQ(audio.ranges.recordedEnd, c.expected.recordedEnd);
        EXPECT_EQ(audio.ranges.windowStart, c.expected.windowStart);
        EXPECT_EQ(audio.ranges.windowEnd, c.expected.windowEnd);
        EXPECT_EQ(audio.frames, 1000u);
        // At an unchanged rate the samples must pass through bit for bit, hence the exact
        // comparison; frame 10 sits at interleaved places 20 and 21.
        EXPECT_EQ(audio.buffers.left[10], record.samples[20]);
        EXPECT_EQ(audio.buffers.right[10], record.samples[21]);
    }
}

TEST(LoopAudioRecordTest, ARecordFromAnotherRateKeepsItsTimesAndPitch)
{
    auto record = recordOf(48000, 48000);
    record.sourceSampleRate = 96000;
    record.contentStartFrame = 4800;
    record.contentEndFrame = 43200;
    record.windowStartFrame = 12000;
    record.windowEndFrame = 36000;
    const auto audio = loopAudioAtRate(record, 44100);
    EXPECT_EQ(audio.frames, 44100u);
    EXPECT_EQ(audio.sampleRate, 44100u);
    // The material keeps its ratio to the engine: twice the engine's rate before and after.
    EXPECT_EQ(audio.sourceSampleRate, 88200u);
    // Positions scale by 44100 / 48000 = 0.91875, so 4800 becomes 4410 and 12000 becomes 11025.
    EXPECT_EQ(audio.ranges.recordedStart, 4410u);
    EXPECT_EQ(audio.ranges.recordedEnd, 39690u);
    EXPECT_EQ(audio.ranges.windowStart, 11025u);
    EXPECT_EQ(audio.ranges.windowEnd, 33075u);
    // The same tone a quarter of the way in, counted at the new rate.
    EXPECT_NEAR(audio.buffers.left[11025], record.samples[2 * 12000], 1e-3);
    EXPECT_NEAR(audio.buffers.right[11025], record.samples[2 * 12000 + 1], 1e-3);
}

TEST(LoopAudioRecordTest, SecondsBecomeClampedFrames)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(secondsToFrameClamped(0.5, 48000.0, 0, 48000), 24000u);
    EXPECT_EQ(secondsToFrameClamped(2.0, 48000.0, 0, 48000), 48000u);
    EXPECT_EQ(secondsToFrameClamped(-1.0, 48000.0, 10, 48000), 10u);
    // NaN falls back to the lower bound. In the next line the bounds cross, 30 above 20, and the
    // upper one wins.
    EXPECT_EQ(secondsToFrameClamped(nan, 48000.0, 10, 20), 10u);
    EXPECT_EQ(secondsToFrameClamped(1.0, 0.0, 30, 20), 20u);
    // At 1000 Hz the window start is frame 750; its end would be 250, before the start, so it
    // moves to 751.
    const auto f = dumpFramesOf(0.0, 1.0, 0.75, 0.25, 1000.0, 1000);
    EXPECT_EQ(f.windowStart, 750u);
    EXPECT_EQ(f.windowEnd, 751u);
}

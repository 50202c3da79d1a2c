/*
 * Replaces a processor's loops with a preset's entries and checks what is left: the loops, their
 * numbers, buffers and settings, and the report text. Entries are built by shortLoop and then
 * varied, while loopNumbers and capacityOf read the result back from the processor. A window
 * change reaches the engine's bounds only with a rendered block, so a test that reads them renders
 * one first. An entry that fails makes the whole call answer false, yet the loops of the other
 * entries stay. The last test checks the frame arithmetic by itself through presetAllocation.
 */
#include "KovoProcessor.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using kovo::test::LogCapture;
using kovo::test::renderSilentBlock;

namespace
{
// Half a second gives 24000 frames at 48000 Hz, and the window from 0.1 to 0.35 s lies inside it,
// so an unchanged entry can be applied as it is.
PresetLoopSettings shortLoop(double pan = 0.0)
{
    PresetLoopSettings entry;
    entry.allocationSeconds = 0.5;
    entry.settings.loopStartSeconds = 0.1;
    entry.settings.loopLengthSeconds = 0.25;
    entry.settings.pan = pan;
    return entry;
}

std::vector<int> loopNumbers(const KovoProcessor& processor)
{
    std::vector<int> numbers;
    // A listed handle without a number shows up as -1, so it spoils the comparison instead of
    // dropping out of it.
    for (const auto handle : processor.getLoopHandles())
        numbers.push_back(processor.getLoopNumber(handle).value_or(-1));
    return numbers;
}

std::uint32_t capacityOf(const KovoProcessor& processor, kovo::VoiceHandle loop)
{
    // An unlisted loop answers 0, which differs from the smallest buffer of one frame.
    const auto* listed = processor.loadPublishedLoopList()->find(loop);
    return listed != nullptr ? listed->frames : 0;
}
} // namespace

TEST(PresetReplacementTest, AnEmptyPresetLeavesNoLoops)
{
    KovoProcessor processor;
    // The constructor must have made a loop, or finding none at the end would prove nothing.
    ASSERT_TRUE(processor.hasLoops());
    LogCapture log;
    juce::String report;
    EXPECT_TRUE(processor.replaceLoopsFromPreset({}, &report));
    EXPECT_EQ(report, "ok");
    EXPECT_FALSE(processor.hasLoops());
    // The smallest allocation in the log is one frame: 1 / 48000 = 0.000020833 s.
    EXPECT_TRUE(log.contains("[presets][debug] replaceLoopsFromPreset begin requestedLoops=0 sampleRate=48000.000 "
                             "minAllocationSeconds=0.000020833 engineConfiguredSampleRate=48000.000"));
}

TEST(PresetReplacementTest, CreatesOneLoopPerEntryWithItsSettingsAndWindow)
{
    KovoProcessor processor;
    auto second = shortLoop(-0.5);
    // The entry keeps its length of 0.25 s but asks for no buffer, and the replacement must still
    // succeed.
    second.allocationSeconds = 0.0;
    second.settings.loopStartSeconds = 0.0;
    second.settings.playbackRate = 0.5;
    second.settings.midiChannelMode = 3;
    EXPECT_TRUE(processor.replaceLoopsFromPreset({shortLoop(0.25), second}, nullptr));
    // Applies the queued window changes, without which the bounds read below would not yet be the
    // preset's.
    renderSilentBlock(processor.getEngine());

    const auto loops = processor.getLoopHandles();
    ASSERT_EQ(loopNumbers(processor), (std::vector<int>{1, 2}));
    EXPECT_EQ(capacityOf(processor, loops[0]), 24000u);
    // No allocation asks for the smallest buffer: one frame, which holds no more than a one-frame window.
    EXPECT_EQ(capacityOf(processor, loops[1]), 1u);

    const auto bounds = processor.getEngine().getLoopBoundsSeconds(loops[0]);
    EXPECT_DOUBLE_EQ(bounds.start, 0.1);
    // The end is start plus length: 0.1 + 0.25.
    EXPECT_DOUBLE_EQ(bounds.end, 0.35);
    const auto settings = processor.getLoopSettings(loops[0]);
    ASSERT_TRUE(settings.has_value());
    EXPECT_DOUBLE_EQ(settings->pan, 0.25);

    const auto control = processor.getPublishedLoopControlState(loops[1]);
    ASSERT_TRUE(control.has_value());
    EXPECT_DOUBLE_EQ(control->pan, -0.5);
    EXPECT_DOUBLE_EQ(control->playbackRate, 0.5);
    EXPECT_EQ(control->midiChannelMode, 3);
    EXPECT_FALSE(control->lfos[0].enabled);
}

TEST(PresetReplacementTest, TheSeventeenthEntryFindsNoFreeLoopNumber)
{
    KovoProcessor processor;
    // One entry more than there are loop numbers, each kept to 480 frames (0.01 s) so that the
    // test needs little memory.
    std::vector<PresetLoopSettings> entries(17);
    for (auto& entry : entries)
    {
        entry.allocationSeconds = 0.01;
        entry.settings.loopLengthSeconds = 0.01;
    }
    juce::String report;
    EXPECT_FALSE(processor.replaceLoopsFromPreset(entries, &report));
    // The report counts entries from 0, so loop[16] is the seventeenth, while loop numbers count
    // from 1.
    EXPECT_EQ(report, "loop[16]: failed to allocate loop (reason=no-free-loop-number, "
                      "requested_allocation_seconds=0.010000000, clamped_allocation_seconds=0.010000000, "
                      "requested_frames=480, required_frames=480, sample_rate=48000.000)");
    const auto numbers = loopNumbers(processor);
    ASSERT_EQ(numbers.size(), 16u);
    EXPECT_EQ(numbers.front(), 1);
    EXPECT_EQ(numbers.back(), 16);
}

TEST(PresetReplacementTest, AFailedEntryInTheMiddleKeepsTheOthers)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough, as the lambdas in the table capture nothing.
        void (*spoil)(PresetLoopSettings&);
        const char* reportStart;
    };
    const Case cases[] = {
        {"a rate the engine refuses",
         [](PresetLoopSettings& e) { e.settings.playbackRate = std::numeric_limits<double>::quiet_NaN(); },
         "loop[1]: apply failed (update=0 loopWindow=0 rate=1 "},
        {"an allocation that is not a number",
         [](PresetLoopSettings& e) { e.allocationSeconds = std::numeric_limits<double>::quiet_NaN(); },
         "loop[1]: failed to allocate loop (reason=allocation-seconds-out-of-range, requested_allocation_seconds="},
        {"an allocation far beyond any loop", [](PresetLoopSettings& e) { e.allocationSeconds = 1e300; },
         "loop[1]: failed to allocate loop (reason=allocation-seconds-out-of-range, requested_allocation_seconds="},
    };
    for (const auto& c : cases)
    {
        KovoProcessor processor;
        auto failing = shortLoop(0.5);
        c.spoil(failing);
        juce::String report;
        // The three pans differ, so the loops that remain can be traced back to their entries.
        EXPECT_FALSE(processor.replaceLoopsFromPreset({shortLoop(0.1), failing, shortLoop(0.3)}, &report)) << c.name;
        EXPECT_TRUE(report.startsWith(c.reportStart)) << c.name << ": " << report;
        EXPECT_FALSE(report.contains("\n")) << c.name;

        const auto loops = processor.getLoopHandles();
        // The failed entry uses up no number: the third entry becomes loop 2.
        EXPECT_EQ(loopNumbers(processor), (std::vector<int>{1, 2})) << c.name;
        ASSERT_EQ(loops.size(), 2u);
        const auto last = processor.getLoopSettings(loops[1]);
        ASSERT_TRUE(last.has_value());
        // A pan of 0.3 shows that loop 2 came from the third entry and not from the failing one,
        // whose pan is 0.5.
        EXPECT_DOUBLE_EQ(last->pan, 0.3) << c.name;
    }
}

TEST(PresetReplacementTest, NoLoopRecordsAfterThePresetIsApplied)
{
    KovoProcessor processor;
    const auto recording = processor.getLoopHandles().at(0);
    ASSERT_TRUE(processor.startRecording(recording));
    ASSERT_TRUE(processor.getEngine().getLoopInfo(recording).isRecording);
    EXPECT_TRUE(processor.replaceLoopsFromPreset({shortLoop(), shortLoop()}, nullptr));
    // The old handle must stop being valid, even though new loops have been made since.
    EXPECT_FALSE(processor.getEngine().isLoopHandleValid(recording));
    for (const auto loop : processor.getLoopHandles())
        EXPECT_FALSE(processor.getEngine().getLoopInfo(loop).isRecording);
}

TEST(PresetReplacementTest, BoundsTheBufferAnEntryAsksFor)
{
    struct Case
    {
        double seconds;
        double rate;
        bool inRange;
        std::uint32_t frames;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Zero and negative lengths, even minus infinity, come out as one frame. Half a second at a
    // rate of 3 is 1.5 frames and gives 2. The limit itself is still in range, 3600 s x 48000 =
    // 172800000 frames; beyond it, and for a value that is not a number, the answer is out of
    // range with 0 frames.
    const Case cases[] = {
        {0.0, 48000.0, true, 1},
        {-5.0, 48000.0, true, 1},
        {-inf, 48000.0, true, 1},
        {60.0, 48000.0, true, 2880000},
        {0.5, 3.0, true, 2},
        {kMaxPresetAllocationSeconds, 48000.0, true, 172800000},
        {kMaxPresetAllocationSeconds + 1.0, 48000.0, false, 0},
        {inf, 48000.0, false, 0},
        {std::numeric_limits<double>::quiet_NaN(), 48000.0, false, 0},
        {1e300, 48000.0, false, 0},
    };
    for (const auto& c : cases)
    {
        const auto allocation = presetAllocation(c.seconds, c.rate);
        EXPECT_EQ(allocation.inRange, c.inRange) << c.seconds;
        EXPECT_EQ(allocation.requiredFrames, c.frames) << c.seconds;
    }
}

/*
 * Exercises the processor's list of loops: creating, numbering, deleting and resyncing them, and
 * the windows, MIDI modes and input routing that go with them. Each test starts from an empty
 * list, changes it through the processor, and then compares the published lists and states with
 * what the engine reports. Loop numbers run from 1 to 16 and are separate from handles: a number
 * is given out again after a deletion, while the old handle stays invalid. Loop entries are read,
 * and routing is applied, under a ProcessingSuspension.
 */
#include "KovoProcessor.h"
#include "ProcessingSuspension.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using kovo::VoiceHandle;
using kovo::test::makeSmallLoop;
using kovo::test::removeAllLoops;

namespace
{
// Keeps the order of the published handles, so the tests can check sorting too. A handle without a
// number shows up as -1, which no valid loop has.
std::vector<int> publishedNumbers(const KovoProcessor& processor)
{
    std::vector<int> numbers;
    for (const auto handle : processor.getLoopHandles())
        numbers.push_back(processor.getLoopNumber(handle).value_or(-1));
    return numbers;
}

// Removing the loops first makes the numbering predictable: the next loop created without a number
// gets 1.
struct EmptyProcessor : testing::Test
{
    EmptyProcessor() { removeAllLoops(processor); }
    KovoProcessor processor;
};
} // namespace

using LoopOperationsTest = EmptyProcessor;

TEST_F(LoopOperationsTest, CreationRefusesBadRequestsInTheOrderOfItsChecks)
{
    makeSmallLoop(processor, 4800, 2);
    struct Case
    {
        std::uint32_t frames;
        std::optional<std::uint32_t> number;
        const char* text;
    };
    // The first case is wrong twice, with zero frames and number 17, and must report the frames,
    // which shows that they are checked first. 0 and 17 lie just outside the valid numbers.
    const Case cases[] = {
        {0, 17, "required-frames-zero"},
        {4800, 0, "invalid-loop-number"},
        {4800, 17, "invalid-loop-number"},
        {4800, 2, "loop-number-in-use"},
    };
    for (const auto& c : cases)
    {
        juce::String error;
        EXPECT_FALSE(processor.createLoop(c.frames, &error, std::nullopt, std::nullopt, c.number).has_value());
        EXPECT_EQ(error, c.text);
    }
    // None of the refused requests may leave a loop behind.
    EXPECT_EQ(publishedNumbers(processor), std::vector<int>{2});
}

TEST_F(LoopOperationsTest, HandsOutTheLowestFreeNumberUpToSixteenLoops)
{
    // Created out of order on purpose: the list must come back sorted by number, and the next loop
    // must fill the gap at 2.
    for (std::uint32_t number : {3u, 1u, 4u})
        makeSmallLoop(processor, 480, number);
    EXPECT_EQ(publishedNumbers(processor), (std::vector<int>{1, 3, 4}));
    makeSmallLoop(processor, 480);
    EXPECT_EQ(publishedNumbers(processor), (std::vector<int>{1, 2, 3, 4}));

    while (processor.getLoopHandles().size() < 16)
        makeSmallLoop(processor, 480);
    // With 16 loops present the list is full, so a request without a number fails instead of
    // getting 17.
    juce::String error;
    EXPECT_FALSE(processor.createLoop(480, &error).has_value());
    EXPECT_EQ(error, "no-free-loop-number");
    EXPECT_FALSE(processor.isLoopNumberInUse(17));
    const auto numbers = publishedNumbers(processor);
    ASSERT_EQ(numbers.size(), 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(numbers[static_cast<std::size_t>(i)], i + 1);
}

TEST_F(LoopOperationsTest, WindowsAreKeptInsideTheBuffer)
{
    struct Case
    {
        // A missing length and start give the whole buffer.
        std::optional<double> length, start;
        double expectedStart, expectedEnd;
    };
    // 48000 frames at 48000 Hz: one second of buffer.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 0.0, 1.0}, {5.0, 0.0, 0.0, 1.0}, {0.25, 0.9, 0.75, 1.0}, {0.5, -3.0, 0.0, 0.5},
        {0.0, 0.5, 0.5, 0.5 + 1.0 / 48000.0},
    };
    auto& engine = processor.getEngine();
    // The length is bounded first and the start then moved to fit it. For 0.25 s at 0.9 s the
    // start goes back to 1.0 - 0.25 = 0.75 s, so the length is kept. A length of 5 s is cut to the
    // buffer's one second, a negative start becomes 0, and a length of zero becomes one frame.
    for (const auto& c : cases)
    {
        const auto handle = processor.createLoop(48000, nullptr, c.length, c.start);
        ASSERT_TRUE(handle.has_value());
        const auto bounds = engine.getLoopBoundsSeconds(*handle);
        EXPECT_DOUBLE_EQ(bounds.start, c.expectedStart);
        EXPECT_DOUBLE_EQ(bounds.end, c.expectedEnd);
        // Deleting the loop lets the next case start from an empty list again.
        processor.deleteLoop(*handle);
    }
}

TEST_F(LoopOperationsTest, OnlyTheFirstLoopAnswersMidiUntilSet)
{
    const auto first = makeSmallLoop(processor);
    const auto second = makeSmallLoop(processor);
    // The mode is kept in the published settings and in the loop's entry. Both are checked,
    // because they have to agree.
    EXPECT_EQ(processor.getLoopSettings(first)->midiChannelMode, 1);
    EXPECT_EQ(processor.getLoopSettings(second)->midiChannelMode, 0);
    ProcessingSuspension suspension(processor);
    EXPECT_EQ(processor.findLoopEntry(first)->midiChannelMode, 1);
    EXPECT_EQ(processor.findLoopEntry(second)->midiChannelMode, 0);
}

TEST_F(LoopOperationsTest, AddedLoopsHoldEightySecondsWithTheirWindowFromTenToSeventy)
{
    const auto handle = processor.addLoop();
    ASSERT_TRUE(handle.has_value());
    // The window of 60 s has 10 s of buffer on either side: 80 s * 48000 = 3840000 frames.
    ASSERT_EQ(processor.loadPublishedLoopList()->find(*handle)->frames, 3840000u);
    const auto bounds = processor.getEngine().getLoopBoundsSeconds(*handle);
    // Compared in frames: 10 s * 48000 = 480000 for the start and 70 s * 48000 = 3360000 for the
    // end.
    EXPECT_DOUBLE_EQ(bounds.start * 48000.0, 480000.0);
    EXPECT_DOUBLE_EQ(bounds.end * 48000.0, 3360000.0);
    // The new loop's control state is published before addLoop returns.
    const auto state = processor.getPublishedLoopControlState(*handle);
    ASSERT_TRUE(state.has_value());
    EXPECT_DOUBLE_EQ(state->loopLengthSeconds, 60.0);
    EXPECT_DOUBLE_EQ(state->loopStartSeconds, 10.0);
    EXPECT_EQ(processor.getEngine().getLiveInputGain(*handle).left, 1.0);
}

TEST_F(LoopOperationsTest, DeletingLoopsEmptiesTheListAndForgetsTheirState)
{
    const auto only = makeSmallLoop(processor);
    ASSERT_TRUE(processor.getPublishedLoopControlState(only).has_value());
    EXPECT_TRUE(processor.deleteLoop(only));
    // Deleting the same handle again reports failure rather than touching another loop.
    EXPECT_FALSE(processor.deleteLoop(only));
    EXPECT_TRUE(processor.getLoopHandles().empty());
    EXPECT_FALSE(processor.hasLoops());
    EXPECT_FALSE(processor.getPublishedLoopControlState(only).has_value());
    EXPECT_FALSE(processor.getLoopSettings(only).has_value());
    EXPECT_FALSE(processor.getEngine().isLoopHandleValid(only));
}

TEST_F(LoopOperationsTest, InputSlotsFollowTheLoopsThatComeAndGo)
{
    const auto one = makeSmallLoop(processor);
    const auto two = makeSmallLoop(processor);
    const auto three = makeSmallLoop(processor);
    // A loop's input slots list the other loops by rising number and skip the loop itself. Loop 1
    // sees 2 and 3, while loop 3 sees 1 and 2.
    EXPECT_EQ(processor.getInputSourceLoopNumber(one, 0), 2);
    EXPECT_EQ(processor.getInputSourceLoopNumber(one, 1), 3);
    EXPECT_EQ(processor.getInputSourceLoopNumber(three, 1), 2);

    processor.deleteLoop(two);
    // With loop 2 gone, loop 3 moves up into slot 0 and slot 1 is empty. A slot is therefore a
    // position and not a lasting name for a loop.
    EXPECT_EQ(processor.getInputSourceLoopNumber(one, 0), 3);
    EXPECT_FALSE(processor.getInputSourceLoopNumber(one, 1).has_value());

    const auto again = makeSmallLoop(processor);
    // The freed number 2 is handed out again, which pushes loop 3 back to slot 1 of loop 1.
    EXPECT_EQ(processor.getLoopNumber(again), 2);
    EXPECT_EQ(processor.getInputSourceLoopNumber(one, 0), 2);
    EXPECT_EQ(processor.getInputSourceLoopNumber(three, 0), 1);
    EXPECT_EQ(processor.getInputSourceLoopNumber(three, 1), 2);
    // A full list of 16 has 15 other loops, in slots 0 to 14, so slot 15 can never have a source.
    EXPECT_FALSE(processor.getInputSourceLoopNumber(three, 15).has_value());
}

TEST_F(LoopOperationsTest, RoutingFeedsALoopFromTheOtherLoopsByTheirNumbers)
{
    const auto one = makeSmallLoop(processor, 480, 1);
    const auto two = makeSmallLoop(processor, 480, 2);
    // Number 3 is left out so that a routing by list position would differ from one by number:
    // loop 4 is third in the list but uses index 3.
    const auto four = makeSmallLoop(processor, 480, 4);
    LoopControlValues values;
    values.inputLivePercent = 40.0;
    values.loopInputPercentByLoopNumber[0] = 50.0;
    values.loopInputPercentByLoopNumber[1] = 90.0;
    values.loopInputPercentByLoopNumber[3] = 25.0;
    {
        ProcessingSuspension suspension(processor);
        // Sends the routing to the engine without storing the percentages in the loop's settings,
        // which the second half of the test relies on.
        processor.applyLoopInputRouting(two, values);
    }
    auto& engine = processor.getEngine();
    EXPECT_DOUBLE_EQ(engine.getLoopFeedGain(one, two).left, 0.5);
    EXPECT_DOUBLE_EQ(engine.getLoopFeedGain(four, two).right, 0.25);
    EXPECT_DOUBLE_EQ(engine.getLiveInputGain(two).left, 0.4);
    // Feeds have a direction: sending loop 1 into loop 2 opens nothing the other way.
    EXPECT_DOUBLE_EQ(engine.getLoopFeedGain(two, one).left, 0.0);

    // Re-applying from the loops' own settings (no percentages yet) silences the feeds again.
    {
        ProcessingSuspension suspension(processor);
        processor.reapplyLoopInputRouting();
    }
    EXPECT_DOUBLE_EQ(engine.getLoopFeedGain(one, two).left, 0.0);
    // The live input returns from 0.4 to full gain, the value in the loop's own settings.
    EXPECT_DOUBLE_EQ(engine.getLiveInputGain(two).left, 1.0);
}

TEST_F(LoopOperationsTest, AResyncRemovesEveryLoopAndItsTables)
{
    const auto one = makeSmallLoop(processor);
    const auto two = makeSmallLoop(processor);
    // The old handles are kept so that the engine, the settings and the published state can each
    // be asked about them afterwards.
    processor.resyncLoopTables();
    processor.publishControlState();
    EXPECT_TRUE(processor.getLoopHandles().empty());
    EXPECT_FALSE(processor.hasLoops());
    for (const auto handle : {one, two})
    {
        EXPECT_FALSE(processor.getEngine().isLoopHandleValid(handle));
        EXPECT_FALSE(processor.getLoopSettings(handle).has_value());
        EXPECT_FALSE(processor.getPublishedLoopControlState(handle).has_value());
    }
    // An empty list stays empty and still publishes.
    processor.resyncLoopTables();
    // An empty list is published as an empty snapshot, not as a null pointer, so a reader can tell
    // it from nothing published.
    ASSERT_NE(processor.loadLoopHandleSnapshot(), nullptr);
    EXPECT_TRUE(processor.loadLoopHandleSnapshot()->empty());
}

#include "GridTestSupport.h"
#include "ProcessingSuspension.h"
#include "support/AllocationCounter.h"

#include "grid/FakeSerialOsc.h"
#include "grid/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using kovo::test::AllocationCounter;
using kovo::test::GridProcessorFixture;

namespace
{
// A block's worth of keys on both tiles of a 16 x 8 grid: mode changes and presses and releases in every mode.
void queueKeysOfEveryMode(GridProcessorFixture& grid, int round)
{
    const int modeRow = round % 4;
    for (int tileX : {0, 8})
    {
        grid.press(tileX, modeRow);
        grid.release(tileX, modeRow);
        for (int i = 0; i < 15; ++i)
        {
            const int x = tileX + 1 + (i + round) % 7;
            const int y = (i * 3 + round) % 8;
            grid.press(x, y);
            grid.release(x, y);
        }
    }
}

TEST(GridAudioThreadTest, KeysOfEveryModeAllocateNothingInTheAudioCallback)
{
    GridProcessorFixture grid(2);
    // The control snapshot is published on a clock that stands still here, so only the grid's work is counted.
    for (int round = 0; round < 8; ++round)
    {
        queueKeysOfEveryMode(grid, round);
        grid.runner.run(GridProcessorFixture::kBlockFrames, nullptr);
    }
    std::size_t allocations = 0;
    for (int round = 0; round < 64; ++round)
    {
        queueKeysOfEveryMode(grid, round);
        AllocationCounter counter;
        grid.runner.run(GridProcessorFixture::kBlockFrames, nullptr);
        allocations += counter.count();
    }
    EXPECT_EQ(allocations, 0u);

    // The counter sees what the callback would have allocated.
    AllocationCounter counter;
    auto probe = std::make_unique<std::vector<int>>(16);
    EXPECT_EQ(counter.count(), 2u);
}

// The grid's steps of one audio block, run as the audio callback runs them (holding the live state) with their
// allocations counted, then the rest of the block. The callback's control-state publication, which may allocate at
// most 30 times a second, is left out of the count.
std::size_t countGridSteps(GridProcessorFixture& grid, double now)
{
    grid.setNow(now);
    auto& controller = grid.processor.getGridController();
    std::size_t allocations = 0;
    {
        const LiveStateScope scope(static_cast<const juce::AudioProcessor*>(&grid.processor),
                                   LiveStateScope::Holder::audioCallback);
        const AllocationCounter counter;
        controller.syncConnection();
        controller.tickAssignHold(now);
        controller.dispatchEvents();
        controller.advancePatterns(GridProcessorFixture::kBlockFrames / kovo::test::kTestRate);
        allocations = counter.count();
    }
    grid.blockAt(now);
    return allocations;
}

TEST(GridAudioThreadTest, AssignmentGesturesAndPatternsAllocateNothingInTheGridSteps)
{
    GridProcessorFixture grid(2);
    auto& controller = grid.processor.getGridController();
    std::size_t allocations = 0;
    // A pattern recorded and played on tile 0 while tile 1 is held long and its number keys are used.
    grid.tap(0, 4);
    for (int i = 0; i < 20; ++i)
        grid.tap(1 + i % 7, i % 8);
    grid.tap(0, 5);
    const double t = grid.now();
    grid.press(8, 0);
    allocations += countGridSteps(grid, t);
    allocations += countGridSteps(grid, t + 0.4);
    // A missing loop asked for, an existing one picked by number and by position, then its own number held 2 s.
    grid.press(5, 7);
    grid.release(5, 7);
    allocations += countGridSteps(grid, t + 0.5);
    grid.press(0, 7);
    grid.release(0, 7);
    grid.press(7, 3);
    grid.release(7, 3);
    grid.press(1, 7);
    grid.release(1, 7);
    allocations += countGridSteps(grid, t + 0.6);
    grid.press(1, 7);
    allocations += countGridSteps(grid, t + 0.7);
    allocations += countGridSteps(grid, t + 2.8);
    EXPECT_TRUE(controller.arePatternsPlaying());
    // Out of assignment mode, the pattern stopped by its key ends the notes it holds.
    grid.release(1, 7);
    grid.release(8, 0);
    grid.press(0, 5);
    grid.release(0, 5);
    allocations += countGridSteps(grid, t + 2.9);
    EXPECT_FALSE(controller.arePatternsPlaying());
    EXPECT_FALSE(controller.needsPatternAdvance());
    EXPECT_EQ(allocations, 0u);
    // The creation and the deletion waited for the message thread.
    EXPECT_TRUE(grid.processor.findLoopByNumber(2).has_value());
    EXPECT_EQ(controller.runLoopRequests(), 2);
    EXPECT_TRUE(grid.processor.findLoopByNumber(6).has_value());
    EXPECT_FALSE(grid.processor.findLoopByNumber(2).has_value());
}

TEST(GridEndToEndTest, AKeyFromASerialOscGridReachesTheLoopInTheNextBlock)
{
    kovo::testing::LogCapture log;
    kovo::testing::FakeSerialOsc service;
    auto& device = service.addGrid({"m0000042", "monome 128", 16, 8});
    KovoProcessor processor;
    kovo::test::removeAllLoops(processor);
    const auto first = kovo::test::makeSmallLoop(processor, 48000);
    const auto second = kovo::test::makeSmallLoop(processor, 48000);
    processor.prepareToPlay(48000.0, 256);
    processor.restartMonomeRuntimeForTesting({service.getServicePort(), [] { return std::vector<std::string>{}; }});
    ASSERT_TRUE(log.waitFor("[monome] using serialosc serialosc:m0000042 (16x8)"));
    kovo::test::BlockRunner runner(processor);
    runner.run(256, nullptr);

    // The key (12, 2) is tile 1's (4, 2): note 60 on the second loop.
    ASSERT_TRUE(device.sendKey(12, 2, 1));
    ASSERT_TRUE(kovo::testing::eventually([&] { return processor.getGridController().isInputPending(); }));
    runner.run(256, nullptr);
    const auto heads = processor.getEngine().getPlayHeads(second).heads;
    ASSERT_TRUE(std::any_of(heads.begin(), heads.end(),
                            [](const kovo::PlayHeadSnapshot& head)
                            { return head.kind == kovo::PlayHeadSnapshot::kNoteHead && head.note == 60; }));
    for (const auto& head : processor.getEngine().getPlayHeads(first).heads)
        EXPECT_NE(head.kind, kovo::PlayHeadSnapshot::kNoteHead);

    ASSERT_TRUE(device.sendKey(12, 2, 0));
    ASSERT_TRUE(kovo::testing::eventually([&] { return processor.getGridController().isInputPending(); }));
    runner.run(256, nullptr);
    for (const auto& head : processor.getEngine().getPlayHeads(second).heads)
        EXPECT_TRUE(head.kind != kovo::PlayHeadSnapshot::kNoteHead || head.fadingOut);
}
} // namespace

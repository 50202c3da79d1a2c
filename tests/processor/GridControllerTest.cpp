#include "GridTestSupport.h"

#include <gtest/gtest.h>

using kovo::VoiceHandle;
using kovo::test::GridProcessorFixture;

namespace
{
bool isPlaying(KovoProcessor& processor, VoiceHandle loop)
{
    return processor.getEngine().getLoopInfo(loop).isPlaying;
}

TEST(GridMenuTest, RowSixTogglesRecordingAndRowSevenPlaybackOfTheTilesLoop)
{
    GridProcessorFixture grid(2);
    auto& processor = grid.processor;
    const auto first = grid.loops[0];
    const auto second = grid.loops[1];

    grid.tap(8, 7);
    EXPECT_TRUE(isPlaying(processor, second));
    EXPECT_FALSE(isPlaying(processor, first));
    grid.tap(8, 7);
    EXPECT_FALSE(isPlaying(processor, second));

    grid.tap(0, 6);
    EXPECT_TRUE(kovo::test::isRecording(processor, first));
    EXPECT_FALSE(kovo::test::isRecording(processor, second));
    grid.tap(0, 6);
    EXPECT_FALSE(kovo::test::isRecording(processor, first));

    // Menu releases do nothing: a press held across blocks toggles once.
    const bool playing = isPlaying(processor, first);
    grid.pressAndRun(0, 7);
    grid.releaseAndRun(0, 7);
    EXPECT_NE(isPlaying(processor, first), playing);
}

TEST(GridMenuTest, ModeRowsSetTheModeAndTheCurrentModeChangesNothing)
{
    GridProcessorFixture grid(1);
    auto& controller = grid.processor.getGridController();
    EXPECT_EQ(controller.getTileMode(0), GridTileMode::iso);
    struct Case
    {
        int row;
        GridTileMode mode;
    };
    const Case cases[] = {
        {1, GridTileMode::slice}, {2, GridTileMode::pan_volume}, {3, GridTileMode::rate}, {1, GridTileMode::slice}};
    for (const auto& c : cases)
    {
        grid.tap(0, c.row);
        EXPECT_EQ(controller.getTileMode(0), c.mode) << c.row;
    }
    // A slice key held, then the current mode's key pressed again: the held key still sets the span.
    grid.pressAndRun(1, 0);
    grid.tap(0, 1);
    grid.tap(7, 1);
    const auto bounds = grid.processor.getEngine().getLoopBoundsNormalised(grid.loops[0]);
    EXPECT_NEAR(bounds.end, 13.0 / 55.0, 1e-6);
    // Another mode forgets held keys: releasing the held key afterwards does nothing.
    grid.tap(0, 2);
    grid.tap(0, 1);
    grid.releaseAndRun(1, 0);
    EXPECT_EQ(controller.getTileMode(0), GridTileMode::slice);
}

TEST(GridTileTest, TilesPlayTheLoopsAtTheirPositionInTheList)
{
    // A 16 x 16 device: tiles 0 and 1 on top, 2 and 3 below.
    GridProcessorFixture grid(3, 16, 16);
    struct Case
    {
        int x, y;
        std::size_t loop;
    };
    const Case cases[] = {{4, 2, 0}, {12, 2, 1}, {4, 10, 2}};
    for (const auto& c : cases)
    {
        grid.pressAndRun(c.x, c.y);
        for (std::size_t i = 0; i < grid.loops.size(); ++i)
            EXPECT_EQ(grid.soundingNotes(grid.loops[i]).count(60), i == c.loop ? 1u : 0u) << c.x << "," << c.y;
        grid.releaseAndRun(c.x, c.y);
    }
    // Tile 3 has no loop: its live keys and menu rows 4 to 7 do nothing, rows 1 to 3 still set its mode.
    grid.pressAndRun(12, 10);
    for (const auto loop : grid.loops)
        EXPECT_TRUE(grid.soundingNotes(loop).empty());
    grid.releaseAndRun(12, 10);
    grid.tap(8, 15);
    for (const auto loop : grid.loops)
        EXPECT_FALSE(isPlaying(grid.processor, loop));
    grid.tap(8, 9);
    EXPECT_EQ(grid.processor.getGridController().getTileMode(3), GridTileMode::slice);

    // Deleting the first loop moves every tile up the list.
    ASSERT_TRUE(grid.processor.deleteLoop(grid.loops[0]));
    grid.pressAndRun(4, 2);
    EXPECT_EQ(grid.soundingNotes(grid.loops[1]), std::set<int>{60});
    grid.releaseAndRun(4, 2);
    grid.pressAndRun(4, 10);
    EXPECT_TRUE(grid.soundingNotes(grid.loops[2]).empty());
    grid.releaseAndRun(4, 10);
}

TEST(GridTileTest, KeysOfAGridReportedWithoutColumnsAllGoToTileZero)
{
    GridProcessorFixture grid(2);
    grid.connect(0, 8);
    grid.block();
    grid.pressAndRun(12, 2);
    EXPECT_EQ(grid.soundingNotes(grid.loops[0]), std::set<int>{isoGridNote(4, 2)});
    EXPECT_TRUE(grid.soundingNotes(grid.loops[1]).empty());
    grid.releaseAndRun(12, 2);
}

TEST(GridConnectionTest, ConnectingDisconnectingOrResizingReleasesHeldNotesAndResetsTiles)
{
    struct Case
    {
        const char* name;
        int cols, rows;
        bool connected;
    };
    const Case cases[] = {{"resized", 8, 8, true}, {"disconnected", 16, 8, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GridProcessorFixture grid(2);
        const auto first = grid.loops[0];
        grid.pressAndRun(4, 2);
        grid.tap(8, 2);
        grid.pressAndRun(9, 1);
        grid.tap(15, 1);
        ASSERT_EQ(grid.soundingNotes(first), std::set<int>{60});
        ASSERT_EQ(grid.processor.getGridController().getTileMode(1), GridTileMode::pan_volume);

        grid.connect(c.cols, c.rows, c.connected);
        grid.block();
        EXPECT_TRUE(grid.soundingNotes(first).empty());
        EXPECT_EQ(grid.soundingNotes(first, true), std::set<int>{60});
        EXPECT_EQ(grid.processor.getGridController().getTileMode(1), GridTileMode::iso);
        EXPECT_FALSE(grid.processor.getGridController().getEnvelopeBindings().find(first, 60).has_value());
        // The running pan range of tile 1 is turned off.
        grid.block();
        EXPECT_FALSE(grid.publishedControl(grid.loops[1]).lfos[control_kind::kPan].enabled);
    }
}

TEST(GridConnectionTest, TheSameGridAgainChangesNothing)
{
    GridProcessorFixture grid(1);
    grid.pressAndRun(4, 2);
    grid.connect(16, 8, true);
    grid.block();
    EXPECT_EQ(grid.soundingNotes(grid.loops[0]), std::set<int>{60});
    grid.releaseAndRun(4, 2);
}

TEST(GridConnectionTest, DeletingALoopReleasesItsGridNotes)
{
    GridProcessorFixture grid(2);
    grid.pressAndRun(12, 2);
    grid.pressAndRun(4, 2);
    ASSERT_TRUE(grid.processor.deleteLoop(grid.loops[1]));
    EXPECT_EQ(grid.soundingNotes(grid.loops[0]), std::set<int>{60});
    grid.releaseAndRun(4, 2);
    grid.releaseAndRun(12, 2);
    EXPECT_TRUE(grid.soundingNotes(grid.loops[0]).empty());
}
} // namespace
TEST(GridConnectionTest, AKeyHeldAcrossAMoveToAnotherRateNeverReleasesAnotherLoopsNote)
{
    GridProcessorFixture grid(0);
    auto& processor = grid.processor;
    // Made in this order, loop 1 sits in the engine's second slot; moved to another rate, the loops take the slots
    // in list order, and loop 2 gets the handle loop 1 had.
    kovo::test::makeSmallLoop(processor, 48000, 2);
    const auto first = kovo::test::makeSmallLoop(processor, 48000, 1);
    grid.pressAndRun(4, 2);
    ASSERT_EQ(grid.soundingNotes(first), std::set<int>{60});

    processor.prepareToPlay(44100.0, GridProcessorFixture::kBlockFrames);
    const auto second = processor.findLoopByNumber(2);
    ASSERT_TRUE(second.has_value());
    ASSERT_EQ(second->value, first.value);

    // Tile 1 holds note 60 on loop 2; letting go of tile 0's old key leaves it sounding.
    grid.pressAndRun(12, 2);
    ASSERT_EQ(grid.soundingNotes(*second), std::set<int>{60});
    grid.releaseAndRun(4, 2);
    EXPECT_EQ(grid.soundingNotes(*second), std::set<int>{60});
    grid.releaseAndRun(12, 2);
    EXPECT_TRUE(grid.soundingNotes(*second).empty());
}

TEST(GridConnectionTest, AGridUnpluggedAndPluggedInAgainPlaysTheTilesLoops)
{
    kovo::test::SerialOscGridFixture grid(2);
    ASSERT_TRUE(grid.runtimeConnected);
    const auto* runtime = grid.processor.getMonomeRuntime();
    ASSERT_TRUE(grid.sendKey(4, 2, true));
    ASSERT_EQ(grid.soundingNotes(grid.loops[0]), std::set<int>{60});

    // Unplugged while the key is down: the note ends.
    ASSERT_TRUE(grid.service.unplug("m0000042"));
    ASSERT_TRUE(kovo::testing::eventually([&] { return !runtime->loadState().connected; }));
    grid.block();
    EXPECT_TRUE(grid.soundingNotes(grid.loops[0]).empty());

    ASSERT_TRUE(grid.service.plugIn("m0000042"));
    ASSERT_TRUE(kovo::testing::eventually([&] { return runtime->loadState().connected; }));
    grid.block();
    ASSERT_TRUE(grid.sendKey(12, 2, true));
    EXPECT_EQ(grid.soundingNotes(grid.loops[1]), std::set<int>{60});
    ASSERT_TRUE(grid.sendKey(12, 2, false));
    EXPECT_TRUE(grid.soundingNotes(grid.loops[1]).empty());
}

#include "GridTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using kovo::VoiceHandle;
using kovo::test::GridProcessorFixture;

namespace
{
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Menu rows 1 to 3 of tile 0 on a 16 x 8 device.
void selectMode(GridProcessorFixture& grid, GridTileMode mode, int tileX = 0)
{
    grid.tap(tileX, static_cast<int>(mode));
}

TEST(GridIsoModeTest, CornerKeysAndRowsPlayTheirNotesOnTheTilesLoop)
{
    struct Case
    {
        int x, y, note;
    };
    // Tile 1 of the 16 x 8 device plays the same layout as tile 0.
    const Case cases[] = {{1, 7, 36}, {7, 0, 79}, {4, 2, 60}, {5, 5, 60},
                          {1, 0, 48}, {7, 7, 67}, {9, 7, 36}, {15, 0, 79}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.x) + "," + juce::String(c.y));
        GridProcessorFixture grid(2);
        const auto loop = grid.loops[static_cast<std::size_t>(c.x / 8)];
        grid.pressAndRun(c.x, c.y);
        EXPECT_EQ(grid.soundingNotes(loop), std::set<int>{c.note});
        EXPECT_TRUE(grid.soundingNotes(grid.loops[static_cast<std::size_t>(1 - c.x / 8)]).empty());
        grid.releaseAndRun(c.x, c.y);
        EXPECT_TRUE(grid.soundingNotes(loop).empty());
    }
}

TEST(GridIsoModeTest, TheSameNoteFromTwoKeysBindsTheLaterKeyAndTheFirstReleaseEndsIt)
{
    GridProcessorFixture grid(1);
    const auto loop = grid.loops[0];
    const auto& bindings = grid.processor.getGridController().getEnvelopeBindings();
    grid.pressAndRun(4, 2);
    ASSERT_TRUE(bindings.find(loop, 60).has_value());
    EXPECT_EQ(bindings.find(loop, 60)->x, 4);
    grid.pressAndRun(5, 5);
    EXPECT_EQ(bindings.find(loop, 60)->x, 5);
    EXPECT_EQ(bindings.find(loop, 60)->y, 5);

    grid.releaseAndRun(4, 2);
    EXPECT_TRUE(grid.soundingNotes(loop).empty());
    // The second release sends one more note-off, which changes nothing; the binding outlives the note.
    grid.releaseAndRun(5, 5);
    EXPECT_TRUE(grid.soundingNotes(loop).empty());
    EXPECT_TRUE(bindings.find(loop, 60).has_value());
}

TEST(GridIsoModeTest, LeavingIsoReleasesTheTilesNotesAndBindingsOtherModeChangesDoNot)
{
    GridProcessorFixture grid(1);
    const auto loop = grid.loops[0];
    const auto& bindings = grid.processor.getGridController().getEnvelopeBindings();
    grid.pressAndRun(4, 2);
    ASSERT_EQ(grid.soundingNotes(loop), std::set<int>{60});

    selectMode(grid, GridTileMode::slice);
    EXPECT_TRUE(grid.soundingNotes(loop).empty());
    EXPECT_FALSE(bindings.find(loop, 60).has_value());
    EXPECT_EQ(grid.processor.getGridController().getTileMode(0), GridTileMode::slice);
    // The key held across the change is not held in the new mode: its release does nothing.
    grid.releaseAndRun(4, 2);

    // Between slice, pan_volume and rate nothing is released; a MIDI-like note kept by the engine stays.
    grid.processor.getEngine().noteOn(loop, 50, 100);
    selectMode(grid, GridTileMode::pan_volume);
    selectMode(grid, GridTileMode::rate);
    EXPECT_EQ(grid.soundingNotes(loop), std::set<int>{50});
    EXPECT_EQ(grid.processor.getGridController().getTileMode(0), GridTileMode::rate);

    // A short press of the top-left key brings iso back.
    grid.tap(0, 0);
    EXPECT_EQ(grid.processor.getGridController().getTileMode(0), GridTileMode::iso);
}

TEST(GridSliceModeTest, TapsJumpAndAHeldKeySetsTheWindowOnTheSecondRelease)
{
    GridProcessorFixture grid(1);
    const auto loop = grid.loops[0];
    auto& engine = grid.processor.getEngine();
    selectMode(grid, GridTileMode::slice);

    struct Case
    {
        int x, y;
        double fraction;
    };
    const Case taps[] = {{1, 0, 0.0}, {7, 7, 1.0}, {4, 2, 17.0 / 55.0}, {7, 1, 13.0 / 55.0}};
    for (const auto& c : taps)
    {
        grid.tap(c.x, c.y);
        const auto info = engine.getLoopInfo(loop);
        // The end of the range is the start of the next pass.
        const double at =
            (info.positionSeconds - info.rangeStartSeconds) / (info.rangeEndSeconds - info.rangeStartSeconds);
        EXPECT_NEAR(std::remainder(at - c.fraction, 1.0), 0.0, 0.01) << c.x << "," << c.y;
    }

    grid.pressAndRun(1, 0);
    grid.tap(7, 1);
    auto bounds = engine.getLoopBoundsNormalised(loop);
    EXPECT_NEAR(bounds.start, 0.0, 1e-9);
    EXPECT_NEAR(bounds.end, 13.0 / 55.0, 1e-6);
    // Released alone afterwards, the held key cuts to its own position.
    grid.releaseAndRun(1, 0);
    const auto info = engine.getLoopInfo(loop);
    EXPECT_NEAR(info.positionSeconds, info.rangeStartSeconds + 0.0, 0.01);
    bounds = engine.getLoopBoundsNormalised(loop);
    EXPECT_NEAR(bounds.end, 13.0 / 55.0, 1e-6);
}

TEST(GridPanVolumeModeTest, CellsSetPanAndVolumeWithTheirRamp)
{
    struct Case
    {
        int x, y;
        double pan, volumeDb;
    };
    const Case cases[] = {
        {4, 2, 0.0, 0.0}, {1, 7, -1.0, -kInfinity}, {7, 0, 1.0, 6.0}, {2, 6, -0.5, -12.0}, {6, 3, 0.5, -3.0}};
    GridProcessorFixture grid(1);
    const auto loop = grid.loops[0];
    selectMode(grid, GridTileMode::pan_volume);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.x) + "," + juce::String(c.y));
        grid.tap(c.x, c.y);
        const auto info = grid.processor.getEngine().getLoopInfo(loop);
        EXPECT_DOUBLE_EQ(info.pan, c.pan);
        if (std::isinf(c.volumeDb))
            EXPECT_LT(info.volumeDb, -150.0);
        else
            EXPECT_NEAR(info.volumeDb, c.volumeDb, 1e-9);
        grid.processor.publishControlState();
        const auto settings = grid.processor.getLoopSettings(loop);
        ASSERT_TRUE(settings.has_value());
        EXPECT_DOUBLE_EQ(settings->pan, c.pan);
        EXPECT_EQ(settings->volumeDb, c.volumeDb);
        EXPECT_DOUBLE_EQ(settings->panSlewSeconds, 0.5);
        EXPECT_DOUBLE_EQ(settings->volumeSlewSeconds, 0.5);
        // A single tap turns both oscillators off.
        grid.block();
        const auto control = grid.publishedControl(loop);
        EXPECT_FALSE(control.lfos[control_kind::kPan].enabled);
        EXPECT_FALSE(control.lfos[control_kind::kVolume].enabled);
    }
}

TEST(GridPanVolumeModeTest, TwoKeysStartAPanSweepThatTheHeldKeysReleaseKeeps)
{
    GridProcessorFixture grid(1);
    const auto loop = grid.loops[0];
    selectMode(grid, GridTileMode::pan_volume);
    // One loop's pan oscillator has no period: the sweep gives it 10 s.
    auto state = grid.publishedControl(loop);
    state.lfos[control_kind::kPan].period = 0.0;
    grid.processor.setLoopControlState(loop, state);
    grid.block();

    grid.pressAndRun(1, 2);
    grid.tap(7, 2);
    EXPECT_DOUBLE_EQ(grid.processor.getEngine().getLoopInfo(loop).pan, 1.0);
    // The range command reaches the oscillators in the next block.
    grid.block();
    auto control = grid.publishedControl(loop);
    const auto& pan = control.lfos[control_kind::kPan];
    EXPECT_TRUE(pan.enabled);
    EXPECT_DOUBLE_EQ(pan.min, -1.0);
    EXPECT_DOUBLE_EQ(pan.max, 1.0);
    EXPECT_DOUBLE_EQ(pan.period, 10.0);
    // The sweep starts at the released key's value.
    EXPECT_NEAR(lfoValue(pan, kovo::test::gridTestNow.load()), 1.0, 1e-6);
    EXPECT_FALSE(control.lfos[control_kind::kVolume].enabled);

    grid.releaseAndRun(1, 2);
    grid.block();
    control = grid.publishedControl(loop);
    EXPECT_TRUE(control.lfos[control_kind::kPan].enabled);

    // A single tap ends it.
    grid.tap(4, 2);
    grid.block();
    EXPECT_FALSE(grid.publishedControl(loop).lfos[control_kind::kPan].enabled);
}

TEST(GridPanVolumeModeTest, TwoKeysOfDifferentRowsSweepTheVolumeWithTheOscillatorsOwnPeriod)
{
    GridProcessorFixture grid(1);
    const auto loop = grid.loops[0];
    selectMode(grid, GridTileMode::pan_volume);
    grid.pressAndRun(3, 1);
    grid.tap(3, 7);
    grid.block();
    const auto control = grid.publishedControl(loop);
    const auto& volume = control.lfos[control_kind::kVolume];
    EXPECT_TRUE(volume.enabled);
    EXPECT_DOUBLE_EQ(volume.min, -160.0);
    EXPECT_DOUBLE_EQ(volume.max, 3.0);
    // A period above 0 is kept (a new loop's oscillators run at 2 s).
    EXPECT_DOUBLE_EQ(volume.period, 2.0);
    EXPECT_FALSE(control.lfos[control_kind::kPan].enabled);
}

TEST(GridRateModeTest, CellsSetQuantisedRatesAndEqualKeysEndTheRange)
{
    struct Case
    {
        int x, y;
        double rate;
    };
    const Case cases[] = {{7, 0, 2.0}, {1, 7, -2.0}, {1, 0, 0.0}, {2, 0, 0.3337}, {2, 1, 0.05}};
    GridProcessorFixture grid(1);
    const auto loop = grid.loops[0];
    selectMode(grid, GridTileMode::rate);
    for (const auto& c : cases)
    {
        grid.tap(c.x, c.y);
        grid.processor.publishControlState();
        EXPECT_NEAR(grid.processor.getLoopSettings(loop)->playbackRate, c.rate, 5e-5) << c.x << "," << c.y;
    }

    grid.pressAndRun(7, 0);
    grid.tap(1, 0);
    grid.block();
    auto control = grid.publishedControl(loop);
    EXPECT_TRUE(control.lfos[control_kind::kRate].enabled);
    EXPECT_DOUBLE_EQ(control.lfos[control_kind::kRate].min, 0.0);
    EXPECT_DOUBLE_EQ(control.lfos[control_kind::kRate].max, 2.0);
    grid.releaseAndRun(7, 0);

    // (1, 0) and (7, 7) both give rate 0: a two-key gesture with equal values turns the range off.
    grid.pressAndRun(1, 0);
    grid.tap(7, 7);
    grid.block();
    control = grid.publishedControl(loop);
    EXPECT_FALSE(control.lfos[control_kind::kRate].enabled);
    EXPECT_DOUBLE_EQ(grid.processor.getLoopSettings(loop)->playbackRate, 0.0);
    grid.releaseAndRun(1, 0);
}

// The grid switches a rate range on in the loop's live record itself, without marking it for a whole push, while a
// pan oscillator already has every block push only what oscillators moved: the new oscillator still drives the rate.
TEST(GridRateModeTest, ARangeSwitchedOnBesideARunningOscillatorDrivesTheRate)
{
    GridProcessorFixture grid(1);
    const auto loop = grid.loops[0];
    auto state = grid.publishedControl(loop);
    state.lfos[control_kind::kPan] = LfoState{true, true, -1.0, 1.0, 4.0, 0.0};
    grid.processor.setLoopControlState(loop, state);
    grid.block();
    grid.block();
    selectMode(grid, GridTileMode::rate);
    grid.pressAndRun(7, 0);
    grid.tap(1, 0);
    grid.releaseAndRun(7, 0);
    ASSERT_TRUE(grid.publishedControl(loop).lfos[control_kind::kRate].enabled);

    const auto& voice = *grid.processor.getEngine().voiceForTesting(loop);
    double lowest = 2.0, highest = 0.0;
    for (double seconds = 20.0; seconds < 30.0; seconds += 0.5)
    {
        grid.blockAt(seconds);
        grid.processor.publishControlState();
        const double rate = voice.getRate();
        EXPECT_DOUBLE_EQ(grid.processor.getLoopSettings(loop)->playbackRate, rate) << seconds;
        EXPECT_DOUBLE_EQ(grid.publishedControl(loop).playbackRate, rate) << seconds;
        lowest = std::min(lowest, rate);
        highest = std::max(highest, rate);
    }
    EXPECT_GE(lowest, 0.0);
    EXPECT_LE(highest, 2.0);
    EXPECT_GT(highest - lowest, 1.0);
}

TEST(GridRangeQueueTest, KeepsTheNewest256Commands)
{
    GridProcessorFixture grid(1);
    const auto loop = grid.loops[0];
    selectMode(grid, GridTileMode::rate);
    // 257 taps without a block between them: the first (rate 2) is dropped, the rest arrive in order.
    for (int i = 0; i < 257; ++i)
    {
        const int x = i == 0 ? 7 : 1;
        const int y = i == 0 ? 0 : 7;
        grid.press(x, y);
        grid.release(x, y);
    }
    grid.block();
    std::vector<GridRangeCommand> commands;
    commands.reserve(kGridRangeCommandCapacity);
    grid.processor.takeGridRangeCommands(commands);
    ASSERT_EQ(commands.size(), 256u);
    for (const auto& command : commands)
    {
        EXPECT_EQ(command.loop, loop);
        EXPECT_DOUBLE_EQ(command.playbackRate.value_or(0.0), -2.0);
    }
}
} // namespace

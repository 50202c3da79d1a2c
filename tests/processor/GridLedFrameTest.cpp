/*
 * Checks what the grid's LEDs show. Most tests bring a processor into a state by key presses or
 * engine calls, ask for the frame and compare it with the cells that should be lit; a frame is a
 * row-by-row vector of levels from 0 to 1. The status tests check the text that describes the
 * connection. The last test sends frames through a fake serialosc service, where the same levels
 * arrive as integers from 0 to 15.
 */
#include "GridTestSupport.h"

#include "grid/FakeSerialOsc.h"
#include "grid/LogCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

using kovo::VoiceHandle;
using kovo::test::GridProcessorFixture;

namespace
{
// Levels are written as fifteenths because the device has 16 brightness steps, so each constant
// matches one step exactly.
constexpr float kMark = 4.0f / 15.0f;
constexpr float kSounding = 2.0f / 15.0f;

using Cells = std::map<std::pair<int, int>, float>;

// The lit cells of an 8 x 8 frame.
Cells litCells(const std::vector<float>& frame, int cols = 8)
{
    Cells cells;
    // Dark cells are left out, so the size of the map is the number of lit keys and an unexpected
    // light shows up as a size mismatch.
    for (std::size_t i = 0; i < frame.size(); ++i)
        if (frame[i] != 0.0f)
            cells[{static_cast<int>(i) % cols, static_cast<int>(i) / cols}] = frame[i];
    return cells;
}

// The C keys of an iso tile, each at the octave mark.
Cells isoMarks()
{
    Cells cells;
    for (const auto& [x, y] :
         std::vector<std::pair<int, int>>{{1, 0}, {6, 1}, {4, 2}, {2, 3}, {7, 4}, {5, 5}, {3, 6}, {1, 7}})
        cells[{x, y}] = kMark;
    return cells;
}

// The current gain of the note's play head, which is the level its key should show. Without such a
// head it returns -1, which the caller's check for levels above 0 turns into a failure instead of
// a comparison with a wrong level.
float headGain(KovoProcessor& processor, VoiceHandle loop, int note)
{
    for (const auto& head : processor.getEngine().getPlayHeads(loop).heads)
        if (head.kind == kovo::PlayHeadSnapshot::kNoteHead && head.note == note)
            return static_cast<float>(head.gain);
    return -1.0f;
}

TEST(GridLedFrameTest, EachModeDrawsItsMenuRowAndLiveArea)
{
    struct Case
    {
        const char* name;
        std::function<void(GridProcessorFixture&, VoiceHandle)> setUp;
        std::function<Cells(GridProcessorFixture&, VoiceHandle)> expected;
    };
    const Case cases[] = {
        {"iso, idle", [](GridProcessorFixture&, VoiceHandle) {},
         [](GridProcessorFixture&, VoiceHandle)
         {
             auto cells = isoMarks();
             cells[{0, 0}] = 1.0f;
             return cells;
         }},
        {"iso, note 62 held from (4, 1)",
         [](GridProcessorFixture& grid, VoiceHandle loop)
         {
             grid.instantNotes(loop);
             grid.pressAndRun(4, 1);
         },
         [](GridProcessorFixture& grid, VoiceHandle loop)
         {
             auto cells = isoMarks();
             cells[{0, 0}] = 1.0f;
             // Note 62 has three keys. The pressed one follows the head's gain and the other two
             // show the fixed sounding level.
             cells[{4, 1}] = headGain(grid.processor, loop, 62);
             cells[{5, 4}] = kSounding;
             cells[{6, 7}] = kSounding;
             return cells;
         }},
        {"iso, MIDI note 62 at its default key",
         [](GridProcessorFixture& grid, VoiceHandle loop)
         {
             grid.instantNotes(loop);
             grid.processor.getEngine().noteOn(loop, 62, 100);
             grid.block();
         },
         [](GridProcessorFixture& grid, VoiceHandle loop)
         {
             auto cells = isoMarks();
             cells[{0, 0}] = 1.0f;
             cells[{4, 1}] = kSounding;
             cells[{5, 4}] = kSounding;
             // No grid key started this note, so its default key, the lowest of the three, takes
             // the head's gain.
             cells[{6, 7}] = headGain(grid.processor, loop, 62);
             return cells;
         }},
        {"slice, window 0.25..0.5 at 0.5",
         [](GridProcessorFixture& grid, VoiceHandle loop)
         {
             grid.tap(0, 1);
             grid.processor.getEngine().setLoopBoundsNormalised(loop, 0.25, 0.5);
             grid.block();
             // The seek comes after the block, so this setup does not play on from 0.5 before the
             // frame is drawn.
             grid.processor.getEngine().seekToRecordedFraction(loop, 0.5);
         },
         [](GridProcessorFixture&, VoiceHandle)
         {
             Cells cells{{{0, 1}, 1.0f}};
             // The window's ends fall on live cells counted from 0 to 55: 0.25 * 55 = 13.75 gives
             // cell 14 and 0.5 * 55 = 27.5 gives cell 28. The index splits into column k % 7 + 1
             // and row k / 7.
             for (int k = 14; k <= 28; ++k)
                 cells[{k % 7 + 1, k / 7}] = kMark;
             // The play head at 0.5 is on cell 28 too, which is column 1 of row 4, and its full
             // level replaces the window's mark.
             cells[{1, 4}] = 1.0f;
             return cells;
         }},
        {"pan_volume, pan 0.375 at -4.5 dB",
         [](GridProcessorFixture& grid, VoiceHandle loop)
         {
             grid.tap(0, 2);
             grid.processor.getEngine().setPan(loop, 0.375, 0.0);
             grid.processor.getEngine().setVolumeDb(loop, -4.5, 0.0);
         },
         [](GridProcessorFixture&, VoiceHandle) {
             // Both values lie midway between two cells: 0.375 between columns 5 and 6, -4.5 dB
             // between rows 3 and 4. A tie goes to the lower index.
             return Cells{{{0, 2}, 1.0f}, {{5, 3}, 1.0f}};
         }},
        {"pan_volume, silence",
         [](GridProcessorFixture& grid, VoiceHandle)
         {
             grid.tap(0, 2);
             grid.tap(1, 7);
         },
         [](GridProcessorFixture&, VoiceHandle) {
             // Row 7 is minus infinity dB, so silence still has a key to light, in the column of
             // pan -1.
             return Cells{{{0, 2}, 1.0f}, {{1, 7}, 1.0f}};
         }},
        {"rate 2, playing and recording",
         [](GridProcessorFixture& grid, VoiceHandle)
         {
             grid.tap(0, 3);
             grid.tap(7, 0);
             grid.tap(0, 6);
         },
         [](GridProcessorFixture&, VoiceHandle) {
             // The one tap of (0, 6) lights both (0, 6) and (0, 7); the idle case above shows
             // neither.
             return Cells{{{0, 3}, 1.0f}, {{7, 0}, 1.0f}, {{0, 6}, 1.0f}, {{0, 7}, 1.0f}};
         }},
        {"rate -2 with a pattern recording",
         [](GridProcessorFixture& grid, VoiceHandle)
         {
             grid.tap(0, 3);
             grid.tap(1, 7);
             grid.tap(0, 4);
         },
         [](GridProcessorFixture&, VoiceHandle) {
             return Cells{{{0, 3}, 1.0f}, {{1, 7}, 1.0f}, {{0, 4}, 1.0f}};
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new fixture for each case keeps modes, notes and recordings from leaking into the next
        // one.
        GridProcessorFixture grid(1, 8, 8);
        const auto loop = grid.loops[0];
        c.setUp(grid, loop);
        const auto frame = grid.frame(8, 8);
        // Worked out after the frame with no block in between, so a head's gain read here is the
        // one the frame was drawn with.
        const auto expected = c.expected(grid, loop);
        const auto lit = litCells(frame);
        EXPECT_EQ(lit.size(), expected.size());
        for (const auto& [cell, level] : expected)
        {
            ASSERT_GT(level, 0.0f) << cell.first << "," << cell.second;
            EXPECT_NEAR(frame[static_cast<std::size_t>(cell.first + cell.second * 8)], level, 1e-6f)
                << cell.first << "," << cell.second;
        }
    }
}

TEST(GridLedFrameTest, AKeyOnAnotherTileOfTheSameLoopLightsWhereItWasPressed)
{
    GridProcessorFixture grid(1, 16, 8);
    grid.processor.restoreMonomeLoopAssignments(juce::JSON::parse(R"({"1": 1})"));
    grid.instantNotes(grid.loops[0]);
    grid.pressAndRun(12, 1);
    const auto frame = grid.frame(16, 8);
    // Device coordinates: tile 1 starts at column 8, so its (4, 1) is (12, 1) here.
    const auto at = [&frame](int x, int y) { return frame[static_cast<std::size_t>(x + y * 16)]; };
    // Note 62 from tile 1's (4, 1): that key shows the level on both tiles' frames; tile 0 marks its own keys.
    EXPECT_GT(at(12, 1), kSounding);
    EXPECT_EQ(at(4, 1), kSounding);
    EXPECT_EQ(at(6, 7), kSounding);
    EXPECT_EQ(at(8, 0), 1.0f);
}

TEST(GridLedFrameTest, FramesOfNoSizeAreEmptyAndATileWithoutLoopShowsOnlyItsMode)
{
    GridProcessorFixture grid(1, 16, 8);
    struct Case
    {
        int cols, rows;
        std::size_t cells;
    };
    // A frame has cols * rows cells whatever the device's own size; a width or height of 0 or less
    // gives an empty vector rather than a negative size.
    const Case cases[] = {{16, 8, 128}, {8, 8, 64}, {0, 8, 0}, {-4, 8, 0}, {8, 0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(grid.frame(c.cols, c.rows).size(), c.cells) << c.cols << "x" << c.rows;
    const auto frame = grid.frame(16, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 8; x < 16; ++x)
            EXPECT_EQ(frame[static_cast<std::size_t>(x + y * 16)], x == 8 && y == 0 ? 1.0f : 0.0f) << x << "," << y;
}

TEST(GridStatusTest, TextsNameTheGridOrWhyThereIsNone)
{
    struct Case
    {
        bool owns, connected;
        int cols, rows;
        std::string type, serial;
        const char* text;
    };
    // Ownership is reported first, then the connection, and only then the details. Empty type or
    // serial texts are left out with their separator, and a disconnected grid hides both even when
    // they are still filled in.
    const Case cases[] = {
        {true, true, 16, 8, "", "", "monome 16x8"},
        {true, true, 8, 8, "monome 64", "m0000001", "monome 8x8 | monome 64 | serial=m0000001"},
        {true, true, 16, 16, "", "m7", "monome 16x16 | serial=m7"},
        {true, false, 0, 0, "monome 64", "m1", "monome: disconnected"},
        {false, false, 0, 0, "", "", "monome: owned by another instance"},
    };
    for (const auto& c : cases)
    {
        kovo::MonomeRuntimeSnapshot snapshot;
        snapshot.ownsRuntime = c.owns;
        snapshot.connected = c.connected;
        snapshot.cols = c.cols;
        snapshot.rows = c.rows;
        snapshot.type = c.type;
        snapshot.serial = c.serial;
        EXPECT_EQ(describeMonomeStatus(snapshot), c.text);
    }

    KovoProcessor first;
    const auto status = first.getMonomeStatus();
    EXPECT_FALSE(status.connected);
    EXPECT_EQ(status.text, "monome: disconnected");
    // The first processor must still be alive here: it holds the runtime, which is why the second
    // one cannot have it.
    KovoProcessor second;
    EXPECT_EQ(second.getMonomeStatus().text, "monome: owned by another instance");
}

TEST(GridEndToEndTest, FramesReachTheSerialOscGridAsLevelMapsAndTheStatusNamesIt)
{
    kovo::testing::LogCapture log;
    kovo::testing::FakeSerialOsc service;
    auto& device = service.addGrid({"m0000077", "monome 64", 8, 8});
    // Declared after the log and the service, so it is destroyed before them and its runtime never
    // outlives what it talks to.
    KovoProcessor processor;
    processor.restartMonomeRuntimeForTesting({service.getServicePort(), [] { return std::vector<std::string>{}; }});
    // Connecting happens in the background, so the status is read only once the log reports the
    // device.
    ASSERT_TRUE(log.waitFor("[monome] using serialosc serialosc:m0000077 (8x8)"));
    EXPECT_EQ(processor.getMonomeStatus().text, "monome 8x8 | monome 64 | serial=m0000077");

    // Tile 0 plays the first loop in iso: its mode key at full level and the C keys at level 4.
    const auto expected = [](std::int32_t x, std::int32_t y)
    {
        if (x == 0)
            return y == 0 ? 15 : 0;
        return isoGridNote(x, y) % 12 == 0 ? 4 : 0;
    };
    auto& endpoint = device.getEndpoint();
    // Frames arrive asynchronously and early ones may show an older state, so this polls and looks
    // at the newest map only.
    const bool arrived = kovo::testing::eventually(
        [&]
        {
            const auto maps = endpoint.received("/monome/grid/led/level/map");
            // A level map carries two offsets and then 64 levels row by row, 66 integers in all,
            // which is why the levels start at index 2.
            if (maps.empty() || maps.back().ints.size() != 66)
                return false;
            for (int i = 0; i < 64; ++i)
                if (maps.back().ints[static_cast<std::size_t>(2 + i)] != expected(i % 8, i / 8))
                    return false;
            return true;
        });
    EXPECT_TRUE(arrived);
}
} // namespace

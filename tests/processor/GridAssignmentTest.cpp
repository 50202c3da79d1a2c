#include "GridJson.h"
#include "GridTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using kovo::VoiceHandle;
using kovo::test::GridProcessorFixture;

namespace
{
constexpr float kExisting = 7.0f / 15.0f;

float bottomRowAt(GridProcessorFixture& grid, int x, int cols = 16, int rows = 8)
{
    return grid.frame(cols, rows)[static_cast<std::size_t>(x + (rows - 1) * cols)];
}

juce::String assignmentsJson(KovoProcessor& processor)
{
    return juce::JSON::toString(processor.monomeLoopAssignmentsToVar(), true);
}

TEST(GridAssignHoldTest, AShortPressSetsIsoAndAHoldOfThresholdOpensTheAssignmentView)
{
    struct Case
    {
        double heldSeconds;
        bool assignmentMode;
    };
    const Case cases[] = {{0.31, false}, {0.33, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.heldSeconds);
        GridProcessorFixture grid(1);
        grid.tap(0, 1);
        ASSERT_EQ(grid.processor.getGridController().getTileMode(0), GridTileMode::slice);

        const double pressed = grid.now();
        grid.press(0, 0);
        grid.blockAt(pressed);
        grid.blockAt(pressed + c.heldSeconds);
        // The assignment view lights the own loop's number on the bottom row; the normal view its C marks.
        EXPECT_EQ(bottomRowAt(grid, 0), c.assignmentMode ? 1.0f : 0.0f);
        grid.release(0, 0);
        grid.blockAt(pressed + c.heldSeconds);
        EXPECT_EQ(grid.processor.getGridController().getTileMode(0),
                  c.assignmentMode ? GridTileMode::slice : GridTileMode::iso);
        // Released, the view is gone.
        EXPECT_EQ(bottomRowAt(grid, 0), 0.0f);
    }
}

TEST(GridAssignmentTest, ANumberKeyCreatesTheMissingLoopOnTheMessageThreadAndAssignsIt)
{
    GridProcessorFixture grid(1);
    auto& processor = grid.processor;
    auto& controller = processor.getGridController();
    grid.openAssignment();

    grid.pressAndRun(4, 7);
    // The audio thread only asked; the loop appears when the message thread runs the request.
    EXPECT_FALSE(processor.findLoopByNumber(5).has_value());
    EXPECT_EQ(controller.runLoopRequests(), 1);
    const auto created = processor.findLoopByNumber(5);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(controller.getAssignedLoopNumber(0), 5);
    const auto* entry = processor.findLoopEntry(*created);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->left.size(), static_cast<std::size_t>(80 * 48000));
    const auto bounds = processor.getEngine().getLoopBoundsSeconds(*created);
    EXPECT_NEAR(bounds.start, 10.0, 1e-9);
    EXPECT_NEAR(bounds.end, 70.0, 1e-9);
    grid.block();
    processor.publishControlState();
    EXPECT_EQ(processor.getPublishedActiveLoop(), created);
    // It lights up as the tile's loop in the view, beside the existing loop 1.
    EXPECT_EQ(bottomRowAt(grid, 4), 1.0f);
    EXPECT_EQ(bottomRowAt(grid, 0), kExisting);

    // A created loop is never armed: holding its number long deletes nothing.
    grid.advanceClock(2.5);
    grid.block();
    grid.releaseAndRun(4, 7);
    EXPECT_EQ(controller.runLoopRequests(), 0);
    EXPECT_TRUE(processor.findLoopByNumber(5).has_value());

    // Back in the normal view, the tile's live keys play loop 5.
    grid.releaseAndRun(0, 0);
    grid.pressAndRun(4, 2);
    EXPECT_EQ(grid.soundingNotes(*created), std::set<int>{60});
    EXPECT_TRUE(grid.soundingNotes(grid.loops[0]).empty());
    grid.releaseAndRun(4, 2);
}

TEST(GridAssignmentTest, NumberKeysPastSixteenDoNothing)
{
    GridProcessorFixture grid(1, 32, 8);
    grid.openAssignment();
    grid.tap(16, 7);
    EXPECT_EQ(grid.processor.getGridController().runLoopRequests(), 0);
    EXPECT_EQ(grid.processor.getGridController().getAssignedLoopNumber(0), 0);
    EXPECT_EQ(bottomRowAt(grid, 16, 32), 0.0f);
}

TEST(GridAssignmentTest, HoldingTheOwnNumberTwoSecondsDeletesTheLoopAndOneAndAHalfDoesNot)
{
    GridProcessorFixture grid(2);
    auto& processor = grid.processor;
    auto& controller = processor.getGridController();
    grid.openAssignment();

    // Tile 0 plays loop 1: its own number arms the deletion; letting go after 1.5 s cancels it.
    double pressed = grid.now();
    grid.press(0, 7);
    grid.blockAt(pressed);
    grid.blockAt(pressed + 1.5);
    grid.release(0, 7);
    grid.blockAt(pressed + 1.5);
    grid.blockAt(pressed + 2.5);
    EXPECT_EQ(controller.runLoopRequests(), 0);
    EXPECT_TRUE(processor.findLoopByNumber(1).has_value());

    pressed = grid.now();
    grid.press(0, 7);
    grid.blockAt(pressed);
    grid.blockAt(pressed + 1.99);
    EXPECT_EQ(controller.runLoopRequests(), 0);
    grid.blockAt(pressed + 2.0);
    EXPECT_EQ(controller.runLoopRequests(), 1);
    EXPECT_FALSE(processor.findLoopByNumber(1).has_value());
    EXPECT_EQ(controller.getAssignedLoopNumber(0), 0);
    EXPECT_EQ(assignmentsJson(processor), "{}");
    // The tile falls back to its position: loop 2 is now the first of the list.
    grid.release(0, 7);
    grid.release(0, 0);
    grid.block();
    grid.pressAndRun(4, 2);
    EXPECT_EQ(grid.soundingNotes(grid.loops[1]), std::set<int>{60});
}

TEST(GridAssignmentTest, ADeletionArmedBeforeTheLoopsAreReplacedDeletesNothing)
{
    struct Case
    {
        const char* name;
        // Replaces every loop; a loop numbered 1 comes back.
        std::function<void(KovoProcessor&, const juce::MemoryBlock& saved)> replace;
    };
    const Case cases[] = {
        {"preset replacement",
         [](KovoProcessor& processor, const juce::MemoryBlock&)
         {
             PresetLoopSettings entry;
             entry.allocationSeconds = 0.5;
             entry.settings.loopLengthSeconds = 0.25;
             ASSERT_TRUE(processor.replaceLoopsFromPreset({entry}, nullptr));
         }},
        {"state restore", [](KovoProcessor& processor, const juce::MemoryBlock& saved)
         { processor.setStateInformation(saved.getData(), static_cast<int>(saved.getSize())); }},
        {"archive load",
         [](KovoProcessor& processor, const juce::MemoryBlock&)
         {
             // What loading a session archive does to the loop list.
             ProcessingSuspension suspension(processor);
             processor.resyncLoopTables();
             kovo::test::makeSmallLoop(processor, 4800, 1);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        kovo::test::SerialOscGridFixture grid(2);
        ASSERT_TRUE(grid.runtimeConnected);
        auto& processor = grid.processor;
        juce::MemoryBlock saved;
        processor.getStateInformation(saved);

        // Held long, then tile 0's own number: its deletion is armed.
        const double pressed = grid.now();
        ASSERT_TRUE(grid.sendKey(0, 0, true));
        grid.blockAt(pressed + 0.4);
        ASSERT_TRUE(grid.sendKey(0, 7, true));

        c.replace(processor, saved);
        const auto restored = processor.findLoopByNumber(1);
        ASSERT_TRUE(restored.has_value());

        for (double t = 0.5; t < 3.0; t += 0.5)
            grid.blockAt(pressed + 0.4 + t);
        EXPECT_EQ(processor.getGridController().runLoopRequests(), 0);
        const auto after = processor.findLoopByNumber(1);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->value, restored->value);
        ASSERT_TRUE(grid.sendKey(0, 7, false));
        ASSERT_TRUE(grid.sendKey(0, 0, false));
        EXPECT_EQ(processor.getGridController().runLoopRequests(), 0);
        EXPECT_TRUE(processor.findLoopByNumber(1).has_value());
    }
}

TEST(GridAssignmentTest, PicksCycleThroughTheLoopsSharingACell)
{
    GridProcessorFixture grid(3, 8, 8);
    auto& controller = grid.processor.getGridController();
    // Loop 3 moves away to the left edge and the top; loops 1 and 2 stay at pan 0 and 0 dB: column 3, row 3.
    grid.processor.getEngine().setPan(grid.loops[2], -1.0, 0.0);
    grid.processor.getEngine().setVolumeDb(grid.loops[2], 12.0, 0.0);
    grid.openAssignment();

    const int expected[] = {1, 2, 1};
    for (const int number : expected)
    {
        grid.tap(3, 3);
        EXPECT_EQ(controller.getAssignedLoopNumber(0), number);
    }
    // The other corner of the same block picks from the same loops, counted on its own.
    grid.tap(4, 4);
    EXPECT_EQ(controller.getAssignedLoopNumber(0), 1);
    grid.tap(0, 0);
    grid.openAssignment();
    grid.tap(1, 1);
    EXPECT_EQ(controller.getAssignedLoopNumber(0), 3);
    // A key no block covers changes nothing.
    grid.tap(6, 1);
    EXPECT_EQ(controller.getAssignedLoopNumber(0), 3);
}

TEST(GridAssignmentTest, ViewShowsLoopNumbersAndBrighterSharedBlocks)
{
    GridProcessorFixture grid(3, 16, 8);
    // Loops 1 and 3 on the number row: delete loop 2.
    ASSERT_TRUE(grid.processor.deleteLoop(grid.loops[1]));
    grid.openAssignment();
    const auto frame = grid.frame(16, 8);
    const auto at = [&frame](int x, int y) { return frame[static_cast<std::size_t>(x + y * 16)]; };
    EXPECT_EQ(at(0, 7), 1.0f);
    EXPECT_EQ(at(1, 7), 0.0f);
    EXPECT_EQ(at(2, 7), kExisting);
    for (int x = 3; x < 16; ++x)
        EXPECT_EQ(at(x, 7), 0.0f) << x;
    // Both loops sit at pan 0 and 0 dB: column 7, row 3 on a 16 x 8 grid; the held tile's loop is among them.
    EXPECT_EQ(at(7, 3), 1.0f);
    EXPECT_EQ(at(8, 4), 1.0f);
    EXPECT_EQ(at(0, 0), 0.0f);
}

TEST(GridAssignmentTest, ThreeLoopsOfAnotherTileMakeTheirBlockBrighter)
{
    GridProcessorFixture grid(4, 16, 8);
    // Tile 0's loop moves away; the other three share a block at 0.2 each.
    grid.processor.getEngine().setPan(grid.loops[0], -1.0, 0.0);
    grid.openAssignment();
    const auto frame = grid.frame(16, 8);
    EXPECT_NEAR(frame[7 + 3 * 16], 0.6f, 1e-6f);
    EXPECT_EQ(frame[0 + 3 * 16], 1.0f);
}

TEST(GridAssignmentTest, RestoringKeepsNumericAssignmentsOfExistingLoops)
{
    GridProcessorFixture grid(0);
    auto& processor = grid.processor;
    kovo::test::makeSmallLoop(processor, 4800, 2);
    kovo::test::makeSmallLoop(processor, 4800, 3);
    struct Case
    {
        const char* json;
        const char* restored;
    };
    const Case cases[] = {
        {R"({"1": 2, "x": 3, "-1": 4, "3": "5", "4": 0})", R"({"0": 3, "1": 2})"},
        {R"({"2": 3.9, "5": 1e300, "6": -1e300, "7": true, "8": [2], "9": {"a": 2}})", R"({"2": 3})"},
        {R"({"99999999999999999999999": 2, "15": 2, "16": 2})", R"({"15": 2})"},
        {R"([1, 2])", R"({})"},
        {"", R"({})"},
    };
    for (const auto& c : cases)
    {
        processor.restoreMonomeLoopAssignments(parseGridJsonText(R"({"0": 2})"));
        processor.restoreMonomeLoopAssignments(parseGridJsonText(c.json));
        EXPECT_EQ(assignmentsJson(processor), c.restored) << c.json;
    }
    // Deleting a loop drops its assignments.
    processor.restoreMonomeLoopAssignments(parseGridJsonText(R"({"0": 2, "1": 3})"));
    processor.deleteLoop(*processor.findLoopByNumber(2));
    EXPECT_EQ(assignmentsJson(processor), R"({"1": 3})");
}

TEST(GridJsonTest, DeeplyNestedTextIsRefusedBeforeParsing)
{
    const auto deep = juce::String::repeatedString("[", 100000) + juce::String::repeatedString("]", 100000);
    EXPECT_TRUE(parseGridJsonText(deep).isVoid());
    EXPECT_TRUE(parseGridJsonText(R"({"0": )").isVoid());
    // Brackets inside strings do not count.
    const auto quoted = "{\"" + juce::String::repeatedString("[", 100) + "\": 1}";
    EXPECT_TRUE(parseGridJsonText(quoted).isObject());
    const auto nested = juce::String::repeatedString("[", 32) + juce::String::repeatedString("]", 32);
    EXPECT_TRUE(parseGridJsonText(nested).isArray());
    // The framework's reader takes single-quoted strings too: a double quote inside one opens no string, and the
    // brackets after it nest.
    const auto afterSingleQuotes = "{\"0\": ['\"', " + deep + "]}";
    EXPECT_TRUE(parseGridJsonText(afterSingleQuotes).isVoid());
    struct Case
    {
        const char* name;
        long long tile;
    };
    const Case names[] = {{"3", 3}, {"  12abc", 12}, {"x", 0}, {"-4", -4}, {"+5", 0}};
    for (const auto& c : names)
        EXPECT_EQ(readGridTileNumber(c.name), c.tile) << c.name;
    // Too many digits saturate instead of overflowing into a small tile.
    EXPECT_GE(readGridTileNumber("99999999999999999999"), 16);
}
} // namespace

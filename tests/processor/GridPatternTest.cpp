/*
 * Checks grid patterns from recording to playback and saving. Key actions are recorded with times
 * counted from the first action, optionally rounded to a fraction of a bar; playback then hands
 * the events due in each block to the tile's loop and wraps at the end. Some tests drive a bare
 * GridPattern with a callback, others go through the processor, with simulated keys or a fake
 * serialosc device. Recorded and restored patterns are read back through their JSON form, so those
 * tests also cover what would be saved.
 */
#include "GridPattern.h"
#include "GridPatternLog.h"
#include "GridJson.h"
#include "GridTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using kovo::test::GridProcessorFixture;

namespace
{
// One event as read back from JSON. The type is the saved number: 0 is a note-on, 1 a note-off and
// 2 a slice cut.
struct RecordedEvent
{
    double time;
    int type;
    int note;
};

// The pattern of a tile as the JSON form carries it.
std::vector<RecordedEvent> patternEvents(KovoProcessor& processor, int tile, double* duration = nullptr)
{
    // A tile without a pattern gives a void value here. Reading its events then yields no array,
    // so the result is an empty list with a duration of 0.
    const auto value = processor.gridPatternsToVar()[juce::Identifier(juce::String(tile))];
    if (duration != nullptr)
        *duration = value.isObject() ? static_cast<double>(value["durationSeconds"]) : 0.0;
    std::vector<RecordedEvent> events;
    if (const auto* array = value["events"].getArray())
        for (const auto& event : *array)
            events.push_back({static_cast<double>(event["timeSeconds"]), static_cast<int>(event["type"]),
                              static_cast<int>(event["midiNote"])});
    return events;
}

void setQuantisation(KovoProcessor& processor, int mode, double bpm)
{
    GlobalSettingsPatch patch;
    patch.lengthQuantizeMode = static_cast<std::uint8_t>(mode);
    patch.lengthQuantizeBpm = bpm;
    processor.applyGlobalSettings(patch);
}

// A key of tile 0 pressed and released at the given time.
void tapAt(GridProcessorFixture& grid, int x, int y, double seconds)
{
    // The clock is set before the key moves because the action is stamped with the time at that
    // moment; the block afterwards lets the processor act on it. Press and release share one time.
    grid.setNow(seconds);
    grid.press(x, y);
    grid.release(x, y);
    grid.blockAt(seconds);
}

TEST(GridPatternQuantumTest, AFractionOfABarAtTheTempoLimitedTo1To300Bpm)
{
    struct Case
    {
        int mode;
        double bpm, quantum;
    };
    // At 120 BPM a bar of four beats lasts 2 s. Mode 6 is the whole bar and each mode below halves
    // it, so mode 4 gives 0.5 s. Tempo 0 counts as 1 BPM (240 s / 4 = 60) and 400 as 300 BPM (0.8
    // s / 4 = 0.2). Modes 0 and 7 give 0, which means no rounding.
    const Case cases[] = {{4, 120.0, 0.5}, {6, 120.0, 2.0}, {1, 120.0, 0.0625}, {0, 120.0, 0.0},
                          {4, 0.0, 60.0},  {4, 400.0, 0.2}, {7, 120.0, 0.0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(gridPatternQuantumSeconds(static_cast<std::uint8_t>(c.mode), c.bpm), c.quantum)
            << c.mode << " " << c.bpm;
    // Times round to the nearest multiple, not down, and never below 0. A quantum of 0 leaves the
    // time as it is.
    EXPECT_DOUBLE_EQ(quantizeGridPatternTime(0.74, 0.5), 0.5);
    EXPECT_DOUBLE_EQ(quantizeGridPatternTime(0.76, 0.5), 1.0);
    EXPECT_DOUBLE_EQ(quantizeGridPatternTime(-0.3, 0.5), 0.0);
    EXPECT_DOUBLE_EQ(quantizeGridPatternTime(0.74, 0.0), 0.74);
}

TEST(GridPatternLogTest, EventsAreDescribedByTypeWithSixDecimals)
{
    struct Case
    {
        GridPatternEvent event;
        const char* text;
    };
    // Note events show their note alone; the others show both numbers even when one is unused. A
    // type outside the enum is still described, as "unknown", instead of being dropped.
    const Case cases[] = {
        {{0.0, GridPatternEventType::note_on, 60, 0.0, 0.0}, "note_on note=60"},
        {{0.0, GridPatternEventType::note_off, 7, 0.0, 0.0}, "note_off note=7"},
        {{0.0, GridPatternEventType::slice_cut, 0, 0.25, 0.0}, "slice_cut a=0.250000 b=0.000000"},
        {{0.0, GridPatternEventType::slice_set_span, 0, 0.1, 13.0 / 55.0}, "slice_set_span a=0.100000 b=0.236364"},
        {{0.0, static_cast<GridPatternEventType>(9), 0, 1.0, 2.0}, "unknown a=1.000000 b=2.000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describeGridPatternEvent(c.event), c.text);
}

TEST(GridPatternRecordingTest, TimesCountFromTheFirstActionAndTheStopEndsThePattern)
{
    struct Case
    {
        const char* name;
        int mode;
        std::vector<double> offsets;
        double stopOffset;
        std::vector<double> times;
        double duration;
    };
    // With a 0.5 s quantum, 0.74 goes back to 0.5 and 0.76 on to 1.0. The stop at 1.30 is rounded
    // the same way: 2.6 quanta become 3, so the pattern lasts 1.5 s.
    const Case cases[] = {
        {"unquantised", 0, {0.0, 0.25, 0.60}, 1.30, {0.0, 0.25, 0.6}, 1.3},
        {"quarter bar at 120 BPM", 4, {0.0, 0.74, 0.76}, 1.30, {0.0, 0.5, 1.0}, 1.5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GridProcessorFixture grid(1);
        setQuantisation(grid.processor, c.mode, 120.0);
        const double start = 10.0;
        // The record press comes earlier: the clock starts at the first action.
        tapAt(grid, 0, 4, start - 3.0);
        for (const double offset : c.offsets)
            tapAt(grid, 1, 0, start + offset);
        // A second press of row 4 ends the recording, and its time sets the duration, unlike the
        // row 5 press in the next test.
        tapAt(grid, 0, 4, start + c.stopOffset);

        double duration = 0.0;
        const auto events = patternEvents(grid.processor, 0, &duration);
        // Each tap is a note-on and a note-off of note 48 at the same time.
        ASSERT_EQ(events.size(), 2 * c.times.size());
        for (std::size_t i = 0; i < c.times.size(); ++i)
        {
            EXPECT_NEAR(events[2 * i].time, c.times[i], 1e-9) << i;
            EXPECT_EQ(events[2 * i].type, 0);
            EXPECT_EQ(events[2 * i + 1].type, 1);
            EXPECT_EQ(events[2 * i].note, 48);
        }
        EXPECT_NEAR(duration, c.duration, 1e-9);
    }
}

TEST(GridPatternRecordingTest, ASingleActionPlayedAtOnceLastsOneQuantum)
{
    struct Case
    {
        int mode;
        double duration;
    };
    // The only event is at time 0, so the duration would be 0. It is raised to one quantum, or to
    // 0.001 s when quantisation is off, so that playback has a length to wrap at.
    const Case cases[] = {{0, 0.001}, {4, 0.5}};
    for (const auto& c : cases)
    {
        GridProcessorFixture grid(1);
        setQuantisation(grid.processor, c.mode, 120.0);
        tapAt(grid, 0, 4, 20.0);
        grid.setNow(21.0);
        // The key stays down, so only the note-on is recorded. Its release comes after the pattern
        // has been checked.
        grid.press(1, 0);
        grid.blockAt(21.0);
        // Row 5 stops the recording without stretching it to the press, and plays it.
        tapAt(grid, 0, 5, 22.0);
        double duration = 0.0;
        EXPECT_EQ(patternEvents(grid.processor, 0, &duration).size(), 1u);
        EXPECT_NEAR(duration, c.duration, 1e-12) << c.mode;
        EXPECT_TRUE(grid.processor.getGridController().arePatternsPlaying());
        grid.release(1, 0);
        grid.block();
    }
}

TEST(GridPatternPlaybackTest, BlocksPlayTheEventsDueInThemAndWrapAtTheEnd)
{
    GridPattern pattern;
    pattern.events = {{0.0, GridPatternEventType::note_on, 60, 0.0, 0.0},
                      {1.0, GridPatternEventType::note_on, 62, 0.0, 0.0},
                      {2.0, GridPatternEventType::note_on, 64, 0.0, 0.0}};
    pattern.durationSeconds = 2.0;
    ASSERT_TRUE(pattern.startPlayback());
    // A block includes its end: the event at 1.0 fires in the second block, which runs from 0.5 to
    // 1.0, and the one at 2.0 fires in the fourth, before the wrap. The event at 0.0 belongs to
    // the first block of each pass.
    const std::vector<std::vector<int>> expected = {{60}, {62}, {}, {64}, {60}, {62}, {}, {64}};
    for (std::size_t block = 0; block < expected.size(); ++block)
    {
        std::vector<int> fired;
        // The callback's return value says whether the action was taken; true lets playback move
        // past the event.
        pattern.advance(0.5,
                        [&](const GridPatternEvent& event, double, double, double)
                        {
                            fired.push_back(event.midiNote);
                            return true;
                        });
        EXPECT_EQ(fired, expected[block]) << block;
    }
    // A block longer than the pattern plays it through and wraps as often as it must.
    std::vector<int> fired;
    // Eight half-second blocks have ended exactly on the pattern's end, so 4 s more are two full
    // passes.
    pattern.advance(4.0,
                    [&](const GridPatternEvent& event, double, double, double)
                    {
                        fired.push_back(event.midiNote);
                        return true;
                    });
    EXPECT_EQ(fired, (std::vector<int>{60, 62, 64, 60, 62, 64}));

    // With nothing left to play, the next advance ends playback instead of wrapping round an empty
    // list.
    pattern.events.clear();
    pattern.advance(0.5, [](const GridPatternEvent&, double, double, double) { return true; });
    EXPECT_FALSE(pattern.playing);
}

TEST(GridPatternPlaybackTest, ThePlayingPatternDrivesTheTilesLoopAcrossBlocks)
{
    GridProcessorFixture grid(1);
    const auto loop = grid.loops[0];
    grid.processor.restoreGridPatterns(parseGridJsonText(
        R"({"0": {"durationSeconds": 1.0, "events": [
            {"timeSeconds": 0.0, "type": 0, "midiNote": 60},
            {"timeSeconds": 0.1, "type": 1, "midiNote": 60},
            {"timeSeconds": 0.5, "type": 2, "normalizedA": 0.5}]}})"));
    // Restoring only loads the pattern; playback needs the press of row 5.
    EXPECT_FALSE(grid.processor.getGridController().arePatternsPlaying());
    grid.tap(0, 5);
    ASSERT_TRUE(grid.processor.getGridController().arePatternsPlaying());

    // 10 ms blocks: the note sounds in the first, ends by the tenth, and the slice cut lands half way.
    grid.block();
    EXPECT_EQ(grid.soundingNotes(loop), std::set<int>{60});
    for (int i = 0; i < 12; ++i)
        grid.block();
    EXPECT_TRUE(grid.soundingNotes(loop).empty());
    for (int i = 0; i < 40; ++i)
        grid.block();
    const auto info = grid.processor.getEngine().getLoopInfo(loop);
    // About three blocks have run since the cut at 0.5 s, so the phase has moved a little past 0.5
    // and the tolerance allows for that.
    EXPECT_NEAR(info.rangePhase, 0.5, 0.02);
    // After the wrap the note starts again.
    for (int i = 0; i < 50; ++i)
        grid.block();
    EXPECT_EQ(grid.soundingNotes(loop), std::set<int>{60});

    // Row 4 while it plays: playback stops and a new, empty recording begins.
    grid.tap(0, 4);
    EXPECT_FALSE(grid.processor.getGridController().arePatternsPlaying());
    EXPECT_TRUE(patternEvents(grid.processor, 0).empty());
}

TEST(GridPatternPlaybackTest, APatternWhoseTileLosesItsLoopStops)
{
    GridProcessorFixture grid(1);
    // An event without a type is read as type 0, a note-on, so this one event is enough for the
    // pattern to start.
    grid.processor.restoreGridPatterns(
        parseGridJsonText(R"({"0": {"durationSeconds": 1.0, "events": [{"timeSeconds": 0.0}]}})"));
    grid.tap(0, 5);
    ASSERT_TRUE(grid.processor.getGridController().arePatternsPlaying());
    grid.processor.deleteLoop(grid.loops[0]);
    // The check for a lost loop is made while a block runs, so playback is expected to have ended
    // only after this one.
    grid.block();
    EXPECT_FALSE(grid.processor.getGridController().arePatternsPlaying());
}

TEST(GridPatternPlaybackTest, AnActionWithoutRoomWaitsForTheNextBlock)
{
    GridPattern pattern;
    // Both events fall within the first half second, so the first advance already offers them.
    pattern.events = {{0.1, GridPatternEventType::note_on, 60, 0.0, 0.0},
                      {0.2, GridPatternEventType::note_on, 62, 0.0, 0.0}};
    pattern.durationSeconds = 1.0;
    ASSERT_TRUE(pattern.startPlayback());
    std::vector<int> fired;
    bool room = false;
    // Stands in for a full action queue: while there is no room it refuses the event by returning
    // false and records nothing.
    const auto take = [&](const GridPatternEvent& event, double, double, double)
    {
        if (room)
            fired.push_back(event.midiNote);
        return room;
    };
    pattern.advance(0.5, take);
    EXPECT_TRUE(fired.empty());
    room = true;
    // The refused event is offered again, and the one behind it must not have overtaken it, so
    // both arrive in their original order.
    pattern.advance(0.5, take);
    EXPECT_EQ(fired, (std::vector<int>{60, 62}));
}

// A pattern of tile 1 holding note 60 on loop 2 from its start, which ends the note only after 1.5 s.
constexpr const char* kHeldNotePattern = R"({"1": {"durationSeconds": 2.0, "events": [
    {"timeSeconds": 0.0, "type": 0, "midiNote": 60},
    {"timeSeconds": 1.5, "type": 1, "midiNote": 60}]}})";

TEST(GridPatternPlaybackTest, APatternThatStopsMidNoteReleasesIt)
{
    struct Case
    {
        const char* name;
        std::function<void(kovo::test::SerialOscGridFixture&)> stop;
    };
    // Each action ends playback in its own way, and all of them must leave no note hanging. An
    // ASSERT that fails inside one of these lambdas returns from the lambda only, not from the
    // test.
    const Case cases[] = {
        {"its key", [](kovo::test::SerialOscGridFixture& grid) { ASSERT_TRUE(grid.tapKey(8, 5)); }},
        {"a new recording", [](kovo::test::SerialOscGridFixture& grid) { ASSERT_TRUE(grid.tapKey(8, 4)); }},
        // With loop 1 gone, the list has no second loop for tile 1.
        {"its tile losing its loop",
         [](kovo::test::SerialOscGridFixture& grid)
         {
             // Deleting the first loop moves the second to the front of the list. Loop 2 itself
             // lives on, so the test can still look for its note.
             ASSERT_TRUE(grid.processor.deleteLoop(grid.loops[0]));
             grid.block();
         }},
        {"a restore replacing it",
         [](kovo::test::SerialOscGridFixture& grid)
         {
             // The same pattern is loaded again, so only the replacement itself can have stopped
             // the playback and released the note.
             grid.processor.restoreGridPatterns(parseGridJsonText(kHeldNotePattern));
             grid.block();
         }},
    };
    constexpr double kReleaseSeconds = 0.05;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        kovo::test::SerialOscGridFixture grid(2);
        ASSERT_TRUE(grid.runtimeConnected);
        const auto loop = grid.loops[1];
        auto state = grid.publishedControl(loop);
        // Without an attack the note is at full gain at once, and the short, known release tells
        // how many blocks must pass before its head is gone.
        state.noteAttackSeconds = 0.0;
        state.noteReleaseSeconds = kReleaseSeconds;
        grid.processor.setLoopControlState(loop, state);
        grid.processor.restoreGridPatterns(parseGridJsonText(kHeldNotePattern));

        ASSERT_TRUE(grid.tapKey(8, 5));
        ASSERT_TRUE(grid.processor.getGridController().arePatternsPlaying());
        // Ten blocks are about 0.1 s, far from the pattern's own note-off at 1.5 s, so whatever
        // ends the note later is the stop.
        for (int i = 0; i < 10; ++i)
            grid.block();
        ASSERT_EQ(grid.soundingNotes(loop), std::set<int>{60});

        c.stop(grid);
        EXPECT_FALSE(grid.processor.getGridController().arePatternsPlaying());
        // Within its release time the note head is gone altogether.
        const int releaseBlocks =
            static_cast<int>(std::ceil(kReleaseSeconds * kovo::test::kTestRate / GridProcessorFixture::kBlockFrames));
        // The count is rounded up and the loop runs one block more, since the release need not
        // begin or end on a block boundary. With 10 ms blocks that is 5 + 1.
        for (int i = 0; i <= releaseBlocks; ++i)
            grid.block();
        EXPECT_TRUE(grid.soundingNotes(loop).empty());
        EXPECT_TRUE(grid.soundingNotes(loop, true).empty());
    }
}

TEST(GridPatternPlaybackTest, ActionsBeyondABlocksShareWaitForTheNextBlockAndAllApply)
{
    // Tiles 0 and 1, started a block apart, each with 1000 actions due in the same block: 999 note-offs, then the
    // note-on of the tile's note. Only the last action of each leaves a mark, and it comes after all the others.
    const auto flood = [](double time, int note)
    {
        // The text is built by hand because the order of events with equal times matters: the
        // note-on has to stay behind the 999 note-offs.
        juce::String events;
        for (int i = 0; i < 1000; ++i)
            events << (i > 0 ? ", " : "") << "{\"timeSeconds\": " << juce::String(time, 6)
                   << ", \"type\": " << (i < 999 ? 1 : 0) << ", \"midiNote\": " << note << "}";
        return "{\"durationSeconds\": 1.0, \"events\": [" + events + "]}";
    };
    // The length of one block in seconds. Event times are set at half blocks so that rounding
    // cannot move them across a block boundary.
    const double block = GridProcessorFixture::kBlockFrames / kovo::test::kTestRate;
    kovo::test::SerialOscGridFixture grid(2);
    ASSERT_TRUE(grid.runtimeConnected);
    // Tile 0 starts one block earlier, so its 10.5 blocks and tile 1's 9.5 end in the same block,
    // and the two floods compete for that block's share.
    grid.processor.restoreGridPatterns(
        parseGridJsonText("{\"0\": " + flood(10.5 * block, 60) + ", \"1\": " + flood(9.5 * block, 72) + "}"));
    // Both keys go down before either comes up, which keeps the two starts one key message apart.
    ASSERT_TRUE(grid.sendKey(0, 5, true));
    ASSERT_TRUE(grid.sendKey(8, 5, true));
    ASSERT_TRUE(grid.sendKey(0, 5, false));
    ASSERT_TRUE(grid.sendKey(8, 5, false));
    // Enough blocks to reach the due one and to leave room after it for the actions that were
    // carried over. A lost action at the end of either flood would leave its loop silent.
    for (int i = 0; i < 12; ++i)
        grid.block();
    EXPECT_EQ(grid.soundingNotes(grid.loops[0]), std::set<int>{60});
    EXPECT_EQ(grid.soundingNotes(grid.loops[1]), std::set<int>{72});
}

TEST(GridPatternJsonTest, RestoreClampsFieldsAndDropsWhatCannotPlay)
{
    struct Case
    {
        const char* json;
        const char* saved;
    };
    // Numbers out of range are pulled to the nearest limit: type 9 becomes 3, note 200 becomes
    // 127, a duration of 1e300 becomes 86400 s. An event with a bad time, such as -1 or 1e300, is
    // dropped instead, while a time of the wrong type reads as 0 and is kept. The duration is at
    // least 0.001 s.
    const Case cases[] = {
        {R"({"0": {"durationSeconds": 1.0, "events": [{"timeSeconds": -1}, {"timeSeconds": 0.5, "type": 9, "midiNote": 200}]}})",
         R"({"0": {"durationSeconds": 1.0, "events": [{"timeSeconds": 0.5, "type": 3, "midiNote": 127, "normalizedA": 0.0, "normalizedB": 0.0}]}})"},
        {R"({"0": {"durationSeconds": 0, "events": [{"timeSeconds": 0}]}})",
         R"({"0": {"durationSeconds": 0.001, "events": [{"timeSeconds": 0.0, "type": 0, "midiNote": 0, "normalizedA": 0.0, "normalizedB": 0.0}]}})"},
        // Sorted by time, the duration covering the last event; mistyped fields read as 0.
        {R"({"2": {"durationSeconds": "long", "events": [{"timeSeconds": 0.75, "midiNote": -5, "type": 1.7}, {"timeSeconds": 0.25, "normalizedA": 0.5}]}})",
         R"({"2": {"durationSeconds": 0.75, "events": [{"timeSeconds": 0.25, "type": 0, "midiNote": 0, "normalizedA": 0.5, "normalizedB": 0.0}, {"timeSeconds": 0.75, "type": 1, "midiNote": 0, "normalizedA": 0.0, "normalizedB": 0.0}]}})"},
        // No playable event, a negative tile, a tile beyond the grid's, not an object, huge and invalid times.
        {R"({"0": {"events": []}, "-1": {"events": [{"timeSeconds": 1}]}, "99": {"events": [{"timeSeconds": 1}]}, "1": 5, "3": {"events": [{"timeSeconds": 1e300}, {"timeSeconds": "1"}, [1]]}})",
         R"({"3": {"durationSeconds": 0.001, "events": [{"timeSeconds": 0.0, "type": 0, "midiNote": 0, "normalizedA": 0.0, "normalizedB": 0.0}]}})"},
        {R"({"0": {"durationSeconds": 1e300, "events": [{"timeSeconds": 1, "midiNote": 1e300, "type": -1e300}]}})",
         R"({"0": {"durationSeconds": 86400.0, "events": [{"timeSeconds": 1.0, "type": 0, "midiNote": 127, "normalizedA": 0.0, "normalizedB": 0.0}]}})"},
        {R"([{"0": 1}])", "{}"},
    };
    GridProcessorFixture grid(1);
    for (const auto& c : cases)
    {
        // The cases share one processor, so this also shows that a restore replaces the whole set:
        // tile 2 from the third case must not turn up in the fourth.
        grid.processor.restoreGridPatterns(parseGridJsonText(c.json));
        EXPECT_EQ(writeGridJsonText(grid.processor.gridPatternsToVar()), c.saved) << c.json;
        EXPECT_FALSE(grid.processor.getGridController().arePatternsPlaying());
    }

    // A restore stops every playback; a pattern holds at most 1024 events.
    grid.processor.restoreGridPatterns(parseGridJsonText(cases[0].json));
    grid.tap(0, 5);
    ASSERT_TRUE(grid.processor.getGridController().arePatternsPlaying());
    // No duration is given, so it comes from the last event that is kept.
    juce::String many = R"({"0": {"events": [)";
    for (int i = 0; i < 2000; ++i)
        many << (i > 0 ? "," : "") << R"({"timeSeconds": )" << i << "}";
    many << "]}}";
    grid.processor.restoreGridPatterns(parseGridJsonText(many));
    EXPECT_FALSE(grid.processor.getGridController().arePatternsPlaying());
    double duration = 0.0;
    EXPECT_EQ(patternEvents(grid.processor, 0, &duration).size(), kGridPatternEventCapacity);
    // Events sit one second apart from 0, so keeping the first 1024 of the 2000 makes the last
    // time 1023 s; the dropped ones must not stretch the pattern.
    EXPECT_DOUBLE_EQ(duration, 1023.0);
}
} // namespace

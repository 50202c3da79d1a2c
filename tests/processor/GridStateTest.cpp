/*
 * Checks that the grid's patterns and loop assignments travel through the host state chunk and
 * come back as the same JSON text. The first test saves a source processor, looks at the decoded
 * chunk, restores it into a fixture without loops and plays a key. The second puts unreadable grid
 * texts into a valid chunk and expects the loops to return with empty grid data.
 */
#include "GridJson.h"
#include "GridTestSupport.h"
#include "StateChunk.h"

#include <gtest/gtest.h>

using kovo::test::GridProcessorFixture;

namespace
{
// The first test compares these texts character by character with what writeGridJsonText prints,
// so spacing, key order and number format have to match its output.
constexpr const char* kPatterns =
    R"({"0": {"durationSeconds": 2.0, "events": [{"timeSeconds": 0.0, "type": 0, "midiNote": 60, "normalizedA": 0.0, "normalizedB": 0.0}, {"timeSeconds": 0.5, "type": 3, "midiNote": 0, "normalizedA": 0.25, "normalizedB": 0.75}]}, "2": {"durationSeconds": 0.5, "events": [{"timeSeconds": 0.25, "type": 2, "midiNote": 0, "normalizedA": 0.125, "normalizedB": 0.0}]}})";
constexpr const char* kAssignments = R"({"0": 2, "3": 1})";

juce::MemoryBlock save(KovoProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

void restore(KovoProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

TEST(GridStateTest, TheHostStateKeepsPatternsAndAssignments)
{
    GridProcessorFixture source(2);
    source.processor.restoreGridPatterns(parseGridJsonText(kPatterns));
    source.processor.restoreMonomeLoopAssignments(parseGridJsonText(kAssignments));
    const auto block = save(source.processor);
    StateChunk chunk;
    ASSERT_TRUE(decodeStateChunk(block.getData(), static_cast<int>(block.getSize()), chunk));
    EXPECT_EQ(chunk.gridPatternsJson, kPatterns);
    EXPECT_EQ(chunk.gridLoopAssignmentsJson, kAssignments);

    // With no loops of its own, the target can get loop 2 only from the block.
    GridProcessorFixture target(0);
    restore(target.processor, block);
    EXPECT_EQ(writeGridJsonText(target.processor.gridPatternsToVar()), kPatterns);
    EXPECT_EQ(writeGridJsonText(target.processor.monomeLoopAssignmentsToVar()), kAssignments);
    // The restored assignment is played: tile 0's keys reach loop 2.
    const auto second = target.processor.findLoopByNumber(2);
    ASSERT_TRUE(second.has_value());
    target.pressAndRun(4, 2);
    EXPECT_EQ(target.soundingNotes(*second), std::set<int>{60});
}

TEST(GridStateTest, ChunksWithTextsTheGridCannotReadStillRestoreTheirLoops)
{
    GridProcessorFixture source(2);
    source.processor.restoreGridPatterns(parseGridJsonText(kPatterns));
    const auto valid = save(source.processor);
    StateChunk chunk;
    ASSERT_TRUE(decodeStateChunk(valid.getData(), static_cast<int>(valid.getSize()), chunk));

    struct Case
    {
        const char* patterns;
        const char* assignments;
    };
    // The rows hold empty objects, empty texts, texts that do not parse, and JSON of the wrong
    // shape: a number as a pattern and a string as a loop number.
    const Case cases[] = {{"{}", "{}"}, {"", ""}, {"not json", "[[[["}, {"{\"0\": 7}", "{\"0\": \"2\"}"}};
    for (const auto& c : cases)
    {
        chunk.gridPatternsJson = c.patterns;
        chunk.gridLoopAssignmentsJson = c.assignments;
        juce::MemoryBlock block;
        ASSERT_TRUE(writeStateChunk(chunk, block));
        GridProcessorFixture target(0);
        // An assignment is set beforehand, so the empty result below shows that the restore
        // replaced it.
        target.processor.restoreMonomeLoopAssignments(parseGridJsonText(R"({"0": 1})"));
        restore(target.processor, block);
        EXPECT_EQ(target.processor.getLoopHandles().size(), 2u) << c.patterns;
        EXPECT_EQ(writeGridJsonText(target.processor.gridPatternsToVar()), "{}");
        EXPECT_EQ(writeGridJsonText(target.processor.monomeLoopAssignmentsToVar()), "{}");
    }
}
} // namespace

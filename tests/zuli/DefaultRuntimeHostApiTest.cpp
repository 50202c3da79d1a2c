/*
 * Checks a runtime host that keeps loop records, engine values and a tempo as plain state. Tests
 * create loops, change them by id and read the state back. A refused command is an ordinary result
 * with ok unset and an error text, so the tests also look at what it left unchanged. Each host
 * numbers its own loops from 1, which lets the tests name ids directly.
 */
#include "DefaultRuntimeHostApi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zuli
{
namespace
{
// Sets only the length. Everything else keeps the defaults of the options, and later checks such
// as pre being 1.0 depend on them.
LoopCreateOptions loopOf(double seconds)
{
    LoopCreateOptions options;
    options.seconds = seconds;
    return options;
}

TEST(DefaultRuntimeHostApiTest, NewHostHasTheDefaultTempoNoLoopsAndZeroEngineValues)
{
    DefaultRuntimeHostApi host;
    EXPECT_EQ(host.getBpm().value, 120.0);
    const auto loops = host.listLoops();
    EXPECT_TRUE(loops.ok);
    EXPECT_TRUE(loops.value.empty());
    const auto engine = host.getEngineState();
    ASSERT_TRUE(engine.ok);
    EXPECT_EQ(engine.value.bpm, 120.0);
    // Goes through the field table with member pointers, so a field added there is checked without
    // a change here.
    for (const auto& field : kEngineFields)
        EXPECT_EQ(engine.value.*field.state, 0.0) << field.key;
}

TEST(DefaultRuntimeHostApiTest, IdsCountUpAndAreNeverReused)
{
    DefaultRuntimeHostApi host;
    EXPECT_EQ(host.createLoop(loopOf(4)).value, 1);
    EXPECT_EQ(host.createLoop(loopOf(4)).value, 2);
    EXPECT_EQ(host.createLoop(loopOf(4)).value, 3);
    EXPECT_TRUE(host.deleteLoop(2).ok);
    EXPECT_EQ(host.listLoops().value, (std::vector<int>{1, 3}));
    // An unknown source uses up no id.
    EXPECT_EQ(host.duplicateLoop(2).error, kInvalidLoopIdError);
    // The next id is 4: the freed 2 is not given out again, and the failed duplicate did not use
    // one up.
    EXPECT_EQ(host.createLoop(loopOf(4)).value, 4);
    EXPECT_EQ(host.listLoops().value, (std::vector<int>{1, 3, 4}));
}

TEST(DefaultRuntimeHostApiTest, UnknownIdsAnswerInvalidLoopIdWithDefaults)
{
    DefaultRuntimeHostApi host;
    host.createLoop(loopOf(4));
    const int unknown = 9;
    const std::vector<HostResult<>> commands = {
        host.deleteLoop(unknown),          host.clearLoop(unknown),        host.setLoopProperties(unknown, {}),
        host.setRecording(unknown, true),  host.setPlaying(unknown, true), host.jump(unknown, 1.0),
        host.jumpNormalized(unknown, 0.5),
    };
    for (const auto& result : commands)
    {
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, kInvalidLoopIdError);
    }
    const auto duplicated = host.duplicateLoop(unknown);
    EXPECT_FALSE(duplicated.ok);
    EXPECT_EQ(duplicated.value, 0);
    const auto state = host.getLoopState(unknown);
    EXPECT_FALSE(state.ok);
    EXPECT_EQ(state.error, kInvalidLoopIdError);
    // The default minimum of this LFO is 1.0, so the failed call returns a default record and not
    // one filled with zeros.
    EXPECT_EQ(state.value.rate_lfo.min, 1.0);
    // The loop that does exist must come through all the refused commands.
    EXPECT_EQ(host.listLoops().value, std::vector<int>{1});
}

TEST(DefaultRuntimeHostApiTest, JumpsWrapIntoTheLoop)
{
    struct Case
    {
        double loopSeconds, target, pos, posNorm;
    };
    // A target of 10 in a loop of 4 s lands on 10 - 8 = 2, and 8 lands on 0 because the end is the
    // start again. std::fmod(-1, 4) is -1, so a negative target needs the length added to reach 3.
    // An empty loop has nothing to wrap into or divide by: the position stays 5 and the normalized
    // one is 0.
    const Case cases[] = {
        {4, -1, 3, 0.75}, {4, 10, 2, 0.5}, {4, 5, 1, 0.25}, {4, 8, 0, 0}, {0, 5, 5, 0},
    };
    for (const auto& c : cases)
    {
        DefaultRuntimeHostApi host;
        const int id = host.createLoop(loopOf(c.loopSeconds)).value;
        ASSERT_TRUE(host.jump(id, c.target).ok);
        const auto state = host.getLoopState(id).value;
        EXPECT_DOUBLE_EQ(state.pos, c.pos) << c.target;
        EXPECT_DOUBLE_EQ(state.pos_norm, c.posNorm) << c.target;
    }
}

TEST(DefaultRuntimeHostApiTest, NormalizedJumpIsStoredAsGiven)
{
    DefaultRuntimeHostApi host;
    const int id = host.createLoop(loopOf(4)).value;
    // Unlike jump, this does not wrap: 1.5 times 4 s is kept as position 6, past the loop's end.
    host.jumpNormalized(id, 1.5);
    EXPECT_EQ(host.getLoopState(id).value.pos_norm, 1.5);
    EXPECT_EQ(host.getLoopState(id).value.pos, 6.0);
}

TEST(DefaultRuntimeHostApiTest, DuplicateCopiesTheWholeRecordUnderTheNextId)
{
    DefaultRuntimeHostApi host;
    LoopCreateOptions options = loopOf(4);
    options.pan = -0.5;
    options.rate_lfo.active = true;
    const int id = host.createLoop(options).value;
    // Playing and position are changed after creation, so the copy must come from the current
    // record and not from the options the loop was made with. Only the id differs.
    host.setPlaying(id, true);
    host.jump(id, 1.0);
    const auto copy = host.duplicateLoop(id);
    ASSERT_TRUE(copy.ok);
    const auto state = host.getLoopState(copy.value).value;
    EXPECT_EQ(state.loop_id, 2);
    EXPECT_TRUE(state.playing);
    EXPECT_EQ(state.pos, 1.0);
    EXPECT_EQ(state.pan, -0.5);
    EXPECT_TRUE(state.rate_lfo.active);
}

TEST(DefaultRuntimeHostApiTest, PatchesChangeOnlyPresentFields)
{
    DefaultRuntimeHostApi host;
    const int id = host.createLoop(loopOf(4)).value;
    EXPECT_TRUE(host.setLoopProperties(id, {}).ok);
    LoopPropertyPatch patch;
    // Changes the length in use but not alloc_seconds, which stays at the 4 s the loop was created
    // with.
    patch.seconds = 8.0;
    patch.db = -6.0;
    // LFO fields are patched one by one too: a new maximum leaves the period at its default of
    // 2.0.
    patch.start_lfo.max = 2.0;
    patch.rate_lfo.active = true;
    ASSERT_TRUE(host.setLoopProperties(id, patch).ok);
    const auto state = host.getLoopState(id).value;
    EXPECT_EQ(state.seconds, 8.0);
    EXPECT_EQ(state.alloc_seconds, 4.0);
    EXPECT_EQ(state.db, -6.0);
    EXPECT_EQ(state.start_lfo.max, 2.0);
    EXPECT_EQ(state.start_lfo.period, 2.0);
    EXPECT_TRUE(state.rate_lfo.active);
    EXPECT_EQ(state.pre, 1.0);
    // Clearing a loop succeeds without resetting its properties, so the level set above is still
    // there.
    EXPECT_TRUE(host.clearLoop(id).ok);
    EXPECT_EQ(host.getLoopState(id).value.db, -6.0);

    EnginePropertyPatch engine;
    engine.rv_shimmer = 150.0;
    engine.in_db = -3.0;
    ASSERT_TRUE(host.setEngineProperties(engine).ok);
    const auto engineState = host.getEngineState().value;
    EXPECT_EQ(engineState.rv_shimmer, 150.0);
    EXPECT_EQ(engineState.in_db, -3.0);
    EXPECT_EQ(engineState.wet_db, 0.0);
}

TEST(DefaultRuntimeHostApiTest, TempoAcceptsOnlyPositiveValues)
{
    DefaultRuntimeHostApi host;
    // NaN fails every comparison, so the rule has to be "greater than zero or refused". A refusal
    // answers 0 as its value, while the stored tempo stays at 120.
    for (double bad : {0.0, -5.0, std::nan("")})
    {
        const auto result = host.setBpm(bad);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.value, 0.0);
        EXPECT_EQ(result.error, kBpmMustBePositiveError);
        EXPECT_EQ(host.getBpm().value, 120.0);
    }
    EXPECT_EQ(host.setBpm(90).value, 90.0);
    // The engine state must show the tempo set through setBpm.
    EXPECT_EQ(host.getEngineState().value.bpm, 90.0);
}
} // namespace
} // namespace zuli

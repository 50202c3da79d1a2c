/*
 * Runs short Lua snippets against the loop functions in the table k and compares what they print
 * with exact text. The fixture gives each test its own runtime, so loop ids start at 1 and the
 * tempo at 120 bpm. Calls that change state are followed by k.get, k.list or k.bpm, because the
 * printed fields are how the tests see the effect. Two kinds of failure are kept apart: bad values
 * are answered as nil plus a text, while arguments of the wrong type or count for the simpler
 * functions raise a Lua error.
 */
#include "RuntimeFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace zuli
{
namespace
{
using LoopBindingsTest = testing::RuntimeFixture;

// Takes a snapshot of one loop and the tempo, makes all the bad calls in the same runtime, and
// compares the snapshot again at the end. A call that changed something before it failed would
// show up there.
TEST_F(LoopBindingsTest, BadCallsAnswerNilAndTheirTextAndChangeNothing)
{
    struct Case
    {
        const char* call;
        const char* error;
    };
    // Some cases hold two bad options and so fix which one is reported: db_lfo_active comes before
    // pan, but rate comes before db_lfo_active. A short name such as lfo_period is checked even
    // when rate_lfo_period is given, and a bad lfo_active is reported under the name
    // rate_lfo_active. For k.bpm, 0/0 is NaN, which is not above 0 either.
    const Case cases[] = {
        {"k.create(nil)", "k.create expects table options"},
        {"k.create(4)", "k.create expects table options"},
        {"k.create({pan = true})", "k.create options must be numeric"},
        {"k.create({beats = 'many'})", "k.create options must be numeric"},
        {"k.create({rate = {}})", "k.create options must be numeric"},
        {"k.create({db_lfo_min = 'low'})", "k.create options must be numeric"},
        {"k.create({pan = true, db_lfo_active = 1})", "db_lfo_active must be boolean"},
        {"k.create({rate = 'fast', db_lfo_active = 1})", "k.create options must be numeric"},
        {"k.create({rate_lfo_period = 3, lfo_period = 'x'})", "k.create options must be numeric"},
        {"k.create({pan_lfo_active = 'yes'})", "pan_lfo_active must be boolean"},
        {"k.create({length_lfo_active = 0})", "length_lfo_active must be boolean"},
        {"k.create({start_lfo_active = {}})", "start_lfo_active must be boolean"},
        {"k.create({rate_lfo_active = true, lfo_active = 1})", "rate_lfo_active must be boolean"},
        {"k.create({lfo_active = 'on'})", "rate_lfo_active must be boolean"},
        {"k.bpm(0)", "bpm must be > 0"},
        {"k.bpm(-5)", "bpm must be > 0"},
        {"k.bpm(0/0)", "bpm must be > 0"},
        {"k.duplicate(99)", "invalid loop_id"},
        {"k.delete(99)", "invalid loop_id"},
        {"k.clear(99)", "invalid loop_id"},
        {"k.record(99, true)", "invalid loop_id"},
        {"k.play(99, true)", "invalid loop_id"},
        {"k.jump(99, 1)", "invalid loop_id"},
        {"k.jumpn(99, 0.5)", "invalid loop_id"},
        {"k.get(99)", "invalid loop_id"},
        {"k.get(2.5)", "invalid loop_id"},
        {"k.get(2^40)", "invalid loop_id"},
        {"k.set(99, {})", "invalid loop_id"},
        {"k.set(1)", "k.set expects k.set(props) or k.set(loop_id, props)"},
        {"k.set()", "k.set expects k.set(props) or k.set(loop_id, props)"},
        {"k.set('one', {})", "k.set expects k.set(props) or k.set(loop_id, props)"},
        {"k.set({}, {})", "k.set expects k.set(props) or k.set(loop_id, props)"},
        {"k.set(1, {}, {})", "k.set expects k.set(props) or k.set(loop_id, props)"},
        {"k.set({in_db = 'loud'})", "engine property values must be numeric"},
        {"k.set({rv_shimmer_slew = true})", "engine property values must be numeric"},
        {"k.set(1, {pan = 'left'})", "loop property values must be numeric"},
        {"k.set(1, {rate = true})", "loop property values must be numeric"},
        {"k.set(1, {lfo_max = 'x'})", "loop property values must be numeric"},
        {"k.set(1, {beats = 'x'})", "beats must be numeric"},
        {"k.set(1, {pan_lfo_active = 0})", "pan_lfo_active must be boolean"},
        {"k.get(1, 2)", "k.get expects no args or loop_id"},
        {"k.get('one')", "k.get expects no args or loop_id"},
        {"k.get({})", "k.get expects no args or loop_id"},
    };
    // Loop 1 has to exist so that the k.set(1, ...) cases get past the id check and fail on the
    // property; id 99 stays unknown throughout.
    expectRuns("k.create({seconds = 4, pan = 0.25})");
    const std::string before = printed("local s = k.get(1) print(s.seconds, s.pan, s.db, s.playing, k.bpm())");
    for (const auto& c : cases)
    {
        // The error text is an ordinary second result here. If the call raised instead, the print
        // after it would not run.
        const std::string code = std::string("local v, e = ") + c.call + " print(select('#', v, e), v, e)";
        EXPECT_EQ(printed(code), std::string("2\tnil\t") + c.error) << c.call;
    }
    // Still one loop, so none of the refused k.create or k.duplicate calls left a new one behind.
    EXPECT_EQ(printed("print(#k.list())"), "1");
    EXPECT_EQ(printed("local s = k.get(1) print(s.seconds, s.pan, s.db, s.playing, k.bpm())"), before);
}

// Unlike the nil answers above, these calls stop the chunk, so the test uses runtime.run and looks
// at the result itself.
TEST_F(LoopBindingsTest, ArgumentErrorsAreRaised)
{
    const char* calls[] = {"k.duplicate()", "k.delete('x')", "k.jump(1)", "k.jumpn(1, {})", "k.bpm(nil)", "k.record()"};
    for (const char* call : calls)
    {
        const RunResult result = runtime.run(call, "args");
        EXPECT_FALSE(result.ok) << call;
        // Only the common part of the message is matched, since the argument number and function
        // name differ from call to call.
        EXPECT_NE(result.error.find("bad argument"), std::string::npos) << result.error;
    }
}

// Beats above 0 win over seconds, seconds above 0 come next, and otherwise the length is 10
// seconds. At 120 bpm, 8 beats last 8 * 60 / 120 = 4.0 seconds, even with seconds = 3 beside them.
TEST_F(LoopBindingsTest, LoopLengthRule)
{
    struct Case
    {
        const char* options;
        const char* seconds;
    };
    const Case cases[] = {
        {"", "10.0"},
        {"{}", "10.0"},
        {"{beats = 8}", "4.0"},
        {"{beats = 8, seconds = 3}", "4.0"},
        {"{beats = 0, seconds = 3}", "3.0"},
        {"{seconds = -1}", "10.0"},
        {"{seconds = '2.5'}", "2.5"},
        {"{beats = -4}", "10.0"},
    };
    for (const auto& c : cases)
    {
        // Both lengths are printed because a new loop is allocated at just the length it plays.
        const std::string code =
            std::string("local id = k.create(") + c.options + ") local s = k.get(id) print(s.seconds, s.alloc_seconds)";
        EXPECT_EQ(printed(code), std::string(c.seconds) + "\t" + c.seconds) << c.options;
    }
    // Beats are converted with the tempo in force at creation: 3 * 60 / 90 = 2.0 seconds.
    expectRuns("k.bpm(90)");
    EXPECT_EQ(printed("print(k.get(k.create({beats = 3})).seconds)"), "2.0");
}

// The short names lfo_period, lfo_min, lfo_max and lfo_active stand in for their rate_lfo_ forms,
// and options that are left out take defaults.
TEST_F(LoopBindingsTest, CreateFillsOptionsAndRateLfoAliases)
{
    EXPECT_EQ(printed("local s = k.get(k.create({pan = '0.5', db = -6, pan_lfo_active = true, start_lfo_max = 3}))\n"
                      "print(s.pan, s.db, s.pan_lfo_active, s.start_lfo_max, s.pre, s.rec, s.rate, s.rate_lfo_min)"),
              "0.5\t-6.0\ttrue\t3.0\t1.0\t1.0\t1.0\t1.0");
    struct Case
    {
        const char* options;
        const char* expected;
    };
    // Where both forms are given, the full name wins. The last case shows that being present is
    // what counts, not being true: rate_lfo_active = false holds against lfo_active = true.
    const Case cases[] = {
        {"{lfo_period = 4}", "4.0\t1.0\t1.0\tfalse"},
        {"{rate_lfo_period = 3, lfo_period = 4}", "3.0\t1.0\t1.0\tfalse"},
        {"{lfo_min = 0.5, lfo_max = 2, lfo_active = true}", "2.0\t0.5\t2.0\ttrue"},
        {"{rate_lfo_active = false, lfo_active = true}", "2.0\t1.0\t1.0\tfalse"},
    };
    for (const auto& c : cases)
    {
        const std::string code = std::string("local s = k.get(k.create(") + c.options +
                                 ")) print(s.rate_lfo_period, s.rate_lfo_min, s.rate_lfo_max, s.rate_lfo_active)";
        EXPECT_EQ(printed(code), c.expected) << c.options;
    }
}

// An id is not handed out again after a delete. With loop 2 gone the next create answers 4, and
// the duplicate takes its id from the same count. The steps depend on each other and must stay in
// this order.
TEST_F(LoopBindingsTest, IdsCountUpAcrossDeletes)
{
    EXPECT_EQ(printed("print(k.create(), k.create(), k.create())"), "1\t2\t3");
    EXPECT_EQ(printed("print(k.delete(2)) print(table.concat(k.list(), ','))"), "true\n1,3");
    EXPECT_EQ(printed("print(k.create(), k.duplicate(1))"), "4\t5");
    EXPECT_EQ(printed("print(table.concat(k.list(), ','), k.clear(3))"), "1,3,4,5\ttrue");
    // The empty list is still a table: its length is 0 and next finds no entry in it.
    EXPECT_EQ(printed("k.delete(1) k.delete(3) k.delete(4) k.delete(5) print(#k.list(), next(k.list()))"), "0\tnil");
}

TEST_F(LoopBindingsTest, TransportAndJumps)
{
    expectRuns("k.create({seconds = 4})");
    // The number 1 counts as true, as any Lua value but nil and false does.
    EXPECT_EQ(printed("k.play(1, true) k.record(1, 1) local s = k.get(1) print(s.playing, s.recording)"), "true\ttrue");
    // A missing boolean counts as false.
    EXPECT_EQ(printed("k.play(1) local s = k.get(1) print(s.playing, s.recording)"), "false\ttrue");
    EXPECT_EQ(printed("k.jump(1, -1) local s = k.get(1) print(s.pos, s.pos_norm)"), "3.0\t0.75");
    EXPECT_EQ(printed("k.jump(1, 10) local s = k.get(1) print(s.pos, s.pos_norm)"), "2.0\t0.5");
    EXPECT_EQ(printed("k.jumpn(1, 0.25) local s = k.get(1) print(s.pos, s.pos_norm)"), "1.0\t0.25");
}

TEST_F(LoopBindingsTest, SetTakesTheEngineAndTheLoopForms)
{
    expectRuns("k.create({seconds = 4})");
    // The call answers true, yet the tempo stays at 120.0: bpm is not set by way of k.set.
    EXPECT_EQ(printed("print(k.set({bpm = 10}), k.get().bpm)"), "true\t120.0");
    EXPECT_EQ(printed("k.set({in_db = -6, rv_shimmer = '50', rv_mod_depth_slew = 1}) local e = k.get()\n"
                      "print(e.in_db, e.rv_shimmer, e.rv_mod_depth_slew, e.wet_db)"),
              "-6.0\t50.0\t1.0\t0.0");
    // With beats not above 0, seconds decides. The allocation keeps the 4.0 seconds from creation
    // although the loop now claims 5.0.
    EXPECT_EQ(printed("k.set(1, {beats = -2, seconds = 5}) local s = k.get(1) print(s.seconds, s.alloc_seconds)"),
              "5.0\t4.0");
    // The id may be a numeric string. Two beats at 120 bpm give 1.0 second and win over seconds =
    // 5, and lfo_active arrives in rate_lfo_active.
    EXPECT_EQ(printed("k.set('1', {beats = 2, seconds = 5, lfo_active = true, db_lfo_period = 8}) local s = k.get(1)\n"
                      "print(s.seconds, s.rate_lfo_active, s.db_lfo_period)"),
              "1.0\ttrue\t8.0");
    // A length that is not above 0 passes through in this form.
    EXPECT_EQ(printed("k.set(1, {seconds = -3}) print(k.get(1).seconds)"), "-3.0");
}

// The two counts pin the size of the loop table and the engine table, so adding or removing a
// state field means changing them. The names beats and lfo_period are accepted as input only and
// read back as nil.
TEST_F(LoopBindingsTest, GetAnswersEveryStateField)
{
    expectRuns("k.create()");
    EXPECT_EQ(printed("local function count(t) local n = 0 for _ in pairs(t) do n = n + 1 end return n end\n"
                      "local s = k.get(1) print(count(s), count(k.get()), math.type(s.loop_id), math.type(s.pos),\n"
                      "s.beats, s.lfo_period, type(s.db_lfo_active))"),
              "38\t23\tinteger\tfloat\tnil\tnil\tboolean");
}

// The tempo passes one way: k.bpm sets host and clock together, and a refused value leaves both at
// 90.0. The clock is changed last because from then on the two differ.
TEST_F(LoopBindingsTest, BpmSetsTheHostAndTheClockTempo)
{
    EXPECT_EQ(printed("print(k.bpm())"), "120.0");
    EXPECT_EQ(printed("print(k.bpm(90), k.bpm(), zuli.clock_get_tempo())"), "90.0\t90.0\t90.0");
    EXPECT_EQ(printed("k.bpm(-1) print(k.bpm(), zuli.clock_get_tempo())"), "90.0\t90.0");
    // The clock's own tempo does not reach the host.
    EXPECT_EQ(printed("zuli.clock_internal_set_tempo(60) print(k.bpm(), zuli.clock_get_tempo())"), "90.0\t60.0");
}
} // namespace
} // namespace zuli

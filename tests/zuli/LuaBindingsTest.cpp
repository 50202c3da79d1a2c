/*
 * Checks the bindings under the Lua libraries: print, the zuli.clock_ functions and the
 * zuli.metro_ functions. Scripts run in the fixture's runtime, and effects are read from the
 * captured console lines or directly from the scheduler and the metro table. Time is moved by hand
 * through clock, and metro callbacks come out when runtime.tick() is called after it.
 */
#include "LuaBindings.h"

#include "RuntimeFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace zuli
{
namespace
{
using LuaBindingsTest = testing::RuntimeFixture;

TEST_F(LuaBindingsTest, PrintJoinsConvertedValuesWithTabs)
{
    struct Case
    {
        const char* args;
        std::string expected;
    };
    // The string with the zero byte is built with an explicit length of 7 (a, zero, b, tab, 3,
    // point, 0), since a plain literal would end at the zero.
    const Case cases[] = {
        {"1, 2.5, nil, true", "1\t2.5\tnil\ttrue"},
        {"", ""},
        {"'a\\0b', 3.0", std::string("a\0b\t3.0", 7)},
        {"setmetatable({}, {__tostring = function() return 'custom' end})", "custom"},
        {"setmetatable({}, {__name = 'Thing'})", "Thing: "},
    };
    for (const auto& c : cases)
    {
        const std::string out = printed(std::string("print(") + c.args + ")");
        // Only the beginning is compared, because Lua puts an address that varies after "Thing: ".
        EXPECT_EQ(out.substr(0, c.expected.size()), c.expected) << c.args;
    }
    // The comma operator runs the script first and then takes the console, so the line's channel
    // can be checked as well as its text.
    const auto lines = (runtime.run("print('x')", "p"), takeConsole());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, "stdout");
}

TEST_F(LuaBindingsTest, PrintFallsSilentWithoutTheRuntimeGlobal)
{
    // Overwriting __zuli_host silences print for the later run too. Its arguments are still
    // converted, so an error raised in __tostring fails that run; level 0 keeps a position out of
    // the message.
    EXPECT_EQ(printed("__zuli_host = 1 print('gone')"), "");
    const RunResult result =
        runtime.run("print(setmetatable({}, {__tostring = function() error('no text', 0) end}))", "p");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "no text");
}

TEST_F(LuaBindingsTest, ClockSourceSwitchesAndReportsMidi)
{
    expectRuns("zuli.clock_set_source(1)");
    EXPECT_EQ(runtime.clockScheduler().getSource(), ClockSource::Midi);
    const auto lines = takeConsole();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, "info");
    EXPECT_EQ(lines[0].second, "clock source 'midi' is unsupported in first pass");
    expectRuns("zuli.clock_set_source(0)");
    EXPECT_EQ(runtime.clockScheduler().getSource(), ClockSource::Internal);

    const RunResult bad = runtime.run("\nzuli.clock_set_source(2)", "src");
    EXPECT_EQ(bad.error, "[string \"src\"]:2: invalid clock source");
}

TEST_F(LuaBindingsTest, ClockFunctionsDriveTheScheduler)
{
    // The first argument is the id by which clock_cancel(4) later finds its entry, bringing the
    // count from 3 to 2.
    expectRuns("zuli.clock_schedule_sleep(3, 1) zuli.clock_schedule_sync(4, 1) zuli.clock_schedule_sync(5, 2, 0.5)");
    EXPECT_EQ(runtime.clockScheduler().pendingCount(), 3u);
    expectRuns("zuli.clock_cancel(4)");
    EXPECT_EQ(runtime.clockScheduler().pendingCount(), 2u);
    // At 120 bpm, 1.5 seconds are 3 beats.
    clock.advance(1.5);
    EXPECT_EQ(printed("print(zuli.clock_get_time_beats(), zuli.clock_get_tempo())"), "3.0\t120.0");
    expectRuns("zuli.clock_internal_set_tempo(0) zuli.clock_internal_set_tempo(60)");
    EXPECT_EQ(runtime.clockScheduler().getTempo(), 60.0);
    expectRuns("zuli.clock_internal_stop()");
    EXPECT_EQ(printed("print(zuli.clock_get_time_beats())"), "0.0");
}

TEST_F(LuaBindingsTest, MetroIndicesCountFromOne)
{
    expectRuns("metro = { event = { tick = function(i, s) print(i, s) end } }");
    struct Case
    {
        const char* start;
        const char* ticks;
    };
    // The period equals the advance below, so one tick is due per start. Index 0 is served as
    // metro 1, and the stage reported is one above the starting stage: 2 gives 3. A metro stopped
    // or cleared before its time prints nothing.
    const Case cases[] = {
        {"zuli.metro_start(0, 0.5, 1, 0)", "1\t1"},
        {"zuli.metro_start(1, 0.5, 1, 0)", "1\t1"},
        {"zuli.metro_start(3, 0.5, 1, 2)", "3\t3"},
        {"zuli.metro_start(2, 0.5, -1, 0) zuli.metro_stop(2)", ""},
        {"zuli.metro_start(2, 0.5, -1, 0) zuli.metro_clear()", ""},
    };
    for (const auto& c : cases)
    {
        expectRuns(c.start);
        clock.advance(0.5);
        runtime.tick();
        std::string out;
        for (const auto& line : takeConsole())
            out += line.second;
        EXPECT_EQ(out, c.ticks) << c.start;
    }
    const RunResult missing = runtime.run("zuli.metro_start(1, 0.5)", "m");
    EXPECT_NE(missing.error.find("bad argument #3"), std::string::npos) << missing.error;
}

// The extreme 64-bit values must neither raise an error nor lose the call: one sleep is left
// pending and one metro running.
TEST_F(LuaBindingsTest, OutOfRangeIntegersSaturate)
{
    expectRuns("zuli.clock_schedule_sleep(math.maxinteger, 0) zuli.metro_start(math.mininteger, 0.5, math.maxinteger, "
               "math.maxinteger)");
    EXPECT_EQ(runtime.clockScheduler().pendingCount(), 1u);
    EXPECT_EQ(runtime.metroTable().runningCount(), 1u);
}
} // namespace
} // namespace zuli

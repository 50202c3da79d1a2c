/*
 * Runs Lua chunks through the runtime and checks what its host can rely on: a level stack, the
 * form of error texts, what a reset keeps, and how a running chunk is ended. Work that scripts
 * schedule is driven by hand: a chunk registers a sleep or a metro, the test advances the
 * simulated clock, and tick() then calls the script's handlers. Their output and errors are taken
 * from the console afterwards, and taking them empties it for the next check.
 */
#include "LuaRuntime.h"

#include "LuaReference.h"
#include "RuntimeFixture.h"

#include <lua.hpp>

#include <gtest/gtest.h>

#include <string>

namespace zuli
{
namespace
{
using LuaRuntimeTest = testing::RuntimeFixture;

// Compares the height of the Lua stack before and after 700 runs. Had the results of the
// successful runs alone stayed, 1500 values would be left on it.
TEST_F(LuaRuntimeTest, ResultsNeverAccumulateOnTheStack)
{
    const int height = lua_gettop(runtime.luaState());
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(runtime.run("return 1, 2, 3", "many").ok);
    for (int i = 0; i < 100; ++i)
    {
        // The two failures take different ways out: the first is raised while the chunk runs, the
        // second while it is compiled, so a value left behind on either path shows.
        ASSERT_FALSE(runtime.run("error('x')", "fails").ok);
        ASSERT_FALSE(runtime.run("this is not lua", "bad").ok);
    }
    EXPECT_EQ(lua_gettop(runtime.luaState()), height);
}

// Pins the whole error text. Lua shows a chunk name without a leading = or @ as [string "name"],
// and error() adds the position unless its level is 0, which is why 'plain' stands alone. An error
// value that is not text is described by its type.
TEST_F(LuaRuntimeTest, ErrorsCarryTheChunkNameAndATraceback)
{
    struct Case
    {
        const char* code;
        // False for the syntax error: nothing was running yet, so the traceback stays empty.
        bool hasTraceback;
        std::string error;
    };
    const Case cases[] = {
        {"local x = = 1", false, "[string \"main.lua\"]:1: unexpected symbol near '='"},
        {"\nerror('boom')", true, "[string \"main.lua\"]:2: boom"},
        {"error('plain', 0)", true, "plain"},
        {"error({})", true, "(error object is a table value)"},
        {"error()", true, "(error object is a nil value)"},
    };
    for (const auto& c : cases)
    {
        const RunResult result = runtime.run(c.code, "main.lua");
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error) << c.code;
        // The expected traceback is the message, a newline and the heading. No stack frames follow
        // it, since the error is raised in the main chunk.
        EXPECT_EQ(result.traceback, c.hasTraceback ? c.error + "\nstack traceback:" : "") << c.code;
    }
}

// Lua compiles a whole chunk before running any of it, so the valid first line must have no effect
// although the mistake is on the second.
TEST_F(LuaRuntimeTest, SyntaxErrorRunsNothingOfTheChunk)
{
    EXPECT_FALSE(runtime.run("touched = true\nlocal = 1", "c").ok);
    EXPECT_EQ(printed("print(touched)"), "nil");
}

TEST_F(LuaRuntimeTest, PrecompiledChunksAreRefused)
{
    // The bytes are a genuine dump of a harmless chunk, so the refusal is due to the binary form
    // and not to damaged content.
    const RunResult result = runtime.run(testing::precompiledChunk("return 42"), "binary");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("attempt to load a binary chunk"), std::string::npos) << result.error;
}

TEST_F(LuaRuntimeTest, AllStandardLibrariesAreOpen)
{
    EXPECT_EQ(printed("print(type(package), type(coroutine), type(debug), type(io), type(math), type(os), "
                      "type(string), type(table), type(utf8), type(_G))"),
              "table\ttable\ttable\ttable\ttable\ttable\ttable\ttable\ttable\ttable");
}

// A reset drops what belongs to the script, here a global, a sleeping coroutine and a metro, while
// the created object and the tempo outlive it. The next create() answers 2, so numbering goes on
// too.
TEST_F(LuaRuntimeTest, ResetReplacesTheStateAndKeepsHostAndTempo)
{
    // The clock stands still in this test and the metro has no limit (-1), so neither the sleep
    // nor the metro could have ended by itself before the counts are read.
    expectRuns("kept = 1; k.create(); k.bpm(90); zuli.clock_schedule_sleep(1, 10); zuli.metro_start(1, 1, -1, 0)");
    runtime.reset();
    EXPECT_EQ(runtime.clockScheduler().pendingCount(), 0u);
    EXPECT_EQ(runtime.metroTable().runningCount(), 0u);
    EXPECT_EQ(printed("print(kept, #k.list(), k.bpm(), zuli.clock_get_tempo())"), "nil\t1\t90.0\t90.0");
    EXPECT_EQ(printed("print(k.create())"), "2");
}

TEST_F(LuaRuntimeTest, TickResumesDueCoroutinesThroughClockResume)
{
    expectRuns("clock = { resume = function(id, value) print('resume', id, math.type(value), value) end }\n"
               "zuli.clock_schedule_sleep(7, 0.5)");
    // 0.4 s is short of the 0.5 s sleep; the further 0.1 s makes it due.
    clock.advance(0.4);
    runtime.tick();
    EXPECT_TRUE(takeConsole().empty());
    clock.advance(0.1);
    runtime.tick();
    const auto lines = takeConsole();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].second.rfind("resume\t7\tfloat\t", 0), 0u) << lines[0].second;
    // "resume", "7" and "float" with their three tabs take 15 characters, so the time begins at
    // index 15. It is the clock's current time in seconds, not the length of the sleep.
    EXPECT_NEAR(std::stod(lines[0].second.substr(15)), clock.seconds(), 1e-3);
}

// The metro is started at stage 0 and the script sees stages 1 to 4. Ten steps of one period each
// go six past the limit, so surplus ticks would show up in the text.
TEST_F(LuaRuntimeTest, TickDeliversMetroTicksWithOneBasedNumbers)
{
    expectRuns("metro = { event = { tick = function(i, stage) print(i, stage) end } }\n"
               "zuli.metro_start(1, 0.25, 4, 0)");
    std::string all;
    for (int step = 0; step < 10; ++step)
    {
        clock.advance(0.25);
        runtime.tick();
        for (const auto& line : takeConsole())
            all += line.second + ";";
    }
    EXPECT_EQ(all, "1\t1;1\t2;1\t3;1\t4;");
}

// A failure gives the Lua message first and then a fixed line naming the callback. Where there is
// no function to call and no error was raised, the fixed line stands alone.
TEST_F(LuaRuntimeTest, FailingCallbacksReportTwiceAndAreNotRetried)
{
    struct Case
    {
        const char* setup;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"clock = { resume = function() error('bad resume') end }; zuli.clock_schedule_sleep(1, 0)",
         {"[string \"test\"]:1: bad resume", "clock.resume callback failed"}},
        {"clock = nil; zuli.clock_schedule_sleep(1, 0)", {"clock.resume callback failed"}},
        {"setmetatable(_G, { __index = function() error('no globals') end }); clock = nil; "
         "zuli.clock_schedule_sleep(1, 0)",
         {"[string \"test\"]:1: no globals", "clock.resume callback failed"}},
        {"metro = { event = {} }; zuli.metro_start(1, 0.5, 1, 0)", {"metro.event.tick callback failed"}},
        {"metro = { event = { tick = function() error('bad tick', 0) end } }; zuli.metro_start(1, 0.5, 1, 0)",
         {"bad tick", "metro.event.tick callback failed"}},
    };
    for (const auto& c : cases)
    {
        // A fresh state for each case: the metatable that one of them puts on _G would otherwise
        // spoil the lookups of the next.
        runtime.reset();
        expectRuns(c.setup);
        clock.advance(0.5);
        runtime.tick();
        EXPECT_EQ(takeErrors(), c.errors) << c.setup;
        // Neither the sleep nor the metro with a count of 1 has anything further due, so an error
        // now would mean that the failed callback was tried again.
        clock.advance(0.5);
        runtime.tick();
        EXPECT_TRUE(takeErrors().empty()) << c.setup;
    }
}

// Transport handlers run inside the call that starts or stops the clock, without a tick(), and the
// beat count is back at 0.0 when start is called. A failing handler reports its own message alone,
// without the second line that resume and metro failures get.
TEST_F(LuaRuntimeTest, TransportCallsTheScriptsHandlers)
{
    expectRuns("zuli.clock_internal_start()");
    EXPECT_TRUE(takeErrors().empty());
    EXPECT_EQ(printed("clock = { transport = { start = function() print('start', zuli.clock_get_time_beats()) end, "
                      "stop = function() print('stop') end } }\n"
                      "zuli.clock_internal_stop(); zuli.clock_internal_start()"),
              "stop\nstart\t0.0");
    expectRuns("clock.transport.stop = function() error('jammed', 0) end; zuli.clock_internal_stop()");
    EXPECT_EQ(takeErrors(), std::vector<std::string>{"jammed"});
}

TEST_F(LuaRuntimeTest, InterruptEndsAChunkThatNeverReturnsAndLaterRunsWork)
{
    const RunResult result = runUntilEnded("print('started') while true do end", &LuaRuntime::interrupt);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find(LuaRuntime::kInterruptedMessage), std::string::npos) << result.error;
    // The loop is long enough that an interrupt left pending would have time to hit it, which a
    // chunk returning at once might escape.
    EXPECT_TRUE(runtime.run("local n = 0 for i = 1, 100000 do n = n + i end", "after").ok);
}

// Unlike an interrupt, a stop is final. The chunk catches errors in an endless loop, so the stop
// has to get past pcall, and a later run is refused with exactly the stop message, without a chunk
// position.
TEST_F(LuaRuntimeTest, StopEndsAChunkThatSwallowsErrorsAndRefusesLaterRuns)
{
    const RunResult result = runUntilEnded("print('started') while true do pcall(function() while true do end end) end",
                                           &LuaRuntime::requestStop);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find(LuaRuntime::kStoppedMessage), std::string::npos) << result.error;
    EXPECT_EQ(runtime.run("return 1", "after").error, LuaRuntime::kStoppedMessage);
}
} // namespace
} // namespace zuli

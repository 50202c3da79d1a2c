/*
 * Checks the Lua side of the runtime: clock coroutines, metros, the embedded modules and the
 * loader behind require. Most tests run a piece of Lua through the fixture, advance its manual
 * clock and call tick, which resumes due coroutines and fires due metros. Output is then read back
 * as console lines and failures as error lines, and the take calls empty what they return. The
 * clock must move before tick, because tick works from the current reading.
 */
#include "CoreLibraries.h"

#include "EmbeddedLua.h"
#include "RuntimeFixture.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace zuli
{
namespace
{
using CoreLibrariesTest = testing::RuntimeFixture;

TEST(EmbeddedLuaTest, ModulesAreFoundByExactName)
{
    ASSERT_EQ(embeddedModuleCount(), 4u);
    // The names stand in the order of the embedded table, so adding a module means changing both
    // this list and the count above.
    const char* names[] = {"lattice", "musicutil", "sequins", "util"};
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(embeddedModules()[i].name, names[i]);
        EXPECT_EQ(embeddedModules()[i].chunkName, std::string("@core/") + names[i] + ".lua");
        EXPECT_FALSE(embeddedModules()[i].source.empty());
        // Compares addresses: the lookup returns the table's own entry, not a copy.
        EXPECT_EQ(findEmbeddedModule(names[i]), &embeddedModules()[i]);
    }
    // A shortened name, a trailing space and an empty name must all miss.
    EXPECT_EQ(findEmbeddedModule("uti"), nullptr);
    EXPECT_EQ(findEmbeddedModule("util "), nullptr);
    EXPECT_EQ(findEmbeddedModule(""), nullptr);
    EXPECT_FALSE(embeddedClockMetroScript().empty());
    EXPECT_FALSE(embeddedCoreScript().empty());
}

TEST_F(CoreLibrariesTest, ClockRunHandsOutIdsFromOneInEveryState)
{
    EXPECT_EQ(printed("print(clock.run(function() end), clock.run(function() end), clock.run(function() end))"),
              "1\t2\t3");
    // A coroutine that ends at once leaves nothing behind.
    EXPECT_EQ(printed("print(next(clock.threads))"), "nil");
    EXPECT_EQ(runtime.clockScheduler().pendingCount(), 0u);
    // A reset starts over with a fresh library state, so the next id is 1 again although three
    // were handed out before.
    runtime.reset();
    EXPECT_EQ(printed("print(clock.run(function() clock.sleep(1) end), type(clock.transport.start))"), "1\tnil");
}

TEST_F(CoreLibrariesTest, SleepingCoroutineWakesWithTheSteadyClockSeconds)
{
    expectRuns("clock.run(function() for i = 1, 3 do local t = clock.sleep(0.5) print('woke', i, t) end end)");
    std::vector<std::string> lines;
    // Forty steps of 0.05 s cover 2 s, enough for three sleeps of 0.5 s, each starting when the
    // one before it has woken.
    for (int step = 0; step < 40; ++step)
    {
        clock.advance(0.05);
        runtime.tick();
        for (const auto& [stream, text] : takeConsole())
        {
            lines.push_back(text);
            // print puts tabs between its arguments, so the wake time is whatever follows the last
            // one. It must match the clock, which has not moved since the tick.
            const double woke = std::stod(text.substr(text.rfind('\t') + 1));
            EXPECT_NEAR(woke, clock.seconds(), 1e-6);
        }
        // Step 9 is the tenth, so 0.5 s have passed and exactly the first sleep is over.
        if (step == 9)
        {
            EXPECT_EQ(lines.size(), 1u);
        }
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].rfind("woke\t3\t", 0), 0u);
    EXPECT_EQ(printed("print(next(clock.threads))"), "nil");
}

TEST_F(CoreLibrariesTest, SyncingCoroutineStaysOnTheBeatGrid)
{
    clock.advance(1.6); // beat 3.2 at 120 bpm
    expectRuns("clock.run(function() while true do print('beat', clock.sync(1)) end end)");
    std::vector<double> beats;
    for (int step = 0; step < 120; ++step)
    {
        clock.advance(0.01);
        runtime.tick();
        // Skips the five characters of "beat" and its tab.
        for (const auto& line : takeConsole())
            beats.push_back(std::stod(line.second.substr(5)));
    }
    // 1.2 s more is 2.4 beats: the wake-ups at 4 and 5 only.
    ASSERT_EQ(beats.size(), 2u);
    // One step of 0.01 s is 0.02 beats, so a wake-up can be seen that much after its grid point.
    // The tolerance of 0.03 covers this.
    EXPECT_NEAR(beats[0], 4.0, 0.03);
    EXPECT_NEAR(beats[1], 5.0, 0.03);
}

TEST_F(CoreLibrariesTest, CoroutineErrorsReachTheirCaller)
{
    // clock.run starts the coroutine at once, so an error before its first sleep fails the run
    // itself. After a sleep the coroutine is resumed by tick, and the error goes to the error
    // output instead.
    const RunResult first = runtime.run("clock.run(function() error('early', 0) end)", "c");
    EXPECT_FALSE(first.ok);
    EXPECT_NE(first.error.find("early"), std::string::npos);

    expectRuns("clock.run(function() clock.sleep(0.1) error('late', 0) end)");
    clock.advance(0.1);
    runtime.tick();
    const auto errors = takeErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("late"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[1], "clock.resume callback failed");
    // A failed coroutine is finished: more time and another tick must not report it again.
    clock.advance(1.0);
    runtime.tick();
    EXPECT_TRUE(takeErrors().empty());
}

TEST_F(CoreLibrariesTest, ClockSourcesAndTransport)
{
    // A known but unsupported source only prints a notice and the run goes on, while an unknown
    // name further down raises an error.
    expectRuns("clock.set_source('midi')");
    const auto lines = takeConsole();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              (std::pair<std::string, std::string>{"info", "clock source 'midi' is unsupported in first pass"}));
    expectRuns("clock.set_source('internal')");
    EXPECT_EQ(runtime.clockScheduler().getSource(), ClockSource::Internal);
    const RunResult bad = runtime.run("clock.set_source('foo')", "c");
    EXPECT_NE(bad.error.find("unknown clock source: foo"), std::string::npos) << bad.error;

    // Stop is called before start, hence "halt" before "go". A beat at 120 bpm lasts 60 / 120 =
    // 0.5 s.
    EXPECT_EQ(printed("clock.transport.start = function() print('go') end\n"
                      "clock.transport.stop = function() print('halt') end\n"
                      "clock.internal.stop() clock.internal.start() print(clock.get_beat_sec())"),
              "halt\ngo\n0.5");
}

TEST_F(CoreLibrariesTest, ClearCancelsEveryCoroutineAndTheTransport)
{
    // The sleep and the sync each leave a wake-up pending, so a count of zero shows that clear
    // drops both kinds. The transport handler must go as well.
    expectRuns("clock.run(function() clock.sleep(1) end) clock.run(function() clock.sync(4) end)\n"
               "clock.transport.start = print clock.clear()");
    EXPECT_EQ(runtime.clockScheduler().pendingCount(), 0u);
    EXPECT_EQ(printed("print(next(clock.threads), clock.transport.start)"), "nil\tnil");
}

TEST_F(CoreLibrariesTest, MetrosTickThroughTheEventHandler)
{
    expectRuns("metro.event.tick = function(i, stage) print(i, stage) end metro.start(1, 0.25, 4, 0)");
    std::string ticks;
    // Twenty steps give time for twenty ticks, but the metro was started with a count of 4 and
    // must fall silent after the fourth.
    for (int step = 0; step < 20; ++step)
    {
        clock.advance(0.25);
        runtime.tick();
        for (const auto& line : takeConsole())
            ticks += line.second + ";";
    }
    EXPECT_EQ(ticks, "1\t1;1\t2;1\t3;1\t4;");
    expectRuns("metro.start(2, 0.5, -1, 0) metro.stop(2) metro.start(3, 0.5, -1, 0) metro.clear()");
    EXPECT_EQ(runtime.metroTable().runningCount(), 0u);
    runtime.reset();
    // The reset replaces the handler set above with one that can be called and prints nothing.
    EXPECT_EQ(printed("print(metro.event.tick(1, 1))"), "");
}

TEST_F(CoreLibrariesTest, LibrariesAreLoadedIntoGlobals)
{
    // Lua compares tables by identity, so "true" means that require returns the very table held in
    // the global, not a second copy with its own state. The number 12345 is measured as text, five
    // characters.
    EXPECT_EQ(printed("print(util == require('util'), musicutil == MusicUtil, musicutil == require('musicutil'),\n"
                      "S == sequins, S == require('sequins'), Lattice == lattice, lattice == require('lattice'),\n"
                      "type(params.set), _norns.screen_text_extents(12345))"),
              "true\ttrue\ttrue\ttrue\ttrue\ttrue\ttrue\tfunction\t5");
}

TEST_F(CoreLibrariesTest, LoaderRefusesUnknownAndEmptyNames)
{
    const RunResult unknown = runtime.run("require('nosuchmodule')", "r");
    EXPECT_NE(unknown.error.find("module 'nosuchmodule' not found"), std::string::npos) << unknown.error;
    // The loader goes by the name it is given, not by the key it is stored under, so the entry for
    // util reports the other name as missing.
    const RunResult direct = runtime.run("package.preload.util('nosuchmodule')", "r");
    EXPECT_NE(direct.error.find("embedded core module not found: nosuchmodule"), std::string::npos) << direct.error;
    const RunResult empty = runtime.run("package.preload.util('')", "r");
    EXPECT_NE(empty.error.find("embedded core module name is empty"), std::string::npos) << empty.error;
}

TEST_F(CoreLibrariesTest, NormsTimeIsElapsedSteadyTime)
{
    EXPECT_EQ(printed("local s, us = _norns.get_time() print(math.type(s), math.type(us), us < 1000000)"),
              "integer\tinteger\ttrue");
    // t0 has to be a global, because each call runs a separate chunk and a local would be gone by
    // the next one.
    EXPECT_EQ(printed("t0 = util.time()"), "");
    clock.advance(2.25);
    EXPECT_EQ(printed("print(string.format('%.3f', util.time() - t0))"), "2.250");
}

// A folder on the module path holds its own util.lua and an extra module.
TEST(CoreLibrariesPathTest, ExtraPathAddsModulesButNeverShadowsEmbeddedOnes)
{
    const kovo::testing::TemporaryDirectory temporary;
    const auto& folder = temporary.path();
    // The embedded util has no field named fake, so "nil" in the output shows that it won over
    // this file.
    std::ofstream(folder / "util.lua") << "return { fake = true }\n";
    std::ofstream(folder / "extra.lua") << "return { answer = 42 }\n";
    ::setenv("ZULI_CORE_LUA_PATH", folder.c_str(), 1);
    // Declared outside the block because the console callback writes to it by reference, so it has
    // to outlive the runtime.
    std::string out;
    {
        LuaRuntime runtime;
        runtime.setConsoleCallback([&](const std::string&, const std::string& text) { out += text + ";"; });
        EXPECT_TRUE(runtime.run("print(require('util').fake, require('extra').answer)", "p").ok);
    }
    ::unsetenv("ZULI_CORE_LUA_PATH");
    EXPECT_EQ(out, "nil\t42;");
}
} // namespace
} // namespace zuli

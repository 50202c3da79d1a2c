/*
 * Tests the Lua Lattice library in two ways. Most cases switch auto off and call pulse by hand, so
 * firings can be given as exact pulse counts, independent of time. The last test leaves auto on
 * and moves the manual clock in small steps, which also covers the coroutine that drives the
 * pulses and its removal.
 */
#include "LuaExpressionCase.h"

#include <gtest/gtest.h>

#include <string>

namespace zuli
{
namespace
{
using testing::ExpressionCase;
using LuaLatticeTest = testing::LuaLibraryFixture;

// A lattice pulsed by hand, recording the transport count of every firing per sprocket.
const char* kManual = "function fired_after(pulses, ...) local l = Lattice:new{auto = false} local fired = {}\n"
                      "for _, args in ipairs({...}) do args.action = function(t) fired[#fired + 1] = t end\n"
                      "l:new_sprocket(args) end l:start() for i = 1, pulses do l:pulse() end\n"
                      "return table.concat(fired, ' ') end";

// At 96 pulses per quarter note a whole note has 384 pulses, so a division of 1/4 fires every 96,
// beginning at count 0. Swing moves each second firing inside its pair: 60 percent of 192 pulses
// is 115.2, giving 115 and then 307. A swing of 150 acts as 100, and a delay of 0.5 shifts each
// firing by half a division, 48 pulses.
TEST_F(LuaLatticeTest, SprocketsFireOnTheirDivisionWithSwingAndDelay)
{
    const ExpressionCase cases[] = {
        {"fired_after(400, {division = 1/4})", "0 96 192 288 384"},
        {"fired_after(400, {division = 1/8})", "0 48 96 144 192 240 288 336 384"},
        {"fired_after(400, {division = 1/4, swing = 60})", "0 115 192 307 384"},
        {"fired_after(400, {division = 1/4, swing = 150})", "0 192 193 384 385"},
        {"fired_after(300, {division = 1/4, delay = 0.5})", "48 144 240"},
        {"fired_after(300, {division = 1/4, enabled = false})", ""},
    };
    expectPrinted(cases, kManual);
}

TEST_F(LuaLatticeTest, LatticeAndSprocketControls)
{
    // Out-of-range settings are pulled back: order 9 to 5, swing 140 to 100, delay -1 to 0. A new
    // delay waits in delay_new until the next pulse moves it to delay. A lattice that was not
    // started ignores pulse, so transport stays 0. In the stop case the 200 pulses add nothing,
    // and the 100 after toggle bring one more firing.
    const ExpressionCase cases[] = {
        {"(function() local l = Lattice:new() local a = l:new_sprocket() local b = l:new_sprocket{order = 9}\n"
         "return a.id, b.id, a.order, b.order, a.division, a.swing, a.phase, l.ppqn, l.auto end)()",
         "101\t102\t3\t5\t0.25\t50\t96.0\t96\ttrue"},
        {"(function() local l = Lattice.new{ppqn = 24, auto = false} l:pulse() return l.transport, l.ppqn, l.auto "
         "end)()",
         "0\t24\tfalse"},
        {"(function() local l = Lattice:new{auto = false} local order = {}\n"
         "l:new_sprocket{order = 5, action = function() order[#order + 1] = 'late' end}\n"
         "l:new_sprocket{order = 1, action = function() order[#order + 1] = 'early' end}\n"
         "l:start() l:pulse() return table.concat(order, ' ') end)()",
         "early late"},
        {"(function() local l = Lattice:new{auto = false} local s = l:new_sprocket() l:start() l:pulse()\n"
         "s:destroy() l:pulse() return l.sprockets[s.id] == nil, #l.sprocket_ordering[3] end)()",
         "true\t0"},
        {"(function() local l = Lattice:new{auto = false} local n = 0 local s = l:new_sprocket{action = function() n = "
         "n + 1 end}\n"
         "l:start() l:pulse() s:stop() for i = 1, 200 do l:pulse() end s:toggle() for i = 1, 100 do l:pulse() end\n"
         "return n end)()",
         "2"},
        {"(function() local l = Lattice:new{auto = false} local s = l:new_sprocket() l:start() for i = 1, 50 do "
         "l:pulse() end\n"
         "l:reset() return l.transport, l.enabled, s.phase, s.downbeat end)()",
         "0\tfalse\t96.0\tfalse"},
        {"(function() local l = Lattice:new{auto = false} local s = l:new_sprocket() s:set_swing(140) "
         "s:set_delay(-1)\n"
         "s:set_division(1/8) return s.swing, s.delay_new, s.division end)()",
         "100\t0\t0.125"},
        {"(function() local l = Lattice:new{auto = false} local s = l:new_sprocket() s:set_delay(0.25) l:start() "
         "l:pulse()\n"
         "return s.delay, s.delay_new end)()",
         "0.25\tnil"},
    };
    expectPrinted(cases, kManual);
    // The notices are printed by the library itself and so come before the id. Ids count from 101,
    // and the old pattern call still returns a working sprocket.
    EXPECT_EQ(printed("local l = Lattice:new() l:set_meter(3) local p = l:new_pattern{} print(p.id)"),
              "meter is deprecated\n'new_pattern' is deprecated; use 'new_sprocket' instead.\n101");
}

TEST_F(LuaLatticeTest, AutoPulseFollowsTheClock)
{
    expectRuns("l = Lattice:new() l:new_sprocket{division = 1/4, action = function(t) print('fire', t) end} l:start()");
    // Taking the console here also removes the first firing, so the loop below sees only the
    // second.
    ASSERT_EQ(takeConsole().size(), 1u) << "the first pulse runs at once";
    const double start = clock.seconds();
    double secondFire = 0.0;
    // A pulse lasts 0.5 / 96 = 1/192 second, so each step is half a pulse. The 240 steps cover
    // 0.625 seconds: enough for the firing at 0.5, too short for the one at 1.0.
    for (int step = 0; step < 240; ++step)
    {
        clock.advance(1.0 / 384.0);
        runtime.tick();
        for (const auto& line : takeConsole())
        {
            EXPECT_EQ(line.second, "fire\t96");
            secondFire = clock.seconds() - start;
        }
    }
    // One beat at 120 bpm, give or take a pulse.
    EXPECT_NEAR(secondFire, 0.5, 0.006);
    // The id is saved first because destroy clears superclock_id; the thread must be gone from
    // clock.threads as well.
    EXPECT_EQ(printed("local id = l.superclock_id l:destroy() print(clock.threads[id], l.superclock_id)"), "nil\tnil");
    EXPECT_EQ(runtime.clockScheduler().pendingCount(), 0u);
}
} // namespace
} // namespace zuli

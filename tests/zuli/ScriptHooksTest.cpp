/*
 * Hooks set by scripts are checked against stock Lua, and the runtime's own hook, which ends
 * runaway work, is checked to survive whatever scripts do to theirs. For the comparison, one piece
 * of Lua text is run by both interpreters and the described results must be equal. For the
 * survival tests, a script alters its hook, prints a line and loops without end, and the run must
 * finish with the interruption message.
 */
#include "LuaRuntime.h"

#include "LuaReference.h"
#include "RuntimeFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace zuli
{
namespace
{
using ScriptHooksTest = testing::RuntimeFixture;

// Each case is the body of a function whose results are compared; record() keeps hook events in order.
constexpr const char* kRecorder = R"lua(
local events = {}
local function record(event, line) events[#events + 1] = event .. ':' .. tostring(line) end
local function recorded() return table.concat(events, ' ') end
local function work(x) local y = x + 1
    return y * 2
end
)lua";

// Builds the same chunk for both sides. The finish is "return " for stock Lua, whose answer is the
// chunk's result, and "print" for the runtime, whose answer is its output. The pcall turns an
// error into ordinary results, so the messages of bad arguments are compared as well.
std::string chunkFor(const std::string& body, const char* finish)
{
    return std::string(testing::kDescribeResults) + kRecorder + finish + "(describe(pcall(function() " + body +
           " end)))";
}

TEST_F(ScriptHooksTest, ScriptHooksSeeWhatLuasOwnWouldSee)
{
    // Most recording cases call debug.sethook() before recorded(), so that building the answer
    // adds no events of its own. The helper work() spans two source lines, which gives the line
    // hook something to tell apart.
    const char* const cases[] = {
        // line, call and return events, with the hooked function's line and source
        "debug.sethook(record, 'l') work(1) debug.sethook() return recorded()",
        "debug.sethook(record, 'cr') work(1) debug.sethook() return recorded()",
        "debug.sethook(record, 'crl') work(1) work(2) debug.sethook() return recorded()",
        "debug.sethook(function(e, l) record(e, debug.getinfo(2, 'S').short_src .. '@' .. "
        "debug.getinfo(2, 'l').currentline) end, 'l') work(1) debug.sethook() return recorded()",
        "local function tail() return work(3) end debug.sethook(record, 'c') tail() debug.sethook() return recorded()",
        // count events at the script's own counts, also ones the runtime's interval does not divide
        "local n = 0 debug.sethook(function(e) n = n + 1 end, '', 100) for i = 1, 100000 do end "
        "debug.sethook() return n",
        "local n = 0 debug.sethook(function(e) n = n + 1 end, '', 1000) for i = 1, 100000 do end "
        "debug.sethook() return n",
        "local n = 0 debug.sethook(function(e) n = n + 1 end, '', 1500) for i = 1, 100000 do end "
        "debug.sethook() return n",
        "local n = 0 debug.sethook(function(e) n = n + 1 end, '', 1009) for i = 1, 100000 do end "
        "debug.sethook() return n",
        "local n, lines = 0, 0 debug.sethook(function(e) if e == 'count' then n = n + 1 else lines = lines + 1 end "
        "end, 'l', 7) for i = 1, 1000 do end debug.sethook() return n, lines",
        // what gethook reports
        "return debug.gethook()",
        "local f = function() end debug.sethook(f, 'lrc', 10) local h, m, c = debug.gethook() debug.sethook() "
        "return h == f, m, c, debug.gethook()",
        "debug.sethook(record, '', 0) return debug.gethook()",
        "debug.sethook(record, '', -5) return debug.gethook()",
        "debug.sethook(record, 'l', -5) local h, m, c = debug.gethook() debug.sethook() return h == record, m, c",
        "debug.sethook(record, 'l') debug.sethook(nil) return debug.gethook()",
        // hooks of a coroutine are its own
        "local co = coroutine.create(function() local a = 1\n local b = 2\n return a + b end) "
        "debug.sethook(co, record, 'l') local mine = debug.gethook() local h, m = debug.gethook(co) "
        "coroutine.resume(co) return mine, h == record, m, recorded()",
        "local co = coroutine.create(function() work(1) end) debug.sethook(record, 'c') coroutine.resume(co) "
        "debug.sethook() return recorded()",
        // argument errors
        "debug.sethook(record)",
        "debug.sethook(42, 'l')",
        "debug.sethook(record, 'l', 'many')",
    };
    for (const char* body : cases)
    {
        const std::string expected = testing::stockLuaAnswer(chunkFor(body, "return "));
        // A reference that failed to run proves nothing, so the test ends here and does not
        // compare against the failure text.
        ASSERT_EQ(expected.rfind("stock Lua failed", 0), std::string::npos) << expected;
        EXPECT_EQ(printed(chunkFor(body, "print")), expected) << body;
    }
}

// Lua gives each thread one hook: before the runtime shared it, debug.sethook() took away the hook that ends
// runaway work.
// The records of the scripts' hooks are within a script's reach (debug.getregistry); what it puts there can spoil
// only its own hook.
TEST_F(ScriptHooksTest, TamperedHookRecordsNeitherCrashNorTakeAwayTheRuntimesHook)
{
    // The records are replaced by a userdata, by a table with wrong types, by integers at the ends
    // of their range, and by a number in place of the whole table. The last case removes the table
    // before a hook is set, so the runtime has to cope with its absence.
    const char* const cases[] = {
        "debug.sethook(function() end, 'l') debug.getregistry()['zuli.scriptHooks'][coroutine.running()] = io.stdout",
        "debug.sethook(function() end, 'l') debug.getregistry()['zuli.scriptHooks'][coroutine.running()] = "
        "{ 42, 'x', -1, {} }",
        "debug.sethook(function() end, 'c', 10) "
        "local record = debug.getregistry()['zuli.scriptHooks'][coroutine.running()] "
        "record[2], record[3], record[4] = math.maxinteger, math.mininteger, math.mininteger",
        "debug.sethook(function() end, 'l') debug.getregistry()['zuli.scriptHooks'] = 5",
        "debug.getregistry()['zuli.scriptHooks'] = nil debug.sethook(function() end, 'l')",
    };
    for (const char* tampering : cases)
    {
        const std::string code = std::string(tampering) + " print('started') local n = 0 while true do n = n + 1 end";
        // If the tampering itself raised an error, the run would end with that message. Finding
        // the interruption message shows that the endless loop was reached and then stopped.
        EXPECT_NE(runUntilEnded(code).error.find(LuaRuntime::kInterruptedMessage), std::string::npos) << tampering;
        // The registry outlives a run, so without a reset the spoiled records would leak into the
        // next case.
        runtime.reset();
    }
}

TEST_F(ScriptHooksTest, ScriptsCannotTakeAwayTheHookThatEndsRunawayWork)
{
    // Scripts clear the hook, replace it with denser or sparser ones, and do so from the main
    // thread, from inside a coroutine and from outside one. The extra parentheses around
    // coroutine.running() drop its second result, which would otherwise be passed as the hook. The
    // assert around coroutine.resume raises the coroutine's error again, since resume would merely
    // return it.
    const char* const cases[] = {
        "debug.sethook() print('started') while true do end",
        "debug.sethook(nil) print('started') while true do end",
        "debug.sethook(function() end, 'l') print('started') while true do end",
        "debug.sethook(function() end, 'crl', 1) print('started') while true do end",
        "debug.sethook(function() end, '', 5000) print('started') while true do end",
        "debug.sethook((coroutine.running())) print('started') while true do end",
        "coroutine.wrap(function() debug.sethook() print('started') while true do end end)()",
        "local co = coroutine.create(function() while true do end end) debug.sethook(co) print('started') "
        "assert(coroutine.resume(co))",
        "print('started') while true do pcall(debug.sethook) end",
    };
    for (const char* code : cases)
    {
        const RunResult result = runUntilEnded(code);
        EXPECT_FALSE(result.ok) << code;
        EXPECT_NE(result.error.find(LuaRuntime::kInterruptedMessage), std::string::npos) << code << "\n"
                                                                                         << result.error;
        // The same runtime must still be usable after an interruption. A nil from gethook also
        // shows that the runtime's hook stays hidden from scripts; the sethook() before it clears
        // what the interrupted script left behind.
        expectRuns("debug.sethook() assert(debug.gethook() == nil)");
    }
}
} // namespace
} // namespace zuli

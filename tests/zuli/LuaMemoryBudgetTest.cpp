/*
 * Covers the limit on the memory a Lua state may hold: first how the limit is read from text, then
 * how a runtime behaves when scripts reach it. Greedy scripts keep their data in the global kept,
 * so it outlives the failed run until a later script or a reset lets it go. Failures show up in
 * the RunResult for direct runs and through the error callback for scheduled work.
 */
#include "LuaMemoryBudget.h"

#include "LuaRuntime.h"
#include "ManualClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuli
{
namespace
{
constexpr std::size_t kMebibyte = 1024 * 1024;

TEST(LuaMemoryLimitSettingTest, AcceptsWholeMebibytesInRangeAndOtherwiseKeepsTheDefault)
{
    struct Case
    {
        const char* text;
        std::size_t bytes;
    };
    const std::size_t fallback = LuaMemoryBudget::kDefaultLimitBytes;
    // A null pointer stands for a setting that is absent. Leading blanks and a plus sign are
    // accepted, anything after the digits is not. The range runs from 1 to 1048576 MiB; values
    // outside it, even ones too long for an integer, give the default and are not cut to the
    // nearest bound.
    const Case cases[] = {
        {nullptr, fallback},
        {"", fallback},
        {"64", 64 * kMebibyte},
        {" 64", 64 * kMebibyte},
        {"+8", 8 * kMebibyte},
        {"1", kMebibyte},
        {"1048576", 1048576 * kMebibyte},
        {"0", fallback},
        {"-4", fallback},
        {"abc", fallback},
        {"64x", fallback},
        {"64 ", fallback},
        {"1048577", fallback},
        {"99999999999999999999999", fallback},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseLuaMemoryLimit(c.text), c.bytes) << (c.text != nullptr ? c.text : "(unset)");
    EXPECT_EQ(fallback, 512 * kMebibyte);
}

// A runtime whose scripts may hold 32 MiB.
class LuaMemoryBudgetTest : public ::testing::Test
{
protected:
    LuaMemoryBudgetTest() : runtime(nullptr, clock.source(), 32 * kMebibyte)
    {
        runtime.setErrorCallback([this](const std::string& message) { errors.push_back(message); });
    }

    testing::ManualClock clock;
    std::vector<std::string> errors;
    // Declared last so that it is built after clock, whose source it takes, and destroyed before
    // errors, into which its callback writes.
    LuaRuntime runtime;
};

TEST_F(LuaMemoryBudgetTest, ScriptsThatAllocateWithoutBoundFailWithLuasMemoryErrorAndTheRuntimeCarriesOn)
{
    // The cases reach the bound by different routes: large strings, many small tables, a single 1
    // GiB request, a coroutine, and a stopped collector. The fourth would need 9 * 512 KiB + 55 *
    // 1 MiB = 59.5 MiB.
    const char* const cases[] = {
        "kept = {} while true do kept[#kept + 1] = string.rep('x', 1 << 20) end",
        "kept = {} local i = 0 while true do i = i + 1 kept[i] = { i, tostring(i) } end",
        "kept = string.rep('x', 1 << 30)",
        "kept = {} for i = 1, 64 do kept[i] = string.rep(tostring(i), 1 << 19) end kept = table.concat(kept)",
        "kept = {} coroutine.wrap(function() while true do kept[#kept + 1] = string.rep('y', 1 << 20) end end)()",
        "collectgarbage('stop') kept = {} while true do kept[#kept + 1] = string.rep('z', 1 << 20) end",
        "kept = {} while true do kept[#kept + 1] = k.get(1) or {} end",
    };
    for (const char* code : cases)
    {
        const RunResult result = runtime.run(code, "greedy");
        EXPECT_FALSE(result.ok) << code;
        EXPECT_NE(result.error.find("not enough memory"), std::string::npos) << code << "\n" << result.error;
        // While the data is still held, a run reports its own failure and a freed state works normally again.
        EXPECT_FALSE(runtime.run("local more = string.rep('x', 64 << 20)", "still full").ok) << code;
        // The collector is switched on again because one case stops it, and the full collection
        // makes room before the 8 MiB string is asked for.
        const RunResult freed = runtime.run("kept = nil collectgarbage('restart') collectgarbage() "
                                            "local s = string.rep('x', 8 << 20) assert(#s == 8 << 20)",
                                            "freed");
        EXPECT_TRUE(freed.ok) << code << "\n" << freed.error;
    }
}

TEST_F(LuaMemoryBudgetTest, ScheduledWorkAtTheBoundReportsTheMemoryError)
{
    ASSERT_TRUE(runtime
                    .run("kept = {} metro = { event = { tick = function() "
                         "while true do kept[#kept + 1] = string.rep('m', 1 << 20) end end } } "
                         "zuli.metro_start(1, 0.5, 1, 0)",
                         "metro")
                    .ok);
    clock.advance(0.5);
    runtime.tick();
    // One failed tick reports twice, in this order: Lua's own error, then the notice about the
    // callback.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("not enough memory"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[1], "metro.event.tick callback failed");
    // The reset has to drop the data still held by kept, or the next 8 MiB would not fit.
    runtime.reset();
    EXPECT_TRUE(runtime.run("local s = string.rep('x', 8 << 20)", "after reset").ok);
}
} // namespace
} // namespace zuli

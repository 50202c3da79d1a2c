/*
 * Drives the metro table with a simulated clock and compares the index and stage of each tick it
 * delivers. start() takes an index, a period in seconds, a limit and a first stage; nothing
 * happens until the test advances the clock and calls tick(), which reports what has come due
 * since. The tests cover the time grid, the limit, late callers, invalid periods and removal.
 */
#include "MetroTable.h"

#include "ManualClock.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace zuli
{
namespace
{
using testing::ManualClock;
using Tick = std::pair<std::int32_t, std::int32_t>;

// Gathers what one call of MetroTable::tick reports, in the order reported. The callback writes to
// a local by reference, so it must not outlive the call.
std::vector<Tick> tick(MetroTable& metros)
{
    std::vector<Tick> ticks;
    metros.tick([&](std::int32_t index, std::int32_t stage) { ticks.emplace_back(index, stage); });
    return ticks;
}

TEST(MetroTableTest, LimitedMetroTicksOnItsGridAndEnds)
{
    ManualClock clock;
    MetroTable metros(clock.source());
    metros.start(0, 0.25, 4, 0);
    EXPECT_TRUE(tick(metros).empty()) << "the first tick comes one period after the start";
    std::vector<Tick> all;
    // 40 steps of 0.05 s make 2 s, twice what four ticks at 0.25 s need, so a metro that ran past
    // its limit would be noticed.
    for (int step = 0; step < 40; ++step)
    {
        clock.advance(0.05);
        for (const auto& t : tick(metros))
            all.push_back(t);
        // The fifth advance reaches 0.25 s, the first tick's time.
        if (step == 4)
        {
            EXPECT_EQ(all.size(), 1u);
        }
    }
    EXPECT_EQ(all, (std::vector<Tick>{{0, 0}, {0, 1}, {0, 2}, {0, 3}}));
    EXPECT_EQ(metros.runningCount(), 0u);
}

// The limit is checked against the stage, not against the ticks given: with a limit of 3, a start
// at stage 0 ends after stage 2, while a start at stage 5 still ticks once. A limit of -1 or 0
// means no end within these steps, and a negative first stage counts as 0.
TEST(MetroTableTest, StartStageCountsTowardTheLimit)
{
    struct Case
    {
        std::int32_t count, stage;
        std::vector<Tick> expected;
    };
    const Case cases[] = {
        {3, 0, {{0, 0}, {0, 1}, {0, 2}}},
        {3, 5, {{0, 5}}},
        {-1, 0, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}}},
        {0, -4, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}}},
    };
    for (const auto& c : cases)
    {
        ManualClock clock;
        MetroTable metros(clock.source());
        metros.start(0, 0.5, c.count, c.stage);
        std::vector<Tick> all;
        for (int step = 0; step < 6; ++step)
        {
            clock.advance(0.5);
            for (const auto& t : tick(metros))
                all.push_back(t);
        }
        EXPECT_EQ(all, c.expected) << c.count << " " << c.stage;
    }
}

TEST(MetroTableTest, LateCallerCatchesUpAndStaysOnTheStartGrid)
{
    ManualClock clock;
    MetroTable metros(clock.source());
    metros.start(0, 0.5, -1, 0);
    // 1.2 s pass the grid points 0.5 and 1.0, so both ticks come in one call. The next is due at
    // 1.5 and not half a second after the late call, at 1.7.
    clock.advance(1.2);
    EXPECT_EQ(tick(metros), (std::vector<Tick>{{0, 0}, {0, 1}}));
    clock.advance(0.29); // 1.49 s after the start
    EXPECT_TRUE(tick(metros).empty());
    clock.advance(0.01); // 1.5 s
    EXPECT_EQ(tick(metros), (std::vector<Tick>{{0, 2}}));
}

TEST(MetroTableTest, AMetroFarBehindCatchesUpABoundedNumberOfTicks)
{
    ManualClock clock;
    MetroTable metros(clock.source());
    metros.start(0, 1e-9, -1, 0); // a period of one nanosecond
    // One second is a thousand million periods. The backlog beyond the bound is dropped, which
    // keeps a single tick() from running that long.
    clock.advance(1.0);
    EXPECT_EQ(tick(metros).size(), static_cast<std::size_t>(MetroTable::kMaxCatchUpTicks));
    EXPECT_TRUE(tick(metros).empty()) << "it resumes from now instead of replaying a second of ticks";
    clock.advance(1e-6);
    EXPECT_FALSE(tick(metros).empty());
}

TEST(MetroTableTest, InvalidPeriodLeavesARunningMetroAlone)
{
    ManualClock clock;
    MetroTable metros(clock.source());
    metros.start(2, 0.5, -1, 0);
    clock.advance(0.25);
    // Had either call restarted or ended the metro, the tick due 0.5 s after the first start would
    // be missing or carry other values.
    metros.start(2, 0.0, 1, 0);
    metros.start(2, -1.0, 1, 0);
    clock.advance(0.25);
    EXPECT_EQ(tick(metros), (std::vector<Tick>{{2, 0}}));
}

TEST(MetroTableTest, StopAndClearRemoveMetros)
{
    ManualClock clock;
    MetroTable metros(clock.source());
    metros.start(0, 0.5, -1, 0);
    metros.start(1, 0.5, -1, 0);
    metros.start(2, 0.5, -1, 0);
    metros.stop(1);
    clock.advance(0.5);
    auto ticks = tick(metros);
    ASSERT_EQ(ticks.size(), 2u);
    // Looks for the stopped index only and leaves open in which order the two remaining metros
    // tick.
    for (const auto& t : ticks)
        EXPECT_NE(t.first, 1);
    metros.clear();
    clock.advance(5.0);
    EXPECT_TRUE(tick(metros).empty());
}
} // namespace
} // namespace zuli

/*
 * Checks frame pacing at a 16 ms interval with made-up time points, so no test sleeps. restart
 * sets the first deadline one frame ahead, and advance moves it on, either by one frame or, after
 * a long stall, to one frame past the current time.
 */
#include "GridFrameClock.h"

#include <gtest/gtest.h>

namespace kovo
{
namespace
{
using namespace std::chrono_literals;
using TimePoint = GridFrameClock::Clock::time_point;

const TimePoint kStart = TimePoint{} + 10s;

TEST(GridFrameClockTest, PollTimeoutCountsWholeMillisecondsToTheDeadline)
{
    GridFrameClock clock;
    clock.restart(kStart);
    struct Case
    {
        std::chrono::microseconds sinceStart;
        int expectedMs;
    };
    // Remaining time is rounded down: at 500 us, 15.5 ms are left and give 15. Past deadlines give
    // 0, not a negative time-out.
    const Case cases[] = {{0us, 16}, {500us, 15}, {15999us, 0}, {16000us, 0}, {40000us, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(clock.pollTimeoutMs(kStart + c.sinceStart), c.expectedMs) << c.sinceStart.count();
}

TEST(GridFrameClockTest, ShortStallCatchesUpFrameByFrame)
{
    GridFrameClock clock;
    clock.restart(kStart);
    const TimePoint resumed = kStart + 16ms + 50ms;
    int framesSentBackToBack = 0;
    while (clock.isDue(resumed))
    {
        clock.advance(resumed);
        ++framesSentBackToBack;
    }
    // Deadlines 16, 32, 48 and 64 ms after the first one are all in the past at 66 ms.
    EXPECT_EQ(framesSentBackToBack, 4);
    // The next deadline is 80 ms after the start, 14 ms beyond the resume time.
    EXPECT_EQ(clock.getDeadline(), kStart + 16ms + 64ms);
}

TEST(GridFrameClockTest, LongStallResynchronisesOnTheResumeTime)
{
    GridFrameClock clock;
    clock.restart(kStart);
    // Seven deadlines, from 16 to 112 ms, have passed at 116 ms; a single advance drops them all.
    const TimePoint resumed = kStart + 16ms + 100ms;
    ASSERT_TRUE(clock.isDue(resumed));
    clock.advance(resumed);
    EXPECT_FALSE(clock.isDue(resumed));
    EXPECT_EQ(clock.getDeadline(), resumed + 16ms);
}
} // namespace
} // namespace kovo

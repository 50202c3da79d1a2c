/*
 * Feeds PollFailureGrace made-up failure times and checks when it says the grace is used up: at
 * least three failures, with 250 ms or more between the first and the latest. Times are passed in,
 * so the tests need no sleeping, and reset() ends a run.
 */
#include "PollFailureGrace.h"

#include <gtest/gtest.h>

#include <vector>

namespace kovo
{
namespace
{
using namespace std::chrono_literals;
using TimePoint = PollFailureGrace::Clock::time_point;

const TimePoint kStart = TimePoint{} + 5s;

TEST(PollFailureGraceTest, NeedsThreeFailuresOverTheWindow)
{
    struct Case
    {
        const char* name;
        std::vector<std::chrono::milliseconds> failureTimes;
        bool exceeded;
    };
    const Case cases[] = {
        {"three quick failures", {0ms, 2ms, 4ms}, false},
        {"two failures far apart", {0ms, 400ms}, false},
        {"third failure at the window's end", {0ms, 2ms, 250ms}, true},
        {"third failure just inside the window", {0ms, 100ms, 249ms}, false},
        {"many failures, the last past the window", {0ms, 50ms, 100ms, 150ms, 200ms, 260ms}, true},
    };
    for (const auto& c : cases)
    {
        PollFailureGrace grace;
        PollFailureGrace::Verdict verdict;
        // Only the verdict on the last failure is kept and checked below.
        for (auto t : c.failureTimes)
            verdict = grace.recordFailure(kStart + t);
        EXPECT_EQ(verdict.exceeded, c.exceeded) << c.name;
        EXPECT_EQ(verdict.count, static_cast<int>(c.failureTimes.size())) << c.name;
    }
}

TEST(PollFailureGraceTest, SuccessStartsANewRun)
{
    PollFailureGrace grace;
    grace.recordFailure(kStart);
    grace.recordFailure(kStart + 100ms);
    grace.reset();
    grace.recordFailure(kStart + 300ms);
    grace.recordFailure(kStart + 350ms);
    const auto verdict = grace.recordFailure(kStart + 400ms);
    EXPECT_FALSE(verdict.exceeded);
    // Counted from 300 ms, the first failure after reset(). Had the old run gone on, this would be
    // the fifth failure at 400 ms and exceed the window.
    EXPECT_EQ(verdict.elapsedMs, 100);
    const auto later = grace.recordFailure(kStart + 550ms);
    EXPECT_TRUE(later.exceeded);
    EXPECT_EQ(later.count, 4);
    EXPECT_EQ(later.elapsedMs, 250);
}
} // namespace
} // namespace kovo

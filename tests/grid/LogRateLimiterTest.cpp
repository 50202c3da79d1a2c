#include "LogRateLimiter.h"

#include <gtest/gtest.h>

namespace kovo
{
namespace
{
TEST(LogRateLimiterTest, LetsOneLineThroughPerSecond)
{
    using std::chrono::milliseconds;
    LogRateLimiter limiter;
    const auto t0 = LogRateLimiter::Clock::time_point{} + std::chrono::hours(1);
    struct Case
    {
        milliseconds at;
        bool allowed;
    };
    // Each second counts from the last line let through, not from the first attempt.
    const Case cases[] = {{milliseconds(0), true},    {milliseconds(1), false},    {milliseconds(999), false},
                          {milliseconds(1000), true}, {milliseconds(1500), false}, {milliseconds(1999), false},
                          {milliseconds(2600), true}, {milliseconds(3599), false}, {milliseconds(3600), true}};
    for (const auto& c : cases)
        EXPECT_EQ(limiter.allow(t0 + c.at), c.allowed) << c.at.count() << " ms";
}
} // namespace
} // namespace kovo

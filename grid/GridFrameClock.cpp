/*
 * Paces frames by stepping the deadline from its old value, so a slightly late frame does not
 * delay the following ones.
 */
#include "GridFrameClock.h"

namespace kovo
{
int GridFrameClock::pollTimeoutMs(Clock::time_point now) const noexcept
{
    if (now >= deadline)
        return 0;
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
}

void GridFrameClock::advance(Clock::time_point frameTime) noexcept
{
    deadline += kFramePeriod;
    // With the deadline at 100 ms, a frame at 150 moves it to 116; one at 200 exceeds 116 + 64, so
    // it becomes 216.
    if (deadline + kResyncSlack < frameTime)
        deadline = frameTime + kFramePeriod;
}
} // namespace kovo

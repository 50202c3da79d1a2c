#pragma once

#include <chrono>

namespace kovo
{
// The LED frame clock of the grid worker: an absolute deadline every 16 ms. After a long stall the
// deadline jumps to the present instead of letting the worker send a burst of missed frames.
// Worker thread only.
class GridFrameClock
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kFramePeriod{16};
    // Missed frames older than this are dropped rather than caught up.
    static constexpr std::chrono::milliseconds kResyncSlack{64};

    void restart(Clock::time_point now) noexcept { deadline = now + kFramePeriod; }

    // Whole milliseconds left until the deadline (truncated), 0 once it has passed.
    int pollTimeoutMs(Clock::time_point now) const noexcept;

    bool isDue(Clock::time_point frameTime) const noexcept { return frameTime >= deadline; }

    // After a frame was sent at frameTime.
    void advance(Clock::time_point frameTime) noexcept;

    Clock::time_point getDeadline() const noexcept { return deadline; }

private:
    Clock::time_point deadline{};
};
} // namespace kovo

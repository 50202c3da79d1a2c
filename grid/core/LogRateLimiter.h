#pragma once

#include <chrono>

namespace kovo
{
// Lets a repeated log line through at most once per interval: the first occurrence at once, then the
// first one after the interval has passed since the last line let through. One thread at a time.
class LogRateLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    explicit LogRateLimiter(Clock::duration intervalToUse = std::chrono::seconds(1)) : interval(intervalToUse) {}

    bool allow(Clock::time_point now) noexcept
    {
        if (logged && now - lastLine < interval)
            return false;
        logged = true;
        lastLine = now;
        return true;
    }

private:
    Clock::duration interval;
    Clock::time_point lastLine{};
    bool logged = false;
};
} // namespace kovo

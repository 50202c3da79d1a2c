#pragma once

#include <chrono>
#include <cstdint>

namespace kovo
{
// Tolerates short runs of failed backend polls (a busy serial line, a late datagram): a connection is
// given up only after at least three failures spread over at least 250 ms with no success between.
// Worker thread only.
class PollFailureGrace
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kMinimumFailures = 3;
    static constexpr std::chrono::milliseconds kWindow{250};

    struct Verdict
    {
        bool exceeded = false;
        int count = 0;
        std::int64_t elapsedMs = 0;
    };

    // Counts one failed poll at `now`.
    Verdict recordFailure(Clock::time_point now) noexcept;

    // After a successful poll.
    void reset() noexcept { count = 0; }

    int getCount() const noexcept { return count; }

private:
    int count = 0;
    Clock::time_point firstFailure{};
};
} // namespace kovo

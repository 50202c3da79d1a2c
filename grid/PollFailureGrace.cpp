/*
 * Times a run of failures from its first one: failures at 0, 100 and 250 ms exceed the grace on
 * the third.
 */
#include "PollFailureGrace.h"

namespace kovo
{
PollFailureGrace::Verdict PollFailureGrace::recordFailure(Clock::time_point now) noexcept
{
    if (count == 0)
        firstFailure = now;
    ++count;

    Verdict verdict;
    verdict.count = count;
    verdict.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - firstFailure).count();
    verdict.exceeded = count >= kMinimumFailures && verdict.elapsedMs >= kWindow.count();
    return verdict;
}
} // namespace kovo

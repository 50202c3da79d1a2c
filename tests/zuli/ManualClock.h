#pragma once

#include "TimeSource.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace zuli::testing
{
// Simulated steady time that only moves when a test says so.
class ManualClock
{
public:
    TimeSource source() const
    {
        auto nanos = nanos_;
        return [nanos] { return nanos->load(); };
    }

    void advance(double seconds) { nanos_->fetch_add(secondsToNanos(seconds)); }
    std::int64_t nanos() const { return nanos_->load(); }
    double seconds() const { return static_cast<double>(nanos()) / 1e9; }

private:
    // An arbitrary start far from 0, as a real steady clock would be.
    std::shared_ptr<std::atomic<std::int64_t>> nanos_ = std::make_shared<std::atomic<std::int64_t>>(5'000'000'000'000);
};
} // namespace zuli::testing

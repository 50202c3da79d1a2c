#pragma once

#include "TimeSource.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zuli
{
struct MetroEntry
{
    bool active = false;
    double periodSec = 0.0;
    std::int32_t limit = 0; // the stage at which the metro stops; 0 or less runs endlessly
    std::int32_t stage = 0; // stage number of the next tick
    std::int64_t nextNs = 0;
};

// Numbered metros (0-based indices) that tick at a fixed period, optionally a limited number of times. A metro
// stays on the time grid of its start: a late caller gets every missed period back to back.
//
// Threads: every public operation takes the table's mutex for its whole duration; in the runtime all calls come
// from the worker thread. tick calls back after releasing the mutex.
class MetroTable
{
public:
    // The most ticks one metro delivers from a single takeDue; beyond that it skips ahead to now.
    static constexpr std::int32_t kMaxCatchUpTicks = 64;

    explicit MetroTable(TimeSource now = steadyTimeSource());

    // Starts or restarts a metro; the first tick comes one period later. Ignored unless periodSec > 0.
    void start(std::int32_t index, double periodSec, std::int32_t count, std::int32_t stage);
    void stop(std::int32_t index);
    void clear();
    std::size_t runningCount();

    // callback(index, stage) for every due period, with the stage before it was advanced.
    template <typename Callback> void tick(Callback&& callback)
    {
        for (const auto& [index, stage] : takeDue())
            callback(index, stage);
    }

private:
    std::vector<std::pair<std::int32_t, std::int32_t>> takeDue();

    std::mutex mutex;
    std::unordered_map<std::int32_t, MetroEntry> entries;
    TimeSource now;
};
} // namespace zuli

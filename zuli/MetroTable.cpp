#include "MetroTable.h"

#include <algorithm>
#include <limits>

namespace zuli
{
MetroTable::MetroTable(TimeSource nowSource) : now(std::move(nowSource)) {}

void MetroTable::start(std::int32_t index, double periodSec, std::int32_t count, std::int32_t stage)
{
    if (!(periodSec > 0.0))
        return;
    std::lock_guard<std::mutex> lock(mutex);
    MetroEntry entry;
    entry.active = true;
    entry.periodSec = periodSec;
    entry.limit = count;
    entry.stage = std::max(stage, 0);
    entry.nextNs = saturatingAdd(now(), secondsToNanos(periodSec));
    entries[index] = entry;
}

void MetroTable::stop(std::int32_t index)
{
    std::lock_guard<std::mutex> lock(mutex);
    entries.erase(index);
}

void MetroTable::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    entries.clear();
}

std::size_t MetroTable::runningCount()
{
    std::lock_guard<std::mutex> lock(mutex);
    return entries.size();
}

std::vector<std::pair<std::int32_t, std::int32_t>> MetroTable::takeDue()
{
    std::vector<std::pair<std::int32_t, std::int32_t>> due;
    std::lock_guard<std::mutex> lock(mutex);
    const std::int64_t nowNs = now();
    for (auto it = entries.begin(); it != entries.end();)
    {
        MetroEntry& entry = it->second;
        const std::int64_t period = std::max<std::int64_t>(secondsToNanos(entry.periodSec), 1);
        std::int32_t ticksThisCall = 0;
        while (entry.active && nowNs >= entry.nextNs)
        {
            // A metro far behind (a tiny period, or a long stall) catches up a bounded number of ticks and then
            // resumes from now, so one call can never turn into millions of Lua calls.
            if (ticksThisCall++ == kMaxCatchUpTicks)
            {
                entry.nextNs = saturatingAdd(nowNs, period);
                break;
            }
            due.emplace_back(it->first, entry.stage);
            // An endless metro that has run through every stage number stops rather than wrapping around.
            if (entry.stage == std::numeric_limits<std::int32_t>::max())
            {
                entry.active = false;
                break;
            }
            ++entry.stage;
            if (entry.limit > 0 && entry.stage >= entry.limit)
                entry.active = false;
            else
                entry.nextNs = saturatingAdd(entry.nextNs, period);
            // A saturated time can never be passed again; stop instead of spinning.
            if (entry.nextNs == std::numeric_limits<std::int64_t>::max())
                break;
        }
        it = entry.active ? std::next(it) : entries.erase(it);
    }
    return due;
}
} // namespace zuli

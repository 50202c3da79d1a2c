/*
 * Computes a beat count from a time source and holds wake-ups that are polled: scheduling stores a
 * due time or target beat, and takeDue later compares it with the present reading. Beats are
 * derived from startNs and bpm on each call, so a tempo change must move startNs too. beatsAt
 * takes no lock; its callers already hold the mutex, which can't be locked twice by one thread.
 */
#include "ClockScheduler.h"

#include <algorithm>
#include <cmath>

namespace zuli
{
// startNs calls the member now, which works because now is declared, and so initialised, before
// it.
ClockScheduler::ClockScheduler(TimeSource nowSource) : now(std::move(nowSource)), startNs(now()) {}

double ClockScheduler::beatsAt(std::int64_t nowNs) const
{
    if (!running)
        return 0.0;
    return static_cast<double>(nowNs - startNs) / 1e9 * (bpm / 60.0);
}

double ClockScheduler::nextSyncBeat(double base, double beat, double offset)
{
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // values.
    if (!(beat > 0.0))
        return base;
    // The target must lie strictly after base, even when base sits on the grid.
    const double after = base + 1e-9;
    // With base 4 and beat 1 the tiny step makes ceil give 5, not 4. A negative offset can pull
    // the target back: base 4, beat 4, offset -5 gives 8 - 5 = 3, and the loop moves it to 7.
    double target = std::ceil(after / beat) * beat + offset;
    while (target < after)
        target += beat;
    return target;
}

double ClockScheduler::getBeats()
{
    std::lock_guard<std::mutex> lock(mutex);
    return beatsAt(now());
}

double ClockScheduler::getTempo()
{
    std::lock_guard<std::mutex> lock(mutex);
    return bpm;
}

void ClockScheduler::setTempo(double newBpm)
{
    if (!(newBpm > 0.0))
        return;
    std::lock_guard<std::mutex> lock(mutex);
    const std::int64_t nowNs = now();
    const double beats = beatsAt(nowNs);
    bpm = newBpm;
    // Moves the start so the new tempo yields the same count: 2 s at 120 bpm are 4 beats, and at
    // 60 bpm these need a start 4 s ago.
    startNs = nowNs - secondsToNanos(beats * 60.0 / newBpm);
    for (auto& entry : entries)
    {
        ClockEntry& e = entry.second;
        if (e.active && e.mode == kSyncMode)
            e.targetBeat = nextSyncBeat(beats, e.syncBeat, e.offset);
    }
}

void ClockScheduler::startInternal()
{
    std::lock_guard<std::mutex> lock(mutex);
    startNs = now();
    running = true;
}

void ClockScheduler::stopInternal()
{
    std::lock_guard<std::mutex> lock(mutex);
    running = false;
}

void ClockScheduler::setSourceInternal()
{
    std::lock_guard<std::mutex> lock(mutex);
    source = ClockSource::Internal;
}

void ClockScheduler::setSourceMidi()
{
    std::lock_guard<std::mutex> lock(mutex);
    source = ClockSource::Midi;
}

ClockSource ClockScheduler::getSource()
{
    std::lock_guard<std::mutex> lock(mutex);
    return source;
}

void ClockScheduler::scheduleSleep(std::int32_t id, double seconds)
{
    std::lock_guard<std::mutex> lock(mutex);
    ClockEntry entry;
    entry.mode = kSleepMode;
    // A negative duration counts as zero, so the sleep is due at the next poll.
    entry.dueNs = saturatingAdd(now(), secondsToNanos(std::max(seconds, 0.0)));
    entry.active = true;
    entries[id] = entry;
}

void ClockScheduler::scheduleSync(std::int32_t id, double beat, double offset)
{
    if (!(beat > 0.0))
        return;
    std::lock_guard<std::mutex> lock(mutex);
    double base = beatsAt(now());
    auto existing = entries.find(id);
    // Chaining replaces the pending wake-up: with target 4 waiting, another sync on beat 4 stores
    // 8, and nothing fires at 4.
    if (existing != entries.end() && existing->second.active && existing->second.mode == kSyncMode)
        base = existing->second.targetBeat;
    ClockEntry entry;
    entry.mode = kSyncMode;
    entry.syncBeat = beat;
    entry.offset = offset;
    entry.targetBeat = nextSyncBeat(base, beat, offset);
    entry.active = true;
    entries[id] = entry;
}

void ClockScheduler::cancel(std::int32_t id)
{
    std::lock_guard<std::mutex> lock(mutex);
    entries.erase(id);
}

void ClockScheduler::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    entries.clear();
}

std::size_t ClockScheduler::pendingCount()
{
    std::lock_guard<std::mutex> lock(mutex);
    return entries.size();
}

std::vector<std::pair<std::int32_t, double>> ClockScheduler::takeDue()
{
    std::vector<std::pair<std::int32_t, double>> due;
    // The lock ends with this function, before collectDue runs its callbacks, so a callback can
    // schedule again without deadlock.
    std::lock_guard<std::mutex> lock(mutex);
    const std::int64_t nowNs = now();
    const double beats = beatsAt(nowNs);
    for (auto& [id, entry] : entries)
    {
        if (!entry.active)
            continue;
        if (entry.mode == kSyncMode && beats >= entry.targetBeat)
            due.emplace_back(id, beats);
        else if (entry.mode == kSleepMode && nowNs >= entry.dueNs)
            due.emplace_back(id, static_cast<double>(nowNs) / 1e9);
        else
            continue;
        entry.active = false;
    }
    // Fired entries are erased in a second pass, because erasing inside the range-for would
    // invalidate its iterator.
    for (auto it = entries.begin(); it != entries.end();)
        it = it->second.active ? std::next(it) : entries.erase(it);
    return due;
}
} // namespace zuli

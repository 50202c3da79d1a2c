#pragma once

#include "TimeSource.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zuli
{
enum class ClockSource : std::int32_t
{
    Internal = 0,
    Midi = 1,
};

// The wake-up of one waiting coroutine: a sleep until dueNs, or a sync until the beat count reaches targetBeat.
struct ClockEntry
{
    std::int32_t mode = 0; // kSleepMode or kSyncMode
    double syncBeat = 0.0;
    double offset = 0.0;
    std::int64_t dueNs = 0;
    double targetBeat = 0.0;
    bool active = false;
};

// A musical clock (tempo and a beat count derived from a monotonic clock) and the wake-up times of waiting
// coroutines, at most one per coroutine id. The beat count is 0 at startNs and advances only while running.
//
// Threads: every public operation takes the scheduler's mutex for its whole duration, so any thread may call it;
// in the runtime all calls come from the worker thread. collectDue calls back after releasing the mutex.
class ClockScheduler
{
public:
    static constexpr std::int32_t kSleepMode = 0;
    static constexpr std::int32_t kSyncMode = 1;

    explicit ClockScheduler(TimeSource now = steadyTimeSource());

    double getBeats();
    double getTempo();
    // Keeps the beat count continuous; pending syncs move to the next grid point under the new tempo.
    void setTempo(double newBpm);
    // Restarts the beat count from 0.
    void startInternal();
    // Beats read 0 until the next start; sleeps still fire.
    void stopInternal();
    void setSourceInternal();
    void setSourceMidi();
    ClockSource getSource();

    void scheduleSleep(std::int32_t id, double seconds);
    // Ignored unless beat > 0. A second sync before the first fired chains from the pending target.
    void scheduleSync(std::int32_t id, double beat, double offset);
    void cancel(std::int32_t id);
    // Drops every wake-up; tempo, start time, running state and source stay.
    void clear();
    std::size_t pendingCount();

    // Hands out every due wake-up exactly once: callback(id, value) with the beat count for a sync and the clock's
    // reading in seconds for a sleep. The callback may schedule again.
    template <typename Callback> void collectDue(Callback&& callback)
    {
        for (const auto& [id, value] : takeDue())
            callback(id, value);
    }

    // The first point of the grid (multiples of beat, plus offset) strictly after base. Takes no lock.
    static double nextSyncBeat(double base, double beat, double offset);

private:
    double beatsAt(std::int64_t nowNs) const;
    std::vector<std::pair<std::int32_t, double>> takeDue();

    std::mutex mutex;
    std::unordered_map<std::int32_t, ClockEntry> entries;
    TimeSource now;
    std::int64_t startNs;
    double bpm = 120.0;
    bool running = true;
    ClockSource source = ClockSource::Internal;
};
} // namespace zuli

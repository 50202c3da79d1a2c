#pragma once

#include <cstdint>

// Counts allocator calls and mutex locks made by the calling thread while it counts. The process's malloc family
// and pthread_mutex_lock are replaced by counting forms (AudioThreadCounters.cpp) that pass every call on.
namespace audio_thread_counters
{
struct Counts
{
    std::uint64_t allocations = 0; // malloc, calloc, realloc, aligned allocations (operator new ends in malloc)
    std::uint64_t frees = 0;
    std::uint64_t mutexLocks = 0;
};

// Starts counting on this thread from zero.
void start() noexcept;
// Stops counting on this thread and answers what it counted.
Counts stop() noexcept;
} // namespace audio_thread_counters

#pragma once

#include <cstdint>

// Counts allocator calls and mutex locks made by the calling thread while it counts. The process's malloc family
// and pthread_mutex_lock are replaced by counting forms (AudioThreadCounters.cpp) that pass every call on.
// The address and thread sanitizers bring their own allocator and lock interceptors, which these forms would
// replace: under them the counters are left out and count nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define AUDIO_THREAD_COUNTERS_LEFT_OUT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define AUDIO_THREAD_COUNTERS_LEFT_OUT 1
#endif
#endif

namespace audio_thread_counters
{
#ifdef AUDIO_THREAD_COUNTERS_LEFT_OUT
constexpr bool kCounting = false;
#else
constexpr bool kCounting = true;
#endif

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

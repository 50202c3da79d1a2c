/*
 * Defines the program's own malloc family, free and pthread_mutex_lock, which tally a call while
 * the calling thread is between start and stop, then hand it to glibc. The flag and the tallies
 * are thread-local, so work on other threads doesn't change the result and the tallying needs no
 * lock. With AUDIO_THREAD_COUNTERS_LEFT_OUT defined, the replacements drop out and stop answers
 * zeros.
 */
#include "AudioThreadCounters.h"

#include <pthread.h>

#include <cerrno>
#include <cstddef>

namespace
{
// Plain thread-locals in the executable: reading them never allocates.
thread_local bool counting = false;
thread_local audio_thread_counters::Counts counts;

// Has no caller when the replacements are left out, hence maybe_unused.
[[maybe_unused]] void countAllocation() noexcept
{
    if (counting)
        ++counts.allocations;
}
} // namespace

#ifndef AUDIO_THREAD_COUNTERS_LEFT_OUT
extern "C"
{
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
// The real lock, bound to glibc's own (non-default) version of the name, so no lookup is needed at run time.
int __pthread_mutex_lock(pthread_mutex_t* mutex);
__asm__(".symver __pthread_mutex_lock,__pthread_mutex_lock@GLIBC_2.2.5");
}

extern "C"
{
void* malloc(std::size_t size)
{
    countAllocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    countAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size)
{
    // Counts as one allocation and no free, even if the block moves.
    countAllocation();
    return __libc_realloc(pointer, size);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    countAllocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    countAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    countAllocation();
    // Failure is reported through the return value, and *out is then left untouched.
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr)
        return ENOMEM;
    *out = pointer;
    return 0;
}

void free(void* pointer)
{
    // Freeing null does nothing, so it isn't counted.
    if (counting && pointer != nullptr)
        ++counts.frees;
    __libc_free(pointer);
}

int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    if (counting)
        ++counts.mutexLocks;
    return __pthread_mutex_lock(mutex);
}
}
#endif

namespace audio_thread_counters
{
void start() noexcept
{
    counts = Counts{};
    counting = true;
}

Counts stop() noexcept
{
    counting = false;
    return counts;
}
} // namespace audio_thread_counters

#pragma once

#include <cstddef>

namespace kovo::realtime
{
// Samples of a loop buffer that one thread writes while the audio thread runs (the recording writer, the window
// growth that zeroes new frames) and another thread copies (a snapshot export during a session save). Both sides
// go through these relaxed atomic accesses, so the copy is free of data races: each sample is read whole, old or
// new. They compile to plain moves on the machines we build for. Reads on the writing thread itself (the play
// heads, the writer's mix) stay plain reads.

inline void storeSharedSample(double* at, double value) noexcept
{
    __atomic_store(at, &value, __ATOMIC_RELAXED);
}

inline double loadSharedSample(const double* at) noexcept
{
    double value;
    __atomic_load(at, &value, __ATOMIC_RELAXED);
    return value;
}

inline void fillSharedSamples(double* first, double* last, double value) noexcept
{
    for (; first != last; ++first)
        storeSharedSample(first, value);
}

inline void copySharedSamples(const double* first, std::size_t count, double* out) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = loadSharedSample(first + i);
}

static_assert(__atomic_always_lock_free(sizeof(double), nullptr), "samples are read and written without a lock");
} // namespace kovo::realtime

/*
 * Counts a thread's allocations with two thread-local values, a flag and a running total. The
 * operator new forms funnel into two helpers, one plain and one aligned, which raise the total
 * while the flag is set. A counter object holds no tally itself: it notes the total and the flag
 * when it opens, reports the difference, and puts the flag back when it closes. Direct calls to
 * malloc go unseen.
 */
#include "AllocationCounter.h"

#include <algorithm>
#include <cstdlib>
#include <new>

// Replaces the global allocation functions of the test executable that links this file: every form of operator
// new counts on its thread while a counter is open and then allocates with malloc, which every operator delete
// frees.

namespace
{
// Being per thread, these need no lock, and work on other threads cannot disturb a measurement.
thread_local bool counting = false;
// Never reset, since open counters rely on differences from it.
thread_local std::size_t allocations = 0;

void* allocate(std::size_t size) noexcept
{
    if (counting)
        ++allocations;
    // malloc may return null for zero bytes, which the callers would take for a failure; operator
    // new must give a valid pointer even then.
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept
{
    if (counting)
        ++allocations;
    // posix_memalign refuses an alignment smaller than a pointer, so with 8-byte pointers a
    // request for 4 becomes 8.
    const auto align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    void* memory = nullptr;
    // Failure comes back as the return code, so the pointer is used only when that is zero.
    return posix_memalign(&memory, align, size == 0 ? 1 : size) == 0 ? memory : nullptr;
}

void* allocateOrThrow(std::size_t size)
{
    if (void* memory = allocate(size))
        return memory;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment)
{
    if (void* memory = allocateAligned(size, alignment))
        return memory;
    throw std::bad_alloc();
}
} // namespace

namespace kovo::test
{
// Say the total is 10 when an outer counter opens and 12 when an inner one does. After three more
// allocations the inner reports 3 and the outer 5.
AllocationCounter::AllocationCounter() noexcept : start(allocations), wasCounting(counting)
{
    counting = true;
}

AllocationCounter::~AllocationCounter()
{
    // Restores the earlier flag instead of clearing it, so an outer counter goes on counting after
    // an inner one closes. Counters must close in the reverse of the order they opened.
    counting = wasCounting;
}

std::size_t AllocationCounter::count() const noexcept
{
    return allocations - start;
}
} // namespace kovo::test

void* operator new(std::size_t size)
{
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size)
{
    return allocateOrThrow(size);
}
// The nothrow forms skip the throwing wrappers and hand a null pointer to the caller.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned(size, alignment);
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

#pragma once

#include "CacheLine.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kovo::realtime
{
// A fixed ring for one producer and one consumer at a time, holding up to Capacity entries.
// Head and tail are free-running counts, so every slot is usable and fullness is tail - head.
// Producers on different threads must be serialised by the caller (a SpinLock around push).
template <typename T, std::size_t Capacity> class BoundedRing
{
    static_assert(Capacity > 0 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
    static constexpr std::size_t kCapacity = Capacity;

    bool push(const T& value) noexcept
    {
        const auto t = tail.load(std::memory_order_relaxed);
        if (t - head.load(std::memory_order_acquire) >= Capacity)
            return false;
        slots[t % Capacity] = value;
        tail.store(t + 1, std::memory_order_release);
        return true;
    }

    bool pop(T& out) noexcept
    {
        const auto h = head.load(std::memory_order_relaxed);
        if (h == tail.load(std::memory_order_acquire))
            return false;
        out = slots[h % Capacity];
        head.store(h + 1, std::memory_order_release);
        return true;
    }

    bool empty() const noexcept { return head.load(std::memory_order_acquire) == tail.load(std::memory_order_acquire); }

    std::uint64_t size() const noexcept
    {
        return tail.load(std::memory_order_acquire) - head.load(std::memory_order_acquire);
    }

    // Consumer side only: forget everything stored so far.
    void discardAll() noexcept { head.store(tail.load(std::memory_order_acquire), std::memory_order_release); }

private:
    std::array<T, Capacity> slots{};
    alignas(kCacheLineBytes) std::atomic<std::uint64_t> head{0};
    alignas(kCacheLineBytes) std::atomic<std::uint64_t> tail{0};
};
} // namespace kovo::realtime

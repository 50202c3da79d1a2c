#pragma once

#include "realtime/BoundedRing.h"
#include "realtime/SpinLock.h"

#include <cstddef>

// A bounded queue for small records between threads: any thread pushes, one thread takes everything at once, both
// under a short spin lock. When it is full, a push drops the oldest record, so the newest always gets in and the
// queue never grows.
template <typename T, std::size_t Capacity> class DropOldestQueue
{
public:
    static constexpr std::size_t kCapacity = Capacity;

    // Answers true when the oldest record was dropped to make room.
    bool push(const T& value) noexcept
    {
        kovo::realtime::SpinLockGuard guard(lock);
        bool dropped = false;
        if (ring.size() >= Capacity)
        {
            T oldest;
            ring.pop(oldest);
            dropped = true;
        }
        ring.push(value);
        return dropped;
    }

    // Hands every queued record to take, oldest first, and leaves the queue empty; answers how many there were.
    template <typename Take> std::size_t takeAll(Take&& take) noexcept
    {
        kovo::realtime::SpinLockGuard guard(lock);
        std::size_t count = 0;
        T value;
        while (ring.pop(value))
        {
            take(value);
            ++count;
        }
        return count;
    }

    void clear() noexcept
    {
        kovo::realtime::SpinLockGuard guard(lock);
        ring.discardAll();
    }

    bool empty() const noexcept { return ring.empty(); }

private:
    kovo::realtime::SpinLock lock;
    kovo::realtime::BoundedRing<T, Capacity> ring;
};
